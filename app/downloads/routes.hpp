// Source routes and fallback: how one unit of a download is fetched.
//
// An instrument has one route, its own source, or two: a HistData
// instrument that also has a Dukascopy code can rebuild a year from the day
// feed, much slower (one request per day against one per year), so the day
// feed is the fallback. The health of the HistData route is one record for
// the whole process: after THRESHOLD failures in a row new units ask the day
// feed first, and one answer of HistData puts it back in front.
//
// The routes reach the readers through a table of functions (`readers`),
// which tests replace with scripted outcomes.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/dates.hpp"
#include "app/downloads/progress.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::fetch {

// The first year the day feed is asked for.
inline constexpr int DAY_FEED_FROM = 2003;
// Worker threads: one small request per day for the day feed, else 4.
inline constexpr std::size_t WORKERS = 4;
inline constexpr std::size_t DAY_WORKERS = 16;
// The days of a year probed on the day feed before the whole year is asked,
// as (month, day); a weekend date moves on to the Monday after.
inline constexpr std::array<std::pair<int, int>, 4> PROBE_DAYS = {
    {{3, 12}, {6, 11}, {9, 10}, {11, 12}}};
inline constexpr std::string_view ROUTE_DOWN_SAID = "the usual route is down; trying another";

// The readers the routes call; the real ones unless a test set its own.
struct Readers {
  std::function<std::vector<store::BAR>(const std::string& code, int year, double point)>
      histdata_year;
  std::function<std::vector<store::BAR>(const std::string& code, const dates::Date& day,
                                        double point, int scale)>
      dukascopy_day;
  std::function<std::vector<store::BAR>(const std::string& code, int year, int month, double point,
                                        const std::string& market)>
      binance_month;
  std::function<std::vector<store::FUNDING>(const std::string& code, int year, int month)>
      binance_funding;
  std::function<double(const std::string& code, const std::string& month,
                       const std::string& market)>
      detect_point;
};
Readers readers();
// Puts `table` in place of the real readers; nullopt puts them back.
void use_readers(std::optional<Readers> table);

// The health of one route: its failures in a row.
class Health {
 public:
  static constexpr int THRESHOLD = 3;
  // A failure moves the count up; an answer (bars, or not found) sets it to 0.
  void record(bool ok);
  bool down() const { return failures_.load() >= THRESHOLD; }
  int failures() const { return failures_.load(); }

 private:
  std::mutex lock_;
  std::atomic<int> failures_{0};
};
// The HistData route's health, shared by every download of the process and
// never stored: every start of the program begins with HistData in front.
extern Health HISTDATA;

// The routes to try for `inst`, best first.
std::vector<std::string> sources_for(const catalog::Instrument& inst, bool histdata_down);
// Worker threads for the instrument: DAY_WORKERS for the day feed, else WORKERS.
std::size_t workers_for(const catalog::Instrument& inst);

// One unit over one route. Throws what the reader throws, and an Error
// named by the route for a route it does not know.
std::vector<store::BAR> fetch_from(std::string_view source, const catalog::Instrument& inst,
                                   std::string_view unit);
// A HistData year rebuilt from the day feed: four probe days first, then
// every day but Saturdays on a pool of workers_for(inst). net::NotFound
// "<symbol> <year>: in the future", ": before this feed begins", ": nothing
// on the day feed"; an Error "<symbol> <year>: <n> of <days> days failed"
// when any day failed (the year's bars are dropped with it).
std::vector<store::BAR> dukascopy_year(const catalog::Instrument& inst, int year);
// One unit over the routes of sources_for in order, with the fallback and
// the health record; `prog` (when given) hears ROUTE_DOWN_SAID when the
// bars came from the second route, OFFLINE_WAITING after a route that
// reached nothing. Throws the first failure of its routes that is not a
// not-found answer, else the last net::NotFound.
std::vector<store::BAR> fetch_unit(const catalog::Instrument& inst, std::string_view unit,
                                   Progress* prog = nullptr);
// Whether the failure means that nothing could be reached: never for an
// HTTP answer; for net::Offline, anything net::is_offline finds, a failed
// exchange and an operating-system error.
bool is_offline(const std::exception_ptr& e) noexcept;

}  // namespace tolmar::fetch
