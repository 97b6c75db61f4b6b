// Calendar dates in UTC: the years, months and days by which the history
// sources publish, and the arithmetic their readers and the download plans do
// on them. Pure computation; only `today` reads the clock.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/clock.hpp"

namespace tolmar::dates {

inline constexpr std::int64_t DAY = 86400;

// A date of the proleptic Gregorian calendar.
struct Date {
  int year = 1970, month = 1, day = 1;
  auto operator<=>(const Date&) const = default;
};

// Whether the date exists (months 1 to 12, days within the month).
bool valid(const Date& d);
bool leap(int year);
int days_in_month(int year, int month);

// Days since 1970-01-01 and back.
std::int64_t days_from_civil(const Date& d);
Date civil_from_days(std::int64_t days);

// 00:00 UTC of the date, in unix seconds.
inline std::int64_t to_unix(const Date& d) { return days_from_civil(d) * DAY; }
// The UTC date of unix seconds `t`, rounding down.
Date from_unix(double t);
// The date `n` days later (earlier for negative `n`).
inline Date add_days(const Date& d, std::int64_t n) {
  return civil_from_days(days_from_civil(d) + n);
}
// 0 for Sunday to 6 for Saturday.
int weekday(const Date& d);
// The last Sunday of a month.
Date last_sunday(int year, int month);

// YYYY-MM-DD; nullopt for any other text or a date that does not exist.
std::optional<Date> parse_iso(std::string_view text);
std::string iso(const Date& d);

// Today's UTC date by the program's clock.
inline Date today() { return from_unix(clock::now()); }

}  // namespace tolmar::dates
