/*
 * Keeps one trimmed proxy address for the whole process; a mutex guards it, and readers get a
 * copy.
 */
#include "app/sources/net.hpp"

#include <mutex>

#include "app/text.hpp"

namespace tolmar::net {
namespace {

std::mutex g_proxy_lock;
std::string g_proxy;

}  // namespace

void set_proxy(const std::string& url) {
  std::lock_guard lock(g_proxy_lock);
  g_proxy = text::trim(url);
}

std::string get_proxy() {
  std::lock_guard lock(g_proxy_lock);
  return g_proxy;
}

}  // namespace tolmar::net
