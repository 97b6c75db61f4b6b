/*
 * Checks the price steps remembered for instruments whose catalogue row has none: how the file is
 * read, how a step is settled, and what happens when the file is missing, broken, locked or shared
 * with other processes. Steps live both in the process's memory and in one JSON file of the store
 * folder, and settling brings the two together. The fixture clears the memory around each test and
 * gives it a temporary profile. Failures are provoked through a fake clock, failing file calls and
 * a changed environment, and the last test forks real processes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "app/platform/filelock.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using catalog::detail::Steps;

// Refusals are looked up in the log by this message, so it has to match the logged text.
const char* const REFUSED = "a different price step was offered and refused";

// A temporary store with no remembered steps in this process.
class StepsTest : public ::testing::Test {
 protected:
  // The remembered steps belong to the process, not to the fixture, so without this a test would
  // see those left by the one before.
  StepsTest() { catalog::detail::forget_steps(); }
  ~StepsTest() override { catalog::detail::forget_steps(); }
  std::string file() const { return profile.data() + "/price-steps.json"; }
  void put(const std::string& text) { test::put_file(file(), text); }
  std::string on_disk() const { return test::read_file(file()); }

  test::TempProfile profile;
};

TEST_F(StepsTest, ReadingKeepsEveryUsableMember) {
  struct Case {
    std::string text;
    Steps steps;
  };
  // Keys come out in upper case. Numbers in strings and true count as numbers, while zero,
  // negative, false and non-finite values are dropped. Text that does not parse as an object, bad
  // UTF-8 included, gives no steps at all.
  const std::vector<Case> cases = {
      {R"({"ethbtc": 0.01, "ETHBTC": 0.5})", {{"ETHBTC", 0.5}}},  // the later key wins
      {R"({"A": 0.5, "B": 0, "C": -1, "D": "0.25", "E": " 2 ", "F": true, "G": false})",
       {{"A", 0.5}, {"D", 0.25}, {"E", 2.0}, {"F", 1.0}}},
      {R"({"A": "nan", "B": "inf", "C": "-inf", "D": 1e-05})", {{"D", 1e-05}}},
      // One member that is no number at all leaves the others standing.
      {R"({"A": 0.5, "B": null, "C": [1], "D": {"x": 1}, "E": "abc", "F": 0.001})",
       {{"A", 0.5}, {"F", 0.001}}},
      // So does a byte-order mark in front of the object.
      {"\xEF\xBB\xBF{\"A\": 0.5}", {{"A", 0.5}}},
      {"", {}},
      {"[0.5]", {}},
      {"{\"A\": 0.5", {}},
      {"{\"A\xFF\": 0.5}", {}},
  };
  for (const Case& c : cases) {
    put(c.text);
    EXPECT_EQ(catalog::detail::steps_in(file()), c.steps) << c.text;
  }
  using State = catalog::detail::StepsFile::State;
  // An empty list does not say why it is empty; the state tells a file that is not there from one
  // that does not parse.
  EXPECT_EQ(catalog::detail::read_steps_file(file() + ".none").state, State::Missing);
  put("{\"A\": 0.5");
  EXPECT_EQ(catalog::detail::read_steps_file(file()).state, State::Broken);
}

TEST_F(StepsTest, GetFillsInARememberedStepButNeverOverACataloguePoint) {
  EXPECT_TRUE(catalog::needs_step("0GBNB"));
  put(R"({"0GBNB": 0.25, "1INCHBUSD": 0.05, "ETHBTC": 0.01, "ZRXUSDT": 1e-05, "ZRXUSDT.P": 5,
          "EURUSD": 0.5, "BTCUSD.P": 0.1})");
  catalog::load_steps();
  EXPECT_FALSE(catalog::needs_step("0gbnb"));
  struct Case {
    const char* symbol;
    double point;
    int digits;
  };
  // digits is not the number of decimals written: 0.25 and 0.05 both give 1, and 5 gives 0. EURUSD
  // has a point in the catalogue, so the 0.5 in the file is ignored.
  for (const Case& c :
       {Case{"0GBNB", 0.25, 1}, Case{"1INCHBUSD", 0.05, 1}, Case{"ETHBTC", 0.01, 2},
        Case{"ZRXUSDT", 1e-05, 5}, Case{"ZRXUSDT.P", 5, 0}, Case{"EURUSD", 0.00001, 5}}) {
    const catalog::Instrument got = catalog::get(c.symbol);
    EXPECT_EQ(got.point, c.point) << c.symbol;
    EXPECT_EQ(got.digits, c.digits) << c.symbol;
  }
  EXPECT_EQ(catalog::find("0GBNB")->point, 0.0) << "the catalogue's row is not changed";
  EXPECT_TRUE(catalog::needs_step("1000PEPEUSDT.P"));
}

TEST_F(StepsTest, RefreshReadsOnlyAChangedFileAndKeepsHeldSteps) {
  EXPECT_TRUE(catalog::refresh_steps()) << "the first call always loads";
  EXPECT_FALSE(catalog::refresh_steps()) << "a missing file stays unchanged";
  put(R"({"ETHBTC": 0.01})");
  EXPECT_TRUE(catalog::refresh_steps());
  EXPECT_FALSE(catalog::refresh_steps());
  // Another process replaces the file: new symbols come, a held one keeps its step.
  put(R"({"ETHBTC": 0.5, "0GBNB": 0.001})");
  EXPECT_TRUE(catalog::refresh_steps());
  // ETHBTC was held at 0.01 before the file changed, so the file's 0.5 does not replace it.
  EXPECT_EQ(catalog::detail::held_steps(), (Steps{{"ETHBTC", 0.01}, {"0GBNB", 0.001}}));
  // A changed store folder is followed.
  test::TempDir other;
  test::ScopedEnv data("QUORVANT_DATA", other.path());
  EXPECT_TRUE(catalog::refresh_steps());
  EXPECT_FALSE(catalog::refresh_steps());
}

TEST_F(StepsTest, SettlingWritesTheWholeMapInItsOwnForm) {
  catalog::remember_step("zrxusdt", 1e-05);
  EXPECT_EQ(on_disk(), R"({"ZRXUSDT": 1e-05})");
  catalog::remember_step("ETHBTC", 0.0001);
  catalog::remember_step("NOT-IN-CATALOGUE", 5);
  EXPECT_EQ(on_disk(), R"({"ZRXUSDT": 1e-05, "ETHBTC": 0.0001, "NOT-IN-CATALOGUE": 5.0})");
  EXPECT_EQ(catalog::get("ETHBTC").point, 0.0001);

  // Another process settles a step meanwhile: it is carried over, not lost.
  put(R"({"ZRXUSDT": 1e-05, "ETHBTC": 0.0001, "NOT-IN-CATALOGUE": 5.0, "0GBNB": 0.001})");
  catalog::remember_step("1INCHBUSD", 0.01);
  // Steps held in memory come first, in the order they were settled, and those found only in the
  // file follow, so 0GBNB stands after 1INCHBUSD.
  EXPECT_EQ(on_disk(),
            R"({"ZRXUSDT": 1e-05, "ETHBTC": 0.0001, "NOT-IN-CATALOGUE": 5.0, "1INCHBUSD": 0.01, )"
            R"("0GBNB": 0.001})");
  EXPECT_TRUE(test::log_rows_with(REFUSED).empty());
}

TEST_F(StepsTest, ASettledStepIsNeverReplaced) {
  test::FailingFiles files;
  catalog::remember_step("ETHBTC", 0.01);
  // A write of the steps file shows as one rename, so this count tells whether a later call wrote.
  const int writes = files.rename_calls();
  EXPECT_EQ(writes, 1);

  // The same step, known in memory and in the file: nothing is written.
  catalog::remember_step("ethbtc", 0.01);
  EXPECT_EQ(files.rename_calls(), writes);

  // A step that differs in the last bit only is refused and logged.
  catalog::remember_step("ETHBTC", std::nextafter(0.01, 1.0));
  EXPECT_EQ(files.rename_calls(), writes);
  EXPECT_EQ(catalog::get("ETHBTC").point, 0.01);
  // Held only in the file: refused the same way, and now held in memory too.
  put(R"({"ETHBTC": 0.01, "0GBNB": 0.5})");
  catalog::remember_step("0GBNB", 0.25);
  EXPECT_EQ(files.rename_calls(), writes);
  EXPECT_EQ(catalog::get("0GBNB").point, 0.5);

  const std::vector<json> rows = test::log_rows_with(REFUSED);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["area"], "catalog");
  EXPECT_EQ(rows[0]["lvl"], "warn");
  EXPECT_EQ(rows[0]["d"]["symbol"], "ETHBTC");
  EXPECT_EQ(rows[0]["d"]["kept"].get<double>(), 0.01);
  EXPECT_EQ(rows[0]["d"]["offered"].get<double>(), std::nextafter(0.01, 1.0));
  EXPECT_EQ(rows[1]["d"], (json{{"symbol", "0GBNB"}, {"kept", 0.5}, {"offered", 0.25}}));

  // Known to the file but not to memory, with the same step: memory takes it
  // and the file is written again.
  catalog::detail::forget_steps();
  catalog::remember_step("0GBNB", 0.5);
  EXPECT_EQ(files.rename_calls(), writes + 1);
  EXPECT_EQ(catalog::get("0GBNB").point, 0.5);
}

TEST_F(StepsTest, AFailedWriteKeepsTheStepInMemoryQuietly) {
  // The store folder cannot be made: it would lie under a file.
  test::put_file(profile.base() + "/plain-file", "x");
  test::ScopedEnv data("QUORVANT_DATA", profile.base() + "/plain-file/store");
  // The write fails here, yet remember_step must return normally and the step stays usable in this
  // process.
  catalog::remember_step("ETHBTC", 0.01);
  EXPECT_EQ(catalog::get("ETHBTC").point, 0.01);
}

TEST_F(StepsTest, SettlingMakesTheStoreFolder) {
  ASSERT_FALSE(fs::exists(profile.data()));
  catalog::remember_step("ETHBTC", 0.01);
  EXPECT_EQ(on_disk(), R"({"ETHBTC": 0.01})");
}

TEST_F(StepsTest, AFileThatDoesNotParseIsMovedAsideNotOverwritten) {
  // The clock is set so that the name of the moved file is known. Both moves happen at the same
  // second, so the second name gets -2 and the first copy is kept.
  test::FakeClock clock(1'700'000'000.0);
  put(R"({"ETHBTC": 0.01,)");
  catalog::remember_step("0GBNB", 0.5);
  EXPECT_EQ(on_disk(), R"({"0GBNB": 0.5})");
  EXPECT_EQ(test::read_file(file() + ".bad-1700000000"), R"({"ETHBTC": 0.01,)");
  put("\x00\x00\x00");
  catalog::remember_step("ETHBTC", 0.01);
  EXPECT_EQ(test::read_file(file() + ".bad-1700000000-2"), std::string("\x00\x00\x00"));
}

TEST_F(StepsTest, AFileThatCannotBeReadNowIsLeftAlone) {
  put(R"({"ETHBTC": 0.01})");
  test::FailingFiles files;
  // One failing open: the file is there but its contents are unknown, so writing now would lose
  // ETHBTC. The new step waits in memory for the next settle.
  files.fail_opens_of(file(), 1);
  catalog::remember_step("0GBNB", 0.5);
  EXPECT_EQ(on_disk(), R"({"ETHBTC": 0.01})");
  EXPECT_EQ(catalog::get("0GBNB").point, 0.5);
  // The next settle carries it into the file.
  catalog::remember_step("ZRXUSDT", 1e-05);
  EXPECT_EQ(on_disk(), R"({"0GBNB": 0.5, "ZRXUSDT": 1e-05, "ETHBTC": 0.01})");
}

TEST_F(StepsTest, ASettleWaitsForAnotherProcessAndThenLeavesTheFileAlone) {
  test::FakeClock clock;
  fs::create_directories(profile.data());
  const std::string lock = catalog::detail::steps_lock_path(file());
  // This descriptor plays the other process: the lock is refused to a second descriptor even
  // within one process. The folder is made first, since open creates no folders.
  const int held = ::open(lock.c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_TRUE(platform::try_lock_file(held));
  catalog::remember_step("ETHBTC", 0.01);
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(catalog::get("ETHBTC").point, 0.01);
  double waited = 0;
  for (const double s : clock.sleeps()) waited += s;
  // The fake clock records the sleeps, so their sum is the full time the settle waited for the
  // lock.
  EXPECT_NEAR(waited, catalog::detail::STEPS_LOCK_WAIT, 1e-6);
  ::close(held);
  // Closing the descriptor released the lock, so this settle also writes ETHBTC, which the one
  // that gave up had left in memory.
  catalog::remember_step("0GBNB", 0.5);
  EXPECT_EQ(on_disk(), R"({"ETHBTC": 0.01, "0GBNB": 0.5})");
}

TEST_F(StepsTest, ProcessesSettlingAtOnceKeepEachOthersSteps) {
  const std::vector<std::string> symbols = {"0GBNB",    "1INCHBUSD", "ETHBTC",    "ZRXUSDT",
                                            "0GUSDT.P", "ETHBTC.P",  "ZRXUSDT.P", "ETHUSDC.P"};
  for (int round = 0; round < 3; ++round) {
    std::error_code ec;
    fs::remove(file(), ec);
    std::vector<pid_t> children;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        // fork copies the parent's memory, so the child forgets any steps first and has to find
        // the others' in the file. Leaving by _exit skips destructors, which keeps the shared
        // temporary profile in place.
        catalog::detail::forget_steps();
        catalog::remember_step(symbols[i], 0.001 * static_cast<double>(i + 1));
        ::_exit(0);
      }
      children.push_back(pid);
    }
    for (const pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Steps found = catalog::detail::steps_in(file());
    // The order in the file depends on which process settled first, so both sides are sorted. The
    // expected steps use the same multiplication as the children, which makes the doubles equal to
    // the bit.
    std::sort(found.begin(), found.end());
    Steps want;
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      want.emplace_back(symbols[i], 0.001 * static_cast<double>(i + 1));
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(found, want) << "round " << round;
  }
}

}  // namespace
}  // namespace tolmar
