#include "app/platform/toplevel.hpp"

#include <atomic>

#include "app/platform/webview.hpp"

namespace tolmar::platform {
namespace {

TopWindows g_real;
std::atomic<TopWindows*> g_windows{nullptr};

}  // namespace

TopWindows& top_windows() {
  if (TopWindows* windows = g_windows.load()) return *windows;
  if (WebViewHost* host = webview_host()) return host->top_windows();
  return g_real;
}

void set_top_windows(TopWindows* windows) { g_windows.store(windows); }

}  // namespace tolmar::platform
