// The program's own window on the fake window operations, registry and
// web-view host: the records, the frameless window procedure and its
// metrics, the page's controls and the state watch, the window box, the
// strip's colours, runtime detection, the search for the window, and show.
#include "app/launcher/window.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "app/core/clock.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/support.hpp"
#include "tests/support/window_fakes.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::FakeRegistry;
using test::FakeWebViewHost;
using test::FakeWebWindow;
using test::FakeWindowOps;
namespace win = platform::win;
using win::RECT;

constexpr win::HWND WND = 0x7F0000001234;  // wider than 32 bits, as a handle can be

// A file that cannot be opened reads as an empty text, so a missing note shows up as a failed
// comparison and not as an exception.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The top-level windows of a desktop with windows of several processes.
class OwnedWindows : public platform::TopWindows {
 public:
  struct Entry {
    win::HWND handle;
    std::uint32_t process;
    bool visible;
  };
  // Installs itself as the process's list of top-level windows and takes itself out again at its
  // end.
  OwnedWindows() { platform::set_top_windows(this); }
  ~OwnedWindows() override { platform::set_top_windows(nullptr); }
  std::vector<platform::WindowHandle> list() override {
    std::vector<platform::WindowHandle> all;
    for (const Entry& e : entries) all.push_back(e.handle);
    return all;
  }
  bool visible(platform::WindowHandle w) override { return find(w).visible; }
  std::uint32_t process(platform::WindowHandle w) override { return find(w).process; }
  std::vector<Entry> entries;

 private:
  // Throws for a handle that is not in `entries`, so code that asks about a window the list never
  // gave fails the test at once.
  const Entry& find(platform::WindowHandle w) {
    for (const Entry& e : entries)
      if (e.handle == w) return e;
    throw std::runtime_error("no such window");
  }
};

// ---- Records ---------------------------------------------------------------------

TEST(WindowRecords, HaveTheDesktopsSizesAndStartAsZeros) {
  // The records are passed to the desktop as raw memory, so sizes and offsets must match its
  // 64-bit layout on whatever system the tests are built. LRESULT is checked for 8 signed bytes
  // because a C `long` has 8 bytes on some 64-bit systems and 4 on others.
  static_assert(sizeof(win::LRESULT) == 8 && std::is_signed_v<win::LRESULT>);
  static_assert(sizeof(win::POINT) == 8 && sizeof(win::RECT) == 16);
  static_assert(sizeof(win::PLACEMENT) == 44 && sizeof(win::MONITORINFO) == 40);
  static_assert(sizeof(win::NCCALCSIZE_PARAMS) == 56 && sizeof(win::APPBARDATA) == 48);
  // The handle takes 8 bytes and must start at a multiple of 8, so 4 bytes of padding follow the
  // leading size field. The rectangle then starts at 24 and `lParam` at 40, giving 48 in all.
  static_assert(offsetof(win::APPBARDATA, hWnd) == 8 && offsetof(win::APPBARDATA, rc) == 24 &&
                offsetof(win::APPBARDATA, lParam) == 40);
  // Three rectangles of 16 bytes come first, so the pointer stands at 48.
  static_assert(offsetof(win::NCCALCSIZE_PARAMS, lppos) == 48);
  // Three 4-byte fields and two points of 8 bytes make 28.
  static_assert(offsetof(win::PLACEMENT, rcNormalPosition) == 28);
  const win::APPBARDATA bar{};
  const win::PLACEMENT placement{};
  const win::MONITORINFO info{};
  // The raw bytes of the three records are joined, 48 + 44 + 40 = 132 of them, and searched for
  // the first one that is not zero.
  std::string bytes(reinterpret_cast<const char*>(&bar), sizeof bar);
  bytes.append(reinterpret_cast<const char*>(&placement), sizeof placement);
  bytes.append(reinterpret_cast<const char*>(&info), sizeof info);
  EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
}

// ---- The frameless window procedure ---------------------------------------------

class Frame : public ::testing::Test {
 protected:
  void SetUp() override { ops.add(WND); }
  // Sends as the desktop would, through whichever procedure the window has at the time. The fake
  // notes the send itself too, as the first entry in `ops.calls`.
  win::LRESULT send(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam = 0) {
    return ops.send_message(WND, msg, wparam, lparam);
  }
  test::TempProfile profile;
  FakeWebViewHost host;  // the module counts as loaded
  FakeWindowOps ops;
};

TEST_F(Frame, TakingItOffInstallsTheProcedureAndRecomputesTheFrame) {
  // The count belongs to the process and other tests add to it, so the difference is checked and
  // not the number.
  const std::size_t before = window::detail::procedures_alive();
  ASSERT_TRUE(window::take_the_frame_off(WND));
  EXPECT_EQ(window::detail::procedures_alive(), before + 1);
  EXPECT_NE(ops.windows[WND].procedure, platform::address_of(&ops.first));
  // First the procedure is swapped (-4). Flags 39 = 1 + 2 + 4 + 32 keep size, place and stacking
  // and ask for the frame to be worked out again. Then the window grows by one pixel, 940 to 941,
  // and shrinks back, a real change of size under flags 6 = 2 + 4.
  const std::vector<std::string> expected = {"set_window_long_ptr -4", "set_window_pos 0 0 0 0 39",
                                             "set_window_pos 0 0 1500 941 6",
                                             "set_window_pos 0 0 1500 940 6"};
  EXPECT_EQ(ops.calls, expected);
}

TEST_F(Frame, NothingIsDoneForNoWindowOrNoProcedure) {
  EXPECT_FALSE(window::take_the_frame_off(0));
  // A procedure of 0 leaves nothing to pass messages on to, so the call gives up before it changes
  // anything: the list of calls stays empty.
  ops.windows[WND].procedure = 0;
  EXPECT_FALSE(window::take_the_frame_off(WND));
  EXPECT_TRUE(ops.calls.empty());
}

TEST_F(Frame, AHostThatCannotLoadKeepsTheFrameAndNotesWhy) {
  platform::set_webview_host(nullptr);  // no module beside the tests
  // The outcome of loading the module is remembered, so it must be forgotten here, or the earlier
  // success would hide the missing host.
  window::detail::forget_declared();
  EXPECT_FALSE(window::take_the_frame_off(WND));
  EXPECT_NE(read_text(window::detail::note_path()).find("cannot be loaded"), std::string::npos);
  EXPECT_EQ(ops.windows[WND].procedure, platform::address_of(&ops.first));
  // The host is put back and the declaration repeated, so that the remembered failure does not
  // reach the tests that follow.
  platform::set_webview_host(&host);
  window::detail::declare();  // tried again, and now it loads
}

TEST_F(Frame, ThePrivateMessagesStartTheSystemsLoopsAndTheRestIsPassedOn) {
  ASSERT_TRUE(window::take_the_frame_off(WND));
  struct Case {
    win::UINT msg;
    win::WPARAM wparam;
    std::vector<std::string> calls;  // after the send itself
    std::vector<std::string> forwarded;
  };
  // 274 is the system command message. Moving is 61456 with 2 added for the caption, hence 61458;
  // sizing is 61440 plus the edge, so edge 4 gives 61444. Edges run from 1 to 8: 0 and 9 go on to
  // the old procedure as they came, and so does a size calculation whose wparam is 0.
  const std::vector<Case> cases = {
      {window::WM_APP_DRAG, 0, {"release_capture", "send 274 61458 0"}, {"274 61458 0"}},
      {window::WM_APP_SIZE, 1, {"release_capture", "send 274 61441 0"}, {"274 61441 0"}},
      {window::WM_APP_SIZE, 4, {"release_capture", "send 274 61444 0"}, {"274 61444 0"}},
      {window::WM_APP_SIZE, 8, {"release_capture", "send 274 61448 0"}, {"274 61448 0"}},
      {window::WM_APP_SIZE, 0, {}, {"32770 0 0"}},
      {window::WM_APP_SIZE, 9, {}, {"32770 9 0"}},
      {win::WM_NCCALCSIZE, 0, {}, {"131 0 0"}},
      {win::WM_CLOSE, 0, {}, {"16 0 0"}},
  };
  for (const Case& c : cases) {
    ops.calls.clear();
    ops.first.got.clear();
    const win::LRESULT answer = send(c.msg, c.wparam);
    // The first entry is the test's own send; what is left is what the procedure did in answer to
    // it.
    ops.calls.erase(ops.calls.begin());
    EXPECT_EQ(ops.calls, c.calls) << c.msg << " " << c.wparam;
    EXPECT_EQ(ops.first.got, c.forwarded) << c.msg << " " << c.wparam;
    // What the old procedure answers comes back; the handled ones answer 0.
    const bool handled = c.msg == window::WM_APP_DRAG ||
                         (c.msg == window::WM_APP_SIZE && c.wparam >= 1 && c.wparam <= 8);
    // 77 is what the fake's first procedure answers, so getting it back shows that the reply was
    // handed through and not made up.
    EXPECT_EQ(answer, handled ? 0 : 77);
  }
}

TEST_F(Frame, TheSizeCalculationGivesTheWholeWindowAndPullsAMaximisedOneIn) {
  ASSERT_TRUE(window::take_the_frame_off(WND));
  struct Case {
    bool zoomed;
    std::uintptr_t taskbar;
    std::set<std::uint32_t> edges;
    RECT expected;
  };
  // Metrics 4 + 4 at 96 dpi with a caption: a thickness of 8, an inset of 7.
  const std::vector<Case> cases = {
      {false, 0, {}, {-8, -8, 1928, 1048}},
      {true, 0, {}, {-1, -1, 1921, 1041}},
      {true, win::ABS_AUTOHIDE, {3}, {-1, -1, 1921, 1039}},
      {true, win::ABS_AUTOHIDE, {0, 1}, {1, 1, 1921, 1041}},
      {true, win::ABS_AUTOHIDE, {}, {-1, -1, 1921, 1041}},
  };
  for (const Case& c : cases) {
    ops.windows[WND].zoomed = c.zoomed;
    ops.taskbar_state = c.taskbar;
    ops.autohide_edges = c.edges;
    win::NCCALCSIZE_PARAMS params{};
    params.rgrc[0] = {-8, -8, 1928, 1048};
    // The second rectangle is filled with marks to show that the procedure changes the first one
    // alone.
    params.rgrc[1] = {1, 2, 3, 4};
    ops.first.got.clear();
    EXPECT_EQ(send(win::WM_NCCALCSIZE, 1, reinterpret_cast<win::LPARAM>(&params)), 0);
    EXPECT_TRUE(same(params.rgrc[0], c.expected))
        << params.rgrc[0].left << " " << params.rgrc[0].top << " " << params.rgrc[0].right << " "
        << params.rgrc[0].bottom;
    EXPECT_TRUE(same(params.rgrc[1], {1, 2, 3, 4}));
    // The old procedure must not see this message, since its own calculation would put the frame
    // back.
    EXPECT_TRUE(ops.first.got.empty());
  }
}

TEST_F(Frame, ThicknessIsAskedAtTheWindowsOwnDpiAndOnePixelLessWithoutACaption) {
  struct Case {
    std::int32_t style;
    std::uint32_t dpi;
    int thickness;
    int asked_dpi;
  };
  // Either of the two bits that make up WS_CAPTION counts as a caption. With neither, 4 + 4
  // becomes 7. A dpi of 0 is read as 96, and at 144 both metrics grow by half, 6 + 6 = 12.
  const std::vector<Case> cases = {
      {win::WS_CAPTION, 96, 8, 96}, {0x800000, 96, 8, 96},
      {0x400000, 96, 8, 96},        {0, 96, 7, 96},
      {win::WS_CAPTION, 0, 8, 96},  {win::WS_CAPTION, 144, 12, 144},
  };
  for (const Case& c : cases) {
    ops.windows[WND].style = c.style;
    ops.windows[WND].dpi = c.dpi;
    ops.metric_dpis.clear();
    EXPECT_EQ(window::frame_thickness(WND), c.thickness) << c.style << " " << c.dpi;
    // Two entries because the thickness is the sum of two metrics, and both must be asked for at
    // the same dpi.
    EXPECT_EQ(ops.metric_dpis, (std::vector<int>{c.asked_dpi, c.asked_dpi}));
  }
}

TEST_F(Frame, SelfHidingEdgesAreAskedOnlyOfATaskbarThatHidesItself) {
  // A taskbar that does not hide itself costs a single question; the four edges are not asked
  // about.
  EXPECT_TRUE(window::autohide_edges().empty());
  ASSERT_EQ(ops.app_bar_asks.size(), 1u);
  EXPECT_EQ(ops.app_bar_asks[0].first, win::ABM_GETSTATE);

  ops.app_bar_asks.clear();
  ops.taskbar_state = win::ABS_AUTOHIDE;
  ops.autohide_edges = {3};
  EXPECT_EQ(window::autohide_edges(), (std::set<int>{3}));
  // First the state (4), then the self-hiding bar (11) of the edges 0 to 3 in turn. The bottom
  // answering yes does not cut the round short for the others.
  const std::vector<std::pair<win::UINT, std::uint32_t>> asked = {
      {4, 0}, {11, 0}, {11, 1}, {11, 2}, {11, 3}};
  EXPECT_EQ(ops.app_bar_asks, asked);
  ops.autohide_edges = {0, 2};
  EXPECT_EQ(window::autohide_edges(), (std::set<int>{0, 2}));
}

// ---- The page's controls -----------------------------------------------------------

TEST_F(Frame, ControlsDoNothingUntilTheWindowIsKnown) {
  // The handle is zero until the window has been found, and the page may call earlier than that,
  // so every control has to put up with it.
  window::Controls controls;
  controls.drag();
  controls.resize(3);
  controls.command("min");
  controls.command("close");
  EXPECT_FALSE(controls.maximized());
  EXPECT_TRUE(ops.calls.empty());
}

TEST_F(Frame, ControlsPostMovesSizesAndClosesAndShowAtOnce) {
  window::Controls controls;
  controls.hwnd = WND;
  // Moves and sizes are posted as the private messages, not carried out in the call: the window
  // procedure starts the system's loop when it takes the message.
  controls.drag();
  EXPECT_EQ(ops.calls, (std::vector<std::string>{"post 32769 0 0"}));

  struct Edge {
    json value;
    std::optional<int> posted;
  };
  // The value comes from the page and may be of any JSON type. Numbers are cut, so 2.9 gives 2;
  // text must be a whole number, with spaces around it allowed, so " 5 " gives 5 and "2.5"
  // nothing. What lies outside 1 to 8 is dropped without a message.
  const std::vector<Edge> edges = {{3, 3},      {"4", 4},      {" 5 ", 5}, {2.9, 2},
                                   {8.0, 8},    {0, {}},       {9, {}},    {-1, {}},
                                   {"top", {}}, {nullptr, {}}, {"2.5", {}}};
  for (const Edge& e : edges) {
    ops.calls.clear();
    controls.resize(e.value);
    const std::vector<std::string> expected =
        e.posted ? std::vector<std::string>{"post 32770 " + std::to_string(*e.posted) + " 0"}
                 : std::vector<std::string>{};
    EXPECT_EQ(ops.calls, expected) << e.value.dump();
  }

  struct Command {
    std::string what;
    bool zoomed, iconic;
    std::vector<std::string> calls;
  };
  // 6 minimises, 3 maximises and 9 restores. "max" turns round the present state, but a minimised
  // window does not count as maximised even when its zoomed flag is set, so it gets 3. Names must
  // match in case, and unknown ones do nothing.
  const std::vector<Command> commands = {
      {"min", false, false, {"show 6"}},
      {"max", false, false, {"show 3"}},
      {"max", true, false, {"show 9"}},
      {"max", true, true, {"show 3"}},
      {"close", false, false, {"post 16 0 0"}},
      {"hide", false, false, {}},
      {"MAX", false, false, {}},
  };
  for (const Command& c : commands) {
    ops.windows[WND].zoomed = c.zoomed;
    ops.windows[WND].iconic = c.iconic;
    ops.calls.clear();
    controls.command(c.what);
    EXPECT_EQ(ops.calls, c.calls) << c.what << c.zoomed << c.iconic;
  }
  // A fresh window record clears the flags that the last command row left behind.
  ops.windows[WND] = {};
  ops.windows[WND].zoomed = true;
  EXPECT_TRUE(controls.maximized());
  ops.windows[WND].iconic = true;
  EXPECT_FALSE(controls.maximized());
}

TEST_F(Frame, ThePagesCallsReachTheControls) {
  window::Controls controls;
  controls.hwnd = WND;
  // The page passes a name and its argument as JSON text. The last three calls, a number for a
  // command, text that is not JSON and an unknown name, must pass without a post and without an
  // exception getting out.
  controls.call("drag", "null");
  controls.call("resize", "\"6\"");
  controls.call("command", "\"close\"");
  controls.call("command", "3");
  controls.call("resize", "not json");
  controls.call("anything", "1");
  EXPECT_EQ(ops.calls,
            (std::vector<std::string>{"post 32769 0 0", "post 32770 6 0", "post 16 0 0"}));
}

TEST_F(Frame, TheWatchTellsThePageOfEachChangeAndAgainAfterALoad) {
  // With the fake clock the watch's sleeps are recorded and cost no real time, so the whole script
  // runs in one call on this thread.
  test::FakeClock clock;
  window::Controls controls;
  controls.hwnd = WND;
  FakeWebWindow page({});
  // The state and the finished loads at each question; the page reloads
  // before the fourth. After the fifth the window is gone.
  ops.zoom_script = {false, false, true, true, true};
  ops.zoom_script_ends = true;
  // Question by question: false is told, false again is not, true is told, true after the second
  // load is told again because the new page knows nothing, and the fifth changes nothing. That
  // makes the three scripts no, yes, yes.
  page.load_script = {1, 1, 1, 2, 2};
  window::detail::watch_window_state(page, controls, std::stop_source().get_token());
  const std::string no = window::detail::state_script(false),
                    yes = window::detail::state_script(true);
  EXPECT_EQ(page.scripts, (std::vector<std::string>{no, yes, yes}));
  // The script looks for the page's function before calling it, so a page that has not set it up
  // yet raises no error.
  EXPECT_EQ(no, "window.__windowState && window.__windowState(false)");
  // Each question comes a period after the one before.
  double slept = 0;
  for (const double s : clock.sleeps()) slept += s;
  // Five answers and the sixth question, which finds the window gone, make six periods. The sum is
  // compared, so the watch is free to sleep in smaller pieces.
  EXPECT_NEAR(slept, 6 * window::WATCH_PERIOD, 1e-9);
}

TEST_F(Frame, TheWatchEndsAtAStop) {
  window::Controls controls;
  controls.hwnd = WND;
  FakeWebWindow page({});
  std::stop_source stop;
  std::promise<void> ended;
  std::future<void> over = ended.get_future();
  // This test runs on the real clock, so the watch needs a thread of its own. The promise tells
  // the test when it has returned, which a plain join could not do with a time limit.
  std::thread watch([&] {
    window::detail::watch_window_state(page, controls, stop.get_token());
    ended.set_value();
  });
  {
    // Running: it told the page the state once and goes on asking.
    std::unique_lock hold(page.lock);
    EXPECT_TRUE(page.changed.wait_for(hold, std::chrono::seconds(10),
                                      [&] { return !page.scripts.empty(); }));
  }
  // The stop is asked for after the first script has arrived, so it meets a watch that is truly
  // running.
  stop.request_stop();
  const bool stopped = over.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(stopped) << "the watch went on after the stop";
  // Without this way out a watch that ignored the stop would keep the join below waiting for ever,
  // and the failure would never be reported. The lock is needed because the watch reads the same
  // fake from its thread.
  if (!stopped) {
    // End it the other way it ends, so the test can finish.
    const std::lock_guard hold(ops.lock);
    ops.zoom_script_ends = true;
  }
  watch.join();
  const std::lock_guard hold(page.lock);
  // The state never changed, so the page was told once, however many questions were asked.
  EXPECT_EQ(page.scripts, std::vector<std::string>{window::detail::state_script(false)});
}

TEST_F(Frame, TheWatchEndsWhenThePageCannotBeTold) {
  test::FakeClock clock;
  window::Controls controls;
  controls.hwnd = WND;
  FakeWebWindow page({});
  page.evaluate_ok = false;
  ops.zoom_script = {true, false, true};
  window::detail::watch_window_state(page, controls, std::stop_source().get_token());
  EXPECT_EQ(page.scripts.size(), 1u);
  // One of the three answers was used: the watch asked, failed to tell the page and ended without
  // asking again.
  EXPECT_EQ(ops.zoom_script.size(), 2u);
}

// ---- The window box ----------------------------------------------------------------

TEST_F(Frame, RememberingStoresTheNormalRectangleAndTheMaximisedState) {
  // A zero handle stores nothing, so a window that was never found cannot overwrite a box saved
  // earlier.
  window::remember_box(0);
  EXPECT_TRUE(paths::window_box().empty());
  // The corners become a place and a size: 1300 - 100 = 1200 wide and 850 - 50 = 800 high.
  ops.windows[WND].normal = {100, 50, 1300, 850};
  ops.windows[WND].zoomed = true;
  window::remember_box(WND);
  EXPECT_EQ(paths::window_box(),
            (json{{"x", 100}, {"y", 50}, {"w", 1200}, {"h", 800}, {"maximized", true}}));
  ops.windows[WND].iconic = true;  // minimised after being maximised
  window::remember_box(WND);
  EXPECT_EQ(paths::window_box()["maximized"], false);
  // An unknown handle gives no placement, and the box from before is kept as it was.
  window::remember_box(0xDEAD);  // no placement: the box stays
  EXPECT_EQ(paths::window_box()["w"], 1200);
}

TEST_F(Frame, FittingTrimsAndMovesOntoTheNearestWorkArea) {
  // Two screens side by side, the second starting at x = 1366; on both the work area is 40 pixels
  // lower in height than the screen.
  ops.monitors = {{{0, 0, 1366, 768}, {0, 0, 1366, 728}},
                  {{1366, 0, 3286, 1080}, {1366, 0, 3286, 1040}}};
  struct Case {
    window::Box in, out;
  };
  // Size is trimmed first, then the place moves just as far as needed. For the box at 2500, 300 of
  // 1200 x 800 on the second screen, x becomes 3286 - 1200 = 2086 and y becomes 1040 - 800 = 240.
  // The width of 4,000,000,000 does not fit 32 bits and must still come out as 1920.
  const std::vector<Case> cases = {
      {{100, 100, 1000, 600}, {100, 100, 1000, 600}},
      {{0, 0, 1920, 700}, {0, 0, 1366, 700}},             // trimmed to the work area
      {{2500, 300, 1200, 800}, {2086, 240, 1200, 800}},   // hangs past the right edge
      {{5000, 2000, 1000, 700}, {2286, 340, 1000, 700}},  // on a screen no longer there
      {{-4000, -50, 1000, 700}, {0, 0, 1000, 700}},
      {{0, 0, 1500, 940}, {0, 0, 1366, 728}},
      {{0, 0, 4'000'000'000LL, 600}, {1366, 0, 1920, 600}},  // never wraps
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window::fit_to_screen(c.in.x, c.in.y, c.in.w, c.in.h), c.out)
        << c.in.x << " " << c.in.w;
  }
  // A work area of 800 x 500 is smaller than the least size of the window. The minimum of 900 x
  // 560 wins, and the box starts at the area's own corner, 10 and 20.
  ops.monitors = {{{0, 0, 800, 500}, {10, 20, 810, 520}}};
  EXPECT_EQ(window::fit_to_screen(300, 300, 1000, 700), (window::Box{10, 20, 900, 560}));
  // With no answer about the screen there is nothing to fit to, so the box comes back unchanged,
  // even at x = -9000.
  ops.monitor_info_fails = true;
  EXPECT_EQ(window::work_area(1, 2, 3, 4), std::nullopt);
  EXPECT_EQ(window::fit_to_screen(-9000, 5, 100, 100), (window::Box{-9000, 5, 100, 100}));
}

TEST(NearestMonitor, OverlapWinsThenDistanceThenTheFirst) {
  const std::vector<RECT> monitors = {{0, 0, 1000, 1000}, {1000, 0, 2000, 1000}};
  struct Case {
    RECT rect;
    int monitor;
  };
  // From 900 to 1200, 100 columns lie on the first screen and 200 on the second, so the second
  // wins; from 800 on it is 200 each and the first one keeps it. Without overlap the distance
  // decides, and the last rectangle, with no width and on the border, is equally far from both.
  const std::vector<Case> cases = {
      {{100, 100, 200, 200}, 0}, {{900, 0, 1200, 100}, 1},    {{800, 0, 1200, 100}, 0},
      {{2500, 0, 2600, 100}, 1}, {{-300, 500, -100, 600}, 0}, {{1000, 2000, 1000, 2100}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::nearest_monitor(monitors, c.rect), c.monitor);
  // An empty list gives -1, not an index, so a caller has to check before using it.
  EXPECT_EQ(platform::nearest_monitor({}, {0, 0, 1, 1}), -1);
}

TEST_F(Frame, TheSavedBoxIsReadAsIntegersCheckedAndFitted) {
  ops.monitors = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  struct Case {
    json stored;
    json answer;
  };
  // An empty object stands for "no usable box", which is what a missing or unreadable number or a
  // size under 900 x 560 gives.
  const json none = json::object();
  // Numbers may be text or fractions: " +1200 " reads as 1200 and 800.9 as 800. Values too large
  // for an integer, such as 1e30, are held at a limit and then trimmed to the work area, 1920 x
  // 1040. `maximized` goes by truth: 1 and "yes" are true; "", an empty array and null are false.
  const std::vector<Case> cases = {
      {none, none},
      {{{"x", 10}, {"y", 20}, {"w", 800}, {"h", 600}, {"maximized", false}}, none},
      {{{"x", 10}, {"y", 20}, {"w", 1200}, {"h", 559}}, none},
      {{{"x", 10}, {"y", 20}, {"w", "1200"}, {"h", 800}},
       {{"x", 10}, {"y", 20}, {"width", 1200}, {"height", 800}, {"maximized", false}}},
      {{{"x", 10}, {"y", 20}, {"w", " +1200 "}, {"h", 800.9}, {"maximized", 1}},
       {{"x", 10}, {"y", 20}, {"width", 1200}, {"height", 800}, {"maximized", true}}},
      {{{"x", 10}, {"y", 20}, {"w", "wide"}, {"h", 800}}, none},
      {{{"x", 10}, {"w", 1200}, {"h", 800}}, none},
      {{{"x", 10}, {"y", 20}, {"w", 1e30}, {"h", "99999999999999999999999"}, {"maximized", "yes"}},
       {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1040}, {"maximized", true}}},
      {{{"x", -5000}, {"y", 20}, {"w", 1000}, {"h", 700}, {"maximized", ""}},
       {{"x", 0}, {"y", 20}, {"width", 1000}, {"height", 700}, {"maximized", false}}},
      {{{"x", 1}, {"y", 2}, {"w", 1000}, {"h", 700}, {"maximized", json::array()}},
       {{"x", 1}, {"y", 2}, {"width", 1000}, {"height", 700}, {"maximized", false}}},
      {{{"x", 1}, {"y", 2}, {"w", 1000}, {"h", 700}, {"maximized", nullptr}},
       {{"x", 1}, {"y", 2}, {"width", 1000}, {"height", 700}, {"maximized", false}}},
  };
  for (const Case& c : cases) {
    // The stored box has `w` and `h`; the answer has `width` and `height`, so the two objects
    // cannot be swapped for each other.
    paths::set_window_box(c.stored);
    EXPECT_EQ(window::saved_box(), c.answer) << c.stored.dump();
  }
}

// ---- Colours ----------------------------------------------------------------------

TEST(WindowColours, ColourTextsBecomeTheDesktopsValue) {
  // The desktop's value holds the colour bytes in reverse: 1b, 1d, 20 becomes 0x201D1B.
  EXPECT_EQ(window::detail::colorref("#1b1d20"), 0x201D1Bu);
  EXPECT_EQ(window::detail::colorref("1B1D20"), 0x201D1Bu);
  // Leading marks are all dropped and digits after the sixth are not read.
  EXPECT_EQ(window::detail::colorref("##ffffff00"), 0xFFFFFFu);
  EXPECT_EQ(window::detail::colorref("#12345"), 0x053412u);  // a short last pair reads as it stands
  // Each of these has a pair that is missing or not hexadecimal, and must throw rather than give
  // some other colour.
  for (const char* bad : {"#12", "#12zz56", "", "#"}) {
    EXPECT_THROW(window::detail::colorref(bad), std::exception) << bad;
  }
}

TEST_F(Frame, PaintingSetsTheDarkFlagThenTheThreeColours) {
  window::paint_title_bar(0, "light");
  EXPECT_TRUE(ops.attributes.empty());
  // The expected order of the attributes: 20 is the dark flag, then 35 the caption, 36 the text
  // and 34 the border.
  const auto row = [](std::int32_t dark, const char* a, const char* b, const char* c) {
    return std::vector<std::pair<std::uint32_t, std::int32_t>>{
        {20, dark},
        {35, static_cast<std::int32_t>(window::detail::colorref(a))},
        {36, static_cast<std::int32_t>(window::detail::colorref(b))},
        {34, static_cast<std::int32_t>(window::detail::colorref(c))}};
  };
  const auto light = row(0, "#f3f4f4", "#212324", "#b7babd");
  const auto dark = row(1, "#1b1d20", "#ebebec", "#464b54");
  // With dark stored, an empty mode and an unknown one must both paint dark; a mode that is known
  // wins over the stored theme.
  paths::set_theme("dark");
  for (const auto& [mode, expected] : std::vector<std::pair<std::string, decltype(light)>>{
           {"light", light}, {"dark", dark}, {"", dark}, {"sepia", dark}}) {
    ops.attributes.clear();
    window::paint_title_bar(WND, mode);
    EXPECT_EQ(ops.attributes, expected) << mode;
  }
  paths::set_theme("light");
  ops.attributes.clear();
  // An older desktop may refuse an attribute. The refusal of the caption colour must not stop the
  // ones after it, so the full row is still expected. No mode is given here, so the stored light
  // theme is used.
  ops.refused_attributes = {35};
  window::paint_title_bar(WND);
  EXPECT_EQ(ops.attributes, light);
}

// ---- Runtime detection ---------------------------------------------------------------

TEST(WindowRuntime, TheRegistryIsAskedInOrderAndTheFrameworkOnlyAfterARuntime) {
  using platform::RegistryRoot;
  const std::string key(window::RUNTIME_KEY);
  const std::string wow = "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\" + key;
  const std::string machine = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\" + key;
  FakeRegistry registry;
  FakeWebViewHost host;
  EXPECT_EQ(window::runtime_version(), "");
  // The list is emptied so that it holds the questions of the next call alone.
  registry.asked.clear();
  EXPECT_FALSE(window::available());  // the framework is not asked about
  // The same path stands twice because it is asked under two roots, first the machine's and then
  // the user's. The framework's key is missing from the list: without a runtime its answer would
  // change nothing.
  EXPECT_EQ(registry.asked, (std::vector<std::string>{wow, machine, machine}));

  registry.values[{RegistryRoot::LOCAL_MACHINE, wow, "pv"}] = std::string("0.0.0.0");
  registry.values[{RegistryRoot::CURRENT_USER, machine, "pv"}] = std::string("120.0.1");
  EXPECT_EQ(window::runtime_version(), "120.0.1");
  // A key that may not be read and a version that is empty are passed over in the same way;
  // neither ends the search.
  registry.refused = {wow};
  registry.values[{RegistryRoot::LOCAL_MACHINE, machine, "pv"}] = std::string("");
  EXPECT_EQ(window::runtime_version(), "120.0.1");

  // 394802 is the least release that counts, so 394801 is one too low. A number kept as text is
  // read as well, and text that is no number means no framework.
  for (const auto& [release, present] :
       std::vector<std::pair<platform::RegistryValue, bool>>{{std::int64_t{394801}, false},
                                                             {std::int64_t{394802}, true},
                                                             {std::string("528040"), true},
                                                             {std::string("new"), false}}) {
    registry.values[{RegistryRoot::LOCAL_MACHINE, platform::FRAMEWORK_KEY, "Release"}] = release;
    EXPECT_EQ(window::has_dotnet(), present);
    EXPECT_EQ(window::available(), present);
  }
  // Runtime and framework are both present by now, except that the last row left an unreadable
  // release; the display and the module are further conditions, each of which is switched off here
  // in turn.
  host.display = false;
  EXPECT_FALSE(window::available());
  platform::set_webview_host(nullptr);  // no module beside the tests
  EXPECT_FALSE(window::available());
  platform::set_webview_host(&host);
}

// ---- Finding the window ---------------------------------------------------------------

TEST(OurWindow, TheHostsHandleFirstThenTheLargestVisibleWindowOfThisProcess) {
  FakeWindowOps ops;
  OwnedWindows desktop;
  const std::uint32_t self = ops.get_current_process_id();
  FakeWebWindow window({});
  // No handle from the host yet and an empty desktop: 0 means not found.
  EXPECT_EQ(window::detail::our_window(&window), 0u);

  FakeWindowOps::Window small;
  small.rect = {0, 0, 10, 10};
  FakeWindowOps::Window big;
  big.rect = {0, 0, 1200, 800};
  ops.add(1, small);
  ops.add(2, big);
  ops.add(3, big);
  ops.add(4, big);
  // Window 9 is the largest but belongs to another process, and 3 is as large as 2 but hidden, so
  // the search is left with 1 and 2 and takes the larger.
  desktop.entries = {{1, self, true}, {2, self, true}, {9, self + 1, true}, {3, self, false}};
  ops.add(9, big);
  ops.windows[9].rect = {0, 0, 3000, 3000};
  EXPECT_EQ(window::detail::our_window(), 2u);
  desktop.entries.push_back({4, self, true});  // as large: the larger handle
  EXPECT_EQ(window::detail::our_window(), 4u);
  // The host's own handle wins although window 1 is the smallest of all: size matters in the
  // search alone.
  window.handle = 1;
  EXPECT_EQ(window::detail::our_window(&window), 1u);
  // A handle that no longer names a window is not trusted; the search runs instead and finds 4
  // again.
  window.handle = 77;  // no longer a window
  EXPECT_EQ(window::detail::our_window(&window), 4u);
}

// ---- Addresses and the log --------------------------------------------------------------

TEST(WindowAddress, TheMarkGoesIntoTheQueryBeforeAnyFragment) {
  // A question mark after the "#" belongs to the fragment, so the fourth address still gets its
  // own "?". The fragment carries the key and must come out unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:8781/#k=abc", "http://127.0.0.1:8781/?window=native#k=abc"},
      {"http://127.0.0.1:8781/?a=1#k=abc", "http://127.0.0.1:8781/?a=1&window=native#k=abc"},
      {"http://127.0.0.1:8781/", "http://127.0.0.1:8781/?window=native"},
      {"http://127.0.0.1:8781/#k=a?b", "http://127.0.0.1:8781/?window=native#k=a?b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(window::detail::marked(in), out);
}

TEST(WindowLog, ANoteReplacesTheLastOne) {
  test::TempProfile profile;
  window::detail::note("first\n");
  window::detail::note("second");
  EXPECT_EQ(read_text(window::detail::note_path()), "second");
}

TEST(WindowOutside, OnlyWebAddressesReachTheDefaultBrowser) {
  test::FakePrograms programs;
  // The scheme is compared without regard to case, and the address is passed on exactly as it
  // came, space included. Everything that is not http or https is dropped in silence.
  for (const char* address : {"https://example.org/a b", "HTTP://example.org", "file:///etc/passwd",
                              "javascript:alert(1)", "tg://resolve", ""}) {
    window::detail::open_outside(address);
  }
  EXPECT_EQ(programs.opened,
            (std::vector<std::string>{"https://example.org/a b", "HTTP://example.org"}));
}

// ---- Showing the window -------------------------------------------------------------

class Showing : public ::testing::Test {
 protected:
  void SetUp() override {
    // One window and one screen of 1366 x 768 with a work area of 728; the sizes expected in the
    // tests below come from these.
    ops.add(WND);
    ops.monitors = {{{0, 0, 1366, 768}, {0, 0, 1366, 728}}};
  }
  bool show(double timeout = 5) {
    return window::detail::show_within("http://127.0.0.1:8781/#k=key", "Tolmar", timeout);
  }
  // The window as the host makes it: shown, then its page loaded.
  void shown_and_loaded(FakeWebWindow& w) {
    // The handle is set before `shown()`, so that what runs at that moment finds the host's
    // window.
    w.handle = WND;
    w.shown();
    w.finish_load();
  }
  std::string log() { return read_text(window::detail::note_path()); }
  test::TempProfile profile;
  FakeWebViewHost host;
  FakeWindowOps ops;
};

TEST_F(Showing, AFirstStartOpensMaximisedDressedAndRemembersTheBoxAtTheClose) {
  test::FakePrograms programs;
  // `host.run` takes the place of the host's event loop: it is called inside `show`, and the
  // checks in it see the window while it is open.
  host.run = [&](FakeWebWindow& w) {
    shown_and_loaded(w);
    EXPECT_EQ(ops.windows[WND].procedure != platform::address_of(&ops.first), true);
    // The window is moved just before it closes, so the box stored later can only match if it is
    // read at the close. 1233 - 33 gives the 1200 and 944 - 44 the 900.
    ops.windows[WND].normal = {33, 44, 1233, 944};
    w.close_now();
  };
  EXPECT_TRUE(show());
  const platform::WindowSpec& spec = host.window->spec;
  EXPECT_EQ(spec.url, "http://127.0.0.1:8781/?window=native#k=key");
  EXPECT_EQ(spec.title, "Tolmar");
  EXPECT_TRUE(spec.maximized);
  // With no saved box the size is that of the whole work area, and no place is given, so that is
  // left to the host.
  EXPECT_EQ(std::pair(spec.width, spec.height), std::pair(1366, 728));
  EXPECT_FALSE(spec.x.has_value());
  EXPECT_EQ(std::pair(spec.min_width, spec.min_height), std::pair(900, 560));
  EXPECT_EQ(spec.background, "#0c0f15");
  ASSERT_TRUE(host.started);
  EXPECT_EQ(host.started->storage, paths::root() + "/window-webview2");
  EXPECT_FALSE(host.started->private_mode || host.started->developer);
  EXPECT_FALSE(ops.attributes.empty());  // the strip was painted
  EXPECT_EQ(paths::window_box(),
            (json{{"x", 33}, {"y", 44}, {"w", 1200}, {"h", 900}, {"maximized", false}}));
  // New-window addresses reach the default browser only when they are web addresses.
  ASSERT_TRUE(host.settings && host.settings->open_outside);
  // The callback handed to the host is called directly: it must apply the same rule for web
  // addresses as `open_outside`.
  host.settings->open_outside("file:///etc/passwd");
  host.settings->open_outside("https://example.org/");
  EXPECT_EQ(programs.opened, (std::vector<std::string>{"https://example.org/"}));
  EXPECT_FALSE(host.settings->file_access);
}

TEST_F(Showing, ASavedBoxOpensWhereItWasAndTheLightThemeOnWhite) {
  paths::set_theme("light");
  paths::set_window_box({{"x", 50}, {"y", 60}, {"w", 1000}, {"h", 600}, {"maximized", false}});
  // The page is never loaded here; closing the window first is enough for `show` to return true.
  host.run = [&](FakeWebWindow& w) { w.close_now(); };
  EXPECT_TRUE(show());
  const platform::WindowSpec& spec = host.window->spec;
  EXPECT_FALSE(spec.maximized);
  // The box ends at 1050 and 660, inside 1366 x 728, so fitting leaves it as it was stored.
  EXPECT_EQ(std::tuple(*spec.x, *spec.y, spec.width, spec.height), std::tuple(50, 60, 1000, 600));
  EXPECT_EQ(spec.background, "#ffffff");
}

TEST_F(Showing, TheThemeSwitchRepaintsTheStripWhileTheWindowIsOpen) {
  host.run = [&](FakeWebWindow& w) {
    shown_and_loaded(w);
    ops.attributes.clear();
    paths::set_theme("light");
    // The change of theme alone must have painted the strip: the list was emptied just before, and
    // no paint is called by the test.
    ASSERT_FALSE(ops.attributes.empty());
    EXPECT_EQ(ops.attributes[0], (std::pair<std::uint32_t, std::int32_t>{20, 0}));
    w.close_now();
  };
  EXPECT_TRUE(show());
  ops.attributes.clear();
  // The list staying empty shows that the watcher no longer holds the handle of a closed window.
  paths::set_theme("dark");  // the watcher has gone with the window
  EXPECT_TRUE(ops.attributes.empty());
}

TEST_F(Showing, APageThatNeverLoadsIsGivenUpWithTheBoxUntouched) {
  paths::set_window_box({{"x", 1}, {"y", 2}, {"w", 1000}, {"h", 700}});
  host.run = [&](FakeWebWindow& w) {
    // The window is shown but `finish_load` is never called, so the time limit of 0.2 seconds has
    // to end it.
    w.handle = WND;
    w.shown();
  };
  EXPECT_FALSE(show(0.2));
  EXPECT_TRUE(host.window->destroyed);
  // The sentence gives whole seconds, so 0.2 is written as 0; the second check has the form for a
  // limit of 30.
  EXPECT_EQ(log(), "the page had not loaded after 0 seconds; falling back to the browser window");
  // A window that was given up says nothing about where the user wants it, so the stored width
  // stays.
  EXPECT_EQ(paths::window_box()["w"], 1000);
  EXPECT_EQ(window::detail::stillborn_sentence(30),
            "the page had not loaded after 30 seconds; falling back to the browser window");
}

TEST_F(Showing, AWindowClosedBeforeItsPageLoadedCountsAsShown) {
  host.run = [&](FakeWebWindow& w) {
    w.handle = WND;
    w.shown();
    w.close_now();
  };
  EXPECT_TRUE(show(0.3));
  // Well past the time limit: the watchdog ended at the close and gave nothing up.
  clock::sleep(0.4);
  EXPECT_FALSE(host.window->destroyed);
  EXPECT_FALSE(fs::exists(window::detail::note_path()));
  // Unlike a window that was given up, one the user closed has its box stored.
  EXPECT_EQ(paths::window_box()["maximized"], false);
}

TEST_F(Showing, FailuresOfTheHostEndInFalseWithTheirReport) {
  // Without a display `show` returns before a window is even created, which is why `host.window`
  // is empty.
  host.display = false;
  EXPECT_FALSE(show());
  EXPECT_FALSE(host.window);
  host.display = true;
  host.create_throws = true;
  EXPECT_FALSE(show());
  EXPECT_NE(log().find("no window can be made here"), std::string::npos);
  host.create_throws = false;
  // This failure comes after the window was made and the theme watcher set, so it also tests that
  // the clean-up runs on the way out.
  host.start_throws = true;
  EXPECT_FALSE(show());
  EXPECT_NE(log().find("the engine would not start"), std::string::npos);
  ops.attributes.clear();
  paths::set_theme("light");  // the theme watcher was removed all the same
  EXPECT_TRUE(ops.attributes.empty());
}

TEST_F(Showing, AFrameThatStaysStartsNoWatch) {
  host.run = [&](FakeWebWindow& w) {
    // A procedure of 0 makes `take_the_frame_off` return false. The page draws no window buttons
    // of its own without that, so `show` carries on with the system's frame.
    ops.windows[WND].procedure = 0;  // the frame cannot come off
    shown_and_loaded(w);
    // Half a second of real time, during which a watch started by mistake could give itself away
    // with a script.
    clock::sleep(0.5);
    w.close_now();
  };
  EXPECT_TRUE(show());
  EXPECT_TRUE(host.window->scripts.empty());
}

TEST_F(Showing, TheWatchReportsOnceTheFrameIsOff) {
  host.run = [&](FakeWebWindow& w) {
    shown_and_loaded(w);
    // The watch runs on a thread of its own, so the test looks up to 100 times at 0.05 seconds, 5
    // seconds at most. The lock is let go before each sleep, or the watch could not add its
    // script.
    for (int i = 0; i < 100 && w.loads() > 0; ++i) {
      {
        const std::lock_guard<std::mutex> hold(w.lock);
        if (!w.scripts.empty()) break;
      }
      clock::sleep(0.05);
    }
    w.close_now();
  };
  EXPECT_TRUE(show());
  ASSERT_FALSE(host.window->scripts.empty());
  // The window is not maximised, so the first thing the page hears is false: the state is told at
  // the start and not just when it changes.
  EXPECT_EQ(host.window->scripts[0], window::detail::state_script(false));
}

}  // namespace
}  // namespace tolmar
