/*
 * Fetches one unit of a download by trying an instrument's routes in order until one yields bars.
 * fetch_unit takes the order from sources_for and passes each route to fetch_from, which parses
 * the unit's text and calls the matching reader. The outcomes of the histdata route go back into
 * HISTDATA, whose count decides the order for later units. Not-found answers and failures travel
 * as different exceptions, and both the health count and the choice of the final error rest on
 * that difference. The reader table and the health count are shared between threads.
 */
#include "app/downloads/routes.hpp"

#include <atomic>

#include "app/core/errors.hpp"
#include "app/downloads/stops.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"
#include "app/sources/binance.hpp"
#include "app/sources/dukascopy.hpp"
#include "app/sources/histdata.hpp"

namespace tolmar::fetch {
namespace {

Readers real_readers() {
  return {histdata::fetch_year, dukascopy::fetch_day, binance::fetch_month, binance::fetch_funding,
          binance::detect_point};
}

struct Table {
  std::mutex lock;
  std::optional<Readers> own;
};
// Allocated once and never destroyed, so a thread still running while the process exits can use
// its lock.
Table& table() {
  static Table& t = *new Table();
  return t;
}

// Reads the first four characters, so "2019" and "2019-05" both give 2019.
int year_of(std::string_view unit) {
  int year = 0;
  for (const char c : unit.substr(0, 4)) {
    if (c < '0' || c > '9') throw Error("BadUnit", "not a unit: '" + std::string(unit) + "'");
    year = year * 10 + (c - '0');
  }
  return year;
}

// An exception_ptr cannot be inspected in place, so the exception is thrown again and caught by
// type; classes derived from Kind match too.
template <typename Kind>
bool is(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Kind&) {
    return true;
  } catch (...) {
    return false;
  }
}

void say(Progress* prog, std::string_view message) {
  if (!prog) return;
  std::lock_guard hold(prog->lock);
  prog->message = std::string(message);
}

}  // namespace

Health HISTDATA;

Readers readers() {
  Table& t = table();
  std::lock_guard hold(t.lock);
  // Hands out a copy: the caller runs its reader outside the lock, and a later use_readers does
  // not change a call under way.
  return t.own ? *t.own : real_readers();
}

void use_readers(std::optional<Readers> own) {
  Table& t = table();
  std::lock_guard hold(t.lock);
  t.own = std::move(own);
}

void Health::record(bool ok) {
  std::lock_guard hold(lock_);
  // The lock makes reading and adding one step, so two failures at once count as two; down() needs
  // just the atomic.
  failures_ = ok ? 0 : failures_.load() + 1;
}

std::vector<std::string> sources_for(const catalog::Instrument& inst, bool histdata_down) {
  if (inst.source == "histdata" && !inst.duka.empty()) {
    if (histdata_down) return {"dukascopy", "histdata"};
    return {"histdata", "dukascopy"};
  }
  return {inst.source};
}

std::size_t workers_for(const catalog::Instrument& inst) {
  return inst.source == "dukascopy" ? DAY_WORKERS : WORKERS;
}

std::vector<store::BAR> fetch_from(std::string_view source, const catalog::Instrument& inst,
                                   std::string_view unit) {
  const Readers r = readers();
  if (source == "histdata") return r.histdata_year(inst.code, year_of(unit), inst.point);
  if (source == "binance") {
    // A month unit such as "2024-05" becomes "2024-05-01", so the date parser checks it.
    const std::optional<dates::Date> first = dates::parse_iso(std::string(unit) + "-01");
    if (!first) throw Error("BadUnit", "not a unit: '" + std::string(unit) + "'");
    return r.binance_month(inst.code, first->year, first->month, inst.point,
                           inst.market.empty() ? "spot" : inst.market);
  }
  if (source == "dukascopy") {
    // For an instrument of another source this route is the fallback and the unit is a year; for
    // the feed's own instruments it is a day.
    if (inst.source != "dukascopy") return dukascopy_year(inst, year_of(unit));
    const std::optional<dates::Date> day = dates::parse_iso(unit);
    if (!day) throw Error("BadUnit", "not a unit: '" + std::string(unit) + "'");
    return r.dukascopy_day(inst.duka.empty() ? inst.code : inst.duka, *day, inst.point,
                           dukascopy::scale_for(inst));
  }
  throw Error("ValueError", std::string(source));
}

std::vector<store::BAR> dukascopy_year(const catalog::Instrument& inst, int year) {
  const Readers r = readers();
  const dates::Date today = dates::today();
  const dates::Date start{year, 1, 1};
  const dates::Date end = std::min(dates::Date{year, 12, 31}, today);
  const std::string named = inst.symbol + " " + std::to_string(year);
  if (start > end) throw net::NotFound(named + ": in the future");
  if (year < DAY_FEED_FROM) throw net::NotFound(named + ": before this feed begins");
  const int scale = dukascopy::scale_for(inst);

  // `asked` tells "the probes found nothing" from "no probe day has come yet". On 10 February of
  // the current year every probe lies past `end`, so nothing was asked and the days so far are
  // still fetched.
  bool asked = false, found = false;
  for (const auto& [month, day] : PROBE_DAYS) {
    dates::Date probe{year, month, day};
    // In 2022 the probe of 12 March falls on a Saturday and moves to Monday the 14th.
    while (dates::weekday(probe) == 0 || dates::weekday(probe) == 6)
      probe = dates::add_days(probe, 1);
    if (probe > end) continue;
    try {
      found = !r.dukascopy_day(inst.duka, probe, inst.point, scale).empty();
      asked = true;
      if (found) break;
    } catch (const net::NotFound&) {
      asked = true;
    } catch (...) {
      // A probe that failed proves nothing: the year is fetched whole.
      found = true;
      break;
    }
  }
  if (asked && !found) throw net::NotFound(named + ": nothing on the day feed");

  const std::vector<dates::Date> days = dukascopy::days_in(start, end);
  // One slot per day: workers write to different elements without a lock, and joining the slots by
  // index keeps the bars in day order whichever request ends first. A not-found day leaves its
  // slot empty and is no failure.
  std::vector<std::vector<store::BAR>> got(days.size());
  std::atomic<int> failed{0};
  threads::for_each("day feed", workers_for(inst), days.size(), [&](std::size_t i) {
    try {
      got[i] = r.dukascopy_day(inst.duka, days[i], inst.point, scale);
    } catch (const net::NotFound&) {
    } catch (...) {
      ++failed;
    }
  });
  // A returned year is taken as fetched, so one with failed days must throw or its gaps would pass
  // for days without bars.
  if (failed > 0) {
    throw Error("DaysFailed", named + ": " + std::to_string(failed.load()) + " of " +
                                  std::to_string(days.size()) + " days failed");
  }
  std::vector<store::BAR> out;
  for (const std::vector<store::BAR>& bars : got) out.insert(out.end(), bars.begin(), bars.end());
  if (out.empty()) throw net::NotFound(named + ": nothing on the day feed");
  return out;
}

std::vector<store::BAR> fetch_unit(const catalog::Instrument& inst, std::string_view unit,
                                   Progress* prog) {
  // The order is fixed when the unit starts; running units keep theirs.
  const std::vector<std::string> routes = sources_for(inst, HISTDATA.down());
  // `failure` keeps the first real failure, `last` the latest exception of either kind. If
  // histdata times out and the day feed then says not found, the timeout is thrown, because the
  // unit may still exist.
  std::exception_ptr last, failure;
  for (std::size_t i = 0; i < routes.size(); ++i) {
    const std::string& route = routes[i];
    try {
      std::vector<store::BAR> bars = fetch_from(route, inst, unit);
      if (route == "histdata") HISTDATA.record(true);
      if (i > 0) say(prog, ROUTE_DOWN_SAID);
      return bars;
    } catch (const net::NotFound&) {
      // A 404 is an answer: the route is alive.
      if (route == "histdata") HISTDATA.record(true);
      last = std::current_exception();
    } catch (...) {
      if (route == "histdata") HISTDATA.record(false);
      last = std::current_exception();
      if (!failure) failure = last;
      if (is_offline(last)) say(prog, OFFLINE_WAITING);
    }
  }
  if (failure) std::rethrow_exception(failure);
  if (last) std::rethrow_exception(last);
  throw Error("NoSource", "no source for " + inst.symbol);
}

bool is_offline(const std::exception_ptr& e) noexcept {
  if (!e) return false;
  // Tested first: an HTTP answer proves that a server was reached, whatever the later tests would
  // say.
  if (is<net::HttpError>(e)) return false;
  if (is<net::Offline>(e) || net::is_offline(e)) return true;
  return is<net::LinkError>(e) || is<OsError>(e);
}

}  // namespace tolmar::fetch
