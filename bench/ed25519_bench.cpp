// One verification of a signed list's worth of bytes by the program's own
// verifier, timed against OpenSSL's verification of the same signature in
// the same run: the counter vs_openssl is how many times slower ours is.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <string>

#include "app/update/ed25519.hpp"

namespace {

// All three fields hold raw bytes, not hex or base64: a 32-byte public key, a 400-byte message and
// a 64-byte signature.
struct Signed {
  std::string key, message, signature;
};

// The seed is fixed and Ed25519 signing is deterministic, so every run verifies the same key,
// message and signature.
Signed make_signed() {
  Signed s;
  s.message.assign(400, 'm');
  const std::string seed(32, '\x2a');
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  s.key.resize(32);
  std::size_t length = 32;
  EVP_PKEY_get_raw_public_key(pkey, reinterpret_cast<unsigned char*>(s.key.data()), &length);
  s.signature.resize(64);
  // `length` goes in as the room in the buffer and comes back as the bytes written, so it is set
  // again from the key's 32 to the signature's 64.
  length = 64;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest stays null because Ed25519 does its own hashing; OpenSSL then accepts the message
  // only in one shot.
  EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
  EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(s.signature.data()), &length,
                 reinterpret_cast<const unsigned char*>(s.message.data()), s.message.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return s;
}

// Builds and frees the key and context on each call, so their cost counts in OpenSSL's time.
bool openssl_verify(const Signed& s) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(s.key.data()), 32);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Compared with 1 because OpenSSL can also report errors as negative values, which would read as
  // true.
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
                  EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(s.signature.data()),
                                   64, reinterpret_cast<const unsigned char*>(s.message.data()),
                                   s.message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Verify(benchmark::State& state) {
  const Signed s = make_signed();
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const bool a = tolmar::ed25519::verify(s.key, s.message, s.signature);
    const double took = seconds_since(start);
    ours += took;
    // Only our verifier's time is reported; OpenSSL's goes into the ratio alone.
    state.SetIterationTime(took);
    start = std::chrono::steady_clock::now();
    const bool b = openssl_verify(s);
    theirs += seconds_since(start);
    if (!a || !b) state.SkipWithError("a genuine signature did not verify");
  }
  // Both sums cover the same iterations, so 3 ms against 0.1 ms each gives 30 however many ran.
  state.counters["vs_openssl"] = ours / theirs;
}
BENCHMARK(BM_Verify)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
