// Source routes, the price step and the funding months, over scripted readers.
#include "app/downloads/routes.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "app/downloads/funding.hpp"
#include "app/downloads/step.hpp"
#include "app/downloads/stops.hpp"
#include "app/sources/dukascopy.hpp"
#include "app/store/store.hpp"
#include "app/store/store_funding.hpp"
#include "tests/downloads/scripted.hpp"
#include "tests/sources/readers.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using dates::Date;
using test::Outcome;
using test::ScriptedReaders;

double at(const Date& d, int hour = 12) {
  return static_cast<double>(dates::to_unix(d) + hour * 3600);
}

// The tests here look at whether bars came, not at their values, so the start time need not fall
// in the unit asked for.
std::vector<store::BAR> some(std::uint32_t t = 1700000000) { return test::minutes(t, 2); }

class Routes : public ::testing::Test {
 protected:
  // HISTDATA counts failures for the whole process. record(true) puts the count back to 0, before
  // a test so that HistData is asked first, and after it so that no failures leak into the next
  // one.
  void SetUp() override { fetch::HISTDATA.record(true); }
  void TearDown() override { fetch::HISTDATA.record(true); }
  test::TempProfile profile;
  // Noon on 20 December 2024 decides several cases below: 2024 is the year in progress, 2025 lies
  // in the future and December is the month not yet over.
  test::FakeClock clock{at({2024, 12, 20})};
};

TEST_F(Routes, TheRouteTableTheSwapAfterThreeFailuresAndItsReset) {
  const catalog::Instrument eurusd = catalog::get("EURUSD");
  catalog::Instrument no_duka = eurusd;
  no_duka.duka.clear();
  EXPECT_EQ(fetch::sources_for(eurusd, false), (std::vector<std::string>{"histdata", "dukascopy"}));
  EXPECT_EQ(fetch::sources_for(eurusd, true), (std::vector<std::string>{"dukascopy", "histdata"}));
  EXPECT_EQ(fetch::sources_for(no_duka, true), std::vector<std::string>{"histdata"});
  EXPECT_EQ(fetch::sources_for(catalog::get("US30"), true), std::vector<std::string>{"dukascopy"});
  EXPECT_EQ(fetch::sources_for(catalog::get("BTCUSD"), true), std::vector<std::string>{"binance"});
  EXPECT_EQ(fetch::workers_for(catalog::get("US30")), 16u);
  EXPECT_EQ(fetch::workers_for(eurusd), 4u);

  // HistData down for three units; the fourth asks the day feed first.
  std::string histdata = "blocked";
  // Replies for both routes come from here; histdata is captured by reference, so the script reads
  // its value at the time of the call.
  ScriptedReaders r([&](const std::string& route, const std::string&) -> Outcome {
    if (route == "histdata") {
      if (histdata == "blocked") return {Outcome::blocked};
      if (histdata == "missing") return {Outcome::not_found};
      return Outcome::of(some());
    }
    return Outcome::of(some(1600000000));  // every probe and day of the feed
  });
  fetch::Progress prog("EURUSD", 5);
  // In each round HistData is asked first and refuses, which adds one to the count, and the day
  // feed then delivers the year. The third failure is the one that swaps the order for the next
  // unit.
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(fetch::fetch_unit(eurusd, "2019", &prog).empty());
    EXPECT_EQ(prog.message, fetch::ROUTE_DOWN_SAID);
  }
  EXPECT_EQ(fetch::HISTDATA.failures(), 3);
  // The loop left ROUTE_DOWN_SAID here; without clearing it the check below could not tell that
  // the fourth unit said nothing.
  prog.message.clear();
  fetch::fetch_unit(eurusd, "2019", &prog);
  EXPECT_EQ(r.calls("histdata"), 3) << "the fourth unit went to the day feed first";
  EXPECT_EQ(prog.message, "") << "the first route delivered";
  // The day feed finds nothing; HistData, asked second, answers and is back in front.
  histdata = "fine";
  // Building a second set of readers replaces the first in the shared table, so from here calls
  // reach this script and r's counts stand still.
  ScriptedReaders empty_feed([&](const std::string& route, const std::string&) -> Outcome {
    if (route == "histdata") return Outcome::of(some());
    return {Outcome::not_found};
  });
  fetch::fetch_unit(eurusd, "2019", &prog);
  EXPECT_EQ(fetch::HISTDATA.failures(), 0);
  EXPECT_EQ(fetch::sources_for(eurusd, fetch::HISTDATA.down()).front(), "histdata");
  // A not-found answer between failures resets the count.
  fetch::HISTDATA.record(false);
  fetch::HISTDATA.record(false);
  fetch::HISTDATA.record(true);
  fetch::HISTDATA.record(false);
  EXPECT_FALSE(fetch::HISTDATA.down());
}

TEST_F(Routes, TwoRoutesOutcomes) {
  const catalog::Instrument eurusd = catalog::get("EURUSD");
  struct Case {
    std::string name;
    Outcome::Kind first, second;
    std::string result;  // "bars", or the failure's kind
    std::string message;
  };
  // When both routes fail, a real failure is thrown in preference to NotFound, whichever route it
  // came from, and of two real failures the first is thrown. ROUTE_DOWN_SAID appears when the
  // second route had to deliver. OFFLINE_WAITING follows the thrown error: a timeout on the first
  // route sets it, while a wrong answer followed by a timeout leaves the message blank.
  const Case cases[] = {
      {"first delivers", Outcome::bars, Outcome::bars, "bars", ""},
      {"first has nothing", Outcome::not_found, Outcome::bars, "bars",
       std::string(fetch::ROUTE_DOWN_SAID)},
      {"first times out", Outcome::timeout, Outcome::bars, "bars",
       std::string(fetch::ROUTE_DOWN_SAID)},
      {"neither has it", Outcome::not_found, Outcome::not_found, "NotFound", ""},
      {"a failure, then nothing", Outcome::blocked, Outcome::not_found, "Blocked", ""},
      // The day feed's failures come as the year's: its days failed.
      {"nothing, then a failure", Outcome::not_found, Outcome::wrong, "DaysFailed", ""},
      {"two failures", Outcome::wrong, Outcome::timeout, "WrongAnswer", ""},
      {"no network, then nothing", Outcome::timeout, Outcome::not_found, "TimeoutError",
       std::string(fetch::OFFLINE_WAITING)},
  };
  for (const Case& c : cases) {
    // Starts the case with no failures counted, so HistData is the first route whatever the case
    // before it left behind.
    fetch::HISTDATA.record(true);
    ScriptedReaders r([&](const std::string& route, const std::string&) -> Outcome {
      // The second outcome answers each day asked of the day feed, probes included, so one value
      // stands for the whole year.
      const Outcome::Kind k = route == "histdata" ? c.first : c.second;
      return k == Outcome::bars ? Outcome::of(some()) : Outcome{k};
    });
    fetch::Progress prog("EURUSD", 1);
    std::string got;
    try {
      got = fetch::fetch_unit(eurusd, "2019", &prog).empty() ? "empty" : "bars";
    } catch (const Error& e) {
      // Compares kind() and not the C++ type, since a timeout is a LinkError whose kind is
      // "TimeoutError".
      got = e.kind();
    }
    EXPECT_EQ(got, c.result) << c.name;
    EXPECT_EQ(prog.message, c.message) << c.name;
  }
  // A one-route instrument: its failure unchanged, HistData untouched.
  fetch::HISTDATA.record(true);
  ScriptedReaders r(
      [](const std::string&, const std::string&) { return Outcome{Outcome::offline}; });
  fetch::Progress prog("BTCUSD", 1);
  EXPECT_THROW(fetch::fetch_unit(catalog::get("BTCUSD"), "2024-05", &prog), net::Offline);
  EXPECT_EQ(prog.message, fetch::OFFLINE_WAITING);
  EXPECT_EQ(fetch::HISTDATA.failures(), 0);
  // The same failure without a progress record: the pointer may be left out. The two "spot"
  // entries below show that each of the two units asked its single route once, with no second try
  // at this level.
  EXPECT_THROW(fetch::fetch_unit(catalog::get("BTCUSD"), "2024-05"), net::Offline);
  EXPECT_EQ(r.markets(), (std::vector<std::string>{"spot", "spot"}));
}

TEST_F(Routes, AYearFromTheDayFeedProbesFirst) {
  catalog::Instrument eurusd = catalog::get("EURUSD");
  struct Case {
    int year;
    std::vector<std::string> probes;
  };
  // The probes are days 72, 163, 254 and 317 of the year in both cases; the leap day moves their
  // dates one back in 2024. They are Mondays in 2023 and Tuesdays in 2024, so none falls on a
  // weekend.
  const Case cases[] = {{2023, {"2023-03-13", "2023-06-12", "2023-09-11", "2023-11-13"}},
                        {2024, {"2024-03-12", "2024-06-11", "2024-09-10", "2024-11-12"}}};
  for (const Case& c : cases) {
    ScriptedReaders r(
        [](const std::string&, const std::string&) { return Outcome{Outcome::empty}; });
    const test::Failure f = [&]() -> test::Failure {
      try {
        fetch::dukascopy_year(eurusd, c.year);
      } catch (const Error& e) {
        return {e.kind(), e.what()};
      }
      return {};
    }();
    EXPECT_EQ(f.text, "EURUSD " + std::to_string(c.year) + ": nothing on the day feed");
    // The list must match exactly: four empty probes settle the year, and no other day is asked.
    EXPECT_EQ(r.keys("dukascopy"), c.probes);
  }
  // A probe that fails proves nothing: the whole year is asked, and one day
  // failing fails the year.
  std::atomic<int> probes{0};
  // The probe day times out on its first call and answers on its second, when the whole year is
  // read; 4 July fails whenever it is asked. The counter is atomic because several workers run
  // this script at once.
  ScriptedReaders r([&](const std::string&, const std::string& day) -> Outcome {
    if (day == "2023-03-13" && probes++ == 0) return {Outcome::timeout};
    if (day == "2023-07-04") return {Outcome::wrong};
    return Outcome::of(some());
  });
  try {
    fetch::dukascopy_year(eurusd, 2023);
    ADD_FAILURE() << "a failed day must fail the year";
  } catch (const Error& e) {
    // 313 is the 365 days of 2023 less its 52 Saturdays.
    EXPECT_STREQ(e.what(), "EURUSD 2023: 1 of 313 days failed");
  }
  // One call for the failed probe, then the full 313 with that day asked again: the first probe
  // that fails ends the probing, so the other three are not asked separately.
  EXPECT_EQ(r.calls("dukascopy"), 1 + 313);
  // The days of a year are spread over no more than 4 workers, the number workers_for gives for
  // EURUSD.
  EXPECT_LE(r.most_in_flight(), 4);

  struct Early {
    int year;
    std::string said;
  };
  for (const Early& e : {Early{2025, "EURUSD 2025: in the future"},
                         Early{2002, "EURUSD 2002: before this feed begins"}}) {
    // This script would deliver bars if asked, so NotFound and the count of 0 show that the year
    // is refused before a reader is called.
    ScriptedReaders none(
        [](const std::string&, const std::string&) { return Outcome::of(some()); });
    try {
      fetch::dukascopy_year(eurusd, e.year);
      ADD_FAILURE();
    } catch (const net::NotFound& x) {
      EXPECT_EQ(x.what(), e.said);
    }
    EXPECT_EQ(none.calls("dukascopy"), 0);
  }
}

TEST_F(Routes, TheYearInProgressBeforeItsFirstProbeDayAsksEveryDay) {
  // The difference is negative and turns the clock back to 20 February 2024, before the first
  // probe day of 12 March.
  clock.advance(at({2024, 2, 20}) - clock::now());
  ScriptedReaders r([](const std::string&, const std::string&) { return Outcome{Outcome::empty}; });
  EXPECT_THROW(fetch::dukascopy_year(catalog::get("EURUSD"), 2024), net::NotFound);
  // The count equals the days from 1 January to today: no probe is added, and no day after today
  // is asked.
  EXPECT_EQ(r.calls("dukascopy"),
            static_cast<int>(dukascopy::days_in({2024, 1, 1}, {2024, 2, 20}).size()));
}

TEST_F(Routes, WhatMeansNothingCouldBeReached) {
  // A status, even 500 or 403, or an unreadable answer proves that some server was reached. A link
  // that could not be made and a plain input/output error from the system count as offline.
  EXPECT_FALSE(fetch::is_offline(std::make_exception_ptr(net::HttpError(500, "oops", "h"))));
  EXPECT_TRUE(
      fetch::is_offline(std::make_exception_ptr(net::LinkError("NameError", "no name", true, 6))));
  EXPECT_TRUE(fetch::is_offline(std::make_exception_ptr(net::Offline())));
  EXPECT_TRUE(fetch::is_offline(std::make_exception_ptr(OsError(EIO, "io"))));
  EXPECT_FALSE(fetch::is_offline(std::make_exception_ptr(net::WrongAnswer("x"))));
  EXPECT_FALSE(fetch::is_offline(std::make_exception_ptr(net::Blocked("HTTP 403 from h"))));
}

// ---- The price step -------------------------------------------------------------

TEST_F(Routes, TheFourWaysToAStep) {
  // Settled steps are kept for the whole process, so they are dropped here and again at the end;
  // otherwise a step from another test could answer before the file, the bars or the measurement.
  catalog::detail::forget_steps();
  ScriptedReaders r([](const std::string&, const std::string&) {
    Outcome o{Outcome::empty};
    // Differs from the steps expected of the first three ways (0.00001, 0.000001 and 0.01), so a
    // step that was measured by mistake would show.
    o.point = 0.0001;
    return o;
  });
  // The catalogue's own step: nothing asked, nothing said.
  fetch::Progress prog("EURUSD", 0);
  EXPECT_EQ(fetch::settle_step("eurusd", &prog).point, 0.00001);
  EXPECT_EQ(prog.message, "");
  // Settled by another process meanwhile: read from the file, no request.
  test::put_file(catalog::detail::steps_path(), R"({"ETHBTC": 0.000001})");
  EXPECT_EQ(fetch::settle_step("ETHBTC").point, 0.000001);
  // Restored from the bars on disk.
  test::put_bars("1INCHBUSD", "M1", test::minutes(1700000000, 3));
  // The metadata counts as a source because three minute bars lie beside it; BTCUSD.P below has
  // metadata alone and is measured.
  store::write_meta("1INCHBUSD", json{{"bars", 3}, {"point", 0.01}});
  EXPECT_EQ(fetch::settle_step("1INCHBUSD").point, 0.01);
  EXPECT_EQ(test::log_rows_with("price step restored from the bars on disk").size(), 1u);
  EXPECT_EQ(r.calls("point"), 0);
  // Measured from the newest month of the perpetual's archive.
  store::write_meta("BTCUSD.P", json{{"point", 0.1}});  // no minutes beside it: not trusted
  fetch::Progress measuring("BTCUSD.P", 0);
  // 0.0001 is the script's step, not the 0.1 written in the metadata just above.
  EXPECT_EQ(fetch::settle_step("BTCUSD.P", &measuring).point, 0.0001);
  EXPECT_EQ(measuring.message, fetch::MEASURING_SAID);
  EXPECT_EQ(r.keys("point"), std::vector<std::string>{"2026-07"});
  EXPECT_EQ(r.markets(), std::vector<std::string>{"perp"});
  catalog::detail::forget_steps();
}

// ---- Funding ------------------------------------------------------------------

TEST_F(Routes, TheMonthsFundingWants) {
  const auto t = [](const Date& d, int hour) {
    return static_cast<std::uint32_t>(dates::to_unix(d) + hour * 3600);
  };
  // A month is complete when its last stamp is no more than 8 hours before the next month begins.
  // The stamps are out of time order, December before November, while the months are expected
  // sorted.
  const std::vector<store::FUNDING> held = {
      {t({2024, 3, 31}, 16), 0.0001},  // March complete: 8 hours before April
      {t({2024, 4, 30}, 8), 0.0001},   // April not: its last stamp 16 hours before May
      {t({2024, 12, 31}, 16), 0.0002},
      {t({2024, 11, 2}, 0), 0.0002},
  };
  EXPECT_EQ(fetch::detail::complete_months(held), (std::vector<std::string>{"2024-03", "2024-12"}));

  catalog::Instrument perp = catalog::get("BTCUSD.P");
  ASSERT_TRUE(perp.funded);
  store::merge_funding("BTCUSD.P", held);
  // April brings one stamp that is already held, with a new rate, and one that is new. November
  // fails, and December answers with no stamps.
  ScriptedReaders r([&](const std::string&, const std::string& month) -> Outcome {
    Outcome o{Outcome::empty};
    if (month == "2024-11") return {Outcome::timeout};
    if (month == "2024-04")
      o.stamps = {{t({2024, 4, 30}, 8), 0.0009}, {t({2024, 4, 30}, 16), 0.0003}};
    return o;
  });
  fetch::Progress prog("BTCUSD.P", 0);
  // December 2024 is this month: fetched again although complete.
  const std::vector<std::string> months = {"2024-03", "2024-04", "2024-11", "2024-12"};
  // The result is the number of stamps held afterwards, not of those fetched: 4 held plus the new
  // one of 30 April 16:00 makes 5. The 08:00 stamp replaces its older self and adds nothing.
  EXPECT_EQ(fetch::fetch_funding(perp, months, prog), 5);
  // April, November and December were asked; March is complete and past, so it was skipped.
  EXPECT_EQ(r.keys("funding").size(), 3u);
  EXPECT_EQ(prog.message, fetch::FUNDING_SAID);
  // A month that fails becomes one line in the record and does not stop the others: April's stamps
  // are stored all the same.
  ASSERT_EQ(prog.failed.size(), 1u);
  EXPECT_TRUE(prog.failed[0].starts_with("funding 2024-11: ")) << prog.failed[0];
  const std::vector<store::FUNDING> now = store::load_funding("BTCUSD.P");
  EXPECT_EQ(now[1], (store::FUNDING{t({2024, 4, 30}, 8), 0.0009})) << "the fetched stamp wins";

  // A spot pair, or a perpetual without published funding: nothing at all.
  fetch::Progress quiet("X", 0);
  EXPECT_EQ(fetch::fetch_funding(catalog::get("BTCUSD"), months, quiet), 0);
  EXPECT_EQ(fetch::fetch_funding(catalog::get("ETHUSDC.P"), months, quiet), 0);
  // A span before this month, every month complete: nothing asked.
  EXPECT_EQ(fetch::fetch_funding(perp, {"2024-03"}, quiet), 5);
  EXPECT_EQ(quiet.message, "");
  EXPECT_EQ(r.keys("funding").size(), 3u);
}

}  // namespace
}  // namespace tolmar
