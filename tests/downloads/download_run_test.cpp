// Whole downloads against the fake archive on 127.0.0.1, through the real
// readers: in this process, in child processes killed at random moments, two
// at once, and against an archive that answers garbage.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "app/downloads/fetch.hpp"
#include "app/downloads/manifest.hpp"
#include "app/downloads/stops.hpp"
#include "app/sources/archive_settings.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "app/store/store_funding.hpp"
#include "tests/support/child.hpp"
#include "tests/support/fake_archive.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using store::BAR;

// PERP is the name the store and the downloader are asked by, CODE the one the fake archive serves
// under; the checks below compare what is held for one with what was served for the other.
constexpr const char* PERP = "BTCUSD.P";
constexpr const char* CODE = "BTCUSDT";
// Both ends count: 31 + 29 + 31 days of a leap year make 91, so a complete run holds 91 * 1440 =
// 131040 minutes.
const std::vector<std::string> SPAN = {"2024-01-01", "2024-03-31"};

class WholeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.add_binance(CODE, "perp", {2023, 12}, 0.1, true);
    catalog::remember_step(PERP, 0.1);
  }
  // The step remembered in SetUp is not held by the fixture, so it is dropped here or it would
  // still be known to the next test.
  void TearDown() override { catalog::detail::forget_steps(); }

  test::Child child() {
    return test::Child({TOLMAR_DOWNLOAD_CHILD, TOLMAR_SOURCE_DIR "/tests/fixtures/tables", PERP,
                        SPAN[0], SPAN[1], "1"});
  }

  // What must hold whenever a download stops, however it stops.
  void expect_whole(const std::set<std::uint32_t>& before_kill) {
    const std::vector<BAR> held = store::load(PERP);
    std::set<std::uint32_t> stamps;
    for (const BAR& b : held) stamps.insert(b.t);
    // A failed ASSERT returns from this helper alone: the checks below are skipped, but the
    // calling test goes on.
    for (const std::uint32_t t : before_kill)
      ASSERT_TRUE(stamps.contains(t)) << "a stored minute was lost";
    const json m = fetch::read_manifest(PERP);
    // A month may be listed as done only when all its minutes are stored. "2024-02" gives the
    // range from February 1 up to but not including March 1 and needs 29 * 1440 = 41760 bars;
    // December steps to January of the next year.
    for (const json& done : m["done"]) {
      const dates::Date first = *dates::parse_iso(done.get<std::string>() + "-01");
      const dates::Date next = first.month == 12 ? dates::Date{first.year + 1, 1, 1}
                                                 : dates::Date{first.year, first.month + 1, 1};
      EXPECT_EQ(store::count_between(PERP, dates::to_unix(first), dates::to_unix(next)),
                dates::days_in_month(first.year, first.month) * 1440)
          << done << " is recorded as done";
    }
    const std::string funding = test::read_file(store::funding_path(PERP));
    EXPECT_EQ(funding.size() % 12, 0u) << "funding.bin is whole";
    const std::vector<store::FUNDING> stamps_held = store::load_funding(PERP);
    // Strictly rising times rule out duplicates as well as disorder; with no stamp or one there is
    // nothing to compare.
    for (std::size_t i = 1; i < stamps_held.size(); ++i)
      EXPECT_LT(stamps_held[i - 1].t, stamps_held[i].t);
  }

  void expect_everything_once() {
    const std::vector<BAR> served = fake.served("binance", CODE, "perp");
    // Pins the size first, so that an empty store can't pass by equalling an empty answer.
    ASSERT_EQ(served.size(), 91u * 1440);
    EXPECT_EQ(store::load(PERP), served);
    std::vector<store::FUNDING> want;
    for (const store::FUNDING& f : fake.served_funding(CODE)) {
      if (f.t >= dates::to_unix({2024, 1, 1}) && f.t < dates::to_unix({2024, 4, 1}))
        want.push_back(f);
    }
    EXPECT_EQ(store::load_funding(PERP), want);
    EXPECT_EQ(fetch::read_manifest(PERP)["done"], json({"2024-01", "2024-02", "2024-03"}));
  }

  test::TempProfile profile;
  test::NetSandbox sandbox;
  test::FakeArchive fake;
  // Must stay below `fake`: members are built in this order, and the value comes from
  // fake.settings().
  test::ScopedEnv archives{std::string(archive::SETTINGS_VAR), fake.settings()};
};

TEST_F(WholeRun, KilledAgainAndAgainThenRunToItsEnd) {
  std::mt19937 random(20241214);
  std::set<std::uint32_t> stored;
  // Grows with each round, so a minute seen after one kill must survive all the later ones.
  for (int kill = 0; kill < 6; ++kill) {
    test::Child run = child();
    ASSERT_EQ(run.read_line(), "ready");
    // The delay runs from "ready", not from the start of the process. The fixed seed repeats the
    // delays, though not the exact point the child has reached.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 2500)(random)));
    run.kill(SIGKILL);
    run.wait();
    expect_whole(stored);
    for (const BAR& b : store::load(PERP)) stored.insert(b.t);
  }
  test::Child last = child();
  ASSERT_EQ(last.read_line(), "ready");
  // The count is the whole span, however much the killed children had already stored.
  EXPECT_EQ(last.read_line(), "done " + std::to_string(91 * 1440));
  EXPECT_EQ(last.wait(), 0);
  expect_whole(stored);
  expect_everything_once();
}

// Both children are started before either is waited for, so their runs can overlap on the same
// files.
TEST_F(WholeRun, TwoProcessesOnOneInstrumentLeaveWhatOneWould) {
  test::Child a = child();
  test::Child b = child();
  EXPECT_EQ(a.read_line(), "ready");
  EXPECT_EQ(b.read_line(), "ready");
  EXPECT_EQ(a.read_line(), "done " + std::to_string(91 * 1440));
  EXPECT_EQ(b.read_line(), "done " + std::to_string(91 * 1440));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  expect_everything_once();
}

TEST_F(WholeRun, AnArchiveAnsweringGarbageStoresAndRecordsNothing) {
  using G = test::FakeArchive::Garbage;
  for (const G g : {G::html, G::cut, G::bad_rows}) {
    // Each kind of garbage starts from an empty folder, so nothing left by the one before can hide
    // a write.
    std::filesystem::remove_all(store::sym_dir(PERP));
    fake.garbage(g);
    fetch::Progress prog(PERP, 0);
    fetch::download(PERP, dates::parse_iso(SPAN[0]), dates::parse_iso(SPAN[1]), 0, &prog);
    EXPECT_EQ(store::bar_count(PERP), 0);
    EXPECT_FALSE(std::filesystem::exists(fetch::manifest_path(PERP)));
    EXPECT_FALSE(std::filesystem::exists(store::funding_path(PERP)));
    EXPECT_EQ(fetch::pending(
                  PERP, fetch::plan(PERP, dates::parse_iso(SPAN[0]), dates::parse_iso(SPAN[1])))
                  .size(),
              3u);
    EXPECT_EQ(prog.failed.size(), 3u + 3u) << "three months and their funding";
    EXPECT_EQ(prog.message, fetch::STOPPED_SAID);
    EXPECT_FALSE(prog.ok());
  }
}

}  // namespace
}  // namespace tolmar
