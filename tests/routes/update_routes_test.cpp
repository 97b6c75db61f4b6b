// The self-update route over real sockets: the check answer with the
// installer job, the download job against a fake history server that serves
// a signed manifest and an installer script, and the hand-over with the
// process's end replaced by a count.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "app/downloads/jobs.hpp"
#include "app/downloads/stops.hpp"
#include "app/profile/paths.hpp"
#include "app/server/server.hpp"
#include "app/update/update.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/installer_script.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
using paths::detail::CompiledRow;

// The manifest, the fake server and the downloads folder all use this one name for the installer.
const std::string NAME = "Setup.sh";

// An unreadable body becomes null, which equals none of the expected objects.
json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

// The jobs, the compiled server table and the exit hook are process-wide, so the constructor sets
// them and the destructor clears them for the next test. `server` is declared after the profile,
// the clock and the fake history server, and so is torn down before them.
class UpdateRoute : public ::testing::Test {
 protected:
  // The installer script is told where to write its record, so `record` is set before the script
  // is made, and the script before it is offered.
  UpdateRoute() : record(dir / "record.json") {
    jobs::detail::reset();
    paths::detail::use_compiled(std::vector<CompiledRow>{{"a", "A", a.url()}}, "");
    update::detail::use_exit([this] { ++exits; });
    installer = test::installer_script(TOLMAR_FAKE_INSTALLER, record);
    offer("1.1.117", installer);
  }
  // The exit hook captures `this`, so it is taken away here, while `exits` still exists.
  ~UpdateRoute() override {
    jobs::detail::reset();
    update::detail::use_exit(nullptr);
    paths::detail::use_compiled(std::nullopt, std::nullopt);
  }
  // The server's manifest offers `version` with an installer of `bytes`
  // (signed for `signed_bytes` when given) and serves `served` under it.
  void offer(const std::string& version, const std::string& bytes,
             std::optional<std::string> served = std::nullopt) {
    // update::digest reads a file, so the bytes are written to a temporary one first.
    test::TempDir d;
    test::put_file(d / "f", bytes);
    a.manifest("update.json",
               {{"version", version},
                {"installer",
                 {{"as", NAME}, {"sha256", update::digest(d / "f")}, {"bytes", bytes.size()}}}});
    // The manifest's digest and size come from `bytes` even when `served` differs; that is how a
    // test gets a file that does not match its manifest. The reply keeps its own copy of the body,
    // as it is used long after this call has returned.
    const std::string body = served.value_or(bytes);
    a.on(NAME, [body](const test::HttpRequest& r) { return test::range_reply(body, r); });
  }
  json get(const std::string& query = "") { return body_of(server.ask("GET", "/api/update" + query)); }
  // Takes raw text, not json, so that empty and unreadable bodies can be sent.
  test::Answer post(const std::string& body) { return server.ask("POST", "/api/update", body); }
  // When the wait runs out, the last snapshot is returned as it is, and the caller's checks on it
  // fail.
  json poll_until_finished() {
    json snap;
    test::eventually([&] { return (snap = get("?job=1")).value("finished", false); });
    return snap;
  }
  // Starts a download and waits for its end, whether good or bad; the caller looks at `message`
  // and `ok`. Only an explicit `started` of false fails here, since an answer may leave the field
  // out.
  json checked() {
    const json first = body_of(post(R"({"do":"fetch"})"));
    EXPECT_EQ(first.value("started", true), true) << first;
    return poll_until_finished();
  }
  std::string path() { return update::downloads_dir() + "/" + NAME; }
  // The installer script adds one line to this file each time it is started.
  int starts() {
    const std::string lines = test::read_file(record + ".starts");
    return static_cast<int>(std::count(lines.begin(), lines.end(), '\n'));
  }

  test::TempProfile profile;
  test::FakeClock clock;
  test::NetSandbox sandbox;
  test::TempDir dir;
  test::FakeHistoryServer a;
  test::RoutedServer server;
  std::string record, installer;
  // Atomic, as the hook may run on another thread while the test polls the count.
  std::atomic<int> exits{0};
};

TEST_F(UpdateRoute, WithoutAJob) {
  // With both in the query, `job` wins over `force`: only the report is given, and the fake server
  // sees no request for the manifest.
  json report = get("?job=1&force=1");
  EXPECT_EQ(report, json({{"finished", true},
                          {"started", false},
                          {"failed", {"no update download is running"}},
                          {"message", std::string(fetch::STOPPED_SAID)}}));
  EXPECT_EQ(a.count("update.json"), 0) << "the job report runs no check";
  json check = get("?force=1");
  EXPECT_EQ(check["newer"], true);
  // With no job these keys are missing altogether, not false.
  for (const char* key : {"job", "downloading", "ready"}) EXPECT_FALSE(check.contains(key)) << key;
  // Knowing of a newer version is not enough for a run: it needs a finished download whose file
  // was checked.
  EXPECT_EQ(body_of(post(R"({"do":"run"})")),
            json({{"started", false}, {"problem", "there is nothing checked to run"}}));
  // JSON that is not an object is refused, while text that is not JSON at all counts as a plain
  // download request, as TheDownloadTheReuseAndTheRun shows.
  const test::Answer list = post("[1]");
  EXPECT_EQ(list.status, 400);
  EXPECT_EQ(body_of(list), json({{"error", "That was not readable."}}));
}

TEST_F(UpdateRoute, RefusedDownloads) {
  struct Case {
    const char* name;
    std::function<void()> set_up;
    int status;
    // `said` is the message for the page and `failed` the entry in the job's list; they differ
    // only where the release has no installer.
    std::string said, failed;
  };
  // The first two refusals are plain 400 errors. A release without an installer is a 200 instead,
  // whose body is the finished job with `started` false and a `problem`.
  const Case cases[] = {
      {"no server answers",
       [&] { paths::detail::use_compiled(std::vector<CompiledRow>{{"a", "A", "http://127.0.0.1:1/x"}}, ""); },
       400, std::string(update::NOT_REACHED_SAID), std::string(update::NOT_REACHED_SAID)},
      {"nothing newer", [&] { offer("1.1.116", installer); }, 400,
       std::string(update::NOTHING_NEWER_SAID), std::string(update::NOTHING_NEWER_SAID)},
      {"no installer", [&] { a.manifest("update.json", {{"version", "1.1.117"}}); }, 200,
       std::string(update::NO_INSTALLER_SAID), "this release publishes no installer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Points back at the fake server, which the first case replaced with an address where nothing
    // answers.
    paths::detail::use_compiled(std::vector<CompiledRow>{{"a", "A", a.url()}}, "");
    c.set_up();
    const test::Answer answer = post("");
    EXPECT_EQ(answer.status, c.status);
    json got = body_of(answer);
    if (c.status == 400) {
      EXPECT_EQ(got, json({{"error", c.said}}));
    } else {
      EXPECT_EQ(got["started"], false);
      EXPECT_EQ(got["problem"], c.said);
      EXPECT_EQ(got["finished"], true);
    }
    // A refused download still leaves a finished job behind, so a page that only polls learns the
    // reason too.
    json report = get("?job=1");
    EXPECT_EQ(report["finished"], true);
    EXPECT_EQ(report["message"], c.said);
    EXPECT_EQ(report["failed"], json({c.failed}));
    EXPECT_EQ(report["ok"], false);
  }
}

TEST_F(UpdateRoute, TheDownloadTheReuseAndTheRun) {
  json snap = checked();
  EXPECT_EQ(snap["message"], "checked");
  EXPECT_EQ(snap["symbol"], NAME);
  // For this job `total` and `done` are bytes, both the full size of the installer at the end.
  EXPECT_EQ(snap["total"], installer.size());
  EXPECT_EQ(snap["done"], installer.size());
  EXPECT_EQ(snap["bars"], 1);
  EXPECT_EQ(snap["ok"], true);
  EXPECT_EQ(test::read_file(path()), installer);

  // The history download list shows it under the installer's name.
  json listed = body_of(server.ask("GET", "/api/download"));
  ASSERT_EQ(listed["jobs"].size(), 1u);
  EXPECT_EQ(listed["jobs"][0]["symbol"], NAME);

  // Any other `do` downloads, and a checked installer is reused.
  const int fetched = a.count(NAME);
  // `do` is matched exactly, so "Run" with a capital is a download, as are an empty body,
  // unreadable text and null.
  for (const char* body : {R"({"do":"Run"})", "", "not json", R"({"do":null})"}) {
    EXPECT_EQ(body_of(post(body))["message"], "checked") << body;
  }
  // None of the four posts asked the server for the installer again.
  EXPECT_EQ(a.count(NAME), fetched);

  json check = get("?force=1");
  EXPECT_EQ(check["downloading"], false);
  EXPECT_EQ(check["ready"], true);
  EXPECT_EQ(check["job"]["message"], "checked");

  // A history download that runs holds the hand-over back.
  auto other = std::make_shared<fetch::Progress>("EURUSD", 1);
  jobs::settle("EURUSD", [&](const jobs::Record&) { return other; });
  // The hand-over ends the process and would cut the other download short, so it is refused until
  // that job is finished.
  EXPECT_EQ(body_of(post(R"({"do":"run"})")), json({{"started", false}, {"problem", "busy"}}));
  {
    // Server threads read this progress too, hence the lock; the scope gives it back before the
    // next post, which looks at this job again.
    std::lock_guard hold(other->lock);
    other->finished = true;
  }
  EXPECT_EQ(body_of(post(R"({"do":"run"})")), json({{"started", true}}));
  // The exit comes apart from the answer, so it is waited for rather than read once.
  EXPECT_TRUE(test::eventually([&] { return exits == 1; }));
  // The installer is a process of its own, so its record may appear some time after the answer.
  json ran = [&] {
    json got;
    test::eventually([&] { return !(got = test::installer_record(record)).is_null(); });
    return got;
  }();
  EXPECT_EQ(ran["args"], json::array()) << "this copy is not a built one";
  // Both sides need links resolved: a process sees its working directory by its real path.
  EXPECT_EQ(ran["cwd"], fs::canonical(update::downloads_dir()).string());
  // A second run after a good one is answered with `again` and starts nothing.
  EXPECT_EQ(body_of(post(R"({"do":"run"})")), json({{"started", true}, {"again", true}}));
  EXPECT_EQ(starts(), 1);
  EXPECT_FALSE(fs::exists(server::detail::key_path()));
}

TEST_F(UpdateRoute, ANewerCheckOrAGoneFileStartsANewJob) {
  checked();
  fs::remove(path());
  // The finished job no longer counts once its file is gone, so this answer belongs to a new job
  // still to run.
  EXPECT_NE(body_of(post(R"({"do":"fetch"})"))["message"], "checked");
  EXPECT_EQ(poll_until_finished()["message"], "checked");
  const int fetched = a.count(NAME);

  // The added shell comment changes the size and the digest but not what the script does.
  offer("1.1.118", installer + "# newer\n");
  json check = get("?force=1");
  EXPECT_EQ(check["version"], "1.1.118");
  EXPECT_EQ(check["ready"], false) << "the kept installer is older than this check names";
  EXPECT_EQ(check["downloading"], false);
  // A check alone starts no download: the job seen here is still the old, finished one.
  EXPECT_EQ(poll_until_finished()["message"], "checked");
  post(R"({"do":"fetch"})");
  EXPECT_EQ(poll_until_finished()["message"], "checked");
  // The new version is fetched exactly once, by the post above.
  EXPECT_EQ(a.count(NAME), fetched + 1);
  EXPECT_EQ(test::read_file(path()), installer + "# newer\n");
}

TEST_F(UpdateRoute, AFileThatDoesNotCheckOutFailsTheJob) {
  // The served bytes have the promised length, so only the digest can tell them from the
  // installer.
  offer("1.1.117", installer, std::string(installer.size(), '#'));
  json snap = checked();
  EXPECT_EQ(snap["message"], update::WRONG_DIGEST_SAID);
  ASSERT_EQ(snap["failed"].size(), 1u);
  EXPECT_LE(snap["failed"][0].get<std::string>().size(), 300u);
  EXPECT_EQ(snap["ok"], false);
  EXPECT_EQ(body_of(post(R"({"do":"run"})"))["problem"], "there is nothing checked to run");
  // A file that failed its check is not left under the installer's name.
  EXPECT_FALSE(fs::exists(path()));
}

TEST_F(UpdateRoute, ACutDownloadSaysWhyWithoutTheAddress) {
  test::HttpReply cut(200, installer);
  // The reply stops after ten bytes, far short of the installer's length.
  cut.cut_after = 10;
  a.on(NAME, cut);
  json snap = checked();
  EXPECT_EQ(snap["ok"], false);
  ASSERT_EQ(snap["failed"].size(), 1u);
  const std::string why = snap["failed"][0];
  // The reason goes to the page, so neither the host, the port nor a URL may be in it.
  EXPECT_EQ(why.find("127.0.0.1"), std::string::npos) << why;
  EXPECT_EQ(why.find(std::to_string(a.http().port())), std::string::npos) << why;
  EXPECT_EQ(snap["message"].get<std::string>().find("://"), std::string::npos);
}

TEST_F(UpdateRoute, TwoRunsAtOnceStartOneInstaller) {
  checked();
  // A starting gate: both threads wait on the shared future, so their posts go out as close
  // together as they can.
  std::promise<void> go;
  std::shared_future<void> ready = go.get_future().share();
  auto one = std::async(std::launch::async, [&] {
    ready.wait();
    return body_of(post(R"({"do":"run"})"));
  });
  auto two = std::async(std::launch::async, [&] {
    ready.wait();
    return body_of(post(R"({"do":"run"})"));
  });
  go.set_value();
  json x = one.get(), y = two.get();
  EXPECT_EQ(x["started"], true);
  EXPECT_EQ(y["started"], true);
  // Either thread may come first, so the check is that exactly one of the two answers has `again`.
  EXPECT_NE(x.contains("again"), y.contains("again")) << x << y;
  EXPECT_TRUE(test::eventually([&] { return starts() == 1 && exits == 1; }));
}

TEST_F(UpdateRoute, ASwappedInstallerIsRefusedAtTheRunAndDeleted) {
  checked();
  // The swapped file would add a line to the same `.starts` file, so `starts()` would show it had
  // run. It is made executable, so that a missing permission cannot be what stops it.
  test::put_file(path(), "#!/bin/sh\necho swapped >> '" + record + ".starts'\n");
  ::chmod(path().c_str(), 0700);
  // The digest is checked again at the run, not only after the download. This answer gives no
  // `problem`; the reason is in the job report.
  EXPECT_EQ(body_of(post(R"({"do":"run"})")), json({{"started", false}}));
  EXPECT_FALSE(fs::exists(path()));
  EXPECT_EQ(starts(), 0);
  EXPECT_EQ(exits, 0);
  json report = get("?job=1");
  EXPECT_EQ(report["message"], update::WRONG_DIGEST_SAID);
  EXPECT_EQ(report["ok"], false);
  // The refusal turned the job into a failed one, so a second run finds nothing to start.
  EXPECT_EQ(body_of(post(R"({"do":"run"})"))["problem"], "there is nothing checked to run");
}

}  // namespace
}  // namespace tolmar
