#include "app/core/text.hpp"

#include <gtest/gtest.h>

namespace tolmar {
namespace {

TEST(Text, CutsAtCodePoints) {
  const std::string s = "a\xc3\xa9\xf0\x9f\x98\x80z";  // a é 😀 z
  EXPECT_EQ(text::length(s), 4u);
  EXPECT_EQ(text::cut(s, 2), "a\xc3\xa9");
  EXPECT_EQ(text::cut(s, 3), "a\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(text::cut(s, 99), s);
  EXPECT_EQ(text::cut(s, 0), "");
}

TEST(Text, DecodesLossily) {
  EXPECT_EQ(text::decode_lossy("ok"), "ok");
  EXPECT_EQ(text::decode_lossy("a\xff" "b"), "a\xef\xbf\xbd" "b");
  // An overlong form, a surrogate and a code point past U+10FFFF are broken too.
  EXPECT_FALSE(text::valid_utf8("\xc0\xaf"));
  EXPECT_FALSE(text::valid_utf8("\xed\xa0\x80"));
  EXPECT_FALSE(text::valid_utf8("\xf4\x90\x80\x80"));
  EXPECT_TRUE(text::valid_utf8("\xf4\x8f\xbf\xbf"));
  EXPECT_EQ(text::decode_lossy("\xe2\x82"), "\xef\xbf\xbd");
}

// The check reads plain ASCII eight bytes at a time: a bad byte is found at
// every place of a word, in the first word and the next, and in the tail
// that is shorter than a word; a letter of two bytes is taken at each.
TEST(Text, RefusesABadByteAtEveryPlaceOfAWord) {
  const std::size_t size = 16 + 5;  // two whole words and a tail
  for (std::size_t at = 0; at < size; ++at) {
    SCOPED_TRACE(at);
    for (const char bad : {'\xff', '\x80', '\xc3'}) {
      std::string s(size, 'a');
      s[at] = bad;
      EXPECT_FALSE(text::valid_utf8(s));
    }
    if (at + 1 < size) {
      std::string s(size, 'a');
      s[at] = '\xc3';
      s[at + 1] = '\xa9';
      EXPECT_TRUE(text::valid_utf8(s));
    }
  }
  EXPECT_TRUE(text::valid_utf8(std::string(size, 'a')));
}

TEST(Text, TrimsFoldsAndQuotes) {
  EXPECT_EQ(text::trim(" \t EN \r\n"), "EN");
  EXPECT_EQ(text::trim("\xe3\x80\x80x\xc2\xa0"), "x");  // ideographic and no-break spaces
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::lower("EN \xc3\x89"), "en \xc3\xa9");
  EXPECT_EQ(text::upper("usdt \xc3\xa9\xc2\xb2"), "USDT \xc3\x89\xc2\xb2");  // the superscript two stays
  EXPECT_EQ(text::fold("Stra\xc3\x9f" "e"), text::fold("STRASSE"));
  EXPECT_EQ(text::fold("Run A"), "run a");
  // Cuts fall before a code point that would pass the limit.
  EXPECT_EQ(text::cut_bytes("ab\xd8\xb3\xd8\xb3", 5), "ab\xd8\xb3");
  EXPECT_EQ(text::cut_bytes("ab\xd8\xb3\xd8\xb3", 6), "ab\xd8\xb3\xd8\xb3");
  EXPECT_EQ(text::cut_bytes("ab", 0), "");
  EXPECT_EQ(text::quote_literal("de"), "'de'");
  EXPECT_EQ(text::quote_literal(""), "''");
  EXPECT_EQ(text::quote_literal("it's"), "\"it's\"");
  EXPECT_EQ(text::quote_literal("a'b\"c"), "'a\\'b\"c'");
  EXPECT_EQ(text::quote_literal("a\\b\n"), "'a\\\\b\\n'");
}

}  // namespace
}  // namespace tolmar
