// The mirror job's command line: the words that choose instruments and the
// elapsed line in this process, and as a program of its own its usage
// errors, its refusal without a repository and a stop in the middle of a
// download.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "app/downloads/cli.hpp"
#include "app/mirror/listing.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/publisher/publish.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "tests/downloads/scripted.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/child.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_release.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/program.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
using Symbols = std::vector<std::string>;

constexpr double NOW = 1773655200;  // 2026-03-16 10:00:00 UTC

// Stable, so instruments of equal priority keep the catalogue's order. The lists are compared
// element by element, and a plain sort could swap equals and fail at random.
Symbols by_priority(Symbols s) {
  std::stable_sort(s.begin(), s.end(), [](const std::string& a, const std::string& b) {
    return fetch::priority(a) < fetch::priority(b);
  });
  return s;
}

// Builds the expected answer straight from the catalogue, so the tests need no list of their own
// when instruments are added to a group.
Symbols group(const std::string& name) {
  Symbols out;
  for (const catalog::Instrument& i : catalog::instruments()) {
    if (i.group == name) out.push_back(i.symbol);
  }
  return by_priority(out);
}

TEST(MirrorJobWords, WordsChooseEachInstrumentOnceInPriorityOrder) {
  const Symbols all = by_priority(catalog::mirrored());
  // Two empty lists would compare equal, so the comparisons mean something only when this holds.
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(mirror_job::detail::wanted({}), all);
  for (const char* word : {"ALL", "All", "all"}) {
    EXPECT_EQ(mirror_job::detail::wanted({word}), all) << word;
  }
  const Symbols forex = group("forex");
  EXPECT_EQ(mirror_job::detail::wanted({"Forex"}), forex);
  // EURUSD is named by itself and again through its group, yet appears once, and the result equals
  // the group's own list.
  EXPECT_EQ(mirror_job::detail::wanted({"eurusd", "forex"}), forex);
  EXPECT_EQ(mirror_job::detail::wanted({"forex"})[0], "EURUSD");
  EXPECT_EQ(mirror_job::detail::wanted({"crypto"}), group("crypto"));
  EXPECT_FALSE(group("crypto").empty());
  // The known symbols move to the front by priority, EURUSD before USDX although it was given
  // last. ZZZ and YYY follow in capitals, not sorted by name.
  EXPECT_EQ(mirror_job::detail::wanted({"zzz", "usdx", "yyy", "eurusd"}),
            (Symbols{"EURUSD", "USDX", "ZZZ", "YYY"}))
      << "unknown symbols last, in the order given";
}

TEST(MirrorJobWords, TheElapsedLineCountsWholeMinutes) {
  // The seconds are cut off, not rounded: 5420 / 60 is 90.3 and gives 90, 59.9 gives 0, and 90059
  // / 60 is 1500.98 and gives 1500. Long runs are not turned into hours.
  EXPECT_EQ(mirror_job::detail::elapsed_line(5420), "  90 minutes");
  EXPECT_EQ(mirror_job::detail::elapsed_line(59.9), "  0 minutes");
  EXPECT_EQ(mirror_job::detail::elapsed_line(90000 + 59), "  1500 minutes");
}

class MirrorJobLine : public ::testing::Test {
 protected:
  // The job also runs inside this process, so each test starts with any earlier request to stop
  // cleared.
  MirrorJobLine() { mirror_job::detail::clear_stop(); }
  test::TempProfile profile_;
  test::FakeClock clock_{NOW};
  test::NetSandbox sandbox_;
  test::FakeHttp http_;
  // Built on http_, so it has to be declared after it.
  test::FakeRelease release_{http_};
  test::TempDir out_;
};

TEST_F(MirrorJobLine, ARunInThisProcessEndsWithItsMinutes) {
  // The download takes an hour and a half and twenty seconds by the clock.
  bool first = true;
  test::ScriptedReaders readers([&](const std::string&, const std::string&) {
    // std::exchange returns true on the first read only, so the clock moves once however many
    // reads follow. The 5420 seconds then come out as 90 minutes. Every read finds nothing, which
    // is why there is nothing to publish.
    if (std::exchange(first, false)) clock_.advance(5420);
    return test::Outcome{test::Outcome::not_found};
  });
  std::ostringstream out, err;
  EXPECT_EQ(mirror_job::cli(
                {"usdx", "--base-url", release_.base_url(), "--to", out_ / "m", "--minutes", "0"},
                out, err),
            0);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(out.str().ends_with("still backfilling\n\n  90 minutes\n")) << out.str();
  EXPECT_NE(out.str().find("  nothing to publish\n"), std::string::npos);

  std::ostringstream help;
  // Asking for help succeeds without the --base-url that a run requires.
  EXPECT_EQ(mirror_job::cli({"-h"}, help, err), 0);
  EXPECT_NE(help.str().find("Keep the published mirror current \u2014 one instrument at a time."),
            std::string::npos);
}

test::Ended program(const std::vector<std::string>& args, const test::TempDir& dir) {
  std::vector<std::string> argv = {TOLMAR_MIRROR_JOB};
  argv.insert(argv.end(), args.begin(), args.end());
  return test::run_program(argv, dir.path());
}

TEST_F(MirrorJobLine, AsAProgramItReportsUsageAndRefusalsOnItsErrorStream) {
  // An instrument alone is not enough: without --base-url this is misuse, exit code 2, and the
  // output stream stays empty.
  const test::Ended usage = program({"forex"}, out_);
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_TRUE(usage.err.starts_with("usage: mirror_job [-h] --base-url BASE_URL")) << usage.err;
  EXPECT_NE(usage.err.find("mirror_job: error: the following arguments are required: --base-url\n"),
            std::string::npos);
  EXPECT_EQ(program({"--base-url", "x", "--bogus"}, out_).status, 2);
  EXPECT_EQ(program({"--base-url", "x", "--minutes", "soon"}, out_).status, 2);

  // An address on the fake server that does not tell which repository it belongs to. The server
  // counts its requests, which makes the next checks possible.
  const std::string elsewhere = http_.url("/somewhere/else");
  const test::Ended refused = program({"--base-url", elsewhere, "--to", out_ / "m"}, out_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "cannot tell which repository " + elsewhere +
                             " publishes to, and guessing would upload to whatever this directory "
                             "happens to be.\n");
  // The refusal is made from the address alone, before any request and before the target folder is
  // created.
  EXPECT_EQ(http_.total(), 0) << "nothing read";
  EXPECT_FALSE(fs::exists(out_ / "m"));
}

TEST_F(MirrorJobLine, AnInterruptInTheMiddleOfADownloadRemovesTheInstrumentAndEnds) {
  // USDX is published; its source answers slowly, so the download is still
  // running when the interrupt comes.
  {
    // The mirror is filled from a store of its own that goes away with the block. The child thus
    // starts without USDX and has to restore it from the release.
    test::TempDir theirs;
    const test::ScopedEnv data("QUORVANT_DATA", theirs.path());
    store::merge_m1("USDX", test::minutes(static_cast<std::uint32_t>(NOW) - 86400 * 3, 20));
    store::refresh_meta("USDX");
    json entries = json::array();
    // publish_one returns the entry for the index, so the index can be written only after the
    // bundle.
    entries.push_back(portable::publish_one("USDX", release_.folder()));
    portable::write_index(entries, release_.folder());
  }
  test::FakeHttp slow;
  slow.otherwise([](const test::HttpRequest&) {
    test::HttpReply r(404, "");
    r.delay = 1;
    return r;
  });
  // Sends all three sources to the slow server, so the child asks nothing of the real ones.
  const test::ScopedEnv archives("QUORVANT_ARCHIVES", "histdata=" + slow.url("/h") +
                                                          " dukascopy=" + slow.url("/d/") +
                                                          " binance=" + slow.url("/b"));
  test::Child child({TOLMAR_MIRROR_JOB, "USDX", "--no-upload", "--base-url", release_.base_url(),
                     "--to", out_ / "m"});
  std::string said;
  while (const auto line = child.read_line()) {
    said += *line + "\n";
    // Stops reading here, since the next read would wait for a line that may come only after the
    // download.
    if (line->starts_with("  restored ")) break;
  }
  ASSERT_NE(said.find("  restored 20 bars from the mirror\n"), std::string::npos) << said;
  // Shows that the folder was there before the interrupt, so its absence at the end is a removal.
  ASSERT_TRUE(fs::exists(store::sym_dir("USDX")));
  // A request at the slow server proves the download has begun. A signal sent earlier could arrive
  // between the restore and the download and test something else.
  ASSERT_TRUE(test::eventually([&] { return slow.total() > 0; }));
  child.kill(SIGINT);
  while (const auto line = child.read_line()) said += *line + "\n";
  const int raw = child.wait();
  // The child must catch the signal and exit by itself. The code 130 is 128 plus 2, the number of
  // SIGINT, as shells report an interrupt.
  ASSERT_TRUE(WIFEXITED(raw)) << said;
  EXPECT_EQ(WEXITSTATUS(raw), 130);
  EXPECT_FALSE(fs::exists(store::sym_dir("USDX")));
  // Neither the closing summary nor the elapsed line may appear, as both belong to a run that
  // reached its end.
  EXPECT_EQ(said.find("=== mirror now ==="), std::string::npos) << said;
  EXPECT_EQ(said.find(" minutes\n"), std::string::npos) << said;
  EXPECT_EQ(test::list_folder(out_ / "m"), std::vector<std::string>{}) << "no closing index";
}

}  // namespace
}  // namespace tolmar
