// The drawings line merge: the page's entry laid over the kept one line by
// line, as a table of (kept, sent) to (items, at), and the comparison of
// lines it rests on.
#include <gtest/gtest.h>

#include "app/profile/documents.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// Checks the merge at two levels. The table hands pairs of entries straight to
// documents::detail::lay_lines, with no profile or file involved; a second test sends one such
// pair through documents::write and reads it back, to show that a whole write reaches the same
// merge. The last test covers documents::detail::same on its own, because whether two versions of
// a line count as equal decides whether the kept one can win and move the stamp.
json parsed(const std::string& text) { return jsonio::parse(text).value(); }

struct Case {
  const char* what;
  const char* kept;  // "" for no entry kept
  const char* sent;
  const char* result;
};

// With a usable base, a kept line missing from the page's entry is dropped if base names it, since
// the page knew it and removed it, and stays if base does not. The resulting stamp is the larger
// of the two, plus one when the kept entry changed the page's lines or their order. So kept 7 and
// sent 9 give 9 when B is merely removed, but 10 when C is carried over.
TEST(LineMerge, LaysThePageOverTheKeptEntry) {
  // Merging by line needs a base, and names that are strings or whole numbers throughout.
  // Otherwise one entry is taken whole by its stamp: kept 9 against sent 5 keeps the stored entry,
  // and 5 against 5 takes the page's.
  const Case cases[] = {
      {"nothing kept: as sent, less base, even unnamed", "",
       R"({"items": [{"x": 1}], "base": ["a"], "at": 5})", R"({"items": [{"x": 1}], "at": 5})"},
      {"kept as null counts as nothing kept", "null", R"({"items": [], "base": [], "at": 5})",
       R"({"items": [], "at": 5})"},
      {"no base: the newer whole entry", R"({"items": [{"id": "a"}], "at": 9})",
       R"({"items": [{"id": "b"}], "at": 5})", R"({"items": [{"id": "a"}], "at": 9})"},
      {"no base, equal stamps: the page's", R"({"items": [{"id": "a"}], "at": 5})",
       R"({"items": [{"id": "b"}], "at": 5})", R"({"items": [{"id": "b"}], "at": 5})"},
      {"a base holding null: the newer whole", R"({"items": [{"id": "a"}], "at": 4})",
       R"({"items": [{"id": "b"}], "base": [null], "at": 5})", R"({"items": [{"id": "b"}], "at": 5})"},
      {"a kept line without id: the newer whole", R"({"items": [{"id": "a"}, {"k": 1}], "at": 6})",
       R"({"items": [{"id": "b"}], "base": ["a"], "at": 5})", R"({"items": [{"id": "a"}, {"k": 1}], "at": 6})"},
      {"a kept id of true: the newer whole", R"({"items": [{"id": true}], "at": 4})",
       R"({"items": [{"id": "b"}], "base": [], "at": 5})", R"({"items": [{"id": "b"}], "at": 5})"},
      {"a fraction is no name", R"({"items": [{"id": 1.5}], "at": 6})",
       R"({"items": [], "base": [], "at": 5})", R"({"items": [{"id": 1.5}], "at": 6})"},
      {"the page removed B: gone, no step", R"({"items": [{"id": "A"}, {"id": "B"}], "at": 7})",
       R"({"items": [{"id": "A"}], "base": ["A", "B"], "at": 9})", R"({"items": [{"id": "A"}], "at": 9})"},
      {"another device added C: kept in its place, one step",
       R"({"items": [{"id": "A"}, {"id": "C"}], "at": 7})",
       R"({"items": [{"id": "A"}, {"id": "N"}], "base": ["A"], "at": 9})",
       R"({"items": [{"id": "A"}, {"id": "C"}, {"id": "N"}], "at": 10})"},
      {"D changed on both sides, kept later: the kept D, one step",
       R"({"items": [{"id": "D", "v": "kept", "at": 20}], "at": 7})",
       R"({"items": [{"id": "D", "v": "page", "at": 10}], "base": ["D"], "at": 9})",
       R"({"items": [{"id": "D", "v": "kept", "at": 20}], "at": 10})"},
      {"D changed on both sides, equal at: the page's",
       R"({"items": [{"id": "D", "v": "kept", "at": 10}], "at": 7})",
       R"({"items": [{"id": "D", "v": "page", "at": 10.0}], "base": ["D"], "at": 9})",
       R"({"items": [{"id": "D", "v": "page", "at": 10.0}], "at": 9})"},
      {"D changed on both sides, no at on either: the page's",
       R"({"items": [{"id": "D", "v": "kept"}], "at": 7})",
       R"({"items": [{"id": "D", "v": "page"}], "base": ["D"], "at": 9})",
       R"({"items": [{"id": "D", "v": "page"}], "at": 9})"},
      {"D the same but for member order: the page's, no step",
       R"({"items": [{"id": "D", "p": [1, {"x": true}], "at": 30}], "at": 7})",
       R"({"items": [{"at": 30.0, "p": [1.0, {"x": 1}], "id": "D"}], "base": ["D"], "at": 9})",
       R"({"items": [{"at": 30.0, "p": [1.0, {"x": 1}], "id": "D"}], "at": 9})"},
      {"a line the kept entry lost comes back at the end", R"({"items": [{"id": "A"}], "at": 7})",
       R"({"items": [{"id": "X"}, {"id": "A"}], "base": ["A", "X"], "at": 9})",
       R"({"items": [{"id": "A"}, {"id": "X"}], "at": 10})"},
      {"the page moved a line: the kept order, one step", R"({"items": [{"id": "A"}, {"id": "B"}], "at": 7})",
       R"({"items": [{"id": "B"}, {"id": "A"}], "base": ["A", "B"], "at": 9})",
       R"({"items": [{"id": "A"}, {"id": "B"}], "at": 10})"},
      {"ids 5 and \"5\" are one line, the second's; no step", R"({"items": [{"id": 5}], "at": 7})",
       R"({"items": [{"id": 5, "v": 1}, {"id": "5", "v": 2}], "base": ["5"], "at": 9})",
       R"({"items": [{"id": "5", "v": 2}], "at": 9})"},
      {"kept 500 ms later and contributing a line: kept stamp plus one",
       R"({"items": [{"id": "A"}, {"id": "C"}], "at": 1500})",
       R"({"items": [{"id": "A"}], "base": ["A"], "at": 1000})",
       R"({"items": [{"id": "A"}, {"id": "C"}], "at": 1501})"},
      {"members of the page's entry keep their order, at added last",
       R"({"at": 3, "items": [{"id": "A"}]})", R"({"name": "n", "items": [{"id": "A"}, {"id": "B"}], "base": ["A"]})",
       R"({"name": "n", "items": [{"id": "A"}, {"id": "B"}], "at": 3})"},
      {"an older bare list is read as its lines, stamp 0", R"([{"id": "A"}, {"id": "Z"}])",
       R"({"items": [{"id": "A"}], "base": ["A"]})", R"({"items": [{"id": "A"}, {"id": "Z"}], "at": 1})"},
      {"a stamp that is no number counts 0", R"({"items": [{"id": "A"}], "at": "late"})",
       R"({"items": [{"id": "A"}], "base": [], "at": true})", R"({"items": [{"id": "A"}], "at": 0})"},
  };
  for (const Case& c : cases) {
    const json kept = *c.kept ? parsed(c.kept) : json();
    // An empty kept text becomes a null pointer, while the text "null" becomes a pointer to a JSON
    // null; both forms of nothing kept must give the page's entry without its base.
    const json result = documents::detail::lay_lines(*c.kept ? &kept : nullptr, parsed(c.sent));
    // Compared as text so that member order and the form of numbers count too: a result holding 30
    // where the page sent 30.0 would fail.
    EXPECT_EQ(jsonio::dump(result), jsonio::dump(parsed(c.result))) << c.what;
  }
}

TEST(LineMerge, WriteRunsItForUnmarkedDrawingsEntries) {
  test::TempProfile profile;
  test::FakeClock clock;
  documents::write("drawings", parsed(R"({"EURUSD": {"items": [{"id": "A"}, {"id": "C"}], "at": 7}})"));
  // The page knew only A, so C survives as another device's line and N is new. The stamp becomes 9
  // + 1 = 10, because C was added to what the page sent.
  const json answer = documents::write(
      "drawings", parsed(R"({"EURUSD": {"items": [{"id": "A"}, {"id": "N"}], "base": ["A"], "at": 9}})"));
  // Counts the entries of the document, here the one symbol, not the three lines inside it.
  EXPECT_EQ(answer, parsed(R"({"kept": 1})"));
  EXPECT_EQ(documents::read("drawings"),
            parsed(R"({"EURUSD": {"items": [{"id": "A"}, {"id": "C"}, {"id": "N"}], "at": 10}})"));
}

// Booleans compare as the numbers 1 and 0, and member order is ignored while array order counts.
// Text never equals a number here, although the ids 5 and "5" name the same line in the merge.
TEST(LineMerge, LinesCompareAsValues) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"1", "1.0", true},
      {"true", "1", true},
      {"false", "0.0", true},
      {"true", "2", false},
      {"null", "0", false},
      {"\"1\"", "1", false},
      {R"({"a": 1, "b": [2]})", R"({"b": [2.0], "a": true})", true},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {"[1, 2]", "[2, 1]", false},
      {"18446744073709551615", "18446744073709551614", false},
      {"9007199254740993", "9007199254740992.0", false},
  };
  // The last two rows rule out comparing through double: 9007199254740993 is 2^53 + 1 and would
  // round to 9007199254740992, and the two 20-digit integers would both round to 2^64.
  for (const auto& [a, b, same] : cases) {
    EXPECT_EQ(documents::detail::same(parsed(a), parsed(b)), same) << a << " vs " << b;
    // Run with the sides swapped as well, since a comparison that looked only at the first
    // object's members would pass {"a": 1} against {"a": 1, "b": 2} in one direction.
    EXPECT_EQ(documents::detail::same(parsed(b), parsed(a)), same) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace tolmar
