// The installer download against fake history servers: the manifest it
// follows, the files it keeps, deletes and resumes in the update folder, and
// the proof by the signed size and digest.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/errors.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/update/update.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
using paths::detail::CompiledRow;

// 3027 bytes: 10 for the first line, 16 for the second, 3000 of filling and a line end. The kept
// parts below are cut at 500, 1000 or 2500 bytes, well inside it.
const std::string BODY = "#!/bin/sh\necho installing\n" + std::string(3000, 'x') + "\n";
const std::string NAME = "Setup.sh";

std::string sha_of(const std::string& bytes) {
  test::TempDir dir;
  // Goes through a file because update::digest takes a path, so the manifests carry the digest
  // that the code under test computes itself.
  test::put_file(dir / "f", bytes);
  return update::digest(dir / "f");
}

// The size is published as a string of digits, one of the forms the manifest reader takes. Without
// `with_bytes` the member is left out altogether, and the download has to manage without a size.
json release(const std::string& version, const std::string& body = BODY, bool with_bytes = true) {
  json installer = {{"as", NAME}, {"sha256", sha_of(body)}};
  if (with_bytes) installer["bytes"] = std::to_string(body.size());
  return {{"version", version}, {"released", 100}, {"installer", installer}};
}

// The refusal's sentence of a call, or "" when it did not refuse.
template <class F>
std::string refusal_of(F&& call) {
  // Only a Refusal is turned into its sentence; another exception passes through and fails the
  // test instead of looking like a refusal.
  try {
    call();
  } catch (const Refusal& r) {
    return r.what();
  }
  return "";
}

// Each test gets a fresh profile and servers of its own. The compiled-in server rows are shared by
// the whole process, so SetUp points them at server `a` and TearDown puts them back.
class Installer : public ::testing::Test {
 protected:
  // A port that was just found closed makes an address where a connection fails at once, for the
  // server that does not answer.
  Installer() : dead("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/h") {}
  void SetUp() override { use({{"a", "A", a.url()}}); }
  void TearDown() override { paths::detail::use_compiled(std::nullopt, std::nullopt); }
  void use(std::vector<CompiledRow> rows) { paths::detail::use_compiled(rows, ""); }
  // The installer on server `a`, honouring ranges; every request counted.
  void serve(const std::string& body = BODY) {
    // The handler keeps its own copy of the body, since it runs on later requests, after serve()
    // has returned.
    a.on(NAME, [body](const test::HttpRequest& r) { return test::range_reply(body, r); });
  }
  std::string folder() { return update::downloads_dir(); }
  std::string dest() { return folder() + "/" + NAME; }
  std::string part() { return dest() + ".part"; }
  std::string fetch(const json& manifest, std::vector<std::int64_t>* calls = nullptr) {
    return update::fetch_installer(manifest, a.url(), [calls](std::int64_t got, std::int64_t) {
      if (calls) calls->push_back(got);
    });
  }
  // One entry per request for the installer, in order of arrival; "" stands for a request without
  // a Range header, which asks for the whole file.
  std::vector<std::string> ranges() {
    std::vector<std::string> out;
    for (const test::HttpRequest& r : a.http().requests()) {
      if (r.path.ends_with(NAME)) out.push_back(r.header("Range"));
    }
    return out;
  }

  test::TempProfile profile;
  test::FakeClock clock;
  test::FakeHistoryServer a, b;
  std::string dead;
};

TEST_F(Installer, TheFilesInTheFolderAndWhatIsAsked) {
  const std::string half = BODY.substr(0, 1000);
  struct Case {
    const char* name;
    std::optional<std::string> dest_before, part_before;
    std::vector<std::string> ranges;  // the installer requests, by their Range header
  };
  // An open-ended range: with 1000 bytes kept it reads "bytes=1000-", the first missing byte, as
  // offsets count from zero.
  const std::string from_kept = "bytes=" + std::to_string(half.size()) + "-";
  // Size and digest are told apart by the fillings: 3027 times 'y' or 'z' has the right size, so
  // only the digest can reject it, while BODY plus "tail" is 3031 bytes and fails by size alone.
  // An empty `ranges` list means that the server is not asked at all.
  const Case cases[] = {
      {"nothing kept", std::nullopt, std::nullopt, {""}},
      {"a checked installer is used as it is", BODY, std::nullopt, {}},
      {"an installer of the wrong size goes", BODY + "x", std::nullopt, {""}},
      {"an installer of the wrong digest goes", std::string(BODY.size(), 'y'), std::nullopt, {""}},
      {"a kept part is resumed", std::nullopt, half, {from_kept}},
      {"a part past the published size goes", std::nullopt, BODY + "tail", {""}},
      {"a complete part is only checked", std::nullopt, BODY, {}},
      {"a complete part that does not check out is fetched again",
       std::nullopt,
       std::string(BODY.size(), 'z'),
       {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so that its request list holds nothing from the case before.
    test::FakeHistoryServer server;
    use({{"a", "A", server.url()}});
    server.on(NAME, [](const test::HttpRequest& r) { return test::range_reply(BODY, r); });
    fs::remove_all(folder());
    if (c.dest_before) test::put_file(dest(), *c.dest_before);
    if (c.part_before) test::put_file(part(), *c.part_before);
    std::vector<std::int64_t> calls;
    const std::string got = update::fetch_installer(
        release("1.1.117"), server.url(), [&](std::int64_t n, std::int64_t) { calls.push_back(n); });
    EXPECT_EQ(got, dest());
    EXPECT_EQ(test::read_file(got), BODY);
    EXPECT_FALSE(fs::exists(part()));
    // The installer is run as a program, so the owner's execute bit has to be set whether the file
    // was reused, resumed or fetched anew.
    EXPECT_EQ(fs::status(got).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    std::vector<std::string> asked;
    for (const test::HttpRequest& r : server.http().requests()) asked.push_back(r.header("Range"));
    EXPECT_EQ(asked, c.ranges);
    // Progress must have been reported at least once when anything was requested; the cases
    // without a request are let off.
    ASSERT_FALSE(calls.empty() && !c.ranges.empty());
    // A reused installer still reports progress, in one call with the full 3027 bytes, so the
    // caller sees it as finished.
    if (c.dest_before == BODY) {
      EXPECT_EQ(calls, (std::vector<std::int64_t>{static_cast<std::int64_t>(BODY.size())}));
    }
  }
}

TEST_F(Installer, WrongFilesAreRefusedAndDeleted) {
  struct Case {
    const char* name;
    std::string served;
    std::optional<std::string> kept;
    std::string said;
    int requests;
  };
  const std::string wrong(BODY.size(), 'w');
  // In the last case the first turn asks from byte 500 and joins 500 good bytes to 2527 of 'w',
  // which fails the digest. That may be the old part's fault, so the second turn fetches the whole
  // file; when it fails too, the refusal stands. A fresh download gets no second turn.
  const Case cases[] = {
      {"wrong size, fresh", BODY + "more", std::nullopt, std::string(update::WRONG_SIZE_SAID), 1},
      {"wrong digest, fresh", wrong, std::nullopt, std::string(update::WRONG_DIGEST_SAID), 1},
      {"a kept part and a wrong file: two turns", wrong, BODY.substr(0, 500),
       std::string(update::WRONG_DIGEST_SAID), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeHistoryServer server;
    use({{"a", "A", server.url()}});
    const std::string served = c.served;
    server.on(NAME, [served](const test::HttpRequest& r) { return test::range_reply(served, r); });
    fs::remove_all(folder());
    if (c.kept) test::put_file(part(), *c.kept);
    EXPECT_EQ(refusal_of([&] { update::fetch_installer(release("1.1.117"), server.url()); }),
              c.said);
    EXPECT_EQ(server.count(NAME), c.requests);
    // Neither name may survive a refusal, or the next attempt would resume from or reuse bytes
    // already known to be wrong.
    EXPECT_FALSE(fs::exists(part()));
    EXPECT_FALSE(fs::exists(dest()));
  }
  EXPECT_FALSE(test::log_rows_with("the kept part did not check out; fetching it again").empty());
  EXPECT_FALSE(test::log_rows_with("the installer is the wrong size").empty());
}

TEST_F(Installer, WithoutASizeOnlyTheDigestDecides) {
  serve();
  test::put_file(part(), BODY);
  // A complete part is not known as complete without a size: the rest is
  // asked for, the server has none, and the file comes again from the start.
  EXPECT_EQ(fetch(release("1.1.117", BODY, false)), dest());
  EXPECT_EQ(test::read_file(dest()), BODY);
  const std::vector<std::string> asked = ranges();
  // At least two, not exactly two: the test fixes the first request and the last one and leaves
  // open what is retried between them.
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked.front(), "bytes=" + std::to_string(BODY.size()) + "-");
  EXPECT_EQ(asked.back(), "");
}

TEST_F(Installer, AKeptPartTheServerRefusesIsFetchedAgainFromTheStart) {
  const std::string shorter = BODY.substr(0, 2000);
  // The server's file has 2000 bytes and the kept part 2500, so the range starts past the end. The
  // part is then dropped and the last request asks for the whole file.
  a.on(NAME, [shorter](const test::HttpRequest& r) { return test::range_reply(shorter, r); });
  test::put_file(part(), BODY.substr(0, 2500));
  // Without a size the longer part is not dropped beforehand.
  json manifest = release("1.1.117", shorter, false);
  EXPECT_EQ(fetch(manifest), dest());
  EXPECT_EQ(test::read_file(dest()), shorter);
  const std::vector<std::string> asked = ranges();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked.front(), "bytes=2500-");
  EXPECT_EQ(asked.back(), "");
  const auto rows = test::log_rows_with(
      "the kept part is past the end of the mirror's file; starting again");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["d"]["kept"], 2500);
}

TEST_F(Installer, ACutDownloadKeepsItsPartAndTheNextPressResumes) {
  test::HttpReply cut(200, BODY);
  // The reply is cut at 1200 bytes, and server `a` gives the same reply to any retry, so the
  // download cannot complete there.
  cut.cut_after = 1200;
  a.on(NAME, cut);
  const std::string said = refusal_of([&] { fetch(release("1.1.117")); });
  EXPECT_FALSE(said.empty());
  // The sentence is meant for the user and must not carry the server's address.
  EXPECT_EQ(said.find("127.0.0.1"), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(part()));
  const auto kept = fs::file_size(part());
  // How many of the bytes reached the disk before the cut is not fixed, so the test reads the size
  // and later expects the resume at exactly that offset.
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(test::log_rows_with("the installer download stopped").empty());

  // The second attempt goes to another server, so the part on disk is what the resume rests on. A
  // single request also shows that nothing was fetched twice.
  test::FakeHistoryServer again;
  use({{"a", "A", again.url()}});
  again.on(NAME, [](const test::HttpRequest& r) { return test::range_reply(BODY, r); });
  EXPECT_EQ(update::fetch_installer(release("1.1.117"), again.url()), dest());
  EXPECT_EQ(test::read_file(dest()), BODY);
  ASSERT_EQ(again.http().requests().size(), 1u);
  EXPECT_EQ(again.http().requests()[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
}

TEST_F(Installer, NoInstallerPublished) {
  // Null stands for a manifest without the member. The others lack the digest or the file name,
  // and both are needed: one to prove the file, the other to ask for it.
  for (const json& installer : {json(nullptr), json({{"as", NAME}}), json({{"sha256", "ab"}})}) {
    json manifest = {{"version", "1.1.117"}};
    if (!installer.is_null()) manifest["installer"] = installer;
    EXPECT_EQ(refusal_of([&] { fetch(manifest); }), update::NO_INSTALLER_SAID) << installer;
  }
  // The refusal comes before any request is sent.
  EXPECT_EQ(a.total(), 0);
}

TEST_F(Installer, AStoreOnAGoneDriveDownloadsIntoTheProfile) {
  // C: is the one drive present, while the data folder is set to E:. The download folder then
  // moves into the profile, and the finished file lands there too.
  test::FakeDrives drives({"C:"});
  test::ScopedEnv data("QUORVANT_DATA", "E:\\history");
  EXPECT_EQ(update::downloads_dir(), profile.profile() + "/update");
  serve();
  EXPECT_EQ(fetch(release("1.1.117")), profile.profile() + "/update/" + NAME);
}

TEST_F(Installer, ClearingKeepsOnlyTheNewInstaller) {
  const std::string store = paths::data_dir() + "/update", home = profile.profile() + "/update";
  for (const std::string& f : {store + "/old.sh", store + "/old.sh.part", home + "/older.sh",
                               store + "/" + NAME}) {
    test::put_file(f, "x");
  }
  fs::create_directories(store + "/sub");
  // Both places a download can land in are cleared, the data folder's and the profile's, finished
  // files and parts alike. The path given is spared, and so are subfolders.
  update::clear_downloads(store + "/" + NAME);
  EXPECT_EQ(test::list_folder(store), (std::vector<std::string>{NAME, "sub"}));
  EXPECT_TRUE(test::list_folder(home).empty());
  fs::remove_all(home);
  // A folder that is gone is no error. With no path to spare, the installer kept by the earlier
  // call goes as well.
  EXPECT_NO_THROW(update::clear_downloads());
  EXPECT_EQ(test::list_folder(store), (std::vector<std::string>{"sub"}));
}

TEST_F(Installer, TheRangeRefusalIsFoundAlongTheChain) {
  // Wraps a failure as the cause of another, the way a caller that gives up passes on what stopped
  // it.
  const auto with = [](std::exception_ptr cause) {
    return std::make_exception_ptr(Error("GaveUp", "giving up", cause));
  };
  const auto http416 = std::make_exception_ptr(net::HttpError(416, "range", "h"));
  EXPECT_TRUE(update::detail::range_refused(http416));
  // The 416 lies two causes deep here, so the search has to go on past the first one. Another
  // status such as 500 does not count, and a null pointer ends the search with false.
  EXPECT_TRUE(update::detail::range_refused(with(with(http416))));
  EXPECT_FALSE(update::detail::range_refused(with(std::make_exception_ptr(net::HttpError(500, "x", "h")))));
  EXPECT_FALSE(update::detail::range_refused(nullptr));
}

// ---- The manifest the download follows ----

TEST_F(Installer, TheManifestChoice) {
  // A check-in server (the compiled-in "world" row) offers what the update
  // server does not.
  test::FakeHistoryServer m;
  // Both rows are asked and the higher version wins: 1.1.118 from `m` over 1.1.116 from `a`. The
  // base address returned has to be that of the winner, since the installer is fetched from there.
  use({{"a", "A", a.url()}, {"world", "M", m.url()}});
  a.manifest("update.json", release("1.1.116"));
  m.manifest("update.json", release("1.1.118"));
  const auto [manifest, base] = update::fetch_manifest();
  EXPECT_EQ(manifest["version"], "1.1.118");
  EXPECT_EQ(base, m.url());

  // Now the best offer is 1.1.116, the version this copy already has, so there is nothing newer.
  m.manifest("update.json", release("1.1.115"));
  EXPECT_EQ(refusal_of([] { update::fetch_manifest(); }), update::NOTHING_NEWER_SAID);

  // On the early channel a missing early manifest leaves the everyone one.
  update::detail::use_early([] { return true; });
  a.manifest("update.json", release("1.1.117"));
  const auto [early, from] = update::fetch_manifest();
  EXPECT_EQ(early["version"], "1.1.117");
  EXPECT_EQ(from, a.url());
  // The channel choice outlives the test, so it is put back for those that follow.
  update::detail::use_early(nullptr);
}

TEST_F(Installer, NoServerReachedIsLoggedWithTheFirstThatDidNotAnswer) {
  // Server `a` answers but has no manifest, while `x` cannot be reached. The log names `x`, the
  // first that did not answer.
  use({{"x", "X", dead}, {"a", "A", a.url()}});
  EXPECT_EQ(refusal_of([] { update::fetch_manifest(); }), update::NOT_REACHED_SAID);
  const auto rows = test::log_rows_with("no mirror offered a usable update");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["d"]["said"], "x: did not answer");
}

}  // namespace
}  // namespace tolmar
