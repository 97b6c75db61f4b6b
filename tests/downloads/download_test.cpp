// The download run over scripted readers under a fixed clock.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "app/downloads/fetch.hpp"
#include "app/downloads/manifest.hpp"
#include "app/downloads/stops.hpp"
#include "app/platform/files.hpp"
#include "app/sources/dukascopy.hpp"
#include "app/store/store.hpp"
#include "tests/downloads/scripted.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using dates::Date;
using test::Outcome;
using test::ScriptedReaders;

// Unix seconds at `hour` o'clock on that day, noon unless told otherwise.
double at(const Date& d, int hour = 12) {
  return static_cast<double>(dates::to_unix(d) + hour * 3600);
}

// One bar in the first minute of the unit `key`.
std::vector<store::BAR> bar_of(const std::string& key) {
  // Seven characters are a month, "2024-01", and get a first day added; anything else must already
  // be a full date, since the parsed result is used unchecked. "2024-01" gives a bar at 1704067200
  // + 60 = 1704067260.
  const Date d = key.size() == 7 ? *dates::parse_iso(key + "-01") : *dates::parse_iso(key);
  const auto t = static_cast<std::uint32_t>(dates::to_unix(d) + 60);
  return {{t, 100, 105, 95, 101, 0, 3}};
}

// Renames counted by their target's name; the nth rename to M1.bin can be made to fail.
class CountingFiles : public platform::FileOps {
 public:
  // Puts itself in place of the program's file operations for as long as it lives, so a test can
  // tell how often a file was stored from the renames onto its name.
  CountingFiles() { platform::set_files(this); }
  ~CountingFiles() override { platform::set_files(nullptr); }
  void rename(const std::string& from, const std::string& to) override {
    const std::string name = std::filesystem::path(to).filename().string();
    int n;
    {
      // Counted before the rename is tried, so a rename made to fail is counted too. The lock
      // covers the count alone and is released before the file is touched.
      std::lock_guard hold(lock_);
      n = ++counts_[name];
    }
    if (name == "M1.bin" && n == fail_m1_at) throw OsError(28, "no space left", to);
    FileOps::rename(from, to);
  }
  int count(const std::string& name) {
    std::lock_guard hold(lock_);
    return counts_[name];
  }
  // Counts start at 1, so 0 never matches and nothing fails. Set it before the run starts.
  int fail_m1_at = 0;

 private:
  std::mutex lock_;
  std::map<std::string, int> counts_;
};

class Run : public ::testing::Test {
 protected:
  // Both hooks outlast the fixture; null and 0 put the program's own free space and chunk size
  // back for the next test.
  void TearDown() override {
    fetch::detail::set_free_space(nullptr);
    fetch::detail::set_flush_every(0);
  }
  test::TempProfile profile;
  // Late enough that the months asked for below, up to 2024-10, have settled: once recorded as
  // done they are not pending again.
  test::FakeClock clock{at({2024, 12, 20})};
  CountingFiles files;
};

// The day `n` pending days of US30 from 2023-01-01 end on.
Date end_of_days(std::size_t n) {
  // `n` must be at least 1. Saturdays are passed over because the plan for US30 has none, so the
  // date returned is itself a counted day. From Sunday 2023-01-01, n = 6 ends on Friday the 6th
  // and n = 7 on Sunday the 8th; n = 400 ends on 2024-04-10.
  Date d{2023, 1, 1};
  std::size_t count = 0;
  for (;; d = dates::add_days(d, 1)) {
    if (dates::weekday(d) != 6 && ++count == n) return d;
  }
}

// With the usual chunk size, a chunk is stored by one rename of M1.bin and recorded by one of
// manifest.json, so the renames count the chunks. Each scripted day brings one bar, which makes
// bars and units the same number.
TEST_F(Run, FourHundredUnitsAreOneChunkAndFourHundredAndOneAreTwo) {
  ScriptedReaders r(
      [](const std::string&, const std::string& key) { return Outcome::of(bar_of(key)); });
  const json meta = fetch::download("US30", Date{2023, 1, 1}, end_of_days(400));
  EXPECT_EQ(meta["bars"], 400);
  EXPECT_EQ(files.count("M1.bin"), 1);
  EXPECT_EQ(files.count("manifest.json"), 1);
  // One more unit, on a fresh store folder's count: two merges, two records.
  std::filesystem::remove_all(store::sym_dir("US30"));
  fetch::Progress prog("US30", 0);
  fetch::download("US30", Date{2023, 1, 1}, end_of_days(401), 0, &prog);
  // The counter runs on from the first download: its one rename, then two for the chunks of 400
  // units and of 1.
  EXPECT_EQ(files.count("M1.bin"), 1 + 2);
  EXPECT_EQ(files.count("manifest.json"), 1 + 2);
  const json snap = prog.snapshot();
  EXPECT_EQ(snap["total"], 401);
  EXPECT_EQ(snap["done"], 401);
  EXPECT_EQ(snap["bars"], 401);
  EXPECT_EQ(snap["message"], "");
  EXPECT_EQ(snap["finished"], true);
  EXPECT_EQ(prog.arrived, 401);
  EXPECT_LE(r.most_in_flight(), 16);
}

// The 40 ms sleep keeps requests open long enough to overlap; with instant answers the upper
// limits would prove little and the lower one could fail. January 2023 to October 2024 is 12 + 10
// = 22 months.
TEST_F(Run, WorkersFollowTheSourceOrTheCaller) {
  ScriptedReaders r([](const std::string&, const std::string& key) {
    Outcome o = Outcome::of(bar_of(key));
    o.sleep_ms = 40;
    return o;
  });
  fetch::download("BTCUSD", Date{2023, 1, 1}, Date{2024, 10, 31}, 2);
  EXPECT_EQ(r.calls("binance"), 22);
  EXPECT_LE(r.most_in_flight(), 2);
  ScriptedReaders wide([](const std::string&, const std::string& key) {
    Outcome o = Outcome::of(bar_of(key));
    o.sleep_ms = 40;
    return o;
  });
  // No worker count is given, so the source's own applies. Another symbol is used because the
  // months of BTCUSD are already recorded.
  fetch::download("ETHUSD", Date{2023, 1, 1}, Date{2024, 10, 31});
  EXPECT_LE(wide.most_in_flight(), 4);
  EXPECT_GE(wide.most_in_flight(), 2);
}

TEST_F(Run, APastDeadlineOrAFullDiskStopsBeforeTheFirstUnit) {
  ScriptedReaders r(
      [](const std::string&, const std::string& key) { return Outcome::of(bar_of(key)); });
  fetch::Progress late("BTCUSD", 0);
  // The deadline is a moment on the program's clock, here one second in the past. It ends the run
  // as a cancel with a message of its own, and download still returns its summary.
  const json meta =
      fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 6, 30}, 0, &late, clock::now() - 1);
  EXPECT_EQ(r.calls("binance"), 0);
  EXPECT_TRUE(meta.is_object());
  EXPECT_TRUE(late.cancelled);
  EXPECT_TRUE(late.finished);
  EXPECT_EQ(late.message, fetch::OUT_OF_TIME_SAID);

  fetch::detail::set_free_space([] { return std::int64_t{100000000}; });
  fetch::Progress full("BTCUSD", 0);
  fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 6, 30}, 0, &full);
  EXPECT_EQ(r.calls("binance"), 0);
  EXPECT_EQ(full.message, fetch::DISK_FULL_SAID);
  // The shortage is reported as a single entry in `failed`, not one for each month, and that entry
  // makes ok() false.
  ASSERT_EQ(full.failed.size(), 1u);
  EXPECT_EQ(full.failed[0], "disk: 0.1 GB free, 0.6 needed");
  EXPECT_FALSE(full.ok());
}

// One worker and chunks of four: the cancel is raised while the third month is being answered.
// That month still counts, the fourth is never asked for, and the unfilled chunk of three is
// stored and recorded all the same.
TEST_F(Run, ACancelMidChunkKeepsWhatArrivedAndStartsNothingMore) {
  fetch::detail::set_flush_every(4);
  fetch::Progress prog("BTCUSD", 0);
  std::atomic<int> n{0};
  ScriptedReaders r([&](const std::string&, const std::string& key) {
    if (++n == 3) prog.cancelled = true;
    return Outcome::of(bar_of(key));
  });
  fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 10, 31}, 1, &prog);
  EXPECT_EQ(r.calls("binance"), 3);
  EXPECT_EQ(prog.done, 3);
  EXPECT_EQ(store::bar_count("BTCUSD"), 3);
  EXPECT_EQ(fetch::read_manifest("BTCUSD")["done"], json({"2024-01", "2024-02", "2024-03"}));
  EXPECT_TRUE(prog.finished);
  // A cancel by the caller leaves the message empty, unlike a passed deadline, which also sets
  // `cancelled`.
  EXPECT_EQ(prog.message, "");
}

// A unit whose request the cancel stopped on its way is neither done nor
// failed: the run reads as the trader left it, with what arrived kept.
TEST_F(Run, AUnitStoppedOnItsWayByACancelIsNeitherDoneNorFailed) {
  fetch::Progress prog("BTCUSD", 0);
  std::atomic<int> n{0};
  // The return type is spelled out because a braced list gives the compiler nothing to deduce it
  // from.
  ScriptedReaders r([&](const std::string&, const std::string& key) -> Outcome {
    if (++n < 3) return Outcome::of(bar_of(key));
    prog.cancelled = true;
    return {Outcome::cancelled};
  });
  fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 10, 31}, 1, &prog);
  EXPECT_EQ(r.calls("binance"), 3);
  // Two, where the test above has three: there the month under way at the cancel was answered,
  // here its request was cut short. It stays out of `failed` too, so ok() holds.
  EXPECT_EQ(prog.done, 2);
  EXPECT_EQ(prog.failed, std::vector<std::string>{});
  EXPECT_EQ(fetch::read_manifest("BTCUSD")["done"], json({"2024-01", "2024-02"}));
  EXPECT_TRUE(prog.finished);
  EXPECT_TRUE(prog.ok());
  EXPECT_EQ(prog.message, "");
}

// Chunks of three with one worker: January to March are stored and recorded, April to June are
// fetched, and their merge fails. The error leaves download itself, so July to September are never
// asked for, which makes six calls, and `finished` stays false.
TEST_F(Run, AMergeFailingOnTheSecondChunkLeavesTheFirstOnDisk) {
  fetch::detail::set_flush_every(3);
  files.fail_m1_at = 2;
  ScriptedReaders r(
      [](const std::string&, const std::string& key) { return Outcome::of(bar_of(key)); });
  fetch::Progress prog("BTCUSD", 0);
  EXPECT_THROW(fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 9, 30}, 1, &prog), OsError);
  EXPECT_EQ(store::bar_count("BTCUSD"), 3);
  // April to June are absent because months are recorded after their bars are stored; the other
  // order would list months whose minutes were lost.
  EXPECT_EQ(fetch::read_manifest("BTCUSD")["done"], json({"2024-01", "2024-02", "2024-03"}));
  EXPECT_FALSE(prog.finished);
  EXPECT_EQ(r.calls("binance"), 6);
}

// The names cross over: a unit the source does not have goes into the manifest's "empty" list,
// while one that was answered without bars goes into "done". Blocked and wrong answers are not
// recorded at all, which is what leaves them pending.
TEST_F(Run, OutcomesOfUnitsAndTheirRecords) {
  ScriptedReaders r([](const std::string&, const std::string& key) -> Outcome {
    if (key == "2024-02") return {Outcome::not_found};
    if (key == "2024-03") return {Outcome::empty};
    if (key == "2024-04") return {Outcome::blocked};
    if (key == "2024-05") return {Outcome::wrong};
    return Outcome::of(bar_of(key));
  });
  fetch::Progress prog("BTCUSD", 0);
  fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 5, 31}, 0, &prog);
  const json m = fetch::read_manifest("BTCUSD");
  // The fake clock stands still during the run, so the stamps can be compared exactly, in whole
  // seconds.
  const auto now = static_cast<std::int64_t>(clock::now());
  EXPECT_EQ(m["done"], json({"2024-01", "2024-03"}));
  EXPECT_EQ(m["empty"], json({"2024-02"}));
  EXPECT_EQ(m["at"].size(), 3u);
  for (const char* key : {"2024-01", "2024-02", "2024-03"}) EXPECT_EQ(m["at"][key], now) << key;
  // `done` counts units dealt with, failed ones included; `arrived` counts January alone, the one
  // that brought a bar.
  EXPECT_EQ(prog.done, 5);
  EXPECT_EQ(prog.arrived, 1);
  EXPECT_EQ(prog.blocked, 1);
  ASSERT_EQ(prog.failed.size(), 2u);
  EXPECT_EQ(prog.message, fetch::BLOCKED_SAID);
  // The failed units are pending again; the others are not.
  EXPECT_EQ(fetch::pending("BTCUSD", fetch::plan("BTCUSD", Date{2024, 1, 1}, Date{2024, 5, 31})),
            (std::vector<std::string>{"2024-04", "2024-05"}));
}

TEST_F(Run, EveryUnitOfflineMergesAndRecordsNothing) {
  ScriptedReaders r(
      [](const std::string&, const std::string&) { return Outcome{Outcome::offline}; });
  fetch::Progress prog("BTCUSD", 0);
  fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 5, 31}, 0, &prog);
  // The run stops once three units in a row found no connection; units
  // already under way when it stopped end as they may.
  EXPECT_GE(prog.failed.size(), 3u);
  EXPECT_EQ(prog.offline, static_cast<std::int64_t>(prog.failed.size()));
  // With nothing to merge, neither file is even rewritten.
  EXPECT_EQ(files.count("M1.bin"), 0);
  EXPECT_EQ(files.count("manifest.json"), 0);
  EXPECT_EQ(prog.message, fetch::OFFLINE_SAID);
  EXPECT_FALSE(prog.ok());
}

TEST_F(Run, AnOfflineRunStopsAtThreeFailuresInARowAndCountsNothingAsArrived) {
  // Ten years of months, one at a time so the order is fixed.
  ScriptedReaders r(
      [](const std::string&, const std::string&) { return Outcome{Outcome::offline}; });
  fetch::Progress prog("BTCUSD", 0);
  fetch::download("BTCUSD", Date{2014, 1, 1}, Date{2023, 12, 31}, 1, &prog);
  // Not pinned to 120, because a plan starts no earlier than the instrument's first month.
  EXPECT_GT(prog.total, 3);
  EXPECT_EQ(prog.failed.size(), 3u);
  EXPECT_EQ(prog.done, 3);
  // Zero arrived is not the same as no value: `arrived` stays unset when a run had nothing to
  // fetch.
  EXPECT_EQ(prog.arrived, std::optional<std::int64_t>(0));
  EXPECT_TRUE(prog.finished);
  EXPECT_EQ(prog.message, fetch::OFFLINE_SAID);
  EXPECT_FALSE(prog.ok());

  // An answer between offline failures starts the count again: the run goes
  // on past them and keeps what came.
  int n = 0;
  ScriptedReaders flaky([&](const std::string&, const std::string& key) {
    // Two failures, then an answer, four times over: the row never reaches three, so all twelve
    // months are tried, 8 fail and 4 arrive. Despite the 8 failures ok() is true.
    return ++n % 3 == 0 ? Outcome::of(bar_of(key)) : Outcome{Outcome::offline};
  });
  fetch::Progress again("BTCUSD", 0);
  fetch::download("BTCUSD", Date{2023, 1, 1}, Date{2023, 12, 31}, 1, &again);
  EXPECT_EQ(again.done, 12);
  EXPECT_EQ(again.failed.size(), 8u);
  EXPECT_EQ(again.arrived, std::optional<std::int64_t>(4));
  EXPECT_TRUE(again.ok());
}

TEST_F(Run, NothingPendingStillFetchesFundingAndSaysSo) {
  // As for the perpetual in the whole-download tests, the step is set by hand before the run and
  // forgotten at the end.
  catalog::remember_step("BTCUSD.P", 0.1);
  ScriptedReaders r([](const std::string& route, const std::string& key) {
    Outcome o = Outcome::of(bar_of(key));
    if (route == "funding") o.stamps = {{static_cast<std::uint32_t>(bar_of(key)[0].t), 0.0001}};
    return o;
  });
  fetch::download("BTCUSD.P", Date{2024, 1, 1}, Date{2024, 3, 31});
  // Taken after the first run, so the check below shows that the second one, with no unit to
  // record, leaves the manifest alone.
  const int manifests = files.count("manifest.json");
  fetch::Progress again("BTCUSD.P", 0);
  clock.advance(10 * 86400.0);
  const json meta = fetch::download("BTCUSD.P", Date{2024, 1, 1}, Date{2024, 3, 31}, 0, &again);
  EXPECT_EQ(files.count("manifest.json"), manifests);
  EXPECT_EQ(again.total, 0);
  EXPECT_FALSE(again.arrived);
  EXPECT_TRUE(again.finished);
  EXPECT_EQ(again.message, fetch::ALREADY_COMPLETE_SAID);
  EXPECT_EQ(meta["bars"], 3);
  // Still the three calls of the first run; funding is asked for by both runs, 3 + 3.
  EXPECT_EQ(r.calls("binance"), 3);
  // The stamps sit at the start of the months: no month is complete, all are asked again.
  EXPECT_EQ(r.calls("funding"), 6);
  catalog::detail::forget_steps();
}

TEST_F(Run, AFlushAddsToTheFileAsItIsThen) {
  fetch::detail::set_flush_every(2);
  std::atomic<int> n{0};
  ScriptedReaders r([&](const std::string&, const std::string& key) {
    // Between the first and second flush another writer (a trim, another
    // run) changes the record.
    if (++n == 3) {
      // With chunks of two and one worker, January and February are already flushed when the third
      // request comes, so this overwrites their record. The next flush has to read the file again:
      // adding to a copy kept in memory would bring 2024-01 back and lose 2023-05.
      json m = fetch::read_manifest("BTCUSD");
      m["done"] = json({"2024-02", "2023-05"});
      m["at"] = json({{"2023-05", 1}, {"2024-02", 2}});
      fetch::write_manifest("BTCUSD", m);
    }
    return Outcome::of(bar_of(key));
  });
  fetch::download("BTCUSD", Date{2024, 1, 1}, Date{2024, 4, 30}, 1);
  const json m = fetch::read_manifest("BTCUSD");
  // "done" comes out sorted, although the other writer put 2024-02 before 2023-05; "at" keeps the
  // order of its entries.
  EXPECT_EQ(m["done"], json({"2023-05", "2024-02", "2024-03", "2024-04"}));
  // The file's stamps first, in its order, then this run's since its last
  // flush; what the other writer took out (2024-01) stays out.
  std::vector<std::string> order;
  for (const auto& [key, stamp] : m["at"].items()) order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"2023-05", "2024-02", "2024-03", "2024-04"}));
  // The other writer's stamp is kept, not replaced by the time of this flush.
  EXPECT_EQ(m["at"]["2023-05"], 1);
}

TEST(RunSizes, TheDiskNeedAndTheLeastFreeSpace) {
  test::TempProfile profile;
  // The setting is read in units of 1073741824 bytes, so "8" gives 8589934592.
  const std::int64_t most = fetch::detail::min_free_bytes_of("8");
  EXPECT_EQ(most, 8LL * 1073741824);
  EXPECT_EQ(fetch::detail::disk_need(catalog::get("EURUSD"), 10, most), 805306368);
  EXPECT_EQ(fetch::detail::disk_need(catalog::get("BTCUSD"), 3, most), 576716800);
  EXPECT_EQ(fetch::detail::disk_need(catalog::get("US30"), 5200, most), 1082130432);
  EXPECT_EQ(fetch::detail::min_free_bytes_of("0.5"), 536870912);
  // The last argument is a ceiling: 5200 days of US30 would need 1082130432 bytes, but with the
  // limit at 536870912 no more than that is asked for.
  EXPECT_EQ(fetch::detail::disk_need(catalog::get("US30"), 5200, 536870912), 536870912);
  // Text that is no number, no setting at all and a negative number all fall back to the same 8
  // units.
  EXPECT_EQ(fetch::detail::min_free_bytes_of("plenty"), most);
  EXPECT_EQ(fetch::detail::min_free_bytes_of(nullptr), most);
  EXPECT_EQ(fetch::detail::min_free_bytes_of("-1"), most);
  // A store folder not made yet is measured on its nearest existing parent.
  EXPECT_GT(fetch::free_space(), 0);
}

}  // namespace
}  // namespace tolmar
