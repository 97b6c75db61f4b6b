#include "app/platform/webview.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace tolmar::platform {
namespace {

// The module's one entry.
using Entry = WebViewHost* (*)();
constexpr const char* ENTRY = "tolmar_webview_host";
constexpr const char* MODULE_FILE = "tolmar-webview.so";

std::mutex g_loading;
WebViewHost* g_loaded = nullptr;  // under g_loading; never unloaded
std::atomic<WebViewHost*> g_fake{nullptr};

}  // namespace

std::string webview_module_path() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return MODULE_FILE;
  return (exe.parent_path() / MODULE_FILE).string();
}

WebViewHost* webview_host() {
  if (WebViewHost* fake = g_fake.load()) return fake;
  const std::lock_guard<std::mutex> hold(g_loading);
  if (g_loaded) return g_loaded;
  // The module and the engine's libraries stay loaded for the life of the
  // process: their threads and callbacks may outlive any one window.
  void* module = ::dlopen(webview_module_path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (!module) return nullptr;
  const auto entry = reinterpret_cast<Entry>(::dlsym(module, ENTRY));
  if (!entry) return nullptr;
  g_loaded = entry();
  if (g_loaded) set_desktop_window_ops(&g_loaded->ops());
  return g_loaded;
}

WebViewHost* loaded_webview_host() {
  if (WebViewHost* fake = g_fake.load()) return fake;
  const std::lock_guard<std::mutex> hold(g_loading);
  return g_loaded;
}

void set_webview_host(WebViewHost* host) { g_fake.store(host); }

}  // namespace tolmar::platform
