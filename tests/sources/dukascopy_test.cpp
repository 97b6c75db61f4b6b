// The datafeed's hour reader against hour files the tests make to the feed's
// known layout, served by a scripted server on 127.0.0.1.
#include "app/sources/dukascopy.hpp"

#include <gtest/gtest.h>

#include "app/net/net.hpp"
#include "tests/sources/readers.hpp"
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
// HOUR and AT name the same hour, one as Unix seconds and one as calendar fields with the month
// counted from 1. They have to be changed together, and PATH with them.
const store::DateTime AT{.year = 2024, .month = 3, .day = 5, .hour = 14};
// The month in the path is one behind AT: March, month 3, is written 02.
constexpr const char* PATH = "/datafeed/EURUSD/2024/02/05/14h_ticks.bi5";

// Points the reader at a local scripted server. A test sets the reply for PATH with http.on, then
// calls fetch(); setting a reply again for the same path replaces the earlier one.
class Feed : public ::testing::Test {
 protected:
  void SetUp() override { dukascopy::set_base_url(http.url("/datafeed/")); }
  // The base address outlives a fixture, so it is reset after each test. FeedAddress compares
  // base_url() with DEFAULT_BASE and would fail if the address of a scripted server were left
  // behind.
  void TearDown() override { dukascopy::set_base_url(""); }

  // With the defaults, scale and step cancel out: 108125 / 100000 / 0.00001 is 108125 again, so
  // tests can write the same numbers in the file and in the expected rows.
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
  // January must give 00 and December 11. The first two bases differ in their closing slash, and
  // neither may lead to a doubled or a missing one.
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

TEST(FeedScale, OwnScaleThenTheForexRule) {
  struct Case {
    const char* symbol;
    int scale;
  };
  const Case cases[] = {{"EURUSD", 100000}, {"GBPUSD", 100000}, {"USDJPY", 1000},
                        {"EURHUF", 1000},   {"USDCZK", 10000},  {"EURCZK", 10000},
                        {"XAUUSD", 1000},   {"US30", 1000},     {"UKOIL", 1000}};
  for (const Case& c : cases)
    EXPECT_EQ(dukascopy::scale_for(catalog::get(c.symbol)), c.scale) << c.symbol;
  // A local copy is changed, so the catalog entry keeps its values. The instrument's own scale of
  // 10 must win over the 100000 that the rule gives EURUSD above.
  catalog::Instrument own = catalog::get("EURUSD");
  own.duka_scale = 10;
  EXPECT_EQ(dukascopy::scale_for(own), 10);
}

// File times are milliseconds into the hour and are cut down to whole seconds, not rounded: 1999
// becomes HOUR + 1, and 3599999 stays at HOUR + 3599 instead of slipping into the next hour.
TEST_F(Feed, ReadsTheHourFileWithOrWithoutItsSize) {
  // Ask before bid in the file; bid before ask in the row.
  const std::vector<FeedTick> feed = {
      {250, 108125, 108123}, {1999, 108126, 108124}, {3599999, 108130, 108128}};
  const std::vector<TICK> want = {
      {HOUR, 108123, 108125}, {HOUR + 1, 108124, 108126}, {HOUR + 3599, 108128, 108130}};
  // An LZMA stream may state its unpacked size in the header or leave it unknown; the same ticks
  // must come out of both.
  for (const bool known_size : {true, false}) {
    http.on(PATH, test::HttpReply(200, test::hour_file(feed, known_size)));
    EXPECT_EQ(fetch(), want) << "known size " << known_size;
  }
}

TEST_F(Feed, PricesAreDividedByTheScaleThenByTheStep) {
  // 2034.567 at a step of 0.01 is 203456.7 steps: 203457. Halves go to the even step.
  const std::vector<FeedTick> feed = {{0, 2034567, 2034565}, {10, 2034125, 2034135}};
  http.on(PATH, test::HttpReply(200, test::hour_file(feed)));
  // The halves: 2034565 is 203456.5 steps and goes down to 203456, 2034135 is 203413.5 and goes up
  // to 203414, 2034125 is 203412.5 and goes down to 203412. The second tick has its ask below its
  // bid, and the row keeps it that way.
  const std::vector<TICK> want = {{HOUR, 203456, 203457}, {HOUR, 203414, 203412}};
  EXPECT_EQ(fetch(0.01, 1000), want);
}

TEST_F(Feed, RowsComeOutInTimeOrder) {
  const std::vector<FeedTick> feed = {{5000, 3, 1}, {1000, 4, 2}, {5000, 6, 5}};
  http.on(PATH, test::HttpReply(200, test::hour_file(feed)));
  // Two ticks in the same second are both kept, in the order of the file; a repeated time does not
  // make a duplicate.
  const std::vector<TICK> want = {{HOUR + 1, 2, 4}, {HOUR + 5, 1, 3}, {HOUR + 5, 5, 6}};
  EXPECT_EQ(fetch(1, 1), want);
}

// The two answers must stay distinct for the caller: an empty 200 is a valid hour with no ticks,
// while a 404 is thrown.
TEST_F(Feed, AnEmptyHourHasNoTicksAndAMissingOneIsNotFound) {
  http.on(PATH, test::HttpReply(200, ""));
  EXPECT_TRUE(fetch().empty());
  http.on(PATH, test::HttpReply(404, "no such file"));
  EXPECT_THROW(fetch(), net::NotFound);
}

TEST_F(Feed, FilesThatAreCutShortOrNoTickFilesFail) {
  // Three records of 20 bytes each, so a cut at 50 leaves two whole records and half of a third.
  const std::string records = test::feed_records({{0, 2, 1}, {1, 3, 2}, {2, 4, 3}});
  struct Case {
    std::string name, body, said;
  };
  const std::string whole = test::lzma_alone(records);
  const std::string unmarked = test::lzma_alone(records, false);
  // The first two cases damage the compressed stream itself. In the third the stream is intact and
  // only the unpacked length is wrong, so it takes a check after unpacking to notice it.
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
      // ADD_FAILURE records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": nothing thrown";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos)
          << c.name << ": " << e.what();
    }
  }
}

TEST(FeedDecoder, RefusesAFileThatWouldDecompressPastAnyHour) {
  // No size is announced here, so the limit has to hold against what is really unpacked; the
  // content is 20 bytes, one record, past it.
  const std::string huge = test::lzma_alone(std::string(dukascopy::MOST_BYTES + 20, '\0'), false);
  EXPECT_THROW(dukascopy::detail::unpack(huge), net::WrongAnswer);
  std::string announced = test::lzma_alone("x");
  // Bytes 5 to 12 of the header hold the unpacked size, lowest byte first. Setting byte 8 to 0x10
  // announces 0x10000000, or 268435456 bytes, although the stream holds a single one.
  for (int i = 5; i < 13; ++i) announced[static_cast<std::size_t>(i)] = i == 8 ? '\x10' : '\0';
  EXPECT_THROW(dukascopy::detail::unpack(announced), net::WrongAnswer);
}

// ---- Day candles --------------------------------------------------------------

using store::BAR;
using test::FeedCandle;

// Tuesday 2024-03-05, 00:00 UTC.
constexpr std::int64_t DAY = 1709596800;
// The same day as DAY and as the two paths below, where March is again 02.
const dates::Date TUESDAY{2024, 3, 5};
constexpr const char* BID = "/datafeed/EURUSD/2024/02/05/BID_candles_min_1.bi5";
constexpr const char* ASK = "/datafeed/EURUSD/2024/02/05/ASK_candles_min_1.bi5";

TEST(FeedDays, AddressesAndTheDaysOfASpan) {
  EXPECT_EQ(dukascopy::detail::day_url("http://h/datafeed/", "EURUSD", {2024, 1, 5}, "BID"),
            "http://h/datafeed/EURUSD/2024/00/05/BID_candles_min_1.bi5");
  EXPECT_EQ(dukascopy::detail::day_url("http://h/datafeed", "USA30IDXUSD", {2023, 12, 31}, "ASK"),
            "http://h/datafeed/USA30IDXUSD/2023/11/31/ASK_candles_min_1.bi5");
  struct Case {
    dates::Date start, end;
    std::vector<std::string> days;
  };
  // Both ends of a span count. A span of one Saturday, or one whose end comes before its start,
  // gives no days and no error.
  const Case cases[] = {
      // Friday to Monday: the Saturday is left out, the Sunday kept.
      {{2024, 3, 1}, {2024, 3, 4}, {"2024-03-01", "2024-03-03", "2024-03-04"}},
      {{2024, 2, 28}, {2024, 3, 1}, {"2024-02-28", "2024-02-29", "2024-03-01"}},
      {{2024, 3, 2}, {2024, 3, 2}, {}},
      {{2024, 3, 4}, {2024, 3, 1}, {}},
      {{2023, 12, 31}, {2024, 1, 1}, {"2023-12-31", "2024-01-01"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const dates::Date& d : dukascopy::days_in(c.start, c.end)) got.push_back(dates::iso(d));
    EXPECT_EQ(got, c.days) << dates::iso(c.start);
  }
}

// Like Feed, but for a whole day, which is built from two files: the bid candles and the ask
// candles. Tests set replies for BID and ASK separately.
class Day : public ::testing::Test {
 protected:
  void SetUp() override { dukascopy::set_base_url(http.url("/datafeed/")); }
  void TearDown() override { dukascopy::set_base_url(""); }

  std::vector<BAR> fetch(double point = 0.00001, int scale = 100000) {
    return dukascopy::fetch_day("EURUSD", TUESDAY, point, scale);
  }

  // The clock stands at 2024-03-07 00:00 UTC, two days after the start of TUESDAY, so the day
  // asked for is over.
  test::ReaderWorld world{1709769600};
  test::FakeHttp http;
};

TEST_F(Day, BidCandlesInOpenCloseLowHighOrderWithTheAskGivingTheSpread) {
  // Open, close, low, high as the file orders them; the ask a step or two above.
  http.on(BID, test::HttpReply(200, test::day_file({{0, 108120, 108124, 108110, 108130, 2.5f},
                                                    {60, 108124, 108122, 108121, 108126, 0.4f},
                                                    {120, 108122, 108125, 108122, 108127, 7.5f},
                                                    {180, 108125, 108125, 108125, 108125, 1.0f}})));
  http.on(ASK, test::HttpReply(200, test::day_file({{0, 108121, 108126, 108111, 108131},
                                                    {60, 108125, 108123, 108122, 108127},
                                                    // ask below bid: no spread below 0
                                                    {120, 108123, 108124, 108123, 108128}},
                                                   false)));
  // Rows hold open, high, low, close, then spread and volume. The spread is ask close less bid
  // close: 108126 - 108124 is 2 in the first minute, where the opens differ by only 1. Volumes
  // round to whole numbers with halves to even: 2.5 gives 2, 0.4 gives 0 and 7.5 gives 8.
  const std::vector<BAR> want = {{DAY, 108120, 108130, 108110, 108124, 2, 2},
                                 {DAY + 60, 108124, 108126, 108121, 108122, 1, 0},
                                 {DAY + 120, 108122, 108127, 108122, 108125, 0, 8},
                                 // no ask minute: no spread
                                 {DAY + 180, 108125, 108125, 108125, 108125, 0, 1}};
  EXPECT_EQ(fetch(), want);
  EXPECT_EQ(http.count(BID), 1);
  EXPECT_EQ(http.count(ASK), 1);
}

TEST_F(Day, PricesAreDividedByTheScaleThenByTheStep) {
  http.on(BID, test::HttpReply(200, test::day_file({{3600, 2034567, 2034125, 2034100, 2034600}})));
  http.on(ASK, test::HttpReply(404, "no"));
  // Open 2034567 is 203456.7 steps and becomes 203457; close 2034125 is 203412.5 and goes to the
  // even 203412. The missing ask file leaves the spread at 0.
  EXPECT_EQ(fetch(0.01, 1000),
            (std::vector<BAR>{{DAY + 3600, 203457, 203460, 203410, 203412, 0, 1}}));
}

TEST_F(Day, MissingFilesAndEmptyAnswers) {
  const std::string bid = test::day_file({{0, 5, 6, 4, 7}});
  const std::string ask = test::day_file({{0, 7, 8, 6, 9}});
  const std::vector<BAR> with_spread = {{DAY, 5, 7, 4, 6, 2, 1}};
  const std::vector<BAR> without = {{DAY, 5, 7, 4, 6, 0, 1}};
  struct Case {
    std::string name;
    std::optional<int> again;  // the setting; nullopt: the default, 2
    std::vector<test::HttpReply> bid, ask;
    std::vector<BAR> bars;
    int bid_asks, ask_asks;
  };
  // A 404 is final and asked for once, while an empty 200 is asked for again, by default twice
  // more, hence 3 requests. Where a case lists fewer replies than requests, the last reply
  // repeats. Without bid candles there are no bars, whatever the ask holds; without ask candles
  // the bars stay, with spread 0.
  const Case cases[] = {
      {"both there", {}, {{200, bid}}, {{200, ask}}, with_spread, 1, 1},
      {"no bid file", {}, {{404, ""}}, {{200, ask}}, {}, 1, 1},
      {"no ask file", {}, {{200, bid}}, {{404, ""}}, without, 1, 1},
      {"an empty bid asked again",
       {},
       {{200, ""}, {200, ""}, {200, bid}},
       {{200, ask}},
       with_spread,
       3,
       1},
      {"an empty bid three times", {}, {{200, ""}}, {{200, ask}}, {}, 3, 1},
      {"an empty ask three times", {}, {{200, bid}}, {{200, ""}}, without, 1, 3},
      {"empty and not asked again", 0, {{200, ""}, {200, bid}}, {{200, ask}}, {}, 1, 1},
      {"asked again once", 1, {{200, ""}, {200, bid}}, {{200, ""}, {200, ask}}, with_spread, 2, 2},
  };
  for (const Case& c : cases) {
    // A new server for each case starts the request counts at zero. The scoped settings send
    // fetch() to it instead of the fixture's server.
    test::FakeHttp server;
    test::ScopedArchives settings(
        {.dukascopy = server.url("/datafeed/"), .empty_retries = c.again});
    server.on(BID, c.bid);
    server.on(ASK, c.ask);
    EXPECT_EQ(fetch(), c.bars) << c.name;
    EXPECT_EQ(server.count(BID), c.bid_asks) << c.name;
    EXPECT_EQ(server.count(ASK), c.ask_asks) << c.name;
  }
}

TEST_F(Day, FilesThatAreCutShortOrNoCandleFilesFail) {
  const std::string records = test::candle_records({{0, 5, 6, 4, 7}, {60, 6, 7, 5, 8}});
  const std::string whole = test::lzma_alone(records);
  struct Case {
    std::string name, body, kind, said;
  };
  // Offsets within a day run from 0 to 86399, so 86400 is the first one refused. Candle records
  // are 24 bytes: 30 bytes are one and a quarter, and MOST_DAY_BYTES + 24 is one record too many.
  const Case cases[] = {
      {"a cut stream", whole.substr(0, whole.size() - 5), "CutShort", "a file arrived cut short"},
      {"cut records", test::lzma_alone(records.substr(0, 30)), "CutShort",
       "a file arrived cut short"},
      {"a web page", "<html><body>Access denied</body></html>", "WrongAnswer",
       "the answer is no candle file"},
      {"a candle past its day", test::day_file({{86400, 5, 6, 4, 7}}), "WrongAnswer",
       "a candle of the day file lies past its day"},
      {"more than a day holds",
       test::lzma_alone(std::string(dukascopy::MOST_DAY_BYTES + 24, '\0'), false), "WrongAnswer",
       "the answer is no candle file"},
  };
  // The ask file is good throughout the loop, so each failure comes from the bid file.
  http.on(ASK, test::HttpReply(200, test::day_file({{0, 5, 6, 4, 7}})));
  for (const Case& c : cases) {
    http.on(BID, test::HttpReply(200, c.body));
    const test::Failure f = test::failure_of([&] { fetch(); });
    EXPECT_EQ(f.kind, c.kind) << c.name;
    EXPECT_EQ(f.text, c.said) << c.name;
  }
  // A bad ask file fails the day too; a missing bid file beside it does not.
  http.on(BID, test::HttpReply(200, test::day_file({{0, 5, 6, 4, 7}})));
  http.on(ASK, test::HttpReply(200, "<html></html>"));
  EXPECT_EQ(test::failure_of([&] { fetch(); }).kind, "WrongAnswer");
  // The broken ask page is still being served here; with no bid file the day is simply empty.
  http.on(BID, test::HttpReply(404, ""));
  EXPECT_TRUE(fetch().empty());
  http.on(BID, test::HttpReply(403, ""));
  EXPECT_EQ(test::failure_of([&] { fetch(); }).kind, "Blocked");
  EXPECT_EQ(test::failure_of([&] { dukascopy::fetch_day("EUR/USD", TUESDAY, 1, 1); }).kind,
            "BadCode");
}

TEST_F(Day, APriceOutsideTheStepsIsAWrongAnswer) {
  // 4000000000 fits the file's unsigned 32-bit field, but at scale 1 and a step of 0.00001 it is
  // 400000000000000 steps. The other three prices fit, so a single bad one fails the day.
  http.on(BID, test::HttpReply(200, test::day_file({{0, 4000000000u, 5, 4, 7}})));
  http.on(ASK, test::HttpReply(404, ""));
  const test::Failure f = test::failure_of([&] { fetch(0.00001, 1); });
  EXPECT_EQ(f.kind, "WrongAnswer");
  EXPECT_EQ(f.text, "a price of the candle file does not fit the instrument");
}

}  // namespace
}  // namespace tolmar
