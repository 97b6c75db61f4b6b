// The window itself: opening it on the page and waiting until it is gone,
// the page's window API, the window-state watch and the remembered box read
// back. The frame stands in window_frame, the window log in window_base.
#include "app/launcher/window.hpp"

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/platform/programs.hpp"
#include "app/platform/windowops.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::window {
namespace fs = std::filesystem;
namespace {

using platform::window_ops;

// Runs one web-view window from creation to close on the calling thread, while host handlers and
// two helper threads act on a shared state. The call reads the saved box, creates the window,
// hooks up its handlers, starts the load watchdog and then blocks in the host's loop. The shown
// handler stores the window handle that the page's commands need and starts the state watch.
// Closing and load timeout race for one verdict, which decides whether the box is saved and what
// the caller is told. A host put in place here replaces all of that.
std::atomic<Host*> g_host{nullptr};

// The window's life as the close and the watchdog see it: whichever comes
// first decides, under the lock.
class Life {
 public:
  // The watchdog gives the window up; false when it is already closing.
  bool give_up() {
    const std::lock_guard<std::mutex> hold(lock_);
    if (state_ != OPEN) return false;
    state_ = STILLBORN;
    return true;
  }
  // The window closes; false when it was given up.
  bool close() {
    // A repeated close still answers true, so the box is saved again; after a give-up it answers
    // false and the saved box stays as it was.
    const std::lock_guard<std::mutex> hold(lock_);
    if (state_ == STILLBORN) return false;
    state_ = CLOSING;
    return true;
  }
  bool stillborn() {
    const std::lock_guard<std::mutex> hold(lock_);
    return state_ == STILLBORN;
  }

 private:
  // OPEN moves to CLOSING or STILLBORN, and neither ever changes into the other.
  enum State { OPEN, CLOSING, STILLBORN };
  std::mutex lock_;
  State state_ = OPEN;
};

// One window's state, shared by its handlers and threads.
struct Shown {
  std::shared_ptr<platform::WebWindow> window;
  std::shared_ptr<Controls> controls;
  std::atomic<win::HWND> hwnd{0};
  Life life;
  std::mutex watch_lock;
  // The thread's function holds this struct strongly, so the two keep each other alive until the
  // thread ends; show_within takes the thread out and joins it.
  std::jthread watch;  // under watch_lock

  win::HWND handle() {
    // Before the shown handler has stored a handle, the window is looked up afresh.
    const win::HWND kept = hwnd.load();
    return kept != 0 ? kept : detail::our_window(window.get());
  }
};

// Sleeps `seconds`, in steps, until then or a stop.
void pause(double seconds, const std::stop_token& stop) {
  const double until = clock::monotonic() + seconds;
  while (!stop.stop_requested()) {
    const double left = until - clock::monotonic();
    if (left <= 0) return;
    // The short steps bound how long a stop waits: a pause of 0.12 sleeps 0.05, 0.05 and about
    // 0.02.
    clock::sleep(std::min(left, 0.05));
  }
}

std::optional<std::string> icon_file() {
  // With the error code passed, an icon that cannot be examined counts as absent instead of
  // throwing.
  const fs::path icon = fs::path(paths::app_dir()) / "installer" / "quorvant.ico";
  std::error_code ec;
  if (fs::is_regular_file(icon, ec)) return icon.string();
  return std::nullopt;
}

}  // namespace

// ---- Controls -------------------------------------------------------------------

void Controls::drag() {
  // Posted, not sent: the page's call returns without waiting for the window to be moved.
  if (const win::HWND h = hwnd.load()) window_ops().post_message(h, WM_APP_DRAG, 0, 0);
}

void Controls::resize(const json& edge) {
  const std::optional<std::int64_t> n = detail::to_integer(edge);
  if (!n) return;
  const win::HWND h = hwnd.load();
  // Edges outside 1 to 8 are dropped: "3" and 3.7 both post 3, while 0 and 9 post nothing.
  if (h != 0 && *n >= 1 && *n <= 8) {
    window_ops().post_message(h, WM_APP_SIZE, static_cast<win::WPARAM>(*n), 0);
  }
}

void Controls::command(const std::string& what) {
  const win::HWND h = hwnd.load();
  if (h == 0) return;
  platform::WindowOps& ops = window_ops();
  if (what == "min") {
    ops.show_window(h, win::SW_MINIMIZE);
  } else if (what == "max") {
    // The same command toggles: a maximised window is restored.
    ops.show_window(h, ops.is_zoomed(h) ? win::SW_RESTORE : win::SW_MAXIMIZE);
  } else if (what == "close") {
    ops.post_message(h, win::WM_CLOSE, 0, 0);
  }
}

bool Controls::maximized() {
  const win::HWND h = hwnd.load();
  return h != 0 && window_ops().is_zoomed(h);
}

void Controls::call(const std::string& op, const std::string& argument) {
  // The argument is JSON text. Drag ignores it, resize needs it to parse, and command needs a JSON
  // string, so min must arrive in quotes.
  const std::optional<json> arg = jsonio::parse(argument);
  if (op == "drag") {
    drag();
  } else if (op == "resize") {
    if (arg) resize(*arg);
  } else if (op == "command") {
    if (arg && arg->is_string()) command(arg->get<std::string>());
  }
}

// ---- Detection and showing ------------------------------------------------------

bool available() {
  if (Host* host = g_host.load()) return host->available();
  // The two probes come first, so the host module is not loaded on a machine that lacks the
  // runtime or the framework.
  if (runtime_version().empty()) return false;
  if (!has_dotnet()) return false;
  try {
    platform::WebViewHost* host = platform::webview_host();
    return host && host->open_display();
  } catch (...) {
    return false;
  }
}

bool show(const std::string& url, const std::string& title) {
  if (Host* host = g_host.load()) return host->show(url, title);
  return detail::show_within(url, title, START_TIMEOUT);
}

// The pointer is kept without ownership, so the host must outlive its time in place.
void set_host(Host* host) { g_host.store(host); }

json saved_box() {
  const json box = paths::window_box();
  if (box.empty()) return json::object();
  // Filled in the order of the names and unpacked below in that same order; change both together.
  // One missing or unreadable value discards the whole box.
  std::int64_t v[4] = {};
  const char* names[4] = {"w", "h", "x", "y"};
  for (int i = 0; i < 4; ++i) {
    const auto found = box.find(names[i]);
    if (found == box.end()) return json::object();
    const std::optional<std::int64_t> n = detail::to_integer(*found);
    if (!n) return json::object();
    v[i] = *n;
  }
  const auto [w, h, x, y] = v;
  // Checked before fitting, so a box below the minimum size is dropped, not enlarged.
  if (w < MIN_SIZE.width || h < MIN_SIZE.height) return json::object();
  const Box fitted = fit_to_screen(x, y, w, h);
  const auto flag = box.find("maximized");
  return json{{"x", fitted.x},
              {"y", fitted.y},
              {"width", fitted.w},
              {"height", fitted.h},
              {"maximized", flag != box.end() && detail::truthy(*flag)}};
}

namespace detail {

std::string marked(const std::string& url) {
  // With no '#', the npos length makes the part before it the whole address. "/p?a=1#top" becomes
  // "/p?a=1&", the mark, then "#top". A '?' inside the fragment does not count as a query.
  const std::size_t hash = url.find('#');
  const std::string before = url.substr(0, hash);
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  const char* joiner = before.find('?') != std::string::npos ? "&" : "?";
  return before + joiner + std::string(NATIVE_MARK) + fragment;
}

std::string state_script(bool zoomed) {
  // The guard makes the script do nothing on a page that has not defined the function.
  return std::string("window.__windowState && window.__windowState(") +
         (zoomed ? "true" : "false") + ")";
}

void watch_window_state(platform::WebWindow& window, Controls& controls, std::stop_token stop) {
  // Empty means the page has been told nothing yet; it equals neither true nor false, so the next
  // round sends the state.
  std::optional<bool> was;
  int loads_seen = -1;
  for (;;) {
    pause(WATCH_PERIOD, stop);
    if (stop.stop_requested()) return;
    bool now = false;
    try {
      now = controls.maximized();
      // A load of the page forgets what it was told: tell it again.
      if (const int loads = window.loads(); loads != loads_seen) {
        loads_seen = loads;
        was.reset();
      }
    } catch (...) {
      return;
    }
    if (was == now) continue;
    try {
      if (!window.evaluate(state_script(now), BRIDGE_WAIT)) return;
    } catch (...) {
      return;
    }
    was = now;
  }
}

void open_outside(const std::string& address) {
  // Lower case serves the check alone, so "HTTPS:" passes too; the address is handed on as the
  // page gave it.
  const std::string lower = text::lower(address);
  if (!lower.starts_with("http:") && !lower.starts_with("https:")) return;
  try {
    platform::programs().open_address(address);
  } catch (...) {
  }
}

std::string stillborn_sentence(double timeout) {
  // The cast drops fractions: 20.9 reads as 20.
  return "the page had not loaded after " + std::to_string(static_cast<long long>(timeout)) +
         " seconds; falling back to the browser window";
}

bool show_within(const std::string& url, const std::string& title, double timeout) {
  // Loading the host: the module, then the display.
  platform::WebViewHost* host = nullptr;
  try {
    host = platform::webview_host();
    if (!host || !host->open_display()) return false;
  } catch (...) {
    return false;
  }
  host->configure({true, [](const std::string& address) { open_outside(address); }, false});

  const std::string theme = paths::theme();
  const json box = saved_box();
  const std::optional<std::string> icon = icon_file();
  auto shown = std::make_shared<Shown>();
  shown->controls = std::make_shared<Controls>();

  platform::WindowSpec spec;
  spec.title = title;
  spec.url = marked(url);
  if (!box.empty()) {
    // Saved values are 64-bit and may sit at that type's limits, so they are clamped before
    // narrowing to int.
    spec.width = static_cast<int>(std::clamp<std::int64_t>(box["width"], 0, INT32_MAX));
    spec.height = static_cast<int>(std::clamp<std::int64_t>(box["height"], 0, INT32_MAX));
    spec.x = static_cast<int>(std::clamp<std::int64_t>(box["x"], INT32_MIN, INT32_MAX));
    spec.y = static_cast<int>(std::clamp<std::int64_t>(box["y"], INT32_MIN, INT32_MAX));
    spec.maximized = box["maximized"].get<bool>();
  } else {
    // Without a usable box the window opens maximised; the fitted default is still passed as its
    // size.
    const Box fitted = fit_to_screen(0, 0, DEFAULT_SIZE.width, DEFAULT_SIZE.height);
    spec.width = static_cast<int>(std::clamp<std::int64_t>(fitted.w, 0, INT32_MAX));
    spec.height = static_cast<int>(std::clamp<std::int64_t>(fitted.h, 0, INT32_MAX));
    spec.maximized = true;
  }
  spec.min_width = MIN_SIZE.width;
  spec.min_height = MIN_SIZE.height;
  spec.background = theme == "light" ? "#ffffff" : "#0c0f15";
  // A bare pointer: the controls stay owned by the shared state, which this call holds until it
  // returns.
  spec.api = shown->controls.get();

  try {
    shown->window = host->create(spec);
    if (!shown->window) throw std::runtime_error("the host made no window");
  } catch (...) {
    note(log::stack_text(std::current_exception()) + "\n");
    return false;
  }

  // The handlers hold the shared state weakly: the host may keep them after
  // the window and this call are gone.
  const std::weak_ptr<Shown> weak = shown;
  shown->window->on_shown([weak] {
    const std::shared_ptr<Shown> s = weak.lock();
    if (!s) return;
    const win::HWND hwnd = our_window(s->window.get());
    s->hwnd = hwnd;
    s->controls->hwnd = hwnd;
    paint_title_bar(hwnd, paths::theme());
    // If the frame stays on, no state watch is started, and the joinable check at the end finds
    // nothing to join.
    if (!take_the_frame_off(hwnd)) return;
    const std::lock_guard<std::mutex> hold(s->watch_lock);
    s->watch = threads::start("window-state", [s](std::stop_token stop) {
      watch_window_state(*s->window, *s->controls, stop);
    });
  });
  shown->window->on_closing([weak] {
    const std::shared_ptr<Shown> s = weak.lock();
    if (!s || !s->life.close()) return;
    remember_box(s->handle());
  });
  const int watcher = paths::on_theme_change([weak](const std::string& mode) {
    if (const std::shared_ptr<Shown> s = weak.lock()) paint_title_bar(s->handle(), mode);
  });

  // Taken before the thread starts, so its start-up counts against the limit: with a timeout of 20
  // and 0.5 already gone, it waits 19.5.
  const double started = clock::monotonic();
  std::jthread watchdog =
      threads::start("window-watchdog", [shown, timeout, started](std::stop_token) {
        const double left = std::max(0.0, timeout - (clock::monotonic() - started));
        if (shown->window->wait_loaded(left) != platform::Loading::TIMED_OUT) return;
        // The verdict falls before the window is destroyed, so a closing event raised by the
        // destruction saves no box. If the user's close came first, nothing is destroyed here.
        if (!shown->life.give_up()) return;
        note(stillborn_sentence(timeout));
        try {
          shown->window->destroy();
        } catch (...) {
        }
      });

  // A stop signal closes the window the ordinary way, its box kept; the
  // toolkit is never torn down from the signal's thread.
  log::set_stop_hook([weak] {
    const std::shared_ptr<Shown> s = weak.lock();
    if (!s) return false;
    s->window->close();
    return true;
  });
  bool ran = true;
  try {
    host->start(
        {(fs::path(paths::root()) / std::string(PROFILE_DIR)).string(), icon, false, false});
  } catch (...) {
    note(log::stack_text(std::current_exception()) + "\n");
    ran = false;
  }
  // The stop hook and theme listener go first, so that neither is left registered for a window
  // that has ended.
  log::set_stop_hook(nullptr);
  paths::off_theme_change(watcher);
  // The window is gone: its threads end with this call.
  watchdog.request_stop();
  // Joined before the verdict is read below, since the watchdog may still be giving the window up.
  if (watchdog.joinable()) watchdog.join();
  std::jthread watch;
  {
    // Moved out under the lock but joined outside it, so a handler needing the lock is not held up
    // while the thread ends.
    const std::lock_guard<std::mutex> hold(shown->watch_lock);
    watch = std::move(shown->watch);
  }
  watch.request_stop();
  if (watch.joinable()) watch.join();
  return ran && !shown->life.stillborn();
}

}  // namespace detail
}  // namespace tolmar::window
