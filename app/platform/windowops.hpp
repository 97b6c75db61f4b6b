// The window calls of the program's own desktop window, in the desktop
// window's terms (winapi.hpp): the window procedure and its messages, show
// commands, placement, monitors and their work areas, the taskbar's
// application bars and the compositor's attributes.
//
// The web-view host module brings the real operations when it is loaded
// (webview.hpp); until then, and on a desktop without it, these answer as a
// desktop with no windows: 0, false, nothing done.
#pragma once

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
  virtual win::LRESULT get_window_long_ptr(win::HWND hwnd, int index);
  virtual win::LRESULT set_window_long_ptr(win::HWND hwnd, int index, win::LRESULT value);
  // Calls the procedure at `procedure` with the message.
  virtual win::LRESULT call_window_proc(win::LRESULT procedure, win::HWND hwnd, win::UINT msg,
                                        win::WPARAM wparam, win::LPARAM lparam);
  // Hands the message to the window's procedure on the window's own thread
  // and answers its result once it has run.
  virtual win::LRESULT send_message(win::HWND hwnd, win::UINT msg, win::WPARAM wparam,
                                    win::LPARAM lparam);
  // Queues the message for the window's own thread and returns at once.
  virtual bool post_message(win::HWND hwnd, win::UINT msg, win::WPARAM wparam, win::LPARAM lparam);
  virtual std::int32_t get_window_long(win::HWND hwnd, int index);
  virtual int get_system_metrics_for_dpi(int index, std::uint32_t dpi);
  virtual std::uint32_t get_dpi_for_window(win::HWND hwnd);
  virtual bool show_window(win::HWND hwnd, int command);
  virtual bool is_zoomed(win::HWND hwnd);
  virtual bool get_window_rect(win::HWND hwnd, win::RECT* rect);
  virtual bool set_window_pos(win::HWND hwnd, win::HWND after, int x, int y, int cx, int cy,
                              win::UINT flags);
  virtual bool release_capture();
  virtual bool get_window_placement(win::HWND hwnd, win::PLACEMENT* placement);
  virtual win::HMONITOR monitor_from_rect(const win::RECT& rect, std::uint32_t flags);
  virtual bool get_monitor_info(win::HMONITOR monitor, win::MONITORINFO* info);
  virtual std::uintptr_t sh_app_bar_message(win::UINT msg, win::APPBARDATA* data);
  // Answers the desktop's result code: 0 when the attribute was taken.
  virtual std::int32_t dwm_set_window_attribute(win::HWND hwnd, std::uint32_t attribute,
                                                const void* value, std::uint32_t size);
  virtual bool is_window(win::HWND hwnd);
  virtual bool destroy_window(win::HWND hwnd);
  virtual std::uint32_t get_current_process_id();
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
