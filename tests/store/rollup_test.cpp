/*
 * Checks how bars are folded into longer candles, in UTC and in clocks with an offset and summer
 * time, and how the store keeps and serves the results. The first tests call the fold directly,
 * through a helper that adds the clock's offsets, and compare it with worked numbers or fixture
 * files. Later ones write bar files into a temporary profile and check the rebuild, the week
 * file's change of week start, and reads of stored and custom lengths. The number of bars read
 * shows which file a read used and how far it went.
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
using store::Cut;

constexpr std::uint32_t T0 = 1704067200;  // 2024-01-01 00:00 UTC, a Monday
constexpr std::int64_t DAY = 86400;

// Bars `step` seconds apart from `from`.
std::vector<BAR> spaced(std::uint32_t from, int count, std::uint32_t step) {
  std::vector<BAR> bars = test::minutes(from, count);
  for (int i = 0; i < count; ++i) bars[i].t = from + step * static_cast<std::uint32_t>(i);
  return bars;
}

// The roll-up in a clock, as the window reader does it.
std::vector<BAR> rolled(std::span<const BAR> bars, std::int64_t period, std::int64_t shift,
                        const std::optional<Cut>& cut) {
  // Without a cut the plain fold is used. With one, the fold gets an offset for each bar's stamp
  // and a function giving the offset at other moments; the function holds its own copy of the cut.
  if (!cut) return store::aggregate(bars, period, shift);
  std::vector<std::int64_t> times;
  for (const BAR& b : bars) times.push_back(b.t);
  return store::aggregate(bars, period, shift, store::cut_offsets(times, *cut),
                          [c = *cut](std::int64_t t) { return store::cut_offset(t, c); });
}

std::vector<std::uint32_t> stamps(const std::vector<BAR>& bars) {
  std::vector<std::uint32_t> out;
  for (const BAR& b : bars) out.push_back(b.t);
  return out;
}

TEST(Aggregate, FoldsRunsOfOnePeriodIntoOneCandle) {
  EXPECT_TRUE(store::aggregate({}, 300).empty());
  const BAR one{T0 + 125, 10, 12, 9, 11, 3, 4};
  EXPECT_EQ(store::aggregate(std::vector<BAR>{one}, 300),
            (std::vector<BAR>{{T0, 10, 12, 9, 11, 3, 4}}));

  // A whole day of minutes is one daily candle; a day without bars is none.
  const std::vector<BAR> days = test::join(test::minutes(T0, 1440), test::minutes(T0 + 2 * DAY, 5));
  const std::vector<BAR> d1 = store::aggregate(days, DAY);
  ASSERT_EQ(stamps(d1), (std::vector<std::uint32_t>{T0, T0 + 2 * DAY}));
  EXPECT_EQ(d1[0].o, days[0].o);
  EXPECT_EQ(d1[0].c, days[1439].c);
  std::int32_t hi = days[0].h, lo = days[0].l;
  for (int i = 0; i < 1440; ++i) hi = std::max(hi, days[i].h), lo = std::min(lo, days[i].l);
  EXPECT_EQ(d1[0].h, hi);
  EXPECT_EQ(d1[0].l, lo);
  EXPECT_EQ(d1[0].v, 1440u * 1441u / 2u);

  // The bars are a minute apart within one hour, so they fold into a single candle. Two volumes of
  // 4,000,000,000 already pass the 32-bit limit, and spreads 1, 2, 2 have the mean 5/3, stored as
  // 1.
  auto spread_of = [](std::vector<std::uint32_t> spreads) {
    std::vector<BAR> bars;
    for (std::size_t i = 0; i < spreads.size(); ++i) {
      bars.push_back(
          {T0 + 60 * static_cast<std::uint32_t>(i), 5, 5, 5, 5, spreads[i], 4'000'000'000u});
    }
    return store::aggregate(bars, 3600)[0];
  };
  EXPECT_EQ(spread_of({1, 2, 2}).sp, 1u) << "the floor of the mean";
  EXPECT_EQ(spread_of({0, 1}).sp, 0u);
  EXPECT_EQ(spread_of({0, 1}).v, 4294967295u) << "volume is clipped, never wrapped";
}

TEST(Aggregate, WeeksAndDayGrids) {
  // The shift picks the weekday a week opens on, counted from the epoch, a Thursday: 259200 is
  // three days and gives Monday 2024-01-01 for this bar, 345600 is four and gives Sunday
  // 2024-01-07.
  const BAR sunday_night{1704664800, 1, 1, 1, 1, 0, 0};  // Sunday 2024-01-07 22:00 UTC
  EXPECT_EQ(store::aggregate(std::vector<BAR>{sunday_night}, store::WEEK, 259200)[0].t,
            1704067200u);
  EXPECT_EQ(store::aggregate(std::vector<BAR>{sunday_night}, store::WEEK, 345600)[0].t,
            1704585600u);

  // M7 restarts at midnight; the day's last candle is five minutes long.
  const std::uint32_t late = T0 + 23 * 3600 + 57 * 60, early = T0 + DAY + 60;
  EXPECT_EQ(
      stamps(store::aggregate(std::vector<BAR>{{late, 1, 1, 1, 1, 0, 0}, {early, 1, 1, 1, 1, 0, 0}},
                              420)),
      (std::vector<std::uint32_t>{T0 + 23 * 3600 + 55 * 60, T0 + static_cast<std::uint32_t>(DAY)}));
  // 1440 minutes hold 205 whole runs of seven and five minutes more, hence 206. Five-hour candles
  // restart at midnight too, so the one at 20:00 has four hours.
  EXPECT_EQ(store::aggregate(test::minutes(T0, 1440), 420).size(), 206u);
  std::vector<std::uint32_t> five;
  for (int h : {0, 5, 10, 15, 20}) five.push_back(T0 + static_cast<std::uint32_t>(h) * 3600);
  EXPECT_EQ(stamps(store::aggregate(test::minutes(T0, 1440), 5 * 3600)), five);
}

TEST(Aggregate, CandlesStartWhereTheClockSays) {
  const json cases_file = test::fixture("clock/instants.json");
  for (const json& row : cases_file["starts"]) {
    const std::string clock = row[0], week = row[1], tf = row[2];
    const auto t = row[3].get<std::uint32_t>();
    SCOPED_TRACE(clock + " " + tf + " " + std::to_string(t));
    const std::vector<BAR> bar = {{t, 1, 1, 1, 1, 0, 0}};
    const std::int64_t shift = week == "mon" ? 259200 : 345600;
    // Where cuts says that this clock does not affect this timeframe, the bar goes through the
    // plain fold.
    const std::optional<Cut> cut =
        store::cuts(tf, store::parse_cut(clock)) ? store::parse_cut(clock) : std::nullopt;
    EXPECT_EQ(rolled(bar, store::period_of(tf), shift, cut).at(0).t, row[4].get<std::uint32_t>());
  }
  // A week that crossed the spring change keeps its one stamp for every bar.
  const std::vector<BAR> week = spaced(1710021600, 24 * 7 - 1, 3600);
  EXPECT_EQ(stamps(rolled(week, store::WEEK, 345600, store::parse_cut("120:us"))),
            (std::vector<std::uint32_t>{1710021600}));
}

TEST(Aggregate, MinuteRunsMakeTheCandlesThePageMakes) {
  const json cases_file = test::fixture("clock/runs.json");
  for (const json& c : cases_file["cases"]) {
    const std::string clock = c["clock"], tf = c["tf"];
    SCOPED_TRACE(clock + " " + tf);
    std::vector<BAR> minutes;
    for (const json& row : c["minutes"]) minutes.push_back(test::bar_of(row));
    const std::optional<Cut> cut =
        store::cuts(tf, store::parse_cut(clock)) ? store::parse_cut(clock) : std::nullopt;
    const std::vector<BAR> out =
        rolled(minutes, store::period_of(tf), c["week"] == "mon" ? 259200 : 345600, cut);
    json got = json::array();
    for (const BAR& b : out) got.push_back({b.t, b.o, b.h, b.l, b.c, b.v});
    EXPECT_EQ(got, c["candles"]);
  }
}

TEST(Aggregate, ARunTheAutumnChangeSendsBackJoinsTheCandleBeforeIt) {
  const json cases_file = test::fixture("clock/autumn.json");
  for (const json& c : cases_file["cases"]) {
    SCOPED_TRACE(c["tf"].get<std::string>());
    std::vector<BAR> minutes;
    for (const json& row : c["minutes"]) minutes.push_back(test::bar_of(row));
    const std::vector<BAR> out = rolled(minutes, store::period_of(c["tf"].get<std::string>()),
                                        c["week"] == "mon" ? 259200 : 345600,
                                        store::parse_cut(c["clock"].get<std::string>()));
    json got = json::array();
    for (const BAR& b : out) got.push_back({b.t, b.o, b.h, b.l, b.c, b.v});
    EXPECT_EQ(got, c["candles"]);
  }
  // The folded candle's spread is the floor of the mean over all its minutes.
  std::vector<BAR> m45;
  for (const json& row : cases_file["cases"][0]["minutes"]) {
    m45.push_back(test::bar_of(row));
  }
  // 2700 seconds is M45. The third candle took in four minutes with spreads 1, 1, 3 and 1, and 6 /
  // 4 gives 1.
  EXPECT_EQ(rolled(m45, 2700, 345600, store::parse_cut("60:eu"))[2].sp, (1u + 1 + 3 + 1) / 4);
}

class RollupTest : public ::testing::Test {
 protected:
  test::TempProfile profile;
};

TEST_F(RollupTest, TheRebuildWritesEveryDerivedFileFromTheMinutes) {
  // No minutes are stored yet: the rebuild still leaves a file of zero bytes for each derived
  // timeframe and reports 0. M1 is the source, so no file is asked for.
  const store::Counts none = store::rebuild_timeframes("EURUSD");
  for (const auto& [tf, n] : none) {
    EXPECT_EQ(n, 0) << tf;
    if (tf != "M1") {
      EXPECT_EQ(fs::file_size(store::bar_path("EURUSD", tf)), 0u) << tf;
    }
  }
  const std::vector<BAR> m1 =
      test::join(test::minutes(T0, 3000), test::minutes(T0 + 6 * DAY + 3600, 500));
  test::put_bars("EURUSD", "M1", m1);
  const store::Counts counts = store::rebuild_timeframes("EURUSD");
  for (std::size_t i = 0; i < store::TIMEFRAMES.size(); ++i) {
    const store::Timeframe& tf = store::TIMEFRAMES[i];
    SCOPED_TRACE(tf.name);
    EXPECT_EQ(counts[i].first, tf.name);
    const std::vector<BAR> want = i == 0 ? m1 : store::aggregate(m1, tf.seconds, 345600);
    EXPECT_EQ(counts[i].second, static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(store::load("EURUSD", tf.name), want);
  }
  EXPECT_EQ(counts[7].second, 2) << "Sunday weeks: the minutes of Sunday 2024-01-07 open a week";
}

TEST_F(RollupTest, TheWeekFileFollowsAChangedWeekStartOnce) {
  // One hour on Monday 2024-01-01 and one on Sunday 2024-01-07 from 22:00. Sunday weeks split them
  // into two candles, Monday weeks put both in one, so the number of candles shows which rule a
  // file was made by.
  const std::vector<BAR> m1 = test::join(test::minutes(T0, 60), test::minutes(1704664800, 60));
  test::put_bars("BTCUSD", "M1", m1);
  const std::vector<BAR> sunday_weeks = store::aggregate(m1, store::WEEK, 345600);
  ASSERT_EQ(sunday_weeks.size(), 2u);
  test::put_bars("BTCUSD", "W1", sunday_weeks);
  store::write_meta("BTCUSD", {{"week", "sun"}, {"mine", 1}});

  // Counting does not look at the week start; reading does.
  EXPECT_EQ(store::bar_count("BTCUSD", "W1"), 2);
  EXPECT_EQ(store::count_between("BTCUSD", 0, 2147483647, "W1"), 2);
  {
    // While a merge holds the instrument, the file is read as it stands.
    const auto held = store::writer("BTCUSD");
    std::thread([] { EXPECT_EQ(store::load("BTCUSD", "W1").size(), 2u); }).join();
  }
  EXPECT_EQ(store::read_meta("BTCUSD")["week"], "sun");

  // The first read with the writer free finds the summary at odds with the instrument's Monday
  // weeks: W1 is rebuilt from M1 and the summary's week rewritten, with its other member kept.
  EXPECT_EQ(store::window("BTCUSD", "W1", 0, 2147483647),
            store::aggregate(m1, store::WEEK, 259200));
  EXPECT_EQ(store::read_meta("BTCUSD"), json({{"week", "mon"}, {"mine", 1}}));

  // Once on the rule, W1 is not rebuilt again.
  test::put_bars("BTCUSD", "W1", sunday_weeks);
  // The summary now says mon, so the Sunday candles just put back come out unchanged: the summary
  // decides, not the file's contents.
  EXPECT_EQ(store::load("BTCUSD", "W1"), sunday_weeks);

  // No summary at all: nothing to go by, nothing is written.
  test::put_bars("ETHBTC", "M1", m1);
  test::put_bars("ETHBTC", "W1", sunday_weeks);
  EXPECT_EQ(store::load("ETHBTC", "W1"), sunday_weeks);
  EXPECT_FALSE(fs::exists(store::meta_path("ETHBTC")));
}

TEST(BaseFor, TheLargestStoredFileThatTilesTheLengthAndTheClock) {
  const std::optional<Cut> utc, hour = store::parse_cut("60:eu"),
                                tehran = store::parse_cut("210:ir");
  // A base must divide the length and also meet the clock's midnight. H5 is no multiple of H4 and
  // so takes H1; D1 at 60 minutes needs an hourly border, while 210 minutes fall on a half hour
  // and need M30.
  const std::vector<std::tuple<std::string, std::optional<Cut>, std::string>> cases = {
      {"D1", hour, "H1"},   {"W1", hour, "H1"}, {"D1", tehran, "M30"}, {"W1", tehran, "M30"},
      {"H2", utc, "H1"},    {"H5", hour, "H1"}, {"H4", hour, "H1"},    {"M90", hour, "M30"},
      {"M45", hour, "M15"}, {"M13", utc, "M1"}, {"M7", hour, "M1"},    {"M10", utc, "M5"},
  };
  for (const auto& [tf, cut, base] : cases) {
    EXPECT_EQ(store::detail::base_for(store::period_of(tf), cut), base) << tf;
  }
}

class WindowAnyTest : public RollupTest {
 protected:
  // Hours from Monday 2024-06-03 00:00 UTC for `days` days.
  std::vector<BAR> hours(int days) {
    std::vector<BAR> h1 = spaced(JUNE, days * 24, 3600);
    test::put_bars("EURUSD", "H1", h1);
    return h1;
  }
  static constexpr std::uint32_t JUNE = 1717372800;
  // In June this clock is 180 minutes ahead of UTC, so its days open at 21:00 UTC.
  const std::optional<Cut> athens = store::parse_cut("120:eu");
};

TEST_F(WindowAnyTest, AStoredTimeframeThatIsNotCutIsItsOwnFile) {
  // Marked files, so that what was read shows.
  const std::vector<BAR> d1 = spaced(JUNE, 10, DAY), h4 = spaced(JUNE, 60, 4 * 3600);
  test::put_bars("EURUSD", "D1", d1);
  test::put_bars("EURUSD", "H4", h4);
  test::put_bars("BTCUSD", "D1", d1);
  hours(10);
  store::Spent spent;
  // Arguments after the clock: candles wanted back from the end, candles wanted on from the start,
  // whether the instrument is downloaded directly, and where to report the bars read. A count of 0
  // sets no limit.
  EXPECT_EQ(store::window_any("EURUSD", "D1", 0, 2147483647, std::nullopt, 4, 0, false, &spent),
            std::vector<BAR>(d1.end() - 4, d1.end()));
  EXPECT_EQ(spent.bars, 4);
  EXPECT_EQ(store::window_any("BTCUSD", "D1", 0, 2147483647, athens, 0, 0, true), d1)
      << "an instrument downloaded directly is read in UTC whatever the clock";
  EXPECT_EQ(store::window_any("EURUSD", "H4", 0, 2147483647, store::parse_cut("210:ir")), h4);

  spent = {};
  const std::vector<BAR> cut = store::window_any("EURUSD", "H4", 0, 2147483647,
                                                 store::parse_cut("60:eu"), 0, 0, false, &spent);
  // 240 is ten days of hourly bars. With this clock H4 is not read from its own file, while 210:ir
  // above left it alone.
  EXPECT_EQ(spent.bars, 240) << "rolled up from H1";
  EXPECT_EQ(cut, rolled(store::load("EURUSD", "H1"), 14400, 345600, store::parse_cut("60:eu")));
}

TEST_F(WindowAnyTest, ACountCutsNoCandleShortAndReadsOnlyWhatTheCapNeeds) {
  const std::vector<BAR> h1 = hours(20);
  const std::int64_t t1 = JUNE + 12 * DAY - 3 * 3600;  // a midnight of the clock (21:00 UTC)
  store::Spent spent;
  const std::vector<BAR> last3 =
      store::window_any("EURUSD", "D1", 0, t1, athens, 3, 0, false, &spent);
  // Three candles are asked for and six days of hourly bars read, 144, so a candle the read begins
  // inside can be dropped without the answer falling short. The candle opening at t1 is outside
  // the window.
  EXPECT_EQ(spent.bars, (3 + 3) * 24);
  const std::vector<BAR> whole = rolled(h1, DAY, 345600, athens);
  const auto at = std::find_if(whole.begin(), whole.end(), [&](const BAR& b) { return b.t == t1; });
  ASSERT_NE(at, whole.end());
  EXPECT_EQ(last3, std::vector<BAR>(at - 3, at));

  // With fewer bars than the count, all of them are read and nothing is dropped.
  test::put_bars("EURUSD", "H1", std::vector<BAR>(h1.begin() + 100, h1.begin() + 110));
  const std::vector<BAR> few =
      store::window_any("EURUSD", "D1", 0, t1, athens, 3, 0, false, &spent);
  // The ten hours lie within one day of the clock and stay as a part candle. spent was not reset,
  // so 10 also shows that a call sets the figure and does not add to the 144.
  EXPECT_EQ(spent.bars, 10);
  EXPECT_EQ(few, rolled(std::vector<BAR>(h1.begin() + 100, h1.begin() + 110), DAY, 345600, athens));

  // Reading on from a moment: the candle the count ends inside is left out.
  test::put_bars("EURUSD", "H1", h1);
  const std::int64_t t0 = JUNE + 2 * DAY + 5 * 3600;
  const std::vector<BAR> next =
      store::window_any("EURUSD", "H5", t0, 2147483647, std::nullopt, 0, 4, false, &spent);
  // 35 hourly bars from 05:00 end with the one at 15:00 the next day. The candle opening there has
  // one of its five hours and must not be returned; the four wanted open at 05:00, 10:00, 15:00
  // and 20:00.
  EXPECT_EQ(spent.bars, (4 + 3) * 5);
  const std::vector<BAR> all5 = store::aggregate(h1, 5 * 3600, 345600);
  const auto from = std::find_if(all5.begin(), all5.end(), [&](const BAR& b) { return b.t >= t0; });
  EXPECT_EQ(next, std::vector<BAR>(from, from + 4));
}

TEST_F(WindowAnyTest, ACustomLengthPassesAGapInTheHistory) {
  // Ten half hours in January, then nothing until July: read by count, the
  // last candles before June are found however long the gap.
  test::put_bars("EURUSD", "M30", test::join(spaced(T0, 10, 1800), spaced(1719792000, 4, 1800)));
  // Three half hours make one candle: ten fill those at T0, T0 + 5400 and T0 + 10800 and leave one
  // bar for T0 + 16200. The last two are returned, the part one included; the July bars lie past
  // the end, 2024-06-01.
  const std::vector<BAR> got = store::window_any("EURUSD", "M90", 0, 1717200000, std::nullopt, 2);
  EXPECT_EQ(stamps(got), (std::vector<std::uint32_t>{T0 + 2 * 5400, T0 + 3 * 5400}));
}

TEST_F(WindowAnyTest, AWholeReadIsCappedAtTheMostSourceBars) {
  // 20000 minutes beyond the cap make sure the read is cut short. No count is asked for, so the
  // cap alone limits it, and the newest bars are the ones kept.
  const int n = static_cast<int>(store::MOST_SOURCE) + 20000;
  test::put_bars("EURUSD", "M1", test::minutes(T0, n));
  store::Spent spent;
  const std::vector<BAR> m13 = store::window_any("EURUSD", "M13", 0, 2147483647,
                                                 store::parse_cut("60"), 0, 0, false, &spent);
  EXPECT_EQ(spent.bars, store::MOST_SOURCE);
  const std::vector<BAR> tail = store::window("EURUSD", "M1", 0, 2147483647, store::MOST_SOURCE);
  std::vector<BAR> want = rolled(tail, 780, 345600, store::parse_cut("60"));
  want.erase(want.begin());  // the count cut through the first candle
  EXPECT_EQ(m13, want);
  EXPECT_TRUE(
      std::is_sorted(m13.begin(), m13.end(), [](const BAR& a, const BAR& b) { return a.t < b.t; }));
}

}  // namespace
}  // namespace tolmar
