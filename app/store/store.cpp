/*
 * Converts timeframe names to seconds, prices to whole steps, and calendar times to unix seconds
 * and back. The functions share no mutable state and can be called in any order. An unknown
 * timeframe name gives an empty optional, while scale refuses a bad price by throwing.
 */
#include "app/store/store.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

namespace tolmar::store {

std::optional<int> timeframe_seconds(std::string_view tf) {
  for (const Timeframe& each : TIMEFRAMES) {
    if (each.name == tf) return each.seconds;
  }
  return std::nullopt;
}

bool is_stored_timeframe(std::string_view tf) { return timeframe_seconds(tf).has_value(); }

namespace {

// The step as the messages show it: six significant digits, trailing zeros
// dropped, exponent form for the very small and the very large.
std::string short_number(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

}  // namespace

std::vector<std::int64_t> scale(std::span<const double> prices, double point) {
  std::vector<std::int64_t> out;
  out.reserve(prices.size());
  constexpr double LOW = -2147483648.0, HIGH = 2147483647.0;
  bool too_large = false, too_small = false;
  for (const double price : prices) {
    // Rounded to the nearest, halves to the even neighbour (the default mode).
    const double q = std::nearbyint(price / point);
    // A point of 0 gives infinity or NaN, caught here because casting such a value to an integer
    // is undefined.
    if (!std::isfinite(q) || q < LOW || q > HIGH) {
      too_large = true;
      // Throwing waits for the loop's end, so "too large" wins over "too small" whatever their
      // order; this 0 is never returned.
      out.push_back(0);
      continue;
    }
    const auto stored = static_cast<std::int64_t>(q);
    // With a step of 0.01, a price of 0.004 rounds to 0 and is flagged; a price of exactly 0
    // passes.
    if (stored == 0 && price != 0.0) too_small = true;
    out.push_back(stored);
  }
  const std::string step = short_number(point);
  if (too_large) {
    throw ValueError("a price here is too large for its step (" + step +
                     "); the instrument's step has to be measured again");
  }
  if (too_small) {
    throw ValueError("a price here is too small for its step (" + step +
                     "); the instrument's step has to be measured again");
  }
  return out;
}

std::int64_t to_unix(const DateTime& dt) {
  using namespace std::chrono;
  const sys_days day = year{dt.year} / month{static_cast<unsigned>(dt.month)} /
                       std::chrono::day{static_cast<unsigned>(dt.day)};
  return day.time_since_epoch().count() * 86400LL + dt.hour * 3600LL + dt.minute * 60LL + dt.second;
}

DateTime from_unix(double t) {
  using namespace std::chrono;
  const auto whole = static_cast<std::int64_t>(std::trunc(t));
  std::int64_t days = whole / 86400, rest = whole % 86400;
  // Division truncates towards zero, so times before 1970 borrow a day: -1 gives days 0 and rest
  // -1, which become -1 and 86399, or 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  DateTime out;
  out.year = static_cast<int>(ymd.year());
  out.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  out.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  out.hour = static_cast<int>(rest / 3600);
  out.minute = static_cast<int>(rest / 60 % 60);
  out.second = static_cast<int>(rest % 60);
  out.utc_offset = 0;
  return out;
}

}  // namespace tolmar::store
