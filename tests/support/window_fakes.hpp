// Fakes of the window's platform: the desktop's window operations, the
// registry, and the web-view host with its windows. Each puts itself in
// place for its life and records what was asked of it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/platform/registry.hpp"
#include "app/platform/webview.hpp"
#include "app/platform/windowops.hpp"

namespace tolmar::test {

namespace win = platform::win;

// The procedure a window starts with: it records what reaches it.
class RecordingProcedure : public platform::WindowProcedure {
 public:
  win::LRESULT operator()(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                          win::LPARAM lparam) override;
  std::vector<std::string> got;  // "msg wparam lparam"
  win::LRESULT answer = 77;
};

class FakeWindowOps : public platform::WindowOps {
 public:
  struct Window {
    win::RECT rect{0, 0, 1500, 940};
    win::RECT normal{0, 0, 1500, 940};
    bool zoomed = false, iconic = false, visible = true;
    std::int32_t style = win::WS_CAPTION;
    std::uint32_t dpi = 96;
    win::LRESULT procedure = 0;
  };
  struct Monitor {
    win::RECT monitor, work;
  };
  FakeWindowOps();
  ~FakeWindowOps() override;
  // Adds a window of this process; answers its handle.
  win::HWND add(win::HWND hwnd);
  win::HWND add(win::HWND hwnd, Window w);
  // Runs the posted messages through the windows' procedures.
  void pump();

  win::LRESULT get_window_long_ptr(win::HWND hwnd, int index) override;
  win::LRESULT set_window_long_ptr(win::HWND hwnd, int index, win::LRESULT value) override;
  win::LRESULT send_message(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                            win::LPARAM lparam) override;
  bool post_message(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam) override;
  std::int32_t get_window_long(win::HWND hwnd, int index) override;
  int get_system_metrics_for_dpi(int index, std::uint32_t dpi) override;
  std::uint32_t get_dpi_for_window(win::HWND hwnd) override;
  bool show_window(win::HWND hwnd, int command) override;
  bool is_zoomed(win::HWND hwnd) override;
  bool get_window_rect(win::HWND hwnd, win::RECT* rect) override;
  bool set_window_pos(win::HWND hwnd, win::HWND after, int x, int y, int cx, int cy,
                      win::UINT flags) override;
  bool release_capture() override;
  bool get_window_placement(win::HWND hwnd, win::PLACEMENT* placement) override;
  win::HMONITOR monitor_from_rect(const win::RECT& rect, std::uint32_t flags) override;
  bool get_monitor_info(win::HMONITOR monitor, win::MONITORINFO* info) override;
  std::uintptr_t sh_app_bar_message(win::UINT msg, win::APPBARDATA* data) override;
  std::int32_t dwm_set_window_attribute(win::HWND hwnd, std::uint32_t attribute, const void* value,
                                        std::uint32_t size) override;
  bool is_window(win::HWND hwnd) override;
  bool destroy_window(win::HWND hwnd) override;

  std::mutex lock;  // around everything below that threads share
  std::map<win::HWND, Window> windows;
  std::vector<Monitor> monitors{{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}};
  bool monitor_info_fails = false;
  std::uintptr_t taskbar_state = 0;  // ABS_AUTOHIDE when it hides itself
  std::set<std::uint32_t> autohide_edges;
  std::map<int, int> metrics{{win::SM_CXSIZEFRAME, 4}, {win::SM_CXPADDEDBORDER, 4}};
  std::set<std::uint32_t> refused_attributes;
  // The answers is_zoomed gives in turn, ahead of the windows' own state;
  // once they run out, is_zoomed throws when `zoom_script_ends` is set.
  std::deque<bool> zoom_script;
  bool zoom_script_ends = false;
  RecordingProcedure first;  // every window's procedure to begin with
  std::vector<std::string> calls;
  std::vector<std::pair<std::uint32_t, std::int32_t>> attributes;
  std::vector<std::pair<win::UINT, std::uint32_t>> app_bar_asks;  // message, edge
  std::deque<std::tuple<win::HWND, win::UINT, win::WPARAM, win::LPARAM>> posted;
  std::vector<int> metric_dpis;
};

class FakeRegistry : public platform::Registry {
 public:
  FakeRegistry();
  ~FakeRegistry() override;
  std::optional<platform::RegistryValue> read(platform::RegistryRoot root, const std::string& path,
                                              const std::string& name) override;
  // (root, path, name) -> value; a path in `refused` throws.
  std::map<std::tuple<platform::RegistryRoot, std::string, std::string>, platform::RegistryValue>
      values;
  std::set<std::string> refused;
  std::vector<std::string> asked;  // paths, in order
};

// A web-view window whose events the test (or its host's run) fires.
class FakeWebWindow : public platform::WebWindow {
 public:
  explicit FakeWebWindow(platform::WindowSpec spec) : spec(std::move(spec)) {}
  void on_shown(std::function<void()> handler) override { shown = std::move(handler); }
  void on_closing(std::function<void()> handler) override { closing = std::move(handler); }
  platform::Loading wait_loaded(double seconds) override;
  int loads() override;
  void destroy() override;
  void close() override;
  bool evaluate(const std::string& script, double ready_wait) override;
  win::HWND native_handle() override { return handle; }

  // The page finished a load; the window closes (its closing handler runs);
  // waits until the window is gone.
  void finish_load();
  void close_now();
  bool wait_gone(double seconds);

  platform::WindowSpec spec;
  std::function<void()> shown, closing;
  win::HWND handle = 0;
  bool evaluate_ok = true;
  std::mutex lock;
  std::condition_variable changed;
  int load_count = 0;
  std::deque<int> load_script;  // what loads answers in turn, ahead of load_count
  bool gone = false, destroyed = false;
  std::vector<std::string> scripts;
};

class FakeWebViewHost : public platform::WebViewHost {
 public:
  FakeWebViewHost();
  ~FakeWebViewHost() override;
  std::string version() override { return "2.50.6"; }
  bool open_display() override { return display; }
  void configure(const platform::HostSettings& s) override { settings = s; }
  std::shared_ptr<platform::WebWindow> create(const platform::WindowSpec& spec) override;
  // Runs `run` with the window made, then waits until the window is gone.
  void start(const platform::StartSpec& spec) override;
  platform::WindowOps& ops() override { return platform::window_ops(); }
  platform::TopWindows& top_windows() override { return no_windows; }
  platform::TopWindows no_windows;

  bool display = true;
  bool create_throws = false, start_throws = false;
  std::function<void(FakeWebWindow&)> run;
  std::optional<platform::HostSettings> settings;
  std::optional<platform::StartSpec> started;
  std::shared_ptr<FakeWebWindow> window;
};

}  // namespace tolmar::test
