#include "app/launcher/window.hpp"

#include <atomic>

namespace tolmar::window {
namespace {

std::atomic<Host*> g_host{nullptr};

}  // namespace

bool available() {
  Host* host = g_host.load();
  return host && host->available();
}

bool show(const std::string& url, const std::string& title) {
  Host* host = g_host.load();
  return host && host->show(url, title);
}

void set_host(Host* host) { g_host.store(host); }

}  // namespace tolmar::window
