// The history trim, the piece split it weighs pieces by, and the trim tool.
#include "app/downloads/trim.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "app/downloads/fetch.hpp"
#include "app/downloads/manifest.hpp"
#include "app/mirror/parts.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/downloads/scripted.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/child.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using dates::Date;
using store::BAR;

// 2024-12-14 21:30:15 UTC.
constexpr std::int64_t CUT = 1734211815;

// Seconds since the epoch for a UTC date plus a time of day; with the time left out it gives
// midnight.
std::int64_t at(const Date& d, int h = 0, int m = 0, int s = 0) {
  return dates::to_unix(d) + h * 3600 + m * 60 + s;
}

// The prices are filler, since the tests look at times and counts. The cast must be explicit
// because brace initialization rejects narrowing a 64-bit time.
BAR bar_at(std::int64_t t) { return {static_cast<std::uint32_t>(t), 100, 101, 99, 100, 0, 1}; }

// Goes through the downloader's own writer, so the record has the form that trim reads back. The
// arguments replace the whole record and are not merged into an earlier one.
void put_record(const std::string& symbol, json done, json empty, json stamps) {
  json m = json::object();
  m["done"] = std::move(done);
  m["empty"] = std::move(empty);
  m["at"] = std::move(stamps);
  fetch::write_manifest(symbol, m);
}

// Holds a temporary profile and a clock set so that a trim to 1 year cuts exactly at CUT. Tests
// can then place bars a second either side of the boundary.
class Trim : public ::testing::Test {
 protected:
  test::TempProfile profile;
  // One year back from here is the cut.
  test::FakeClock clock{static_cast<double>(CUT) + trim::YEAR};
};

// Covers nothing stored, nothing to drop and something dropped, in that order. The lower-case
// symbol comes back in upper case.
TEST_F(Trim, TheResultsThreeShapes) {
  json r = trim::trim("eurusd", 1);
  EXPECT_EQ(jsonio::dump(r), "{\"symbol\": \"EURUSD\", \"before\": 0, \"after\": 0, \"bars\": 0}");
  test::put_bars("EURUSD", "M1", {bar_at(CUT), bar_at(CUT + 60)});
  // The braces build an array from the first argument and, because the inner pair starts with a
  // string, an object from the last. The unit 2023 lies before the cut, so finding the record byte
  // for byte the same later shows that a trim with no bars to drop leaves even old units alone.
  put_record("EURUSD", {"2023"}, json::array(), {{"2023", 5}});
  const std::string record = test::read_file(fetch::manifest_path("EURUSD"));
  r = trim::trim("EURUSD", 1);
  EXPECT_EQ(r["bars"], 2);
  EXPECT_EQ(r["unchanged"], true);
  EXPECT_EQ(r["before"], r["after"]);
  EXPECT_EQ(test::read_file(fetch::manifest_path("EURUSD")), record) << "nothing touched";
  test::put_bars("EURUSD", "M1",
                 {bar_at(CUT - 86400), bar_at(CUT - 1), bar_at(CUT), bar_at(CUT + 60)});
  // Two of the four bars lie before the cut, one of them by a single second. The key order is
  // checked too, and "dropped" takes the place of "unchanged".
  r = trim::trim("EURUSD", 1);
  std::vector<std::string> keys;
  for (const auto& [k, v] : r.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "before", "after", "bars", "dropped"}));
  EXPECT_EQ(r["bars"], 2);
  EXPECT_EQ(r["dropped"], 2);
  EXPECT_EQ(store::load("EURUSD")[0].t, CUT) << "a bar at the cut stays";
  EXPECT_EQ(store::read_meta("EURUSD")["bars"], 2);
  EXPECT_EQ(r["after"], trim::detail::size_of("EURUSD"));
}

// A year or month that began before the cut is forgotten whole, even if it ends after it: 2024 and
// 2024-12 go, because the cut falls on 2024-12-14. For US30 the day of the cut itself stays,
// although it began 21 and a half hours earlier, and the month-shaped unit stays as well and comes
// back first.
TEST_F(Trim, TheCutTableOfUnits) {
  struct Case {
    std::string symbol;
    json units;
    json kept;
  };
  const Case cases[] = {
      {"EURUSD", {"2023", "2024", "2025"}, {"2025"}},
      {"BTCUSD", {"2024-11", "2024-12", "2025-01"}, {"2025-01"}},
      {"US30",
       {"2024-12-13", "2024-12-14", "2024-12-15", "2024-12"},
       {"2024-12", "2024-12-14", "2024-12-15"}},
  };
  for (const Case& c : cases) {
    // The bar before the cut is needed: without one the trim would report no change and leave the
    // record as it was.
    test::put_bars(c.symbol, "M1", {bar_at(CUT - 100000), bar_at(CUT + 100)});
    json stamps = json::object();
    for (const json& u : c.units) stamps[u.get<std::string>()] = 1;
    put_record(c.symbol, c.units, c.units, stamps);
    trim::trim(c.symbol, 1);
    const json m = fetch::read_manifest(c.symbol);
    EXPECT_EQ(m["done"], c.kept) << c.symbol;
    EXPECT_EQ(m["empty"], c.kept) << c.symbol;
    // A stamp must go together with its unit, so the number of stamps has to match the units kept.
    EXPECT_EQ(m["at"].size(), c.kept.size()) << c.symbol;
  }
  // Without a record, one is made.
  test::put_bars("XAUUSD", "M1", {bar_at(CUT - 100000), bar_at(CUT + 100)});
  trim::trim("XAUUSD", 1);
  EXPECT_EQ(test::read_file(fetch::manifest_path("XAUUSD")),
            "{\"done\": [], \"empty\": [], \"at\": {}}");
}

// The clock stands in December 2025, so archive starts at 0 and last-year at 2024-01-01, both
// before the cut, and they are forgotten. A label the split does not know and the @index entry
// have no start to compare, and they stay in their old order.
TEST_F(Trim, HeldPiecesThatBeganBeforeTheCutAreForgotten) {
  test::put_bars("EURUSD", "M1", {bar_at(CUT - 100000), bar_at(CUT + 100)});
  const portable::Split bounds = portable::part_bounds();
  const std::string month = bounds[4].label;  // a month piece well after the cut
  json held = json::object();
  held["archive"] = "aaaa";
  held["2019-01"] = "gone from the split";
  held[month] = "mmmm";
  held["@index"] = "2025-12-01T00:00:00Z";
  held["last-year"] = "llll";
  test::put_file(portable::parts_path("EURUSD"), jsonio::dump(held));
  trim::trim("EURUSD", 1);
  EXPECT_EQ(test::read_file(portable::parts_path("EURUSD")),
            "{\n  \"2019-01\": \"gone from the split\",\n  \"" + month +
                "\": \"mmmm\",\n  \"@index\": \"2025-12-01T00:00:00Z\"\n}");
  // A piece starting exactly at the cut stays; with nothing forgotten nothing is written.
  const std::int64_t start = bounds[4].span.start;
  const std::string before = test::read_file(portable::parts_path("EURUSD"));
  std::filesystem::remove(portable::parts_path("EURUSD"));
  test::put_file(portable::parts_path("EURUSD"), before);
  const auto stamp = std::filesystem::last_write_time(portable::parts_path("EURUSD"));
  // The limit equals the start of the month piece, so nothing is forgotten. An unchanged
  // modification time shows that the file was not rewritten with the same content, which comparing
  // the text could not tell.
  trim::detail::forget_pieces_before("EURUSD", start);
  EXPECT_EQ(std::filesystem::last_write_time(portable::parts_path("EURUSD")), stamp);
}

// The split has ten pieces: archive, last-year, this-year and seven months ending with the current
// one. When the seven months reach back into the previous year, last-year stops at the first of
// them and this-year is empty: on 2026-03-15 the months start at 2025-09, so last-year ends on
// 2025-09-01. From August on, this-year has a span of its own, such as January alone on
// 2026-08-01.
TEST(PieceSplit, TheDatedTable) {
  const auto day = [](int y, int m, int d) { return dates::to_unix({y, m, d}); };
  struct Case {
    std::int64_t now;
    std::vector<std::string> labels;  // first and last month label
    portable::Span archive, last_year, this_year, newest;
  };
  const Case cases[] = {
      {at({2026, 3, 15}, 10),
       {"2025-09", "2026-03"},
       {0, day(2025, 1, 1)},
       {day(2025, 1, 1), day(2025, 9, 1)},
       {day(2025, 9, 1), day(2025, 9, 1)},
       {day(2026, 3, 1), day(2026, 3, 15)}},
      {at({2026, 1, 1}, 5),
       {"2025-07", "2026-01"},
       {0, day(2025, 1, 1)},
       {day(2025, 1, 1), day(2025, 7, 1)},
       {day(2025, 7, 1), day(2025, 7, 1)},
       {day(2026, 1, 1), day(2026, 1, 1)}},
      {at({2026, 6, 30}, 23),
       {"2025-12", "2026-06"},
       {0, day(2025, 1, 1)},
       {day(2025, 1, 1), day(2025, 12, 1)},
       {day(2025, 12, 1), day(2025, 12, 1)},
       {day(2026, 6, 1), day(2026, 6, 30)}},
      {at({2026, 7, 20}, 12),
       {"2026-01", "2026-07"},
       {0, day(2025, 1, 1)},
       {day(2025, 1, 1), day(2026, 1, 1)},
       {day(2026, 1, 1), day(2026, 1, 1)},
       {day(2026, 7, 1), day(2026, 7, 20)}},
      {at({2026, 8, 1}),
       {"2026-02", "2026-08"},
       {0, day(2025, 1, 1)},
       {day(2025, 1, 1), day(2026, 1, 1)},
       {day(2026, 1, 1), day(2026, 2, 1)},
       {day(2026, 8, 1), day(2026, 8, 1)}},
      {at({2026, 12, 31}, 23, 59, 59),
       {"2026-06", "2026-12"},
       {0, day(2025, 1, 1)},
       {day(2025, 1, 1), day(2026, 1, 1)},
       {day(2026, 1, 1), day(2026, 6, 1)},
       {day(2026, 12, 1), day(2026, 12, 31)}},
      {at({2027, 1, 1}),
       {"2026-07", "2027-01"},
       {0, day(2026, 1, 1)},
       {day(2026, 1, 1), day(2026, 7, 1)},
       {day(2026, 7, 1), day(2026, 7, 1)},
       {day(2027, 1, 1), day(2027, 1, 1)}},
  };
  for (const Case& c : cases) {
    // The fraction checks that part of a second does not move the split, even at 23:59:59 on the
    // last day of a year.
    const portable::Split s = portable::part_bounds(static_cast<double>(c.now) + 0.75);
    ASSERT_EQ(s.size(), 10u);
    EXPECT_EQ(s[0], (portable::Piece{"archive", c.archive})) << c.now;
    EXPECT_EQ(s[1], (portable::Piece{"last-year", c.last_year})) << c.now;
    EXPECT_EQ(s[2], (portable::Piece{"this-year", c.this_year})) << c.now;
    EXPECT_EQ(s[3].label, c.labels[0]) << c.now;
    EXPECT_EQ(s[9].label, c.labels[1]) << c.now;
    EXPECT_EQ(s[9].span, c.newest) << c.now;
    // Each piece starts where the one before it ends, so no bar falls between two pieces or into
    // both.
    for (std::size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].span.start, s[i - 1].span.end);
    // The split stops at midnight today, leaving the unfinished day out. On the first of a month
    // the newest piece is therefore empty.
    EXPECT_EQ(s[9].span.end, portable::day_start(static_cast<double>(c.now)));
  }
  EXPECT_EQ(portable::month_labels(static_cast<double>(at({2026, 2, 10}, 8))),
            (std::vector<std::string>{"2025-08", "2025-09", "2025-10", "2025-11", "2025-12",
                                      "2026-01", "2026-02"}));
  EXPECT_EQ(portable::day_start(static_cast<double>(at({2026, 2, 10}, 23, 59, 59))),
            at({2026, 2, 10}));
  test::FakeClock clock(static_cast<double>(at({2026, 3, 15}, 10)));
  EXPECT_EQ(portable::part_bounds(),
            portable::part_bounds(static_cast<double>(at({2026, 3, 15}, 10))));
}

TEST_F(Trim, TheToolsLinesByteForByte) {
  // EURUSD: 345,678,901 bytes in its folder, 12,345,678 bars from 2000-05-30 to 2024-06-14.
  test::put_bars("EURUSD", "M1", {bar_at(CUT)});
  // The listing takes its count and dates from this description and not from the bar file, which
  // holds one bar. XAUUSD, given no description here, is listed with 0 bars and dashes.
  store::write_meta(
      "EURUSD",
      json{{"bars", 12345678}, {"first", at({2000, 5, 30}, 3)}, {"last", at({2024, 6, 14}, 9)}});
  const std::string filler = store::sym_dir("EURUSD") + "/filler.bin";
  test::put_file(filler, "");
  // Grows the empty filler by exactly what the folder lacks, so the total is 345,678,901 bytes,
  // shown rounded as 346 MB and 0.35 GB. The size has to be taken while the filler is still empty.
  ASSERT_EQ(::truncate(filler.c_str(), 345678901 - trim::detail::size_of("EURUSD")), 0);
  test::put_bars("XAUUSD", "M1", {bar_at(CUT)});
  test::put_file(paths::data_dir() + "/0123456789abcdef/M1.bin", "");
  std::ostringstream out, err;
  EXPECT_EQ(trim::cli({"--list"}, out, err), 0);
  EXPECT_EQ(out.str(),
            "  0123456789abcdef       0 MB            0 bars  - .. -\n"
            "  EURUSD        346 MB   12,345,678 bars  2000-05-30 .. 2024-06-14\n"
            "  XAUUSD          0 MB            0 bars  - .. -\n"
            "\n  3 instruments, 0.35 GB\n");
  EXPECT_EQ(trim::downloaded(), (std::vector<std::string>{"0123456789abcdef", "EURUSD", "XAUUSD"}));

  std::ostringstream trims;
  EXPECT_EQ(trim::cli({"xauusd", "EURUSD", "--years", "1"}, trims, err), 0);
  EXPECT_EQ(trims.str(),
            "  XAUUSD          0 ->      0 MB  unchanged\n"
            "  EURUSD        346 ->    346 MB  unchanged\n"
            "\n  freed 0.00 GB\n");
  // 50,000 minutes span 3,000,000 seconds, so a start 3,600,000 seconds before the cut leaves them
  // all ahead of it. The one bar added at the cut is what remains.
  std::vector<BAR> many = test::minutes(static_cast<std::uint32_t>(CUT - 3600000), 50000);
  many.push_back(bar_at(CUT));
  test::put_bars("XAUUSD", "M1", many);
  std::ostringstream dropped;
  EXPECT_EQ(trim::cli({"XAUUSD", "--years=1"}, dropped, err), 0);
  EXPECT_EQ(dropped.str(),
            "  XAUUSD          1 ->      0 MB  dropped 50,000 bars\n\n  freed 0.00 GB\n");
  EXPECT_EQ(trim::detail::thousands(9012345), "9,012,345");
  EXPECT_EQ(trim::detail::thousands(999), "999");

  // What the tool cannot read: the usage, status 2; a failed trim: status 1.
  std::ostringstream bad_out, bad_err;
  EXPECT_EQ(trim::cli({"--years", "two"}, bad_out, bad_err), 2);
  EXPECT_TRUE(bad_err.str().starts_with("usage: trim")) << bad_err.str();
  EXPECT_EQ(trim::cli({"--deep"}, bad_out, bad_err), 2);
  EXPECT_EQ(bad_out.str(), "");
  // A bar before the cut forces the trim to rewrite the file; otherwise it would find nothing to
  // do and never reach the failing rename.
  test::put_bars("XAUUSD", "M1", {bar_at(CUT - 5), bar_at(CUT)});
  test::FailingFiles files;
  files.fail_renames_to(store::bar_path("XAUUSD", "M1"), 1000, 28, 0);
  std::ostringstream failed_out, failed_err;
  EXPECT_EQ(trim::cli({"XAUUSD", "EURUSD", "--years", "1"}, failed_out, failed_err), 1);
  // EURUSD would have needed no change, yet it gets no line either, nor is there a closing total,
  // once XAUUSD has failed.
  EXPECT_EQ(failed_out.str(), "");
  EXPECT_FALSE(failed_err.str().empty());
}

TEST_F(Trim, TheToolIsAProgramOfItsOwn) {
  const auto status = [](std::vector<std::string> args) {
    args.insert(args.begin(), TOLMAR_TRIM);
    test::Child tool(args);
    // Reads the output to its end before waiting, so the tool cannot block on a full pipe while
    // the test waits for it to exit.
    while (tool.read_line()) {
    }
    const int s = tool.wait();
    // A tool ended by a signal gives -1, which matches none of the expected statuses.
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status({"--list"}), 0);
  EXPECT_EQ(status({"--years", "a while"}), 2);
  EXPECT_EQ(status({"--help"}), 0);
}

// The trim has to forget the units whose bars it drops; if they stayed marked as done, the second
// download would skip them and leave a gap.
TEST_F(Trim, CutPeriodsAreDownloadedAgainAfterwards) {
  // Moves the clock back by about a year, as the difference is negative. With the fixture's time
  // the cut would lie after every month downloaded here; now it falls in December 2023, inside the
  // range.
  clock.advance(static_cast<double>(at({2024, 12, 20}, 12)) - clock::now());
  // Answers a month key such as 2023-01 with one bar, a minute after that month begins, so the bar
  // count equals the number of months stored.
  test::ScriptedReaders r([](const std::string&, const std::string& key) {
    const auto t = static_cast<std::uint32_t>(dates::to_unix(*dates::parse_iso(key + "-01")) + 60);
    return test::Outcome::of({{t, 100, 105, 95, 101, 0, 3}});
  });
  fetch::download("BTCUSD", Date{2023, 1, 1}, Date{2024, 11, 30});
  EXPECT_EQ(r.calls("binance"), 23);
  trim::trim("BTCUSD", 1);
  EXPECT_EQ(store::bar_count("BTCUSD"), 11);  // the cut lies at 2023-12-20: 2024-01 on stay
  fetch::download("BTCUSD", Date{2023, 1, 1}, Date{2024, 11, 30});
  // January 2023 to November 2024 is 23 months, one call each. The 12 months of 2023 were
  // forgotten and are asked for again, while the 11 of 2024 are still on record and cost no call.
  EXPECT_EQ(r.calls("binance"), 23 + 12);
  EXPECT_EQ(store::bar_count("BTCUSD"), 23);
}

}  // namespace
}  // namespace tolmar
