#include "app/platform/windowops.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>

namespace tolmar::platform {
namespace {

WindowOps g_none;
std::atomic<WindowOps*> g_desktop{nullptr};
std::atomic<WindowOps*> g_ops{nullptr};

// The gap between two spans along one axis: 0 when they meet or overlap.
std::int64_t gap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

win::LRESULT WindowOps::get_window_long_ptr(win::HWND, int) { return 0; }
win::LRESULT WindowOps::set_window_long_ptr(win::HWND, int, win::LRESULT) { return 0; }
win::LRESULT WindowOps::call_window_proc(win::LRESULT procedure, win::HWND hwnd, win::UINT msg,
                                         win::WPARAM wparam, win::LPARAM lparam) {
  WindowProcedure* p = procedure_at(procedure);
  return p ? (*p)(hwnd, msg, wparam, lparam) : 0;
}
win::LRESULT WindowOps::send_message(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 0; }
bool WindowOps::post_message(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return false; }
std::int32_t WindowOps::get_window_long(win::HWND, int) { return 0; }
int WindowOps::get_system_metrics_for_dpi(int, std::uint32_t) { return 0; }
std::uint32_t WindowOps::get_dpi_for_window(win::HWND) { return 0; }
bool WindowOps::show_window(win::HWND, int) { return false; }
bool WindowOps::is_zoomed(win::HWND) { return false; }
bool WindowOps::get_window_rect(win::HWND, win::RECT*) { return false; }
bool WindowOps::set_window_pos(win::HWND, win::HWND, int, int, int, int, win::UINT) {
  return false;
}
bool WindowOps::release_capture() { return false; }
bool WindowOps::get_window_placement(win::HWND, win::PLACEMENT*) { return false; }
win::HMONITOR WindowOps::monitor_from_rect(const win::RECT&, std::uint32_t) { return 0; }
bool WindowOps::get_monitor_info(win::HMONITOR, win::MONITORINFO*) { return false; }
std::uintptr_t WindowOps::sh_app_bar_message(win::UINT, win::APPBARDATA*) { return 0; }
std::int32_t WindowOps::dwm_set_window_attribute(win::HWND, std::uint32_t, const void*,
                                                 std::uint32_t) {
  return -1;
}
bool WindowOps::is_window(win::HWND) { return false; }
bool WindowOps::destroy_window(win::HWND) { return false; }
std::uint32_t WindowOps::get_current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

WindowOps& window_ops() {
  if (WindowOps* ops = g_ops.load()) return *ops;
  if (WindowOps* ops = g_desktop.load()) return *ops;
  return g_none;
}

void set_window_ops(WindowOps* ops) { g_ops.store(ops); }
void set_desktop_window_ops(WindowOps* ops) { g_desktop.store(ops); }

int nearest_monitor(const std::vector<win::RECT>& monitors, const win::RECT& rect) {
  int best = -1;
  std::int64_t best_area = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const win::RECT& m = monitors[i];
    const std::int64_t area = overlap(rect.left, rect.right, m.left, m.right) *
                              overlap(rect.top, rect.bottom, m.top, m.bottom);
    if (area > best_area) {
      best = static_cast<int>(i);
      best_area = area;
    }
  }
  if (best >= 0) return best;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const win::RECT& m = monitors[i];
    const std::int64_t dx = gap(rect.left, rect.right, m.left, m.right);
    const std::int64_t dy = gap(rect.top, rect.bottom, m.top, m.bottom);
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best = static_cast<int>(i);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tolmar::platform
