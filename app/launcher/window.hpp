// The program's own desktop window: a web-view window on the page, with the
// system frame taken off so that the page's own title bar moves, sizes,
// minimises, maximises and closes it; its box remembered at the close and
// fitted back onto a screen at the next start; its strip coloured for the
// theme.
//
// The window is written in the desktop window's terms (app/platform/winapi,
// windowops): a window procedure that answers the page's two private
// messages, show commands, placements and monitors. The web-view host
// module (app/platform/webview) makes the window and carries those calls to
// the toolkit. Nothing here can keep the program from opening: every failure
// ends in false, and the launcher opens its browser window instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/core/jsonio.hpp"
#include "app/platform/webview.hpp"
#include "app/platform/winapi.hpp"

namespace tolmar::window {

namespace win = platform::win;

// ---- Constants ----
struct Size {
  int width, height;
};
inline constexpr Size MIN_SIZE{900, 560};
inline constexpr Size DEFAULT_SIZE{1500, 940};
// How long the page may take to report itself loaded before the window gives up.
inline constexpr double START_TIMEOUT = 30;
inline constexpr std::string_view PROFILE_DIR = "window-webview2";
inline constexpr std::string_view RUNTIME_KEY = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
inline constexpr std::string_view NATIVE_MARK = "window=native";
inline constexpr std::string_view TITLE = "Tolmar";
// The window's private messages: start moving with the mouse; start sizing
// from the edge in the first parameter (1 left, 2 right, 3 top, 4 top-left,
// 5 top-right, 6 bottom, 7 bottom-left, 8 bottom-right).
inline constexpr win::UINT WM_APP_DRAG = 0x8001;
inline constexpr win::UINT WM_APP_SIZE = 0x8002;
inline constexpr win::WPARAM SC_MOVE_BY_MOUSE = 0xF012;
// Pixels a maximised frameless window leaves free along a self-hiding
// taskbar's edge.
inline constexpr int AUTOHIDE_PX = 2;
// How often the window-state watch asks, and how long a report waits for the
// page's side of the bridge.
inline constexpr double WATCH_PERIOD = 0.15;
inline constexpr double BRIDGE_WAIT = 20;
// The oldest .NET release the Windows host ran on (4.6.2).
inline constexpr std::int64_t DOTNET_RELEASE = 394802;

// The title-bar colours of a theme.
struct Bar {
  std::string_view caption, text, border;
};
extern const std::map<std::string_view, Bar> BARS;

// ---- Runtime detection ----
// The registered web-view runtime's version, "" when none. Never throws.
std::string runtime_version();
// Whether the framework the host needs is present. Never throws.
bool has_dotnet();
// Whether this machine can open the web-view window: the runtime, the
// framework, and the host loaded with a display to show on.
bool available();

// ---- The window ----
// Opens the window on `url` titled `title` and blocks until it has been
// closed. True when a window was shown and has since been closed; false when
// none could be made, the host failed, or the page did not load in time, in
// which case the caller opens the browser instead.
bool show(const std::string& url, const std::string& title = std::string(TITLE));

// The remembered box fitted to the screens present now: {x, y, width,
// height, maximized}, or an empty object when there is no usable box.
json saved_box();
// Stores the normal rectangle and maximised state of `hwnd` as the box; never throws.
void remember_box(win::HWND hwnd);
// The work area (x, y, w, h) of the monitor nearest the rectangle, or none.
struct Box {
  std::int64_t x, y, w, h;
  bool operator==(const Box&) const = default;
};
std::optional<Box> work_area(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);
// The rectangle sized and moved onto that work area, never below MIN_SIZE;
// unchanged when there is no work area.
Box fit_to_screen(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h);

// Colours the window's strip for `mode` ("" is the configured theme); never throws.
void paint_title_bar(win::HWND hwnd, const std::string& mode = "");
// Gives the page the whole window: installs the frameless window procedure
// and has the frame recomputed. False (the ordinary frame stays) for handle
// 0 and on any failure, which goes to the window log.
bool take_the_frame_off(win::HWND hwnd);
// How far a maximised window hangs past each edge of its monitor.
int frame_thickness(win::HWND hwnd);
// The screen edges (0 left, 1 top, 2 right, 3 bottom) with a self-hiding taskbar.
std::set<int> autohide_edges();

// The page's window API: each call comes from the host as the page makes it.
// Until `hwnd` is set every call does nothing and `maximized` answers false.
class Controls : public platform::PageApi {
 public:
  std::atomic<win::HWND> hwnd{0};
  void drag();
  // `edge` is the page's value: a number, or a text of one.
  void resize(const json& edge);
  void command(const std::string& what);
  bool maximized() override;
  void call(const std::string& op, const std::string& argument) override;
};

// The web-view host behind available and show; tests put one in place.
class Host {
 public:
  virtual ~Host() = default;
  virtual bool available() = 0;
  virtual bool show(const std::string& url, const std::string& title) = 0;
};
// Puts `host` in place; nullptr puts the program's own window back.
void set_host(Host* host);

namespace detail {

// The address with NATIVE_MARK added to its query, before any fragment.
std::string marked(const std::string& url);
// Writes `message`, scrubbed of secrets, as the whole of window.log in the
// root folder; a file-system failure loses the note.
void note(const std::string& message);
// The note's file.
std::string note_path();
// A value read as a general integer conversion reads it: integers as they
// are, fractions cut toward zero, texts of decimal digits with an optional
// sign and blanks around; 64-bit, saturating. nullopt when it does not convert.
std::optional<std::int64_t> to_integer(const json& value);
// Whether a stored flag counts as true: true, a non-zero number, a non-empty
// text, list or object.
bool truthy(const json& value);
// "#rrggbb" (the "#" optional) as the desktop's colour value 0x00BBGGRR.
// Throws when a digit pair is missing or not hexadecimal.
std::uint32_t colorref(std::string_view hex_colour);
// Makes sure the host module is loaded; throws when it cannot be. Once it
// has succeeded it returns at once; after a failure it tries again.
void declare();
// Forgets that declare succeeded (between tests).
void forget_declared();
// The native handle of the program's window: the host's own for `window`
// when that is a live window, else the largest visible top-level window of
// this process, else 0.
win::HWND our_window(platform::WebWindow* window = nullptr);
// The client rectangle a frameless window gives `proposed`: all of it, and
// for a maximised window pulled in by `thickness` - 1 on every side and by
// AUTOHIDE_PX more along each self-hiding taskbar's edge.
win::RECT client_area(win::RECT proposed, bool zoomed, int thickness, const std::set<int>& edges);
// How many frameless procedures were ever installed (they live for the
// life of the process).
std::size_t procedures_alive();
// The window-state watch: every WATCH_PERIOD it asks `controls` whether the
// window is maximised and tells the page when that changed, again after
// every finished load of the page. Ends at the first failure or at a stop.
void watch_window_state(platform::WebWindow& window, Controls& controls, std::stop_token stop);
// The script that tells the page the state.
std::string state_script(bool zoomed);
// An address the page asked to open in a new window goes to the default
// browser when it is http: or https:, and nowhere otherwise.
void open_outside(const std::string& address);
// The watchdog's sentence in the window log.
std::string stillborn_sentence(double timeout);
// show with its time limit given.
bool show_within(const std::string& url, const std::string& title, double timeout);

}  // namespace detail
}  // namespace tolmar::window
