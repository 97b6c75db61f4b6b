// The launcher's operations, driven with the platform fakes and a scripted
// clock: the command line, the port, the single running copy and the second
// launch, the window and the browser, the wait on the heartbeat, and the
// failure messages.
#include "app/launcher/launcher.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/profile/paths.hpp"
#include "app/routes/routes.hpp"
#include "app/server/heartbeat.hpp"
#include "app/server/server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using launcher::detail::ltr;
using test::FakeBoxes;
using test::FakeNames;
using test::FakePrograms;
using test::FakeWebView;
using test::FakeWindows;
using test::free_run;
using test::HeldPort;

// Unicode's left-to-right embedding mark and the mark that closes it. Each takes three bytes in
// UTF-8, so code that walks over them must step by their size and not by one.
const std::string LRE = "\u202A", PDF = "\u202C";
// Builds the form expected of one line after ltr: opened and closed on the same line, with any
// line break left outside the pair.
std::string held(const std::string& line) { return LRE + line + PDF; }

// Every launcher test: a temporary profile, and a port ladder of its own.
class Launcher : public ::testing::Test {
 protected:
  // Launcher timings, the held name and the heartbeat outlive a single test in the process, so
  // each test starts by pointing the ladder at its own ports and clearing the heartbeat.
  void SetUp() override {
    // Ten ports in a row, base to base + 9, are what a whole ladder needs; the tests below hold up
    // to all ten of them.
    base = free_run(10);
    // The variable's value depends on base, which is known only now, hence the optional that is
    // filled here and not in a constructor.
    ladder.emplace(std::string(launcher::TIMINGS_VAR), "port=" + std::to_string(base));
    server::detail::reset_heartbeat();
  }
  // A name left claimed would make the next test's claim start from a held handle, and a leftover
  // beat or open request would shift the next test's waits.
  void TearDown() override {
    launcher::release_name();
    server::detail::reset_heartbeat();
  }
  // Writes the whole config anew, so a member left out of the argument is absent afterwards. Tests
  // use an empty object to get back to "no language chosen" or "no window mode".
  void save_config(const json& config) {
    test::put_file(paths::config_file(), jsonio::dump(config));
  }

  // Constructed before SetUp runs, so the config, key and log paths already lead into the
  // temporary folders when a test first asks for them.
  test::TempProfile profile;
  int base = 0;
  std::optional<test::ScopedEnv> ladder;
};

// ---- The command line ----------------------------------------------------------

TEST(CommandLine, OptionsAreReadInAnyOrderAndFormsAlike) {
  // One command line and the options it should give. Zero and empty text stand for an option that
  // was not given.
  struct Case {
    std::vector<std::string> args;
    int port;
    bool no_window;
    std::string language, window;
  };
  // The rows hold that an empty value equals no value, that blanks around a number are accepted,
  // and that the last of two equal options wins: " 7 " then "9" gives 9. The language is passed on
  // unchecked ("xx"), unlike the window mode, which the next test sees refused.
  const std::vector<Case> cases = {
      {{}, 0, false, "", ""},
      {{"--port", "0"}, 0, false, "", ""},
      {{"--port=8784", "--no-window"}, 8784, true, "", ""},
      {{"--language", "fa", "--window", "browser"}, 0, false, "fa", "browser"},
      {{"--window="}, 0, false, "", ""},
      {{"--window", "", "--language=xx"}, 0, false, "xx", ""},
      {{"--port", " 7 ", "--port", "9"}, 9, false, "", ""},
  };
  for (const Case& c : cases) {
    const launcher::CommandLine line = launcher::parse_command_line(c.args);
    // Stops the test here when parsing failed, since the lines below dereference the options.
    ASSERT_TRUE(line.options) << line.err;
    EXPECT_EQ(line.options->port, c.port);
    EXPECT_EQ(line.options->no_window, c.no_window);
    EXPECT_EQ(line.options->language, c.language);
    EXPECT_EQ(line.options->window, c.window);
    EXPECT_EQ(line.err, "");
  }
}

// Help and errors both come back without options; the status and the stream tell them apart. Help
// fills out with status 0, a malformed line fills err with status 2. A valid option before the
// help flag changes nothing.
TEST(CommandLine, HelpEndsWithStatusZeroAndMalformedLinesWithTwo) {
  for (const std::string help : {"-h", "--help"}) {
    const launcher::CommandLine line = launcher::parse_command_line({"--port", "1", help});
    EXPECT_FALSE(line.options);
    EXPECT_EQ(line.status, 0);
    EXPECT_NE(line.out.find("pin the port; by default a free one is chosen"), std::string::npos);
    EXPECT_NE(line.out.find("en or fa; normally passed by the installer"), std::string::npos);
    EXPECT_NE(line.out.find("auto, webview2 or browser"), std::string::npos);
  }
  // Each row pairs a line with a piece of its message. A number outside the port range is told
  // apart from text that is no number. "-1" is still read as the port's value and refused for its
  // range, while "--no-window" after "--language" counts as the next option, leaving the language
  // without a value.
  const std::vector<std::pair<std::vector<std::string>, std::string>> bad = {
      {{"--window", "Browser"}, "argument --window: invalid choice: 'Browser'"},
      {{"--port", "x"}, "argument --port: invalid int value: 'x'"},
      {{"--port", "1.5"}, "invalid int value"},
      {{"--port", "70000"}, "70000 is not a port"},
      {{"--port", "-1"}, "-1 is not a port"},
      {{"--port"}, "argument --port: expected one argument"},
      {{"--language", "--no-window"}, "argument --language: expected one argument"},
      {{"--no-window=yes"}, "ignored explicit argument 'yes'"},
      {{"--version"}, "unrecognized arguments: --version"},
      {{"extra"}, "unrecognized arguments: extra"},
  };
  for (const auto& [args, said] : bad) {
    const launcher::CommandLine line = launcher::parse_command_line(args);
    EXPECT_FALSE(line.options) << said;
    EXPECT_EQ(line.status, 2) << said;
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line.
    EXPECT_EQ(line.err.rfind("usage: tolmar", 0), 0u) << line.err;
    // The leading newline in the pattern checks that the error starts a line of its own after the
    // usage.
    EXPECT_NE(line.err.find("\ntolmar: error: "), std::string::npos) << line.err;
    EXPECT_NE(line.err.find(said), std::string::npos) << line.err;
  }
}

// A fragment stays in the browser and is not sent with the HTTP request, so the key does not
// travel in the request line. With an empty key the address must equal the plain page address,
// without a bare "#k=".
TEST(Addresses, TheKeyGoesInTheFragmentOnlyWhenThereIsOne) {
  EXPECT_EQ(launcher::page_address(8781), "http://127.0.0.1:8781/");
  EXPECT_EQ(launcher::window_address(8781, "abc"), "http://127.0.0.1:8781/#k=abc");
  EXPECT_EQ(launcher::window_address(8781, ""), "http://127.0.0.1:8781/");
}

// Covers the defaults with the variable unset, then a text that mixes commas and blanks as
// separators. The names in the variable differ from the fields: port sets preferred_port, focus
// sets focus_wait, grace sets close_grace.
TEST(Timings, ADevelopmentRunMaySetThePortsAndTheWaits) {
  {
    // An empty optional takes the variable away. The inner block ends this before the second half
    // sets a value of its own.
    test::ScopedEnv none(std::string(launcher::TIMINGS_VAR), std::nullopt);
    const launcher::Timings t = launcher::timings();
    EXPECT_EQ(t.preferred_port, 8781);
    EXPECT_EQ(t.port_wait, 6.0);
    EXPECT_EQ(t.focus_wait, 30.0);
    EXPECT_EQ(t.first_beat, 45.0);
    EXPECT_EQ(t.close_grace, 3.0);
    EXPECT_EQ(t.silence, 90.0);
  }
  // Holds good pairs beside three bad ones: "grace=x" is no number, "silence=-3" is negative and
  // "odd" has no equals sign. A bad piece must not spoil the others or the defaults.
  test::ScopedEnv set(std::string(launcher::TIMINGS_VAR),
                      "port=40100,port_wait=0.5 focus=1 first_beat=2,grace=x silence=-3 odd");
  const launcher::Timings t = launcher::timings();
  EXPECT_EQ(t.preferred_port, 40100);
  EXPECT_EQ(t.port_wait, 0.5);
  EXPECT_EQ(t.focus_wait, 1.0);
  EXPECT_EQ(t.first_beat, 2.0);
  EXPECT_EQ(t.close_grace, 3.0);  // not a number: kept
  EXPECT_EQ(t.silence, 90.0);     // negative: kept
}

// ---- The port ----------------------------------------------------------------------

TEST_F(Launcher, APreferredPortThatIsFreeIsTakenAtOnceAndSilently) {
  // The launcher is not handed this clock; it takes effect by existing, records each pause asked
  // for and moves its time on without real waiting.
  test::ScriptedClock clock;
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher::free_port(base, 6.0), base);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(clock.sleeps().empty());
}

// free_port tries the preferred port again and again within its wait, so a port that a closing
// copy still holds for a moment is kept and the ladder is not touched.
TEST_F(Launcher, APreferredPortFreedWithinTheWaitIsKept) {
  test::ScriptedClock clock;
  auto holder = std::make_unique<HeldPort>(base);
  // With the port not really held, the wait below would have nothing to wait for.
  ASSERT_TRUE(holder->ok());
  // Runs while free_port is pausing, when the scripted time reaches 2 seconds, so the release
  // happens between two tries.
  clock.at(2.0, [&] { holder->release(); });
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher::free_port(base, 6.0), base);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Tries come at 0, 0.25, 0.5 and so on; eight pauses lead to the try at 2.0, which finds the
  // port free.
  EXPECT_DOUBLE_EQ(clock.elapsed(), 2.0);  // the first try after it was freed
  for (const double s : clock.sleeps()) EXPECT_EQ(s, 0.25);
}

// The preferred port is tried for the whole wait before the next rung is taken, and the change is
// printed because a browser keeps its settings per address, port included.
TEST_F(Launcher, APortHeldThroughoutFallsToTheLadderAndSaysSo) {
  test::ScriptedClock clock;
  HeldPort preferred(base);
  testing::internal::CaptureStdout();
  EXPECT_EQ(launcher::free_port(base, 6.0), base + 1);
  const std::string p = std::to_string(base), c = std::to_string(base + 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "port " + p + " is held by something else; using " + c +
                ". The window's settings are kept per port, so they may look reset once - but " +
                c + " is where it will look next time too.\n");
  EXPECT_DOUBLE_EQ(clock.elapsed(), 6.0);
  // 6.0 / 0.25 = 24 pauses. A quarter is exact in binary, so the sum reaches 6.0 without rounding
  // and the counts can be compared exactly.
  EXPECT_EQ(clock.sleeps().size(), 24u);
}

TEST_F(Launcher, TheLadderIsTriedUpwardsOnceEachWithNoPause) {
  test::ScriptedClock clock;
  std::vector<std::unique_ptr<HeldPort>> holders;
  // Holds base to base + 4, which makes base + 5 the first free rung.
  for (int p = base; p <= base + 4; ++p) holders.push_back(std::make_unique<HeldPort>(p));
  testing::internal::CaptureStdout();
  // A negative wait is no wait: one try of the preferred port.
  EXPECT_EQ(launcher::free_port(base, -1), base + 5);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("using " + std::to_string(base + 5)),
            std::string::npos);
  // Waiting belongs to the preferred port; the higher rungs are each tried straight after the
  // other.
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Launcher, WithTheWholeLadderHeldTheSystemPicksAndTheRangeIsNamed) {
  test::ScriptedClock clock;
  std::vector<std::unique_ptr<HeldPort>> holders;
  // All ten rungs are held, base + 9 included, so nothing on the ladder can be the answer.
  for (int p = base; p <= base + 9; ++p) holders.push_back(std::make_unique<HeldPort>(p));
  testing::internal::CaptureStdout();
  // A wait of 0 leaves the single try of the preferred port, which keeps the scripted time out of
  // this test.
  const int chosen = launcher::free_port(base, 0);
  const std::string said = testing::internal::GetCapturedStdout();
  // The system's choice cannot be foretold, so the test asks only that it lies outside the held
  // range, then builds the expected message from it.
  EXPECT_TRUE(chosen < base || chosen > base + 9) << chosen;
  const std::string p = std::to_string(base);
  EXPECT_EQ(said, "ports " + p + " to " + std::to_string(base + 9) + " are all held; using " +
                      std::to_string(chosen) +
                      ". Settings the window remembers are kept per port, so they will look "
                      "reset until " +
                      p + " is free again.\n");
}

// ---- The single-instance name ---------------------------------------------------------

TEST_F(Launcher, TheFirstCopyHoldsTheNameAndASecondFindsItTaken) {
  FakeNames names;
  EXPECT_TRUE(launcher::detail::claim_name());
  EXPECT_NE(launcher::detail::held_name(), 0);
  // Lets go of the first claim, so that the next one asks for the name afresh under the changed
  // conditions.
  launcher::release_name();

  // From here on the fake answers that the name exists already, as it would with another copy
  // running.
  names.held_elsewhere(true);
  EXPECT_FALSE(launcher::detail::claim_name());
  // The handle on the other copy's name is held all the same.
  EXPECT_NE(launcher::detail::held_name(), 0);
}

// reclaim_name asks only when nothing is held, and release_name tells by its answer whether there
// was a handle to let go. Both can therefore be called twice without harm.
TEST_F(Launcher, ReleasingAndReclaimingTheName) {
  FakeNames names;
  ASSERT_TRUE(launcher::detail::claim_name());
  // Remembered so that the next lines can prove reclaim_name did not open the name a second time.
  const int opens = names.opens;
  EXPECT_TRUE(launcher::reclaim_name());  // held: nothing is asked
  EXPECT_EQ(names.opens, opens);
  EXPECT_TRUE(launcher::release_name());
  EXPECT_FALSE(launcher::release_name());
  // Zero stands for no handle, both before a claim and after a release.
  EXPECT_EQ(launcher::detail::held_name(), 0);
  EXPECT_TRUE(launcher::reclaim_name());
  EXPECT_NE(launcher::detail::held_name(), 0);
}

// A failed ask is read in two opposite ways. claim_name goes on as the first copy, holding
// nothing, so the program still starts; name_is_ours answers no, so a failure is not taken as
// proof that the name is free.
TEST_F(Launcher, ANameThatCannotBeAskedForMakesTheFirstCopy) {
  FakeNames names;
  names.broken = true;
  EXPECT_TRUE(launcher::detail::claim_name());
  EXPECT_EQ(launcher::detail::held_name(), 0);
  EXPECT_FALSE(launcher::release_name());
  EXPECT_FALSE(launcher::detail::name_is_ours());
}

// name_is_ours closes the handle it holds and then opens the name anew. Keeping the old one would
// leave a handle behind on each ask, and this launch's own hold could stand in the way of a fresh
// answer.
TEST_F(Launcher, AskingAgainLetsGoOfTheHandleFirst) {
  FakeNames names;
  names.held_elsewhere(true);
  ASSERT_FALSE(launcher::detail::claim_name());
  const platform::NameHandle first = launcher::detail::held_name();
  EXPECT_FALSE(launcher::detail::name_is_ours());
  ASSERT_EQ(names.closed.size(), 1u);
  EXPECT_EQ(names.closed[0], first);
  names.held_elsewhere(false);
  EXPECT_TRUE(launcher::detail::name_is_ours());
  // Three opens were made: the claim and two further asks. One open handle at the end shows that
  // each earlier one was closed.
  EXPECT_EQ(names.open_handles.size(), 1u);
}

// No FakeNames here, so the claim goes through the real platform and its lock at name_path. The
// temporary profile keeps it apart from a copy in daily use.
TEST_F(Launcher, TheRealNameIsALockThatASecondHolderCannotTake) {
  ASSERT_TRUE(launcher::detail::claim_name());
  platform::InstanceNames real;
  const platform::NameAnswer other = real.open(launcher::detail::name_path());
  EXPECT_TRUE(other.already_exists);
  // An answer that the name exists already still carries a handle, which the caller owns and must
  // close; otherwise it would outlast this check and disturb the open after the release.
  real.close(other.handle);
  EXPECT_TRUE(launcher::release_name());
  const platform::NameAnswer after = real.open(launcher::detail::name_path());
  EXPECT_FALSE(after.already_exists);
  real.close(after.handle);
}

// ---- The running copy's window ------------------------------------------------------------

TEST(Caption, TitlesAloneOrWithAVersionPass) {
  // What passes is one of three program names, alone or followed by one blank and a version that
  // starts with a digit. After that digit come word characters, which take in non-ASCII digits
  // such as the Persian one, and dots, hyphens and plus signs.
  for (const std::string ok : {"Tolmar", "Tolmar 1.1.116", "Brevant 2", "Quorvant 1.0-beta+3",
                               "Tolmar 1_۲x", "Tolmar 9"}) {
    EXPECT_TRUE(launcher::detail::caption_passes(ok)) << ok;
  }
  // Near misses: wrong case, another separator, two blanks, no digit after the blank, a character
  // outside the version's set, text before or after. The trailing newline shows that the whole
  // title has to match, not just its first line.
  for (const std::string no :
       {"tolmar", "Tolmar-1.1.116", "Tolmar  1.1.116", "Tolmar beta", "Tolmar 1.1.116 (old)",
        "Tolmar ", "XTolmar", "Tolmar\n", "Tolmar 1/2", "Tolmarx", ""}) {
    EXPECT_FALSE(launcher::detail::caption_passes(no)) << no;
  }
}

TEST_F(Launcher, TheWindowSearchSkipsHiddenExplorerAndOverlongWindows) {
  FakeWindows windows;
  // The third value is visibility; the title would pass, so being hidden is what rules this window
  // out.
  windows.add({"Tolmar", "Chrome_WidgetWin_1", false});
  // This class and the next belong to Windows Explorer. A folder named like the program gives its
  // window the very same title, so the title alone cannot decide.
  windows.add({"Tolmar", "CabinetWClass"});
  windows.add({"Tolmar", "ExploreWClass"});
  windows.add({"Tolmar 1" + std::string(73, 'a')});  // 81 characters
  windows.add({"Something else"});
  // Zero means that no window was found, though five are there.
  EXPECT_EQ(launcher::detail::find_window(), 0u);
  // "Tolmar 1" is 8 characters and 72 more make 80, the longest title that still counts; the one
  // above with 81 does not.
  const platform::WindowHandle eighty = windows.add({"Tolmar 1" + std::string(72, 'a')});
  windows.add({"Tolmar"});
  // Two windows now pass, and the first in the system's order is taken.
  EXPECT_EQ(launcher::detail::find_window(), eighty);
}

// The second launch: a scripted clock, and nothing real but the sockets.
class SecondLaunch : public Launcher {
 protected:
  // Puts the launcher where a second launch stands: the name asked for, found taken, and a handle
  // on it kept. focus_existing starts from this state. The fakes are members, so they exist before
  // the claim and outlive the release in TearDown.
  void SetUp() override {
    Launcher::SetUp();
    names.held_elsewhere(true);
    ASSERT_FALSE(launcher::detail::claim_name());
  }
  test::ScriptedClock clock;
  FakeNames names;
  FakeWindows windows;
  FakeBoxes boxes;
  FakePrograms programs;
  FakeWebView webview;
};

TEST_F(SecondLaunch, AWindowThatShowsUpLaterIsBroughtForward) {
  webview.can = false;
  // Ten seconds is inside the 30 second focus wait, so the search has to be repeated and not made
  // once.
  clock.at(10, [&] { windows.add({"Tolmar 1.1.116"}); });
  EXPECT_TRUE(launcher::detail::focus_existing());
  EXPECT_DOUBLE_EQ(clock.elapsed(), 10.0);
  ASSERT_EQ(windows.shown.size(), 1u);
  // The first window added has handle 1. It was not minimised, so it is shown normally before it
  // is brought to the front.
  EXPECT_EQ(windows.shown[0], std::make_pair(platform::WindowHandle{1}, platform::SHOW_NORMAL));
  EXPECT_EQ(windows.brought, std::vector<platform::WindowHandle>{1});
  EXPECT_TRUE(boxes.boxes.empty());

  // A minimised window is restored.
  FakeWindows only_minimised;
  // The last two values mean visible and minimised. This newer fake takes the place of the
  // fixture's, so the already open window there is not found again.
  only_minimised.add({"Brevant", "x", true, true});
  EXPECT_TRUE(launcher::detail::focus_existing());
  ASSERT_EQ(only_minimised.shown.size(), 1u);
  EXPECT_EQ(only_minimised.shown[0].second, platform::SHOW_RESTORE);
  EXPECT_EQ(only_minimised.brought.size(), 1u);
}

// The name is asked for during the wait as well as the window. False tells the caller to go on as
// the first copy, and the handle is held by then, so a third launch would find the name taken.
TEST_F(SecondLaunch, WhenTheRunningCopyGoesTheLaunchStartsItself) {
  clock.at(5, [&] { names.held_elsewhere(false); });
  EXPECT_FALSE(launcher::detail::focus_existing());
  EXPECT_DOUBLE_EQ(clock.elapsed(), 5.0);
  EXPECT_NE(launcher::detail::held_name(), 0);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(SecondLaunch, NoWindowNoKeyFileAndNothingListeningTellsOfACopyWithoutAWindow) {
  save_config({{"language", "en"}});
  EXPECT_TRUE(launcher::detail::focus_existing());
  // The full 30 seconds are used up before the box; the upper bound leaves room for the last look.
  EXPECT_GE(clock.elapsed(), 30.0);
  EXPECT_LT(clock.elapsed(), 30.5);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, launcher::detail::NO_WINDOW_COPY.en);
  EXPECT_EQ(boxes.boxes[0].caption, "Tolmar");
  EXPECT_EQ(boxes.boxes[0].style, "information");
  EXPECT_FALSE(boxes.boxes[0].right_to_left);
  // With no address to offer, no browser may be started: it would open on a page that nobody
  // serves.
  EXPECT_TRUE(programs.started.empty());
  EXPECT_TRUE(programs.opened.empty());
}

// A running copy without a window: a real server with the routes.
class RunningCopy : public SecondLaunch {
 protected:
  // The routes must be in place before the server takes requests, and the url is put together last
  // because the port is known only once the server is up.
  void SetUp() override {
    SecondLaunch::SetUp();
    server::install_routes();
    copy = std::make_unique<test::LoopbackServer>();
    key = server::api_key();
    url = "http://127.0.0.1:" + std::to_string(copy->port()) + "/#k=" + key;
  }
  // The server stops first, while its pipeline and key are still there for a request in progress.
  // Both are shared by the process and would reach into the next test if left set.
  void TearDown() override {
    copy.reset();
    server::set_pipeline(nullptr);
    server::detail::reset_key();
    SecondLaunch::TearDown();
  }
  std::unique_ptr<test::LoopbackServer> copy;
  std::string key, url;
};

TEST_F(RunningCopy, ItsAddressOpensInTheProgramsOwnBrowserWindow) {
  // The browser mode matters: with the web-view mode the running copy is taken to have a window of
  // another kind, and no browser is opened for it.
  save_config({{"window", "browser"}});
  programs.on_path["chromium"] = "/usr/bin/chromium";
  EXPECT_TRUE(launcher::detail::focus_existing());
  ASSERT_EQ(programs.started.size(), 1u);
  // The second argument names the launch page on disk and not the url, so the key stays off the
  // command line; the page itself carries the url on.
  EXPECT_EQ(programs.started[0][1], "--app=file://" + launcher::launch_page_path());
  EXPECT_NE(test::read_file(launcher::launch_page_path()).find(url), std::string::npos);
  // The window that opens is answer enough, so no box is shown on top of it.
  EXPECT_TRUE(boxes.boxes.empty());
}

// No browser program is known to the fake, so the page goes to the system's default handler.
// Nothing tells whether or when that one shows a window, hence the extra box.
TEST_F(RunningCopy, TheDefaultBrowserGetsItAndTheBoxSaysItIsOnItsWay) {
  save_config({{"window", "browser"}, {"language", "fa"}});
  EXPECT_TRUE(launcher::detail::focus_existing());
  EXPECT_EQ(programs.opened, std::vector<std::string>{"file://" + launcher::launch_page_path()});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, launcher::detail::ON_ITS_WAY.fa);
  EXPECT_TRUE(boxes.boxes[0].right_to_left);
  // 64 selects the information kind and 0x180000 the right-to-left layout, the same two parts that
  // console_form spells out in words near the end.
  EXPECT_EQ(boxes.boxes[0].bits, 64u | 0x180000u);
}

TEST_F(RunningCopy, WithTheWebViewWindowNoBrowserOpens) {
  // A browser is at hand, so its not being started is due to the window kind and not to a lack of
  // programs.
  programs.on_path["chromium"] = "/usr/bin/chromium";
  EXPECT_TRUE(launcher::detail::focus_existing());
  EXPECT_TRUE(programs.started.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  // Before a language is chosen: both, Persian first.
  EXPECT_EQ(boxes.boxes[0].text, std::string(launcher::detail::ON_ITS_WAY.fa) + "\n\n" +
                                     ltr(launcher::detail::ON_ITS_WAY.en));
}

TEST_F(RunningCopy, ACopyThatGoesMeanwhileLeavesTheNameToThisLaunch) {
  // The name comes free at the moment the web-view check is made, after the wait for a window is
  // over. focus_existing must therefore ask for the name once more before it shows a box about a
  // copy that has gone.
  webview.when_asked = [&] { names.held_elsewhere(false); };
  EXPECT_FALSE(launcher::detail::focus_existing());
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_NE(launcher::detail::held_name(), 0);
}

TEST_F(RunningCopy, AKeyFileWithoutAPortAsksNoPort) {
  // Replaces the key file by one with the key alone. The server still runs, yet without a recorded
  // port no address may be guessed.
  test::put_file(server::detail::key_path(), key + "\n");
  save_config({{"window", "browser"}, {"language", "en"}});
  programs.on_path["chromium"] = "/usr/bin/chromium";
  EXPECT_EQ(launcher::detail::running_url(), "");
  EXPECT_TRUE(launcher::detail::focus_existing());
  EXPECT_TRUE(programs.started.empty());
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, launcher::detail::NO_WINDOW_COPY.en);
}

// A recorded port is believed only when the server there accepts the recorded key, which rules out
// another program that has taken over the port since. The same port with the right key gives the
// address.
TEST_F(RunningCopy, APortThatRefusesTheKeyIsPassedOver) {
  test::put_file(server::detail::key_path(), "not-the-key\n" + std::to_string(copy->port()) + "\n");
  EXPECT_EQ(launcher::detail::running_url(), "");
  test::put_file(server::detail::key_path(), key + "\n" + std::to_string(copy->port()) + "\n");
  EXPECT_EQ(launcher::detail::running_url(), url);
  // A second piece that is no plain port: no port at all.
  test::put_file(server::detail::key_path(), key + " 99999999999\n");
  // Eleven digits are also more than a 32-bit int holds, so reading them has to end in "no port"
  // and not in an exception.
  EXPECT_EQ(launcher::detail::running_url(), "");
}

TEST_F(Launcher, WithoutAKeyFileTheLadderIsAskedAndTheAddressHasNoKey) {
  // Set before the routes go in and the server starts, so that the copy runs without asking for a
  // key from its first request on.
  test::ScopedEnv no_key("QUORVANT_REQUIRE_KEY", "0");
  server::install_routes();
  auto copy = std::make_unique<test::LoopbackServer>();
  // Without this the key file would be read first and the ladder not reached.
  ASSERT_FALSE(fs::exists(server::detail::key_path()));
  // Something else that takes connections, lower on the ladder, is passed over.
  HeldPort other(copy->port() - 2, true);
  // Starts the ladder four ports below the copy: the copy is the fifth rung and the other listener
  // the third, so the search meets the wrong one first and has to go on past it.
  test::ScopedEnv ladder_here(std::string(launcher::TIMINGS_VAR),
                              "port=" + std::to_string(copy->port() - 4));
  EXPECT_EQ(launcher::detail::running_url(), launcher::page_address(copy->port()));
  // A key file that is not text counts as none.
  test::put_file(server::detail::key_path(), "\xff\xfe\xfd 12\n");
  EXPECT_EQ(launcher::detail::running_url(), launcher::page_address(copy->port()));
  // This test uses the plain Launcher fixture, which knows nothing of servers, so it takes the
  // server, the pipeline and the key down itself, in the order RunningCopy does.
  copy.reset();
  server::set_pipeline(nullptr);
  server::detail::reset_key();
}

TEST_F(Launcher, TheWindowKindFollowsTheModeAndTheHost) {
  FakeWebView webview;
  EXPECT_TRUE(launcher::detail::would_be_native());
  webview.can = false;
  EXPECT_FALSE(launcher::detail::would_be_native());
  webview.can = true;
  webview.throws = true;
  // A check that throws counts as no web view, and the exception does not reach the caller.
  EXPECT_FALSE(launcher::detail::would_be_native());
  // Puts the host back in order, so that the mode in the config is all that can turn the last
  // answer to false.
  webview.throws = false;
  save_config({{"window", "browser"}});
  EXPECT_FALSE(launcher::detail::would_be_native());
}

// ---- The window and the browser ----------------------------------------------------------

TEST_F(Launcher, TheWebViewWindowIsTriedUnlessTheModeIsBrowser) {
  // The first group of flags describes the web-view host, tried and answer what should follow:
  // whether a window was asked for, and whether it was shown.
  struct Case {
    std::optional<std::string> mode;
    bool can, throws, shows;
    bool tried, answer;
  };
  // Three ways to get false: the host cannot run, and then nothing is tried even when the mode
  // names it; it is tried but shows nothing; or the mode is browser, which wins over a host that
  // would work.
  const std::vector<Case> cases = {
      {std::nullopt, true, false, true, true, true},  {"webview2", true, false, false, true, false},
      {"webview2", false, false, true, false, false}, {"auto", false, false, true, false, false},
      {"browser", true, false, true, false, false},
  };
  for (const Case& c : cases) {
    // A new fake for each row, so that calls holds nothing from the row before.
    FakeWebView webview;
    webview.can = c.can;
    webview.shows = c.shows;
    // Without a mode the config is written as an empty object, which stands for a config that does
    // not mention the window.
    save_config(c.mode ? json{{"window", *c.mode}} : json::object());
    EXPECT_EQ(launcher::open_native_window("http://127.0.0.1:1/#k=k"), c.answer);
    EXPECT_EQ(!webview.calls.empty(), c.tried);
    if (c.tried) {
      EXPECT_EQ(webview.calls[0],
                std::make_pair(std::string("http://127.0.0.1:1/#k=k"), std::string("Tolmar")));
    }
  }
  // No host on this machine: false, without a word.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher::open_native_window("u"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The check's failure must not stop the launch: the answer is false, as for a machine without the
// host, and the cause goes to the error stream with its trace.
TEST_F(Launcher, AFailingWebViewCheckIsWrittenToTheErrorStream) {
  FakeWebView webview;
  webview.throws = true;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(launcher::open_native_window("u"));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("the web-view runtime check fell over"), std::string::npos) << said;
  EXPECT_NE(said.find("Traceback"), std::string::npos) << said;
}

// Candidates are added from the least to the most wanted, so each new one must take over the
// answer. The order is by browser first: a wanted browser in its usual folder beats a lesser one
// on the path, as the fifth and sixth answers show. For the same browser the path comes before the
// folder.
TEST_F(Launcher, TheBrowserIsFoundInOrderOnThePathThenInItsPlaces) {
  FakePrograms programs;
  EXPECT_EQ(launcher::find_browser(), std::nullopt);
  programs.installed.insert("/usr/lib/firefox/firefox");
  EXPECT_EQ(launcher::find_browser(), "/usr/lib/firefox/firefox");
  programs.installed.insert("/opt/brave.com/brave/brave");
  EXPECT_EQ(launcher::find_browser(), "/opt/brave.com/brave/brave");
  programs.on_path["microsoft-edge"] = "/usr/bin/microsoft-edge";
  EXPECT_EQ(launcher::find_browser(), "/usr/bin/microsoft-edge");
  programs.installed.insert("/opt/google/chrome/chrome");
  EXPECT_EQ(launcher::find_browser(), "/opt/google/chrome/chrome");
  programs.on_path["google-chrome"] = "/usr/bin/google-chrome";
  EXPECT_EQ(launcher::find_browser(), "/usr/bin/google-chrome");
  programs.on_path["chromium"] = "/usr/bin/chromium";
  EXPECT_EQ(launcher::find_browser(), "/usr/bin/chromium");
}

TEST_F(Launcher, TheBrowserStartsInApplicationModeOnTheProgramsOwnProfile) {
  FakePrograms programs;
  programs.on_path["chromium"] = "/usr/bin/chromium";
  const std::string url = "http://127.0.0.1:8781/#k=abc";
  // The browser's own data sits under the data root, while the launch page with the key sits under
  // the profile root, which is closed to other users.
  const std::string profile_dir = fs::path(paths::root()) / "window";
  const std::string page = launcher::launch_page_path();
  // Order counts, for the checks below reach in by position: index 2 is the data folder and index
  // 3 the dark frame.
  const std::vector<std::string> expected = {
      "/usr/bin/chromium",
      "--app=file://" + page,
      "--user-data-dir=" + profile_dir,
      "--force-dark-mode",
      "--start-maximized",
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-features=Translate,PasswordManagerEnableAccountStore,PasswordLeakDetection,"
      "PasswordManagerOnboarding,AutofillServerCommunication,PasswordGenerationBubble,"
      "CalculateNativeWinOcclusion,OptimizationHints,OptimizationGuideModelDownloading,"
      "MediaRouter",
      "--disable-save-password-bubble",
      "--disable-session-crashed-bubble",
      "--disable-infobars",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-domain-reliability",
      "--no-pings",
      "--disable-sync",
      "--disable-extensions",
      "--renderer-process-limit=1",
      "--disk-cache-size=1",
      "--media-cache-size=1",
      "--disable-breakpad",
  };
  const auto process = launcher::open_window(url);
  ASSERT_TRUE(process);
  EXPECT_EQ(process, programs.processes.back());
  EXPECT_EQ(programs.started.back(), expected);
  // The preferences have to be there before the browser's first start, because it reads them while
  // starting.
  EXPECT_TRUE(fs::is_regular_file(fs::path(profile_dir) / "Default" / "Preferences"));
  // The key never stands on the command line: the launch page, which only
  // this user can read, sends the browser on to the address.
  for (const std::string& arg : expected) EXPECT_EQ(arg.find("abc"), std::string::npos) << arg;
  EXPECT_EQ(fs::path(page).parent_path(), fs::path(paths::profile_root()));
  // location.replace puts the address in the page's place in the history, so going back does not
  // lead to the launch page.
  EXPECT_EQ(test::read_file(page),
            "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Tolmar</title>\n"
            "<script>location.replace(\"http://127.0.0.1:8781/#k=abc\");</script>\n");
  // Masked with all, the mode is 0600 for the page and 0700 for its folder, so neither the key nor
  // the file's name is open to other users.
  EXPECT_EQ(fs::status(page).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(paths::profile_root()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The page is needed just until the browser has read it; removing it takes the key off the disk.
  // The next open_window writes it again.
  launcher::forget_launch_page();
  EXPECT_FALSE(fs::exists(page));

  // A light theme has no dark frame; under the administrator the sandbox is off.
  save_config({{"theme", "light"}});
  programs.administrator = true;
  launcher::open_window(url);
  std::vector<std::string> light = expected;
  // Removes the dark-mode argument at index 3; everything else keeps its order, and the sandbox
  // argument goes to the very end.
  light.erase(light.begin() + 3);
  light.push_back("--no-sandbox");
  EXPECT_EQ(programs.started.back(), light);
  // Any other theme text is dark.
  save_config({{"theme", "Light"}});
  launcher::open_window(url);
  EXPECT_EQ(programs.started.back()[3], "--force-dark-mode");
}

// This browser gets neither the application mode nor the other arguments. The preferences are
// written all the same, since the folder is seeded for any browser that was found.
TEST_F(Launcher, FirefoxGetsANewWindowAndTheProfileIsSeededAllTheSame) {
  FakePrograms programs;
  programs.installed.insert("/usr/lib/firefox/firefox");
  launcher::open_window("http://127.0.0.1:9/");
  EXPECT_EQ(
      programs.started.back(),
      (std::vector<std::string>{"/usr/lib/firefox/firefox", "-new-window",
                                "file://" + launcher::launch_page_path()}));
  EXPECT_TRUE(fs::is_regular_file(fs::path(paths::root()) / "window" / "Default" / "Preferences"));
}

TEST_F(Launcher, WithNoBrowserTheDefaultOneGetsTheAddress) {
  FakePrograms programs;
  // A null process tells the caller that it owns no browser; wait_for_window_to_close takes null
  // and then goes by the heartbeat alone.
  EXPECT_EQ(launcher::open_window("http://127.0.0.1:9/#k=x"), nullptr);
  EXPECT_EQ(programs.opened, std::vector<std::string>{"file://" + launcher::launch_page_path()});
  // With no browser of its own to start there is no profile to seed, so the folder must not
  // appear.
  EXPECT_FALSE(fs::exists(fs::path(paths::root()) / "window"));
}

TEST_F(Launcher, ABrowserThatWillNotStartIsTheCallersTrouble) {
  FakePrograms programs;
  programs.on_path["chromium"] = "/usr/bin/chromium";
  programs.refuse_start = true;
  // open_window lets the platform's error through, so the caller can tell a browser that would not
  // start from one that was not found, which gives null.
  EXPECT_THROW(launcher::open_window("u"), OsError);
}

TEST_F(Launcher, APathWithBlanksReachesTheBrowserWhole) {
  test::TempDir dir;
  test::ScopedEnv data(std::string(paths::ENV_VAR), dir / "my data");
  FakePrograms programs;
  programs.on_path["chromium"] = "/usr/bin/chromium";
  launcher::open_window("u");
  // The arguments are a list and not one shell line, so the path stays a single element and needs
  // no quotes.
  EXPECT_EQ(programs.started.back()[2], "--user-data-dir=" + dir / "my data/window");
}

// Objects on both sides are merged at any depth. Arrays are replaced, not joined, and a number and
// an object replace each other. A null is stored like any value and does not remove the member.
// Members already there keep their place, and new ones follow.
TEST(Merge, ObjectsMergeMemberByMemberAndEverythingElseIsReplaced) {
  json into = *jsonio::parse(R"({"a": 1, "o": {"x": 1, "y": [1, 2]}, "p": 5, "q": {"z": 1}})");
  const json extra =
      *jsonio::parse(R"({"o": {"y": [3], "w": 2}, "p": {"n": 1}, "q": 7, "r": null})");
  EXPECT_EQ(jsonio::dump(launcher::detail::merge(into, extra)),
            R"({"a": 1, "o": {"x": 1, "y": [3], "w": 2}, "p": {"n": 1}, "q": 7, "r": null})");
}

TEST_F(Launcher, SeedingThePreferencesKeepsWhatTheBrowserKept) {
  const std::string profile_dir = profile.base() + "/win";
  const std::string file = profile_dir + "/Default/Preferences";
  // Written without blanks after commas and colons, the form in which quieten saves the file, so
  // the two can be compared as text.
  const std::string quiet =
      jsonio::dump(launcher::quiet_prefs(), jsonio::Style{-1, ",", ":", false});
  struct Case {
    std::optional<std::string> before;
    std::string after;  // empty: left as it was
  };
  // A missing file, and JSON that is not an object, give way to the seed alone. An object is
  // merged: the placement and the name stay, "Crashed" becomes "Normal" and the rest is added.
  // What cannot be read as JSON, a leading byte order mark and broken UTF-8 included, is left
  // untouched.
  const std::vector<Case> cases = {
      {std::nullopt, quiet},
      {"[1, 2]", quiet},
      {"42", quiet},
      {R"({"window_placement": {"top": 5}, "profile": {"name": "me", "exit_type": "Crashed"}})",
       R"({"window_placement":{"top":5},"profile":{"name":"me","exit_type":"Normal",)"
       R"("password_manager_enabled":false,"password_manager_leak_detection":false,)"
       R"("default_content_setting_values":{"notifications":2}},"credentials_enable_service":false,)"
       R"("credentials_enable_autosignin":false,"autofill":{"enabled":false,"profile_enabled":false,)"
       R"("credit_card_enabled":false},"translate":{"enabled":false},"session":{"restore_on_startup":5},)"
       R"("exited_cleanly":true})"},
      {"not json", ""},
      {"\xEF\xBB\xBF{}", ""},
      {"{\"name\": \"\xff\"}", ""},
  };
  for (const Case& c : cases) {
    // Each row starts without a profile folder, so the first one also proves that quieten makes
    // the folders it needs.
    fs::remove_all(profile_dir);
    if (c.before) test::put_file(file, *c.before);
    launcher::detail::quieten(profile_dir);
    // An empty expectation stands for "unchanged" and is compared with what was put there before.
    EXPECT_EQ(test::read_file(file), c.after.empty() ? *c.before : c.after)
        << c.before.value_or("(none)");
  }
  // translate held a plain false: it becomes the seeded object.
  test::put_file(file, R"({"translate": false})");
  launcher::detail::quieten(profile_dir);
  EXPECT_EQ((*jsonio::parse(test::read_file(file)))["translate"], json({{"enabled", false}}));
  // A profile that cannot be made: nothing, without a word.
  test::put_file(profile.base() + "/plain", "x");
  launcher::detail::quieten(profile.base() + "/plain");
}

// ---- The wait on the heartbeat -----------------------------------------------------------

class Wait : public Launcher {
 protected:
  test::ScriptedClock clock;
  // Stands for the browser this launch started. A test ends it by setting done, usually at a
  // scripted time; status is how it ended.
  std::shared_ptr<test::FakeProcess> browser = std::make_shared<test::FakeProcess>();
  // Gives the scripted second at which the wait returned. The tests allow half a second past the
  // exact moment, since the state is looked at in steps.
  double wait(const std::shared_ptr<test::FakeProcess>& window) {
    launcher::wait_for_window_to_close(window);
    return clock.elapsed();
  }
};

// The closing beat comes at 5 and the grace time is 3 seconds, so the run ends just after 8.
TEST_F(Wait, AClosingBeatEndsTheRunAfterItsGraceTime) {
  clock.at(1, [] { server::note_heartbeat(); });
  clock.at(5, [] { server::note_heartbeat(true); });
  const double ended = wait(browser);
  EXPECT_GT(ended, 8.0);
  EXPECT_LE(ended, 8.5);
}

TEST_F(Wait, ARequestAfterTheClosingBeatKeepsTheRunGoing) {
  clock.at(1, [] { server::note_heartbeat(); });
  clock.at(5, [] { server::note_heartbeat(true); });
  // Falls inside the grace time that runs from 5 to 8, as when a page is reloaded: the old page
  // says goodbye and the new one asks for files. Any request in that span calls the end off, and
  // the next closing beat at 20 counts anew, to 23.
  clock.at(7, [] {
    server::enter_request();
    server::leave_request();
  });
  clock.at(20, [] { server::note_heartbeat(true); });
  const double ended = wait(browser);
  EXPECT_GT(ended, 23.0);
  EXPECT_LE(ended, 23.5);
}

TEST_F(Wait, AClosingBeatEndsTheRunEvenWithARequestInFlight) {
  // This request is not finished during the test. It would hold off an end by silence, but an
  // explicit closing beat outranks it.
  clock.at(1, [] { server::enter_request(); });
  clock.at(5, [] { server::note_heartbeat(true); });
  const double ended = wait(nullptr);
  EXPECT_GT(ended, 8.0);
  EXPECT_LE(ended, 8.5);
}

// The last beat is at 3 and the browser ends at 4. Its end alone is not enough; five seconds must
// have passed since the last beat, which gives 3 + 5 = 8.
TEST_F(Wait, TheOwnBrowsersEndCountsOnceNothingCameForFiveSeconds) {
  clock.at(1, [] { server::note_heartbeat(); });
  clock.at(3, [] { server::note_heartbeat(); });
  clock.at(4, [&] { browser->done = true; });
  const double ended = wait(browser);
  EXPECT_GT(ended, 8.0);
  EXPECT_LE(ended, 8.5);
}

// A browser that exits well before the page reports in may have handed the address to a copy of
// itself already running. Its end then says nothing about the window, so the run goes on until
// silence: 2 + 90 = 92.
TEST_F(Wait, ABrowserThatEndedBeforeTheFirstBeatIsNotOwned) {
  clock.at(0.5, [&] { browser->done = true; });
  clock.at(2, [] { server::note_heartbeat(); });
  const double ended = wait(browser);
  // Only silence ends it: more than 90 s after the beat.
  EXPECT_GT(ended, 92.0);
  EXPECT_LE(ended, 92.5);
  EXPECT_LE(browser->waited, 1) << "asked once for how it ended, never waited on again";
}

// The same early end as above, but with a status other than zero. That is a failure and not a
// handover, and it is raised with its status at once, without waiting out the 45 seconds for a
// first beat.
TEST_F(Wait, ABrowserThatFailedBeforeTheFirstBeatEndsTheWait) {
  browser->status = 3;
  clock.at(0.5, [&] { browser->done = true; });
  try {
    launcher::wait_for_window_to_close(browser);
    ADD_FAILURE() << "a failed browser was waited past";
  } catch (const launcher::WindowFailed& failure) {
    EXPECT_EQ(failure.status, 3);
  }
  EXPECT_LE(clock.elapsed(), 1.0);
}

TEST_F(Wait, SilenceEndsTheRunButNotWhileARequestIsInFlight) {
  clock.at(1, [] { server::note_heartbeat(); });
  // The beat at 1 plus 90 seconds of silence gives 91.
  EXPECT_GT(wait(nullptr), 91.0);
  EXPECT_LE(clock.elapsed(), 91.5);

  // The first run's beat would otherwise count as one for the second run, whose clock starts again
  // at zero.
  server::detail::reset_heartbeat();
  test::ScriptedClock second;
  // The request is open from 1 to 300, far longer than the 90 seconds of silence allowed. Its end
  // counts as a sign of life, so the silence is measured from 300 and the run ends after 390.
  second.at(1, [] { server::enter_request(); });
  second.at(300, [] { server::leave_request(); });
  launcher::wait_for_window_to_close(browser);
  EXPECT_GT(second.elapsed(), 390.0);
  EXPECT_LE(second.elapsed(), 390.5);
}

TEST_F(Wait, AFirstBeatAtTheLastMomentStillStartsTheWatch) {
  // A tenth of a second before the 45 second limit for the first beat. From then on the usual
  // rules hold, and the closing beat at 50 ends the run after 53.
  clock.at(44.9, [] { server::note_heartbeat(); });
  clock.at(50, [] { server::note_heartbeat(true); });
  const double ended = wait(nullptr);
  EXPECT_GT(ended, 53.0);
  EXPECT_LE(ended, 53.5);
}

// When no page has reported by 45 seconds the heartbeat cannot be relied on, so the launcher waits
// for the browser process itself to end, once and without further looks.
TEST_F(Wait, WithNoBeatTheRunWaitsOnItsOwnBrowser) {
  const double ended = wait(browser);
  EXPECT_GE(ended, 45.0);
  EXPECT_LT(ended, 45.5);
  EXPECT_EQ(browser->waited, 1);
  EXPECT_GT(browser->asked, 100);  // asked at every look before the deadline
}

// ---- Failure messages --------------------------------------------------------------------

TEST(Ltr, LinesAreHeldAndBrokenShortEnoughForTheBox) {
  EXPECT_EQ(ltr(""), "");
  const std::string exact = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii j";  // 46
  ASSERT_EQ(exact.size(), 46u);
  EXPECT_EQ(ltr(exact), held(exact));
  // One character more makes 47, so the last word moves down whole and the blank before it is
  // dropped.
  EXPECT_EQ(ltr(exact + "j"),
            held("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii") + "\n" + held("jj"));
  // The empty line between paragraphs stays empty and gets no marks.
  EXPECT_EQ(ltr("one\n\ntwo"), held("one") + "\n\n" + held("two"));

  const std::string run(100, 'x');
  // A run without any place to break is cut at the limit: 46 + 46 + 8 = 100.
  EXPECT_EQ(ltr(run), held(std::string(46, 'x')) + "\n" + held(std::string(46, 'x')) + "\n" +
                          held(std::string(8, 'x')));

  // A path is broken right after its backslashes, or its slashes.
  const std::string path =
      "C:\\Users\\someone\\AppData\\Local\\Quorvant\\error.log\\more\\deeper\\x";
  const std::string got = ltr(path);
  // The path up to "Quorvant\" is 40 characters, and "error.log\" would make 50, so the break
  // falls between them. The backslash stays at the end of the upper line.
  EXPECT_EQ(got, held("C:\\Users\\someone\\AppData\\Local\\Quorvant\\") + "\n" +
                     held("error.log\\more\\deeper\\x"));
  // Here the part up to the last slash is exactly 46 characters and still fits.
  EXPECT_EQ(ltr("/home/someone/.local/share/Quorvant/data-root/error.log"),
            held("/home/someone/.local/share/Quorvant/data-root/") + "\n" + held("error.log"));

  // Hyphens break nothing in prose; a long word without a slash is cut after them.
  const std::string prose = "a well-known-and-much-liked sentence that runs on-and-on for a while";
  // The first line is exactly 46 characters, and "on-and-on" goes down in one piece.
  EXPECT_EQ(ltr(prose), held("a well-known-and-much-liked sentence that runs") + "\n" +
                            held("on-and-on for a while"));
  const std::string word = "part-one_part-two.part-three:part-four-part-five";  // 48
  // At 48 characters the word does not fit. The last hyphen within the limit ends at character 44,
  // so the cut is there and not at 46; underscores, dots and colons are no places to cut.
  EXPECT_EQ(ltr(word), held("part-one_part-two.part-three:part-four-part-") + "\n" + held("five"));
  // Code points, not bytes: 46 Persian letters are one line.
  const std::string persian = [] {
    std::string s;
    // Each of these letters is two bytes, 92 in all; counted in bytes the line would be broken.
    for (int i = 0; i < 46; ++i) s += "ب";
    return s;
  }();
  EXPECT_EQ(ltr(persian), held(persian));
}

TEST(Ltr, TheWrapDropsBlanksAtTheBreaksButKeepsTheFirstLinesIndent) {
  const std::string text = "  " + std::string(40, 'a') + "   " + std::string(10, 'b') + "  ";
  // 2 + 40 characters fit, and the three blanks with the ten letters would make 55. The blanks at
  // the break and at the end go, the two at the start stay.
  EXPECT_EQ(ltr(text), held("  " + std::string(40, 'a')) + "\n" + held(std::string(10, 'b')));
  const std::string tabbed = "\t" + std::string(30, 'c') + " " + std::string(20, 'd');
  // The tab is 8 columns.
  EXPECT_EQ(ltr(tabbed),
            held("        " + std::string(30, 'c')) + "\n" + held(std::string(20, 'd')));
  const std::string blanks(50, ' ');
  // A text of blanks alone is the exception to that rule: it is cut at 46 like a long word, and
  // both pieces are kept.
  EXPECT_EQ(ltr(blanks), held(std::string(46, ' ')) + "\n" + held(std::string(4, ' ')));
}

TEST_F(Launcher, TheSavedLanguageIsReadStraightFromTheFile) {
  struct Case {
    std::optional<std::string> bytes;
    std::string language;
  };
  // Writes ASCII text as UTF-16 with its byte order mark, the low byte first when little is true.
  // It serves for ASCII alone, as the other byte is set to zero.
  const auto utf16 = [](const std::string& ascii, bool little) {
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    for (const char c : ascii) {
      out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
  };
  // The value is taken as it stands, neither trimmed nor put in lower case. Null, 0 and false
  // count as no language, while 1 comes back as text. A file that is missing, undecodable, not
  // JSON or not an object gives empty text and no error, so a failure message can still be shown.
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {R"({"language": "en"})", "en"},
      {"\xEF\xBB\xBF{\"language\": \"fa\"}", "fa"},
      {utf16(R"({"language": "en"})", true), "en"},
      {utf16(R"({"language": "en"})", false), "en"},
      {R"({"language": "EN"})", "EN"},
      {R"({"language": " en"})", " en"},
      {R"({"language": null})", ""},
      {R"({"language": 0})", ""},
      {R"({"language": false})", ""},
      {R"({"language": 1})", "1"},
      {R"(["en"])", ""},
      {"not json", ""},
      {"\xff\xff\xff", ""},
  };
  for (const Case& c : cases) {
    // Takes away the file of the row before, so that a row without bytes really means no file.
    fs::remove(paths::config_file());
    if (c.bytes) test::put_file(paths::config_file(), *c.bytes);
    EXPECT_EQ(launcher::detail::saved_language(), c.language) << c.bytes.value_or("(none)");
  }
}

TEST_F(Launcher, ABoxIsInTheSavedLanguageAndRightToLeftUnlessEnglish) {
  FakeBoxes boxes;
  // The language is compared exactly: "EN" is not "en" and falls to the right-to-left side, as
  // does having none.
  for (const auto& [language, rtl] : std::vector<std::pair<std::optional<std::string>, bool>>{
           {std::nullopt, true}, {"fa", true}, {"en", false}, {"EN", true}}) {
    save_config(language ? json{{"language", *language}} : json::object());
    launcher::detail::tell("t");
    EXPECT_EQ(boxes.boxes.back().right_to_left, rtl) << language.value_or("(none)");
    EXPECT_EQ(boxes.boxes.back().bits, rtl ? 16u | 0x180000u : 16u);
    EXPECT_EQ(boxes.boxes.back().caption, "Tolmar");
    EXPECT_EQ(boxes.boxes.back().style, "error");
  }
  // bilingual gives one text when a language is saved and both when none is. In the double form
  // the Persian comes first as it is, and the English goes through ltr so that it reads correctly
  // inside a right-to-left box.
  save_config({{"language", "en"}});
  EXPECT_EQ(launcher::detail::bilingual("ف", "e"), "e");
  save_config({{"language", "fa"}});
  EXPECT_EQ(launcher::detail::bilingual("ف", "e"), "ف");
  save_config(json::object());
  EXPECT_EQ(launcher::detail::bilingual("ف", "e"), "ف\n\n" + held("e"));
}

// Makes a caught exception without a try block in each test. The pointer must be taken inside the
// handler, and it keeps the exception alive after the handler ends.
std::exception_ptr fault_with(const std::string& text) {
  try {
    throw std::runtime_error(text);
  } catch (...) {
    return std::current_exception();
  }
}

TEST_F(Launcher, TheFailureMessageEndsWithTheTracesLastLine) {
  // The handle is Latin text inside a Persian sentence; without the marks the right-to-left order
  // could move its at sign to the wrong end.
  const std::string fa_ask = "اگه دوباره پیش اومد، فایل زیر رو توی تلگرام برای " +
                             held("@TolmarSupport") + " بفرست تا درستش کنیم.";
  const std::string en_ask =
      "If it happens again, send the file below to @TolmarSupport on Telegram.";

  save_config({{"language", "en"}});
  EXPECT_EQ(launcher::detail::failed("ف", "Broke.", nullptr), "Broke.\n" + en_ask);
  // The text holds two backslashes, then three. Each pair becomes one and an odd one stays: two
  // give one, three give two. The same trace line would otherwise show a path with its backslashes
  // doubled.
  EXPECT_EQ(launcher::detail::failed("ف", "Broke.", fault_with("bad \\\\x\\\\\\y")),
            "Broke.\n" + en_ask + "\n\n" + held("runtime_error: bad \\x\\\\y"));
  save_config({{"language", "fa"}});
  EXPECT_EQ(launcher::detail::failed("ف", "Broke.", nullptr), "ف\n" + fa_ask);
  save_config(json::object());
  // Without a language the request for the file stands in both halves, and the whole English half
  // is wrapped by ltr.
  EXPECT_EQ(launcher::detail::failed("ف", "Broke.", nullptr),
            "ف\n" + fa_ask + "\n\n" + ltr("Broke.\n" + en_ask));

  // The shown line is cut to 300 characters before its backslashes are made single.
  save_config({{"language", "en"}});
  const std::string message =
      launcher::detail::failed("ف", "B.", fault_with(std::string(400, '\\')));
  // The trace's line is the last part of the message, after the last empty line.
  std::string shown = message.substr(message.rfind("\n\n") + 2);
  std::string plain;
  // Undoes ltr for the comparison by dropping the marks and the line breaks. Each skip moves one
  // byte less than the mark's length, because the loop's own step adds the last.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown.compare(i, LRE.size(), LRE) == 0) {
      i += LRE.size() - 1;
    } else if (shown.compare(i, PDF.size(), PDF) == 0) {
      i += PDF.size() - 1;
    } else if (shown[i] != '\n') {
      plain += shown[i];
    }
  }
  // 285 backslashes after the kind's 15 characters: 142 pairs and one left.
  EXPECT_EQ(plain, "runtime_error:" + std::string(143, '\\'));
}

TEST_F(Launcher, FailureBoxesWriteErrorLogWhereTheyShould) {
  FakeBoxes boxes;
  save_config({{"language", "en"}});
  // The log gets the message, an empty line and the trace, with CR LF line ends; the box gets the
  // message and the log's path, but not the trace.
  launcher::fatal("Line one.\nLine two.", "Traceback:\n  here\nFault: x\n");
  const std::string in_root = fs::path(profile.data()) / "error.log";
  EXPECT_EQ(test::read_file(in_root),
            "Line one.\r\nLine two.\r\n\r\nTraceback:\r\n  here\r\nFault: x\r\n");
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Line one.\nLine two.\n\n" + ltr(in_root));
  EXPECT_EQ(boxes.boxes[0].style, "error");

  // Unlike fatal, this writes to the profile folder, and with no trace the file holds the text
  // alone, without a line end added.
  launcher::detail::last_resort("Only this.");
  const std::string in_profile = fs::path(profile.profile()) / "error.log";
  EXPECT_EQ(test::read_file(in_profile), "Only this.");
  EXPECT_EQ(boxes.boxes[1].text, "Only this.\n\n" + ltr(in_profile));

  // A folder that cannot be made: no file, the box names it all the same.
  test::put_file(profile.base() + "/blocked", "a file");
  // A plain file stands where a folder is needed, so neither the folder nor the log can be made.
  // That second failure must not keep the first message from being shown.
  test::ScopedEnv blocked(std::string(paths::ENV_VAR), profile.base() + "/blocked/deeper");
  launcher::fatal("Again.");
  EXPECT_EQ(boxes.boxes[2].text, "Again.\n\n" + ltr(profile.base() + "/blocked/deeper/error.log"));
}

TEST_F(Launcher, AFailingLoadEndsInTheLastResortBox) {
  FakeBoxes boxes;
  // guarded turns an exception from the load into status 1 after writing the log and showing the
  // box, so nothing escapes to the caller.
  const int status =
      launcher::detail::guarded({}, [] { throw std::runtime_error("a part is missing"); });
  EXPECT_EQ(status, 1);
  const std::string log = test::read_file(fs::path(profile.profile()) / "error.log");
  // No language is saved, so the log begins with the Persian text; the same lack makes the box
  // right-to-left below.
  EXPECT_EQ(log.rfind(launcher::detail::NOT_LOADED.fa, 0), 0u) << log;
  EXPECT_NE(log.find("runtime_error: a part is missing"), std::string::npos);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_NE(boxes.boxes[0].text.find(ltr("runtime_error: a part is missing")), std::string::npos);
  EXPECT_TRUE(boxes.boxes[0].right_to_left);
}

TEST(MessageBox, TheDesktopToolsAreToldTheTextCaptionAndKind) {
  using platform::detail::box_command;
  // The text is passed with markup turned off, so that a "<" or "&" in an error message is shown
  // as it is and not read as formatting.
  EXPECT_EQ(*box_command("/usr/bin/zenity", "Text", "Tolmar", 16),
            (std::vector<std::string>{"/usr/bin/zenity", "--error", "--title=Tolmar", "--no-markup",
                                      "--text=Text"}));
  EXPECT_EQ((*box_command("/usr/bin/zenity", "T", "C", 64))[1], "--info");
  // The right-to-left part of the bits becomes a switch of its own in front of the others, which
  // moves the kind from index 3 to 4.
  EXPECT_EQ(*box_command("/usr/bin/kdialog", "Text", "Tolmar", 64 | 0x180000),
            (std::vector<std::string>{"/usr/bin/kdialog", "-reverse", "--title", "Tolmar",
                                      "--msgbox", "Text"}));
  EXPECT_EQ((*box_command("/usr/bin/kdialog", "T", "C", 16))[3], "--error");
  // An unknown tool gives no command at all, which leaves the caller free to fall back on another
  // way to show the text.
  EXPECT_EQ(box_command("/usr/bin/xmessage", "T", "C", 16), std::nullopt);
  EXPECT_EQ(platform::detail::console_form("Text", "Tolmar", 16 | 0x180000),
            "Tolmar (error, right-to-left):\nText\n");
  EXPECT_EQ(platform::detail::console_form("Text", "Tolmar", 64), "Tolmar (information):\nText\n");
}

TEST(MessageBox, WithoutADisplayTheTextGoesToTheErrorStream) {
  // Both variables are taken away, since either of them would point to a display and could bring
  // up a real box during the test.
  test::ScopedEnv display("DISPLAY", std::nullopt), wayland("WAYLAND_DISPLAY", std::nullopt);
  testing::internal::CaptureStderr();
  platform::MessageBoxes().show("Said.", "Tolmar", 64);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Tolmar (information):\nSaid.\n");
}

}  // namespace
}  // namespace tolmar
