// Ed25519 signature verification (RFC 8032, pure form: no context string, no
// prehashed message), and the publisher's public key that the program checks
// its signed data with: the update manifests and the history servers' list.
//
// The program only verifies: the private key stays with the publisher. The
// arithmetic is Edwards arithmetic in extended coordinates (complete
// formulas, no inversion before the end; double-and-add from the lowest bit)
// on a field type of our own; only the SHA-512 digest comes from OpenSSL. No
// secret passes through here, so nothing needs to run in constant time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolmar::ed25519 {

// True only when `signature` (64 bytes) was made over `message` by the key
// `public_key` (32 bytes), under the equation [s]B = R + [h]A without the
// cofactor. Every other input, of any length, answers false; never throws.
bool verify(std::string_view public_key, std::string_view message,
            std::string_view signature) noexcept;

// The publisher's public key as its 32 bytes, read once from the build's
// setting; empty when the build carries no key. A caller tests for empty and
// refuses with its own sentence before it verifies anything.
const std::string& public_key_bytes();

namespace detail {

// The build setting TOLMAR_PUBLIC_KEY as the build wrote it: 64 hexadecimal
// digits, or empty.
std::string_view public_key_hex() noexcept;

// A field element: an integer modulo p = 2^255 - 19 in five limbs of 51 bits.
// Limbs may run a little over 51 bits between operations; `canonical` gives
// the one representation below p.
struct Fe {
  std::array<std::uint64_t, 5> v{};
};
// An unsigned 256-bit integer, four 64-bit limbs, least significant first.
using U256 = std::array<std::uint64_t, 4>;

struct Point {
  Fe x, y;
};

Fe fe_from_u256(const U256& n);  // n below 2^255
U256 fe_to_u256(const Fe& a);    // the value reduced below p
bool fe_equal(const Fe& a, const Fe& b);

// The little-endian integer of 32 bytes.
U256 u256_from_bytes(std::string_view bytes32);
std::string u256_to_bytes(const U256& n);

// The point `data` encodes, or nullopt when it encodes none.
std::optional<Point> decode_point(std::string_view data);
std::string encode_point(const Point& p);
// The x belonging to y whose lowest bit is `sign`, or nullopt.
std::optional<Fe> recover_x(const U256& y, unsigned sign);
Point add(const Point& p, const Point& q);
Point mul(Point point, U256 n);
// The curve's base point and the constants the verifier computes at load.
const Point& base();
const U256& order();  // L, the base point's prime order

}  // namespace detail
}  // namespace tolmar::ed25519
