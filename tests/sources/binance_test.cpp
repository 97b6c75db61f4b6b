// The exchange archive's reader against archives made by the tests to the
// archive's known layout, served from 127.0.0.1.
#include "app/sources/binance.hpp"

#include <gtest/gtest.h>

#include "app/net/net.hpp"
#include "tests/sources/readers.hpp"
#include "tests/support/fake_archive.hpp"

namespace tolmar {
namespace {

using binance::Month;
using store::BAR;
using store::FUNDING;
using test::at_midnight;
using test::failure_of;
using test::HttpReply;

constexpr const char* HEADER =
    "open_time,open,high,low,close,volume,close_time,quote_volume,count,taker_buy_volume,"
    "taker_buy_quote_volume,ignore\n";

// Prices are text so that a test decides how many decimals the file shows. The closing time
// follows the unit of the opening time: above 100'000'000'000'000 it is taken as microseconds and
// gets 59'999'999 added, otherwise 59'999 milliseconds.
std::string kline(std::uint64_t open, const std::string& o, const std::string& h,
                  const std::string& l, const std::string& c, int trades) {
  const std::uint64_t close = open + (open > 100'000'000'000'000ULL ? 59'999'999 : 59'999);
  return std::to_string(open) + "," + o + "," + h + "," + l + "," + c + ",1.5," +
         std::to_string(close) + ",100.0," + std::to_string(trades) + ",0.5,50.0,0\n";
}

// An empty market means spot, and any other unknown one is refused before an address is made.
// Months and days are padded to two digits. The csv inside an archive has the archive's own name
// with another ending.
TEST(BinanceAddresses, SpotPerpetualDailyAndFunding) {
  const std::string b = "https://d.example";
  EXPECT_EQ(binance::detail::month_url(b, "BTCUSDT", {2024, 5}, "spot"),
            "https://d.example/data/spot/monthly/klines/BTCUSDT/1m/BTCUSDT-1m-2024-05.zip");
  EXPECT_EQ(binance::detail::month_url(b, "BTCUSDT", {2024, 12}, ""),
            "https://d.example/data/spot/monthly/klines/BTCUSDT/1m/BTCUSDT-1m-2024-12.zip");
  EXPECT_EQ(binance::detail::month_url(b, "ETHUSDT", {2021, 1}, "perp"),
            "https://d.example/data/futures/um/monthly/klines/ETHUSDT/1m/ETHUSDT-1m-2021-01.zip");
  EXPECT_EQ(binance::detail::day_url(b, "ETHUSDT", {2024, 2, 9}, "perp"),
            "https://d.example/data/futures/um/daily/klines/ETHUSDT/1m/ETHUSDT-1m-2024-02-09.zip");
  EXPECT_EQ(binance::detail::day_url(b, "SOLUSDT", {2024, 2, 29}, "spot"),
            "https://d.example/data/spot/daily/klines/SOLUSDT/1m/SOLUSDT-1m-2024-02-29.zip");
  EXPECT_EQ(binance::detail::funding_url(b, "BTCUSDT", {2024, 1}),
            "https://d.example/data/futures/um/monthly/fundingRate/BTCUSDT/"
            "BTCUSDT-fundingRate-2024-01.zip");
  EXPECT_EQ(binance::detail::member_of(binance::detail::funding_url(b, "BTCUSDT", {2024, 1})),
            "BTCUSDT-fundingRate-2024-01.csv");
  EXPECT_EQ(failure_of([&] {
              binance::detail::month_url(b, "BTCUSDT", {2024, 1}, "coin");
            }).kind,
            "BadMarket");
}

TEST(BinanceMonths, FromTheMonthOfStartToTheMonthOfEnd) {
  struct Case {
    dates::Date start, end;
    std::vector<Month> months;
  };
  // Only the months count, not the days: 20 May to 3 May still gives May, while 1 June to 31 May
  // gives none.
  const Case cases[] = {
      {{2023, 11, 30}, {2024, 2, 1}, {{2023, 11}, {2023, 12}, {2024, 1}, {2024, 2}}},
      {{2024, 5, 1}, {2024, 5, 31}, {{2024, 5}}},
      {{2024, 5, 20}, {2024, 5, 3}, {{2024, 5}}},
      {{2024, 6, 1}, {2024, 5, 31}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(binance::months_in(c.start, c.end), c.months);
}

// The unit is told from the size of each number, so one file may hold both kinds of row, as this
// one does.
TEST(BinanceCsv, MillisecondsAndMicrosecondsHeaderOrNoneAndTrades) {
  // 2024-12-31 23:59 in ms, 2025-01-01 00:00 in µs.
  const std::string rows =
      kline(1735689540000, "93500.10000000", "93510.00", "93490.5", "93501", 7) +
      kline(1735689600000000, "93501.00", "93520.00", "93500.00", "93515.01", 12);
  // Times become seconds and prices whole steps of the point: 93500.10 at 0.01 is 9350010. The
  // last number is the count of trades.
  const std::vector<BAR> want = {{1735689540, 9350010, 9351000, 9349050, 9350100, 0, 7},
                                 {1735689600, 9350100, 9352000, 9350000, 9351501, 0, 12}};
  EXPECT_EQ(binance::detail::read_klines(rows, 0.01, "BTCUSDT 2025-01"), want);
  EXPECT_EQ(binance::detail::read_klines(HEADER + rows, 0.01, "BTCUSDT 2025-01"), want);
  // Empty lines before and after the rows are passed over.
  EXPECT_EQ(binance::detail::read_klines("\r\n" + rows + "\r\n", 0.01, "BTCUSDT 2025-01"), want);
  // The border case: exactly 10^14 is still read as milliseconds and divided by a thousand, and
  // one more is read as microseconds and divided by a million.
  EXPECT_EQ(binance::detail::seconds_of(100'000'000'000'000ULL), 100'000'000'000ULL);
  EXPECT_EQ(binance::detail::seconds_of(100'000'000'000'001ULL), 100'000'000ULL);

  // Each csv begins with two good rows, so one bad row must refuse the whole file and not just be
  // dropped. The last price reads well but is 9999999999 steps of 0.01, more than a bar can hold.
  const std::pair<std::string, std::string> bad[] = {
      {rows + HEADER, "a row of the csv does not read"},  // a header only leads a file
      {rows + "1735689660000,1,2,3\n", "a row of the csv does not read"},
      {rows + kline(1735689660000, "1", "2", "x", "1", 1), "a row of the csv does not read"},
      {rows + kline(1735689660000, "1", "2", "1", "1", 1) + ",extra",
       "a row of the csv does not read"},
      {rows + kline(1735689660000, "inf", "2", "1", "1", 1), "a row of the csv does not read"},
      {rows + kline(0, "1", "2", "1", "1", 1), "a row of the csv does not read"},
      {rows + kline(1735689660000, "99999999.99", "2", "1", "1", 1),
       "a price does not fit the instrument"},
  };
  for (const auto& [csv, said] : bad) {
    const test::Failure f =
        failure_of([&] { binance::detail::read_klines(csv, 0.01, "BTCUSDT 2025-01"); });
    EXPECT_EQ(f.kind, "WrongAnswer") << csv;
    EXPECT_EQ(f.text, "BTCUSDT 2025-01: " + said) << csv;
  }
}

// The reader world fixes the time, which decides what has been published, and the fake archive
// serves files for it. Tests that need odd answers point the reader to a server of their own.
class Binance : public ::testing::Test {
 protected:
  // 20 March 2024: February is out monthly, March only by day.
  test::ReaderWorld world{at_midnight(2024, 3, 20) + 3600};
  test::FakeArchive fake;
};

TEST_F(Binance, AMonthlyArchiveOrTheDailyOnesWithTheirGaps) {
  fake.add_binance("BTCUSDT", "spot", {2023, 1}, 0.01);
  fake.add_binance("ETHUSDT", "perp", {2023, 1}, 0.01);
  const std::vector<BAR> february = binance::fetch_month("BTCUSDT", 2024, 2, 0.01);
  // 2024 is a leap year, hence 29 days.
  EXPECT_EQ(february.size(), 29u * 1440);
  EXPECT_EQ(february, fake.served("binance", "BTCUSDT", "spot"));
  // One request for the whole month: with the monthly file there, no daily one is asked for.
  EXPECT_EQ(fake.http().total(), 1);

  // March: no monthly file yet, a daily one for each day before today.
  const std::vector<BAR> march = binance::fetch_month("ETHUSDT", 2024, 3, 0.01, "perp");
  // The 1st to the 19th. The day of the 20th is still running and has no file yet.
  EXPECT_EQ(march.size(), 19u * 1440);
  EXPECT_EQ(march, fake.served("binance", "ETHUSDT", "perp"));
  EXPECT_EQ(fake.http().count("/binance/data/futures/um/daily/klines/ETHUSDT/1m/"
                              "ETHUSDT-1m-2024-03-19.zip"),
            1);
  // Days after today are not asked for at all.
  EXPECT_EQ(fake.http().count("/binance/data/futures/um/daily/klines/ETHUSDT/1m/"
                              "ETHUSDT-1m-2024-03-21.zip"),
            0);
  // The daily files are fetched side by side, but no more than four at a time.
  EXPECT_LE(fake.http().most_in_flight(), 4);

  // A month of which nothing was ever published.
  const test::Failure none = failure_of([] { binance::fetch_month("BTCUSDT", 2022, 6, 0.01); });
  // Single missing days are gaps, but a month in which every file is missing is an error.
  EXPECT_EQ(none.kind, "NotFound");
  EXPECT_EQ(none.text, "BTCUSDT 2022-06: no monthly or daily files");
}

// Only the 2nd and the 11th exist on this server, and every other day answers that it is not
// there. The bars must come in order of day, whichever download ends first.
TEST_F(Binance, DailyFilesWithGapsAreJoinedInDayOrder) {
  test::FakeHttp http;
  test::ScopedArchives here({.binance = http.url("/b")});
  const std::string day = "/b/data/spot/daily/klines/SOLUSDT/1m/SOLUSDT-1m-2024-03-";
  http.on(day + "02.zip",
          HttpReply(200, test::zip_one("SOLUSDT-1m-2024-03-02.csv",
                                       kline(1709337600000, "1", "1", "1", "1", 1))));
  http.on(day + "11.zip",
          HttpReply(200, test::zip_one("SOLUSDT-1m-2024-03-11.csv",
                                       kline(1710115200000, "2", "2", "2", "2", 2))));
  const std::vector<BAR> bars = binance::fetch_month("SOLUSDT", 2024, 3, 0.001);
  ASSERT_EQ(bars.size(), 2u);
  EXPECT_EQ(bars[0].t, 1709337600u);
  EXPECT_EQ(bars[1].t, 1710115200u);
  // The monthly file once, then each day up to today (the 20th) once.
  EXPECT_EQ(http.total(), 1 + 20);
}

// Tells the failures worth another try from those that are not: a wrong body or a refusal is final
// after one request, while a server fault is tried three times.
TEST_F(Binance, WrongAnswersRefusalsAndTheirTries) {
  test::FakeHttp http;
  test::ScopedArchives here({.binance = http.url("/b")});
  const std::string month = "/b/data/spot/monthly/klines/XRPUSDT/1m/XRPUSDT-1m-2024-01.zip";
  const std::string zip =
      test::zip_one("XRPUSDT-1m-2024-01.csv", kline(1704067200000, "0.6", "0.6", "0.6", "0.6", 3));
  struct Case {
    std::string name;
    HttpReply reply;
    std::string kind, said;
    int asks;
  };
  const Case cases[] = {
      {"a web page",
       {200, "<html><body>Blocked</body></html>"},
       "WrongAnswer",
       "XRPUSDT 2024-01: the answer is not an archive",
       1},
      {"a cut archive",
       {200, zip.substr(0, zip.size() - 30)},
       "WrongAnswer",
       "XRPUSDT 2024-01: the archive is damaged",
       1},
      {"refused", {403, "Forbidden"}, "Blocked", "HTTP 403 from 127.0.0.1", 1},
      {"a server fault", {500, "oops"}, "GaveUp", "", 3},
  };
  // Each case has a server of its own, so its count of requests starts at zero.
  for (const Case& c : cases) {
    test::FakeHttp server;
    test::ScopedArchives there({.binance = server.url("/b")});
    server.on(month, c.reply);
    const test::Failure f = failure_of([] { binance::fetch_month("XRPUSDT", 2024, 1, 0.0001); });
    EXPECT_EQ(f.kind, c.kind) << c.name;
    // An empty text means that only the kind of the failure is fixed.
    if (!c.said.empty()) {
      EXPECT_EQ(f.text, c.said) << c.name;
    }
    EXPECT_EQ(server.count(month), c.asks) << c.name;
  }
  EXPECT_EQ(failure_of([] { binance::fetch_month("XRP/USDT", 2024, 1, 0.0001); }).kind, "BadCode");
  // The slash made the code invalid before an address was built, so nothing reached this server.
  EXPECT_EQ(http.total(), 0);
}

TEST_F(Binance, FundingStampsSortedAndAMonthNotPackagedIsNone) {
  test::FakeHttp http;
  test::ScopedArchives here({.binance = http.url("/b")});
  const std::string path =
      "/b/data/futures/um/monthly/fundingRate/BTCUSDT/BTCUSDT-fundingRate-2024-01.zip";
  http.on(path, HttpReply(200, test::zip_one("BTCUSDT-fundingRate-2024-01.csv",
                                             "calc_time,funding_interval_hours,last_funding_rate\n"
                                             "1704096000015,8,-0.00002342\n"
                                             "1704067200000,8,0.00010000\n"
                                             "1704124800003,,1.0E-4\n"
                                             "1704096000015,8,-0.00002342\n")));
  // The rows are served out of order, with one stamp twice, an empty interval and a rate with an
  // exponent. The result is sorted, has each stamp once and drops the stray milliseconds:
  // 1704096000015 becomes 1704096000.
  const std::vector<FUNDING> want = {
      {1704067200, 0.0001}, {1704096000, -0.00002342}, {1704124800, 0.0001}};
  EXPECT_EQ(binance::fetch_funding("BTCUSDT", 2024, 1), want);
  // No file for the month gives an empty list and not a failure, unlike a month of bars.
  EXPECT_TRUE(binance::fetch_funding("BTCUSDT", 2024, 2).empty());
  // From here the same address gives another answer, while its count of requests goes on.
  http.on(path,
          HttpReply(200, test::zip_one("BTCUSDT-fundingRate-2024-01.csv", "1704067200000,8\n")));
  const test::Failure f = failure_of([] { binance::fetch_funding("BTCUSDT", 2024, 1); });
  EXPECT_EQ(f.text, "BTCUSDT funding 2024-01: a row of the csv does not read");
  http.on(path, HttpReply(500, ""));
  EXPECT_EQ(failure_of([] { binance::fetch_funding("BTCUSDT", 2024, 1); }).kind, "GaveUp");
  // Two tries for the failing answer, one for each of the others.
  EXPECT_EQ(http.count(path), 1 + 1 + 2);
}

// The step is ten to the minus number of decimals, taken from the price that needs the most once
// its trailing zeros are dropped.
TEST_F(Binance, TheStepIsMeasuredFromTheMostDecimalsOfTheMonth) {
  test::FakeHttp http;
  test::ScopedArchives here({.binance = http.url("/b")});
  const std::string path = "/b/data/futures/um/monthly/klines/PEPEUSDT/1m/PEPEUSDT-1m-2024-01.zip";
  struct Case {
    std::vector<std::string> prices;  // open, high, low, close of each row
    double step;
  };
  // In the first case 42000.15 needs two decimals in spite of the eight written, so the step is
  // 0.01. In the last, 1.0625 needs four and decides for all. Prices that are whole numbers give
  // 1.
  const Case cases[] = {
      {{"42000.10000000", "42000.15000000", "42000.00000000", "42000.1"}, 0.01},
      {{"0.00001230", "0.00001200", "0.00001100", "0.00001234"}, 0.00000001},
      {{"7.000", "8", "6.00", "7"}, 1},
      {{"1.5", "1.25", "1.125", "1.0625"}, 0.0001},
  };
  for (const Case& c : cases) {
    http.on(path,
            HttpReply(200, test::zip_one("PEPEUSDT-1m-2024-01.csv",
                                         HEADER + kline(1704067200000, c.prices[0], c.prices[1],
                                                        c.prices[2], c.prices[3], 1))));
    EXPECT_EQ(binance::detect_point("PEPEUSDT", "2024-01", "perp"), c.step) << c.prices[0];
  }
  // A header without rows leaves nothing to measure, and the reader says so instead of falling
  // back to a step of 1.
  http.on(path, HttpReply(200, test::zip_one("PEPEUSDT-1m-2024-01.csv", HEADER)));
  EXPECT_EQ(failure_of([] { binance::detect_point("PEPEUSDT", "2024-01", "perp"); }).text,
            "PEPEUSDT 2024-01: no price to measure the step by");
  const test::Failure gone =
      failure_of([] { binance::detect_point("PEPEUSDT", "2023-07", "perp"); });
  EXPECT_EQ(gone.kind, "NotFound");
  // A thirteenth month is refused as a bad month, not reported as a file that was not found.
  EXPECT_EQ(failure_of([] { binance::detect_point("PEPEUSDT", "2023-13", "perp"); }).kind,
            "BadMonth");
}

}  // namespace
}  // namespace tolmar
