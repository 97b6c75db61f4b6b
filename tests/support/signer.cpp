/*
 * Makes signatures with OpenSSL from a raw Ed25519 seed and wraps documents in the signed forms
 * the program reads. The key pair is read from hex files in the source tree at first use and kept
 * for the life of the process. The list and manifest helpers all end in the same signing call;
 * they differ in which bytes they sign and how they wrap the result.
 */
#include "tests/support/signer.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "app/core/base64.hpp"
#include "app/core/text.hpp"
#include "app/mirror/endpoints.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// Throws unless the seed is exactly 32 bytes, so a key file that could not be read, and so came
// back empty, shows up here.
Key private_key(std::string_view seed) {
  Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                       reinterpret_cast<const unsigned char*>(seed.data()),
                                       seed.size()),
          &EVP_PKEY_free);
  if (!key) throw std::runtime_error("not an Ed25519 seed");
  return key;
}

std::string key_file(const char* name) {
  return unhex(text::trim(read_file(std::string(TOLMAR_SOURCE_DIR) + "/tests/keys/" + name)));
}

}  // namespace

const std::string& test_seed() {
  static const std::string seed = key_file("publisher.seed");
  return seed;
}

const std::string& test_public_key() {
  static const std::string key = key_file("publisher.pub");
  return key;
}

std::string sign(std::string_view seed, std::string_view message) {
  Key key = private_key(seed);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // Ed25519 hashes inside the algorithm, so no digest is named and the message is given in one
  // call. `length` goes in as the room in the buffer, 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("OpenSSL did not sign");
  }
  return signature;
}

std::string public_key_of(std::string_view seed) {
  Key key = private_key(seed);
  std::string out(32, '\0');
  std::size_t length = out.size();
  EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &length);
  return out;
}

std::string signed_list(const json& body) {
  return endpoints::build(body, sign(test_seed(), endpoints::body_bytes(body)));
}

// The signature covers the document's raw bytes, not their base64 form, and travels as 128 hex
// digits.
std::string signed_manifest(std::string_view document, std::string_view seed) {
  return jsonio::dump(
      json{{"signed", base64::encode(document)}, {"sig", hex(sign(seed, document))}});
}
std::string signed_manifest(std::string_view document) {
  return signed_manifest(document, test_seed());
}
std::string signed_document(const json& document) {
  return signed_manifest(jsonio::dump(document, jsonio::LINE));
}

std::string hex(std::string_view bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    // Without the cast a byte above 0x7F could be negative and index before the table; 0xE5 gives
    // 14 and 5, so "e5".
    out.push_back(DIGITS[static_cast<unsigned char>(c) >> 4]);
    out.push_back(DIGITS[static_cast<unsigned char>(c) & 15]);
  }
  return out;
}

std::string unhex(std::string_view digits) {
  std::string out;
  // Takes digits in pairs and leaves out a last odd one: "abc" gives the single byte 0xAB.
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace tolmar::test
