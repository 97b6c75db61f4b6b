// The challenge seal: a small authenticated stream cipher that turns a plain
// byte string into an opaque sealed one and back under a key.
//
// A seal is "QVD2", the version byte 1, a 16-byte nonce, the plain text XOR
// a SHAKE-256 keystream, and an HMAC-SHA-256 tag over everything before it,
// keyed per seal by SHA-256 of the tag label, the key and the nonce. The two
// labels are build settings (cmake/key.cmake) shared by every copy that
// opens another's seals; like the key, they are never shown or logged.
//
// This is not secrecy against a determined person: the key travels in every
// copy. What a seal gives is that nobody reads it by accident, and that a
// copy notices at once when data was sealed by another build or altered.
// What an opened seal holds is therefore untrusted input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/core/errors.hpp"

namespace tolmar::crypt {

inline constexpr std::string_view MAGIC = "QVD2";
inline constexpr std::size_t NONCE_BYTES = 16;
inline constexpr std::size_t MAC_BYTES = 32;
inline constexpr std::size_t HEADER = NONCE_BYTES + 5;  // magic, version byte, nonce

// The data is not a seal under this key: not sealed, cut short, another key
// or altered. A fault, not a refusal: its one caller says its own sentence.
// The message names the reason only, never the key or the labels.
class WrongKey : public Error {
 public:
  explicit WrongKey(const std::string& why) : Error("WrongKey", why) {}
};

// `plain` sealed under `key`, with a fresh nonce from the system's random
// source (a failure there is a fault: a seal never goes out with a fixed nonce).
std::string encrypt(std::string_view plain, std::string_view key);

// The plain bytes of `blob`; WrongKey when it is not a seal under `key`.
// No plain byte is produced before the tag has passed.
std::string decrypt(std::string_view blob, std::string_view key);

// Whether `blob` begins with MAGIC.
bool looks_encrypted(std::string_view blob) noexcept;

namespace detail {

// The build's two labels (generated/key.cpp).
std::string_view stream_label() noexcept;
std::string_view mac_label() noexcept;

// The first `length` bytes of SHAKE-256 over stream label, key, nonce.
std::string keystream(std::string_view key, std::string_view nonce, std::size_t length);
// SHA-256 of mac label, key, nonce.
std::string mac_key(std::string_view key, std::string_view nonce);

// The seal with a nonce of the caller's: for known-answer tests only.
std::string encrypt_with_nonce(std::string_view plain, std::string_view key, std::string_view nonce);

// The primitives, for their own known-answer tests.
std::string shake256(std::string_view data, std::size_t length);
std::string sha256(std::string_view data);
std::string hmac_sha256(std::string_view key, std::string_view data);

}  // namespace detail
}  // namespace tolmar::crypt
