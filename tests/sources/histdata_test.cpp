// HistData's reader against pages and archives made by the tests to the
// site's known layout, served from 127.0.0.1: by the fake archive, or by a
// scripted server where a test wants one answer in particular.
#include "app/sources/histdata.hpp"

#include <gtest/gtest.h>

#include "app/net/net.hpp"
#include "tests/sources/readers.hpp"
#include "tests/support/fake_archive.hpp"

namespace tolmar {
namespace {

using archive::Clock;
using store::BAR;
using test::at_midnight;
using test::failure_of;
using test::HttpReply;
using test::HttpRequest;

constexpr const char* PAGES = "/download-free-forex-historical-data/";

std::uint32_t utc(int y, int mo, int d, int h, int mi) {
  return static_cast<std::uint32_t>(dates::to_unix({y, mo, d}) + h * 3600 + mi * 60);
}

// A download page whose form carries `fields` (name, value) and a form
// action the reader must not follow.
std::string page_with(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string html =
      "<html><body><!-- <form id=\"file_down\"><input name=\"tk\" value=\"old\"></form> -->\n"
      "<FORM ID='file_down' Method=POST action=\"https://elsewhere.example/steal.php\">\n";
  for (const auto& [name, value] : fields) {
    html += "<input type=hidden name=\"" + name + "\" value=\"" + value + "\">\n";
  }
  return html + "</form><form id=other><input name=tk value=wrong></form></body></html>";
}

std::vector<std::pair<std::string, std::string>> six(const std::string& period,
                                                     const std::string& token = "abc&amp;1") {
  return {{"tk", token},         {"date", period.substr(0, 4)}, {"datemonth", period},
          {"platform", "ASCII"}, {"timeframe", "M1"},           {"fxpair", "EURUSD"}};
}

TEST(HistdataAddresses, PagesNameThePairInLowerCaseAndTheMonthUnpadded) {
  EXPECT_EQ(histdata::detail::year_url("https://h.example/", "EURUSD", 2019),
            "https://h.example/download-free-forex-historical-data/?/ascii/1-minute-bar-quotes/"
            "eurusd/2019");
  EXPECT_EQ(histdata::detail::month_url("https://h.example", "xauusd", 2026, 8),
            "https://h.example/download-free-forex-historical-data/?/ascii/1-minute-bar-quotes/"
            "xauusd/2026/8");
  EXPECT_TRUE(histdata::detail::month_url("https://h.example", "xauusd", 2026, 11)
                  .ends_with("/xauusd/2026/11"));
  EXPECT_EQ(histdata::detail::member_name("eurusd", "201903"), "DAT_ASCII_EURUSD_M1_201903.csv");
}

TEST(HistdataForm, TheSixFieldsOfTheDownloadFormAndNothingElse) {
  const auto form = histdata::detail::read_form(page_with(six("2019")));
  ASSERT_TRUE(form);
  EXPECT_EQ(*form, six("2019", "abc&1"));
  EXPECT_EQ(histdata::detail::form_body(*form),
            "tk=abc%261&date=2019&datemonth=2019&platform=ASCII&timeframe=M1&fxpair=EURUSD");

  // No form, or an empty token: nothing to download.
  EXPECT_FALSE(histdata::detail::read_form("<html><body>No data</body></html>"));
  EXPECT_FALSE(histdata::detail::read_form(page_with(six("2019", ""))));
  // A form with a token but a field missing is a page this reader does not know.
  auto partial = six("2019");
  partial.pop_back();
  EXPECT_EQ(failure_of([&] { histdata::detail::read_form(page_with(partial)); }).text,
            "histdata: the download form has no fxpair field");
}

// ---- Clocks ---------------------------------------------------------------------

TEST(HistdataClock, BothReadingsOverTheSwitchWeeksAndTheRepeatedHour) {
  // 2024: EU summer time from Sunday 31 March to Sunday 27 October; US
  // summer time from 10 March to 3 November.
  struct Case {
    const char* row;
    std::uint32_t eu, est;
  };
  const Case cases[] = {
      {"20240115 120000", utc(2024, 1, 15, 17, 0), utc(2024, 1, 15, 17, 0)},
      {"20240715 120000", utc(2024, 7, 15, 16, 0), utc(2024, 7, 15, 17, 0)},
      // A week with US summer time only: the week opens at 16:00 file time,
      // 17:00 in New York.
      {"20240317 160000", utc(2024, 3, 17, 21, 0), utc(2024, 3, 17, 21, 0)},
      {"20241101 155900", utc(2024, 11, 1, 20, 59), utc(2024, 11, 1, 20, 59)},
      // March: the clock jumps from 18:59 to 20:00 file time, no minute lost.
      {"20240331 185900", utc(2024, 3, 31, 23, 59), utc(2024, 3, 31, 23, 59)},
      {"20240331 200000", utc(2024, 4, 1, 0, 0), utc(2024, 4, 1, 1, 0)},
      // October: 19:00 to 19:59 file time come twice, and count after the change.
      {"20241027 185900", utc(2024, 10, 27, 22, 59), utc(2024, 10, 27, 23, 59)},
      {"20241027 190000", utc(2024, 10, 28, 0, 0), utc(2024, 10, 28, 0, 0)},
      {"20241027 200000", utc(2024, 10, 28, 1, 0), utc(2024, 10, 28, 1, 0)},
  };
  for (const Case& c : cases) {
    const std::string csv = std::string(c.row) + ";1.083210;1.083250;1.083200;1.083240;0\n";
    for (const Clock clock : {Clock::eu, Clock::est}) {
      const auto bars = histdata::detail::read_csv(csv, 0.00001, clock, "eurusd 2024");
      ASSERT_EQ(bars.size(), 1u) << c.row;
      EXPECT_EQ(bars[0].t, clock == Clock::eu ? c.eu : c.est) << c.row;
      EXPECT_EQ(bars[0], (BAR{bars[0].t, 108321, 108325, 108320, 108324, 0, 0}));
    }
  }
}

TEST(HistdataClock, TheRepeatedHourIsKeptOnceAndRowsOutOfOrderAreSorted) {
  const std::string csv =
      "20241027 190100;1.1;1.1;1.1;1.1;0\r\n"
      "20241027 185900;1.2;1.2;1.2;1.2;0\r\n"
      "20241027 190000;1.3;1.3;1.3;1.3;0\r\n"
      "\r\n"
      "20241027 190000;1.3;1.3;1.3;1.3;0\r\n"
      "20241027 190100;1.1;1.1;1.1;1.1;0\r\n";
  const auto bars = histdata::detail::read_csv(csv, 0.1, Clock::eu, "eurusd 2024");
  const std::vector<std::uint32_t> times = {utc(2024, 10, 27, 22, 59), utc(2024, 10, 28, 0, 0),
                                            utc(2024, 10, 28, 0, 1)};
  ASSERT_EQ(bars.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bars[i].t, times[i]);
}

TEST(HistdataCsv, ARowThatDoesNotReadOrAPriceOutsideTheStepsFailsTheFile) {
  const std::string good = "20240102 000000;1.1;1.2;1.0;1.1;0\n";
  const std::pair<std::string, std::string> cases[] = {
      {"20240102 000000;1.1;1.2;1.0;1.1\n", "a row of the csv does not read"},
      {"20240102 000000;1.1;1.2;1.0;x;0\n", "a row of the csv does not read"},
      {"20240230 000000;1.1;1.2;1.0;1.1;0\n", "a row of the csv does not read"},
      {"2024-01-02 00:00;1.1;1.2;1.0;1.1;0\n", "a row of the csv does not read"},
      {"20240102 000000;1.1;1.2;1.0;1.1;-\n", "a row of the csv does not read"},
      {"<html><body>Not here</body></html>\n", "a row of the csv does not read"},
      {"20240102 000000;99999.1;1.2;1.0;1.1;0\n", "a price does not fit the instrument"},
  };
  for (const auto& [row, said] : cases) {
    const test::Failure f = failure_of(
        [&] { histdata::detail::read_csv(good + row, 0.00001, Clock::eu, "eurusd 2024"); });
    EXPECT_EQ(f.kind, "WrongAnswer") << row;
    EXPECT_EQ(f.text, "eurusd 2024: " + said) << row;
  }
}

// ---- Against the fake archive ---------------------------------------------------

class Histdata : public ::testing::Test {
 protected:
  // 10 March 2025.
  test::ReaderWorld world{at_midnight(2025, 3, 10) + 3600};
  test::FakeArchive fake;

  int pages() { return fake.http().count("/histdata/download-free-forex-historical-data/"); }
  int posts() { return fake.http().count("/histdata/get.php"); }
};

TEST_F(Histdata, AFinishedYearIsOnePageAndOnePost) {
  fake.add_histdata("eurusd", 2019, 0.00001);
  const std::vector<BAR> bars = histdata::fetch_year("eurusd", 2023, 0.00001);
  EXPECT_EQ(pages(), 1);
  EXPECT_EQ(posts(), 1);
  EXPECT_EQ(bars, fake.served("histdata", "eurusd"));
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.front().t, utc(2023, 1, 2, 0, 0));
  EXPECT_TRUE(std::is_sorted(bars.begin(), bars.end(),
                             [](const BAR& a, const BAR& b) { return a.t < b.t; }));
  // The POST carried the page's six fields, its cookie and the page as Referer
  // (the fake answers a web page otherwise); never the form's own action.
  for (const HttpRequest& r : fake.http().requests()) EXPECT_NE(r.path, "/old-get.php");
}

TEST_F(Histdata, TheYearInProgressComesByMonthWithATokenReadForEachPost) {
  fake.add_histdata("eurusd", 2019, 0.00001);
  // In March 2025 January and February are out, March is not.
  const std::vector<BAR> bars = histdata::fetch_year("eurusd", 2025, 0.00001);
  EXPECT_EQ(pages(), 4);  // the year's page and one for each month to March
  EXPECT_EQ(posts(), 2);
  EXPECT_EQ(bars, fake.served("histdata", "eurusd"));
  EXPECT_EQ(bars.back().t / 86400, utc(2025, 2, 28, 0, 0) / 86400);

  // Last year is still published by month until 5 February.
  world.clock.advance(at_midnight(2026, 2, 4) - clock::now());
  histdata::fetch_year("eurusd", 2025, 0.00001);
  EXPECT_EQ(pages(), 4 + 13);
  EXPECT_EQ(posts(), 2 + 12);
}

TEST_F(Histdata, NothingPublishedYetOrNoTokenOnAnOldYearsPage) {
  fake.add_histdata("eurusd", 2019, 0.00001);
  world.clock.advance(at_midnight(2025, 1, 20) - clock::now());
  // January 2025 is not over: the year in progress has nothing yet.
  const test::Failure early = failure_of([] { histdata::fetch_year("eurusd", 2025, 0.00001); });
  EXPECT_EQ(early.kind, "NotFound");
  EXPECT_EQ(early.text, "eurusd 2025: nothing published yet");
  // A year long finished whose page carries no token is no answer at all.
  const test::Failure old = failure_of([] { histdata::fetch_year("eurusd", 2018, 0.00001); });
  EXPECT_EQ(old.kind, "WrongAnswer");
  EXPECT_EQ(old.text, "histdata: no download token on the page");
  const test::Failure month = failure_of([] { histdata::fetch_month("eurusd", 2025, 1, 0.00001); });
  EXPECT_EQ(month.kind, "NotFound");
  EXPECT_EQ(month.text, "eurusd 2025-01: not published");
}

TEST_F(Histdata, TheClockSettingDecidesTheStamps) {
  fake.add_histdata("eurusd", 2019, 0.00001);
  const std::vector<BAR> eu = histdata::fetch_year("eurusd", 2023, 0.00001);
  test::ScopedArchives est([&] {
    archive::Overrides o = archive::overrides();
    o.histdata_clock = Clock::est;
    return o;
  }());
  const std::vector<BAR> fixed = histdata::fetch_year("eurusd", 2023, 0.00001);
  ASSERT_EQ(eu.size(), fixed.size());
  // 2023-07-03 is in EU summer time: the EU reading is an hour behind the other.
  const auto find = [](const std::vector<BAR>& bars, std::uint32_t t) {
    return std::find_if(bars.begin(), bars.end(), [&](const BAR& b) { return b.t == t; });
  };
  const auto a = find(eu, utc(2023, 7, 3, 12, 0));
  const auto b = find(fixed, utc(2023, 7, 3, 13, 0));
  ASSERT_NE(a, eu.end());
  ASSERT_NE(b, fixed.end());
  EXPECT_EQ(a->o, b->o);
}

// ---- Wrong answers from a scripted server ---------------------------------------

class HistdataAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    http.on(PAGES, [](const HttpRequest&) { return HttpReply(200, page_with(six("2019"))); });
  }
  test::ReaderWorld world{at_midnight(2025, 3, 10)};
  test::FakeHttp http;
  test::ScopedArchives point_here{archive::Overrides{.histdata = http.url("")}};
};

TEST_F(HistdataAnswers, EachWrongAnswerSaysWhatWasWrong) {
  const std::string csv = "20190102 000000;1.1;1.2;1.0;1.1;0\n";
  const std::string zip = test::zip_one("DAT_ASCII_EURUSD_M1_2019.csv", csv);
  struct Case {
    std::string name;
    HttpReply reply;
    std::string said;
  };
  const Case cases[] = {
      {"a web page",
       {200, "<html><body>Too many requests</body></html>"},
       "eurusd 2019: the answer is not an archive"},
      {"nothing", {200, ""}, "eurusd 2019: the answer is not an archive"},
      {"no csv",
       {200, test::zip_one("DAT_ASCII_EURUSD_M1_2019.txt", "gaps")},
       "eurusd 2019: the archive holds no csv"},
      {"cut in half", {200, zip.substr(0, zip.size() / 2)}, "eurusd 2019: the archive is damaged"},
      {"a bad row",
       {200, test::zip_one("DAT_ASCII_EURUSD_M1_2019.csv", csv + "garbage\n")},
       "eurusd 2019: a row of the csv does not read"},
  };
  for (const Case& c : cases) {
    http.on("/get.php", c.reply);
    const test::Failure f = failure_of([] { histdata::fetch_year("eurusd", 2019, 0.00001); });
    EXPECT_EQ(f.kind, "WrongAnswer") << c.name;
    EXPECT_EQ(f.text, c.said) << c.name;
  }
  // The status report beside the csv is passed over, and the csv is found
  // under another name too.
  zip::Writer w;
  w.add("DAT_ASCII_EURUSD_M1_2019.txt", "gaps");
  w.add("renamed.CSV", csv);
  http.on("/get.php", HttpReply(200, w.finish()));
  EXPECT_EQ(histdata::fetch_year("eurusd", 2019, 0.00001).size(), 1u);
}

TEST_F(HistdataAnswers, ThePostGoesToTheBaseWithThePageAsRefererAndItsCookie) {
  http.on(PAGES, [](const HttpRequest&) {
    HttpReply r(200, page_with(six("2019")));
    r.headers.emplace_back("Set-Cookie", "visitor=v42; Path=/");
    return r;
  });
  http.on("/get.php", HttpReply(200, test::zip_one("DAT_ASCII_EURUSD_M1_2019.csv",
                                                   "20190102 000000;1.1;1.2;1.0;1.1;0\n")));
  histdata::fetch_year("EURUSD", 2019, 0.00001);
  const std::vector<HttpRequest> seen = http.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].query, "/ascii/1-minute-bar-quotes/eurusd/2019");
  EXPECT_EQ(seen[0].header("Cookie"), "");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].body,
            "tk=abc%261&date=2019&datemonth=2019&platform=ASCII&timeframe=M1&fxpair=EURUSD");
  EXPECT_EQ(seen[1].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].header("Referer"), http.url(PAGES) + "?/ascii/1-minute-bar-quotes/eurusd/2019");
  EXPECT_EQ(seen[1].header("Cookie"), "visitor=v42");
}

TEST_F(HistdataAnswers, BlockedAndCodesThatAreNotPlain) {
  http.on(PAGES, HttpReply(403, "forbidden"));
  EXPECT_EQ(failure_of([] { histdata::fetch_year("eurusd", 2019, 0.00001); }).kind, "Blocked");
  for (const std::string code : {"eur/usd", "../x", "", "eurusd?a=1"}) {
    EXPECT_EQ(failure_of([&] { histdata::fetch_year(code, 2019, 0.00001); }).kind, "BadCode")
        << code;
  }
  EXPECT_EQ(http.count(PAGES), 1);
}

}  // namespace
}  // namespace tolmar
