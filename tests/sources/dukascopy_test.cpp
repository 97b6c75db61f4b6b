// The datafeed's hour reader against hour files the tests make to the feed's
// known layout, served by a scripted server on 127.0.0.1.
#include "app/sources/dukascopy.hpp"

#include <gtest/gtest.h>

#include "app/net/net.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/hour_files.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using test::FeedTick;
using ticks::TICK;

// 2024-03-05 14:00 UTC.
constexpr std::int64_t HOUR = 1709647200;
const store::DateTime AT{.year = 2024, .month = 3, .day = 5, .hour = 14};
constexpr const char* PATH = "/datafeed/EURUSD/2024/02/05/14h_ticks.bi5";

class Feed : public ::testing::Test {
 protected:
  void SetUp() override { dukascopy::set_base_url(http.url("/datafeed/")); }
  void TearDown() override { dukascopy::set_base_url(""); }

  std::vector<TICK> fetch(double point = 0.00001, int scale = 100000) {
    return dukascopy::fetch_hour_ticks("EURUSD", AT, point, scale);
  }

  test::TempProfile profile;
  test::NetSandbox sandbox;
  test::FakeClock clock;
  test::FakeHttp http;
};

TEST(FeedAddress, MonthsCountFromZeroAndDaysAndHoursHaveTwoDigits) {
  struct Case {
    store::DateTime at;
    std::string base, url;
  };
  const Case cases[] = {
      {{.year = 2024, .month = 1, .day = 1, .hour = 0},
       "http://h/datafeed/",
       "http://h/datafeed/EURUSD/2024/00/01/00h_ticks.bi5"},
      {{.year = 2023, .month = 12, .day = 31, .hour = 23},
       "http://h/datafeed",
       "http://h/datafeed/EURUSD/2023/11/31/23h_ticks.bi5"},
      {AT, std::string(dukascopy::DEFAULT_BASE),
       "https://datafeed.dukascopy.com/datafeed/EURUSD/2024/02/05/14h_ticks.bi5"},
  };
  for (const Case& c : cases) EXPECT_EQ(dukascopy::detail::hour_url(c.base, "EURUSD", c.at), c.url);
  EXPECT_EQ(dukascopy::base_url(), dukascopy::DEFAULT_BASE);
}

TEST(FeedScale, OwnScaleThenKnownCodesThenTheForexRule) {
  struct Case {
    const char* symbol;
    int scale;
  };
  const Case cases[] = {{"EURUSD", 100000}, {"GBPUSD", 100000}, {"USDJPY", 1000},
                        {"EURHUF", 1000},   {"USDCZK", 10000},  {"EURCZK", 10000},
                        {"XAUUSD", 1000},   {"US30", 1000},     {"UKOIL", 1000}};
  for (const Case& c : cases)
    EXPECT_EQ(dukascopy::scale_for(catalog::get(c.symbol)), c.scale) << c.symbol;
  catalog::Instrument own = catalog::get("EURUSD");
  own.duka_scale = 10;
  EXPECT_EQ(dukascopy::scale_for(own), 10);
}

TEST_F(Feed, ReadsTheHourFileWithOrWithoutItsSize) {
  // Ask before bid in the file; bid before ask in the row.
  const std::vector<FeedTick> feed = {
      {250, 108125, 108123}, {1999, 108126, 108124}, {3599999, 108130, 108128}};
  const std::vector<TICK> want = {
      {HOUR, 108123, 108125}, {HOUR + 1, 108124, 108126}, {HOUR + 3599, 108128, 108130}};
  for (const bool known_size : {true, false}) {
    http.on(PATH, test::HttpReply(200, test::hour_file(feed, known_size)));
    EXPECT_EQ(fetch(), want) << "known size " << known_size;
  }
}

TEST_F(Feed, PricesAreDividedByTheScaleThenByTheStep) {
  // 2034.567 at a step of 0.01 is 203456.7 steps: 203457. Halves go to the even step.
  const std::vector<FeedTick> feed = {{0, 2034567, 2034565}, {10, 2034125, 2034135}};
  http.on(PATH, test::HttpReply(200, test::hour_file(feed)));
  const std::vector<TICK> want = {{HOUR, 203456, 203457}, {HOUR, 203414, 203412}};
  EXPECT_EQ(fetch(0.01, 1000), want);
}

TEST_F(Feed, RowsComeOutInTimeOrder) {
  const std::vector<FeedTick> feed = {{5000, 3, 1}, {1000, 4, 2}, {5000, 6, 5}};
  http.on(PATH, test::HttpReply(200, test::hour_file(feed)));
  const std::vector<TICK> want = {{HOUR + 1, 2, 4}, {HOUR + 5, 1, 3}, {HOUR + 5, 5, 6}};
  EXPECT_EQ(fetch(1, 1), want);
}

TEST_F(Feed, AnEmptyHourHasNoTicksAndAMissingOneIsNotFound) {
  http.on(PATH, test::HttpReply(200, ""));
  EXPECT_TRUE(fetch().empty());
  http.on(PATH, test::HttpReply(404, "no such file"));
  EXPECT_THROW(fetch(), net::NotFound);
}

TEST_F(Feed, FilesThatAreCutShortOrNoTickFilesFail) {
  const std::string records = test::feed_records({{0, 2, 1}, {1, 3, 2}, {2, 4, 3}});
  struct Case {
    std::string name, body, said;
  };
  const std::string whole = test::lzma_alone(records);
  const std::string unmarked = test::lzma_alone(records, false);
  const Case cases[] = {
      {"stream cut, size known", whole.substr(0, whole.size() - 6), "cut short"},
      {"stream cut, no size", unmarked.substr(0, unmarked.size() - 6), "cut short"},
      {"records cut", test::lzma_alone(records.substr(0, 50)), "cut short"},
      {"a block page", "<html><body>Please wait while we check your browser</body></html>",
       "no tick file"},
      {"shorter than a header", "abc", "no tick file"},
  };
  for (const Case& c : cases) {
    http.on(PATH, test::HttpReply(200, c.body));
    try {
      fetch();
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(FeedDecoder, RefusesAFileThatWouldDecompressPastAnyHour) {
  const std::string huge = test::lzma_alone(std::string(dukascopy::MOST_BYTES + 20, '\0'), false);
  EXPECT_THROW(dukascopy::detail::unpack(huge), net::WrongAnswer);
  std::string announced = test::lzma_alone("x");
  for (int i = 5; i < 13; ++i) announced[static_cast<std::size_t>(i)] = i == 8 ? '\x10' : '\0';
  EXPECT_THROW(dukascopy::detail::unpack(announced), net::WrongAnswer);
}

}  // namespace
}  // namespace tolmar
