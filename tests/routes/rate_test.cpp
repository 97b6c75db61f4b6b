// Currency rates from the stored minutes of the pairs that join a currency
// to the dollar, and their route over sockets.
#include <gtest/gtest.h>

#include "app/routes/routes.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// 2024-03-05 00:00 UTC, and a moment later that day.
constexpr std::int64_t DAY = 1709596800;
// Seventeen seconds past noon, so the moment asked for falls on no minute's opening.
constexpr std::int64_t NOON = DAY + 43200 + 17;
constexpr std::int64_t WEEK = 604800;

// Stores minutes of `symbol` closing at `close`, opened at `times`.
void store_minutes(const std::string& symbol, std::vector<std::int64_t> times, std::int32_t close) {
  std::vector<store::BAR> bars;
  // Prices are whole numbers in the pair's smallest step: 108123 is 1.08123 for EURUSD and 150123
  // is 150.123 for USDJPY.
  for (const std::int64_t t : times)
    bars.push_back({static_cast<std::uint32_t>(t), close, close, close, close, 0, 0});
  test::put_bars(symbol, "M1", bars);
}

// Compares the written text and not the values, so the order of the names and the digits of the
// rate are tested too.
std::string answer(std::string_view quote, std::int64_t at) {
  return jsonio::dump(server::detail::rate(quote, at), jsonio::LINE);
}

class Rates : public ::testing::Test {
 protected:
  test::TempProfile profile;
};

TEST_F(Rates, TheDollarIsOneAndNeedsNothing) {
  // An empty currency counts as the dollar when the function is called directly, and the answer
  // still names USD.
  for (const char* usd : {"USD", "usd", ""}) {
    EXPECT_EQ(answer(usd, NOON), R"({"quote": "USD", "rate": 1.0, "exact": true, "via": ""})")
        << usd;
  }
}

TEST_F(Rates, TheLastMinuteBeforeTheDayOfTheDirectPair) {
  // The minute that opened at 23:59 the day before counts; the day's own do not.
  store_minutes("EURUSD", {DAY - 3600, DAY - 60, DAY, NOON - 17}, 108123);
  EXPECT_EQ(
      answer("eur", NOON),
      R"({"quote": "EUR", "rate": 1.0812300000000001, "exact": true, "via": "EURUSD", "at": )" +
          std::to_string(DAY - 60) + "}");
  // The moment is brought down to the start of its day, so the first and the last second give the
  // same answer.
  EXPECT_EQ(answer("EUR", DAY), answer("EUR", DAY + 86399));
}

TEST_F(Rates, TheInversePairIsTurnedRound) {
  store_minutes("USDJPY", {DAY - 120}, 150123);
  const json r = server::detail::rate("JPY", NOON);
  EXPECT_EQ(r["via"], "USDJPY");
  EXPECT_EQ(r["exact"], true);
  // The stored price is yen for a dollar, so the rate is 1 / 150.123, about 0.00666 dollars for a
  // yen.
  EXPECT_DOUBLE_EQ(r["rate"].get<double>(), 1 / (150123 * 0.001));
  EXPECT_EQ(r["at"], DAY - 120);
}

TEST_F(Rates, HistoryAWeekOldIsStillExactAndOlderIsStale) {
  // The age counts from the start of the day, not from noon: exactly 604800 seconds before it is
  // still exact, one minute more is not.
  store_minutes("EURUSD", {DAY - WEEK}, 108000);
  EXPECT_EQ(server::detail::rate("EUR", NOON)["exact"], true);
  // Takes the place of the minutes stored before; were they still there, the newer one would keep
  // the rate exact.
  store_minutes("EURUSD", {DAY - WEEK - 60}, 108000);
  EXPECT_EQ(
      answer("EUR", NOON),
      R"({"quote": "EUR", "rate": 1.0, "exact": false, "via": "", "needs": "EURUSD", "at": )" +
          std::to_string(DAY - WEEK - 60) + "}");
  store_minutes("EURUSD", {DAY - 10 * 86400}, 108000);
  EXPECT_EQ(server::detail::rate("EUR", NOON)["at"], DAY - 10 * 86400);
}

TEST_F(Rates, NothingUsableNamesThePairToDownload) {
  struct Case {
    const char* quote;
    const char* needs;
  };
  store_minutes("GBPUSD", {DAY}, 127000);  // only minutes of the day itself
  store_minutes("AUDUSD", {DAY - 60}, 0);  // a price of nothing
  // The pair to download is named in the order it is traded in. A currency the code does not know
  // is taken to follow the dollar, which gives USDXYZ.
  const Case cases[] = {{"EUR", "EURUSD"},
                        {"JPY", "USDJPY"},
                        {"GBP", "GBPUSD"},
                        {"AUD", "AUDUSD"},
                        {"XYZ", "USDXYZ"}};
  for (const Case& c : cases) {
    // No `at` here, unlike the stale answer above, since no usable minute was found.
    EXPECT_EQ(answer(c.quote, NOON),
              std::string(R"({"quote": ")") + c.quote +
                  R"(", "rate": 1.0, "exact": false, "via": "", "needs": ")" + c.needs + "\"}");
  }
  // Before the first day there is nothing to read.
  EXPECT_EQ(server::detail::rate("GBP", 5)["needs"], "GBPUSD");
}

TEST_F(Rates, TheRouteReadsTheCurrencyAndTheMoment) {
  store_minutes("EURUSD", {DAY - 60}, 108123);
  test::RoutedServer srv;
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  // Over the route an empty currency counts as missing and gives 400, although the function itself
  // reads it as the dollar. The moment is required and must be whole.
  const Case cases[] = {
      {"quote=usd&at=0", 200, R"({"quote": "USD", "rate": 1.0, "exact": true, "via": ""})"},
      {"quote=EUR&at=" + std::to_string(NOON), 200, answer("EUR", NOON)},
      {"quote=&at=0", 400, R"({"error": "not found", "what": "'quote'"})"},
      {"quote=EUR", 400, R"({"error": "not found", "what": "'at'"})"},
      {"quote=EUR&at=1.5", 400, R"({"error": "'1.5' is not a whole number."})"},
  };
  for (const Case& c : cases) {
    for (const char* method : {"GET", "POST"}) {
      const test::Answer a = srv.ask(method, "/api/rate?" + c.query);
      EXPECT_EQ(a.status, c.status) << c.query;
      EXPECT_EQ(a.body, c.body) << c.query;
    }
  }
}

}  // namespace
}  // namespace tolmar
