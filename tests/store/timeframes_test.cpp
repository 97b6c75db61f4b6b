/*
 * Checks how timeframe names, week starts and clock rules become seconds, and that the daylight
 * table matches the page's copy of it. A rule text is parsed into a Cut, which holds a base offset
 * in seconds and a rule name; that Cut then decides whether a timeframe is cut and which offset
 * applies at a given time. Expected values come from clock/instants.json or from literals in the
 * tests.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "app/profile/paths.hpp"
#include "app/store/dsttable.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
using store::Cut;

TEST(TimeframeNames, EveryNameHasItsSecondsAndOneSpelling) {
  const json cases_file = test::fixture("clock/instants.json");
  // A row holds the name, its seconds and whether that spelling is the canonical one.
  for (const json& row : cases_file["names"]) {
    const std::string tf = row[0];
    SCOPED_TRACE(tf);
    EXPECT_EQ(store::period_of(tf), row[1].get<std::int64_t>());
    EXPECT_EQ(store::canonical(tf), row[2].get<bool>());
  }
}

TEST(TimeframeNames, WeeksStartOnMondayOnlyForTheInstrumentsDownloadedDirectly) {
  // 1970-01-01 was a Thursday, so adding three days (259200) before dividing by a week puts the
  // boundaries on Mondays, and adding four (345600) puts them on Sundays. Lower case and a suffix
  // do not hide an instrument; unknown and empty names get the four days.
  EXPECT_EQ(store::week_shift("BTCUSD"), 259200);
  EXPECT_EQ(store::week_shift("ethbtc.p"), 259200);
  EXPECT_EQ(store::week_shift("EURUSD"), 345600);
  EXPECT_EQ(store::week_shift("NOSUCHPAIR"), 345600);
  EXPECT_EQ(store::week_shift(""), 345600);
}

TEST(ChartClock, RuleTextsAreParsedWithinTheirLimits) {
  using P = std::optional<Cut>;
  // The text is in minutes and the Cut in seconds: 120 becomes 7200. 45 is refused while 30
  // passes, and 840 is the last value accepted on either side of zero. For ir, au and usc the
  // accepted base is the smaller of the zone's two offsets, so 210:ir passes and 240:ir does not.
  // A bare 0 is no cut, but 0:eu is one, since its rule can still move the clock.
  const std::vector<std::pair<std::string, P>> cases = {
      {"", std::nullopt},
      {"0", std::nullopt},
      {"0:eu", Cut{0, "eu"}},
      {"120:eu", Cut{7200, "eu"}},
      {"-300:us", Cut{-18000, "us"}},
      {"-840", Cut{-50400, ""}},
      {"840", Cut{50400, ""}},
      {"210:ir", Cut{12600, "ir"}},
      {"600:au", Cut{36000, "au"}},
      {"-360:usc", Cut{-21600, "usc"}},
      {"240:ir", std::nullopt},
      {"-300:usc", std::nullopt},
      {"660:au", std::nullopt},
      {"45", std::nullopt},
      {"870", std::nullopt},
      {"-870", std::nullopt},
      {"+60", std::nullopt},
      {"60:EU", std::nullopt},
      {"60:", std::nullopt},
      {"12345", std::nullopt},
      {"-", std::nullopt},
      {"60:eu:us", std::nullopt},
      {" 60", std::nullopt},
      {"-0", std::nullopt},
      {"0030", Cut{1800, ""}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(store::parse_cut(text), want) << text;
}

TEST(ChartClock, TimeframesAreCutExactlyWhereThePageSendsTheClock) {
  const json cases_file = test::fixture("clock/instants.json");
  for (const json& row : cases_file["cut_for"]) {
    // An empty third column means that this timeframe is not cut for the clock; otherwise it is
    // the text sent, which must parse to the same Cut.
    const std::string clock = row[0], tf = row[1], sent = row[2];
    SCOPED_TRACE(clock + " " + tf);
    const std::optional<Cut> cut = store::parse_cut(clock);
    EXPECT_EQ(store::cuts(tf, cut), !sent.empty());
    if (!sent.empty()) {
      EXPECT_EQ(store::parse_cut(sent), cut) << "the text sent is the same clock";
    }
  }
  // Built by hand because parse_cut answers nullopt for a bare 0.
  EXPECT_FALSE(store::cuts("D1", Cut{0, ""}));
  EXPECT_FALSE(store::cuts("M7000", store::parse_cut("60")));
}

TEST(ChartClock, OffsetsFollowTheSundayRulesAndTheTable) {
  const json cases_file = test::fixture("clock/instants.json");
  for (const json& row : cases_file["offsets"]) {
    const std::string clock = row[0];
    const std::int64_t t = row[1];
    SCOPED_TRACE(clock + " at " + std::to_string(t));
    // The result of parse_cut is dereferenced, so a row's clock must be a text that it accepts.
    EXPECT_EQ(store::cut_offset(t, *store::parse_cut(clock)), row[2].get<std::int64_t>());
  }
  // Over an array spanning years, each time is judged in its own year.
  const std::vector<std::int64_t> times = {1143961200, 1711846800, 1730613600, 1710054000};
  EXPECT_EQ(store::cut_offsets(times, *store::parse_cut("-300:us")),
            (std::vector<std::int64_t>{-14400, -14400, -18000, -14400}));
  EXPECT_TRUE(store::cut_offsets({}, *store::parse_cut("60:eu")).empty());
}

TEST(ChartClock, SundaysOfAMonth) {
  // A third argument of 0 asks for the last Sunday, 1 or 2 for the first or second. The answer is
  // midnight UTC of that day.
  EXPECT_EQ(store::detail::sunday(2024, 3, 0), 1711843200);   // 2024-03-31
  EXPECT_EQ(store::detail::sunday(2024, 10, 0), 1729987200);  // 2024-10-27
  EXPECT_EQ(store::detail::sunday(2024, 3, 2), 1710028800);   // 2024-03-10
  EXPECT_EQ(store::detail::sunday(2024, 11, 1), 1730592000);  // 2024-11-03
  EXPECT_EQ(store::detail::sunday(2026, 2, 0), 1771718400);  // 2026-02-22: March begins on a Sunday
  EXPECT_EQ(store::detail::sunday(2026, 3, 1), 1772323200);  // 2026-03-01
}

// The page's copy of the table, read out of web/core/dsttable.js.
std::map<std::string, std::vector<std::pair<std::int64_t, int>>> page_table() {
  const std::string js = test::read_file(paths::app_dir() + "/web/core/dsttable.js");
  std::map<std::string, std::vector<std::pair<std::int64_t, int>>> out;
  const std::regex rule(R"(  (\w+): Object\.freeze\(\[)"), row(R"(^    \[(-?\d+), (-?\d+)\],$)");
  std::string current;
  std::size_t at = 0;
  while (at < js.size()) {
    const std::size_t end = js.find('\n', at);
    const std::string line = js.substr(at, end == std::string::npos ? std::string::npos : end - at);
    std::smatch m;
    if (std::regex_match(line, m, rule)) {
      current = m[1];
      // Creates the entry at once, so a zone without rows still counts in the size comparison.
      out[current];
    } else if (std::regex_match(line, m, row)) {
      out[current].emplace_back(std::stoll(m[1]), std::stoi(m[2]));
    }
    // A last line without a line end moves to the end of the text, which stops the loop.
    at = end == std::string::npos ? js.size() : end + 1;
  }
  return out;
}

TEST(DaylightTable, TheBackEndAndThePageHoldTheSameRows) {
  SCOPED_TRACE(
      "web/core/dsttable.js is kept in the tree; when the time-zone database changed, copy the "
      "build's generated/dsttable.js over it");
  const auto page = page_table();
  ASSERT_EQ(page.size(), dsttable::DST.size());
  for (const dsttable::Rule& rule : dsttable::DST) {
    SCOPED_TRACE(rule.name);
    const auto it = page.find(std::string(rule.name));
    ASSERT_NE(it, page.end());
    ASSERT_EQ(it->second.size(), rule.rows.size());
    for (std::size_t i = 0; i < rule.rows.size(); ++i) {
      EXPECT_EQ(it->second[i], std::make_pair(rule.rows[i].t, rule.rows[i].minutes)) << i;
    }
  }
}

TEST(DaylightTable, ItHoldsTheChangesOfItsThreeZones) {
  struct Shape {
    std::string name;
    std::size_t rows;
    std::int64_t first, last;
    std::set<int> offsets;
  };
  for (const Shape& s : std::vector<Shape>{{"ir", 60, 673216200, 1663788600, {270, 210}},
                                           {"au", 96, 636480000, 2138198400, {660, 600}},
                                           {"usc", 96, 638956800, 2140671600, {-300, -360}}}) {
    SCOPED_TRACE(s.name);
    const auto rows = dsttable::rows_of(s.name);
    ASSERT_EQ(rows.size(), s.rows);
    EXPECT_EQ(rows.front().t, s.first);
    EXPECT_EQ(rows.back().t, s.last);
    std::set<int> seen;
    // Neighbouring rows differ and just two offsets occur, so the rows must alternate between
    // them.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      seen.insert(rows[i].minutes);
      if (i > 0) {
        EXPECT_LT(rows[i - 1].t, rows[i].t);
        EXPECT_NE(rows[i - 1].minutes, rows[i].minutes) << "every row is a change";
      }
    }
    EXPECT_EQ(seen, s.offsets);
  }
  // Each row is looked up by its exact second, so a change moved by an hour is not found. For
  // instance 1173600000 is 2007-03-11 08:00 UTC, which is 02:00 at -360 minutes.
  const std::vector<std::tuple<std::string, std::int64_t, int>> telling = {
      {"ir", 673216200, 270},    {"ir", 1127331000, 210},  {"ir", 1206045000, 270},
      {"ir", 1663788600, 210},   {"au", 636480000, 600},   {"au", 967305600, 660},
      {"au", 1207411200, 600},   {"au", 1223136000, 660},  {"usc", 638956800, -300},
      {"usc", 1173600000, -300}, {"usc", 2140671600, -360}};
  for (const auto& [name, t, minutes] : telling) {
    const auto rows = dsttable::rows_of(name);
    const auto it =
        std::find_if(rows.begin(), rows.end(), [&](const dsttable::Row& r) { return r.t == t; });
    ASSERT_NE(it, rows.end()) << name << " " << t;
    EXPECT_EQ(it->minutes, minutes) << name << " " << t;
  }
  // parse_cut accepts eu as a rule, yet it has no rows, so the table is not the list of valid rule
  // names.
  EXPECT_TRUE(dsttable::rows_of("eu").empty());
}

}  // namespace
}  // namespace tolmar
