#include "app/sources/dukascopy.hpp"

#include <array>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/net/net.hpp"

namespace tolmar::dukascopy {
namespace {

// Each wait on the feed, and the tries of one hour: a waiting replay gives up
// after a few minutes, so a dead connection must not hold the hour longer.
constexpr double HOUR_TIMEOUT = 30;
constexpr int HOUR_ATTEMPTS = 4;

// Feed codes whose scale the default rule gets wrong: the Czech koruna pairs
// are scaled by 10000, not 100000.
constexpr std::array<std::pair<std::string_view, int>, 2> KNOWN_SCALES = {{
    {"USDCZK", 10000},
    {"EURCZK", 10000},
}};

struct Setting {
  std::mutex lock;
  std::string base;
};
Setting& setting() {
  static Setting& s = *new Setting();
  return s;
}

std::string two(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

std::string base_url() {
  Setting& s = setting();
  std::lock_guard hold(s.lock);
  return s.base.empty() ? std::string(DEFAULT_BASE) : s.base;
}

void set_base_url(std::string url) {
  Setting& s = setting();
  std::lock_guard hold(s.lock);
  s.base = std::move(url);
}

int scale_for(const catalog::Instrument& inst) {
  if (inst.duka_scale != 0) return inst.duka_scale;
  const std::string_view code = inst.duka.empty() ? std::string_view(inst.code) : inst.duka;
  for (const auto& [known, scale] : KNOWN_SCALES) {
    if (code == known) return scale;
  }
  const std::string_view symbol = inst.symbol;
  const bool wide = symbol.ends_with("JPY") || symbol.ends_with("HUF");
  return inst.group == "forex" && !wide ? 100000 : 1000;
}

std::vector<ticks::TICK> fetch_hour_ticks(const std::string& code, const store::DateTime& hour,
                                          double point, int scale) {
  const std::string body = net::fetch(detail::hour_url(base_url(), code, hour),
                                      {.timeout = HOUR_TIMEOUT, .attempts = HOUR_ATTEMPTS});
  if (body.empty()) return {};
  store::DateTime start = hour;
  start.minute = start.second = start.microsecond = 0;
  return detail::read_records(detail::unpack(body), store::to_unix(start), point, scale);
}

namespace detail {

std::string hour_url(std::string_view base, std::string_view code, const store::DateTime& hour) {
  std::string url(base);
  if (!url.ends_with('/')) url += '/';
  url += code;
  url += '/' + std::to_string(hour.year) + '/' + two(hour.month - 1) + '/' + two(hour.day) + '/' +
         two(hour.hour) + "h_ticks.bi5";
  return url;
}

}  // namespace detail
}  // namespace tolmar::dukascopy
