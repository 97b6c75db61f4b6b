// A fake of the three public archives (HistData's pages and archives, the
// Dukascopy day feed, the exchange's kline and funding archives) on one
// scripted server on 127.0.0.1, serving files made from synthesised markets.
// While it lives the readers are pointed at it.
//
// What it publishes follows the program's clock, as the real archives do:
// HistData's finished years as one archive behind a year page, the year in
// progress (and the year before it until 5 February) by month, each month
// once it is over; the day feed every day before today (a Sunday answers
// 200 and empty); the exchange a month's archive from the third day of the
// next month on, before that the daily archives of the days before today,
// and the funding archive of a month whose klines are published monthly.
// Every file is made to the layouts the readers know (see their headers).
//
// It remembers every minute and funding stamp it handed out, so a test can
// hold the store against what was served.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/dates.hpp"
#include "app/sources/archive_settings.hpp"
#include "app/sources/binance.hpp"
#include "app/store/store.hpp"
#include "tests/support/fake_http.hpp"

namespace tolmar::test {

// The synthesised market of `code`: the minute at `t` in steps (bid prices,
// `sp` the spread in steps, `v` a volume), and a funding rate at `t`.
store::BAR synth_minute(std::string_view code, std::uint32_t t);
double synth_rate(std::string_view code, std::uint32_t t);
// Whether a market of the kind HistData and the day feed carry trades at the
// UTC minute `t`: Monday to Friday, 00:00 to 21:59, and (to keep the files
// small) only in the first five minutes of each hour.
bool weekday_minute(std::uint32_t t);

class FakeArchive {
 public:
  FakeArchive();
  ~FakeArchive();
  FakeArchive(const FakeArchive&) = delete;
  FakeArchive& operator=(const FakeArchive&) = delete;

  // HistData carries the pair `code` (lower case) from `first_year` on, its
  // prices written in steps of `point`, its file clock the EU reading.
  void add_histdata(const std::string& code, int first_year, double point);
  // The day feed carries `code` from `first` on; candles are the prices in
  // steps of `point` times `scale`.
  void add_dukascopy(const std::string& code, dates::Date first, double point, int scale);
  // The exchange carries `code` on `market` ("spot" or "perp") from the
  // month `first` on, prices written with 8 decimals in steps of `point`;
  // with `funding`, a perpetual's funding stamps every 8 hours.
  void add_binance(const std::string& code, const std::string& market, binance::Month first,
                   double point, bool funding = false);

  // What every archive, day file and csv answers from now on.
  enum class Garbage {
    none,
    html,      // 200 with a web page
    cut,       // the archive's bytes cut in half
    bad_rows,  // a whole archive whose csv holds a row that does not read
  };
  void garbage(Garbage g);
  // Every answer from now on waits this many seconds before its status line.
  void pace(double seconds);

  // Every minute served of a source's code (and market), one per stamp, in
  // time order; the funding stamps served of a perpetual.
  std::vector<store::BAR> served(const std::string& source, const std::string& code,
                                 const std::string& market = "") const;
  std::vector<store::FUNDING> served_funding(const std::string& code) const;

  // The settings that point the readers here, as QUORVANT_ARCHIVES takes them.
  std::string settings() const;
  FakeHttp& http() { return http_; }

 private:
  struct State;
  std::shared_ptr<State> state_;
  FakeHttp http_;
  archive::Overrides before_;
};

}  // namespace tolmar::test
