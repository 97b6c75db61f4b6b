#include "app/update/ed25519.hpp"

#include <openssl/evp.h>

namespace tolmar::ed25519 {
namespace detail {
namespace {

using u128 = unsigned __int128;
constexpr std::uint64_t MASK51 = (std::uint64_t{1} << 51) - 1;

// p = 2^255 - 19, and L = 2^252 + 27742317777372353535851937790883648493.
constexpr U256 P = {0xffffffffffffffedULL, 0xffffffffffffffffULL, 0xffffffffffffffffULL,
                    0x7fffffffffffffffULL};
constexpr U256 L = {0x5812631a5cf5d3edULL, 0x14def9dea2f79cd6ULL, 0, 0x1000000000000000ULL};
// (p - 1) / 4 = 2^253 - 5: the power of 2 that is a square root of -1.
constexpr U256 P_MINUS_1_OVER_4 = {0xfffffffffffffffbULL, 0xffffffffffffffffULL,
                                   0xffffffffffffffffULL, 0x1fffffffffffffffULL};

// ---- 256-bit integers ----------------------------------------------------

int cmp(const U256& a, const U256& b) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

U256 sub(const U256& a, const U256& b) {  // a >= b
  U256 r{};
  std::uint64_t borrow = 0;
  for (int i = 0; i < 4; ++i) {
    const u128 d = static_cast<u128>(a[i]) - b[i] - borrow;
    r[i] = static_cast<std::uint64_t>(d);
    borrow = static_cast<std::uint64_t>(d >> 64) ? 1 : 0;
  }
  return r;
}

bool is_zero(const U256& a) { return (a[0] | a[1] | a[2] | a[3]) == 0; }
unsigned bit(const U256& a, int i) { return static_cast<unsigned>(a[i / 64] >> (i % 64)) & 1; }

U256 shr1(const U256& a) {
  U256 r{};
  for (int i = 0; i < 4; ++i) r[i] = (a[i] >> 1) | (i < 3 ? a[i + 1] << 63 : 0);
  return r;
}

// The little-endian integer of 64 bytes (a SHA-512 digest) reduced modulo L,
// one bit at a time from the top: r stays below L < 2^253, so 2r + 1 fits.
U256 reduce_512(const unsigned char* digest) {
  U256 r{};
  for (int byte = 63; byte >= 0; --byte) {
    for (int b = 7; b >= 0; --b) {
      U256 twice{};
      for (int i = 3; i >= 0; --i) twice[i] = (r[i] << 1) | (i > 0 ? r[i - 1] >> 63 : 0);
      twice[0] |= (digest[byte] >> b) & 1;
      r = cmp(twice, L) >= 0 ? sub(twice, L) : twice;
    }
  }
  return r;
}

// ---- The field -----------------------------------------------------------

Fe fe_small(std::uint64_t n) {
  Fe r;
  r.v[0] = n;
  return r;
}

// Carries every limb into the next (the top one folds back times 19), so
// that each limb ends below 2^51 plus a little.
Fe carried(Fe a) {
  for (int i = 0; i < 4; ++i) {
    a.v[i + 1] += a.v[i] >> 51;
    a.v[i] &= MASK51;
  }
  const std::uint64_t top = a.v[4] >> 51;
  a.v[4] &= MASK51;
  a.v[0] += top * 19;
  a.v[1] += a.v[0] >> 51;
  a.v[0] &= MASK51;
  return a;
}

Fe fe_add(const Fe& a, const Fe& b) {
  Fe r;
  for (int i = 0; i < 5; ++i) r.v[i] = a.v[i] + b.v[i];
  return carried(r);
}

// a - b as a + 4p - b, so no limb goes below zero.
Fe fe_sub(const Fe& a, const Fe& b) {
  constexpr std::uint64_t FOUR_P0 = 4 * (MASK51 - 18), FOUR_P = 4 * MASK51;
  Fe r;
  r.v[0] = a.v[0] + FOUR_P0 - b.v[0];
  for (int i = 1; i < 5; ++i) r.v[i] = a.v[i] + FOUR_P - b.v[i];
  return carried(r);
}

Fe fe_mul(const Fe& a, const Fe& b) {
  const auto& x = a.v;
  const auto& y = b.v;
  const std::uint64_t y1 = y[1] * 19, y2 = y[2] * 19, y3 = y[3] * 19, y4 = y[4] * 19;
  auto m = [](std::uint64_t p, std::uint64_t q) { return static_cast<u128>(p) * q; };
  u128 t0 = m(x[0], y[0]) + m(x[1], y4) + m(x[2], y3) + m(x[3], y2) + m(x[4], y1);
  u128 t1 = m(x[0], y[1]) + m(x[1], y[0]) + m(x[2], y4) + m(x[3], y3) + m(x[4], y2);
  u128 t2 = m(x[0], y[2]) + m(x[1], y[1]) + m(x[2], y[0]) + m(x[3], y4) + m(x[4], y3);
  u128 t3 = m(x[0], y[3]) + m(x[1], y[2]) + m(x[2], y[1]) + m(x[3], y[0]) + m(x[4], y4);
  u128 t4 = m(x[0], y[4]) + m(x[1], y[3]) + m(x[2], y[2]) + m(x[3], y[1]) + m(x[4], y[0]);
  Fe r;
  t1 += t0 >> 51;
  r.v[0] = static_cast<std::uint64_t>(t0) & MASK51;
  t2 += t1 >> 51;
  r.v[1] = static_cast<std::uint64_t>(t1) & MASK51;
  t3 += t2 >> 51;
  r.v[2] = static_cast<std::uint64_t>(t2) & MASK51;
  t4 += t3 >> 51;
  r.v[3] = static_cast<std::uint64_t>(t3) & MASK51;
  r.v[4] = static_cast<std::uint64_t>(t4) & MASK51;
  const u128 low = r.v[0] + static_cast<u128>(t4 >> 51) * 19;
  r.v[0] = static_cast<std::uint64_t>(low) & MASK51;
  r.v[1] += static_cast<std::uint64_t>(low >> 51);
  return r;
}

Fe fe_sq(const Fe& a) { return fe_mul(a, a); }

Fe fe_sq_times(Fe a, int n) {
  while (n-- > 0) a = fe_sq(a);
  return a;
}

// a^(2^250 - 1), and a^11, the common start of the two fixed powers below.
struct Chain {
  Fe z2, z11, z_250_0;
};
Chain chain(const Fe& z) {
  Chain c;
  c.z2 = fe_sq(z);
  const Fe z9 = fe_mul(z, fe_sq_times(c.z2, 2));
  c.z11 = fe_mul(c.z2, z9);
  const Fe z_5_0 = fe_mul(z9, fe_sq(c.z11));
  const Fe z_10_0 = fe_mul(fe_sq_times(z_5_0, 5), z_5_0);
  const Fe z_20_0 = fe_mul(fe_sq_times(z_10_0, 10), z_10_0);
  const Fe z_40_0 = fe_mul(fe_sq_times(z_20_0, 20), z_20_0);
  const Fe z_50_0 = fe_mul(fe_sq_times(z_40_0, 10), z_10_0);
  const Fe z_100_0 = fe_mul(fe_sq_times(z_50_0, 50), z_50_0);
  const Fe z_200_0 = fe_mul(fe_sq_times(z_100_0, 100), z_100_0);
  c.z_250_0 = fe_mul(fe_sq_times(z_200_0, 50), z_50_0);
  return c;
}

// a^(p - 2) = a^(2^255 - 21): the inverse of a by Fermat (0 for 0).
Fe fe_invert(const Fe& a) {
  const Chain c = chain(a);
  return fe_mul(fe_sq_times(c.z_250_0, 5), c.z11);
}

// a^((p + 3) / 8) = a^(2^252 - 2).
Fe fe_pow_p38(const Fe& a) {
  const Chain c = chain(a);
  return fe_mul(fe_sq_times(c.z_250_0, 2), c.z2);
}

Fe fe_pow(const Fe& a, const U256& e) {
  Fe r = fe_small(1);
  for (int i = 255; i >= 0; --i) {
    r = fe_sq(r);
    if (bit(e, i)) r = fe_mul(r, a);
  }
  return r;
}

bool fe_is_zero(const Fe& a) { return is_zero(fe_to_u256(a)); }
unsigned fe_low_bit(const Fe& a) { return bit(fe_to_u256(a), 0); }

// ---- Constants, computed once at first use --------------------------------

struct Constants {
  Fe d, d2, i;
};

const Constants& constants() {
  static const Constants c = [] {
    Constants k;
    k.d = fe_mul(fe_sub(fe_small(0), fe_small(121665)), fe_invert(fe_small(121666)));
    k.d2 = fe_add(k.d, k.d);
    k.i = fe_pow(fe_small(2), P_MINUS_1_OVER_4);
    return k;
  }();
  return c;
}

// ---- Points in extended coordinates ---------------------------------------
//
// (X : Y : Z : T) with x = X/Z, y = Y/Z and xy = T/Z. Adding and doubling
// need no inversion, so a multiple costs a single one at the end, and two
// multiples are compared with none. (With an inversion per addition, one
// verification took some 20 ms under the sanitizers: every forged list a
// server answered cost that much before it was refused.)

struct Ext {
  Fe x, y, z, t;
};

Ext extended(const Point& p) { return {p.x, p.y, fe_small(1), fe_mul(p.x, p.y)}; }

const Ext& neutral() {
  static const Ext n{fe_small(0), fe_small(1), fe_small(1), fe_small(0)};
  return n;
}

// The complete addition of -x^2 + y^2 = 1 + d x^2 y^2 (any two points of the
// curve, a point with itself and the neutral element included).
Ext ext_add(const Ext& p, const Ext& q) {
  const Fe a = fe_mul(fe_sub(p.y, p.x), fe_sub(q.y, q.x));
  const Fe b = fe_mul(fe_add(p.y, p.x), fe_add(q.y, q.x));
  const Fe c = fe_mul(fe_mul(p.t, constants().d2), q.t);
  const Fe d = fe_mul(fe_add(p.z, p.z), q.z);
  const Fe e = fe_sub(b, a), f = fe_sub(d, c), g = fe_add(d, c), h = fe_add(b, a);
  return {fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

Ext ext_double(const Ext& p) {
  const Fe a = fe_sq(p.x), b = fe_sq(p.y);
  const Fe zz = fe_sq(p.z);
  const Fe c = fe_add(zz, zz);
  const Fe h = fe_add(a, b);
  const Fe e = fe_sub(h, fe_sq(fe_add(p.x, p.y)));
  const Fe g = fe_sub(a, b);
  const Fe f = fe_add(c, g);
  return {fe_mul(e, f), fe_mul(g, h), fe_mul(f, g), fe_mul(e, h)};
}

// [n]p, doubling and adding from the lowest bit.
Ext ext_mul(Ext point, U256 n) {
  Ext result = neutral();
  while (!is_zero(n)) {
    if (n[0] & 1) result = ext_add(result, point);
    point = ext_double(point);
    n = shr1(n);
  }
  return result;
}

// The affine point, its coordinates reduced below p.
Point affine(const Ext& p) {
  const Fe zi = fe_invert(p.z);
  return {fe_from_u256(fe_to_u256(fe_mul(p.x, zi))), fe_from_u256(fe_to_u256(fe_mul(p.y, zi)))};
}

bool same_point(const Ext& p, const Ext& q) {
  return fe_equal(fe_mul(p.x, q.z), fe_mul(q.x, p.z)) && fe_equal(fe_mul(p.y, q.z), fe_mul(q.y, p.z));
}

}  // namespace

Fe fe_from_u256(const U256& n) {
  Fe r;
  for (int limb = 0; limb < 5; ++limb) {
    const int at = limb * 51;
    const int word = at / 64, shift = at % 64;
    std::uint64_t bits = n[word] >> shift;
    if (shift > 13 && word < 3) bits |= n[word + 1] << (64 - shift);
    r.v[limb] = bits & MASK51;
  }
  return r;
}

U256 fe_to_u256(const Fe& a) {
  const Fe c = carried(carried(a));
  // The exact integer of the limbs (below 2^256), then folded below p.
  U256 n{};
  u128 acc = 0;
  int filled = 0, word = 0;
  for (int limb = 0; limb < 5; ++limb) {
    acc += static_cast<u128>(c.v[limb]) << filled;
    filled += 51;
    while (filled >= 64 && word < 4) {
      n[word++] = static_cast<std::uint64_t>(acc);
      acc >>= 64;
      filled -= 64;
    }
  }
  if (word < 4) n[word] = static_cast<std::uint64_t>(acc);
  const std::uint64_t over = n[3] >> 63;
  n[3] &= ~(std::uint64_t{1} << 63);
  u128 carry = static_cast<u128>(over) * 19;
  for (int i = 0; i < 4; ++i) {
    carry += n[i];
    n[i] = static_cast<std::uint64_t>(carry);
    carry >>= 64;
  }
  while (cmp(n, P) >= 0) n = sub(n, P);
  return n;
}

bool fe_equal(const Fe& a, const Fe& b) { return fe_to_u256(a) == fe_to_u256(b); }

U256 u256_from_bytes(std::string_view bytes32) {
  U256 n{};
  for (std::size_t i = 0; i < 32 && i < bytes32.size(); ++i) {
    n[i / 8] |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes32[i])) << (8 * (i % 8));
  }
  return n;
}

std::string u256_to_bytes(const U256& n) {
  std::string out(32, '\0');
  for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<char>(n[i / 8] >> (8 * (i % 8)));
  return out;
}

std::optional<Fe> recover_x(const U256& y, unsigned sign) {
  if (cmp(y, P) >= 0) return std::nullopt;  // a non-canonical y
  const Constants& k = constants();
  const Fe fy = fe_from_u256(y);
  const Fe y2 = fe_sq(fy);
  const Fe xx = fe_mul(fe_sub(y2, fe_small(1)), fe_invert(fe_add(fe_mul(k.d, y2), fe_small(1))));
  if (fe_is_zero(xx)) {
    if (sign == 1) return std::nullopt;
    return fe_small(0);
  }
  Fe x = fe_pow_p38(xx);
  if (!fe_is_zero(fe_sub(fe_sq(x), xx))) x = fe_mul(x, k.i);
  if (!fe_is_zero(fe_sub(fe_sq(x), xx))) return std::nullopt;
  if (fe_low_bit(x) != sign) x = fe_sub(fe_small(0), x);
  return fe_from_u256(fe_to_u256(x));
}

std::optional<Point> decode_point(std::string_view data) {
  if (data.size() != 32) return std::nullopt;
  U256 y = u256_from_bytes(data);
  const unsigned sign = static_cast<unsigned>(y[3] >> 63);
  y[3] &= ~(std::uint64_t{1} << 63);
  const std::optional<Fe> x = recover_x(y, sign);
  if (!x) return std::nullopt;
  return Point{*x, fe_from_u256(y)};
}

std::string encode_point(const Point& p) {
  U256 y = fe_to_u256(p.y);
  if (fe_low_bit(p.x)) y[3] |= std::uint64_t{1} << 63;
  return u256_to_bytes(y);
}

Point add(const Point& p, const Point& q) { return affine(ext_add(extended(p), extended(q))); }

Point mul(Point point, U256 n) { return affine(ext_mul(extended(point), n)); }

const Point& base() {
  static const Point b = [] {
    const Fe y = fe_mul(fe_small(4), fe_invert(fe_small(5)));
    const U256 yn = fe_to_u256(y);
    return Point{*recover_x(yn, 0), fe_from_u256(yn)};
  }();
  return b;
}

const U256& order() { return L; }

}  // namespace detail

bool verify(std::string_view public_key, std::string_view message,
            std::string_view signature) noexcept {
  using namespace detail;
  try {
    if (signature.size() != 64 || public_key.size() != 32) return false;
    const std::optional<Point> a = decode_point(public_key);
    const std::optional<Point> r = decode_point(signature.substr(0, 32));
    if (!a || !r) return false;
    const U256 s = u256_from_bytes(signature.substr(32));
    if (cmp(s, L) >= 0) return false;

    unsigned char digest[64];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool hashed = ctx && EVP_DigestInit_ex(ctx, EVP_sha512(), nullptr) == 1 &&
                        EVP_DigestUpdate(ctx, signature.data(), 32) == 1 &&
                        EVP_DigestUpdate(ctx, public_key.data(), 32) == 1 &&
                        EVP_DigestUpdate(ctx, message.data(), message.size()) == 1 &&
                        EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == 64;
    EVP_MD_CTX_free(ctx);
    if (!hashed) return false;
    const U256 h = reduce_512(digest);

    const Ext left = ext_mul(extended(base()), s);
    const Ext right = ext_add(extended(*r), ext_mul(extended(*a), h));
    return same_point(left, right);
  } catch (...) {
    return false;  // only an allocation can throw here
  }
}

const std::string& public_key_bytes() {
  static const std::string key = [] {
    const std::string_view hex = detail::public_key_hex();
    auto digit = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
      // A text that spells no bytes stays as it is: never 32 bytes of a
      // key, so every verification answers false.
      if (hi < 0 || lo < 0) return std::string(hex);
      bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    if (hex.size() % 2) return std::string(hex);
    return bytes;
  }();
  return key;
}

}  // namespace tolmar::ed25519
