#include "app/platform/toplevel.hpp"

#include <atomic>

#include "app/platform/webview.hpp"

namespace tolmar::platform {
namespace {

TopWindows g_real;
std::atomic<TopWindows*> g_windows{nullptr};

}  // namespace

std::vector<WindowHandle> TopWindows::list() { return {}; }
bool TopWindows::visible(WindowHandle) { return false; }
int TopWindows::caption_length(WindowHandle) { return 0; }
std::string TopWindows::caption(WindowHandle, int) { return {}; }
std::string TopWindows::class_name(WindowHandle, int) { return {}; }
bool TopWindows::minimised(WindowHandle) { return false; }
std::uint32_t TopWindows::process(WindowHandle) { return 0; }
void TopWindows::show(WindowHandle, int) {}
void TopWindows::bring_forward(WindowHandle) {}

TopWindows& top_windows() {
  if (TopWindows* windows = g_windows.load()) return *windows;
  if (WebViewHost* host = webview_host()) return host->top_windows();
  return g_real;
}

void set_top_windows(TopWindows* windows) { g_windows.store(windows); }

}  // namespace tolmar::platform
