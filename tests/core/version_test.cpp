/*
 * Pins how loose text is read into three numbers and how two versions compare by them, so a change
 * in how broken parts read can also shift the order checks.
 */
#include "app/core/version.hpp"

#include <gtest/gtest.h>

namespace tolmar {
namespace {

TEST(Version, ReadsATripleFromAnyText) {
  struct Case {
    const char* text;
    version::Triple triple;
  };
  // A part that is no number counts as 0 and leaves the others alone: "1.x.9" gives 1, 0, 9.
  const Case cases[] = {
      {"1.2", {1, 2, 0}},         {"1.2.3.4", {1, 2, 3}},  {" 1.2.3 ", {1, 2, 3}},
      {"1. 2 .3", {1, 2, 3}},     {"01.02.03", {1, 2, 3}}, {"1.2.x", {1, 2, 0}},
      {"1.x.9", {1, 0, 9}},       {"abc", {0, 0, 0}},      {"...", {0, 0, 0}},
      {"1.-2.0", {1, -2, 0}},     {"   ", {0, 0, 0}},      {"1_0.2.3", {10, 2, 3}},
      {"1__0.2.3", {0, 2, 3}},    {"+4.5.6", {4, 5, 6}},
  };
  for (const Case& c : cases) EXPECT_EQ(version::as_tuple(c.text), c.triple) << c.text;
  EXPECT_EQ(version::as_tuple(), (version::Triple{1, 1, 116}));
}

TEST(Version, PutsVersionsInOneOrder) {
  EXPECT_TRUE(version::newer("1.1.117"));
  EXPECT_FALSE(version::newer("1.1.116"));
  EXPECT_FALSE(version::newer("1.1.115"));
  EXPECT_TRUE(version::newer("1.2.0", "1.1.116"));
  EXPECT_TRUE(version::newer("1.1.1160", "1.1.116"));
  // The x reads as 0, but the middle parts, 2 against 1, decide before 116 counts.
  EXPECT_TRUE(version::newer("1.2.x", "1.1.116"));
  EXPECT_FALSE(version::newer("garbage"));
  EXPECT_FALSE(version::newer(""));
  EXPECT_TRUE(version::newer("", "1.0.0"));
  EXPECT_FALSE(version::newer("1.-2.0", "1.0.0"));
}

}  // namespace
}  // namespace tolmar
