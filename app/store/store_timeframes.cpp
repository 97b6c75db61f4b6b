// Timeframe names, week starts and chart clocks. The page holds a twin of
// these rules (web/core/timeframes.js); both give the same seconds for every
// name and the same offset for every clock at every moment.
#include <algorithm>
#include <chrono>
#include <map>

#include "app/store/catalog.hpp"
#include "app/store/dsttable.hpp"
#include "app/store/store.hpp"

namespace tolmar::store {
namespace {

// A whole number written without sign or leading zero, at most `digits`
// digits long; nothing for anything else.
std::optional<std::int64_t> count_in(std::string_view digits_text, std::size_t digits) {
  if (digits_text.empty() || digits_text.size() > digits || digits_text[0] == '0') {
    return std::nullopt;
  }
  std::int64_t v = 0;
  for (const char c : digits_text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

constexpr std::int64_t HOUR = 3600;
constexpr std::int64_t DAY = 86400;

}  // namespace

std::int64_t period_of(std::string_view tf) {
  if (const auto stored = timeframe_seconds(tf)) return *stored;
  if (tf.empty() || (tf[0] != 'M' && tf[0] != 'H')) return 0;
  const std::optional<std::int64_t> count = count_in(tf.substr(1), 4);
  if (!count) return 0;
  const bool minutes = tf[0] == 'M';
  if (*count > (minutes ? 1439 : 23)) return 0;
  return *count * (minutes ? MINUTE : HOUR);
}

bool canonical(std::string_view tf) {
  const std::int64_t p = period_of(tf);
  if (p == 0) return false;
  if (is_stored_timeframe(tf)) return true;
  // period_of has checked the letter and the digits; the count must be the
  // one the length calls for.
  if (p % HOUR == 0) return p < DAY && tf[0] == 'H' && tf.substr(1) == std::to_string(p / HOUR);
  return tf[0] == 'M' && tf.substr(1) == std::to_string(p / MINUTE);
}

std::int64_t week_shift(std::string_view symbol) noexcept {
  try {
    return catalog::is_direct(symbol) ? WEEK_SHIFT : WEEK_SHIFT_SUNDAY;
  } catch (...) {
    return WEEK_SHIFT_SUNDAY;
  }
}

// ---- Chart clocks ----------------------------------------------------------

std::optional<Cut> parse_cut(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view number = text.substr(0, colon);
  const std::string_view rule = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (colon != std::string_view::npos && rule != "eu" && rule != "us" && rule != "usc" &&
      rule != "ir" && rule != "au") {
    return std::nullopt;
  }
  const bool negative = !number.empty() && number[0] == '-';
  const std::string_view digits = number.substr(negative ? 1 : 0);
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  std::int64_t minutes = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    minutes = minutes * 10 + (c - '0');
  }
  if (negative) minutes = -minutes;
  if (minutes < -840 || minutes > 840 || minutes % 30 != 0) return std::nullopt;
  if ((rule == "ir" && minutes != 210) || (rule == "au" && minutes != 600) ||
      (rule == "usc" && minutes != -360)) {
    return std::nullopt;
  }
  if (minutes == 0 && rule.empty()) return std::nullopt;
  return Cut{minutes * MINUTE, std::string(rule)};
}

namespace detail {

std::int64_t sunday(int year, int month, int nth) {
  using namespace std::chrono;
  const year_month ym = std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)};
  if (nth == 0) {
    const sys_days last{ym / std::chrono::last};
    const weekday wd{last};
    return (last - (wd - Sunday)).time_since_epoch().count() * DAY;
  }
  const sys_days first{ym / 1};
  const sys_days first_sunday = first + (Sunday - weekday{first});
  return (first_sunday + days{7 * (nth - 1)}).time_since_epoch().count() * DAY;
}

}  // namespace detail

namespace {

int utc_year(std::int64_t t) {
  using namespace std::chrono;
  const sys_days day{days{t >= 0 ? t / DAY : (t - DAY + 1) / DAY}};
  return static_cast<int>(year_month_day{day}.year());
}

// The summer of a year under the eu or us rule, in UTC instants.
std::pair<std::int64_t, std::int64_t> summer_of(int year, const std::string& rule) {
  using detail::sunday;
  if (rule == "eu") return {sunday(year, 3, 0) + HOUR, sunday(year, 10, 0) + HOUR};
  // New York's 02:00, whatever the clock's own standard offset.
  if (year >= 2007) return {sunday(year, 3, 2) + 7 * HOUR, sunday(year, 11, 1) + 6 * HOUR};
  return {sunday(year, 4, 1) + 7 * HOUR, sunday(year, 10, 0) + 6 * HOUR};
}

}  // namespace

std::vector<std::int64_t> cut_offsets(std::span<const std::int64_t> times, const Cut& cut) {
  std::vector<std::int64_t> out(times.size(), cut.offset);
  if (cut.rule.empty()) return out;
  if (cut.rule == "eu" || cut.rule == "us") {
    std::map<int, std::pair<std::int64_t, std::int64_t>> summers;
    for (std::size_t i = 0; i < times.size(); ++i) {
      const int year = utc_year(times[i]);
      auto it = summers.find(year);
      if (it == summers.end()) it = summers.emplace(year, summer_of(year, cut.rule)).first;
      if (it->second.first <= times[i] && times[i] < it->second.second) out[i] += HOUR;
    }
    return out;
  }
  const std::span<const dsttable::Row> rows = dsttable::rows_of(cut.rule);
  for (std::size_t i = 0; i < times.size(); ++i) {
    // The last row at or before the time; before the first row the
    // standard offset holds.
    const auto after =
        std::upper_bound(rows.begin(), rows.end(), times[i],
                         [](std::int64_t t, const dsttable::Row& r) { return t < r.t; });
    if (after != rows.begin()) out[i] = std::prev(after)->minutes * MINUTE;
  }
  return out;
}

std::int64_t cut_offset(std::int64_t t, const Cut& cut) {
  return cut_offsets(std::span<const std::int64_t>(&t, 1), cut)[0];
}

bool cuts(std::string_view tf, const std::optional<Cut>& cut) {
  if (!cut || (cut->offset == 0 && cut->rule.empty())) return false;
  if (tf == "D1" || tf == "W1") return true;
  const std::int64_t p = period_of(tf);
  if (p <= 0 || p >= DAY) return false;
  return cut->offset % HOUR == 0 && HOUR % p != 0;
}

}  // namespace tolmar::store
