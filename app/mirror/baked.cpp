#include "app/mirror/baked.hpp"

#include <mutex>

#include "app/core/text.hpp"

namespace tolmar::paths {
namespace {

struct Compiled {
  std::mutex lock;
  std::optional<std::vector<detail::CompiledRow>> rows;
  std::optional<std::string> single;
};
Compiled& compiled() {
  static Compiled& c = *new Compiled();  // never destroyed: requests may run at exit
  return c;
}

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

json to_json(const MirrorEntry& entry) {
  return {{"id", entry.id}, {"name", entry.name}, {"url", entry.url}};
}

json to_json(const std::vector<MirrorEntry>& entries) {
  json list = json::array();
  for (const MirrorEntry& e : entries) list.push_back(to_json(e));
  return list;
}

std::string clean_address(std::string_view address) {
  return without_trailing_slashes(text::trim(address));
}

bool is_web_address(std::string_view address) {
  const std::size_t colon = address.find(':');
  const std::string scheme = text::lower(address.substr(0, colon));
  return colon != std::string_view::npos && (scheme == "http" || scheme == "https");
}

std::vector<MirrorEntry> baked_mirrors() {
  std::vector<detail::CompiledRow> rows;
  std::string single;
  {
    Compiled& c = compiled();
    std::lock_guard lock(c.lock);
    rows = c.rows ? *c.rows : detail::built_mirrors();
    single = c.single ? *c.single : detail::built_mirror();
  }
  std::vector<MirrorEntry> out;
  for (detail::CompiledRow& row : rows) {
    if (row.url.empty()) continue;
    out.push_back({std::move(row.id), std::move(row.name), without_trailing_slashes(row.url)});
  }
  if (out.empty() && !single.empty()) {
    out.push_back({"main", "History server", without_trailing_slashes(single)});
  }
  return out;
}

namespace detail {

void use_compiled(std::optional<std::vector<CompiledRow>> rows, std::optional<std::string> single) {
  Compiled& c = compiled();
  std::lock_guard lock(c.lock);
  c.rows = std::move(rows);
  c.single = std::move(single);
}

}  // namespace detail
}  // namespace tolmar::paths
