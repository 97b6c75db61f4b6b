// The web-view window host: a module beside the executable, loaded when it
// is first needed, that makes desktop windows holding a web view of the page
// and runs their loop. A machine without the module, without its libraries
// or without a display has no host, and the program shows the page in a
// browser instead.
//
// The module speaks the interfaces below and nothing of the program's own;
// everything the window does beyond making and driving a window is the
// launcher's (app/launcher/window).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/platform/clipboard.hpp"
#include "app/platform/folder_dialog.hpp"
#include "app/platform/window_list.hpp"
#include "app/platform/windowops.hpp"

namespace tolmar::platform {

// The page's window API object, answered by the program.
class PageApi {
 public:
  virtual ~PageApi() = default;
  // One call of the page: `op` is "drag", "resize" or "command"; `argument`
  // the JSON text of the page's argument ("null" when none).
  virtual void call(const std::string& op, const std::string& argument) = 0;
  virtual bool maximized() = 0;
};

// Set once, before the first window is made.
struct HostSettings {
  // A download the page starts is saved where the person says.
  bool downloads = true;
  // Where an address the page asks to open in a new window goes instead.
  std::function<void(const std::string&)> open_outside;
  // Whether file addresses may reach other local files.
  bool file_access = false;
};

struct WindowSpec {
  std::string title;
  std::string url;
  int width = 0, height = 0;
  std::optional<int> x, y;  // none: the host centres the window
  bool maximized = false;
  int min_width = 0, min_height = 0;
  std::string background;  // "#rrggbb", shown before the page paints
  bool confirm_close = false;
  bool text_select = true;
  PageApi* api = nullptr;  // answers the page's window API object
};

// How a wait on the page's first load ended.
enum class Loading { LOADED, CLOSED, TIMED_OUT };

class WebWindow {
 public:
  virtual ~WebWindow() = default;
  // Called once, on the window's loop, when the window is first on screen.
  virtual void on_shown(std::function<void()> handler) = 0;
  // Called on the window's loop when the window is about to close; the
  // handler never stops the close.
  virtual void on_closing(std::function<void()> handler) = 0;
  // Waits until the page has finished loading or the window is gone, at most
  // `seconds`; from any thread but the loop's.
  virtual Loading wait_loaded(double seconds) = 0;
  // How many loads of the page have finished so far.
  virtual int loads() = 0;
  // Destroys the window from any thread; the host's loop ends when it was the last.
  virtual void destroy() = 0;
  // Asks the window to close the ordinary way, from any thread.
  virtual void close() = 0;
  // Evaluates `script` in the page from any thread but the loop's: waits up
  // to `ready_wait` seconds for the page's side of the bridge, then for the
  // page's answer. False when either fails or the window is gone.
  virtual bool evaluate(const std::string& script, double ready_wait) = 0;
  // The host's own record of the window's native handle; 0 before it is shown.
  virtual win::HWND native_handle() = 0;
};

struct StartSpec {
  std::string storage;              // the engine's profile folder
  std::optional<std::string> icon;  // an icon file, or the host's own
  bool private_mode = false;
  bool developer = false;
};

class WebViewHost {
 public:
  virtual ~WebViewHost() = default;
  // The web engine's version.
  virtual std::string version() = 0;
  // Opens the display the windows go on; false when there is none.
  virtual bool open_display() = 0;
  virtual void configure(const HostSettings& settings) = 0;
  virtual std::shared_ptr<WebWindow> create(const WindowSpec& spec) = 0;
  // Runs the windows' loop on the calling thread until the last window is
  // gone. Throws when the host cannot start.
  virtual void start(const StartSpec& spec) = 0;
  // The window operations on the host's windows.
  virtual WindowOps& ops() = 0;
  // The desktop's top-level windows, read from the display's own list.
  virtual TopWindows& top_windows() = 0;
  // Whether one of the host's windows is on screen now.
  virtual bool window_up() { return false; }
  // A folder dialog run on the windows' loop; nullptr while no window is up.
  virtual std::unique_ptr<FolderDialog> folder_dialog() { return nullptr; }
  // The display's clipboard, reached on the windows' loop; nullptr while no
  // window is up.
  virtual Clipboard* clipboard() { return nullptr; }
};

// The host module, loaded at the first call; a failed load is tried again
// at the next. nullptr when there is none.
WebViewHost* webview_host();
// The host when it has been loaded already (or put in place); nullptr
// otherwise. Never loads the module.
WebViewHost* loaded_webview_host();
// Puts `host` in place of the module's; nullptr puts the module back.
void set_webview_host(WebViewHost* host);
// The module's file: beside the executable.
std::string webview_module_path();

}  // namespace tolmar::platform
