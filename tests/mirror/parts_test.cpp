// The piece split at its dated edges and over two years of days, and the
// record of held pieces: its reading with the legacy copy, its writing with
// the migration, and the check against the minutes the store still holds.
#include "app/mirror/parts.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// Unix seconds for a UTC calendar time. The parts left out are zero, so a bare date is that day's
// midnight, which is the form the edges of the split take.
std::int64_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  return store::to_unix({y, mo, d, h, mi, s});
}

// Prints the UTC day alone and drops the hour. The table of dated cases therefore can't see an
// edge that is off within its day; the two-year walk further down compares whole seconds for that.
std::string date(std::int64_t t) {
  const store::DateTime d = store::from_unix(static_cast<double>(t));
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.year, d.month, d.day);
  return text;
}

// The split on one line: "label [start, end)" for each piece, by date.
std::string shown(const portable::Split& split) {
  std::string out;
  for (const portable::Piece& p : split) {
    // The pieces keep the order of the split, so the text also pins their order. An empty piece
    // still appears, as two equal dates.
    if (!out.empty()) out += ", ";
    out += p.label + " [" + date(p.span.start) + ", " + date(p.span.end) + ")";
  }
  return out;
}

TEST(Split, TheDatedCases) {
  // Each case expects ten pieces: archive, last-year, this-year and seven months. In March 2026
  // the months reach back to 2025-09, so last-year stops there and this-year is empty. In July
  // they begin exactly at January, and this-year is still empty. On 1 August they begin at
  // February, and this-year first holds something, January. The last month ends at today's
  // midnight, so on the first of a month it is empty. At the new year the archive's end moves from
  // 2025-01-01 to 2026-01-01.
  const std::pair<std::int64_t, std::string> cases[] = {
      {utc(2026, 3, 15, 10),
       "archive [1970-01-01, 2025-01-01), last-year [2025-01-01, 2025-09-01), this-year "
       "[2025-09-01, "
       "2025-09-01), 2025-09 [2025-09-01, 2025-10-01), 2025-10 [2025-10-01, 2025-11-01), 2025-11 "
       "[2025-11-01, 2025-12-01), 2025-12 [2025-12-01, 2026-01-01), 2026-01 [2026-01-01, "
       "2026-02-01), "
       "2026-02 [2026-02-01, 2026-03-01), 2026-03 [2026-03-01, 2026-03-15)"},
      {utc(2026, 1, 1, 5),
       "archive [1970-01-01, 2025-01-01), last-year [2025-01-01, 2025-07-01), this-year "
       "[2025-07-01, "
       "2025-07-01), 2025-07 [2025-07-01, 2025-08-01), 2025-08 [2025-08-01, 2025-09-01), 2025-09 "
       "[2025-09-01, 2025-10-01), 2025-10 [2025-10-01, 2025-11-01), 2025-11 [2025-11-01, "
       "2025-12-01), "
       "2025-12 [2025-12-01, 2026-01-01), 2026-01 [2026-01-01, 2026-01-01)"},
      {utc(2026, 6, 30, 23),
       "archive [1970-01-01, 2025-01-01), last-year [2025-01-01, 2025-12-01), this-year "
       "[2025-12-01, "
       "2025-12-01), 2025-12 [2025-12-01, 2026-01-01), 2026-01 [2026-01-01, 2026-02-01), 2026-02 "
       "[2026-02-01, 2026-03-01), 2026-03 [2026-03-01, 2026-04-01), 2026-04 [2026-04-01, "
       "2026-05-01), "
       "2026-05 [2026-05-01, 2026-06-01), 2026-06 [2026-06-01, 2026-06-30)"},
      {utc(2026, 7, 20, 12),
       "archive [1970-01-01, 2025-01-01), last-year [2025-01-01, 2026-01-01), this-year "
       "[2026-01-01, "
       "2026-01-01), 2026-01 [2026-01-01, 2026-02-01), 2026-02 [2026-02-01, 2026-03-01), 2026-03 "
       "[2026-03-01, 2026-04-01), 2026-04 [2026-04-01, 2026-05-01), 2026-05 [2026-05-01, "
       "2026-06-01), "
       "2026-06 [2026-06-01, 2026-07-01), 2026-07 [2026-07-01, 2026-07-20)"},
      {utc(2026, 8, 1),
       "archive [1970-01-01, 2025-01-01), last-year [2025-01-01, 2026-01-01), this-year "
       "[2026-01-01, "
       "2026-02-01), 2026-02 [2026-02-01, 2026-03-01), 2026-03 [2026-03-01, 2026-04-01), 2026-04 "
       "[2026-04-01, 2026-05-01), 2026-05 [2026-05-01, 2026-06-01), 2026-06 [2026-06-01, "
       "2026-07-01), "
       "2026-07 [2026-07-01, 2026-08-01), 2026-08 [2026-08-01, 2026-08-01)"},
      {utc(2026, 12, 31, 23, 59, 59),
       "archive [1970-01-01, 2025-01-01), last-year [2025-01-01, 2026-01-01), this-year "
       "[2026-01-01, "
       "2026-06-01), 2026-06 [2026-06-01, 2026-07-01), 2026-07 [2026-07-01, 2026-08-01), 2026-08 "
       "[2026-08-01, 2026-09-01), 2026-09 [2026-09-01, 2026-10-01), 2026-10 [2026-10-01, "
       "2026-11-01), "
       "2026-11 [2026-11-01, 2026-12-01), 2026-12 [2026-12-01, 2026-12-31)"},
      {utc(2027, 1, 1),
       "archive [1970-01-01, 2026-01-01), last-year [2026-01-01, 2026-07-01), this-year "
       "[2026-07-01, "
       "2026-07-01), 2026-07 [2026-07-01, 2026-08-01), 2026-08 [2026-08-01, 2026-09-01), 2026-09 "
       "[2026-09-01, 2026-10-01), 2026-10 [2026-10-01, 2026-11-01), 2026-11 [2026-11-01, "
       "2026-12-01), "
       "2026-12 [2026-12-01, 2027-01-01), 2027-01 [2027-01-01, 2027-01-01)"},
  };
  for (const auto& [now, split] : cases)
    EXPECT_EQ(shown(portable::part_bounds(now)), split) << date(now);

  // Oldest first, the current month and the six before it: February 2026 goes back across the new
  // year to 2025-08.
  EXPECT_EQ(portable::month_labels(utc(2026, 2, 10, 8)),
            (std::vector<std::string>{"2025-08", "2025-09", "2025-10", "2025-11", "2025-12",
                                      "2026-01", "2026-02"}));
  // Midnight is its own day start, and the last second of the day, 86399 seconds in, goes back to
  // the same midnight.
  EXPECT_EQ(portable::day_start(utc(2026, 3, 15)), utc(2026, 3, 15));
  EXPECT_EQ(portable::day_start(utc(2026, 3, 15, 23, 59, 59)),
            utc(2026, 3, 15, 23, 59, 59) - 86399);
  EXPECT_EQ(portable::detail::at(2026, 3), utc(2026, 3, 1));
  // A left-out month means January.
  EXPECT_EQ(portable::detail::at(2026), utc(2026, 1, 1));
}

TEST(Split, AFractionalNowIsItsWholeSecondAndNoTimeIsTheClocks) {
  const std::int64_t end_of_month = utc(2026, 4, 30, 23, 59, 59);
  // The last second of April plus 0.999 must not round up: one second later is 1 May, where the
  // seven months would start one later and end with an empty 2026-05.
  EXPECT_EQ(portable::part_bounds(static_cast<double>(end_of_month) + 0.999),
            portable::part_bounds(end_of_month));
  EXPECT_EQ(portable::day_start(static_cast<double>(end_of_month) + 0.999), utc(2026, 4, 30));
  const test::FakeClock clock(static_cast<double>(end_of_month) + 0.5);
  // Called without a time, the split takes it from the clock, which the fake one sets half a
  // second past that same last second.
  EXPECT_EQ(portable::part_bounds(), portable::part_bounds(end_of_month));
}

TEST(Split, TheTenSpansTileTimeUpToTodaysMidnightEveryDayOfTwoYears) {
  // UTC days are all 86400 seconds in Unix time, so the plain step lands on each midnight: 730
  // days, each tried at five times of day.
  for (std::int64_t day = utc(2025, 1, 1); day < utc(2027, 1, 1); day += 86400) {
    // The first second, the one after it, 01:00, noon and the last second. The split must be the
    // same for all five, because its end is checked against the day's midnight.
    for (const std::int64_t into : {0, 1, 3600, 43200, 86399}) {
      const portable::Split split = portable::part_bounds(day + into);
      ASSERT_EQ(split.size(), 10u);
      // Carries the end of the previous piece. Each piece must start right there, which rules out
      // gaps and overlaps, and starting from 0 ties the archive to 1970.
      std::int64_t at = 0;
      for (const portable::Piece& p : split) {
        ASSERT_EQ(p.span.start, at) << date(day) << " " << p.label;
        // Equal edges are allowed, since this-year and a month on its first day can be empty.
        ASSERT_LE(p.span.start, p.span.end) << date(day) << " " << p.label;
        at = p.span.end;
        ASSERT_TRUE(portable::label_form(p.label)) << p.label;
      }
      ASSERT_EQ(at, day) << date(day);
      ASSERT_EQ(split[0].label, "archive");
      // The first seven characters of the date are the year and month, so the tenth piece is the
      // month of the day itself.
      ASSERT_EQ(split[9].label, date(day).substr(0, 7));
    }
  }
  // "@index" is a key of the held record beside the labels, so it must not pass for a piece. The
  // others miss by a month out of range, a missing digit, a misplaced dash or a capital.
  for (const char* not_a_label :
       {"", "@index", "2026-13", "2026-00", "2026-3", "20260-1", "Archive", "x"}) {
    EXPECT_FALSE(portable::label_form(not_a_label)) << not_a_label;
  }
}

class HeldTest : public ::testing::Test {
 protected:
  // The older place of the record, directly under the data folder in a folder named by the symbol.
  // The current place is in the store's own folder for the symbol.
  std::string legacy(const std::string& folder = "EURUSD") {
    return paths::data_dir() + "/" + folder + "/parts.json";
  }
  test::TempProfile profile;
};

TEST_F(HeldTest, TheRecordReadsFromItsFolderElseFromTheLegacyCopy) {
  // With neither file there, the record reads as an empty object and not as an error.
  EXPECT_EQ(portable::parts_held("EURUSD"), json::object());
  test::put_file(legacy(), R"({"archive": "aaaa"})");
  // The lower-case symbol finds the copy in the upper-case folder.
  EXPECT_EQ(portable::parts_held("eurusd"), *jsonio::parse(R"({"archive": "aaaa"})"));
  // A current file that doesn't parse counts as absent, so the legacy copy is read once more.
  test::put_file(portable::parts_path("EURUSD"), "{not json");
  EXPECT_EQ(portable::parts_held("EURUSD"), *jsonio::parse(R"({"archive": "aaaa"})"));
  test::put_file(portable::parts_path("EURUSD"), R"(["a list"])");
  EXPECT_EQ(portable::parts_held("EURUSD"), json::object()) << "a current file that parses decides";
  EXPECT_EQ(portable::parts_path("EURUSD"), store::sym_dir("EURUSD") + "/parts.json");
}

TEST_F(HeldTest, RememberingWritesSortedKeysAndTheStampNeverGoesBack) {
  using portable::detail::remember_part;
  remember_part("EURUSD", "this-year", "3333", "2026-03-15T10:00:00+00:00");
  // A call without a stamp, like one with an empty stamp, records the piece and leaves "@index"
  // alone.
  remember_part("EURUSD", "2026-02", "2222");
  remember_part("EURUSD", "archive", "1111",
                "2026-03-14T10:00:00+00:00");  // older: the stamp stays
  remember_part("EURUSD", "2026-03", "4444", "");
  remember_part("EURUSD", "last-year", "5555", "2026-03-15T10:00:00+00:00");  // equal: stays
  // Keys sort by byte: digits, then "@", then small letters. The whole text is compared, so this
  // also shows that the stamp of the first call outlived the four calls after it.
  EXPECT_EQ(test::read_file(portable::parts_path("EURUSD")),
            "{\n  \"2026-02\": \"2222\",\n  \"2026-03\": \"4444\",\n  \"@index\": "
            "\"2026-03-15T10:00:00+00:00\",\n"
            "  \"archive\": \"1111\",\n  \"last-year\": \"5555\",\n  \"this-year\": \"3333\"\n}");
  // A later stamp moves "@index" forward, and the same call replaces the value held for the piece.
  remember_part("EURUSD", "archive", "6666", "2026-04-01T00:00:00+00:00");
  EXPECT_EQ(portable::parts_held("EURUSD")["@index"], "2026-04-01T00:00:00+00:00");
  EXPECT_EQ(portable::parts_held("EURUSD")["archive"], "6666");
  // Written whole by the safe writer: nothing beside it.
  EXPECT_EQ(test::list_folder(store::sym_dir("EURUSD")), std::vector<std::string>{"parts.json"});
}

TEST_F(HeldTest, TheFirstWriteMovesTheLegacyRecordAndRemovesItsFolderWhenEmpty) {
  test::put_file(legacy(), R"({"archive": "aaaa", "@index": "2026-01-01T00:00:00+00:00"})");
  test::put_file(legacy("GBPUSD"), R"({"archive": "bbbb"})");
  test::put_file(paths::data_dir() + "/GBPUSD/notes.txt", "kept");
  // The first write under each symbol starts from the legacy entries, adds its own piece and then
  // removes the old file. The old stamp comes along, though this call gives none.
  portable::detail::remember_part("EURUSD", "2026-01", "cccc");
  portable::detail::remember_part("GBPUSD", "2026-01", "dddd");
  EXPECT_EQ(
      portable::parts_held("EURUSD"),
      *jsonio::parse(
          R"({"2026-01": "cccc", "@index": "2026-01-01T00:00:00+00:00", "archive": "aaaa"})"));
  // The record was the only file in this folder, so the folder goes with it. GBPUSD's holds
  // notes.txt as well and loses only the record.
  EXPECT_FALSE(fs::exists(paths::data_dir() + "/EURUSD"));
  EXPECT_FALSE(fs::exists(legacy("GBPUSD")));
  EXPECT_TRUE(fs::exists(paths::data_dir() + "/GBPUSD/notes.txt")) << "a folder holding more stays";
  EXPECT_EQ(portable::parts_held("GBPUSD")["archive"], "bbbb");
}

TEST_F(HeldTest, ASymbolThatIsNoPlainNameHasNoLegacyCopy) {
  // Upper-cased, this symbol would lead out of the store folder.
  const std::string outside =
      fs::path(paths::data_dir()).parent_path().string() + "/EVIL/parts.json";
  // The planted file lies exactly where "../EVIL" under the data folder would lead. A read that
  // followed the name would return its text, and a first write would move it away.
  test::put_file(outside, R"({"archive": "from outside"})");
  EXPECT_EQ(portable::detail::legacy_parts_path("../evil"), "");
  EXPECT_EQ(portable::parts_held("../evil"), json::object());
  portable::detail::remember_part("../evil", "archive", "1111");
  EXPECT_EQ(test::read_file(outside), R"({"archive": "from outside"})");
  EXPECT_EQ(portable::detail::legacy_parts_path("eurusd"), legacy());
}

TEST_F(HeldTest, APieceIsStillHeldWhileTheStoreHoldsNineTenthsOfItsMinutes) {
  // The clock decides which labels belong to the split: in March 2026 the months are 2025-09 to
  // 2026-03, so "2024-01" is none of them.
  const test::FakeClock clock(static_cast<double>(utc(2026, 3, 15, 10)));
  const std::int64_t feb = utc(2026, 2, 1);
  store::merge_m1("EURUSD", test::minutes(static_cast<std::uint32_t>(feb), 900));
  const json have =
      *jsonio::parse(R"({"2026-02": "a", "2026-01": "b", "archive": "c", "2024-01": "d",
                                       "@index": "2026-03-01T00:00:00+00:00", "this-year": "e"})");
  // Besides the plain counts, the entry holds what must be passed over: no count, a count of zero,
  // a label that is a number and a count that is text.
  const json entry = *jsonio::parse(R"({"symbol": "EURUSD", "parts": [
      {"part": "2026-02", "bars": 1000}, {"part": "2026-01", "bars": 1000}, {"part": "archive"},
      {"part": "2024-01", "bars": 5}, {"part": "this-year", "bars": 0}, {"part": 7, "bars": 3},
      {"part": "2025-12", "bars": "many"}]})");
  json got = portable::detail::still_held("EURUSD", have, entry);
  // 900 of 1000 held: stays. January holds none: goes. No bars, bars 0, a
  // label outside the split: never dropped.
  EXPECT_EQ(got, *jsonio::parse(R"({"2026-02": "a", "archive": "c", "2024-01": "d",
                                    "@index": "2026-03-01T00:00:00+00:00", "this-year": "e"})"));
  EXPECT_EQ(have.size(), 6u) << "what is held is not changed";

  // This replaces the stored minutes where a merge would have kept all 900, so the share falls
  // just below the limit: 899 of 1000 against 900.
  test::put_bars("EURUSD", "M1", test::minutes(static_cast<std::uint32_t>(feb), 899));
  got = portable::detail::still_held("EURUSD", have, entry);
  EXPECT_FALSE(got.contains("2026-02")) << "899 of 1000 is less than nine tenths";

  const json one_file = *jsonio::parse(R"({"symbol": "EURUSD", "file": "EURUSD.qvdata"})");
  // An entry without a list of parts gives nothing to compare, so the record comes back whole,
  // even "2026-01", of which the store holds no minute.
  EXPECT_EQ(portable::detail::still_held("EURUSD", have, one_file), have);
}

}  // namespace
}  // namespace tolmar
