// The program's own desktop window: a web-view window on the page, with the
// system frame taken off so that the page's own title bar moves, sizes,
// minimises, maximises and closes it; its box remembered at the close and
// fitted back onto a screen at the next start; its strip coloured for the
// theme.
//
// The window stands on its frame (window_frame: what it asks of the desktop)
// and on window_base (constants, the window log); neither of those calls up
// into the window.
// The window is written in the desktop window's terms (app/platform/winapi,
// windowops): a window procedure that answers the page's two private
// messages, show commands, placements and monitors. The web-view host
// module (app/platform/webview) makes the window and carries those calls to
// the toolkit. Nothing here can keep the program from opening: every failure
// ends in false, and the launcher opens its browser window instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "app/core/jsonio.hpp"
#include "app/launcher/window_frame.hpp"
#include "app/platform/webview.hpp"

namespace tolmar::window {

// ---- Runtime detection ----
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
