// The verifier against RFC 8032's examples, against OpenSSL's Ed25519 on
// random keys and messages, and on crafted inputs made with an independent
// reference of the curve arithmetic on OpenSSL's BIGNUM.
#include "app/update/ed25519.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <memory>
#include <optional>
#include <random>

#include "tests/support/signer.hpp"

namespace tolmar {
namespace {

using test::hex;
using test::unhex;

// ---- A reference of the curve on BIGNUM ------------------------------------

struct BnFree {
  // With this deleter each Bn owns its number, so the temporaries in nested expressions below free
  // themselves.
  void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn(unsigned long v = 0) {
  Bn n(BN_new());
  BN_set_word(n.get(), v);
  return n;
}
// Bn can only be moved, so a value that is needed again has to be duplicated explicitly.
Bn copy(const BIGNUM* a) { return Bn(BN_dup(a)); }
// Takes the lowest byte first, as Ed25519 writes its integers, and does not reduce: a value of p
// or more stays as it is, which the crafted cases need.
Bn from_le(std::string_view bytes) {
  return Bn(BN_lebin2bn(reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()), nullptr));
}
// Pads with zero bytes to exactly 32, low byte first. The number has to be below 2^256;
// BN_bn2lebinpad fails on a larger one and its result is not looked at.
std::string to_le(const BIGNUM* n) {
  std::string out(32, '\0');
  BN_bn2lebinpad(n, reinterpret_cast<unsigned char*>(out.data()), 32);
  return out;
}

// Plain affine arithmetic on -x² + y² = 1 + d·x²·y² modulo p, with an inversion for each
// coordinate of each addition. It is slow, but short enough to check by eye and shares no code
// with the verifier. The const methods all use the one BN_CTX, so a Ref must not be used from two
// threads at once.
class Ref {
 public:
  // Both coordinates are kept in the range 0 to p - 1; same() and encode() rely on that.
  struct Pt {
    Bn x, y;
  };

  // The order of the steps matters: mul and inv reduce by p_, so it comes first, and recover_x
  // needs d_ before the base point can be found.
  Ref() : ctx_(BN_CTX_new()) {
    // p = 2^255 - 19, the field's prime.
    p_ = bn(1);
    BN_lshift(p_.get(), p_.get(), 255);
    BN_sub_word(p_.get(), 19);
    // L = 2^252 + 27742317777372353535851937790883648493, the order of the base point.
    l_ = bn(1);
    BN_lshift(l_.get(), l_.get(), 252);
    // BN_dec2bn allocates the number itself when given a null pointer, so this one is freed by
    // hand.
    BIGNUM* c = nullptr;
    BN_dec2bn(&c, "27742317777372353535851937790883648493");
    BN_add(l_.get(), l_.get(), c);
    BN_free(c);
    // The curve constant d = -121665/121666, with the division done as a modular inverse.
    d_ = mul(neg(bn(121665)), inv(bn(121666)));
    Bn e = sub(copy(p_.get()), bn(1));
    BN_rshift(e.get(), e.get(), 2);
    i_ = bn();
    BN_mod_exp(i_.get(), bn(2).get(), e.get(), p_.get(), ctx_);
    // The base point is the one with y = 4/5 and an even x.
    Bn y = mul(bn(4), inv(bn(5)));
    // Braced initialisers are evaluated left to right, so recover_x reads y before it is moved
    // away.
    base_ = Pt{*recover_x(y.get(), 0), std::move(y)};
  }
  ~Ref() { BN_CTX_free(ctx_); }

  const BIGNUM* p() const { return p_.get(); }
  const BIGNUM* l() const { return l_.get(); }
  const Pt& base() const { return base_; }
  // (0, 1) is the neutral element on an Edwards curve; there is no point at infinity to treat
  // apart.
  Pt identity() const { return {bn(0), bn(1)}; }

  Bn mul(const Bn& a, const Bn& b) const {
    Bn r = bn();
    BN_mod_mul(r.get(), a.get(), b.get(), p_.get(), ctx_);
    return r;
  }
  Bn add(const Bn& a, const Bn& b) const {
    Bn r = bn();
    BN_mod_add(r.get(), a.get(), b.get(), p_.get(), ctx_);
    return r;
  }
  Bn sub(const Bn& a, const Bn& b) const {
    Bn r = bn();
    BN_mod_sub(r.get(), a.get(), b.get(), p_.get(), ctx_);
    return r;
  }
  // BN_mod_sub never returns a negative number, so the result stays in range, and the negative of
  // 0 is 0, not p.
  Bn neg(const Bn& a) const { return sub(bn(0), a); }
  Bn inv(const Bn& a) const {
    Bn r = bn();
    // Zero has no inverse and BN_mod_inverse would fail on it; the answer here is 0.
    if (BN_is_zero(a.get())) return r;
    BN_mod_inverse(r.get(), a.get(), p_.get(), ctx_);
    return r;
  }

  // Solves the curve equation for x: x² = (y² - 1) / (d·y² + 1). The result is empty when y is not
  // below p, when that quotient has no square root, or when x is 0 but the sign asks for an odd x.
  std::optional<Bn> recover_x(const BIGNUM* y, int sign) const {
    if (BN_cmp(y, p_.get()) >= 0) return std::nullopt;
    Bn yy = mul(copy(y), copy(y));
    Bn xx = mul(sub(copy(yy.get()), bn(1)), inv(add(mul(d_, yy), bn(1))));
    // This is the case for y = 1, for example. Zero is its own negative, so sign 1 names no point.
    if (BN_is_zero(xx.get())) {
      if (sign) return std::nullopt;
      return bn(0);
    }
    Bn x = bn();
    if (!BN_mod_sqrt(x.get(), xx.get(), p_.get(), ctx_)) return std::nullopt;
    // Squaring the root again makes sure that it is one before it is used.
    if (BN_cmp(mul(x, x).get(), xx.get()) != 0) return std::nullopt;
    // p is odd, so x and p - x differ in parity, and one negation is enough to reach the wanted
    // sign.
    if (BN_is_odd(x.get()) != sign) x = neg(x);
    return x;
  }
  // Expects 32 bytes and does not check the length. The top bit of the last byte is the parity of
  // x, and the other 255 bits are y.
  std::optional<Pt> decode(std::string_view bytes) const {
    std::string b(bytes);
    const int sign = (static_cast<unsigned char>(b[31]) >> 7) & 1;
    // The sign bit has to go before the bytes are read, or y would come out 2^255 too large.
    b[31] = static_cast<char>(b[31] & 0x7F);
    Bn y = from_le(b);
    std::optional<Bn> x = recover_x(y.get(), sign);
    if (!x) return std::nullopt;
    return Pt{std::move(*x), std::move(y)};
  }
  // y is below 2^255, so the top bit is free to carry the parity of x.
  std::string encode(const Pt& q) const {
    std::string b = to_le(q.y.get());
    if (BN_is_odd(q.x.get())) b[31] = static_cast<char>(b[31] | 0x80);
    return b;
  }
  // This addition law is complete: d is not a square modulo p, so 1 + k and 1 - k are not zero for
  // points of the curve. The same formula therefore doubles a point and adds the neutral element,
  // without special cases.
  Pt add(const Pt& a, const Pt& b) const {
    Bn k = mul(mul(mul(d_, mul(a.x, b.x)), a.y), b.y);
    Bn x = mul(add(mul(a.x, b.y), mul(b.x, a.y)), inv(add(bn(1), k)));
    Bn y = mul(add(mul(a.y, b.y), mul(a.x, b.x)), inv(sub(bn(1), k)));
    return {std::move(x), std::move(y)};
  }
  // Double-and-add from the lowest bit: n = 5, binary 101, adds Q and 4Q; n = 0 runs no round and
  // gives the neutral element. n is not reduced modulo L first, since [L]Q is not neutral for
  // every point, and order_eight depends on that.
  Pt times(const Pt& q, const BIGNUM* n) const {
    Pt r = identity();
    Pt a{copy(q.x.get()), copy(q.y.get())};
    for (int i = 0; i < BN_num_bits(n); ++i) {
      if (BN_is_bit_set(n, i)) r = add(r, a);
      a = add(a, a);
    }
    return r;
  }
  bool same(const Pt& a, const Pt& b) const {
    return BN_cmp(a.x.get(), b.x.get()) == 0 && BN_cmp(a.y.get(), b.y.get()) == 0;
  }
  // h = SHA-512(R || A || M) as a little-endian integer modulo L.
  Bn h(std::string_view r, std::string_view a, std::string_view m) const {
    // The hash covers the encoded bytes as they are given, so two encodings of one point give
    // different h.
    const std::string all = std::string(r) + std::string(a) + std::string(m);
    unsigned char digest[64];
    SHA512(reinterpret_cast<const unsigned char*>(all.data()), all.size(), digest);
    Bn n(BN_lebin2bn(digest, 64, nullptr));
    Bn out = bn();
    BN_mod(out.get(), n.get(), l_.get(), ctx_);
    return out;
  }
  // BN_nnmod keeps the result in 0 to L - 1, the range a valid s has to be in.
  Bn mod_l(const Bn& n) const {
    Bn out = bn();
    BN_nnmod(out.get(), n.get(), l_.get(), ctx_);
    return out;
  }

 private:
  BN_CTX* ctx_;
  Bn p_, l_, d_, i_;
  Pt base_;
};

const Ref& ref() {
  // Built once, on first use, because setting up the constants takes several inversions and a
  // square root.
  static const Ref r;
  return r;
}

// The second opinion: any failure, from a wrong key length to a refused signature, is simply
// false. The signature goes in with its own length, so OpenSSL judges wrong sizes itself.
bool openssl_verify(std::string_view key, std::string_view message, std::string_view signature) {
  if (key.size() != 32) return false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), 32);
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The digest argument stays null because Ed25519 does its own hashing, and the message is given
  // whole in a single call.
  const bool ok =
      EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

// Works on its own copy. The default mask changes the lowest bit; mask 0x80 at byte 31 of an
// encoded point changes the sign of x.
std::string flip(std::string s, std::size_t at, unsigned char mask = 1) {
  s[at] = static_cast<char>(s[at] ^ mask);
  return s;
}

// ---- RFC 8032, section 7.1 -------------------------------------------------

struct Vector {
  const char* name;
  const char* secret;
  const char* key;
  // A std::string and not a literal, because the last example's message is computed: it is the
  // SHA-512 digest of "abc".
  std::string message;  // hex
  const char* signature;
};

std::vector<Vector> rfc_vectors() {
  unsigned char abc[64];
  SHA512(reinterpret_cast<const unsigned char*>("abc"), 3, abc);
  return {
      {"TEST 1", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"TEST 2", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"TEST 3", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"TEST SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       hex(std::string_view(reinterpret_cast<const char*>(abc), 64)),
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c6643"
       "1e0303dca179c138ac17ad9bef1177331a704"},
  };
}

TEST(Ed25519, RfcExamplesPassAndAnyChangedByteFails) {
  for (const Vector& v : rfc_vectors()) {
    SCOPED_TRACE(v.name);
    const std::string key = unhex(v.key), message = unhex(v.message), sig = unhex(v.signature);
    // The examples themselves, as OpenSSL makes them from the secret.
    ASSERT_EQ(test::public_key_of(unhex(v.secret)), key);
    // Ed25519 signing is deterministic, so the same secret and message have to give the very bytes
    // of the example.
    ASSERT_EQ(test::sign(unhex(v.secret), message), sig);

    EXPECT_TRUE(ed25519::verify(key, message, sig));
    EXPECT_FALSE(ed25519::verify(key, message + "x", sig));
    // TEST 1 has an empty message, with no byte to flip.
    if (!message.empty()) {
      EXPECT_FALSE(ed25519::verify(key, flip(message, 0), sig));
      EXPECT_FALSE(ed25519::verify(key, flip(message, message.size() - 1, 0x80), sig));
    }
    for (std::size_t at : {0u, 13u, 31u})
      EXPECT_FALSE(ed25519::verify(flip(key, at), message, sig)) << at;
    // Bytes 0 and 31 lie in R, the other three in s, so both halves are covered at their ends.
    for (std::size_t at : {0u, 31u, 32u, 50u, 63u})
      EXPECT_FALSE(ed25519::verify(key, message, flip(sig, at))) << at;
  }
}

TEST(Ed25519, AgreesWithOpenSslOnRandomKeysAndMessages) {
  // The fixed seed gives the same inputs on each run, so a failing round can be repeated.
  std::mt19937_64 random(37);
  auto bytes = [&](std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(random());
    return out;
  };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const std::string seed = bytes(32);
    const std::string key = test::public_key_of(seed);
    const std::string message = bytes(random() % 300);
    const std::string sig = test::sign(seed, message);
    EXPECT_TRUE(ed25519::verify(key, message, sig));
    EXPECT_TRUE(openssl_verify(key, message, sig));

    // One random byte of each input changed in a random way.
    auto changed = [&](std::string s) {
      // An empty message has nothing to change, so it becomes one byte long and still differs.
      if (s.empty()) return std::string(1, static_cast<char>(random()));
      const std::size_t at = random() % s.size();
      // The mask lies between 1 and 255, never 0, so the byte really changes.
      s[at] = static_cast<char>(s[at] ^ (1 + random() % 255));
      return s;
    };
    const std::string k2 = changed(key), m2 = changed(message), s2 = changed(sig);
    // Agreement is what counts here: both verifiers may refuse, but they have to do it together.
    EXPECT_EQ(ed25519::verify(k2, message, sig), openssl_verify(k2, message, sig));
    EXPECT_EQ(ed25519::verify(key, m2, sig), openssl_verify(key, m2, sig));
    EXPECT_EQ(ed25519::verify(key, message, s2), openssl_verify(key, message, s2));
    EXPECT_FALSE(ed25519::verify(key, m2, sig));

    // Random keys and signatures altogether.
    const std::string rk = bytes(32), rs = bytes(64);
    EXPECT_EQ(ed25519::verify(rk, message, rs), openssl_verify(rk, message, rs));
    EXPECT_EQ(ed25519::verify(key, message, rs), openssl_verify(key, message, rs));
  }
}

// ---- Crafted cases ---------------------------------------------------------

// A signature by the scalar `a` (key [a]B plus `extra`), over `message`, with
// the nonce r and R = [r]B + `r_extra`: s = r + h·a mod L.
struct Crafted {
  std::string key, sig;
};
// The caller can put a point of small order into the key or into R. s knows nothing of it, so it
// shows up in the verifier's equation [s]B = R + [h]A as a term that has to vanish by itself.
Crafted craft(const Ref& c, const BIGNUM* a, const Ref::Pt& extra, const BIGNUM* r,
              const Ref::Pt& r_extra, std::string_view message) {
  const Ref::Pt big_a = c.add(c.times(c.base(), a), extra);
  const Ref::Pt big_r = c.add(c.times(c.base(), r), r_extra);
  const std::string key = c.encode(big_a), renc = c.encode(big_r);
  // h is taken over the final encodings, extras included, since those are the bytes a verifier
  // hashes.
  Bn h = c.h(renc, key, message);
  Bn s = bn();
  BN_CTX* ctx = BN_CTX_new();
  BN_mul(s.get(), h.get(), a, ctx);
  BN_add(s.get(), s.get(), r);
  BN_CTX_free(ctx);
  // s has to be brought below L, or the signature would be refused for its range and the case
  // would not test the equation.
  s = c.mod_l(s);
  return {key, renc + to_le(s.get())};
}

// A point of order 8: [L]Q for points Q until one has [4]·it not neutral.
Ref::Pt order_eight(const Ref& c) {
  // Multiplying by L removes the part of large prime order and leaves a point whose order divides
  // 8. If four times that point is still not neutral, its order is exactly 8. The search starts at
  // 2 because y = 1 is the neutral element itself.
  for (unsigned y = 2;; ++y) {
    std::optional<Ref::Pt> q = c.decode(to_le(bn(y).get()));
    if (!q) continue;
    Ref::Pt t = c.times(*q, c.l());
    if (!c.same(c.times(t, bn(4).get()), c.identity())) return t;
  }
}

// The first message "m<i>" whose h, for key and R, is (or is not) a multiple of 8.
std::string message_with(const Ref& c, const std::string& key, const std::string& renc,
                         bool multiple_of_8) {
  // About one h in eight is a multiple of 8, so the search is short either way. h is tested after
  // its reduction modulo L, and that matters: L is odd, so the reduction can change the remainder
  // by 8, and with it what [h] does to a point of order 8.
  for (int i = 0;; ++i) {
    const std::string m = "m" + std::to_string(i);
    const bool multiple = BN_mod_word(c.h(renc, key, m).get(), 8) == 0;
    if (multiple == multiple_of_8) return m;
  }
}

TEST(Ed25519, CraftedCasesAnswerAsTheEquationWithoutCofactor) {
  const Ref& c = ref();
  const Vector v = rfc_vectors()[1];
  const std::string key = unhex(v.key), message = unhex(v.message), sig = unhex(v.signature);
  const std::string r_bytes = sig.substr(0, 32), s_bytes = sig.substr(32);

  Bn s = from_le(s_bytes);
  Bn s_plus_l = bn();
  // [L]B is neutral, so s + L satisfies the same equation as s. Only the check that s is below L
  // can refuse it.
  BN_add(s_plus_l.get(), s.get(), c.l());
  // p + 1 is 1 modulo p, so it names the neutral element's y a second time, and it still fits in
  // 255 bits.
  Bn p_plus_1 = bn();
  BN_add(p_plus_1.get(), c.p(), bn(1).get());
  const std::string identity = c.encode(c.identity());
  const std::string identity_odd = flip(identity, 31, 0x80);
  const std::string identity_wide = to_le(p_plus_1.get());  // y = p + 1

  // A y with no x on the curve.
  std::string no_x;
  for (unsigned y = 2; no_x.empty(); ++y) {
    if (!c.decode(to_le(bn(y).get()))) no_x = to_le(bn(y).get());
  }

  // Under the neutral key, [h]A is neutral: R = [s]B signs every message.
  Bn any_s = bn(12345);
  const std::string r_of_s = c.encode(c.times(c.base(), any_s.get()));
  const std::string neutral_sig = r_of_s + to_le(any_s.get());

  // The cofactor case: R carries a point of order 8 that the cofactor
  // would clear.
  const Ref::Pt t8 = order_eight(c);
  Bn a = bn(987654321), r = bn(55555);
  // The message has to be the same text as in this case's row below, since h depends on it.
  const Crafted torsion_r = craft(c, a.get(), c.identity(), r.get(), t8, "cofactor");

  // Small-order and mixed-order keys, with h a multiple of 8 and not.
  const std::string small_key = c.encode(t8);
  const std::string r_plain = c.encode(c.times(c.base(), r.get()));
  const std::string small_ok = message_with(c, small_key, r_plain, true);
  const std::string small_bad = message_with(c, small_key, r_plain, false);
  // The key has no part along the base point, so s = r is enough: [r]B = R + [h]A holds exactly
  // when [h] clears the point of order 8.
  const std::string small_sig = r_plain + to_le(r.get());
  const std::string mixed_key = c.encode(c.add(c.times(c.base(), a.get()), t8));
  const std::string mixed_ok = message_with(c, mixed_key, r_plain, true);
  const std::string mixed_bad = message_with(c, mixed_key, r_plain, false);
  // craft arrives at the same key and R for which the message was searched, so its h has the
  // chosen remainder. Other values of a, r or the extras would break that link.
  const Crafted mixed_good = craft(c, a.get(), t8, r.get(), c.identity(), mixed_ok);
  const Crafted mixed_fail = craft(c, a.get(), t8, r.get(), c.identity(), mixed_bad);

  struct Case {
    const char* name;
    std::string key, message, sig;
    bool ours;
    bool openssl;  // where it differs from ours, the case says why
  };
  // The rows with an odd encoding are built so that the equation would hold if the bytes were read
  // leniently. With the neutral key and s = 0, for instance, R has to be neutral, and p + 1 modulo
  // p is just that. The refusal can therefore only come from the encoding rule.
  const Case cases[] = {
      {"signature of 63 bytes", key, message, sig.substr(0, 63), false, false},
      {"signature of 65 bytes", key, message, sig + "x", false, false},
      {"key of 31 bytes", key.substr(0, 31), message, sig, false, false},
      {"key of 33 bytes", key + "x", message, sig, false, false},
      {"empty key", "", message, sig, false, false},
      {"s = L", key, message, r_bytes + to_le(c.l()), false, false},
      {"s + L", key, message, r_bytes + to_le(s_plus_l.get()), false, false},
      // OpenSSL differs: it reads a key's y modulo p, so p + 1 is the neutral key.
      {"key y not below p", identity_wide, "x", neutral_sig, false, true},
      {"R y not below p", identity, "x", identity_wide + to_le(bn(0).get()), false, false},
      {"key y with no x", no_x, message, sig, false, false},
      {"R y with no x", key, message, no_x + s_bytes, false, false},
      // OpenSSL differs: it takes x = 0 with the sign bit set as x = 0 in a key.
      {"key y = 1 with the sign bit", identity_odd, "x", neutral_sig, false, true},
      {"R y = 1 with the sign bit", identity, "x", identity_odd + to_le(bn(0).get()), false, false},
      {"neutral key, any message", identity, "anything", neutral_sig, true, true},
      {"neutral key, R neutral, s = 0", identity, "x", identity + to_le(bn(0).get()), true, true},
      {"cofactor case: R + a point of order 8", torsion_r.key, "cofactor", torsion_r.sig, false,
       false},
      {"small-order key, h a multiple of 8", small_key, small_ok, small_sig, true, true},
      {"small-order key, h not a multiple of 8", small_key, small_bad, small_sig, false, false},
      {"mixed-order key, h a multiple of 8", mixed_good.key, mixed_ok, mixed_good.sig, true, true},
      {"mixed-order key, h not a multiple of 8", mixed_fail.key, mixed_bad, mixed_fail.sig, false,
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ed25519::verify(k.key, k.message, k.sig), k.ours);
    // OpenSSL's answers are pinned too, so a change in its behaviour shows up here and not as a
    // silent difference.
    EXPECT_EQ(openssl_verify(k.key, k.message, k.sig), k.openssl);
  }
}

TEST(Ed25519, PointDecodingAdditionAndMultiples) {
  using namespace ed25519::detail;
  const Ref& c = ref();
  const std::string identity = c.encode(c.identity());
  const std::optional<Point> neutral = decode_point(identity);
  ASSERT_TRUE(neutral);
  EXPECT_EQ(fe_to_u256(neutral->x), U256{});
  // A U256 holds four 64-bit words, the lowest first, so this is the number 1.
  EXPECT_EQ(fe_to_u256(neutral->y), (U256{1, 0, 0, 0}));
  EXPECT_FALSE(decode_point(flip(identity, 31, 0x80)));
  EXPECT_FALSE(decode_point(identity.substr(0, 31)));
  // y = 0 is a point of order 4; y = p names it too, but is no encoding of
  // it, whichever sign bit it carries.
  EXPECT_TRUE(decode_point(to_le(bn(0).get())));
  EXPECT_FALSE(decode_point(to_le(c.p())));
  EXPECT_FALSE(decode_point(flip(to_le(c.p()), 31, 0x80)));

  // The base point and its multiples match the reference.
  EXPECT_EQ(encode_point(base()), c.encode(c.base()));
  // 0 has to give the neutral element, 1 the point itself, 2 a single doubling; 7 has all its bits
  // set, and 1000003 mixes set and clear bits.
  for (unsigned long n : {0ul, 1ul, 2ul, 7ul, 1000003ul}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(encode_point(mul(base(), U256{n, 0, 0, 0})),
              c.encode(c.times(c.base(), bn(n).get())));
  }
  const U256 l_minus_1 = [] {
    U256 l = order();
    // L is odd, so its lowest word is not 0 and the subtraction needs no borrow.
    l[0] -= 1;
    return l;
  }();
  Bn lm1 = bn();
  BN_sub(lm1.get(), ref().l(), bn(1).get());
  EXPECT_EQ(encode_point(mul(base(), l_minus_1)), c.encode(c.times(c.base(), lm1.get())));
  // mul has to take the full L as it stands and arrive at the neutral element.
  EXPECT_EQ(encode_point(mul(base(), order())), identity);

  // Flipping the sign bit of an encoding whose x is not 0 gives (p - x, y).
  const std::string b = encode_point(base());
  const std::optional<Point> minus = decode_point(flip(b, 31, 0x80));
  ASSERT_TRUE(minus);
  EXPECT_EQ(encode_point(add(base(), *minus)), identity);
  EXPECT_EQ(hex(u256_to_bytes(fe_to_u256(minus->x))), hex(to_le(c.neg(c.base().x).get())));

  // Adding the neutral element gives the point back, its coordinates reduced.
  Point wide = base();
  // In 51-bit limbs p is 2^51 - 19 followed by four limbs of 2^51 - 1. Adding them without a carry
  // keeps the value modulo p but leaves the limbs larger than 51 bits.
  wide.x.v[0] += (std::uint64_t{1} << 51) - 19;  // + p, limb by limb
  for (int i = 1; i < 5; ++i) wide.x.v[i] += (std::uint64_t{1} << 51) - 1;
  const Point back = add(wide, *neutral);
  EXPECT_EQ(fe_to_u256(back.x), fe_to_u256(base().x));
  // The limbs themselves are compared here, not just the value: an add that returned its first
  // argument untouched when the other is neutral would fail.
  EXPECT_EQ(back.x.v, fe_from_u256(fe_to_u256(base().x)).v);
}

TEST(Ed25519, PublicKeyIsTheBuildSetting) {
  // The test configuration builds with the tests' public key.
  EXPECT_EQ(hex(ed25519::public_key_bytes()), hex(test::test_public_key()));
  // The seed and the public key of the tests have to belong together, or nothing signed with that
  // seed would pass under the key built in.
  EXPECT_EQ(test::public_key_of(test::test_seed()), test::test_public_key());
}

}  // namespace
}  // namespace tolmar
