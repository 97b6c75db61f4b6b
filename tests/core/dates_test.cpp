/*
 * Checks the calendar arithmetic and the ISO text of dates against known days, among them leap
 * days and a day before 1970.
 */
#include "app/core/dates.hpp"

#include <gtest/gtest.h>

namespace tolmar {
namespace {

using dates::Date;

TEST(Dates, DaysWeekdaysAndLastSundays) {
  struct Case {
    Date d;
    std::int64_t unix;
    // Counts from 0 for Sunday: 1970-01-01, a Thursday, is 4.
    int weekday;
  };
  const Case cases[] = {{{1970, 1, 1}, 0, 4},
                        {{2000, 2, 29}, 951782400, 2},
                        {{2024, 3, 2}, 1709337600, 6},
                        {{1969, 12, 31}, -86400, 3},
                        {{2100, 3, 1}, 4107542400, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(dates::to_unix(c.d), c.unix) << dates::iso(c.d);
    // Half a second before the next midnight is still the same day. For 1969-12-31 the sum is
    // -0.5, which has to round down to day -1; cutting towards zero would give 1970-01-01.
    EXPECT_EQ(dates::from_unix(static_cast<double>(c.unix) + 86399.5), c.d);
    EXPECT_EQ(dates::weekday(c.d), c.weekday) << dates::iso(c.d);
  }
  EXPECT_EQ(dates::last_sunday(2024, 3), (Date{2024, 3, 31}));
  EXPECT_EQ(dates::last_sunday(2024, 10), (Date{2024, 10, 27}));
  EXPECT_EQ(dates::last_sunday(2023, 3), (Date{2023, 3, 26}));
  EXPECT_EQ(dates::add_days({2024, 2, 28}, 2), (Date{2024, 3, 1}));
  // 1900 divides by 100 but not by 400, so it is no leap year, unlike 2000.
  EXPECT_EQ(dates::days_in_month(1900, 2), 28);
  EXPECT_EQ(dates::days_in_month(2000, 2), 29);
}

TEST(Dates, IsoTextBothWays) {
  EXPECT_EQ(dates::parse_iso("2024-02-29"), (Date{2024, 2, 29}));
  for (const char* bad : {"2023-02-29", "2024-13-01", "2024-1-01", "2024-01-01 ", "2024/01/01", ""})
    EXPECT_FALSE(dates::parse_iso(bad)) << bad;
  EXPECT_EQ(dates::iso({987, 6, 5}), "0987-06-05");
}

}  // namespace
}  // namespace tolmar
