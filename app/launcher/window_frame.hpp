// What the desktop window asks of the desktop: whether it can host the
// window, the frameless window procedure and the frame metrics it uses, the
// strip's colours, the window box and the work areas it is fitted to, and the
// search for the program's own window. It knows nothing of the window's
// opening and its page (window.hpp), which stands on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/launcher/window_base.hpp"
#include "app/platform/webview.hpp"

namespace tolmar::window {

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

namespace detail {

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

}  // namespace detail
}  // namespace tolmar::window
