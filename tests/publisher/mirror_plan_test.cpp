// The mirror job's planning under a clock that stands still: what is
// published, the backlog, when an instrument was last looked at, which
// instruments a run takes and how long each may download.
#include <gtest/gtest.h>

#include <sstream>

#include "app/downloads/manifest.hpp"
#include "app/mirror/listing.hpp"
#include "app/publisher/mirror_job.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

constexpr double SUNDAY = 1773568800;             // 2026-03-15 10:00:00 UTC
constexpr double SATURDAY_START = 1773446400;     // 2026-03-14 00:00:00 UTC
constexpr double TUESDAY = SUNDAY + 2 * 86400.0;  // 2026-03-17 10:00:00 UTC
constexpr double HOUR = 3600;

json piece() {
  return *jsonio::parse(R"([{"part": "2026-03", "file": "X-2026-03.qvdata", "sha": "a"}])");
}

class MirrorPlan : public ::testing::Test {
 protected:
  test::TempProfile profile_;
  test::FakeClock clock_{SUNDAY};
};

TEST_F(MirrorPlan, PublishedKeysTheListingBySymbol) {
  test::NetSandbox sandbox;
  test::FakeHistoryServer server{"/h"};
  std::ostringstream out;
  EXPECT_EQ(mirror_job::published(server.url(), out), json::object());
  EXPECT_EQ(out.str(), "  nothing usable published yet (" +
                           std::string(portable::NOTHING_PUBLISHED_SAID) + ")\n");

  server.index(*jsonio::parse(R"({"format": 2, "instruments": [
      {"symbol": "EURUSD", "bars": 1}, {"symbol": "GBPUSD"}, {"symbol": "EURUSD", "bars": 2}]})"));
  out.str("");
  const json index = mirror_job::published(server.url(), out);
  EXPECT_EQ(out.str(), "  2 instruments already published\n");
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index["EURUSD"]["bars"], 2) << "a later entry replaces an earlier one";

  server.index(*jsonio::parse(R"({"instruments": [{"bars": 1}]})"));
  EXPECT_THROW(mirror_job::published(server.url(), out), MissingKey);
  server.on("index.json", test::HttpReply(200, "[1]"));
  EXPECT_THROW(mirror_job::published(server.url(), out), Refusal);
}

TEST_F(MirrorPlan, TheBacklogCountsUnitsNeverFetched) {
  // HistData's units are years: from the first year up to this one, which
  // still grows but counts once it has been fetched.
  const std::size_t years = fetch::plan("EURUSD").size();
  ASSERT_GT(years, 5u);
  EXPECT_EQ(mirror_job::backlog("EURUSD"), static_cast<std::int64_t>(years));
  fetch::write_manifest("EURUSD", *jsonio::parse(R"({"done": ["2024", "2025", "2026", "1990"],
      "empty": ["2023", "2024"], "at": {}})"));
  EXPECT_EQ(mirror_job::backlog("EURUSD"), static_cast<std::int64_t>(years) - 4);
  EXPECT_THROW(mirror_job::backlog("NOPE"), Error);
}

TEST_F(MirrorPlan, AnInstrumentWasLastLookedAtWhenRefreshedElseAtItsLastBar) {
  const struct {
    const char* entry;
    double at;
  } cases[] = {
      {R"({"refreshed": 1000, "last": 500})", 1000},
      {R"({"refreshed": 0, "last": 500})", 500},
      {R"({"last": 500})", 500},
      {R"({"refreshed": null, "last": 0})", 0},
      {R"({})", 0},
  };
  for (const auto& c : cases) {
    const json entry = *jsonio::parse(c.entry);
    EXPECT_EQ(mirror_job::detail::checked_at(entry), c.at) << c.entry;
    EXPECT_DOUBLE_EQ(mirror_job::detail::age_hours(entry), (SUNDAY - c.at) / 3600.0) << c.entry;
  }
}

TEST_F(MirrorPlan, OnASundayWhatWasLookedAtSinceSaturdayRests) {
  const auto entry = [](double refreshed) {
    json e = json::object();
    e["refreshed"] = refreshed;
    return e;
  };
  EXPECT_TRUE(mirror_job::shut_all_day("EURUSD", entry(SATURDAY_START)));
  EXPECT_TRUE(mirror_job::shut_all_day("EURUSD", entry(SATURDAY_START), SUNDAY));
  EXPECT_FALSE(mirror_job::shut_all_day("EURUSD", entry(SATURDAY_START - 1)));
  EXPECT_FALSE(mirror_job::shut_all_day("EURUSD", nullptr));
  EXPECT_FALSE(mirror_job::shut_all_day("EURUSD", entry(SUNDAY), SUNDAY - 12 * HOUR))
      << "a Saturday";
  EXPECT_FALSE(mirror_job::shut_all_day("EURUSD", entry(TUESDAY), TUESDAY));
  EXPECT_FALSE(mirror_job::shut_all_day("BTCUSD", entry(SUNDAY))) << "a direct instrument";
}

// One index of every kind of entry, stamped relative to `now`.
json mixed_index(double now) {
  const auto with = [&](const char* fields, double refreshed) {
    json e = *jsonio::parse(fields);
    if (refreshed != 0) e["refreshed"] = now - refreshed;
    return e;
  };
  json index = json::object();
  index["USDJPY"] = with(R"({})", HOUR);  // no backlog field
  index["USDJPY"]["parts"] = piece();
  index["USDCAD"] = with(R"({"backlog": 3, "stalled": 2})", 3 * HOUR);
  index["USDCAD"]["parts"] = piece();
  index["USDCHF"] = with(R"({"backlog": 3, "stalled": 2})", 3 * HOUR);  // no parts
  index["AUDUSD"] = with(R"({"backlog": 0})", 20 * HOUR);
  index["AUDUSD"]["parts"] = piece();
  index["GBPUSD"] = with(R"({"backlog": 0})", 20.01 * HOUR);
  index["GBPUSD"]["parts"] = piece();
  for (const char* s : {"EURCHF", "EURGBP"}) {
    index[s] = with(R"({"backlog": 0})", 40 * HOUR);
    index[s]["parts"] = piece();
  }
  index["XAUUSD"] = with(R"({"backlog": 0})", 0);
  index["XAUUSD"]["last"] = now - 50 * HOUR;
  index["XAUUSD"]["parts"] = piece();
  index["BTCUSD"] = with(R"({"backlog": 0})", 21 * HOUR);
  index["BTCUSD"]["parts"] = piece();
  return index;
}

const std::vector<std::string> MIXED = {"NZDUSD", "EURUSD", "USDJPY", "USDCAD", "USDCHF", "AUDUSD",
                                        "GBPUSD", "EURCHF", "EURGBP", "XAUUSD", "BTCUSD"};

TEST_F(MirrorPlan, ChooseTakesBackfillsByPriorityThenTopUpsOldestFirst) {
  clock_.advance(TUESDAY - SUNDAY);
  // Backfilling: never published (EURUSD, NZDUSD) or without a backlog
  // field (USDJPY), by priority. USDCAD stalled and was looked at 3 hours
  // ago; USDCHF stalled too but has no pieces yet. AUDUSD is exactly 20
  // hours old, not due; GBPUSD is. EURCHF and EURGBP tie and keep their order.
  EXPECT_EQ(mirror_job::choose(MIXED, mixed_index(TUESDAY)),
            (std::vector<std::string>{"EURUSD", "USDJPY", "NZDUSD", "XAUUSD", "EURCHF", "EURGBP",
                                      "BTCUSD", "GBPUSD", "USDCHF"}));
  EXPECT_TRUE(mirror_job::choose({}, mixed_index(TUESDAY)).empty());
}

TEST_F(MirrorPlan, OnASundayChooseLeavesWhatWasSeenSinceSaturday) {
  // USDJPY (no backlog field) and GBPUSD were looked at since Saturday
  // 00:00; the direct BTCUSD never rests; never-published ones still come.
  EXPECT_EQ(mirror_job::choose(MIXED, mixed_index(SUNDAY)),
            (std::vector<std::string>{"EURUSD", "NZDUSD", "XAUUSD", "EURCHF", "EURGBP", "BTCUSD",
                                      "USDCHF"}));
}

TEST_F(MirrorPlan, APieceGoesUpAgainOnlyWhenItsDigestOrNameChanged) {
  const json fresh = *jsonio::parse(R"({"part": "2026-03", "file": "A-2026-03.qvdata",
      "bytes": 10, "bars": 5, "sha": "aa"})");
  const struct {
    json old;
    bool stale;
  } cases[] = {
      {nullptr, true},
      {*jsonio::parse(R"({"part": "2026-03", "file": "A-2026-03.qvdata", "sha": "bb"})"), true},
      {*jsonio::parse(R"({"part": "2026-03", "file": "A-2026-02.qvdata", "sha": "aa"})"), true},
      {*jsonio::parse(R"({"part": "2026-03", "file": "A-2026-03.qvdata", "bytes": 99,
          "bars": 1, "sha": "aa"})"),
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror_job::detail::stale(c.old, fresh), c.stale) << c.old;
}

TEST_F(MirrorPlan, EachInstrumentGetsAFairShareOfTheRunAtLeastItsFloor) {
  const struct {
    double deadline;
    std::int64_t remaining;
    double answer;
  } cases[] = {
      {0, 5, SUNDAY + 25 * 60},
      {SUNDAY + 2 * HOUR, 3, SUNDAY + 40 * 60},
      {SUNDAY + 2 * HOUR, 10, SUNDAY + 25 * 60},
      {SUNDAY + 2 * HOUR, 0, SUNDAY + 2 * HOUR},
      {SUNDAY + 2 * HOUR, 1, SUNDAY + 2 * HOUR},
      {SUNDAY + 10 * 60, 4, SUNDAY + 10 * 60},
      {SUNDAY - 60, 2, SUNDAY - 60},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(mirror_job::slice_for(c.deadline, c.remaining), c.answer)
        << c.deadline - SUNDAY << " " << c.remaining;
  }
}

}  // namespace
}  // namespace tolmar
