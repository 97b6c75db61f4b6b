// The desktop's top-level windows, as far as the program needs them: a
// second launch finds the running copy's window by its caption and brings
// it forward, and the window finds its own among them by their owner. The
// display's own list is read by the web-view host module (webview.hpp); with
// no module or no display there is no list, and the search finds nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolmar::platform {

// A top-level window; 0 is no window.
using WindowHandle = std::uintptr_t;

// How a window is shown.
inline constexpr int SHOW_NORMAL = 5;   // shown as it is
inline constexpr int SHOW_RESTORE = 9;  // brought back from the taskbar

// The base class lists no window.
class TopWindows {
 public:
  virtual ~TopWindows() = default;
  // The top-level windows, front to back.
  virtual std::vector<WindowHandle> list() { return {}; }
  virtual bool visible(WindowHandle) { return false; }
  // The caption's length in characters.
  virtual int caption_length(WindowHandle) { return 0; }
  // The caption, at most `room` - 1 characters of it.
  virtual std::string caption(WindowHandle, int) { return {}; }
  // The window's class name, at most `room` - 1 characters of it.
  virtual std::string class_name(WindowHandle, int) { return {}; }
  virtual bool minimised(WindowHandle) { return false; }
  // The process that owns the window; 0 when it is not known.
  virtual std::uint32_t process(WindowHandle) { return 0; }
  // Shows the window the way `how` says (SHOW_NORMAL, SHOW_RESTORE).
  virtual void show(WindowHandle, int) {}
  // Brings the window in front of the others and gives it the focus.
  virtual void bring_forward(WindowHandle) {}
};

TopWindows& top_windows();
// Puts `windows` in place of the real ones; nullptr puts them back.
void set_top_windows(TopWindows* windows);

}  // namespace tolmar::platform
