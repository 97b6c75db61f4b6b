// The program itself, started as a person would start it, with a temporary
// profile, a port ladder of its own, short waits, and fake desktop programs
// (a browser, the default-browser opener, a message-box tool) first on its
// search path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "app/core/jsonio.hpp"
#include "app/launcher/launcher.hpp"
#include "app/profile/paths.hpp"
#include "app/report/report.hpp"
#include "app/store/store.hpp"
#include "app/update/update.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/installer_script.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/support.hpp"

extern char** environ;

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A fake browser: it writes its path and arguments (each ended by a NUL byte) to
// started.<pid> beside itself, then stays until a file "quit" appears there,
// or leaves at once when "at-once" is there, or fails at once (status 3) when
// "fails" is there.
constexpr const char* FAKE_BROWSER = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
for a in "$0" "$@"; do printf '%s\0' "$a"; done > "$dir/started.$$.tmp"
mv "$dir/started.$$.tmp" "$dir/started.$$"
[ -e "$dir/at-once" ] && exit 0
[ -e "$dir/fails" ] && exit 3
while [ -d "$dir" ] && [ ! -e "$dir/quit" ]; do sleep 0.05; done
)";

// The opener of the default browser, and a message-box tool: each writes its
// arguments to <name>.<pid> and leaves.
constexpr const char* FAKE_TOOL = R"(#!/bin/sh
PATH=/usr/bin:/bin
dir=$(dirname "$0")
name=$(basename "$0")
for a in "$@"; do printf '%s\0' "$a"; done > "$dir/$name.$$.tmp"
mv "$dir/$name.$$.tmp" "$dir/$name.$$"
)";

// One run of the program.
class Launch {
 public:
  // `streams` false: the program starts with no standard output or error at all.
  Launch(const std::vector<std::string>& args,
         const std::map<std::string, std::optional<std::string>>& env, bool streams = true) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
      const std::string kv = *e;
      const std::size_t eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [name, value] : env) {
      if (value)
        vars[name] = *value;
      else
        vars.erase(name);
    }
    std::vector<std::string> env_text;
    for (const auto& [name, value] : vars) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{TOLMAR_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (streams) {
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    } else {
      posix_spawn_file_actions_addclose(&actions, 1);
      posix_spawn_file_actions_addclose(&actions, 2);
    }
    EXPECT_EQ(::posix_spawn(&pid_, TOLMAR_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~Launch() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait_exit(10);
    }
    ::close(out_);
    ::close(err_);
  }

  // Waits until the standard output holds `text`.
  bool wait_out(const std::string& text, double seconds = 20) {
    return wait_until([&] { return out.find(text) != std::string::npos; }, seconds);
  }
  // Waits until `ready` holds, reading the streams meanwhile.
  bool wait_until(const std::function<bool()>& ready, double seconds = 20) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!ready()) {
      if (Clock::now() > end) return false;
      pump(50);
    }
    return true;
  }
  // The exit status once the program has ended (nullopt when it has not
  // within `seconds`); 128 + the signal when a signal ended it.
  std::optional<int> wait_exit(double seconds = 20) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!status_) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (Clock::now() > end) return std::nullopt;
      pump(50);
    }
    while (pump(0)) {
    }
    return status_;
  }
  bool running() {
    int raw = 0;
    if (!status_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    }
    return !status_;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  pid_t pid() const { return pid_; }

  std::string out, err;

 private:
  // Reads what the streams have; false when nothing came.
  bool pump(int ms) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(fds, 2, ms) <= 0) return false;
    bool got = false;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
        got = true;
      }
    }
    return got;
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
};

std::vector<std::string> split_nul(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find('\0', start)) != std::string::npos; start = at + 1) {
    parts.push_back(s.substr(start, at - start));
  }
  return parts;
}

std::set<std::string> thread_names(pid_t pid);

class LauncherRun : public ::testing::Test {
 protected:
  void SetUp() override {
    base = test::free_run(10);
    fs::create_directories(fakes.path());
    ASSERT_EQ(::chmod(fakes.path().c_str(), 0755), 0);
  }
  ~LauncherRun() override { test::put_file(fakes / "quit", ""); }

  void add_fake(const std::string& name, const char* script) {
    test::put_file(fakes / name, script);
    ::chmod((fakes / name).c_str(), 0755);
  }
  // The arguments of each start of the fake program `prefix` so far, oldest first.
  std::vector<std::vector<std::string>> calls(const std::string& prefix) {
    std::vector<std::pair<fs::file_time_type, std::vector<std::string>>> found;
    for (const auto& e : fs::directory_iterator(fakes.path())) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix + ".", 0) != 0 || name.ends_with(".tmp")) {
        continue;
      }
      found.emplace_back(e.last_write_time(), split_nul(test::read_file(e.path())));
    }
    std::sort(found.begin(), found.end());
    std::vector<std::vector<std::string>> out;
    for (auto& [when, args] : found) out.push_back(std::move(args));
    return out;
  }
  std::map<std::string, std::optional<std::string>> env(const std::string& waits) {
    return {{"PATH", fakes.path()},
            {std::string(launcher::TIMINGS_VAR), "port=" + std::to_string(base) + " " + waits},
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QUORVANT_REQUIRE_KEY", std::nullopt}};
  }
  std::string key_file() const { return profile.profile() + "/window.key"; }
  // The launch pages in the profile folder.
  std::vector<std::string> launch_pages() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(profile.profile())) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("launch-") && name.ends_with(".html")) out.push_back(e.path().string());
    }
    return out;
  }
  // The key and port of the running copy, from its key file.
  std::pair<std::string, int> key_and_port() {
    const std::string k = test::read_file(key_file());
    const std::size_t nl = k.find('\n');
    if (nl == std::string::npos) return {"", 0};
    return {k.substr(0, nl), std::atoi(k.c_str() + nl + 1)};
  }
  // A request as the page makes it; the status of its answer (0 for none).
  int page_asks(int port, const std::string& key, const std::string& target) {
    test::RawClient c(port);
    c.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Tolmar-Key: " + key + "\r\nConnection: close\r\n\r\n");
    const auto a = c.answer(10);
    if (a) last_body = a->body;
    return a ? a->status : 0;
  }
  void save_config(const json& config) {
    test::put_file(paths::config_file(), jsonio::dump(config));
  }
  // Sends `sig` once the threads that end on their own soon after a start or
  // a request have ended: the sweep of dead writers' files, the news fetched
  // once, the connections asked so far. A stop signal ends the process at
  // once, and the leak checker that the test build runs at its exit cannot
  // walk a thread that is ending then.
  void stop(Launch& run, int sig = SIGTERM) {
    EXPECT_TRUE(run.wait_until([&] {
      const std::set<std::string> names = thread_names(run.pid());
      return std::none_of(ENDING.begin(), ENDING.end(),
                          [&](const char* name) { return names.count(name) != 0; });
    })) << testing::PrintToString(thread_names(run.pid()));
    run.signal(sig);
  }
  static constexpr std::array<const char*, 3> ENDING = {"sweep", "news-once", "http-conn"};

  test::TempProfile profile;
  test::TempDir fakes;
  int base = 0;
  std::string last_body;
};

TEST_F(LauncherRun, HelpAndMalformedCommandLines) {
  Launch help({"--help"}, env(""));
  EXPECT_EQ(help.wait_exit(), 0);
  EXPECT_EQ(help.out.rfind("usage: tolmar", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("pin the port; by default a free one is chosen"), std::string::npos);

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--window", "kiosk"}, {"--port", "eighty"}, {"--port=99999"}}) {
    Launch bad(args, env(""));
    EXPECT_EQ(bad.wait_exit(), 2) << args[0];
    EXPECT_NE(bad.err.find("tolmar: error: argument"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
  // Nothing was started: no event log, no settings file.
  EXPECT_FALSE(fs::exists(profile.data() + "/logs"));
  EXPECT_FALSE(fs::exists(paths::config_file()));
}

TEST_F(LauncherRun, AStartSweepsTheTemporaryFilesOfDeadWritersOnly) {
  // A writer that has gone: a child that ended and was collected.
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  const auto temporary = [](const std::string& target, long pid) {
    return target + "." + std::to_string(pid) + "-0123456789ab.tmp";
  };
  const std::vector<std::string> left = {
      temporary(paths::config_file(), dead),
      temporary(paths::sessions_dir() + "/run.json", dead),
      temporary(store::sym_dir("EURUSD") + "/meta.json", dead),
  };
  for (const std::string& file : left) test::put_file(file, "cut short");
  // This test process writes on meanwhile.
  const std::string running = temporary(paths::profile_root() + "/diary.json", ::getpid());
  test::put_file(running, "still writing");

  Launch run({"--no-window", "--port", "0"}, env(""));
  ASSERT_TRUE(run.wait_out(".html\n")) << run.out << run.err;
  EXPECT_TRUE(test::eventually([&] {
    return std::none_of(left.begin(), left.end(), [](const std::string& f) { return fs::exists(f); });
  }));
  EXPECT_EQ(test::read_file(running), "still writing");
  stop(run);
  EXPECT_EQ(run.wait_exit(), 0);
}

TEST_F(LauncherRun, AWindowlessRunPrintsItsAddressServesAndStopsOnASignal) {
  for (const int sig : {SIGINT, SIGTERM}) {
    base = test::free_run(10);
    Launch run({"--no-window", "--port", "0"}, env(""));
    ASSERT_TRUE(run.wait_out(".html\n")) << run.out << run.err;
    const std::string page = paths::profile_root() + "/launch-" + std::to_string(run.pid()) + ".html";
    EXPECT_EQ(run.out, "Tolmar started successfully.\nOpen this page in a browser: file://" + page + "\n");
    const auto [key, port] = key_and_port();
    EXPECT_EQ(port, base);
    // The printed page takes a browser to the address with this run's key;
    // the key itself is never printed.
    EXPECT_NE(test::read_file(page).find("http://127.0.0.1:" + std::to_string(base) + "/#k=" + key),
              std::string::npos);
    EXPECT_EQ(run.out.find(key), std::string::npos);
    EXPECT_EQ(page_asks(port, key, "/api/config"), 200);
    EXPECT_NE(last_body.find("\"language\""), std::string::npos);
    stop(run, sig);
    EXPECT_EQ(run.wait_exit(), 0) << run.err;
    EXPECT_FALSE(fs::exists(key_file()));
    EXPECT_FALSE(fs::exists(page)) << "the launch page goes with the run";
  }
  EXPECT_EQ(test::log_rows_with("the application started").size(), 2u);
}

// The names of the threads of the process `pid`.
std::set<std::string> thread_names(pid_t pid) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string name = test::read_file(e.path() / "comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

TEST_F(LauncherRun, TheFaultReportThreadRunsOnlyWithSendingOnAndAServerToSendTo) {
  struct Case {
    const char* what;
    const char* state;
    std::optional<std::string> home;
    bool thread;
  };
  std::vector<Case> cases = {
      {"switched off", R"({"send": false})", "http://127.0.0.1:9", false},
      {"switched on", R"({"send": true})", "http://127.0.0.1:9", true},
  };
  if (report::detail::built_home().empty()) cases.push_back({"no server known", "{}", std::nullopt, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    base = test::free_run(10);
    test::put_file(report::detail::state_path(), c.state);
    auto vars = env("");
    vars[std::string(report::HOME_VAR)] = c.home;
    Launch run({"--no-window", "--port", "0"}, vars);
    ASSERT_TRUE(run.wait_out(".html\n")) << run.out << run.err;
    if (c.thread) {
      EXPECT_TRUE(run.wait_until([&] { return thread_names(run.pid()).count("fault-reports") == 1; }, 10));
    } else {
      EXPECT_EQ(thread_names(run.pid()).count("fault-reports"), 0u);
    }
    stop(run);
    EXPECT_EQ(run.wait_exit(), 0) << run.err;
  }
}

TEST_F(LauncherRun, TheCommandLineStoresTheWindowModeAndALanguageNotYetChosen) {
  struct Case {
    json before;
    std::vector<std::string> args;
    json after;
  };
  const std::vector<Case> cases = {
      {{{"language", "en"}},
       {"--language", "fa", "--window", "browser"},
       {{"language", "en"}, {"window", "browser"}}},
      {json::object(), {"--language", "fa"}, {{"language", "fa"}}},
      {json::object(), {"--language", "de"}, json::object()},
      {{{"window", "browser"}}, {"--window", ""}, {{"window", "browser"}}},
  };
  for (const Case& c : cases) {
    base = test::free_run(10);
    save_config(c.before);
    std::vector<std::string> args = {"--no-window", "--port", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Launch run(args, env(""));
    ASSERT_TRUE(run.wait_out(".html\n")) << run.err;
    const json config =
        jsonio::parse(test::read_file(paths::config_file())).value_or(json::object());
    EXPECT_EQ(config, c.after) << c.args[0] << " " << c.args[1];
    stop(run);
    EXPECT_EQ(run.wait_exit(), 0);
  }
}

TEST_F(LauncherRun, ACopyWithoutStandardStreamsRunsAllTheSame) {
  Launch run({"--no-window", "--port", "0"}, env(""), false);
  ASSERT_TRUE(run.wait_until([&] { return key_and_port().second == base; })) << run.err;
  const auto [key, port] = key_and_port();
  EXPECT_EQ(page_asks(port, key, "/api/config"), 200);
  stop(run);
  EXPECT_EQ(run.wait_exit(), 0) << run.err;
  EXPECT_FALSE(fs::exists(key_file()));
}

class WindowedRun : public LauncherRun {
 protected:
  void SetUp() override {
    LauncherRun::SetUp();
    add_fake("chromium", FAKE_BROWSER);
  }
  // Starts the program and waits for its browser; the key and port.
  std::pair<std::string, int> start(const std::string& waits) {
    run.emplace(std::vector<std::string>{}, env(waits));
    EXPECT_TRUE(run->wait_until([&] { return !calls("started").empty(); })) << run->out << run->err;
    return key_and_port();
  }
  std::optional<Launch> run;
};

TEST_F(WindowedRun, TheBrowserOpensWithTheWindowAddressAndTheClosingBeatEndsTheRun) {
  const auto [key, port] = start("grace=0.3 silence=60 first_beat=60");
  ASSERT_EQ(port, base);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#k=" + key;
  // The browser gets the launch page, which sends it on to the address: the
  // key never stands on a command line.
  const std::vector<std::string> pages = launch_pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(test::read_file(pages[0]).find("location.replace(\"" + url + "\")"), std::string::npos);
  std::vector<std::string> expected = {
      (fakes / "chromium"),
      "--app=file://" + pages[0],
      "--user-data-dir=" + profile.data() + "/window",
      "--force-dark-mode",
      "--start-maximized",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=" + std::string(launcher::QUIET_FEATURES),
      "--disable-save-password-bubble",
      "--disable-session-crashed-bubble",
      "--disable-infobars"};
  expected.insert(expected.end(), launcher::LIGHT_SWITCHES.begin(), launcher::LIGHT_SWITCHES.end());
  if (::geteuid() == 0) expected.push_back("--no-sandbox");
  EXPECT_EQ(calls("started").at(0), expected);
  EXPECT_TRUE(fs::exists(profile.data() + "/window/Default/Preferences"));
  EXPECT_EQ(run->out, "Tolmar started successfully.\n");

  EXPECT_EQ(page_asks(port, key, "/api/alive"), 200);
  EXPECT_TRUE(run->wait_until([&] { return launch_pages().empty(); }))
      << "the launch page outlived the page's first beat";
  EXPECT_EQ(page_asks(port, key, "/api/alive?closing=1"), 200);
  EXPECT_EQ(run->wait_exit(10), 0) << run->err;
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(LauncherRun, ABrowserThatFailsBeforeThePageReportsInIsSaidAndTheRunFails) {
  add_fake("chromium", FAKE_BROWSER);
  add_fake("zenity", FAKE_TOOL);
  test::put_file(fakes / "fails", "");
  // The display is there for the box tool only: the browser window is asked
  // for, so no display that another test may have up gets the program's own.
  save_config({{"language", "en"}, {"window", "browser"}});
  auto vars = env("first_beat=30");
  vars["DISPLAY"] = ":0";
  Launch run({}, vars);
  EXPECT_NE(run.wait_exit(20), 0) << run.err;
  const std::string said = test::read_file(profile.data() + "/error.log");
  EXPECT_NE(said.find("Tolmar could not open its window."), std::string::npos) << said;
  EXPECT_NE(said.find("launch-"), std::string::npos) << "the page to open by hand is named";
  ASSERT_EQ(calls("zenity").size(), 1u);
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_TRUE(launch_pages().empty());
}

TEST_F(WindowedRun, TheRunEndsWhenItsOwnBrowserHasGoneAndThePageIsQuiet) {
  const auto [key, port] = start("grace=0.2 silence=60 first_beat=60");
  EXPECT_EQ(page_asks(port, key, "/api/alive"), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(run->running());
  const auto quit = Clock::now();
  test::put_file(fakes / "quit", "");
  EXPECT_EQ(run->wait_exit(20), 0) << run->err;
  // Five seconds of quiet with the real grace; 2.2 here.
  EXPECT_GE(std::chrono::duration<double>(Clock::now() - quit).count(), 1.5);
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(WindowedRun, SilenceEndsTheRunWhileTheBrowserStaysOpen) {
  const auto [key, port] = start("grace=5 silence=1 first_beat=60");
  EXPECT_EQ(page_asks(port, key, "/api/alive"), 200);
  EXPECT_EQ(run->wait_exit(20), 0) << run->err;
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(WindowedRun, WithoutAFirstBeatTheRunLastsAsLongAsItsBrowser) {
  start("first_beat=0.3 silence=0.5 grace=0.1");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(run->running());
  test::put_file(fakes / "quit", "");
  EXPECT_EQ(run->wait_exit(20), 0) << run->err;
}

TEST_F(WindowedRun, ASecondLaunchOpensTheRunningCopysAddressAndStartsNothing) {
  const auto [key, port] = start("grace=0.3 silence=60 first_beat=60");
  const std::string key_text = test::read_file(key_file());
  Launch second({}, env("focus=0.3"));
  EXPECT_EQ(second.wait_exit(20), 0) << second.err;
  ASSERT_EQ(calls("started").size(), 2u);
  // The same window, on the second launch's own launch page.
  std::vector<std::string> first = calls("started")[0], again = calls("started")[1];
  ASSERT_EQ(first.size(), again.size());
  EXPECT_TRUE(again[1].starts_with("--app=file://" + profile.profile() + "/launch-")) << again[1];
  for (const std::string& arg : again) EXPECT_EQ(arg.find(key), std::string::npos) << arg;
  first.erase(first.begin() + 1);
  again.erase(again.begin() + 1);
  EXPECT_EQ(again, first);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(test::read_file(key_file()), key_text);
  EXPECT_EQ(page_asks(port, key, "/api/alive?closing=1"), 200);
  EXPECT_EQ(run->wait_exit(10), 0);
}

TEST_F(LauncherRun, ADefaultBrowserThatNeverReportsInLeavesTheServerServing) {
  add_fake("xdg-open", FAKE_TOOL);
  {
    test::ScopedEnv path("PATH", fakes.path());
    if (launcher::find_browser()) GTEST_SKIP() << "a browser is installed outside the search path";
  }
  Launch run({}, env("first_beat=0.2"));
  ASSERT_TRUE(run.wait_until([&] { return !calls("xdg-open").empty(); })) << run.err;
  const auto [key, port] = key_and_port();
  const std::vector<std::string> pages = launch_pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(calls("xdg-open")[0], (std::vector<std::string>{"file://" + pages[0]}));
  EXPECT_NE(test::read_file(pages[0]).find("/#k=" + key), std::string::npos);
  // The first-beat deadline passes with no word from the page (any request
  // would count as one, so none is made before), and the run goes on serving.
  ASSERT_TRUE(run.wait_until([&] {
    return !test::log_rows_with(std::string(launcher::NO_FIRST_BEAT)).empty();
  })) << run.err;
  EXPECT_EQ(test::log_rows_with(std::string(launcher::NO_FIRST_BEAT))[0]["d"]["waited"], 0.2);
  ASSERT_TRUE(run.running());
  EXPECT_EQ(page_asks(port, key, "/api/config"), 200);
  EXPECT_TRUE(run.running());
  EXPECT_TRUE(fs::exists(key_file()));
  stop(run);
  EXPECT_EQ(run.wait_exit(), 0) << run.err;
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(LauncherRun, ASecondLaunchWithoutABrowserOfItsOwnTellsTheRightBox) {
  save_config({{"language", "en"}});
  add_fake("xdg-open", FAKE_TOOL);
  Launch first({"--no-window", "--port", "0"}, env(""));
  ASSERT_TRUE(first.wait_out(".html\n")) << first.err;
  const auto [key, port] = key_and_port();

  Launch second({}, env("focus=0.2"));
  EXPECT_EQ(second.wait_exit(), 0) << second.err;
  EXPECT_EQ(calls("xdg-open").size(), 1u);
  EXPECT_EQ(second.err,
            "Tolmar (information):\nTolmar is on its way. Give it a few more seconds.\n");

  // A key file without its port: no copy is found to open.
  const std::string kept = test::read_file(key_file());
  test::put_file(key_file(), key + "\n");
  Launch third({}, env("focus=0.2"));
  EXPECT_EQ(third.wait_exit(), 0) << third.err;
  EXPECT_EQ(third.err,
            "Tolmar (information):\nAnother copy of Tolmar is still running on this computer, "
            "without a window. Wait a few seconds and open it again. If this keeps happening, "
            "restart the computer.\n");
  test::put_file(key_file(), kept);

  // With --no-window a second copy starts a server of its own.
  Launch own({"--no-window", "--port", "0"}, env("port_wait=0.2"));
  ASSERT_TRUE(own.wait_out(".html\n")) << own.err;
  const std::string p = std::to_string(base), q = std::to_string(base + 1);
  EXPECT_EQ(own.out, "port " + p + " is held by something else; using " + q +
                         ". The window's settings are kept per port, so they may look reset once - "
                         "but " +
                         q +
                         " is where it will look next time too.\n"
                         "Tolmar started successfully.\nOpen this page in a browser: file://" +
                         paths::profile_root() + "/launch-" + std::to_string(own.pid()) + ".html\n");
  EXPECT_NE(key_and_port().second, port);
  stop(own);
  EXPECT_EQ(own.wait_exit(), 0);
  stop(first);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST_F(LauncherRun, APinnedPortHeldElsewhereWritesErrorLogAndShowsTheBox) {
  test::HeldPort taken(base, true);
  ASSERT_TRUE(taken.ok());
  add_fake("zenity", FAKE_TOOL);
  const std::string log_path = profile.data() + "/error.log";
  struct Case {
    std::optional<std::string> language;
    bool display;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{"en", false}, Case{"fa", true}}) {
    fs::remove(log_path);
    save_config(c.language ? json{{"language", *c.language}} : json::object());
    auto vars = env("");
    if (c.display) vars["DISPLAY"] = ":99";
    Launch run({"--port", std::to_string(base)}, vars);
    EXPECT_EQ(run.wait_exit(), 1) << run.err;
    EXPECT_FALSE(fs::exists(key_file()));

    std::string text;
    if (c.display) {
      ASSERT_EQ(calls("zenity").size(), 1u) << run.err;
      const auto args = calls("zenity")[0];
      ASSERT_EQ(args.size(), 4u);
      EXPECT_EQ(args[0], "--error");
      EXPECT_EQ(args[1], "--title=Tolmar");
      EXPECT_EQ(args[2], "--no-markup");
      text = args[3].substr(std::string("--text=").size());
    } else {
      const std::string head =
          c.language == "en" ? "Tolmar (error):\n" : "Tolmar (error, right-to-left):\n";
      ASSERT_EQ(run.err.rfind(head, 0), 0u) << run.err;
      text = run.err.substr(head.size(), run.err.size() - head.size() - 1);
    }
    // The box: the message, a blank line, the log's path held left-to-right.
    const std::string tail = "\n\n" + launcher::detail::ltr(log_path);
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string message = text.substr(0, text.size() - tail.size());
    const std::string first_line = message.substr(0, message.find('\n'));
    // A pinned port another program holds: the box says so, and how to pick another.
    const auto& held = launcher::detail::PORT_HELD;
    EXPECT_EQ(first_line,
              launcher::detail::port_held(c.language == "en" ? held.en : held.fa, base));
    EXPECT_NE(first_line.find(std::to_string(base)), std::string::npos);
    EXPECT_NE(message.find("--port " + std::to_string(base + 1)), std::string::npos);
    EXPECT_NE(message.find("@TolmarSupport"), std::string::npos);
    // The last line names the failure; both languages before a choice.
    EXPECT_NE(message.find("cannot listen on 127.0.0.1:" + std::to_string(base)), std::string::npos)
        << message;
    EXPECT_EQ(
        message.find("Another program is using port " + std::to_string(base)) != std::string::npos,
        c.language != "fa");
    EXPECT_EQ(message.find("Restart the computer"), std::string::npos);

    // error.log: the message, a blank line and the whole trace, CR LF.
    std::string crlf;
    for (const char ch : message) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    const std::string log = test::read_file(log_path);
    ASSERT_EQ(log.rfind(crlf + "\r\n\r\nTraceback", 0), 0u) << log;
    for (std::size_t at = log.find('\n'); at != std::string::npos; at = log.find('\n', at + 1)) {
      EXPECT_EQ(log[at - 1], '\r') << at;
    }
  }
}

TEST_F(LauncherRun, APinnedPortHeldByAnotherCopySaysSo) {
  save_config({{"language", "en"}});
  const std::string port = std::to_string(base);
  Launch first({"--no-window", "--port", port}, env(""));
  ASSERT_TRUE(first.wait_out(".html\n")) << first.err;
  Launch second({"--no-window", "--port", port}, env(""));
  EXPECT_EQ(second.wait_exit(), 1) << second.err;
  const std::string head = "Tolmar (error):\n";
  ASSERT_EQ(second.err.rfind(head, 0), 0u) << second.err;
  const std::string message = second.err.substr(head.size());
  EXPECT_EQ(message.substr(0, message.find('\n')),
            launcher::detail::port_held(launcher::detail::PORT_HELD_BY_COPY.en, base));
  EXPECT_NE(message.find("--port " + std::to_string(base + 1)), std::string::npos);
  EXPECT_EQ(message.find("Another program"), std::string::npos);
  stop(first);
  EXPECT_EQ(first.wait_exit(), 0) << first.err;
}

// ---- Updating the running copy ----

// The whole road of an update with the real program: the typed-in history
// server offers a newer version whose signed manifest names a small
// installer script; the page's requests fetch, poll and run it, and the
// program ends so that the installer can take the single-instance lock.
class UpdateRun : public LauncherRun {
 protected:
  // The server's manifest offers the script, signed for `signed_bytes`.
  void offer(const std::string& signed_bytes, const std::string& served) {
    test::TempDir d;
    test::put_file(d / "f", signed_bytes);
    history.manifest("update.json",
                     {{"version", "1.1.117"},
                      {"installer", {{"as", "Setup.sh"},
                                     {"sha256", update::digest(d / "f")},
                                     {"bytes", signed_bytes.size()}}}});
    history.on("Setup.sh", [served](const test::HttpRequest& r) { return test::range_reply(served, r); });
    save_config({{"mirror", history.url()}, {"mirror_choice", "auto"}});
  }
  std::string script() {
    return test::installer_script(TOLMAR_FAKE_INSTALLER, record,
                                  profile.profile() + "/" + std::string(launcher::RUNNING_NAME) + ".lock");
  }
  // A POST as the page makes it; the answer's body as JSON (null for none).
  json page_posts(int port, const std::string& key, const std::string& body) {
    test::RawClient c(port);
    c.send("POST /api/update HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nX-Tolmar-Key: " + key + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    const auto a = c.answer(20);
    return a ? jsonio::parse(a->body).value_or(json()) : json();
  }
  json page_gets(int port, const std::string& key, const std::string& target) {
    page_asks(port, key, target);
    return jsonio::parse(last_body).value_or(json());
  }
  json poll_job(int port, const std::string& key) {
    json snap;
    test::eventually([&] {
      snap = page_gets(port, key, "/api/update?job=1");
      return snap.value("finished", false);
    }, 30);
    return snap;
  }

  test::FakeHistoryServer history;
  test::TempDir dir;
  std::string record = dir / "record.json";
};

TEST_F(UpdateRun, TheInstallerRunsOnceTheProgramHasGone) {
  offer(script(), script());
  Launch run({"--no-window", "--port", "0"}, env(""));
  ASSERT_TRUE(run.wait_out(".html\n")) << run.out << run.err;
  const auto [key, port] = key_and_port();

  const json check = page_gets(port, key, "/api/update?force=1");
  EXPECT_EQ(check["newer"], true) << check;
  EXPECT_EQ(check["version"], "1.1.117");
  const json first = page_posts(port, key, R"({"do":"fetch"})");
  EXPECT_EQ(first.value("started", true), true) << first;
  const json snap = poll_job(port, key);
  EXPECT_EQ(snap["message"], "checked") << snap;
  EXPECT_EQ(snap["ok"], true);
  EXPECT_EQ(page_posts(port, key, R"({"do":"run"})"), json({{"started", true}}));

  EXPECT_EQ(run.wait_exit(), 0) << run.err;
  EXPECT_FALSE(fs::exists(key_file()));
  json ran;
  ASSERT_TRUE(test::eventually([&] { return !(ran = test::installer_record(record)).is_null(); }, 30));
  EXPECT_EQ(ran["args"], json::array()) << "this copy is not a built one";
  EXPECT_EQ(ran["cwd"], fs::canonical(update::downloads_dir()).string());
  EXPECT_EQ(ran["fds"], json({0, 1, 2}));
  EXPECT_EQ(ran["locked"], true) << "the installer got the name once the program had gone";
  EXPECT_EQ(test::read_file(record + ".starts"), "started\n");

  // The next start finds that the last run closed.
  Launch next({"--no-window", "--port", "0"}, env(""));
  ASSERT_TRUE(next.wait_out(".html\n")) << next.out << next.err;
  stop(next);
  EXPECT_EQ(next.wait_exit(), 0);
  EXPECT_TRUE(test::log_rows_with(
                  "the run before this one did not close; it was killed, frozen or the machine went off")
                  .empty());
}

TEST_F(UpdateRun, AnInstallerOfTheWrongSizeOrDigestNeverRuns) {
  const std::string good = script();
  for (const std::string& served : {good + "# one more line\n", std::string(good.size(), '#')}) {
    offer(good, served);
    Launch run({"--no-window", "--port", "0"}, env(""));
    ASSERT_TRUE(run.wait_out(".html\n")) << run.out << run.err;
    const auto [key, port] = key_and_port();
    page_gets(port, key, "/api/update?force=1");
    page_posts(port, key, R"({"do":"fetch"})");
    const json snap = poll_job(port, key);
    EXPECT_EQ(snap["ok"], false) << snap;
    EXPECT_EQ(page_posts(port, key, R"({"do":"run"})")["problem"], "there is nothing checked to run");
    EXPECT_TRUE(run.running());
    stop(run);
    EXPECT_EQ(run.wait_exit(), 0);
  }
  EXPECT_FALSE(fs::exists(record + ".starts"));
}

}  // namespace
}  // namespace tolmar
