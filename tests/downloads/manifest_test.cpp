// Download units and the manifest under a fixed clock.
#include "app/downloads/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using dates::Date;
using Keys = std::vector<std::string>;

// Unix seconds at `hour` o'clock on that day; settle times fall at midnight and are written with
// hour 0.
double at(const Date& d, int hour = 12) {
  return static_cast<double>(dates::to_unix(d) + hour * 3600);
}

class Units : public ::testing::Test {
 protected:
  test::TempProfile profile;
  test::FakeClock clock{at({2025, 6, 18})};
  // Moves the clock by the difference, which may be negative: a test can go back from June 2025 to
  // March 2024.
  void now(const Date& d, int hour = 12) { clock.advance(at(d, hour) - clock::now()); }
};

// Both ends are included; `from` above `to` gives no keys.
Keys years(int from, int to) {
  Keys out;
  for (int y = from; y <= to; ++y) out.push_back(std::to_string(y));
  return out;
}

TEST_F(Units, PlansCoverTheSpanInTheSourcesUnits) {
  struct Case {
    std::string name, symbol;
    std::optional<Date> start, end;
    Keys want;
  };
  // The source decides the unit: years for EURUSD and XAUUSD, months for BTCUSD, days for US30.
  // Without a start the plan begins at the instrument's first unit, and an end that is missing or
  // in the future becomes today, 2025-06-18. When the start is after the end, a year or month
  // holding both dates is still planned, while days give an empty plan.
  const Case cases[] = {
      {"a histdata pair from its first year", "EURUSD", std::nullopt, std::nullopt,
       years(2000, 2025)},
      {"an end in the future", "EURUSD", Date{2024, 3, 1}, Date{2030, 1, 1}, {"2024", "2025"}},
      {"a start before the first year",
       "XAUUSD",
       Date{1999, 5, 5},
       Date{2010, 1, 1},
       {"2009", "2010"}},
      {"a start after the end, one year", "EURUSD", Date{2024, 9, 1}, Date{2024, 2, 1}, {"2024"}},
      {"months to this month",
       "BTCUSD",
       Date{2025, 3, 31},
       std::nullopt,
       {"2025-03", "2025-04", "2025-05", "2025-06"}},
      {"months from the pair's first",
       "1INCHBUSD",
       Date{2021, 1, 1},
       Date{2021, 4, 30},
       {"2021-02", "2021-03", "2021-04"}},
      {"a start after the end, one month",
       "BTCUSD",
       Date{2024, 5, 20},
       Date{2024, 5, 3},
       {"2024-05"}},
      {"days without Saturdays",
       "US30",
       Date{2024, 3, 1},
       Date{2024, 3, 4},
       {"2024-03-01", "2024-03-03", "2024-03-04"}},
      {"days from the first year",
       "US30",
       Date{2012, 12, 30},
       Date{2013, 1, 2},
       {"2013-01-01", "2013-01-02"}},
      {"days to today", "US30", Date{2025, 6, 17}, Date{2026, 1, 1}, {"2025-06-17", "2025-06-18"}},
      {"a start after the end, days", "US30", Date{2024, 3, 4}, Date{2024, 3, 1}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch::plan(c.symbol, c.start, c.end), c.want) << c.name;
  // 2000 to 2025 with both ends is 26 years.
  EXPECT_EQ(fetch::plan("EURUSD").size(), 26u);
  EXPECT_THROW(fetch::plan("NOSUCH"), catalog::KeyError);
}

TEST_F(Units, GrowingUnitsAndSettleTimes) {
  now({2024, 3, 2});  // a Saturday
  // Daily units keep growing for today and the three days before it. The set goes by the calendar
  // alone, so it holds Saturday 2024-03-02, which a plan would leave out.
  EXPECT_EQ(fetch::volatile_units("US30"),
            (std::set<std::string>{"2024-03-02", "2024-03-01", "2024-02-29", "2024-02-28"}));
  EXPECT_EQ(fetch::volatile_units("EURUSD"), std::set<std::string>{"2024"});
  EXPECT_EQ(fetch::volatile_units("ETHBTC"), std::set<std::string>{"2024-03"});
  struct Case {
    const char *symbol, *unit;
    double settles;
  };
  // A year settles 35 days after its end, January 1 + 35 = February 5; a month or a day settles 3
  // days after, so February 2024 and February 29 both give March 4. A key that is no valid unit of
  // its source, such as month 13 or February 30, gives 0.
  const Case cases[] = {
      {"EURUSD", "2023", at({2024, 2, 5}, 0)},
      {"BTCUSD", "2023-12", at({2024, 1, 4}, 0)},
      {"BTCUSD", "2024-02", at({2024, 3, 4}, 0)},
      {"US30", "2024-02-29", at({2024, 3, 4}, 0)},
      {"BTCUSD", "202312", 0},
      {"BTCUSD", "2023-13", 0},
      {"EURUSD", "twenty", 0},
      {"US30", "2024-02-30", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fetch::settled_after(c.symbol, c.unit), c.settles) << c.unit;
}

TEST_F(Units, PendingUnitsByTheirStampsTheGrowingRuleAndTheMinuteFile) {
  // The moment the year 2023 settles; its stamp below is one second short of it.
  const double settles = at({2024, 2, 5}, 0);
  // Done units count as done only while the minute file exists, so some bars must be there first.
  test::put_bars("EURUSD", "M1", test::minutes(1700000000, 3));
  json m = json::object();
  m["done"] = {"2020", "2021", "2022", "2023", "2025", "2019"};
  m["empty"] = {"2018"};
  // A stamp may lie up to an hour ahead of the clock: 2021, at exactly 3600 seconds, is accepted,
  // and 2019, one second further, is not. 2025 is listed as done but is asked again because the
  // year is still running.
  m["at"] = {{"2022", settles},
             {"2023", settles - 1},
             {"2021", clock::now() + 3600},
             {"2019", clock::now() + 3601}};
  fetch::write_manifest("EURUSD", m);
  const Keys all = years(2017, 2025);
  // 2017 never fetched, 2019 stamped too far ahead, 2023 stamped before it
  // settled, 2024 never fetched, 2025 growing; 2020 without a stamp is final.
  EXPECT_EQ(fetch::pending("EURUSD", all), (Keys{"2017", "2019", "2023", "2024", "2025"}));
  // The answer keeps the order and the repeats of the question.
  EXPECT_EQ(fetch::pending("EURUSD", {"2024", "2020", "2024"}), (Keys{"2024", "2024"}));
  // Without minutes, done is done again; what was empty stays empty.
  std::filesystem::remove(store::bar_path("EURUSD", "M1"));
  // Only 2018 is left out now, the one year recorded as empty.
  EXPECT_EQ(fetch::pending("EURUSD", all),
            (Keys{"2017", "2019", "2020", "2021", "2022", "2023", "2024", "2025"}));
}

TEST_F(Units, TheManifestsBytesAndItsLenientReading) {
  json m = json::object();
  m["done"] = {"2024-01", "2024-02"};
  m["empty"] = {"2023-12"};
  m["at"] = {{"2023-12", 1704067200}, {"2024-01", 1706745600}, {"2024-02", 1709251200.5}};
  fetch::write_manifest("BTCUSD", m);
  // The file's exact form is fixed: one line, a space after each comma and colon, keys in the
  // order they were set, whole stamps without a decimal point and fractions kept.
  EXPECT_EQ(
      test::read_file(fetch::manifest_path("BTCUSD")),
      "{\"done\": [\"2024-01\", \"2024-02\"], \"empty\": [\"2023-12\"], \"at\": {\"2023-12\": "
      "1704067200, \"2024-01\": 1706745600, \"2024-02\": 1709251200.5}}");
  EXPECT_EQ(fetch::read_manifest("BTCUSD"), m);

  const json empty = json::parse(R"({"done": [], "empty": [], "at": {}})");
  // Damage is mended field by field: a missing or wrongly typed list becomes an empty one, while a
  // good "at" and unknown keys such as "more" stay where they were. Text that is not a JSON object
  // as a whole reads as an empty manifest.
  const std::pair<std::string, json> cases[] = {
      {"", empty},
      {"\xff\xfe not text", empty},
      {"{\"done\": [\"2024-01\"", empty},
      {"[\"2024-01\"]", empty},  // JSON, but no object: as damaged, never a failure
      {"17", empty},
      {R"({"done": ["2024-01"]})", json::parse(R"({"done": ["2024-01"], "empty": [], "at": {}})")},
      {R"({"at": {"x": 1}, "done": "2024-01", "empty": {}, "more": 1})",
       json::parse(R"({"at": {"x": 1}, "done": [], "empty": [], "more": 1})")},
  };
  for (const auto& [text, want] : cases) {
    test::put_file(fetch::manifest_path("BTCUSD"), text);
    // Comparing the dumped text makes the order of the keys count as well as their values.
    EXPECT_EQ(fetch::read_manifest("BTCUSD").dump(), want.dump()) << text;
  }
  std::filesystem::remove(fetch::manifest_path("BTCUSD"));
  EXPECT_EQ(fetch::read_manifest("BTCUSD"), empty);
  // A stamp that is no number counts as none: a done unit without a stamp is final.
  test::put_bars("BTCUSD", "M1", test::minutes(1700000000, 3));
  test::put_file(fetch::manifest_path("BTCUSD"),
                 R"({"done": ["2024-01", 7], "empty": [], "at": {"2024-01": "soon"}})");
  // The number 7 among the done units is passed over and does not spoil the entry beside it.
  EXPECT_EQ(fetch::pending("BTCUSD", {"2024-01", "2024-02"}), (Keys{"2024-02"}));
}

}  // namespace
}  // namespace tolmar
