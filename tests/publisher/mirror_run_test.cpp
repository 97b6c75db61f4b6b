// The mirror job's run in this process under a clock that stands still,
// against the fake client, its release served on 127.0.0.1 and scripted
// sources: what it prints, line for line, and the order in which the
// release changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <utility>

#include "app/mirror/listing.hpp"
#include "app/mirror/portable.hpp"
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
using Runs = std::vector<std::vector<std::string>>;

// On a Monday the weekend rest of an instrument does not apply, and 21 hours later it is Tuesday,
// so what a second run takes depends on backlog and age alone.
constexpr double NOW = 1773655200;  // 2026-03-16 10:00:00 UTC, a Monday
constexpr double HOUR = 3600;

std::uint32_t at(int y, int m, int d) {
  return static_cast<std::uint32_t>(store::to_unix({y, m, d}));
}

// Runs the whole job in the test's process. source() plays the download sites, http_ serves the
// release folder for reading, and the fake client changes that folder. A test publishes once with
// run(), alters the release, the source or the clock, runs again and then compares the printed
// text, the client calls from changes() and the answer in result_. With the clock standing still
// the text can be compared exactly, down to the (0s).
class MirrorRun : public ::testing::Test {
 protected:
  // The request to stop is held outside the run and is not tied to one object, so one left behind
  // by an earlier test in this process would end this test's run too early.
  MirrorRun() { mirror_job::detail::clear_stop(); }

  mirror_job::RunSettings settings(std::vector<std::string> symbols = {"USDX"}) {
    mirror_job::RunSettings s;
    s.base_url = release_.base_url();
    // A subfolder that does not exist yet, so a test can tell whether the run got as far as making
    // it.
    s.out_dir = out_ / "mirror";
    s.symbols = std::move(symbols);
    return s;
  }
  std::string run(const mirror_job::RunSettings& s) {
    std::ostringstream out;
    // If the job throws, result_ keeps its old value and the text printed so far is lost with the
    // local stream. A test that expects a throw and wants the text calls mirror_job::run itself.
    result_ = mirror_job::run(s, out);
    return out.str();
  }
  // The release's changes in order, each as "upload NAME" or "delete NAME".
  std::vector<std::string> changes(std::size_t from = 0) const {
    std::vector<std::string> out;
    const Runs runs = release_.runs();
    // `from` skips the calls of an earlier run; tests take the length of runs() before the second
    // run and pass it here.
    for (std::size_t i = from; i < runs.size(); ++i) {
      const auto& r = runs[i];
      // Argument 1 is the verb and argument 3 the file. Uploads carry an absolute path and
      // deletions a bare name, so cutting to the file name makes the two alike. Calls that failed
      // are listed too.
      out.push_back((r[1] == "upload" ? "upload " : "delete ") +
                    fs::path(r[3]).filename().string());
    }
    return out;
  }
  // The published index with a piece of a month that has since left the
  // split added to USDX's entry, and that piece on the release.
  json with_a_month_gone() {
    // Expects USDX to be the first entry, so it is called after a run that published USDX alone.
    json index = release_index();
    // The copied piece keeps its digest and counts and changes just its month and name. The next
    // run restores this entry, so a real file has to stand behind the name.
    json gone = index["instruments"][0]["parts"][0];
    gone["part"] = "2025-08";
    gone["file"] = "USDX-2025-08.qvdata";
    index["instruments"][0]["parts"].push_back(gone);
    // Holds the same minutes as the last-year piece. Restoring all three pieces therefore still
    // gives 50 bars, as the repeated minutes merge into one.
    release_.put("USDX-2025-08.qvdata",
                 test::read_file(release_.folder() + "/USDX-last-year.qvdata"));
    return index;
  }
  json release_index() const {
    return *jsonio::parse(test::read_file(release_.folder() + "/index.json"));
  }

  // USDX's years at the source: bars in February of last year and in
  // March of this one; `newer` adds the week before today.
  test::Outcome source(const std::string& route, const std::string& key) {
    // exchange sets the field to 0 while reading it, so the clock jumps on the first read and not
    // on the later ones.
    if (advance_on_call_ != 0) clock_.advance(std::exchange(advance_on_call_, 0));
    // An offline answer leaves the year unfetched and in the backlog, whereas not_found settles it
    // as empty. The check stands before the one for the route, so a failing year fails on
    // whichever route is tried.
    if (fail_all_ || key == fail_year_) return test::Outcome{test::Outcome::offline};
    if (route != "histdata") return test::Outcome{test::Outcome::not_found};
    if (key == "2025") return test::Outcome::of(test::minutes(at(2025, 2, 3), 30));
    if (key == "2026") {
      // 20 bars here and 30 in 2025 make the 50 of a first run; the 10 that newer_ adds on 13
      // March make it 60. They fall in March, so the month's piece changes and last year's does
      // not.
      std::vector<store::BAR> bars = test::minutes(at(2026, 3, 2), 20);
      if (newer_) bars = test::join(bars, test::minutes(at(2026, 3, 13), 10));
      return test::Outcome::of(bars);
    }
    return test::Outcome{test::Outcome::not_found};
  }

  test::TempProfile profile_;
  test::FakeClock clock_{NOW};
  test::NetSandbox sandbox_;
  test::FakeHttp http_;
  test::FakeRelease release_{http_};
  test::TempDir out_;
  bool newer_ = false, fail_all_ = false;
  std::string fail_year_;
  double advance_on_call_ = 0;
  // The lambda reads clock_ and the flags through `this`. Being declared after them, the readers
  // are built later and gone earlier than what they use.
  test::ScriptedReaders readers_{
      [this](const std::string& r, const std::string& k) { return source(r, k); }};
  json result_;
};

// The run's opening lines when it uploads. A run without uploading leaves them out and begins with
// the heading below.
const std::string PUBLISHING = "  publishing to maker/history, tag history\n\n";
const std::string NONE_YET = "=== what is published now ===\n  nothing usable published yet (" +
                             std::string(portable::NOTHING_PUBLISHED_SAID) + ")\n";

TEST_F(MirrorRun, AFirstRunPublishesFromNothing) {
  // 30 bars of 2025 and 20 of 2026 make 50. The years the source answers with not_found count as
  // fetched, hence backlog=0 and nothing left to backfill.
  EXPECT_EQ(run(settings()),
            PUBLISHING + NONE_YET +
                "\n1 of 1 instruments need work this run\n  USDX\n"
                "\n=== USDX ===\n"
                "  50 bars  2025-02-03 .. 2026-03-02  0 MB in 2 pieces, last-year+2026-03 "
                "rewritten (0.0 MB uploaded)  backlog=0  (0s)\n"
                "\n=== mirror now ===\n  1 instruments, 50 bars, 0 MB\n"
                "  1 updated this run, 0 still backfilling\n");
  // Pieces go up before the index that names them, so a reader of the published index is not sent
  // to a file that has yet to arrive. The index goes up once after the instrument and once more
  // when the run closes.
  EXPECT_EQ(changes(),
            (std::vector<std::string>{"upload USDX-last-year.qvdata", "upload USDX-2026-03.qvdata",
                                      "upload index.json", "upload index.json"}));
  EXPECT_EQ(result_, *jsonio::parse(R"({"published": 1, "touched": ["USDX"], "backfilling": 0,
      "out_of_time": false})"));
  // The instrument is dropped from the store once it is published, so the next run has to restore
  // it from the release.
  EXPECT_FALSE(fs::exists(store::sym_dir("USDX")));
  EXPECT_EQ(test::list_folder(out_ / "mirror"), (std::vector<std::string>{"index.json"}))
      << "uploaded pieces leave the scratch folder";
  const json published = release_index();
  ASSERT_EQ(published["instruments"].size(), 1u);
  EXPECT_EQ(published["instruments"][0]["bars"], 50);
  EXPECT_EQ(published["instruments"][0]["backlog"], 0);
  for (const std::string& f : release_.files()) {
    if (f.ends_with(".qvdata")) {
      EXPECT_TRUE(test::readable_archive(release_.folder() + "/" + f));
    }
  }
}

TEST_F(MirrorRun, ASecondRunTopsUpTheNewestMonthAndThenDeletesWhatItSuperseded) {
  run(settings());
  // What an older publication left: a month that has since left the split,
  // and an instrument still in the one-file shape, looked at an hour ago.
  json index = with_a_month_gone();
  {
    test::TempDir theirs;
    const test::ScopedEnv data("QUORVANT_DATA", theirs.path());
    // Built in a data folder of its own, so that the job's store holds no GBPUSD and has to
    // restore it.
    store::merge_m1("GBPUSD", test::minutes(at(2026, 1, 5), 15));
    store::refresh_meta("GBPUSD");
    // Written straight into the release folder as one bundle, without a client call, so it does
    // not show up in changes().
    portable::export_bundle({"GBPUSD"}, release_.folder() + "/GBPUSD.qvdata");
  }
  json old = json::object();
  old["symbol"] = "GBPUSD";
  old["file"] = "GBPUSD.qvdata";
  old["bars"] = 15;
  // The clock moves on 21 hours below, which makes this one hour ago. GBPUSD is taken all the same
  // because its entry has no backlog field and so counts as still backfilling.
  old["refreshed"] = NOW + 20 * HOUR;
  index["instruments"].push_back(old);
  release_.put("index.json", jsonio::dump(index, jsonio::FILE));

  newer_ = true;
  // More than the 20 hours after which a complete instrument is due again, so USDX is topped up.
  clock_.advance(21 * HOUR);
  // The first run's client calls are in the same list, so the second run's begin here.
  const std::size_t before = release_.runs().size();
  // GBPUSD gains no bars and its years are still missing, hence STALLED x1; USDX grows from 50 to
  // 60, and 15 and 60 make the 75 at the end. Of USDX's two pieces one is rewritten: last year's
  // has the same digest and name as before and is not sent again.
  EXPECT_EQ(run(settings({"GBPUSD", "USDX"})),
            PUBLISHING +
                "=== what is published now ===\n  2 instruments already published\n"
                "\n2 of 2 instruments need work this run\n  GBPUSD USDX\n"
                "\n=== GBPUSD ===\n"
                "  restored 15 bars from the mirror\n"
                "  re-cut only, not backfilled\n"
                "  15 bars  2026-01-05 .. 2026-01-05  0 MB in 1 pieces, 2026-01 rewritten (0.0 MB "
                "uploaded)  backlog=27  STALLED x1  (0s)\n"
                "  removed superseded GBPUSD.qvdata\n"
                "\n=== USDX ===\n"
                "  restored 50 bars from the mirror\n"
                "  60 bars  2025-02-03 .. 2026-03-13  0 MB in 2 pieces, 2026-03 rewritten (0.0 MB "
                "uploaded)  backlog=0  (0s)\n"
                "  removed superseded USDX-2025-08.qvdata\n"
                "\n=== mirror now ===\n  2 instruments, 75 bars, 0 MB\n"
                "  2 updated this run, 1 still backfilling\n");
  // For each instrument the order is new pieces, index, then deletion. Deleting before the index
  // is up would leave the published index naming a file that is gone.
  EXPECT_EQ(changes(before),
            (std::vector<std::string>{"upload GBPUSD-2026-01.qvdata", "upload index.json",
                                      "delete GBPUSD.qvdata", "upload USDX-2026-03.qvdata",
                                      "upload index.json", "delete USDX-2025-08.qvdata",
                                      "upload index.json"}));
  EXPECT_EQ(release_.files(),
            (std::vector<std::string>{"GBPUSD-2026-01.qvdata", "USDX-2026-03.qvdata",
                                      "USDX-last-year.qvdata", "index.json"}));
  // The written index is sorted by symbol, so GBPUSD comes first and USDX is entry 1.
  EXPECT_EQ(release_index()["instruments"][1]["bars"], 60);
}

TEST_F(MirrorRun, WithoutARepositoryItRefusesToUploadBeforeAnythingIsRead) {
  mirror_job::RunSettings s = settings();
  // The address has no service host segment, so no repository can be read from it.
  s.base_url = http_.url("/somewhere/else");
  try {
    run(s);
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot tell which repository " + s.base_url +
                  " publishes to, and guessing would upload to whatever this directory happens to "
                  "be.");
  }
  // The refusal comes before the index is asked for and before the scratch folder is made, so a
  // wrong address costs nothing and leaves nothing behind.
  EXPECT_EQ(http_.total(), 0);
  EXPECT_FALSE(fs::exists(s.out_dir));

  // Without uploading it needs none; the pieces stay in the scratch folder.
  s.do_upload = false;
  // The address still leads nowhere, so the index counts as not yet published and the run goes on
  // from nothing.
  const std::string said = run(s);
  EXPECT_TRUE(said.starts_with(NONE_YET)) << said;
  EXPECT_TRUE(release_.runs().empty());
  // A piece leaves the scratch folder as a consequence of its upload. Here there is none, so both
  // pieces stay beside the index.
  EXPECT_EQ(
      test::list_folder(s.out_dir),
      (std::vector<std::string>{"USDX-2026-03.qvdata", "USDX-last-year.qvdata", "index.json"}));
  EXPECT_FALSE(fs::exists(store::sym_dir("USDX")));
}

TEST_F(MirrorRun, AFailedPieceUploadKeepsTheOldEntry) {
  // The third argument limits the failure to calls that name this piece, so the last-year piece,
  // sent first, still goes up.
  release_.fail(1, "HTTP 502: Bad Gateway", "USDX-2026-03");
  const std::string said = run(settings());
  // The failure is caught for this instrument and printed as a warning, and the run goes on to its
  // summary. The new entry enters the index after its pieces are up, so here the index stays
  // empty: 0 instruments.
  EXPECT_NE(
      said.find("\n=== USDX ===\n::warning::USDX failed: uploading " +
                out_ / "mirror/USDX-2026-03.qvdata failed: gh ended with status 1\n\n=== mirror "
                       "now ===\n  0 instruments, 0 bars, 0 MB\n  0 updated this run, 0 still "
                       "backfilling\n"),
      std::string::npos)
      << said;
  EXPECT_EQ(changes(), (std::vector<std::string>{"upload USDX-last-year.qvdata",
                                                 "upload USDX-2026-03.qvdata"}))
      << "no index goes up when nothing was touched";
  EXPECT_FALSE(fs::exists(store::sym_dir("USDX")));
}

TEST_F(MirrorRun, AFailedIndexUploadDeletesNothing) {
  run(settings());
  json index = with_a_month_gone();
  release_.put("index.json", jsonio::dump(index, jsonio::FILE));
  newer_ = true;
  clock_.advance(21 * HOUR);
  // Hits both uploads of the index, the one after USDX and the closing one. The first ends as a
  // warning for USDX, the second leaves the run as an exception.
  release_.fail(4, "no network", "index.json");
  // A stream of the test's own, because the text printed before the exception has to be read
  // afterwards.
  std::ostringstream out;
  EXPECT_THROW(mirror_job::run(settings(), out), mirror_job::ClientFailed)
      << "the closing upload is not caught";
  EXPECT_NE(out.str().find("::warning::USDX failed: uploading " +
                           out_ / "mirror/index.json failed: gh ended with status 4\n"),
            std::string::npos)
      << out.str();
  // Deletions wait for the index upload to succeed. The index on the release is still the old one
  // and names USDX-2025-08.qvdata, so that file has to stay.
  EXPECT_EQ(out.str().find("removed superseded"), std::string::npos);
  const std::vector<std::string> files = release_.files();
  EXPECT_NE(std::find(files.begin(), files.end(), "USDX-2025-08.qvdata"), files.end());
}

TEST_F(MirrorRun, PruningUploadsTheIndexAtOnceAndDeletesAfterIt) {
  run(settings());
  json index = release_index();
  // A direct instrument, which the mirror is not meant to carry. Its digest and content need not
  // match, since the piece is deleted without being downloaded.
  json direct = *jsonio::parse(R"({"symbol": "BTCUSD", "parts": [
      {"part": "2026-03", "file": "BTCUSD-2026-03.qvdata", "sha": "x"}]})");
  index["instruments"].push_back(direct);
  release_.put("BTCUSD-2026-03.qvdata", "x");
  release_.put("index.json", jsonio::dump(index, jsonio::FILE));
  // USDX has no backlog and was looked at an hour ago, so it is not due and pruning is the one
  // thing this run does. BTCUSD does not enter the count either: 0 of 1.
  clock_.advance(HOUR);
  const std::size_t before = release_.runs().size();
  EXPECT_EQ(run(settings({"USDX", "BTCUSD"})),
            PUBLISHING +
                "=== what is published now ===\n  2 instruments already published\n"
                "  removed BTCUSD from the mirror\n"
                "\n0 of 1 instruments need work this run\n"
                "\n=== mirror now ===\n  1 instruments, 50 bars, 0 MB\n"
                "  0 updated this run, 0 still backfilling\n");
  // The shortened index goes up first and the file is deleted after it, the same order as for
  // superseded pieces. The closing upload follows although no instrument was updated.
  EXPECT_EQ(changes(before),
            (std::vector<std::string>{"upload index.json", "delete BTCUSD-2026-03.qvdata",
                                      "upload index.json"}));
  EXPECT_EQ(release_index()["instruments"].size(), 1u);
}

TEST_F(MirrorRun, NothingToPublishNamesTheFirstFailure) {
  fail_all_ = true;
  const std::string said = run(settings());
  // With no connection the download stops after three failures in a row;
  // how many were under way by then depends on the workers.
  EXPECT_TRUE(std::regex_search(
      said, std::regex("\n=== USDX ===\n  nothing to publish\n  [0-9]+ failed, first: [0-9]{4}: ")))
      << said;
  // An instrument without bars does not count as touched, so the run ends without a client call,
  // not even for the index.
  EXPECT_EQ(result_["touched"], json::array());
  EXPECT_EQ(changes(), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(store::sym_dir("USDX")));
}

TEST_F(MirrorRun, ARunGainingNothingWithHistoryMissingWarnsFromTheSecondTime) {
  // This one year stays unfetched and makes the backlog of 1, while the other years are settled by
  // bars or by not_found.
  fail_year_ = "2015";
  run(settings());
  EXPECT_EQ(release_index()["instruments"][0]["backlog"], 1);
  // The first run gained 50 bars, and a gain keeps the count at 0 although a year is missing.
  EXPECT_EQ(release_index()["instruments"][0]["stalled"], 0);
  // An hour would be too short for a top-up, but with a backlog and no stall yet USDX is still a
  // backfill and is taken at once.
  clock_.advance(HOUR);
  const std::string second = run(settings());
  // The second run restores the 50 bars and gains none, so the count goes from 0 to 1. One such
  // run may be chance, so there is no warning yet.
  EXPECT_NE(second.find("backlog=1  STALLED x1  (0s)\n"), std::string::npos) << second;
  EXPECT_EQ(second.find("::warning::"), std::string::npos);
  clock_.advance(21 * HOUR);  // a stalled backfill waits its turn like a top-up
  mirror_job::RunSettings s = settings();
  // Skips the download, so the gain is 0 for certain and the count goes from 1 to 2, where the
  // warning begins.
  s.recut_only = true;
  const std::string third = run(s);
  EXPECT_NE(third.find("  re-cut only, not backfilled\n"), std::string::npos) << third;
  EXPECT_NE(third.find("backlog=1  STALLED x2  (0s)\n::warning::USDX cannot be backfilled from "
                       "this machine; publish it from one that can reach the source\n"),
            std::string::npos)
      << third;
  // A stalled instrument still counts as backfilling for as long as its backlog is above 0.
  EXPECT_EQ(result_["backfilling"], 1);
}

TEST_F(MirrorRun, ARunOutOfTimeLeavesTheRestForTheNext) {
  // The first read takes 120 seconds of the fake clock, while the run is given one minute. Time is
  // thus up during the first instrument.
  advance_on_call_ = 120;
  mirror_job::RunSettings s = settings({"USDX", "AUDUSD", "NZDUSD"});
  s.minutes = 1;
  const std::string said = run(s);
  // AUDUSD is closed off in the usual way and the run stops before the next one begins. The 3 left
  // include AUDUSD itself, as nothing was published for it.
  EXPECT_NE(said.find("\n=== AUDUSD ===\n  nothing to publish\n\n=== out of time; 3 left for the "
                      "next run ===\n\n=== mirror now ===\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(result_["out_of_time"], true);
  // Running out of time still leads through the normal ending, which writes the index.
  EXPECT_TRUE(fs::exists(s.out_dir + "/index.json"));
}

TEST_F(MirrorRun, MoreThanTwelveChosenShowsTheFirstTwelve) {
  mirror_job::RunSettings s = settings(mirror_job::detail::wanted({"forex"}));
  // With twelve or fewer the list would be printed whole and the test would show nothing.
  ASSERT_GT(s.symbols.size(), 12u);
  // No downloads and no uploads: the line under test is printed before the work begins, so the
  // instruments can pass through quickly.
  s.recut_only = true;
  s.do_upload = false;
  const std::string said = run(s);
  // Ends in one space, and each symbol adds one in front of itself, which gives the two-space
  // indent of the list.
  std::string line = "\n" + std::to_string(s.symbols.size()) + " of " +
                     std::to_string(s.symbols.size()) + " instruments need work this run\n ";
  // Expects the symbols in the order of s.symbols, so the order from wanted() has to agree with
  // the priority order in which the run takes unpublished instruments.
  for (std::size_t i = 0; i < 12; ++i) line += " " + s.symbols[i];
  EXPECT_NE(said.find(line + " ...\n"), std::string::npos) << said.substr(0, 400);
}

}  // namespace
}  // namespace tolmar
