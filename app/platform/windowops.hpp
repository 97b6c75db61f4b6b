// The window calls of the program's own desktop window, in the desktop
// window's terms (winapi.hpp): the window procedure and its messages, show
// commands, placement, monitors and their work areas, the taskbar's
// application bars and the compositor's attributes.
//
// The web-view host module brings the real operations when it is loaded
// (webview.hpp); until then, and on a desktop without it, these answer as a
// desktop with no windows: 0, false, nothing done.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <vector>

#include "app/platform/winapi.hpp"

namespace tolmar::platform {

// A window procedure. The desktop keeps only its address (address_of), so
// the object behind it must live as long as the window it is installed in.
class WindowProcedure {
 public:
  virtual ~WindowProcedure() = default;
  virtual win::LRESULT operator()(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                  win::LPARAM lparam) = 0;
};

inline win::LRESULT address_of(WindowProcedure* procedure) {
  return reinterpret_cast<win::LRESULT>(procedure);
}
inline WindowProcedure* procedure_at(win::LRESULT address) {
  return reinterpret_cast<WindowProcedure*>(address);
}

class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // Window slots: GWLP_WNDPROC holds the procedure's address.
  virtual win::LRESULT get_window_long_ptr(win::HWND, int) { return 0; }
  virtual win::LRESULT set_window_long_ptr(win::HWND, int, win::LRESULT) { return 0; }
  // Calls the procedure at `procedure` with the message.
  virtual win::LRESULT call_window_proc(win::LRESULT procedure, win::HWND hwnd, win::UINT msg,
                                        win::WPARAM wparam, win::LPARAM lparam) {
    WindowProcedure* p = procedure_at(procedure);
    return p ? (*p)(hwnd, msg, wparam, lparam) : 0;
  }
  // Hands the message to the window's procedure on the window's own thread
  // and answers its result once it has run.
  virtual win::LRESULT send_message(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return 0; }
  // Queues the message for the window's own thread and returns at once.
  virtual bool post_message(win::HWND, win::UINT, win::WPARAM, win::LPARAM) { return false; }
  virtual std::int32_t get_window_long(win::HWND, int) { return 0; }
  virtual int get_system_metrics_for_dpi(int, std::uint32_t) { return 0; }
  virtual std::uint32_t get_dpi_for_window(win::HWND) { return 0; }
  virtual bool show_window(win::HWND, int) { return false; }
  virtual bool is_zoomed(win::HWND) { return false; }
  virtual bool get_window_rect(win::HWND, win::RECT*) { return false; }
  virtual bool set_window_pos(win::HWND, win::HWND, int, int, int, int, win::UINT) { return false; }
  virtual bool release_capture() { return false; }
  virtual bool get_window_placement(win::HWND, win::PLACEMENT*) { return false; }
  virtual win::HMONITOR monitor_from_rect(const win::RECT&, std::uint32_t) { return 0; }
  virtual bool get_monitor_info(win::HMONITOR, win::MONITORINFO*) { return false; }
  virtual std::uintptr_t sh_app_bar_message(win::UINT, win::APPBARDATA*) { return 0; }
  // Answers the desktop's result code: 0 when the attribute was taken.
  virtual std::int32_t dwm_set_window_attribute(win::HWND, std::uint32_t, const void*,
                                                std::uint32_t) {
    return -1;
  }
  virtual bool is_window(win::HWND) { return false; }
  virtual bool destroy_window(win::HWND) { return false; }
  virtual std::uint32_t get_current_process_id() { return static_cast<std::uint32_t>(::getpid()); }
};

WindowOps& window_ops();
// Puts `ops` in place of the desktop's; nullptr puts the desktop's back.
void set_window_ops(WindowOps* ops);
// The host module's operations, put in place by the module's loader.
void set_desktop_window_ops(WindowOps* ops);

// The monitor a rectangle belongs to, chosen as the desktop chooses the
// nearest one: the monitor it overlaps most; when it overlaps none, the one
// whose edge lies closest to it; between equals, the first. Answers the
// index into `monitors`, or -1 when there is none.
int nearest_monitor(const std::vector<win::RECT>& monitors, const win::RECT& rect);

}  // namespace tolmar::platform
