// The web-view runtime errand: when it is wanted and due, what it tidies, the
// attempt counted first, the installer fetched from the built-in servers (a
// release and a plain folder on the fake history server), kept parts and
// left installers, the free-space margin, the installer run and killed, and
// the record. The "installer" is a small script of the tests paired with the
// build for the test; running it flips the probe that says the runtime is
// registered.
#include "app/launcher/runtime.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/mirror/servers.hpp"
#include "app/profile/folders.hpp"
#include "app/update/update.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {
namespace {

namespace fs = std::filesystem;
using runtime::NAME;

// The machine as a test sets it: the probe reads the flag file the
// installer script writes.
class Machine : public runtime::Machine {
 public:
  // The test object registers itself as the process-wide machine for its lifetime, and the
  // destructor clears that pointer so that nothing keeps the address of a destroyed object.
  explicit Machine(std::string flag) : flag_(std::move(flag)) { runtime::set_machine(this); }
  ~Machine() override { runtime::set_machine(nullptr); }
  // Takes the first line of the flag file, so "109.0.1518.78\n" reads as "109.0.1518.78". While
  // the file reads empty the answer is `registered`, which lets a test set the state before the
  // installer has run.
  std::string runtime_version() override {
    const std::string said = read_file(flag_);
    return said.empty() ? registered : said.substr(0, said.find('\n'));
  }
  bool has_dotnet() override { return dotnet; }
  // Notes the address and then hands over to the base class, so the request still reaches the fake
  // servers and ranges, cut replies and part files go through the program's own download.
  std::int64_t download(const std::string& url, const std::string& dest,
                        const net::DownloadOptions& options) override {
    downloads.push_back(url);
    return runtime::Machine::download(url, dest, options);
  }
  // A value set by the test wins; with none set, the base class answers for the folder.
  std::optional<std::uint64_t> free_space(const std::string& folder) override {
    if (free) return free;
    return runtime::Machine::free_space(folder);
  }
  std::string registered;  // what the probe says before the script ran
  bool dotnet = true;
  std::optional<std::uint64_t> free;
  std::vector<std::string> downloads;

 private:
  std::string flag_;
};

// Fixture for a whole errand: two fake servers stand in the compiled server list, the clock is
// faked, and the pair (size and digest) is that of a small script. A test publishes bytes or
// places files, calls the runtime functions, then looks at the record, the two files and the
// request counts.
class Errand : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::set_source(&clock_);
    flag_ = dir_ / "registered";
    // Exit code 3 is on purpose: the script registers the runtime and still ends with a non-zero
    // code, so a test that expects success also shows that the code does not decide.
    script_ = installer_script("echo 109.0.1518.78 > '" + flag_ + "'\nexit 3\n");
    pair(script_);
    // The release row carries two extra slashes at its end; the expected sources have none of
    // them, and have the `runtime` folder where the row has `history`.
    paths::detail::use_compiled(std::vector<paths::detail::CompiledRow>{
        {"world", "World", release_.url() + "//"}, {"ir", "Iran", folder_.url()}});
  }
  // The pair, the server list and the clock source are process-wide. They are reset here, before
  // the fixture's members go, because the clock source points at `clock_`.
  void TearDown() override {
    runtime::detail::reset_pair();
    paths::detail::use_compiled(std::nullopt);
    clock::set_source(nullptr);
  }

  // A shell script padded to some size, as the installer.
  static std::string installer_script(const std::string& body) {
    // The padding is a shell comment, so it adds bytes without adding commands. `body` has to end
    // in a newline, or the "#" would join its last word. Being over 3000 bytes, the script can be
    // cut at 1000 bytes or in half.
    return "#!/bin/sh\n" + body + "#" + std::string(3000, 'x') + "\n";
  }
  // Pairs the build with `bytes`.
  void pair(const std::string& bytes) {
    // The digest is taken from a file, so the bytes are written out first. This copy lies in the
    // test's own folder, apart from the part and the installer.
    const std::string file = dir_ / "paired";
    put_file(file, bytes);
    runtime::detail::use_pair(
        runtime::Installer{static_cast<std::int64_t>(bytes.size()), update::digest(file)});
  }
  // The installer on both servers.
  void publish(const std::string& bytes) {
    // On the release the runtime lies beside the history folder, under its own tag; on the plain
    // folder server it lies among the other files. Both replies go through `range_reply`, so a
    // continued download gets the bytes it asks for.
    release_.http().on("/releases/download/runtime/" + std::string(NAME),
                       [bytes](const HttpRequest& r) { return range_reply(bytes, r); });
    folder_.on(NAME, [bytes](const HttpRequest& r) { return range_reply(bytes, r); });
  }
  std::string part() const { return runtime::detail::part_path(); }
  std::string installer() const { return paths::root() + "/" + std::string(NAME); }
  json record() const { return runtime::detail::record(); }
  void write_record(const json& r) { put_file(runtime::detail::record_path(), jsonio::dump(r)); }
  int requests() const { return release_.total() + folder_.total(); }

  TempProfile profile_;
  TempDir dir_;
  NetSandbox net_;
  FakeClock clock_;
  FakeHistoryServer release_{"/releases/download/history"};
  FakeHistoryServer folder_{"/files"};
  std::string flag_, script_;
  // Declared after `dir_`, which it needs while being built. It cannot use `flag_`, since that is
  // filled in later by SetUp; both name the same file.
  Machine machine_{dir_ / "registered"};
};

TEST_F(Errand, WantedOnlyWithAPairASwitchLeftOnNoRuntimeAndTheFramework) {
  struct Case {
    const char* what;
    std::optional<json> setting;  // runtime_fetch; nullopt: absent
    std::string registered;
    bool dotnet, paired, wanted;
  };
  // Each row after the first changes one thing, so a failing row names its cause. For the setting,
  // just the JSON value false switches the errand off; 0, null and the text "false" do not.
  const Case cases[] = {
      {"nothing in the way", std::nullopt, "", true, true, true},
      {"switched off", json(false), "", true, true, false},
      {"0 leaves it on", json(0), "", true, true, true},
      {"the text false leaves it on", json("false"), "", true, true, true},
      {"null leaves it on", json(nullptr), "", true, true, true},
      {"true leaves it on", json(true), "", true, true, true},
      {"runtime registered", std::nullopt, "120.0", true, true, false},
      {"no framework", std::nullopt, "", false, true, false},
      {"a build with no pair", std::nullopt, "", true, false, false},
  };
  for (const Case& c : cases) {
    // The settings file is written anew for each row, so a row without a setting really has the
    // key absent and not left over from the row before.
    json config = json::object();
    if (c.setting) config["runtime_fetch"] = *c.setting;
    put_file(paths::config_file(), jsonio::dump(config));
    machine_.registered = c.registered;
    machine_.dotnet = c.dotnet;
    if (c.paired) {
      pair(script_);
    } else {
      runtime::detail::use_pair(std::nullopt);
    }
    EXPECT_EQ(runtime::wanted(), c.wanted) << c.what;
  }
}

TEST_F(Errand, DueByTheRecord) {
  // The fake clock stands still during the loop, which is what makes the row of exactly 86400
  // seconds exact.
  const double now = clock::now();
  struct Case {
    const char* what;
    json record;
    bool due;
  };
  // A day must have passed in full: an age of 86400 is too young and 86400.5 is due. A time in the
  // future does not hold the errand back. `done` goes by truth, so 0 and "" mean not done, and 7.5
  // tries are cut to 7, still under the limit of 8.
  const Case cases[] = {
      {"no record", json::object(), true},
      {"done", {{"done", true}, {"tries", 1}, {"last", now - 10 * 86400}}, false},
      {"done 0 is not done", {{"done", 0}, {"last", now - 2 * 86400}}, true},
      {"done empty is not done", {{"done", ""}}, true},
      {"given up", {{"tries", 8}, {"last", now - 10 * 86400}}, false},
      {"seven tries, two days ago", {{"tries", 7}, {"last", now - 2 * 86400}}, true},
      {"seven and a half tries cut to seven", {{"tries", 7.5}}, true},
      {"exactly a day ago", {{"tries", 1}, {"last", now - 86400}}, false},
      {"a day and a half second ago", {{"tries", 1}, {"last", now - 86400.5}}, true},
      {"an hour ago", {{"tries", 1}, {"last", now - 3600}}, false},
      {"in the future", {{"tries", 1}, {"last", now + 3600}}, true},
      {"last null", {{"tries", 1}, {"last", nullptr}}, true},
      {"last empty", {{"tries", 1}, {"last", ""}}, true},
  };
  for (const Case& c : cases) {
    write_record(c.record);
    EXPECT_EQ(runtime::due(), c.due) << c.what;
  }
  // Text that is no number is not taken as zero tries: `due` throws, and it is for the caller to
  // drop the errand.
  write_record({{"tries", "many"}});
  EXPECT_ANY_THROW(runtime::due()) << "a record that does not read leaves the errand";
}

TEST_F(Errand, TidyDeletesBothFilesOnlyOnceTheErrandIsOver) {
  struct Case {
    const char* what;
    json record, config;
    std::string registered;
    bool dotnet, deleted;
  };
  // Over means done, given up at 8 tries, switched off, or a runtime already registered. A missing
  // framework is not on that list, so a part fetched so far stays for the day the framework is
  // there.
  const Case cases[] = {
      {"still to try", {{"tries", 3}}, json::object(), "", true, false},
      {"no framework", json::object(), json::object(), "", false, false},
      {"done", {{"done", true}}, json::object(), "", true, true},
      {"given up", {{"tries", 8}}, json::object(), "", true, true},
      {"tries null counts 0", {{"tries", nullptr}}, json::object(), "", true, false},
      {"switched off", json::object(), {{"runtime_fetch", false}}, "", true, true},
      {"runtime registered", json::object(), json::object(), "1.0", true, true},
  };
  for (const Case& c : cases) {
    // Both files are put back for each row, as the row before may have deleted them.
    put_file(part(), "part");
    put_file(installer(), "installer");
    write_record(c.record);
    put_file(paths::config_file(), jsonio::dump(c.config));
    machine_.registered = c.registered;
    machine_.dotnet = c.dotnet;
    runtime::tidy();
    EXPECT_EQ(fs::exists(part()), !c.deleted) << c.what;
    EXPECT_EQ(fs::exists(installer()), !c.deleted) << c.what;
  }
}

TEST_F(Errand, NotWantedStartsNothingAndOnlyTidies) {
  // Switched off: both files go, no record is written, no thread runs.
  put_file(paths::config_file(), R"({"runtime_fetch": false})");
  put_file(part(), "part");
  put_file(installer(), "installer");
  // False says that no thread was started, so the deletions checked next were made by the call
  // itself.
  EXPECT_FALSE(runtime::ensure_later(0));
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(installer()));

  // A build with no pair, as this system's: nothing is wanted, and a part
  // on a machine that could use the runtime is left alone.
  put_file(paths::config_file(), "{}");
  // The two reasons for not being wanted differ here: a build without a pair leaves the part where
  // it is, while the switch above had it deleted.
  runtime::detail::use_pair(std::nullopt);
  put_file(part(), "part");
  // Nothing is started, so nothing can act after these checks.
  EXPECT_FALSE(runtime::ensure_later(0));
  EXPECT_FALSE(runtime::ensure());
  EXPECT_TRUE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(runtime::detail::record_path()));
  EXPECT_EQ(requests(), 0);
}

TEST_F(Errand, LaterRunsTheWholeErrandOnAThreadOfItsOwn) {
  publish(script_);
  EXPECT_TRUE(runtime::ensure_later(0));
  // The errand runs on another thread, so the test polls the record for `done` instead of reading
  // it once.
  ASSERT_TRUE(eventually([&] { return record().contains("done"); }));
  EXPECT_EQ(record()["version"], "109.0.1518.78");
}

TEST_F(Errand, AnAttemptIsCountedBeforeAnythingIsTried) {
  // With no servers there is no address to try, so whatever changes in the record comes from the
  // counting alone.
  paths::detail::use_compiled(std::vector<paths::detail::CompiledRow>{});
  write_record({{"tries", 2}, {"keep", "me"}, {"last", clock::now() - 3 * 86400}});
  EXPECT_TRUE(runtime::sources().empty());
  EXPECT_FALSE(runtime::ensure());
  const json r = record();
  // The dumped texts are compared, not the values, because the order of the keys matters here:
  // `keep` stays between `tries` and `last`.
  EXPECT_EQ(jsonio::dump(r),
            jsonio::dump(json{{"tries", 3}, {"keep", "me"}, {"last", clock::now()}}))
      << "stored keys keep their place";
  // Having no address to ask is an ordinary failure; `why` is not written for it.
  EXPECT_FALSE(r.contains("why"));
  // Counted within the day: not due again.
  EXPECT_FALSE(runtime::ensure());
  EXPECT_EQ(record()["tries"], 3);
}

TEST_F(Errand, TheEighthAttemptIsTheLast) {
  // Seven tries and two days' rest make the errand due once more, and this run raises the count to
  // the limit of 8.
  write_record({{"tries", 7}, {"last", clock::now() - 2 * 86400}});
  folder_.on(NAME, HttpReply(404, ""));
  release_.http().on("/releases/download/runtime/" + std::string(NAME), HttpReply(404, ""));
  put_file(part(), "so far");
  EXPECT_FALSE(runtime::ensure());
  EXPECT_EQ(record()["tries"], 8);
  // The failed run leaves the part alone. It goes at the next call, when `ensure` finds the tries
  // used up and tidies.
  EXPECT_TRUE(fs::exists(part()));
  // Five days rule out the one-day wait as the reason for not being due, so the count of tries
  // must be it.
  clock_.advance(5 * 86400);
  EXPECT_FALSE(runtime::due());
  EXPECT_FALSE(runtime::ensure());
  EXPECT_FALSE(fs::exists(part())) << "given up: tidied";
  EXPECT_EQ(record()["tries"], 8);
}

TEST_F(Errand, DownloadsFromTheReleaseFirstAndInstalls) {
  EXPECT_EQ(runtime::sources(),
            (std::vector<std::string>{
                release_.http().url("/releases/download/runtime/" + std::string(NAME)),
                folder_.url_of(NAME)}));
  // Both servers have the file, so one download and one request to the release show that the
  // second address was not needed.
  publish(script_);
  EXPECT_TRUE(runtime::ensure());
  EXPECT_EQ(machine_.downloads.size(), 1u);
  EXPECT_EQ(release_.total(), 1);
  const json r = record();
  EXPECT_EQ(r["done"], true);
  EXPECT_EQ(r["version"], "109.0.1518.78");
  EXPECT_EQ(r["tries"], 1);
  EXPECT_FALSE(fs::exists(installer())) << "installed: the installer goes";
  EXPECT_FALSE(fs::exists(part()));
  const std::string stored = read_file(runtime::detail::record_path());
  EXPECT_EQ(stored, jsonio::dump(r, jsonio::FILE));
  // Done: never due again, even with the runtime gone.
  fs::remove(flag_);
  // With the flag file gone the probe reports no runtime, so the errand is wanted again; `done` in
  // the record still keeps it from being due.
  EXPECT_TRUE(runtime::wanted());
  EXPECT_FALSE(runtime::due());
}

TEST_F(Errand, AKeptPartOfTheRightSizeAndDigestIsInstalledWithoutARequest) {
  // Nothing is published in this test. The part already matches the pair, so it becomes the
  // installer and is run without any server being asked.
  put_file(part(), script_);
  EXPECT_TRUE(runtime::ensure());
  EXPECT_EQ(requests(), 0);
  EXPECT_EQ(record()["done"], true);
}

TEST_F(Errand, AWrongOrLongPartIsDeletedAndDownloadedFromNothing) {
  publish(script_);
  // The first part has the right size and wrong bytes, which the digest alone can tell; the second
  // starts with the right bytes and is 4 too long, which the size tells.
  for (const std::string& kept : {std::string(script_.size(), 'z'), script_ + "more"}) {
    fs::remove(flag_);
    put_file(part(), kept);
    std::vector<std::string> ranges;
    release_.http().on("/releases/download/runtime/" + std::string(NAME),
                       [&](const HttpRequest& r) {
                         ranges.push_back(r.header("Range"));
                         return range_reply(script_, r);
                       });
    EXPECT_EQ(runtime::fetch(), installer());
    // An empty Range header means the file was asked for from its first byte.
    EXPECT_EQ(ranges, std::vector<std::string>{""}) << "nothing of the wrong part is continued";
    EXPECT_EQ(read_file(installer()), script_);
    // The finished installer must go before the second round, or `fetch` would reuse it and send
    // no request.
    fs::remove(installer());
  }
}

TEST_F(Errand, ALeftInstallerIsReusedOrReplaced) {
  publish(script_);
  // An installer left from an earlier run is measured against the pair first: a match is returned
  // at once, anything else is replaced by a fresh download.
  put_file(installer(), script_);
  EXPECT_EQ(runtime::fetch(), installer());
  EXPECT_EQ(requests(), 0);

  put_file(installer(), "not the installer at all");
  EXPECT_EQ(runtime::fetch(), installer());
  EXPECT_EQ(requests(), 1);
  EXPECT_EQ(read_file(installer()), script_);
}

TEST_F(Errand, AskesForRoomForWhatIsStillToComePlusTheMargin) {
  publish(script_);
  const std::int64_t kept = 1000;
  // The room needed is the rest of the file plus the margin. For a script of 3100 bytes with 1000
  // kept that is 2100 bytes plus ROOM_TO_SPARE; one byte less is refused and exactly that much is
  // enough.
  const auto enough = static_cast<std::uint64_t>(script_.size() - kept + runtime::ROOM_TO_SPARE);

  put_file(part(), script_.substr(0, kept));
  machine_.free = enough - 1;
  // Too little room gives an empty path and a reason in the record, before any request is made,
  // and the part stays for a later attempt.
  EXPECT_EQ(runtime::fetch(), "");
  EXPECT_EQ(record()["why"], runtime::NO_ROOM);
  EXPECT_EQ(requests(), 0);
  EXPECT_TRUE(fs::exists(part()));

  machine_.free = enough;
  EXPECT_EQ(runtime::fetch(), installer());
  EXPECT_EQ(read_file(installer()), script_);
}

TEST_F(Errand, ASecondAddressContinuesWhatTheFirstGotHalfway) {
  // The first server promises the whole file and breaks off after half of it, so what remains is a
  // part that is right as far as it goes.
  const std::size_t half = script_.size() / 2;
  release_.http().on("/releases/download/runtime/" + std::string(NAME), [&](const HttpRequest&) {
    HttpReply cut(200, script_);
    cut.cut_after = half;
    return cut;
  });
  std::vector<std::string> ranges;
  folder_.on(NAME, [&](const HttpRequest& r) {
    ranges.push_back(r.header("Range"));
    return range_reply(script_, r);
  });
  EXPECT_EQ(runtime::fetch(), installer());
  // The second server gets one request, for the bytes from `half` on, which shows that the first
  // half was kept across addresses.
  EXPECT_EQ(ranges, std::vector<std::string>{"bytes=" + std::to_string(half) + "-"});
  EXPECT_EQ(read_file(installer()), script_);
}

TEST_F(Errand, AWrongFileFromTheServerIsDeletedAndNeverRun) {
  // This script would write the flag file if it ran, so the missing flag below proves that it was
  // not started.
  const std::string other = installer_script("echo 1 > '" + flag_ + "'\n");
  release_.http().on("/releases/download/runtime/" + std::string(NAME),
                     [&](const HttpRequest& r) { return range_reply(other, r); });
  folder_.on(NAME, [&](const HttpRequest& r) { return range_reply(other.substr(0, 50), r); });
  EXPECT_FALSE(runtime::ensure());
  EXPECT_FALSE(fs::exists(part()));
  EXPECT_FALSE(fs::exists(installer()));
  EXPECT_FALSE(fs::exists(flag_));
  EXPECT_FALSE(record().contains("done"));
}

// The other way round from the fixture's script: this one ends with 0 but registers nothing, and
// `ensure` has to report a failure.
TEST_F(Errand, TheRegistryDecidesWhateverTheExitCode) {
  // Exit 0, nothing registered: a failure, and the installer stays.
  const std::string quiet = installer_script("echo \"$@\" > '" + (dir_ / "args") + "'\nexit 0\n");
  pair(quiet);
  put_file(installer(), quiet);
  EXPECT_FALSE(runtime::ensure());
  EXPECT_TRUE(fs::exists(installer()));
  EXPECT_FALSE(record().contains("done"));
  EXPECT_FALSE(record().contains("why"));
  // The script wrote down its own arguments, so this checks the exact switches the installer is
  // started with.
  EXPECT_EQ(read_file(dir_ / "args"), "/silent /install\n");
}

TEST_F(Errand, AnInstallerPastItsLimitIsKilledWithWhatItStarted) {
  // The script starts a child in the background and waits for it. Killing the shell alone would
  // leave the child sleeping for a minute, so its number is written down to be looked up later.
  const std::string pid_file = dir_ / "child";
  const std::string slow = installer_script("sleep 60 &\necho $! > '" + pid_file + "'\nwait\n");
  put_file(installer(), slow);
  // Long enough for the script to have started its child on a loaded machine.
  const auto started = std::chrono::steady_clock::now();
  // The inner function takes the limit in seconds, so the test can use 3. Returning in under 20
  // seconds shows it did not wait for the 60-second sleep.
  EXPECT_FALSE(runtime::detail::install_within(installer(), 3));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(fs::exists(installer()));
  const pid_t child = std::stoi(read_file(pid_file));
  // Gone, or a zombie waiting for a parent that is not this process, once
  // the kill has been taken (a loaded machine can take a moment to run it).
  std::string stat;
  for (int tries = 0; tries < 100; ++tries) {
    // An empty text means the process is gone. Otherwise the state letter follows the name in
    // brackets, so ") Z" marks a zombie. The loop gives it up to 100 times 50 ms, 5 seconds.
    stat = read_file("/proc/" + std::to_string(child) + "/stat");
    if (stat.empty() || stat.find(") Z") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << stat;
}

TEST_F(Errand, AnInstallerThatCannotStartFails) {
  EXPECT_FALSE(runtime::install(dir_ / "no-such-installer"));
}

TEST_F(Errand, AnUnexpectedFailureIsKeptAsWhyCutAtACharacter) {
  // The part file's folder cannot be made: a file stands in its way.
  put_file(dir_ / "blocked", "a file");
  const std::string where = dir_ / "blocked/inside/x.part";
  // Called directly, `fetch` lets the failure out; `ensure` is the one that catches it and writes
  // it down.
  EXPECT_THROW(runtime::fetch(where), std::exception);
  // ensure turns it into `why`: a folder stands where the installer goes.
  put_file(part(), script_);
  put_file(installer() + "/in-the-way", "x");
  EXPECT_FALSE(runtime::ensure());
  const std::string why = record().value("why", "");
  EXPECT_NE(why.find("OSError: "), std::string::npos) << why;
  EXPECT_NE(why.find("cannot move the runtime installer"), std::string::npos) << why;
  // The attempt was counted before the failure, so the same trouble cannot be retried without end.
  EXPECT_EQ(record()["tries"], 1);

  // 900 letters, one two-byte character and 10 letters make 911 characters. The last 800 are 789
  // letters, that character and the 10, or 801 bytes, so a count in bytes would give another
  // answer.
  const std::string long_text = std::string(900, 'a') + "\xd8\xa7" + std::string(10, 'b');
  const std::string kept = runtime::detail::last_characters(long_text, 800);
  EXPECT_EQ(text::length(kept), 800u);
  EXPECT_TRUE(text::valid_utf8(kept));
  EXPECT_EQ(kept.substr(kept.size() - 12), "\xd8\xa7" + std::string(10, 'b'));
  const std::string said = runtime::detail::described(std::runtime_error(long_text));
  // The description is cut from the front as well: it stays within WHY_KEPT and still has the end
  // of the message.
  EXPECT_LE(text::length(said), runtime::WHY_KEPT);
  EXPECT_EQ(said.substr(said.size() - 10), std::string(10, 'b'));
}

TEST_F(Errand, ARecordThatIsNoObjectReadsEmptyAndIsReplaced) {
  // An array, broken JSON and bytes that are not UTF-8 all read as an empty object, and the next
  // `remember` writes a proper record over them.
  for (const std::string& stored :
       {std::string("[1, 2]"), std::string("{not json"), std::string("\xff\xfe")}) {
    put_file(runtime::detail::record_path(), stored);
    EXPECT_EQ(record(), json::object()) << stored;
    runtime::detail::remember({{"why", "x"}});
    EXPECT_EQ(record(), (json{{"why", "x"}}));
  }
}

}  // namespace
}  // namespace tolmar::test
