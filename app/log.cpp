#include "app/log.hpp"

#include <mutex>

#include "app/clock.hpp"

namespace tolmar::log {
namespace {

std::mutex g_lock;
std::function<void(const json&)> g_sink;

void write(std::string_view level, std::string_view area, std::string_view msg,
           const json& data) noexcept {
  try {
    json row = json::object();
    row["t"] = clock::now();
    row["level"] = level;
    row["area"] = area;
    row["msg"] = msg;
    if (data.is_object()) {
      for (auto it = data.begin(); it != data.end(); ++it) row[it.key()] = it.value();
    }
    std::lock_guard lock(g_lock);
    if (g_sink) g_sink(row);
  } catch (...) {
    // Logging never fails its caller.
  }
}

}  // namespace

void info(std::string_view area, std::string_view msg, const json& data) noexcept {
  write("info", area, msg, data);
}
void warn(std::string_view area, std::string_view msg, const json& data) noexcept {
  write("warn", area, msg, data);
}
void error(std::string_view area, std::string_view msg, const json& data) noexcept {
  write("error", area, msg, data);
}

namespace detail {
void set_sink(std::function<void(const json&)> sink) {
  std::lock_guard lock(g_lock);
  g_sink = std::move(sink);
}
}  // namespace detail

}  // namespace tolmar::log
