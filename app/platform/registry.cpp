#include "app/platform/registry.hpp"

#include <atomic>

#include "app/platform/webview.hpp"

namespace tolmar::platform {
namespace {

Registry g_real;
std::atomic<Registry*> g_registry{nullptr};

// The web-view runtime's client key, under which its version stands.
constexpr const char* RUNTIME_CLIENT = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

}  // namespace

std::optional<RegistryValue> Registry::read(RegistryRoot root, const std::string& path,
                                            const std::string& name) {
  if (root != RegistryRoot::LOCAL_MACHINE) return std::nullopt;
  if (path == std::string(RUNTIME_PLACE) + RUNTIME_CLIENT && name == "pv") {
    WebViewHost* host = webview_host();
    if (!host) return std::nullopt;
    return RegistryValue{host->version()};
  }
  if (path == FRAMEWORK_KEY && name == "Release") return RegistryValue{FRAMEWORK_RELEASE};
  return std::nullopt;
}

Registry& registry() {
  Registry* r = g_registry.load();
  return r ? *r : g_real;
}

void set_registry(Registry* r) { g_registry.store(r); }

}  // namespace tolmar::platform
