// The list of the desktop's top-level windows, as an interface: which
// windows there are, their captions, class names and owners, and showing one
// or bringing it forward. The web-view host module answers it from the
// display's own list (webview.hpp); toplevel.hpp says which list the program
// reads.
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

}  // namespace tolmar::platform
