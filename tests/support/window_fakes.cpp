/*
 * Stands in for the Windows desktop, the registry and the web-view host, so that window code can
 * be tested without any of them. Each of the three fakes installs itself for the process when made
 * and takes itself away when destroyed. Tests set the public fields that decide the answers and
 * read back the ones that record the calls. Window messages either go straight to a window's
 * procedure or wait in a queue until the test pumps it. The web window reports loading and closing
 * through one condition variable, which the waiting calls sleep on.
 */
#include "tests/support/window_fakes.hpp"

#include <cstring>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace tolmar::test {
namespace {

// The form tests compare with: message 5 with parameters 1 and 2 reads "5 1 2".
std::string text_of(win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) {
  return std::to_string(msg) + " " + std::to_string(wparam) + " " + std::to_string(lparam);
}

}  // namespace

win::LRESULT RecordingProcedure::operator()(win::HWND, win::UINT msg, win::WPARAM wparam,
                                            win::LPARAM lparam) {
  got.push_back(text_of(msg, wparam, lparam));
  return answer;
}

// ---- Window operations -----------------------------------------------------------

FakeWindowOps::FakeWindowOps() { platform::set_window_ops(this); }
FakeWindowOps::~FakeWindowOps() { platform::set_window_ops(nullptr); }

win::HWND FakeWindowOps::add(win::HWND hwnd) { return add(hwnd, Window{}); }

win::HWND FakeWindowOps::add(win::HWND hwnd, Window w) {
  // A window given no procedure gets `first`, so there is something to replace and to pass
  // messages on to. Adding a handle again replaces its window.
  if (w.procedure == 0) w.procedure = platform::address_of(&first);
  const std::lock_guard<std::mutex> hold(lock);
  windows[hwnd] = w;
  return hwnd;
}

// Delivers in the order of posting, and goes on until the queue is empty, so messages posted by a
// procedure on the way are delivered in the same call.
void FakeWindowOps::pump() {
  for (;;) {
    std::tuple<win::HWND, win::UINT, win::WPARAM, win::LPARAM> m;
    {
      // Released before sending, because send_message takes the same mutex, which cannot be locked
      // twice by one thread.
      const std::lock_guard<std::mutex> hold(lock);
      if (posted.empty()) return;
      m = posted.front();
      posted.pop_front();
    }
    send_message(std::get<0>(m), std::get<1>(m), std::get<2>(m), std::get<3>(m));
  }
}

win::LRESULT FakeWindowOps::get_window_long_ptr(win::HWND hwnd, int index) {
  const std::lock_guard<std::mutex> hold(lock);
  const auto w = windows.find(hwnd);
  return w != windows.end() && index == win::GWLP_WNDPROC ? w->second.procedure : 0;
}

win::LRESULT FakeWindowOps::set_window_long_ptr(win::HWND hwnd, int index, win::LRESULT value) {
  const std::lock_guard<std::mutex> hold(lock);
  calls.push_back("set_window_long_ptr " + std::to_string(index));
  const auto w = windows.find(hwnd);
  if (w == windows.end() || index != win::GWLP_WNDPROC) return 0;
  // Hands back the procedure it replaces, as Windows does, so that the new one can pass messages
  // on to it.
  return std::exchange(w->second.procedure, value);
}

win::LRESULT FakeWindowOps::send_message(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                         win::LPARAM lparam) {
  win::LRESULT procedure = 0;
  {
    // Only the lookup is locked. The procedure runs without the lock, as it may well call back
    // into these operations. A message to an unknown window is still recorded, and answered with
    // 0.
    const std::lock_guard<std::mutex> hold(lock);
    calls.push_back("send " + text_of(msg, wparam, lparam));
    const auto w = windows.find(hwnd);
    if (w == windows.end()) return 0;
    procedure = w->second.procedure;
  }
  return call_window_proc(procedure, hwnd, msg, wparam, lparam);
}

// Nothing runs until pump(). The handle is not checked here, so posting to an unknown window
// succeeds, and the message comes to nothing when it is sent.
bool FakeWindowOps::post_message(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                 win::LPARAM lparam) {
  const std::lock_guard<std::mutex> hold(lock);
  calls.push_back("post " + text_of(msg, wparam, lparam));
  posted.emplace_back(hwnd, msg, wparam, lparam);
  return true;
}

std::int32_t FakeWindowOps::get_window_long(win::HWND hwnd, int index) {
  const std::lock_guard<std::mutex> hold(lock);
  const auto w = windows.find(hwnd);
  return w != windows.end() && index == win::GWL_STYLE ? w->second.style : 0;
}

// `metrics` holds sizes at 96 dpi: an entry of 8 asked for at 144 gives 12, with fractions cut
// off. The dpi is recorded even for an index without an entry, which gives 0.
int FakeWindowOps::get_system_metrics_for_dpi(int index, std::uint32_t dpi) {
  const std::lock_guard<std::mutex> hold(lock);
  metric_dpis.push_back(static_cast<int>(dpi));
  const auto m = metrics.find(index);
  // Metrics grow with the dpi, as the desktop's do.
  return m == metrics.end() ? 0 : m->second * static_cast<int>(dpi) / 96;
}

std::uint32_t FakeWindowOps::get_dpi_for_window(win::HWND hwnd) {
  const std::lock_guard<std::mutex> hold(lock);
  const auto w = windows.find(hwnd);
  return w != windows.end() ? w->second.dpi : 0;
}

bool FakeWindowOps::show_window(win::HWND hwnd, int command) {
  const std::lock_guard<std::mutex> hold(lock);
  calls.push_back("show " + std::to_string(command));
  const auto w = windows.find(hwnd);
  if (w == windows.end()) return false;
  // Minimizing leaves `zoomed` as it was, so a window can be both. Restoring clears both flags
  // here, so a window minimized from maximized comes back normal.
  if (command == win::SW_MINIMIZE) w->second.iconic = true;
  if (command == win::SW_MAXIMIZE) w->second.zoomed = true, w->second.iconic = false;
  if (command == win::SW_RESTORE) w->second.zoomed = false, w->second.iconic = false;
  return true;
}

bool FakeWindowOps::is_zoomed(win::HWND hwnd) {
  const std::lock_guard<std::mutex> hold(lock);
  // Scripted answers are used up first, one a call. After {true, false} the third call throws if
  // `zoom_script_ends` is set, and otherwise goes by the window's own state, where a minimized
  // window does not count as maximized.
  if (!zoom_script.empty()) {
    const bool z = zoom_script.front();
    zoom_script.pop_front();
    return z;
  }
  if (zoom_script_ends) throw std::runtime_error("the window is gone");
  const auto w = windows.find(hwnd);
  return w != windows.end() && w->second.zoomed && !w->second.iconic;
}

bool FakeWindowOps::get_window_rect(win::HWND hwnd, win::RECT* rect) {
  const std::lock_guard<std::mutex> hold(lock);
  const auto w = windows.find(hwnd);
  if (w == windows.end()) return false;
  *rect = w->second.rect;
  return true;
}

bool FakeWindowOps::set_window_pos(win::HWND hwnd, win::HWND, int x, int y, int cx, int cy,
                                   win::UINT flags) {
  {
    const std::lock_guard<std::mutex> hold(lock);
    calls.push_back("set_window_pos " + std::to_string(x) + " " + std::to_string(y) + " " +
                    std::to_string(cx) + " " + std::to_string(cy) + " " + std::to_string(flags));
  }
  return windows.contains(hwnd);
}

bool FakeWindowOps::release_capture() {
  const std::lock_guard<std::mutex> hold(lock);
  calls.push_back("release_capture");
  return true;
}

bool FakeWindowOps::get_window_placement(win::HWND hwnd, win::PLACEMENT* placement) {
  const std::lock_guard<std::mutex> hold(lock);
  const auto w = windows.find(hwnd);
  // The caller must fill in `length` beforehand, as Windows demands; without it the call fails and
  // the rest is left alone.
  if (w == windows.end() || placement->length != sizeof(win::PLACEMENT)) return false;
  placement->rcNormalPosition = w->second.normal;
  // Minimized is looked at first, so a window that is both reports as minimized.
  placement->showCmd = w->second.iconic   ? win::SW_SHOWMINIMIZED
                       : w->second.zoomed ? win::SW_SHOWMAXIMIZED
                                          : win::SW_SHOWNORMAL;
  return true;
}

win::HMONITOR FakeWindowOps::monitor_from_rect(const win::RECT& rect, std::uint32_t) {
  const std::lock_guard<std::mutex> hold(lock);
  std::vector<win::RECT> all;
  for (const Monitor& m : monitors) all.push_back(m.monitor);
  // A handle is the monitor's index plus one, which keeps 0 free to mean no monitor. With two
  // monitors the handles are 1 and 2, and get_monitor_info takes the one off again.
  return static_cast<win::HMONITOR>(platform::nearest_monitor(all, rect) + 1);
}

bool FakeWindowOps::get_monitor_info(win::HMONITOR monitor, win::MONITORINFO* info) {
  const std::lock_guard<std::mutex> hold(lock);
  if (monitor_info_fails || monitor == 0 || monitor > monitors.size()) return false;
  if (info->cbSize != sizeof(win::MONITORINFO)) return false;
  info->rcMonitor = monitors[monitor - 1].monitor;
  info->rcWork = monitors[monitor - 1].work;
  return true;
}

std::uintptr_t FakeWindowOps::sh_app_bar_message(win::UINT msg, win::APPBARDATA* data) {
  const std::lock_guard<std::mutex> hold(lock);
  // Recorded before the size check, so a question asked with a wrong cbSize is seen by the test
  // but answered with 0.
  app_bar_asks.emplace_back(msg, data->uEdge);
  if (data->cbSize != sizeof(win::APPBARDATA)) return 0;
  if (msg == win::ABM_GETSTATE) return taskbar_state;
  // Any handle but 0 says that an auto-hiding bar sits on that edge; the number itself leads to no
  // window.
  if (msg == win::ABM_GETAUTOHIDEBAREX) return autohide_edges.contains(data->uEdge) ? 0x1234 : 0;
  return 0;
}

std::int32_t FakeWindowOps::dwm_set_window_attribute(win::HWND, std::uint32_t attribute,
                                                     const void* value, std::uint32_t size) {
  const std::lock_guard<std::mutex> hold(lock);
  std::int32_t v = 0;
  // Only four-byte values are copied; an attribute of another size is recorded with the value 0.
  if (size == 4) std::memcpy(&v, value, 4);
  attributes.emplace_back(attribute, v);
  // A refusal is negative, as failed HRESULTs are, and the attempt has been recorded all the same.
  return refused_attributes.contains(attribute) ? -2147024809 : 0;
}

bool FakeWindowOps::is_window(win::HWND hwnd) {
  const std::lock_guard<std::mutex> hold(lock);
  return windows.contains(hwnd);
}

// Sends the procedure no message. From here on the handle is unknown to the other calls.
bool FakeWindowOps::destroy_window(win::HWND hwnd) {
  const std::lock_guard<std::mutex> hold(lock);
  return windows.erase(hwnd) > 0;
}

// ---- Registry ----------------------------------------------------------------------

FakeRegistry::FakeRegistry() { platform::set_registry(this); }
FakeRegistry::~FakeRegistry() { platform::set_registry(nullptr); }

std::optional<platform::RegistryValue> FakeRegistry::read(platform::RegistryRoot root,
                                                          const std::string& path,
                                                          const std::string& name) {
  // Noted before a refusal, so tests can see which paths were tried and in what order. A refused
  // path throws, while a value that is not there gives nullopt, so the caller's two ways out can
  // be tested apart.
  asked.push_back(path);
  if (refused.contains(path)) throw std::runtime_error("access refused");
  const auto v = values.find({root, path, name});
  if (v == values.end()) return std::nullopt;
  return v->second;
}

// ---- Web-view host ------------------------------------------------------------------

platform::Loading FakeWebWindow::wait_loaded(double seconds) {
  // A load that came before the call is seen at once, without waiting. When the window has both
  // loaded and closed, the load wins.
  std::unique_lock<std::mutex> hold(lock);
  changed.wait_for(hold, std::chrono::duration<double>(seconds),
                   [this] { return load_count > 0 || gone; });
  if (load_count > 0) return platform::Loading::LOADED;
  return gone ? platform::Loading::CLOSED : platform::Loading::TIMED_OUT;
}

int FakeWebWindow::loads() {
  const std::lock_guard<std::mutex> hold(lock);
  // A script lets a test play a count that changes between calls; once it is used up, the true
  // count is given.
  if (!load_script.empty()) {
    const int n = load_script.front();
    load_script.pop_front();
    return n;
  }
  return load_count;
}

// Unlike close_now(), this does not call `closing`, and it leaves `destroyed` set so a test can
// tell the two endings apart.
void FakeWebWindow::destroy() {
  const std::lock_guard<std::mutex> hold(lock);
  destroyed = gone = true;
  changed.notify_all();
}

void FakeWebWindow::close() { close_now(); }

bool FakeWebWindow::evaluate(const std::string& script, double) {
  const std::lock_guard<std::mutex> hold(lock);
  scripts.push_back(script);
  // Wakes a test that waits on `changed` for a script to arrive. The script is kept even when
  // `evaluate_ok` makes the call report failure.
  changed.notify_all();
  return evaluate_ok;
}

void FakeWebWindow::finish_load() {
  const std::lock_guard<std::mutex> hold(lock);
  ++load_count;
  changed.notify_all();
}

void FakeWebWindow::close_now() {
  // Called before the lock is taken, so the handler may use this window's own methods. Waiters
  // learn that the window is gone only after it has returned.
  if (closing) closing();
  const std::lock_guard<std::mutex> hold(lock);
  gone = true;
  changed.notify_all();
}

bool FakeWebWindow::wait_gone(double seconds) {
  std::unique_lock<std::mutex> hold(lock);
  return changed.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return gone; });
}

FakeWebViewHost::FakeWebViewHost() { platform::set_webview_host(this); }
FakeWebViewHost::~FakeWebViewHost() { platform::set_webview_host(nullptr); }

std::shared_ptr<platform::WebWindow> FakeWebViewHost::create(const platform::WindowSpec& spec) {
  if (create_throws) throw std::runtime_error("no window can be made here");
  // Held here as well as by the caller, so the test can still look at the window afterwards. A
  // second call replaces it, so `window` is the latest one made.
  window = std::make_shared<FakeWebWindow>(spec);
  return window;
}

// Needs a window from create() first. Like a real event loop, it keeps its thread until the window
// is gone, though for no more than 60 seconds.
void FakeWebViewHost::start(const platform::StartSpec& spec) {
  started = spec;
  if (start_throws) {
    // Marks the window gone before throwing, so threads waiting for a load get CLOSED without
    // sitting out their time.
    window->destroy();
    throw std::runtime_error("the engine would not start");
  }
  // The test's part of the session runs here, on the thread that called start(). If it closes the
  // window, the wait below returns at once.
  if (run) run(*window);
  window->wait_gone(60);
}

}  // namespace tolmar::test
