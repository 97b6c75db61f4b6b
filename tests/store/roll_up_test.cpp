#include <gtest/gtest.h>

#include <random>

#include "app/store/store.hpp"

namespace tolmar {
namespace {
using store::BAR;

constexpr std::uint32_t T0 = 1704067200;  // 2024-01-01 00:00 UTC, a Monday

// Minutes of ~five months with gaps (whole weekends, runs of missing
// minutes), prices that wander, volumes large enough to clip a week's sum to
// 32 bits and spreads whose means have remainders.
std::vector<BAR> gappy_minutes(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<BAR> out;
  std::int32_t p = 108000;
  for (std::uint32_t t = T0 + 37 * 60; t < T0 + 150u * 86400u; t += 60) {
    const std::uint32_t weekday = (t / 86400 + 4) % 7;  // 0 is Sunday
    if (weekday == 6 || random() % 9 == 0) continue;
    p += static_cast<std::int32_t>(random() % 41) - 20;
    const auto up = static_cast<std::int32_t>(random() % 30);
    const auto down = static_cast<std::int32_t>(random() % 30);
    const std::uint32_t v = random() % 50 == 0 ? 4000000000u : random() % 1000;
    out.push_back(
        {t, p, p + up, p - down, p + up - down, static_cast<std::uint32_t>(random() % 7), v});
  }
  return out;
}

// The fold one bar at a time, with the clock's path (every offset 0): what
// every roll-up must give byte for byte.
std::vector<BAR> one_by_one(const std::vector<BAR>& bars, std::int64_t period, std::int64_t shift) {
  const std::vector<std::int64_t> zero(bars.size(), 0);
  return store::aggregate(bars, period, shift, zero);
}

TEST(RollUpTest, EveryTimeframeEqualsTheFoldOfTheMinutesOneByOne) {
  std::vector<BAR> shuffled = gappy_minutes(3);
  std::swap(shuffled[100], shuffled[5000]);  // out of time order: folded bar by bar
  const std::vector<std::vector<BAR>> inputs = {
      gappy_minutes(1), gappy_minutes(2), shuffled, {}, {gappy_minutes(4).front()}};
  for (std::size_t n = 0; n < inputs.size(); ++n) {
    for (const std::int64_t shift : {store::WEEK_SHIFT, store::WEEK_SHIFT_SUNDAY}) {
      SCOPED_TRACE(testing::Message() << "input " << n << " shift " << shift);
      const std::vector<BAR>& m1 = inputs[n];
      const std::vector<std::vector<BAR>> rolled = store::roll_up(m1, shift);
      ASSERT_EQ(rolled.size(), store::TIMEFRAMES.size() - 1);
      for (std::size_t i = 1; i < store::TIMEFRAMES.size(); ++i) {
        SCOPED_TRACE(store::TIMEFRAMES[i].name);
        const std::vector<BAR> want = one_by_one(m1, store::TIMEFRAMES[i].seconds, shift);
        EXPECT_EQ(rolled[i - 1], want);
        EXPECT_EQ(store::aggregate(m1, store::TIMEFRAMES[i].seconds, shift), want);
      }
      // Lengths off the stored ladder, on the day's grid or not.
      for (const std::int64_t period : {120, 420, 7200, 10800, 25200}) {
        SCOPED_TRACE(period);
        EXPECT_EQ(store::aggregate(m1, period, shift), one_by_one(m1, period, shift));
      }
    }
  }
}

}  // namespace
}  // namespace tolmar
