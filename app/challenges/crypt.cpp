/*
 * Seals byte strings under a key and opens them again, using OpenSSL's digests, HMAC and random
 * source. encrypt draws a nonce and hands it to seal, which lays out header, masked text and tag
 * in one buffer; decrypt checks the tag over the same bytes and then removes the mask. Both
 * directions derive the keystream and the tag key from label, key and nonce, in that order, so a
 * change to either derivation must reach both and makes existing seals unreadable. A 100-byte text
 * gives 21 + 100 + 32 = 153 bytes.
 */
#include "app/challenges/crypt.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <initializer_list>
#include <memory>

namespace tolmar::crypt {
namespace {

constexpr unsigned char VERSION = 1;

using Digest = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

[[noreturn]] void digest_failed(const char* what) {
  throw Error("CryptoError", std::string("the seal's ") + what + " could not be computed");
}

// One digest over the concatenation of `parts` into `at`, `length` bytes
// long (an extendable output for SHAKE-256, the fixed size otherwise).
void digest_into(unsigned char* at, const EVP_MD* md, std::initializer_list<std::string_view> parts,
                 std::size_t length, bool xof) {
  // The owning pointer frees the context on the throwing paths as well.
  Digest ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) digest_failed("digest");
  for (const std::string_view part : parts) {
    // An empty part adds nothing to the digest and may carry a null pointer, so it is skipped.
    if (!part.empty() && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) != 1) digest_failed("digest");
  }
  if (xof) {
    if (length && EVP_DigestFinalXOF(ctx.get(), at, length) != 1) digest_failed("keystream");
  } else {
    unsigned int written = 0;
    // The digest must report exactly `length` bytes, so a caller using SHA-256 has to pass 32.
    if (EVP_DigestFinal_ex(ctx.get(), at, &written) != 1 || written != length) digest_failed("digest");
  }
}

std::string digest(const EVP_MD* md, std::initializer_list<std::string_view> parts, std::size_t length,
                   bool xof) {
  std::string out(length, '\0');
  digest_into(reinterpret_cast<unsigned char*>(out.data()), md, parts, length, xof);
  return out;
}

// The first `length` bytes of the keystream of `key` and `nonce`, into `at`.
void keystream_into(char* at, std::string_view key, std::string_view nonce, std::size_t length) {
  digest_into(reinterpret_cast<unsigned char*>(at), EVP_shake256(), {detail::stream_label(), key, nonce}, length,
              true);
}

// `length` bytes of `from` XORed over `to`.
void xor_over(char* to, const char* from, std::size_t length) {
  // XOR undoes itself, so the same loop masks and unmasks: 0x41 ^ 0x0F is 0x4E, and 0x4E ^ 0x0F is
  // 0x41 again.
  for (std::size_t i = 0; i < length; ++i) to[i] = static_cast<char>(to[i] ^ from[i]);
}

std::string tag_of(std::string_view key, std::string_view nonce, std::string_view body) {
  return detail::hmac_sha256(detail::mac_key(key, nonce), body);
}

// nonce must hold NONCE_BYTES bytes, since that many are copied without a check here; encrypt
// passes an array of that size and encrypt_with_nonce tests the length.
std::string seal(std::string_view plain, std::string_view key, std::string_view nonce) {
  // One buffer of the seal's size: the keystream is squeezed into its place
  // and the plain text XORed over it, so a large seal makes no second copy.
  std::string out(HEADER + plain.size() + MAC_BYTES, '\0');
  char* at = out.data();
  std::memcpy(at, MAGIC.data(), MAGIC.size());
  at[MAGIC.size()] = static_cast<char>(VERSION);
  std::memcpy(at + MAGIC.size() + 1, nonce.data(), NONCE_BYTES);
  keystream_into(at + HEADER, key, nonce, plain.size());
  xor_over(at + HEADER, plain.data(), plain.size());
  // The tag covers magic, version, nonce and masked text, so it is computed once all of them are
  // in place.
  const std::string tag = tag_of(key, nonce, std::string_view(at, HEADER + plain.size()));
  std::memcpy(at + HEADER + plain.size(), tag.data(), MAC_BYTES);
  return out;
}

}  // namespace

std::string encrypt(std::string_view plain, std::string_view key) {
  unsigned char nonce[NONCE_BYTES];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    throw Error("RandomError", "the system's random source would not give a seal's nonce");
  }
  return seal(plain, key, std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce));
}

std::string decrypt(std::string_view blob, std::string_view key) {
  if (!looks_encrypted(blob)) throw WrongKey("not sealed");
  // The shortest seal, that of an empty text, has 21 + 32 = 53 bytes. Without this test the
  // subtractions below could wrap around on a shorter blob.
  if (blob.size() < HEADER + MAC_BYTES) throw WrongKey("truncated");
  const std::string_view nonce = blob.substr(5, NONCE_BYTES);
  const std::string_view body = blob.substr(0, blob.size() - MAC_BYTES);
  const std::string_view got = blob.substr(blob.size() - MAC_BYTES);
  const std::string expected = tag_of(key, nonce, body);
  // CRYPTO_memcmp takes the same time wherever the tags differ. The version byte lies under the
  // tag, so altering it also ends here.
  if (CRYPTO_memcmp(expected.data(), got.data(), MAC_BYTES) != 0) throw WrongKey("tag mismatch");
  const std::string_view sealed = body.substr(HEADER);
  std::string plain(sealed.size(), '\0');
  keystream_into(plain.data(), key, nonce, plain.size());
  xor_over(plain.data(), sealed.data(), sealed.size());
  return plain;
}

// substr stops at the end of a short blob, so "QV" compares unequal and nothing is thrown.
bool looks_encrypted(std::string_view blob) noexcept { return blob.substr(0, MAGIC.size()) == MAGIC; }

namespace detail {

// Must take the same parts in the same order as keystream_into, which writes into a caller's
// buffer instead.
std::string keystream(std::string_view key, std::string_view nonce, std::size_t length) {
  return digest(EVP_shake256(), {stream_label(), key, nonce}, length, true);
}

std::string mac_key(std::string_view key, std::string_view nonce) {
  return digest(EVP_sha256(), {mac_label(), key, nonce}, 32, false);
}

std::string encrypt_with_nonce(std::string_view plain, std::string_view key, std::string_view nonce) {
  if (nonce.size() != NONCE_BYTES) throw Error("CryptoError", "a seal's nonce is 16 bytes");
  return seal(plain, key, nonce);
}

std::string shake256(std::string_view data, std::size_t length) {
  return digest(EVP_shake256(), {data}, length, true);
}

std::string sha256(std::string_view data) { return digest(EVP_sha256(), {data}, 32, false); }

std::string hmac_sha256(std::string_view key, std::string_view data) {
  std::string out(32, '\0');
  unsigned int written = 0;
  // An empty view may hold a null pointer; this byte gives HMAC a real address to go with the zero
  // length.
  static const unsigned char nothing = 0;
  const auto* k = key.empty() ? &nothing : reinterpret_cast<const unsigned char*>(key.data());
  const auto* d = data.empty() ? &nothing : reinterpret_cast<const unsigned char*>(data.data());
  if (!HMAC(EVP_sha256(), k, static_cast<int>(key.size()), d, data.size(),
            reinterpret_cast<unsigned char*>(out.data()), &written) ||
      written != 32) {
    digest_failed("tag");
  }
  return out;
}

}  // namespace detail
}  // namespace tolmar::crypt
