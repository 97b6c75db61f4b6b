/*
 * Checks the path minute bars take into an instrument's M1 file. Two functions are tested alone
 * first: one drops or repairs unsound rows, the other removes long runs of flat, untraded minutes.
 * The fixture tests then run whole merges in a temporary profile and read the result back from the
 * store, covering which row wins a minute, when the file is left untouched, and what survives a
 * failed write. The last test merges from several threads at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;

constexpr std::uint32_t T0 = 1704067200;  // 2024-01-01 00:00 UTC

TEST(Sane, DropsZeroStampsAndPricesAndRepairsTheHighAndLow) {
  // The fields run stamp, open, high, low, close, spread, volume. In the first row the high
  // becomes 110 and the low 90, the extremes of its four prices.
  const std::vector<BAR> given = {
      {T0, 100, 90, 110, 95, 3, 4},         // high and low swapped and not bounding
      {0, 100, 101, 99, 100, 0, 0},         // stamped 1970
      {T0 + 60, 100, 101, 99, 0, 0, 0},     // a close of zero
      {T0 + 120, -5, -4, -9, -6, 0, 0},     // negative prices are prices
      {T0 + 180, 100, 120, 80, 101, 1, 1},  // already sound
  };
  const std::vector<BAR> copy = given;
  EXPECT_EQ(store::sane(given), (std::vector<BAR>{{T0, 100, 110, 90, 95, 3, 4},
                                                  {T0 + 120, -5, -4, -9, -6, 0, 0},
                                                  {T0 + 180, 100, 120, 80, 101, 1, 1}}));
  EXPECT_EQ(given, copy) << "the caller's rows are left alone";
  EXPECT_TRUE(store::sane({}).empty());
}

// A run is at least 60 bars, 60 seconds apart, without volume and at one unchanged price. Anything
// that breaks one of these conditions starts the count again.
TEST(DropFiller, TakesOutRunsOfAnHourOfFlatMinutesOnly) {
  // Ten real bars, the last at T0 - 60, so the filler follows without a gap and only its content
  // can set it apart.
  const std::vector<BAR> real = test::minutes(T0 - 600, 10);
  const std::uint32_t at = T0;
  struct Case {
    const char* what;
    std::vector<BAR> bars;
    std::size_t kept;
  };
  std::vector<BAR> gap = test::filler(at, 60, 500);
  // Bar 29 stays at T0 + 1740 and bar 30 moves to T0 + 1860. That leaves two runs of 30, both too
  // short, so 10 + 60 bars are kept.
  for (std::size_t i = 30; i < gap.size(); ++i) gap[i].t += 60;  // 120 s after the thirtieth
  std::vector<BAR> traded = test::filler(at, 60, 500);
  // Volume on bar 25 leaves flat stretches of 25 and 34.
  traded[25].v = 1;
  std::vector<BAR> moved = test::filler(at, 60, 500);
  // The bars stay flat, but the new price from bar 40 on splits the sixty into 40 and 20.
  for (std::size_t i = 40; i < moved.size(); ++i)
    moved[i].o = moved[i].h = moved[i].l = moved[i].c = 501;
  // A run goes as a whole: of the ninety none stay, rather than the thirty beyond the first hour.
  const std::vector<Case> cases = {
      {"sixty in a row", test::join(real, test::filler(at, 60, 500)), 10},
      {"fifty-nine", test::join(real, test::filler(at, 59, 500)), 69},
      {"sixty at the start", test::join(test::filler(T0 - 7200, 60, 500), real), 10},
      {"a gap splits it", test::join(real, gap), 70},
      {"one traded minute splits it", test::join(real, traded), 70},
      {"a change of price splits it", test::join(real, moved), 70},
      {"ninety", test::join(real, test::filler(at, 90, 500)), 10},
      {"too few records to hold a run", test::filler(at, 59, 500), 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BAR> out = store::drop_filler(c.bars);
    EXPECT_EQ(out.size(), c.kept);
    EXPECT_TRUE(std::is_sorted(out.begin(), out.end(),
                               [](const BAR& a, const BAR& b) { return a.t < b.t; }));
  }
}

class MergeTest : public ::testing::Test {
 protected:
  std::vector<BAR> held(const std::string& symbol = "EURUSD") const { return store::load(symbol); }
  test::TempProfile profile;
};

TEST_F(MergeTest, AFirstMergeMakesTheFileWithOneCleanRowPerMinute) {
  EXPECT_FALSE(fs::exists(store::sym_dir("EURUSD")));
  // Thirteen rows, out of order, for eight minutes. The one at T0 + 180 has a close of zero and is
  // dropped, which leaves seven.
  const std::vector<BAR> rows = {
      {T0 + 120, 105, 106, 104, 105, 0, 1}, {T0, 100, 101, 99, 100, 0, 1},
      {T0 + 120, 101, 102, 100, 101, 0, 9},  // the lower open wins the minute
      {T0 + 60, 100, 90, 110, 95, 2, 2},    {T0 + 180, 100, 101, 99, 0, 0, 0},  // dropped
      // A tie on the open goes to the high, then the low and the close; the
      // spread and volume compare as the unsigned numbers they are.
      {T0 + 240, 100, 104, 99, 100, 0, 1}, {T0 + 240, 100, 103, 99, 102, 0, 1},
      {T0 + 300, 100, 104, 98, 101, 0, 1}, {T0 + 300, 100, 104, 98, 100, 0, 1},
      {T0 + 360, 100, 104, 98, 101, 3000000000u, 1}, {T0 + 360, 100, 104, 98, 101, 5, 1},
      {T0 + 420, 100, 104, 98, 101, 5, 4000000000u}, {T0 + 420, 100, 104, 98, 101, 5, 7},
  };
  // The winner of a doubled minute is the smaller row, field by field. At T0 + 360 the spread 5
  // beats 3000000000, which would win as a negative number if compared as signed.
  EXPECT_EQ(store::merge_m1("eurusd", rows), 7);
  EXPECT_EQ(held(), (std::vector<BAR>{{T0, 100, 101, 99, 100, 0, 1},
                                      {T0 + 60, 100, 110, 90, 95, 2, 2},
                                      {T0 + 120, 101, 102, 100, 101, 0, 9},
                                      {T0 + 240, 100, 103, 99, 102, 0, 1},
                                      {T0 + 300, 100, 104, 98, 100, 0, 1},
                                      {T0 + 360, 100, 104, 98, 101, 5, 1},
                                      {T0 + 420, 100, 104, 98, 101, 5, 7}}));
}

TEST_F(MergeTest, HeldMinutesWinAndNothingIsWrittenWhenNoRowSurvives) {
  const std::vector<BAR> first = test::minutes(T0, 5, 1000, 4);
  ASSERT_EQ(store::merge_m1("EURUSD", first), 5);
  // The bars start at T0 + 180, so they overlap the held ones at T0 + 180 and T0 + 240. Their
  // different prices show which side won.
  std::vector<BAR> again = test::minutes(T0 + 180, 5, 2000, 0);  // two held, three new
  EXPECT_EQ(store::merge_m1("EURUSD", again), 8);
  const std::vector<BAR> now = held();
  EXPECT_EQ(std::vector<BAR>(now.begin(), now.begin() + 5), first) << "held bars are not replaced";
  EXPECT_EQ(std::vector<BAR>(now.begin() + 5, now.end()),
            std::vector<BAR>(again.begin() + 2, again.end()));

  // An unchanged write time shows that the file was not rewritten, which equal contents alone
  // could not.
  const auto stamp = fs::last_write_time(store::bar_path("EURUSD", "M1"));
  EXPECT_EQ(store::merge_m1("EURUSD", {}), 8);
  // One row has no stamp and the other an open of zero, so none survives and the merge acts as if
  // given nothing, returning the held count.
  EXPECT_EQ(
      store::merge_m1("EURUSD", std::vector<BAR>{{0, 1, 1, 1, 1, 0, 0}, {T0, 0, 1, 1, 1, 0, 0}}),
      8);
  EXPECT_EQ(fs::last_write_time(store::bar_path("EURUSD", "M1")), stamp);
  EXPECT_EQ(store::merge_m1("GBPUSD", {}), 0) << "no file: nothing held";
}

TEST_F(MergeTest, FillerRunsLeaveEveryInstrumentButThoseDownloadedDirectly) {
  // Sixty filler minutes fill the hour from T0 and three real ones follow, so 63 means the run was
  // kept and 3 that it was removed.
  const std::vector<BAR> day = test::join(test::filler(T0, 60, 500), test::minutes(T0 + 3600, 3));
  EXPECT_EQ(store::merge_m1("EURUSD", day), 3);
  EXPECT_EQ(store::merge_m1("BTCUSD", day), 63) << "crypto never had filler written for it";
  EXPECT_EQ(store::merge_m1("NOSUCHPAIR", day), 3) << "a symbol the catalogue lacks is not direct";

  // A run already held goes at the next merge, even of minutes all held.
  test::put_bars("USDJPY", "M1", day);
  // Both rows are already held, yet the merge still cleans the whole file. An empty batch would
  // not do, since it leaves the file alone.
  EXPECT_EQ(store::merge_m1("USDJPY", std::vector<BAR>(day.end() - 2, day.end())), 3);
  EXPECT_EQ(held("USDJPY"), std::vector<BAR>(day.end() - 3, day.end()));
}

TEST_F(MergeTest, ADamagedFileCountsAsEmptyAndAFailedWriteKeepsTheOldFile) {
  // Zero bytes hold no usable minute, so the merge must end with only its own two instead of
  // failing or keeping blank rows.
  test::put_file(store::bar_path("EURUSD", "M1"), std::string(28 * 4, '\0'));
  EXPECT_EQ(store::merge_m1("EURUSD", test::minutes(T0, 2)), 2);
  EXPECT_EQ(held(), test::minutes(T0, 2));

  test::FakeClock clock;
  test::FailingFiles files;
  // The refused rename must leave the earlier two minutes readable, with no temporary file beside
  // them.
  files.fail_renames_to(store::bar_path("EURUSD", "M1"), 1000);
  EXPECT_THROW(store::merge_m1("EURUSD", test::minutes(T0 + 600, 2)), OsError);
  EXPECT_EQ(held(), test::minutes(T0, 2));
  EXPECT_FALSE(fs::exists(store::bar_path("EURUSD", "M1") + ".tmp"));
}

// A merge reads the held bars, adds its own and writes the file anew, so merges of one instrument
// must take turns. Otherwise the later write would drop minutes the other had just added.
TEST_F(MergeTest, TwoMergesOfOneInstrumentNeverLoseEachOthersMinutes) {
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([k] {
      for (int round = 0; round < 10; ++round) {
        // The ranges adjoin but never overlap: k = 0, round = 0 starts at T0 and k = 3, round = 9
        // at T0 + 23400. The 40 merges of 10 bars must therefore leave exactly 400.
        const auto from = T0 + static_cast<std::uint32_t>((k * 10 + round) * 600);
        store::merge_m1("EURUSD", test::minutes(from, 10));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(store::bar_count("EURUSD"), 400);
}

}  // namespace
}  // namespace tolmar
