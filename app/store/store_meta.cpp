// meta.json: the summary of an instrument folder, so that screens and jobs
// learn what a folder holds without opening a bar file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::store {
namespace {

// The whole file, read through one retried open; nothing when it cannot be
// opened or read.
std::optional<std::string> read_small(const std::string& path) {
  int fd;
  try {
    fd = detail::open_to_read(path);
  } catch (const OsError&) {
    return std::nullopt;
  }
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return bytes;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// The step an old summary recorded: a number as it is, a string holding a
// decimal number as that number, anything else 0.
double step_recorded(const json& meta) {
  const auto it = meta.find("point");
  if (it == meta.end()) return 0.0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    const std::string s = text::trim(it->get<std::string>());
    if (s.empty()) return 0.0;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end && *end == '\0' && std::isfinite(v) ? v : 0.0;
  }
  return 0.0;
}

std::int64_t bar_bytes(std::string_view symbol) {
  std::int64_t total = 0;
  for (const std::string_view tf : TF_ORDER) {
    struct stat st;
    if (::stat(bar_path(symbol, tf).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

}  // namespace

json read_meta(std::string_view symbol) {
  const std::optional<std::string> bytes = read_small(meta_path(symbol));
  // A byte-order mark counts as not JSON: the store never writes one.
  if (!bytes || !text::valid_utf8(*bytes) || bytes->starts_with("\xEF\xBB\xBF")) {
    return json::object();
  }
  std::optional<json> doc = jsonio::parse(*bytes);
  if (!doc || !doc->is_object()) return json::object();
  return std::move(*doc);
}

void write_meta(std::string_view symbol, const json& meta) {
  paths::make_folder(sym_dir(symbol));
  paths::write_aside(meta_path(symbol), jsonio::dump(meta, jsonio::FILE));
}

json refresh_meta(std::string_view symbol) {
  const auto hold = writer(symbol);
  const catalog::Instrument inst = catalog::get(symbol);
  const std::vector<BAR> m1 = load(symbol, "M1");
  const Counts counts = rebuild_timeframes(symbol, m1);
  json meta = read_meta(symbol);

  const double was = step_recorded(meta);
  if (was != 0.0 && inst.point != 0.0 && !m1.empty() &&
      std::fabs(was - inst.point) > std::fabs(was) * 1e-9) {
    // Only said: the bars are not rescaled, and the summary takes the
    // catalogue's step below.
    log::warn("store", "the price step on disk differs from the catalogue's",
              {{"symbol", inst.symbol}, {"on_disk", was}, {"catalogue", inst.point}});
  }
  meta.erase("source");

  json per_tf = json::object();
  for (const auto& [tf, n] : counts) per_tf[std::string(tf)] = n;
  std::uint32_t widest = 0;
  for (const BAR& b : m1) widest = std::max(widest, b.sp);

  meta["symbol"] = inst.symbol;
  meta["name"] = inst.name;
  meta["group"] = inst.group;
  meta["point"] = inst.point;
  meta["digits"] = inst.digits;
  meta["contract"] = inst.contract;
  meta["bars"] = static_cast<std::int64_t>(m1.size());
  meta["counts"] = per_tf;
  meta["first"] = m1.empty() ? json(nullptr) : json(m1.front().t);
  meta["last"] = m1.empty() ? json(nullptr) : json(m1.back().t);
  meta["has_spread"] = widest > 0;
  meta["week"] = week_shift(symbol) == WEEK_SHIFT ? "mon" : "sun";
  meta["bytes"] = bar_bytes(symbol);
  write_meta(symbol, meta);
  return meta;
}

}  // namespace tolmar::store
