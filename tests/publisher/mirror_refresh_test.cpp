// The mirror job's work on one instrument, against a release served on
// 127.0.0.1: putting back what is published, the ticker, the entry of a
// freshly cut instrument and its removal from the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "app/downloads/manifest.hpp"
#include "app/mirror/mirror_fetch.hpp"
#include "app/mirror/portable.hpp"
#include "app/profile/paths.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/publisher/publish.hpp"
#include "app/store/store.hpp"
#include "tests/downloads/scripted.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_release.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;

constexpr double NOW = 1773568800;  // 2026-03-15 10:00:00 UTC

// Seconds since 1970 at the start of that day. The cast matches the 32-bit bar times, so a result
// can seed test::minutes and be compared with an entry's first and last fields.
std::uint32_t at(int y, int m, int d) {
  return static_cast<std::uint32_t>(store::to_unix({y, m, d}));
}

// Two stores are in play. published() fills the one under publisher_ and cuts its pieces into the
// release folder, which http_ serves; the job's own calls then work on the profile's store, which
// starts empty. Tests change the returned entry or the release folder in between to provoke the
// odd cases.
class InstrumentRefresh : public ::testing::Test {
 protected:
  // Stores `bars` in a publisher's store of its own and puts its pieces on
  // the release; answers the instrument's entry.
  json published(const std::vector<store::BAR>& bars, const std::string& symbol = "EURUSD") {
    // For the length of this call the data folder is the publisher's. Without the switch the bars
    // would land in the profile's store, and restore, which leaves a store with minutes alone,
    // would answer 0 and download nothing.
    const test::ScopedEnv theirs("QUORVANT_DATA", publisher_.path());
    store::merge_m1(symbol, bars);
    store::refresh_meta(symbol);
    const json entry = portable::publish_one(symbol, release_.folder());
    for (const json& p : entry["parts"]) {
      EXPECT_TRUE(test::readable_archive(release_.folder() + "/" + p["file"].get<std::string>()));
    }
    return entry;
  }
  std::vector<std::string> incoming() const {
    return test::list_folder(paths::root() + "/" + std::string(portable::INCOMING));
  }
  // Counts piece downloads since the test began, by file suffix, so a request for index.json does
  // not disturb the figure. It is not reset between two restores.
  int piece_requests() const {
    int n = 0;
    for (const test::HttpRequest& r : http_.requests()) n += r.path.ends_with(".qvdata");
    return n;
  }

  test::TempProfile profile_;
  test::FakeClock clock_{NOW};
  test::NetSandbox sandbox_;
  test::FakeHttp http_;
  // Built from http_, so http_ has to stay declared above it: members are set up in the order of
  // declaration and torn down in reverse.
  test::FakeRelease release_{http_};
  test::TempDir publisher_, out_;
};

// 80 bars in two blocks seven years apart. Under the clock of March 2026 they are cut into two
// pieces of 40 bars, the second named for 2026-02; the tests rely on both numbers.
const std::vector<store::BAR> HISTORY =
    test::join(test::minutes(at(2019, 4, 1), 40), test::minutes(at(2026, 2, 2), 40));

TEST_F(InstrumentRefresh, RestorePutsBackEveryPublishedPiece) {
  const json entry = published(HISTORY);
  ASSERT_EQ(entry["parts"].size(), 2u);
  // The second address ends in two slashes. Both must lead to the same request paths, hence the
  // check for a doubled slash below.
  for (const std::string& base : {release_.base_url(), release_.base_url() + "//"}) {
    // Empties the store before each round; otherwise the second restore would find the first one's
    // minutes and answer 0.
    mirror_job::forget("EURUSD");
    EXPECT_EQ(mirror_job::restore("EURUSD", base, entry), 80);
    EXPECT_EQ(store::load("EURUSD"), HISTORY);
    EXPECT_TRUE(incoming().empty());
  }
  for (const test::HttpRequest& r : http_.requests()) {
    EXPECT_EQ(r.path.find("//"), std::string::npos) << r.path;
  }
  // Two rounds of two pieces each.
  EXPECT_EQ(piece_requests(), 4);
}

TEST_F(InstrumentRefresh, RestoreTrustsAStoreThatHoldsMinutesAndNeedsAnEntry) {
  const json entry = published(HISTORY);
  // Five minutes are enough to count as a store in use: restore neither merges the published 80
  // bars nor asks for a piece.
  store::merge_m1("EURUSD", test::minutes(at(2026, 3, 2), 5));
  EXPECT_EQ(mirror_job::restore("EURUSD", release_.base_url(), entry), 0);
  EXPECT_EQ(store::bar_count("EURUSD"), 5);
  // A null entry stands for an instrument that is not in the index. That is an ordinary 0, not an
  // error.
  EXPECT_EQ(mirror_job::restore("GBPUSD", release_.base_url(), nullptr), 0);
  EXPECT_EQ(piece_requests(), 0);
  EXPECT_FALSE(fs::exists(paths::root() + "/incoming")) << "nothing made";
}

TEST_F(InstrumentRefresh, RestoreSkipsANameThatIsNotABareFileName) {
  json entry = published(HISTORY);
  // A copy of a real piece under a name that climbs out of the folder, placed first in the list.
  // With three parts listed, 80 bars and two requests show that the bad name is passed over before
  // a download and that the pieces behind it still arrive.
  json odd = entry["parts"][0];
  odd["file"] = "../EURUSD-archive.qvdata";
  entry["parts"].insert(entry["parts"].begin(), odd);
  EXPECT_EQ(mirror_job::restore("EURUSD", release_.base_url(), entry), 80);
  EXPECT_EQ(piece_requests(), 2);
}

TEST_F(InstrumentRefresh, AFailedImportEndsRestoreWithTheScratchFolderEmpty) {
  json entry = published(HISTORY);
  // Overwrites the second piece on the release. Pieces are imported one after the other, so the 40
  // bars of 2019 are already in the store when this one fails.
  release_.put("EURUSD-2026-02.qvdata", "not a bundle at all");
  EXPECT_THROW(mirror_job::restore("EURUSD", release_.base_url(), entry), Error);
  EXPECT_TRUE(incoming().empty());
  EXPECT_EQ(store::bar_count("EURUSD"), 40) << "the piece before it stays";

  // Needed because the 40 bars left by the failed restore would make the next one return at once,
  // without reaching the missing file.
  mirror_job::forget("EURUSD");
  entry["parts"][0]["file"] = "EURUSD-gone.qvdata";
  EXPECT_THROW(mirror_job::restore("EURUSD", release_.base_url(), entry), net::NotFound);
  EXPECT_TRUE(incoming().empty());
}

TEST(MirrorTicker, ItsLineGroupsTheMinutes) {
  const json snapshot =
      *jsonio::parse(R"({"symbol": "X", "total": 40, "done": 12, "bars": 1234567})");
  // The symbol is not part of the line, and commas are set in threes from the right: 1234567
  // becomes 1,234,567, while 999 stays bare.
  EXPECT_EQ(mirror_job::detail::tick_line(snapshot), "    12/40 units  1,234,567 bars");
  EXPECT_EQ(
      mirror_job::detail::tick_line(*jsonio::parse(R"({"total": 3, "done": 0, "bars": 999})")),
      "    0/3 units  999 bars");
}

TEST_F(InstrumentRefresh, ADownloadShowsItIsAliveOnlyWhileItRuns) {
  // Each year takes a while to arrive; the ticker, told to look every 20 ms,
  // prints while the download runs and never after it.
  test::ScriptedReaders readers([](const std::string&, const std::string& key) {
    // USDX is fetched by year, so the key converts straight to a number; each year yields two bars
    // on 2 March.
    test::Outcome o = test::Outcome::of(test::minutes(at(std::stoi(key), 3, 2), 2));
    // Three times the ticker's interval of 20 ms, so that a tick falls due even while a single
    // year is on its way.
    o.sleep_ms = 60;
    return o;
  });
  std::ostringstream out;
  const auto progress = mirror_job::detail::with_ticker("USDX", 0, out, 0.02);
  // Copied as soon as with_ticker returns. The comparison at the end of this block is against this
  // copy, so a late line would show up.
  const std::string said = out.str();
  const json snap = progress->snapshot();
  EXPECT_EQ(snap["total"], static_cast<std::int64_t>(fetch::plan("USDX").size()));
  EXPECT_EQ(snap["done"], snap["total"]);
  std::istringstream lines(said);
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(    \d+/\d+ units  [\d,]+ bars)"))) << line;
  }
  // Without this check the loop above would pass on empty output, since it would have no line to
  // test.
  EXPECT_GT(count, 0);
  clock::sleep(0.1);
  EXPECT_EQ(out.str(), said) << "nothing after the download";

  // At the usual 15 seconds, a short download prints nothing.
  test::ScriptedReaders quick(
      [](const std::string&, const std::string&) { return test::Outcome{}; });
  std::ostringstream quiet;
  // Drops what the first download stored, so the second starts from an empty folder.
  mirror_job::forget("USDX");
  mirror_job::with_ticker("USDX", 0, quiet);
  EXPECT_EQ(quiet.str(), "");
}

TEST_F(InstrumentRefresh, AFailedDownloadPassesOnOnceTheTickerHasStopped) {
  std::ostringstream out;
  EXPECT_THROW(mirror_job::with_ticker("NOPE", 0, out), Error);
}

TEST_F(InstrumentRefresh, PackPiecesBuildsTheEntryTheIndexCarries) {
  store::merge_m1("EURUSD", HISTORY);
  store::refresh_meta("EURUSD");
  // Marks two years as fetched, which is why the backlog expected below is the length of the plan
  // less 2.
  fetch::write_manifest("EURUSD",
                        *jsonio::parse(R"({"done": ["2019", "2026"], "empty": [], "at": {}})"));
  const json entry = mirror_job::pack_pieces("EURUSD", out_.path(), nullptr, 80);
  std::vector<std::string> keys;
  // The json type keeps fields in the order they were added, so the comparison fixes the order of
  // the fields in the index as well as their names.
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "parts", "bytes", "bars", "first", "last",
                                            "has_spread", "backlog", "ticks_from", "stalled",
                                            "refreshed"}));
  EXPECT_EQ(entry["symbol"], "EURUSD");
  EXPECT_EQ(entry["bars"], 80);
  EXPECT_EQ(entry["parts"].size(), 2u);
  EXPECT_EQ(entry["first"], at(2019, 4, 1));
  // The block's 40 bars begin at midnight, so the last one opens at minute 39, 2340 seconds later.
  EXPECT_EQ(entry["last"], at(2026, 2, 2) + 39 * 60);
  EXPECT_EQ(entry["has_spread"], true);
  EXPECT_EQ(entry["backlog"], static_cast<std::int64_t>(fetch::plan("EURUSD").size()) - 2);
  EXPECT_EQ(entry["ticks_from"], 2019);
  // Years are still missing, but the run gained 80 bars, and a gain keeps the count at 0.
  EXPECT_EQ(entry["stalled"], 0);
  EXPECT_EQ(entry["refreshed"], static_cast<std::int64_t>(NOW));
  for (const json& p : entry["parts"]) {
    EXPECT_TRUE(test::readable_archive(out_ / p["file"].get<std::string>()));
  }

  // An instrument with no bars in the store gives null instead of an entry with empty parts, and
  // no piece is written for it.
  EXPECT_TRUE(mirror_job::pack_pieces("GBPUSD", out_ / "none").is_null());
  EXPECT_FALSE(fs::exists(out_ / "none/GBPUSD-2026-02.qvdata"));
}

TEST_F(InstrumentRefresh, StalledCountsRunsThatGainedNothingWhileHistoryIsMissing) {
  store::merge_m1("EURUSD", HISTORY);
  store::refresh_meta("EURUSD");
  // Packs the same store again with a different previous entry and gain; these two and the backlog
  // decide the count.
  const auto stalled = [&](const json& was, std::int64_t gained) {
    return mirror_job::pack_pieces("EURUSD", out_.path(), was, gained)["stalled"];
  };
  const json one = *jsonio::parse(R"({"stalled": 1})");
  // No gain with history missing adds one to the old count, 1 to 2. The next lines show a gain
  // resetting it, and a missing entry or a count that is not a number being taken as 0 and so
  // giving 1.
  EXPECT_EQ(stalled(one, 0), 2);
  EXPECT_EQ(stalled(one, 10), 0);
  EXPECT_EQ(stalled(nullptr, 0), 1);
  EXPECT_EQ(stalled(*jsonio::parse(R"({"stalled": "x"})"), 0), 1);

  // Once every unit has been fetched nothing is missing, whatever was before.
  json done = json::array();
  // With every planned unit listed as done the backlog is 0, which clears even a count of 5
  // without a gain.
  for (const std::string& u : fetch::plan("EURUSD")) done.push_back(u);
  json m = *jsonio::parse(R"({"empty": [], "at": {}})");
  m["done"] = done;
  fetch::write_manifest("EURUSD", m);
  EXPECT_EQ(stalled(*jsonio::parse(R"({"stalled": 5})"), 0), 0);
}

TEST_F(InstrumentRefresh, TicksFromFollowsTheDayFeed) {
  const auto meta_first = [](std::int64_t first) {
    json m = json::object();
    m["first"] = first;
    return m;
  };
  EXPECT_EQ(mirror_job::detail::ticks_from("USDX", meta_first(at(2019, 1, 1))), std::nullopt)
      << "HistData without a day-feed code";
  EXPECT_EQ(mirror_job::detail::ticks_from("BTCUSD", meta_first(at(2019, 1, 1))), std::nullopt);
  // The answer is the year of the first stored bar, but not before 2003: 2001 is raised to 2003,
  // 2017 stands, and a meta without a first bar gives 2003 as well.
  EXPECT_EQ(mirror_job::detail::ticks_from("EURUSD", meta_first(at(2001, 5, 1))), 2003);
  EXPECT_EQ(mirror_job::detail::ticks_from("EURUSD", meta_first(at(2017, 5, 1))), 2017);
  EXPECT_EQ(mirror_job::detail::ticks_from("US30", json::object()), 2003);
  // The last day of a year still belongs to that year.
  EXPECT_EQ(mirror_job::detail::ticks_from("US30", meta_first(at(2024, 12, 31))), 2024);
  EXPECT_THROW(mirror_job::detail::ticks_from("NOPE", json::object()), Error);
}

TEST_F(InstrumentRefresh, ForgetRemovesTheFolderAndMindsNoneMissing) {
  store::merge_m1("EURUSD", HISTORY);
  ASSERT_TRUE(fs::exists(store::sym_dir("EURUSD")));
  mirror_job::forget("EURUSD");
  EXPECT_FALSE(fs::exists(store::sym_dir("EURUSD")));
  EXPECT_NO_THROW(mirror_job::forget("EURUSD"));
  EXPECT_NO_THROW(mirror_job::forget("GBPUSD"));
}

}  // namespace
}  // namespace tolmar
