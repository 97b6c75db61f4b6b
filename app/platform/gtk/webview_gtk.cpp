// The web-view host module: GTK 3 windows holding a WebKitGTK web view, on
// the toolkit's X11 backend (XWayland under Wayland), since only there can a
// window be placed, its box read back and a second launch find it. Built
// beside the executable and loaded when the window is first asked about, so
// that a machine without these libraries still starts.
//
// The window operations speak the desktop window's terms (winapi.hpp): each
// window has a window procedure, the toolkit's own to begin with, and the
// messages posted to it run on the toolkit's loop. Frame off is an
// undecorated window; a window is maximised when the toolkit says so and it
// is not iconified, kept from its state events for any thread to read.
// Toolkit calls from other threads are posted to the loop.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/webview.hpp"

namespace tolmar::platform {
namespace {

namespace fs = std::filesystem;
using namespace win;

// ---- The loop ----------------------------------------------------------------------

bool on_loop_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `f` on the loop later, after the current call has returned.
void post(std::function<void()> f) {
  // The task outlives this call, so it lives on the heap until the destroy notify frees it,
  // whether or not it ever ran. The default priority ranks it with ordinary events, ahead of
  // redrawing, which could otherwise hold it back.
  auto* task = new std::function<void()>(std::move(f));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `f` now when on the loop, else posts it.
void on_loop(std::function<void()> f) {
  // On the loop the work is done when this returns; from another thread it is only queued. Before
  // the loop runs no thread owns the context, so even the thread that is about to run it posts.
  if (on_loop_thread()) {
    f();
  } else {
    post(std::move(f));
  }
}

// The script that gives the page its window API object.
constexpr const char* BRIDGE = R"((function () {
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qvWindow;
  if (!h) return;
  function post(op, arg) { return h.postMessage({ op: op, arg: arg === undefined ? null : arg }); }
  Object.defineProperty(window, "__qvWindow", {
    value: Object.freeze({
      drag: function () { post("drag"); },
      resize: function (edge) { post("resize", edge); },
      command: function (what) { post("command", what); },
      maximized: function () { return post("maximized"); },
    }),
  });
})();)";

// "scheme://host:port" of an address, "" when it has none.
std::string origin_of(const std::string& url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "";
  const std::size_t end = url.find_first_of("/?#", scheme + 3);
  return url.substr(0, end);
}

// Both kinds of separator count, so a/b\c.zip gives c.zip. What ends up empty or as a dot name, as
// with a/.., becomes download.
std::string last_path_element(std::string name) {
  const std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

class GtkHost;
// Set by tolmar_webview_host and kept from then on; the signal handlers, which are plain
// functions, reach the host through it.
GtkHost* g_host = nullptr;

// ---- A window ------------------------------------------------------------------------

class GtkWebWindow;

// The toolkit's own window procedure: the system commands start the
// toolkit's move and size loops, a close request closes the window the
// ordinary way, and the size calculation keeps the frame.
class ToolkitProcedure : public WindowProcedure {
 public:
  explicit ToolkitProcedure(GtkWebWindow* window) : window_(window) {}
  LRESULT operator()(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override;

 private:
  // Not owned: the procedure is a member of the window it points to and goes with it.
  GtkWebWindow* window_;
};

// One window and its web view. The toolkit's objects belong to the thread that runs the loop; what
// other threads may ask is kept beside them, in atomics or under lock_, and filled in by the
// signal handlers. Posted tasks hold a weak_ptr and do nothing once the window has gone.
class GtkWebWindow : public WebWindow, public std::enable_shared_from_this<GtkWebWindow> {
 public:
  // The toolkit's procedure is in place from the start, as a number that stands for the address of
  // a member, so the object must stay where it is.
  explicit GtkWebWindow(WindowSpec spec) : spec_(std::move(spec)), toolkit_(this) {
    procedure_ = address_of(&toolkit_);
  }

  // These handlers are stored without a lock and called on the loop, so they are to be set before
  // it runs.
  void on_shown(std::function<void()> handler) override { shown_ = std::move(handler); }
  void on_closing(std::function<void()> handler) override { closing_ = std::move(handler); }

  // Sleeps until on_load counts a load or on_destroy sets gone_; both notify under lock_, so no
  // wake is missed. A finished load is looked at first, so a window that loaded and then closed
  // still answers LOADED. Called on the loop, this would hold up the very events it waits for.
  Loading wait_loaded(double seconds) override {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::duration<double>(seconds),
                      [this] { return loads_ > 0 || gone_; });
    if (loads_ > 0) return Loading::LOADED;
    return gone_ ? Loading::CLOSED : Loading::TIMED_OUT;
  }

  // Rises with each finished load, later navigations included, so two readings that differ mean
  // that a page loaded in between.
  int loads() override {
    const std::lock_guard<std::mutex> hold(lock_);
    return loads_;
  }

  // Posted even from the loop itself, so the window is not torn down beneath a handler that is
  // still running. The closing handler is not called on this way, as no delete event is sent.
  void destroy() override {
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    post([weak] {
      if (auto w = weak.lock(); w && w->window_) gtk_widget_destroy(w->window_);
    });
  }

  // This sends the window a delete event, so on_delete runs the closing handler before the toolkit
  // destroys the window.
  void close() override {
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    post([weak] {
      if (auto w = weak.lock(); w && w->window_) gtk_window_close(GTK_WINDOW(w->window_));
    });
  }

  // Waits twice, each time for at most ready_wait: first for a loaded page, then for the script's
  // end. With 5 seconds a call may thus take 10. True means that the script ran without an error,
  // whatever its value.
  bool evaluate(const std::string& script, double ready_wait) override {
    if (on_loop_thread()) return false;  // the answer needs the loop: never wait on it here
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (!changed_.wait_for(hold, std::chrono::duration<double>(ready_wait),
                             [this] { return loads_ > 0 || gone_; }) ||
          gone_) {
        return false;
      }
    }
    // Shared by the waiting thread and the callback, since either may finish first: after a wait
    // that ran out, the callback still writes here.
    struct Answer {
      std::mutex lock;
      std::condition_variable done;
      std::optional<bool> ok;
    };
    auto answer = std::make_shared<Answer>();
    std::weak_ptr<GtkWebWindow> weak = weak_from_this();
    post([weak, answer, script] {
      auto w = weak.lock();
      // The window may have gone since the first wait; answering at once spares the caller the
      // second.
      if (!w || !w->view_) {
        const std::lock_guard<std::mutex> hold(answer->lock);
        answer->ok = false;
        answer->done.notify_all();
        return;
      }
      // The callback carries one raw pointer, so the shared_ptr itself goes on the heap; the
      // callback puts it into a unique_ptr, which frees it.
      auto* keep = new std::shared_ptr<Answer>(answer);
      webkit_web_view_evaluate_javascript(
          w->view_, script.c_str(), -1, nullptr, nullptr, nullptr,
          [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Answer>> a(static_cast<std::shared_ptr<Answer>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            const std::lock_guard<std::mutex> hold((*a)->lock);
            (*a)->ok = value != nullptr;
            (*a)->done.notify_all();
          },
          keep);
    });
    std::unique_lock<std::mutex> hold(answer->lock);
    // A window that goes away never answers: the wait is bounded.
    answer->done.wait_for(hold, std::chrono::duration<double>(ready_wait),
                          [&] { return answer->ok.has_value(); });
    return answer->ok.value_or(false);
  }

  // 0 until the window is first mapped, when on_map learns the number.
  HWND native_handle() override { return xid_.load(); }

  // Makes the toolkit's objects; on the loop, before it runs.
  void build(WebKitWebContext* context, const StartSpec& start, const HostSettings& settings);

  // Window operations on this window.
  LRESULT procedure() {
    const std::lock_guard<std::mutex> hold(lock_);
    return procedure_;
  }
  // The previous procedure is handed back, so that a replacement can pass messages on to it.
  LRESULT set_procedure(LRESULT p) {
    const std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(procedure_, p);
  }
  bool zoomed() const { return zoomed_.load(); }
  RECT rect() {
    const std::lock_guard<std::mutex> hold(lock_);
    return rect_;
  }
  // Iconified is tested first: a window minimised while maximised has both flags and reports
  // SW_SHOWMINIMIZED. The normal position is the box from before either state, which read_box
  // leaves alone meanwhile.
  PLACEMENT placement() {
    const std::lock_guard<std::mutex> hold(lock_);
    PLACEMENT p{};
    p.length = sizeof(PLACEMENT);
    p.rcNormalPosition = normal_;
    p.showCmd = iconic_ ? SW_SHOWMINIMIZED : maximised_ ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    return p;
  }
  GtkWindow* gtk() { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // Called by the toolkit's procedure while recompute_frame is asking. Another procedure that
  // answers WM_NCCALCSIZE without passing it on leaves framed_ false, and the window loses its
  // frame.
  void keep_frame() { framed_ = true; }
  // Raised only when the maximised state is still to come, as on_state clears it on that event.
  // While it is set, read_box does not take a box for the normal one and recompute_frame does not
  // move the window.
  void maximising() { maximising_ = !zoomed_; }
  // Asks the procedure for the client area; the toolkit's own keeps the frame.
  void recompute_frame(HWND hwnd);

 private:
  // Each handler gets its window as a bare pointer in self. It stays good because start holds a
  // reference to the windows until the loop has ended and its remaining events have run.
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  void read_box();

  WindowSpec spec_;
  HostSettings settings_;
  ToolkitProcedure toolkit_;
  std::function<void()> shown_, closing_;
  GtkWidget* window_ = nullptr;  // loop only
  WebKitWebView* view_ = nullptr;
  bool mapped_once_ = false, framed_ = true;
  std::atomic<HWND> xid_{0};
  // Maximised and not iconified, as on_state last saw it; atomic so that is_zoomed can be asked
  // from another thread.
  std::atomic<bool> zoomed_{false};

  std::mutex lock_;  // around what follows
  std::condition_variable changed_;
  int loads_ = 0;
  bool gone_ = false;
  LRESULT procedure_ = 0;
  // rect_ is the box last reported; normal_ is the last one taken while the window was in no
  // special state.
  RECT rect_{}, normal_{};
  bool maximised_ = false, iconic_ = false;
  // A maximise was asked for and the window has not said it is maximised yet.
  std::atomic<bool> maximising_{false};
};

// ---- The host ------------------------------------------------------------------------

class GtkOps;
class X11Windows;

// Keeps the windows and runs their loop. A window waits in pending_ after create; start builds it
// and runs the loop, on_map enters it in windows_ under its X number, and on_destroy takes it out
// again through gone. The order of calls is therefore open_display, configure, create, start.
class GtkHost : public WebViewHost {
 public:
  GtkHost();
  std::string version() override {
    return std::to_string(webkit_get_major_version()) + "." +
           std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  }
  // The backend has to be chosen before gtk_init_check opens the display. A success is remembered,
  // while a failure is tried again at the next call.
  bool open_display() override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!opened_) {
      gdk_set_allowed_backends("x11");
      opened_ = gtk_init_check(nullptr, nullptr);
    }
    return opened_;
  }
  void configure(const HostSettings& settings) override { settings_ = settings; }
  // Makes only the record of a window; its toolkit objects come with build, once start takes it
  // from pending_.
  std::shared_ptr<WebWindow> create(const WindowSpec& spec) override {
    if (!opened_) throw std::runtime_error("no display is open");
    auto window = std::make_shared<GtkWebWindow>(spec);
    pending_.push_back(window);
    return window;
  }
  void start(const StartSpec& spec) override;
  WindowOps& ops() override;
  TopWindows& top_windows() override;
  // windows_ holds windows that have been mapped, so this is false before the first one shows and
  // again after the last has gone.
  bool window_up() override {
    const std::lock_guard<std::mutex> hold(lock_);
    for (const auto& [hwnd, w] : windows_) {
      if (!w.expired()) return true;
    }
    return false;
  }
  std::unique_ptr<FolderDialog> folder_dialog() override;
  Clipboard* clipboard() override;

  // The windows by their handles.
  std::shared_ptr<GtkWebWindow> find(HWND hwnd) {
    // The map's references are weak, so a window that has gone gives nullptr just as an unknown
    // handle does. The result keeps the object alive for the caller, though not its toolkit
    // window, hence the checks on gtk() elsewhere.
    const std::lock_guard<std::mutex> hold(lock_);
    const auto w = windows_.find(hwnd);
    return w == windows_.end() ? nullptr : w->second.lock();
  }
  void shown(HWND hwnd, const std::shared_ptr<GtkWebWindow>& window) {
    const std::lock_guard<std::mutex> hold(lock_);
    windows_[hwnd] = window;
  }
  // start counted each window into open_, mapped or not, so each destroyed one is counted out,
  // even when its handle is still 0 and erases nothing. With two windows the first to go leaves 1
  // and the loop running; the second ends it.
  void gone(HWND hwnd) {
    bool last = false;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      windows_.erase(hwnd);
      last = --open_ <= 0;
    }
    if (last) gtk_main_quit();
  }
  const HostSettings& settings() const { return settings_; }

 private:
  std::mutex lock_;
  bool opened_ = false;
  HostSettings settings_;
  std::vector<std::shared_ptr<GtkWebWindow>> pending_;
  std::map<HWND, std::weak_ptr<GtkWebWindow>> windows_;
  int open_ = 0;
  std::unique_ptr<GtkOps> ops_;
  std::unique_ptr<X11Windows> top_;
};

// ---- Window operations ------------------------------------------------------------------

class GtkOps : public WindowOps {
 public:
  explicit GtkOps(GtkHost& host) : host_(host) {}

  // Only the window procedure is kept for a window; another index, like an unknown handle, gives
  // 0.
  LRESULT get_window_long_ptr(HWND hwnd, int index) override {
    auto w = host_.find(hwnd);
    return w && index == GWLP_WNDPROC ? w->procedure() : 0;
  }
  LRESULT set_window_long_ptr(HWND hwnd, int index, LRESULT value) override {
    auto w = host_.find(hwnd);
    return w && index == GWLP_WNDPROC ? w->set_procedure(value) : 0;
  }
  // The procedure works on the toolkit and its result is wanted at once, so this calls it on the
  // loop only and gives 0 elsewhere. Other threads use post_message.
  LRESULT send_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override {
    auto w = host_.find(hwnd);
    if (!w || !on_loop_thread()) return 0;
    return call_window_proc(w->procedure(), hwnd, msg, wparam, lparam);
  }
  // True means queued, not handled. The window and its procedure are looked up when the task runs,
  // so a procedure set in the meantime gets the message.
  bool post_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) override {
    if (!host_.find(hwnd)) return false;
    post([this, hwnd, msg, wparam, lparam] {
      if (auto w = host_.find(hwnd)) call_window_proc(w->procedure(), hwnd, msg, wparam, lparam);
    });
    return true;
  }
  std::int32_t get_window_long(HWND hwnd, int index) override {
    // The desktop draws no frame metrics of its own for these windows.
    return host_.find(hwnd) && index == GWL_STYLE ? WS_CAPTION : 0;
  }
  int get_system_metrics_for_dpi(int, std::uint32_t) override { return 0; }
  std::uint32_t get_dpi_for_window(HWND hwnd) override { return host_.find(hwnd) ? 96 : 0; }
  // True says that the handle was known. The change itself is a request to the window manager, and
  // on_state hears of the outcome later.
  bool show_window(HWND hwnd, int command) override {
    auto w = host_.find(hwnd);
    if (!w) return false;
    std::weak_ptr<GtkWebWindow> weak = w;
    on_loop([weak, command] {
      auto w = weak.lock();
      GtkWindow* g = w ? w->gtk() : nullptr;
      if (!g) return;
      if (command == SW_MINIMIZE) {
        gtk_window_iconify(g);
      } else if (command == SW_MAXIMIZE) {
        // Raised ahead of the request, so that boxes reported on the way to the maximised state
        // already find it set. Iconified and maximised are separate states, hence the deiconify as
        // well.
        w->maximising();
        gtk_window_deiconify(g);
        gtk_window_maximize(g);
      } else if (command == SW_RESTORE) {
        // Both states are taken off, so a window minimised while maximised comes back at its
        // normal size.
        gtk_window_deiconify(g);
        gtk_window_unmaximize(g);
      }
    });
    return true;
  }
  bool is_zoomed(HWND hwnd) override {
    auto w = host_.find(hwnd);
    return w && w->zoomed();
  }
  // Gives the box from the last report instead of asking the display. That makes it readable from
  // other threads, but a move just asked for does not show in it yet.
  bool get_window_rect(HWND hwnd, RECT* rect) override {
    auto w = host_.find(hwnd);
    if (!w) return false;
    *rect = w->rect();
    return true;
  }
  bool set_window_pos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) override {
    auto w = host_.find(hwnd);
    if (!w) return false;
    std::weak_ptr<GtkWebWindow> weak = w;
    on_loop([weak, hwnd, x, y, cx, cy, flags] {
      auto w = weak.lock();
      GtkWindow* g = w ? w->gtk() : nullptr;
      if (!g) return;
      // The frame comes first, since recompute_frame may move the window to keep its place; the
      // move asked for here has to come after it to win. Sizes of zero or less are skipped, as the
      // toolkit resizes to positive ones only.
      if (flags & SWP_FRAMECHANGED) w->recompute_frame(hwnd);
      if (!(flags & SWP_NOSIZE) && cx > 0 && cy > 0) gtk_window_resize(g, cx, cy);
      if (!(flags & SWP_NOMOVE)) gtk_window_move(g, x, y);
    });
    return true;
  }
  bool release_capture() override {
    // Ends a grab on the pointer, so that a move or size drag begun next can take the pointer
    // itself.
    on_loop([] {
      if (GdkDisplay* d = gdk_display_get_default())
        gdk_seat_ungrab(gdk_display_get_default_seat(d));
    });
    return true;
  }
  // The caller fills in length beforehand; with another size the structure is refused and left
  // untouched.
  bool get_window_placement(HWND hwnd, PLACEMENT* placement) override {
    auto w = host_.find(hwnd);
    if (!w || placement->length != sizeof(PLACEMENT)) return false;
    *placement = w->placement();
    return true;
  }
  // A handle is the place in the toolkit's list plus one, which keeps 0 free for no monitor:
  // handle 2 is read back as entry 1. The list is read anew on each call, so a handle holds only
  // while the monitors stay the same.
  HMONITOR monitor_from_rect(const RECT& rect, std::uint32_t) override {
    const std::vector<RECT> all = monitors(false);
    return static_cast<HMONITOR>(nearest_monitor(all, rect) + 1);
  }
  bool get_monitor_info(HMONITOR monitor, MONITORINFO* info) override {
    // Off the loop both lists are empty, so any handle lies beyond their size and the answer is
    // false.
    const std::vector<RECT> all = monitors(false), work = monitors(true);
    if (monitor == 0 || monitor > all.size() || info->cbSize != sizeof(MONITORINFO)) return false;
    info->rcMonitor = all[monitor - 1];
    info->rcWork = work[monitor - 1];
    return true;
  }
  std::uintptr_t sh_app_bar_message(UINT, APPBARDATA*) override { return 0; }
  std::int32_t dwm_set_window_attribute(HWND hwnd, std::uint32_t attribute, const void* value,
                                        std::uint32_t size) override {
    constexpr std::int32_t REFUSED = -2147024809;  // E_INVALIDARG
    if (!host_.find(hwnd) || size != 4) return REFUSED;
    if (attribute != DWMWA_USE_IMMERSIVE_DARK_MODE)
      return REFUSED;  // this desktop takes no colours
    std::int32_t dark = 0;
    std::memcpy(&dark, value, 4);
    // The setting belongs to the toolkit and not to one window, so hwnd only has to be known: the
    // change shows in the program's other windows and dialogs too.
    on_loop([dark] {
      if (GtkSettings* s = gtk_settings_get_default()) {
        g_object_set(s, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
      }
    });
    return 0;
  }
  bool is_window(HWND hwnd) override { return host_.find(hwnd) != nullptr; }
  bool destroy_window(HWND hwnd) override {
    auto w = host_.find(hwnd);
    if (!w) return false;
    w->destroy();
    return true;
  }

 private:
  // The monitors' rectangles, or their work areas; read on the loop.
  static std::vector<RECT> monitors(bool work) {
    std::vector<RECT> all;
    // The toolkit may be asked on the loop only; elsewhere the empty list stands for not known.
    if (!on_loop_thread()) return all;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return all;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkRectangle r{};
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (work) {
        gdk_monitor_get_workarea(m, &r);
      } else {
        gdk_monitor_get_geometry(m, &r);
      }
      // From a corner and a size to two corners: x 1920 with width 1280 gives left 1920 and right
      // 3200.
      all.push_back({r.x, r.y, r.x + r.width, r.y + r.height});
    }
    return all;
  }

  GtkHost& host_;
};

// ---- The display's list of windows -----------------------------------------------------

class X11Windows : public TopWindows {
 public:
  ~X11Windows() override {
    if (display_) XCloseDisplay(display_);
  }
  std::vector<WindowHandle> list() override {
    const std::lock_guard<std::mutex> hold(lock_);
    std::vector<WindowHandle> all;
    if (!open()) return all;
    const Window root = DefaultRootWindow(display_);
    // The stacking list is tried first because it tells what lies in front; the other is in the
    // order the windows were first mapped. Both end with the topmost or newest, hence the
    // reversal: a, b, c becomes c, b, a.
    for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
      all = windows_of(root, name);
      if (!all.empty()) {
        std::reverse(all.begin(), all.end());  // front to back
        return all;
      }
    }
    // No window manager keeps a list: the root's children, front to back.
    Window parent = 0, ignored = 0;
    Window* children = nullptr;
    unsigned n = 0;
    if (XQueryTree(display_, root, &ignored, &parent, &children, &n)) {
      // The children come bottom first. The unsigned i runs from n down to 1 and reads entry i -
      // 1, so it does not have to pass below zero to stop.
      for (unsigned i = n; i > 0; --i) all.push_back(children[i - 1]);
      if (children) XFree(children);
    }
    return all;
  }
  bool visible(WindowHandle w) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!open()) return false;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display_, w, &a)) return false;
    // A minimised window is usually unmapped, yet it counts as visible here; minimised() tells the
    // two apart.
    return a.map_state == IsViewable || hidden(w);
  }
  int caption_length(WindowHandle w) override {
    // This room is far beyond the 4096 bytes that text_property reads, so nothing is cut off
    // before the count.
    const std::string c = caption(w, 1 << 20);
    int n = 0;
    // Counts the bytes that begin a UTF-8 character; those that continue one have 10 as their top
    // bits. An é is the two bytes C3 A9 and counts once.
    for (const unsigned char ch : c) n += (ch & 0xC0) != 0x80;
    return n;
  }
  std::string caption(WindowHandle w, int room) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!open() || room <= 1) return "";
    std::string name = text_property(w, "_NET_WM_NAME");
    if (name.empty()) name = text_property(w, "WM_NAME");
    // At most room - 1 characters, never cut inside one.
    int chars = 0;
    std::size_t i = 0;
    for (; i < name.size(); ++i) {
      // With room 3 and the name aéb, a and é make 2 characters and b would make 3, which is over
      // room - 1. The loop stops at byte 3, so both bytes of é are kept.
      if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && ++chars > room - 1) break;
    }
    return name.substr(0, i);
  }
  std::string class_name(WindowHandle w, int room) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!open()) return "";
    XClassHint hint{};
    std::string cls;
    if (XGetClassHint(display_, w, &hint)) {
      if (hint.res_class) cls = hint.res_class;
      // Xlib allocated both strings, so the unused name has to be freed as well.
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
    }
    return cls.substr(0, room > 0 ? static_cast<std::size_t>(room - 1) : 0);
  }
  bool minimised(WindowHandle w) override {
    const std::lock_guard<std::mutex> hold(lock_);
    return open() && hidden(w);
  }
  std::uint32_t process(WindowHandle w) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!open()) return 0;
    // The property is set by the program that made the window; a window without it gives 0.
    const std::vector<unsigned long> pid = cardinals(w, "_NET_WM_PID", XA_CARDINAL);
    return pid.empty() ? 0 : static_cast<std::uint32_t>(pid[0]);
  }
  void show(WindowHandle w, int) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!open()) return;
    // The command is not looked at: mapping also brings back an iconified window. The flush
    // matters because no event loop runs on this connection to send what Xlib has buffered.
    XMapRaised(display_, w);
    XFlush(display_);
  }
  void bring_forward(WindowHandle w) override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (!open()) return;
    // The desktop's activate request, as a pager sends it.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    // Source 2 names the sender as a pager, whose request stands for a direct wish of the user;
    // window managers may hold back one from an ordinary program.
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    // The message goes to the root window with these masks because that is where the window
    // manager listens; the window meant is named inside the event.
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XRaiseWindow(display_, w);
    XFlush(display_);
  }

 private:
  bool open() {
    // Tried once only: after a failure the calls answer empty at once, without a new attempt each
    // time.
    if (!display_ && !tried_) {
      tried_ = true;
      display_ = XOpenDisplay(nullptr);
    }
    return display_ != nullptr;
  }
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  std::vector<unsigned long> cardinals(Window w, const char* name, Atom type) {
    std::vector<unsigned long> out;
    Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // At most 4096 values are read, so a longer list is cut there. A missing property or one of
    // another type comes out as an empty list.
    if (XGetWindowProperty(display_, w, atom(name), 0, 4096, False, type, &got, &format, &n, &after,
                           &data) == Success &&
        data) {
      if (format == 32) {
        // For format 32 Xlib hands over unsigned longs whatever their width, 8 bytes each on a
        // 64-bit Linux system, and n counts items. Reading 32-bit integers here would mix up the
        // values.
        const auto* v = reinterpret_cast<unsigned long*>(data);
        out.assign(v, v + n);
      }
      XFree(data);
    }
    return out;
  }
  std::vector<WindowHandle> windows_of(Window root, const char* name) {
    std::vector<WindowHandle> out;
    for (const unsigned long w : cardinals(root, name, XA_WINDOW)) out.push_back(w);
    return out;
  }
  std::string text_property(Window w, const char* name) {
    std::string out;
    Atom got = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // Any type is taken, so that both UTF-8 titles and the older kind of string get through, as
    // long as they come in bytes. The length is in units of four bytes, so at most 4096 are read.
    if (XGetWindowProperty(display_, w, atom(name), 0, 1024, False, AnyPropertyType, &got, &format,
                           &n, &after, &data) == Success &&
        data) {
      if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
    }
    return out;
  }
  bool hidden(Window w) {
    // A window manager may keep either record, so both are asked: the hidden mark in the state
    // list, then the older WM_STATE, whose first value is the state and whose type bears the same
    // name.
    for (const unsigned long s : cardinals(w, "_NET_WM_STATE", XA_ATOM)) {
      if (s == atom("_NET_WM_STATE_HIDDEN")) return true;
    }
    const std::vector<unsigned long> state = cardinals(w, "WM_STATE", atom("WM_STATE"));
    return !state.empty() && state[0] == IconicState;
  }

  // Around the connection, which is this class's own and not the toolkit's, so the calls do not
  // need the loop. The private helpers expect the lock to be held. It cannot be taken twice by one
  // thread, which is why caption_length leaves the locking to caption.
  std::mutex lock_;
  Display* display_ = nullptr;
  bool tried_ = false;
};

// ---- The window's workings ----------------------------------------------------------------

LRESULT ToolkitProcedure::operator()(HWND, UINT msg, WPARAM wparam, LPARAM) {
  GtkWindow* g = window_->gtk();
  // Answered ahead of the check on g, since it only sets a flag and needs no toolkit window.
  if (msg == WM_NCCALCSIZE) {
    window_->keep_frame();
    return 0;
  }
  if (!g) return 0;
  if (msg == WM_CLOSE) {
    gtk_window_close(g);
    return 0;
  }
  if (msg != WM_SYSCOMMAND) return 0;
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  GdkModifierType buttons{};
  // The pointer's place is asked of the device, as the message's own position is not used. The
  // drags below want it in root coordinates, hence the root window.
  gdk_window_get_device_position(
      gdk_screen_get_root_window(gdk_display_get_default_screen(display)), pointer, &x, &y,
      &buttons);
  // The system's loops follow a held button: one that is up already ends
  // the gesture before it starts.
  if (!(buttons & GDK_BUTTON1_MASK)) return 0;
  // A posted message runs outside any input event, in which case this gives the toolkit's value
  // for the current time.
  const guint32 time = gtk_get_current_event_time();
  if (wparam == 0xF012) {
    gtk_window_begin_move_drag(g, 1, x, y, time);
    return 0;
  }
  // Indexed by the low four bits of a size command: SC_SIZE + 5 is the north-east corner. Entry 0
  // only fills the place, as the check below lets 1 to 8 through.
  static constexpr GdkWindowEdge EDGES[9] = {
      GDK_WINDOW_EDGE_WEST,  GDK_WINDOW_EDGE_WEST,       GDK_WINDOW_EDGE_EAST,
      GDK_WINDOW_EDGE_NORTH, GDK_WINDOW_EDGE_NORTH_WEST, GDK_WINDOW_EDGE_NORTH_EAST,
      GDK_WINDOW_EDGE_SOUTH, GDK_WINDOW_EDGE_SOUTH_WEST, GDK_WINDOW_EDGE_SOUTH_EAST};
  const WPARAM edge = wparam & 0xF;
  if ((wparam & 0xFFF0) == SC_SIZE && edge >= 1 && edge <= 8) {
    gtk_window_begin_resize_drag(g, EDGES[edge], 1, x, y, time);
  }
  return 0;
}

// Finds out whether the procedure in place lets the question through to the toolkit's own: framed_
// is cleared first, and keep_frame sets it again if it does. The rectangle is there for the
// procedure to work on; what it writes back is not read.
void GtkWebWindow::recompute_frame(HWND hwnd) {
  RECT r = rect();
  NCCALCSIZE_PARAMS params{};
  params.rgrc[0] = r;
  framed_ = false;
  if (WindowProcedure* p = procedure_at(procedure())) {
    (*p)(hwnd, WM_NCCALCSIZE, 1, reinterpret_cast<LPARAM>(&params));
  }
  if (!window_) return;
  GtkWindow* g = GTK_WINDOW(window_);
  // A window that loses its frame keeps the place it was given (or the one
  // its frame had), so that the box it is given and the box it reports are
  // the same.
  int x = 0, y = 0;
  gtk_window_get_position(g, &x, &y);
  if (spec_.x && spec_.y) x = *spec_.x, y = *spec_.y;
  const bool had = gtk_window_get_decorated(g);
  gtk_window_set_decorated(g, framed_);
  // Only the step from framed to frameless needs the move. A window that is maximised, or about to
  // be, is left where the window manager puts it.
  if (had && !framed_ && !zoomed_ && !maximising_) gtk_window_move(g, x, y);
}

// The order matters: the script and its message handler are in the content manager before the view
// exists, and the signals are connected before the load and the show, so the first map and the
// first load are not missed.
void GtkWebWindow::build(WebKitWebContext* context, const StartSpec& start,
                         const HostSettings& settings) {
  settings_ = settings;
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* g = GTK_WINDOW(window_);
  gtk_window_set_title(g, spec_.title.c_str());
  gtk_window_set_default_size(g, spec_.width, spec_.height);
  GdkGeometry hints{};
  hints.min_width = spec_.min_width;
  hints.min_height = spec_.min_height;
  gtk_window_set_geometry_hints(g, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (spec_.x && spec_.y) {
    gtk_window_move(g, *spec_.x, *spec_.y);
  } else {
    gtk_window_set_position(g, GTK_WIN_POS_CENTER);
  }
  // The normal rectangle until the window reports one: where it is put,
  // or centred on the primary screen's work area.
  int nx = spec_.x.value_or(0), ny = spec_.y.value_or(0);
  // A place counts only when both coordinates are given. On a work area 1920 wide starting at 0, a
  // window 1000 wide gets x 460. With no monitor a stays zero and the box is centred on the
  // origin.
  if (!spec_.x || !spec_.y) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* m = gdk_display_get_primary_monitor(display);
    if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
    GdkRectangle a{};
    if (m) gdk_monitor_get_workarea(m, &a);
    nx = a.x + (a.width - spec_.width) / 2;
    ny = a.y + (a.height - spec_.height) / 2;
  }
  {
    const std::lock_guard<std::mutex> hold(lock_);
    normal_ = rect_ = {nx, ny, nx + spec_.width, ny + spec_.height};
  }
  if (spec_.maximized) {
    maximising_ = true;
    gtk_window_maximize(g);
  }
  if (start.icon) gtk_window_set_icon_from_file(g, start.icon->c_str(), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start, so the object is there before the page's own scripts run, and in
  // the top frame only, so framed pages do not get it.
  WebKitUserScript* bridge =
      webkit_user_script_new(BRIDGE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // The detail after the colons is the handler's name and must match the one registered below and
  // the one the script looks up. Connecting before registering leaves no moment in which a message
  // finds nobody listening.
  g_signal_connect(content, "script-message-with-reply-received::qvWindow", G_CALLBACK(on_message),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qvWindow",
                                                                         nullptr);

  WebKitSettings* web = webkit_settings_new();
  g_object_set(web, "enable-developer-extras", start.developer ? TRUE : FALSE,
               "allow-file-access-from-file-urls", settings.file_access ? TRUE : FALSE,
               "allow-universal-access-from-file-urls", settings.file_access ? TRUE : FALSE,
               "javascript-can-open-windows-automatically", FALSE, nullptr);
  // The context and the content manager can be given to a view only as it is made, hence the
  // general constructor. The view holds references of its own, so those to the settings and the
  // content manager are dropped afterwards.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content, "settings", web, nullptr));
  g_object_unref(web);
  g_object_unref(content);
  GdkRGBA background{};
  if (gdk_rgba_parse(&background, spec_.background.c_str())) {
    webkit_web_view_set_background_color(view_, &background);
  }
  // The container takes over the view's floating reference, so the view is destroyed with the
  // window.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "map-event", G_CALLBACK(on_map), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide), this);
  // No context menu of the engine's own.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                   nullptr);

  webkit_web_view_load_uri(view_, spec_.url.c_str());
  gtk_widget_show_all(window_);
}

void GtkWebWindow::read_box() {
  if (!window_) return;
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  GdkWindow* gdk = gtk_widget_get_window(window_);
  const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
  // The state is asked of the window besides the stored flags, because a box may be reported
  // before the state event that sets them. Without this a maximised box could be kept as the
  // normal one.
  const bool special = state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_ICONIFIED |
                                GDK_WINDOW_STATE_FULLSCREEN);
  const std::lock_guard<std::mutex> hold(lock_);
  rect_ = {x, y, x + w, y + h};
  if (!maximised_ && !iconic_ && !special && !maximising_) normal_ = rect_;
}

gboolean GtkWebWindow::on_map(GtkWidget* widget, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // A window is mapped again when it comes back from being iconified; it is entered and announced
  // the first time only.
  if (w->mapped_once_) return FALSE;
  w->mapped_once_ = true;
  // The X window exists by the time of the map event. The handle is stored and entered with the
  // host, and the box read, before the shown handler runs, as that may already use the window
  // operations.
  const HWND xid = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
  w->xid_ = xid;
  g_host->shown(xid, w->shared_from_this());
  w->read_box();
  if (w->shown_) w->shown_();
  return FALSE;
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (w->closing_) w->closing_();
  // FALSE lets the toolkit go on to destroy the window: the handler is told of the close but
  // cannot refuse it.
  return FALSE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // The object may go with the last reference below.
  std::shared_ptr<GtkWebWindow> keep = w->shared_from_this();
  {
    // Wakes those waiting for a load, who would otherwise sleep out their whole time.
    const std::lock_guard<std::mutex> hold(w->lock_);
    w->gone_ = true;
    w->changed_.notify_all();
  }
  // Posted tasks test these pointers, so clearing them keeps the tasks off destroyed widgets.
  w->window_ = nullptr;
  w->view_ = nullptr;
  g_host->gone(w->xid_.load());
}

gboolean GtkWebWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  const bool max = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  const bool iconic = event->new_window_state & GDK_WINDOW_STATE_ICONIFIED;
  {
    const std::lock_guard<std::mutex> hold(w->lock_);
    w->maximised_ = max;
    w->iconic_ = iconic;
  }
  w->zoomed_ = max && !iconic;
  // Cleared by the maximised state alone: an event about another state, such as the focus, may
  // come first while the request is still under way.
  if (max) w->maximising_ = false;
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<GtkWebWindow*>(self)->read_box();
  return FALSE;
}

void GtkWebWindow::on_load(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  // WebKit ends a failed load with this event too, so loads_ counts loads that are over, not loads
  // that succeeded.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* w = static_cast<GtkWebWindow*>(self);
  const std::lock_guard<std::mutex> hold(w->lock_);
  ++w->loads_;
  w->changed_.notify_all();
}

gboolean GtkWebWindow::on_decide(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
  // FALSE leaves ordinary navigations and responses to WebKit's own handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
  auto* w = static_cast<GtkWebWindow*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && w->settings_.open_outside) w->settings_.open_outside(uri);
  // Ignored even when nobody is set to open the address outside, so no second web window appears.
  // TRUE tells WebKit that the decision has been made.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                  WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  JSCContext* context = jsc_value_get_context(message);
  bool answer = false;
  // Only the program's own page, on its loopback address, drives the window.
  const char* now = w->view_ ? webkit_web_view_get_uri(w->view_) : nullptr;
  const std::string own = origin_of(w->spec_.url);
  // Compares where the view is now with the address the window was made for. The port is part of
  // the origin, so a page on 8081 does not pass for one on 8080, and after a navigation elsewhere
  // the calls are no longer passed on.
  const bool ours = now && own.rfind("http://127.0.0.1:", 0) == 0 && origin_of(now) == own;
  if (ours && w->spec_.api && jsc_value_is_object(message)) {
    JSCValue* op = jsc_value_object_get_property(message, "op");
    JSCValue* arg = jsc_value_object_get_property(message, "arg");
    char* op_text = jsc_value_is_string(op) ? jsc_value_to_string(op) : nullptr;
    // The argument travels as JSON text: a string arrives with its quotes, and one the page left
    // out as null.
    char* arg_json = jsc_value_to_json(arg, 0);
    const std::string name = op_text ? op_text : "";
    // Only this question has an answer of its own. The other operations reply false whatever came
    // of them, and the bridge script does not hand that reply to the page.
    if (name == "maximized") {
      answer = w->spec_.api->maximized();
    } else {
      w->spec_.api->call(name, arg_json ? arg_json : "null");
    }
    g_free(op_text);
    g_free(arg_json);
    g_object_unref(op);
    g_object_unref(arg);
  }
  // A reply goes out for refused messages too; without one the page's promise would stay open.
  JSCValue* value = jsc_value_new_boolean(context, answer);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  return TRUE;
}

// Asks where a download goes, suggesting its name's last path element.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  const std::string name = last_path_element(suggested ? suggested : "");
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
  // This runs a loop of its own until the user answers, so other events and posted tasks are
  // handled in the meantime.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser));
    // The chooser has already asked about replacing a file, so WebKit is told not to refuse one
    // that exists.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(chooser);
  return TRUE;
}

// ---- The folder chooser ---------------------------------------------------------------

// Runs `f` on the loop and waits for it, at most `seconds` when given (a
// loop that has ended runs nothing); never on the loop itself. Whether it ran.
bool on_loop_and_wait(const std::function<void()>& f,
                      std::optional<double> seconds = std::nullopt) {
  if (on_loop_thread()) throw DialogError("the window's loop cannot wait for itself", -1);
  struct Done {
    std::mutex lock;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the task, which may run after a wait that ran out has returned; f is copied for
  // the same reason. What f refers to must last as long: the clipboard passes its payloads by
  // shared_ptr, and the folder dialog, which captures this, sets no limit.
  auto done = std::make_shared<Done>();
  post([f, done] {
    f();
    const std::lock_guard<std::mutex> hold(done->lock);
    done->done = true;
    done->cv.notify_all();
  });
  std::unique_lock<std::mutex> hold(done->lock);
  if (!seconds) {
    done->cv.wait(hold, [&] { return done->done; });
    return true;
  }
  return done->cv.wait_for(hold, std::chrono::duration<double>(*seconds),
                           [&] { return done->done; });
}

// The toolkit's folder chooser, made and shown on the loop when `show` is
// called from the dialog's own thread, which then waits for the answer.
class GtkFolderDialog : public FolderDialog {
 public:
  // Options and texts are only stored; the toolkit sees them when show makes the chooser.
  std::uint32_t options() override { return options_; }
  void set_options(std::uint32_t options) override { options_ = options; }
  void set_title(const std::string& title) override { title_ = title; }
  void set_ok_label(const std::string& label) override { label_ = label; }
  void set_folder(const std::string& path) override {
    std::error_code ec;
    if (!fs::is_directory(path, ec)) throw DialogError("no such folder to start in", 2);
    folder_ = path;
  }

  // Waits twice: for the chooser to be made on the loop, then for the user's answer, which the
  // signal handlers bring while the loop runs on. It must therefore be called from another thread;
  // on the loop the first wait throws.
  bool show(WindowHandle owner) override {
    struct Answer {
      std::mutex lock;
      std::condition_variable cv;
      std::optional<bool> chosen;
      std::string path;
    };
    auto answer = std::make_shared<Answer>();
    on_loop_and_wait([this, owner, answer] {
      const bool folders = (options_ & FOS_PICKFOLDERS) != 0;
      GtkWidget* dialog = gtk_file_chooser_dialog_new(
          title_.empty() ? nullptr : title_.c_str(), nullptr,
          folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
          nullptr);
      // The texts are the caller's plain words, never mnemonics.
      GtkWidget* cancel = gtk_dialog_add_button(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL);
      gtk_button_set_use_underline(GTK_BUTTON(cancel), TRUE);
      GtkWidget* ok = gtk_dialog_add_button(
          GTK_DIALOG(dialog), label_.empty() ? "_Select" : label_.c_str(), GTK_RESPONSE_ACCEPT);
      gtk_button_set_use_underline(GTK_BUTTON(ok), label_.empty());
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog),
                                      (options_ & FOS_FORCEFILESYSTEM) != 0);
      if (!folder_.empty())
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder_.c_str());
      if (owner != 0) {
        if (const auto w = g_host->find(owner); w && w->gtk()) {
          // Keeps the dialog above its owner and destroys it with the owner, which the destroy
          // handler below turns into a false answer. A handle that is not one of the host's
          // windows gets neither.
          gtk_window_set_transient_for(GTK_WINDOW(dialog), w->gtk());
          gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
        }
      }
      gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
      // One heap copy serves both handlers. It is freed by the destroy connection's notify, when
      // the dialog drops its handlers, and so after the response handler is done with it.
      auto* keep = new std::shared_ptr<Answer>(answer);
      g_signal_connect(dialog, "response",
                       G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                         auto& a = *static_cast<std::shared_ptr<Answer>*>(data);
                         std::string path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                           if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                             path = name;
                             g_free(name);
                           }
                         }
                         {
                           const std::lock_guard<std::mutex> hold(a->lock);
                           if (!a->chosen) {
                             a->chosen = response == GTK_RESPONSE_ACCEPT;
                             a->path = std::move(path);
                             a->cv.notify_all();
                           }
                         }
                         // Destroying runs the destroy handler at once, and that takes the same
                         // lock, so this has to stand outside the block above. The handler finds
                         // chosen set and leaves the first answer as it is.
                         gtk_widget_destroy(GTK_WIDGET(d));
                       }),
                       keep);
      // A dialog that goes with its window, unanswered, was closed.
      g_signal_connect_data(
          dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto& a = *static_cast<std::shared_ptr<Answer>*>(data);
            const std::lock_guard<std::mutex> hold(a->lock);
            if (!a->chosen) {
              a->chosen = false;
              a->cv.notify_all();
            }
          }),
          keep,
          [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Answer>*>(data); },
          GConnectFlags(0));
      gtk_widget_show_all(dialog);
      gtk_window_present(GTK_WINDOW(dialog));
    });
    std::unique_lock<std::mutex> hold(answer->lock);
    answer->cv.wait(hold, [&] { return answer->chosen.has_value(); });
    // The path is empty after a cancel, so result() does not give the choice of an earlier show.
    result_ = answer->path;
    return *answer->chosen;
  }

  std::string result() override { return result_; }
  void release() noexcept override {}

 private:
  std::uint32_t options_ = 0;
  std::string title_, label_, folder_, result_;
};

std::unique_ptr<FolderDialog> GtkHost::folder_dialog() {
  // Without a window there is no running loop to make the chooser, and show would wait without
  // end.
  if (!window_up()) return nullptr;
  return std::make_unique<GtkFolderDialog>();
}

// ---- The clipboard ---------------------------------------------------------------------

// The display's clipboard: payloads set between open and close are offered
// together at the close, on the loop, and marked for a clipboard manager to
// keep after the program ends.
class GtkClipboardForm : public Clipboard {
 public:
  // A second open before the close is refused, so two callers cannot mix their payloads.
  bool open() override {
    const std::lock_guard<std::mutex> hold(lock_);
    if (open_) return false;
    open_ = true;
    emptied_ = false;
    staged_.clear();
    return true;
  }
  // Noted for the close: an empty with nothing set after it clears the display's clipboard, while
  // a close without either leaves what is there.
  bool empty() override {
    const std::lock_guard<std::mutex> hold(lock_);
    emptied_ = true;
    staged_.clear();
    return true;
  }
  // The numbers are fixed ones of this class. An unknown name gives 0, which set refuses because
  // it has no target.
  std::uint32_t register_format(const std::string& name) override {
    if (name == DROP_EFFECT_FORMAT) return DROP_EFFECT;
    if (name == PNG_FORMAT) return PICTURE;
    return 0;
  }
  bool set(std::uint32_t format, std::string payload) override {
    // Refusing here means that target_of has an answer for each payload staged, which close relies
    // on.
    if (target_of(format) == nullptr) return false;
    const std::lock_guard<std::mutex> hold(lock_);
    if (!open_) return false;
    staged_.emplace_back(format, std::move(payload));
    return true;
  }
  void close() override {
    auto staged = std::make_shared<std::vector<std::pair<std::uint32_t, std::string>>>();
    bool emptied = false;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      if (!open_) return;
      // The payloads are moved out so that the lock is free during the wait. open_ stays true
      // until the end, which keeps others out while they are handed over.
      staged->swap(staged_);
      emptied = emptied_;
    }
    if (!staged->empty() || emptied) {
      // A window closing meanwhile ends the loop: the wait is bounded, and
      // the payloads go with the task whenever it runs.
      on_loop_and_wait(
          [staged] {
            GtkClipboard* board = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            if (staged->empty()) {
              gtk_clipboard_clear(board);
              return;
            }
            std::vector<GtkTargetEntry> targets;
            auto* held = new std::vector<std::string>();
            for (auto& [format, payload] : *staged) {
              // The info number is the payload's index in held, by which the callback finds the
              // bytes: of two payloads the first gets 0 and the second 1.
              targets.push_back(
                  {const_cast<gchar*>(target_of(format)), 0, static_cast<guint>(held->size())});
              held->push_back(std::move(payload));
            }
            const gboolean taken = gtk_clipboard_set_with_data(
                board, targets.data(), static_cast<guint>(targets.size()),
                [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer owner) {
                  const std::string& bytes = (*static_cast<std::vector<std::string>*>(owner))[info];
                  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                         reinterpret_cast<const guchar*>(bytes.data()),
                                         static_cast<gint>(bytes.size()));
                },
                [](GtkClipboard*, gpointer owner) {
                  delete static_cast<std::vector<std::string>*>(owner);
                },
                held);
            // The toolkit calls neither callback when it could not take the clipboard, so held has
            // to be freed here. Otherwise the second callback frees it, once the contents are
            // replaced or cleared.
            if (!taken) {
              delete held;
              return;
            }
            gtk_clipboard_set_can_store(board, nullptr, 0);
          },
          CLOSE_WAIT);
    }
    const std::lock_guard<std::mutex> hold(lock_);
    open_ = false;
  }

 private:
  static constexpr std::uint32_t DROP_EFFECT = 0xC001, PICTURE = 0xC002;
  static constexpr double CLOSE_WAIT = 5;
  static const char* target_of(std::uint32_t format) {
    // These are the names by which other programs ask for the contents. The bytes go out
    // unchanged, so a payload must already be in its target's form.
    switch (format) {
      case CF_HDROP:
        return "text/uri-list";
      case DROP_EFFECT:
        return "x-special/gnome-copied-files";
      case PICTURE:
        return "image/png";
      default:
        return nullptr;
    }
  }

  std::mutex lock_;
  bool open_ = false, emptied_ = false;
  std::vector<std::pair<std::uint32_t, std::string>> staged_;
};

Clipboard* GtkHost::clipboard() {
  if (!window_up()) return nullptr;
  // One board serves the whole program, so its open_ flag holds for all callers.
  static GtkClipboardForm board;
  return &board;
}

GtkHost::GtkHost() : ops_(std::make_unique<GtkOps>(*this)), top_(std::make_unique<X11Windows>()) {}
WindowOps& GtkHost::ops() { return *ops_; }
TopWindows& GtkHost::top_windows() { return *top_; }

void GtkHost::start(const StartSpec& spec) {
  if (!opened_) throw std::runtime_error("no display is open");
  std::error_code ec;
  fs::create_directories(spec.storage, ec);
  const std::string data = (fs::path(spec.storage) / "data").string();
  const std::string cache = (fs::path(spec.storage) / "cache").string();
  WebKitWebsiteDataManager* manager =
      spec.private_mode
          ? webkit_website_data_manager_new_ephemeral()
          : webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                            "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  if (settings_.downloads) {
    g_signal_connect(context, "download-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                       g_signal_connect(download, "decide-destination",
                                        G_CALLBACK(decide_destination), nullptr);
                     }),
                     nullptr);
  }
  std::vector<std::shared_ptr<GtkWebWindow>> windows;
  {
    const std::lock_guard<std::mutex> hold(lock_);
    // The local list holds the windows for as long as the loop runs, since the signal handlers
    // have only bare pointers. They are counted before the first is built, so one that closes
    // early does not end the loop for the rest.
    windows.swap(pending_);
    open_ += static_cast<int>(windows.size());
  }
  // With no window nothing would call gtk_main_quit, and the loop would not end.
  if (windows.empty()) {
    g_object_unref(context);
    return;
  }
  for (const auto& w : windows) w->build(context, spec, settings_);
  gtk_main();
  // Everything the loop still holds for the windows runs out before the
  // windows themselves go.
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
  g_object_unref(context);
}

}  // namespace
}  // namespace tolmar::platform

// C linkage and default visibility let the program find this by its plain name in the loaded
// module. The first call makes the host, and later ones return the same; it is not deleted.
extern "C" __attribute__((visibility("default"))) tolmar::platform::WebViewHost*
tolmar_webview_host() {
  using tolmar::platform::g_host;
  using tolmar::platform::GtkHost;
  if (!g_host) g_host = new GtkHost();
  return g_host;
}
