// The mirror job's hands on the release, against the fake client and its
// release folder: the repository named by an address, the upload's argument
// vector, the pruning of direct instruments and the rewritten index.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/mirror/listing.hpp"
#include "app/publisher/mirror_job.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_release.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using Runs = std::vector<std::vector<std::string>>;

// Sets up the fake client and the release folder it changes. release_.runs() holds the argument
// vector of each client call and release_.files() what is on the release afterwards, so a test can
// check both what was asked for and what came of it. release_ is built from http_ and must stay
// below it.
class MirrorRelease : public ::testing::Test {
 protected:
  test::TempProfile profile_;
  // The same moment that the index test expects in its created field.
  test::FakeClock clock_{1773568800};
  test::FakeHttp http_;
  test::FakeRelease release_{http_};
  test::TempDir work_;
};

TEST(MirrorRepoOf, TheTwoSegmentsAfterTheServiceHost) {
  const struct {
    const char* url;
    const char* repo;
  } cases[] = {
      {"https://github.com/maker/history/releases/download/history", "maker/history"},
      {"https://github.com/maker/history", "maker/history"},
      {"https://github.com//maker//history/", "maker/history"},
      {"http://127.0.0.1:5000/github.com/o/r/releases/download/t", "o/r"},
      {"https://github.com/maker", ""},
      {"https://github.com/", ""},
      {"https://example.com/maker/history", ""},
      {"https://notgithub.com/maker/history", ""},
      {"https://github.com.example/maker/history", ""},
      {"https://GitHub.com/maker/history", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror_job::repo_of(c.url), c.repo) << c.url;
}

TEST_F(MirrorRelease, AnUploadNamesTheRepositoryAndAnAbsolutePath) {
  // The name begins with a dash, so passed on as it is the client would read it as an option.
  test::put_file(work_ / "-odd.qvdata", "piece");
  const std::filesystem::path here = std::filesystem::current_path();
  // The upload below gets a relative name, which resolves against the working folder. That folder
  // belongs to the whole process, so the old one is put back right after the call, before the
  // checks.
  std::filesystem::current_path(work_.path());
  mirror_job::upload("-odd.qvdata", release_.tag(), release_.repo());
  std::filesystem::current_path(here);
  // The absolute path begins with a slash and cannot pass for an option. With --clobber the client
  // replaces an asset of the same name, which a month that is still growing needs.
  EXPECT_EQ(release_.runs(), (Runs{{"release", "upload", "history", work_ / "-odd.qvdata",
                                    "--clobber", "--repo", "maker/history"}}));
  EXPECT_EQ(release_.files(), (std::vector<std::string>{"-odd.qvdata"}));

  test::put_file(work_ / "a.qvdata", "again");
  // An empty repository drops the --repo pair altogether instead of passing an empty value; the
  // client then works out the repository from the folder it runs in.
  mirror_job::upload(work_ / "a.qvdata", release_.tag(), "");
  EXPECT_EQ(release_.runs().back(), (std::vector<std::string>{"release", "upload", "history",
                                                              work_ / "a.qvdata", "--clobber"}));
}

TEST_F(MirrorRelease, AFailedUploadCarriesTheClientsStatus) {
  test::put_file(work_ / "a.qvdata", "piece");
  // The fake client will end with status 3. A try block is used because the test has to read the
  // status from the exception; ADD_FAILURE is reached if nothing is thrown.
  release_.fail(3, "HTTP 502");
  try {
    mirror_job::upload(work_ / "a.qvdata", release_.tag(), release_.repo());
    ADD_FAILURE();
  } catch (const mirror_job::ClientFailed& e) {
    EXPECT_EQ(e.status(), 3);
    EXPECT_NE(std::string(e.what()).find("status 3"), std::string::npos) << e.what();
  }
  // Without the client on the search path nothing can be started.
  const test::ScopedEnv bare("PATH", work_.path());
  try {
    mirror_job::upload(work_ / "a.qvdata", release_.tag(), release_.repo());
    ADD_FAILURE();
  } catch (const mirror_job::ClientFailed& e) {
    // No program ends with a negative exit status here, so -1 tells a client that could not be
    // started from one that ran and failed.
    EXPECT_EQ(e.status(), -1);
  }
}

// Turns a list of entries into the object keyed by symbol that the job works on. Where a symbol
// comes twice, the later entry wins.
json index_of(const char* text) {
  json index = json::object();
  const json entries = *jsonio::parse(text);
  for (const json& e : entries) index[e["symbol"].get<std::string>()] = e;
  return index;
}

// One mirrored instrument and two direct ones. BTCUSD lists its pieces under parts, while ETHUSD
// has the older shape, a single file field; prune has to collect the names from both.
constexpr const char* MIXED = R"([
  {"symbol": "EURUSD", "parts": [{"part": "2026-03", "file": "EURUSD-2026-03.qvdata"}]},
  {"symbol": "BTCUSD", "parts": [{"part": "archive", "file": "BTCUSD-archive.qvdata"},
                                 {"part": "2026-03", "file": "BTCUSD-2026-03.qvdata"}]},
  {"symbol": "ETHUSD", "file": "ETHUSD.qvdata"}])";

TEST_F(MirrorRelease, PruneTakesDirectInstrumentsOffTheIndex) {
  std::ostringstream out;
  json only_mirrored = index_of(R"([{"symbol": "EURUSD"}, {"symbol": "GBPUSD"}])");
  // With no direct instrument in the index there is nothing to delete, so the empty repository is
  // not objected to.
  EXPECT_TRUE(mirror_job::prune(only_mirrored, true, "", out).empty()) << "no repository asked for";
  EXPECT_EQ(only_mirrored.size(), 2u);
  EXPECT_EQ(out.str(), "");

  json index = index_of(MIXED);
  // A full copy, to show that the refusal comes before the first entry is taken out. If it came
  // later, entries would be gone from the index while their files stayed on the release.
  const json before = index;
  try {
    mirror_job::prune(index, true, "", out);
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_EQ(e.what(), mirror_job::NO_REPO_TO_PRUNE_SAID);
  }
  EXPECT_EQ(index, before) << "nothing changed before the refusal";

  // Without uploading there is no repository to ask for; the index changes all the same.
  const std::vector<mirror_job::Taken> taken = mirror_job::prune(index, false, "", out);
  EXPECT_EQ(out.str(), "  removed BTCUSD from the mirror\n  removed ETHUSD from the mirror\n");
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0].symbol, "BTCUSD");
  EXPECT_EQ(taken[0].files,
            (std::vector<std::string>{"BTCUSD-archive.qvdata", "BTCUSD-2026-03.qvdata"}));
  EXPECT_EQ(taken[1].files, (std::vector<std::string>{"ETHUSD.qvdata"})) << "the old shape";
  EXPECT_EQ(index.size(), 1u);
  EXPECT_TRUE(index.contains("EURUSD"));
  // prune changes the index in memory and hands back the file names; it runs no client itself. The
  // caller can thus upload the new index first and pass the names to remove_files afterwards.
  EXPECT_TRUE(release_.runs().empty());
}

TEST_F(MirrorRelease, RemovingFilesWarnsForEachThatStays) {
  // BTCUSD-2026-03.qvdata is left out on purpose, so its deletion fails with the client's own
  // message.
  for (const char* f : {"BTCUSD-archive.qvdata", "ETHUSD.qvdata", "EURUSD-2026-03.qvdata"}) {
    release_.put(f, "x");
  }
  std::ostringstream out;
  // Six names, three client calls: the last three are not plain file names and are turned down
  // before a client is started. A failure is printed as a warning and the loop goes on, so
  // ETHUSD.qvdata is still deleted after the one that was not found.
  mirror_job::remove_files({"BTCUSD-archive.qvdata", "BTCUSD-2026-03.qvdata", "ETHUSD.qvdata",
                            "../index.json", "-rf", "a b\x1b[2J"},
                           release_.tag(), release_.repo(), out);
  // The escape byte in the last name is printed as the four characters \x1B, so the name cannot
  // steer the terminal that shows the log.
  EXPECT_EQ(out.str(),
            "  WARNING could not remove BTCUSD-2026-03.qvdata: asset not found\n"
            "  WARNING could not remove ../index.json: not a plain file name\n"
            "  WARNING could not remove -rf: not a plain file name\n"
            "  WARNING could not remove a b\\x1B[2J: not a plain file name\n");
  EXPECT_EQ(release_.runs(), (Runs{{"release", "delete-asset", "history", "BTCUSD-archive.qvdata",
                                    "--yes", "--repo", "maker/history"},
                                   {"release", "delete-asset", "history", "BTCUSD-2026-03.qvdata",
                                    "--yes", "--repo", "maker/history"},
                                   {"release", "delete-asset", "history", "ETHUSD.qvdata", "--yes",
                                    "--repo", "maker/history"}}));
  EXPECT_EQ(release_.files(), (std::vector<std::string>{"EURUSD-2026-03.qvdata"}));
}

TEST_F(MirrorRelease, AClientsErrorTextIsTrimmedAndCut) {
  release_.put("A.qvdata", "x");
  const std::string said(200, 'e');
  // The white space around the text is trimmed before the cut. In the other order the line break
  // and two spaces in front would use up 3 of the 120 characters. The failure stays set, so it
  // serves the next call too.
  release_.fail(1, "\n  " + said + "  \n");
  std::ostringstream out;
  mirror_job::remove_files({"A.qvdata"}, release_.tag(), release_.repo(), out);
  EXPECT_EQ(out.str(), "  WARNING could not remove A.qvdata: " + said.substr(0, 120) + "\n");
  out.str("");
  // The last argument replaces the default limit of 120 characters with 80.
  mirror_job::remove_files({"A.qvdata"}, release_.tag(), release_.repo(), out, 80);
  EXPECT_EQ(out.str(), "  WARNING could not remove A.qvdata: " + said.substr(0, 80) + "\n");
  // A client that fails without a word still gets its warning, which then ends after the colon and
  // space.
  release_.fail(1, "");
  out.str("");
  mirror_job::remove_files({"A.qvdata"}, release_.tag(), release_.repo(), out);
  EXPECT_EQ(out.str(), "  WARNING could not remove A.qvdata: \n");
  EXPECT_EQ(release_.files(), (std::vector<std::string>{"A.qvdata"}));

  // The client cannot be started here, so there is no error text of its own to quote; the reason
  // printed is the job's.
  const test::ScopedEnv bare("PATH", work_.path());
  out.str("");
  mirror_job::remove_files({"A.qvdata"}, release_.tag(), release_.repo(), out);
  EXPECT_EQ(out.str(), "  WARNING could not remove A.qvdata: gh is not on the search path\n");
}

TEST_F(MirrorRelease, TheIndexIsWrittenSortedBySymbol) {
  // Deliberately out of order: the json object keeps the order of insertion, so write_index has to
  // do the sorting.
  json index = index_of(R"([{"symbol": "USDJPY", "bars": 1}, {"symbol": "EURUSD", "bars": 2},
      {"symbol": "AUDUSD", "bars": 3}])");
  // The folder does not exist yet; write_index creates it.
  mirror_job::write_index(index, work_ / "site");
  const json written = *jsonio::parse(test::read_file(work_ / "site/index.json"));
  EXPECT_EQ(written["format"], 2);
  EXPECT_EQ(written["created"], "2026-03-15T10:00:00+00:00");
  std::vector<std::string> order;
  for (const json& e : written["instruments"]) order.push_back(e["symbol"]);
  EXPECT_EQ(order, (std::vector<std::string>{"AUDUSD", "EURUSD", "USDJPY"}));
  // No instruments must give an empty list, not null or a missing field, so that a reader can loop
  // over it unchecked.
  mirror_job::write_index(json::object(), work_ / "empty");
  EXPECT_EQ(jsonio::parse(test::read_file(work_ / "empty/index.json")).value()["instruments"],
            json::array());
}

}  // namespace
}  // namespace tolmar
