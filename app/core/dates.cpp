/*
 * Turns dates into day counts and back; weekdays, last Sundays and unix times are all worked out
 * through that pair. The conversions take their input unchecked, while parse_iso passes what it
 * reads through valid before answering.
 */
#include "app/core/dates.hpp"

#include <cmath>
#include <cstdio>

namespace tolmar::dates {

bool leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero days makes valid refuse every day of such a month.
  if (month < 1 || month > 12) return 0;
  return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}

bool valid(const Date& d) { return d.day >= 1 && d.day <= days_in_month(d.year, d.month); }

// The civil calendar as a count of days, after the well-known era method:
// 400-year eras of 146097 days, years starting on 1 March.
std::int64_t days_from_civil(const Date& d) {
  const std::int64_t y = static_cast<std::int64_t>(d.year) - (d.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted to round down: year -1 gives era
  // -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (d.month + 9) % 12;
  // Counting from March puts the leap day last, so month lengths fit one formula: 1 May has mp 2
  // and doy 61, which is 31 + 30.
  const std::int64_t doy = (153 * mp + 2) / 5 + d.day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

Date civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Leap days are taken out before dividing: the era's last day, 146096, becomes 145999 and gives
  // year 399, where plain division would give 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

Date from_unix(double t) {
  // Rounding down matters before 1970: -1 second belongs to 1969-12-31, not 1970-01-01.
  return civil_from_days(static_cast<std::int64_t>(std::floor(t / static_cast<double>(DAY))));
}

// Adding 7 keeps the remainder from going negative for days before 1970.
int weekday(const Date& d) {
  const std::int64_t days = days_from_civil(d);
  // 1970-01-01 was a Thursday (4).
  return static_cast<int>(((days % 7) + 7 + 4) % 7);
}

Date last_sunday(int year, int month) {
  const Date last{year, month, days_in_month(year, month)};
  // Steps back 0 to 6 days: 2026-03-31 is a Tuesday (2), giving the 29th.
  return add_days(last, -weekday(last));
}

std::optional<Date> parse_iso(std::string_view text) {
  // The length is tested first, so the fixed positions read below all exist.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8}, lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  }
  const Date d{parts[0], parts[1], parts[2]};
  if (!valid(d)) return std::nullopt;
  return d;
}

std::string iso(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

}  // namespace tolmar::dates
