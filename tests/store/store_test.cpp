/*
 * Pins the record layout, the price scaling and the time conversion of the bar store to literal
 * values. Records are turned into raw bytes and read back, prices are divided by a step and
 * rounded, and times go both ways between fields and Unix seconds. The tests share no state and
 * may run in any order.
 */
#include "app/store/store.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>

namespace tolmar {
namespace {
using store::BAR;
using store::FUNDING;

TEST(Records, BarsAndFundingStampsHaveTheirExactBytes) {
  // Seven fields of four bytes with no gaps give the 28 bytes that the checks below count on.
  static_assert(offsetof(BAR, t) == 0 && offsetof(BAR, o) == 4 && offsetof(BAR, h) == 8 &&
                offsetof(BAR, l) == 12 && offsetof(BAR, c) == 16 && offsetof(BAR, sp) == 20 &&
                offsetof(BAR, v) == 24);
  const BAR bar{0x01020304u, -2, 3, -4, 5, 6, 0xFFFFFFFFu};
  const std::string bytes(store::bytes_of(std::span<const BAR>(&bar, 1)));
  ASSERT_EQ(bytes.size(), 28u);
  // The lowest byte comes first, and -2 is stored as FE FF FF FF.
  EXPECT_EQ(bytes.substr(0, 8), std::string("\x04\x03\x02\x01\xFE\xFF\xFF\xFF", 8));
  EXPECT_EQ(bytes.substr(24), std::string("\xFF\xFF\xFF\xFF", 4));

  const FUNDING stamp{1700000000u, 0.0001};
  const std::string raw(store::bytes_of(std::span<const FUNDING>(&stamp, 1)));
  ASSERT_EQ(raw.size(), 12u);
  double rate;
  // Byte 4 need not be aligned for a double, so the value is copied out rather than read through a
  // cast pointer.
  std::memcpy(&rate, raw.data() + 4, 8);
  EXPECT_EQ(rate, 0.0001) << "the rate starts at byte 4";

  // A trailing partial record is ignored.
  const std::string two(28 * 2 + 1, '\x07');
  EXPECT_EQ(store::records_of<BAR>(two).size(), 2u);
  EXPECT_EQ(store::records_of<BAR>(std::string(27, '\x07')).size(), 0u);
  // 57 bytes are two bars of 28 and one byte over; 25 bytes are two stamps of 12 and one over.
  EXPECT_EQ(store::record_count<BAR>(57), 2u);
  EXPECT_EQ(store::record_count<FUNDING>(25), 2u);
  const std::vector<BAR> back = store::records_of<BAR>(bytes);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], bar);
}

TEST(Records, TheEightStoredTimeframes) {
  std::vector<std::string_view> names;
  for (const auto& tf : store::TIMEFRAMES) names.push_back(tf.name);
  // Two separate lists hold the names, so a timeframe has to be added to both at the same place.
  EXPECT_EQ(names, std::vector<std::string_view>(store::TF_ORDER.begin(), store::TF_ORDER.end()));
  EXPECT_EQ(store::TF_ORDER.front(), "M1");
  EXPECT_EQ(store::timeframe_seconds("W1"), 604800);
  EXPECT_EQ(store::timeframe_seconds("H4"), 14400);
  EXPECT_EQ(store::timeframe_seconds("M7"), std::nullopt);
  EXPECT_FALSE(store::is_stored_timeframe("m1"));
}

// Gives the message of the ValueError, or an empty string when the prices are accepted. Other
// exceptions pass through and fail the test.
std::string scale_error(std::vector<double> prices, double point) {
  try {
    (void)store::scale(prices, point);
  } catch (const store::ValueError& e) {
    return e.what();
  }
  return "";
}

TEST(Scale, RoundsHalvesToEvenAndRefusesWhatDoesNotFit) {
  EXPECT_TRUE(store::scale({}, 1.0).empty());
  // Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The last two prices are the ends
  // of the signed 32-bit range and still fit.
  EXPECT_EQ(
      store::scale(std::vector<double>{2.5, 3.5, 1.5, -2.5, -1.5, 0.0, 2147483647.0, -2147483648.0},
                   1.0),
      (std::vector<std::int64_t>{2, 4, 2, -2, -2, 0, 2147483647, -2147483648LL}));
  EXPECT_EQ(store::scale(std::vector<double>{1.08765, 1.08766}, 0.00001),
            (std::vector<std::int64_t>{108765, 108766}));

  const std::string large = "a price here is too large for its step (";
  const std::string small = "a price here is too small for its step (";
  const std::string tail = "); the instrument's step has to be measured again";
  struct Case {
    std::vector<double> prices;
    double point;
    std::string message;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A price that is not zero but rounds to 0 is refused as too small: 0.000001 / 0.00001 is 0.1. A
  // zero step gives infinity or NaN, and both count as too large. In the mixed case 0.4 / 2e6
  // rounds to 0 and 1e16 / 2e6 is 5e9, past the 32-bit limit.
  for (const Case& c : {
           Case{{0.5}, 1.0, small + "1" + tail},
           Case{{-0.5}, 1.0, small + "1" + tail},
           Case{{2147483648.0}, 1.0, large + "1" + tail},
           Case{{-2147483649.0}, 1.0, large + "1" + tail},
           Case{{0.000001}, 0.00001, small + "1e-05" + tail},
           Case{{100000.0}, 0.00001, large + "1e-05" + tail},
           Case{{1.0}, 0.0, large + "0" + tail},
           Case{{0.0}, 0.0, large + "0" + tail},
           Case{{inf}, 0.001, large + "0.001" + tail},
           Case{{std::nan("")}, 0.001, large + "0.001" + tail},
           Case{{0.4, 1e16}, 2000000.0, large + "2e+06" + tail},  // too large wins
           Case{{1e-9, 5.0}, 0.01, small + "0.01" + tail},
       }) {
    EXPECT_EQ(scale_error(c.prices, c.point), c.message) << c.prices[0] << " / " << c.point;
  }
}

TEST(Times, UnixSecondsReadTheFieldsAsUtc) {
  EXPECT_EQ(store::to_unix({}), 0);
  EXPECT_EQ(store::to_unix({.year = 2024, .month = 1, .day = 1, .hour = 12}), 1704110400);
  EXPECT_EQ(store::to_unix({.year = 2024, .month = 1, .day = 1, .hour = 12, .utc_offset = 120}),
            1704110400)
      << "a zone is replaced, not converted";
  // Microseconds are dropped, not rounded up: 999999 of them still leave second 59.
  EXPECT_EQ(
      store::to_unix({.year = 2024, .month = 2, .day = 29, .second = 59, .microsecond = 999999}),
      1709164859);
  EXPECT_EQ(store::from_unix(0), (store::DateTime{.utc_offset = 0}));
  EXPECT_EQ(store::from_unix(1.9), (store::DateTime{.second = 1, .utc_offset = 0}));
  // The largest unsigned 32-bit number, so the round trip below must not pass through a signed
  // 32-bit time.
  const store::DateTime last = store::from_unix(4294967295.0);
  EXPECT_EQ(last, (store::DateTime{.year = 2106,
                                   .month = 2,
                                   .day = 7,
                                   .hour = 6,
                                   .minute = 28,
                                   .second = 15,
                                   .utc_offset = 0}));
  EXPECT_EQ(store::to_unix(last), 4294967295LL);
}

}  // namespace
}  // namespace tolmar
