/*
 * Checks the hash functions, the seal built on them and its refusals. The primitives are compared
 * with published answers, then whole seals with a fixture from another implementation, for which
 * the nonce is passed in. The remaining tests use encrypt and decrypt as callers do and read the
 * reason from WrongKey. A seal holds a four-byte magic, one more byte, a 16-byte nonce and a
 * 32-byte tag besides the encrypted text, so it is 53 bytes longer than the plain text.
 */
#include "app/challenges/crypt.hpp"

#include <gtest/gtest.h>

#include "app/core/jsonio.hpp"
#include "tests/support/signer.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using test::hex;
using test::unhex;

TEST(SealPrimitives, MatchPublishedAnswers) {
  // FIPS 202: the empty message; 200 bytes of A3, longer than the 136-byte
  // rate; an output longer than the rate (its tail).
  EXPECT_EQ(hex(crypt::detail::shake256("", 64)),
            "46b9dd2b0ba88d13233b3feb743eeb243fcd52ea62b81b82b50c27646ed5762f"
            "d75dc4ddd8c0f200cb05019d67b592f6fc821c49479ab48640292eacb3b7c4be");
  EXPECT_EQ(hex(crypt::detail::shake256(std::string(200, '\xa3'), 32)),
            "cd8a920ed141aa0407a22d59288652e9d9f1a7ee0c1e7c1ca699424da84a904d");
  // Output past byte 136 needs a second squeeze; of the 200 bytes, those from 168 on are the last
  // 32.
  EXPECT_EQ(hex(crypt::detail::shake256("", 200).substr(168)),
            "b68ceab7a9e0c58d864e8efde4e1b9a46cbe854713672f5caaae314ed9083dab");
  EXPECT_EQ(crypt::detail::shake256("", 0), "");
  // FIPS 180-4.
  EXPECT_EQ(hex(crypt::detail::sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes and the 9 that padding needs at least make 65, so the hash has to run over a
  // second 64-byte block.
  EXPECT_EQ(hex(crypt::detail::sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(SealPrimitives, HmacMatchesRfc4231) {
  // 131 bytes exceed the 64-byte block of SHA-256, so HMAC hashes this key before using it.
  const std::string big_key(131, '\xaa');
  const struct {
    int number;
    std::string key, data, tag;
  } cases[] = {
      {1, std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {2, "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {3, std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {4, unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {6, big_key, "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {7, big_key,
       "This is a test using a larger than block-size key and a larger than block-size data. The key "
       "needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(crypt::detail::hmac_sha256(c.key, c.data)), c.tag) << "case " << c.number;
  }
}

TEST(Seal, EqualsAnIndependentImplementation) {
  // tests/fixtures/seal/make_seals.py, on Python's hashlib and hmac.
  const json fixture =
      *jsonio::parse(test::read_file(std::string(TOLMAR_SOURCE_DIR) + "/tests/fixtures/seal/seals.json"));
  // Seals made with other labels cannot equal the fixture's, so such a build skips the comparison.
  if (fixture["stream_label"] != std::string(crypt::detail::stream_label()) ||
      fixture["mac_label"] != std::string(crypt::detail::mac_label())) {
    GTEST_SKIP() << "this build seals with labels of its own";
  }
  ASSERT_GE(fixture["seals"].size(), 5u);
  for (const json& row : fixture["seals"]) {
    const std::string plain = unhex(row["plain"].get<std::string>());
    const std::string key = unhex(row["key"].get<std::string>());
    const std::string sealed = unhex(row["sealed"].get<std::string>());
    // Passing the nonce makes the seal repeatable; encrypt draws its own and gives other bytes
    // each time.
    EXPECT_EQ(hex(crypt::detail::encrypt_with_nonce(plain, key, unhex(row["nonce"].get<std::string>()))),
              row["sealed"].get<std::string>());
    EXPECT_EQ(crypt::decrypt(sealed, key), plain);
    EXPECT_EQ(sealed.size(), 53 + plain.size());
  }
}

// The reason WrongKey gives when `blob` is opened under `key`, or "opened".
std::string why_not(const std::string& blob, const std::string& key) {
  try {
    crypt::decrypt(blob, key);
    return "opened";
  } catch (const crypt::WrongKey& e) {
    return e.what();
  }
}

TEST(Seal, SealsAndOpens) {
  const std::string key = "k";
  const std::string empty = crypt::encrypt("", key);
  EXPECT_EQ(empty.size(), 53u);
  EXPECT_EQ(empty.substr(0, 5), std::string("QVD2\x01"));
  EXPECT_EQ(crypt::decrypt(empty, key), "");

  // A fresh nonce each time: two seals of one text differ and both open.
  const std::string a = crypt::encrypt("the same text", key);
  const std::string b = crypt::encrypt("the same text", key);
  EXPECT_NE(a, b);
  EXPECT_NE(a.substr(5, 16), b.substr(5, 16));
  EXPECT_EQ(crypt::decrypt(a, key), "the same text");
  EXPECT_EQ(crypt::decrypt(b, key), "the same text");
  // The plain text is not in the seal.
  EXPECT_EQ(a.find("same"), std::string::npos);
}

TEST(Seal, RefusesWhatIsNotASealUnderTheKey) {
  const std::string key = "the key";
  const std::string sealed = crypt::encrypt("a body", key);
  EXPECT_EQ(why_not(sealed.substr(0, 52), key), "truncated");
  // The magic is checked before the length: QVD2 alone is truncated, while the shorter QVD is not
  // sealed.
  EXPECT_EQ(why_not("QVD2", key), "truncated");
  EXPECT_EQ(why_not("QVD", key), "not sealed");
  EXPECT_EQ(why_not("", key), "not sealed");
  EXPECT_EQ(why_not("QVD2" + std::string(49, '\0'), key), "tag mismatch");  // 53 bytes, a wrong tag
  EXPECT_EQ(why_not(sealed, "another key"), "tag mismatch");
  // An empty key is handled like any other wrong key and gets no reason of its own.
  EXPECT_EQ(why_not(sealed, ""), "tag mismatch");
  EXPECT_EQ(why_not(sealed + "x", key), "tag mismatch");

  // Every single changed byte: the magic says not sealed, any other the tag.
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    std::string changed = sealed;
    // One flipped bit is enough. The body has 6 bytes, so the loop covers 59 positions: 0 to 3 are
    // the magic, and a change in byte 4, the nonce, the encrypted text or the tag itself ends in a
    // mismatch.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    EXPECT_EQ(why_not(changed, key), at < 4 ? "not sealed" : "tag mismatch") << "byte " << at;
  }
}

// Only the four-byte start is looked at, in exact case. A yes does not mean that the seal opens:
// QVD2 alone passes here, and decrypt calls it truncated.
TEST(Seal, LooksEncrypted) {
  EXPECT_TRUE(crypt::looks_encrypted("QVD2"));
  EXPECT_TRUE(crypt::looks_encrypted("QVD2anything"));
  EXPECT_FALSE(crypt::looks_encrypted("QVD"));
  EXPECT_FALSE(crypt::looks_encrypted(""));
  EXPECT_FALSE(crypt::looks_encrypted("QVD3"));
  EXPECT_FALSE(crypt::looks_encrypted("qvd2"));
}

}  // namespace
}  // namespace tolmar
