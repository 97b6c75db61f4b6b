#include "app/sources/dukascopy.hpp"

#include <cstdio>
#include <semaphore>
#include <utility>

#include "app/core/clock.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"
#include "app/sources/archive_settings.hpp"
#include "app/sources/codes.hpp"

namespace tolmar::dukascopy {
namespace {

// Each wait on the feed, and the tries of one hour: a waiting replay gives up
// after a few minutes, so a dead connection must not hold the hour longer.
constexpr double HOUR_TIMEOUT = 30;
constexpr int HOUR_ATTEMPTS = 4;
// An hour of ticks is well under a MiB even in the busiest hours.
constexpr double HOUR_DEADLINE = net::deadline_for(1 << 20);
// What a packed hour or day file may hold as it comes: a packed file is
// smaller than what it unpacks to, so past these it is no file of the feed.
constexpr std::uint64_t MOST_PACKED_HOUR = MOST_BYTES;
constexpr std::uint64_t MOST_PACKED_DAY = MOST_DAY_BYTES;

std::string two(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string day_path(std::string_view base, std::string_view code, const dates::Date& day) {
  std::string url(base);
  if (!url.ends_with('/')) url += '/';
  url += code;
  url += '/' + std::to_string(day.year) + '/' + two(day.month - 1) + '/' + two(day.day) + '/';
  return url;
}

// The day files in flight, over every download of the process.
std::counting_semaphore<DAY_FILES_AT_ONCE>& day_slots() {
  static auto& slots = *new std::counting_semaphore<DAY_FILES_AT_ONCE>(DAY_FILES_AT_ONCE);
  return slots;
}

// One candle file of a day: its candles, or nullopt when the feed has none
// (not found, or still empty after the settings' number of asks again).
std::optional<std::vector<detail::Candle>> day_file(const std::string& url) {
  const int again = archive::settings().empty_retries;
  std::string body;
  for (int n = 0;; ++n) {
    try {
      day_slots().acquire();
      struct Release {
        ~Release() { day_slots().release(); }
      } release;
      body = net::fetch(url, {.most = MOST_PACKED_DAY});
    } catch (const net::NotFound&) {
      return std::nullopt;
    }
    if (!body.empty()) break;
    if (n >= again) return std::nullopt;
    // The feed has answered empty for a file that had data when asked again.
    clock::sleep(std::min(1.0 * (1 << n), 30.0));
  }
  return detail::read_candles(detail::unpack(body, MOST_DAY_BYTES, detail::CANDLE_FILE));
}

}  // namespace

std::string base_url() { return archive::settings().dukascopy; }

void set_base_url(std::string url) {
  archive::Overrides o = archive::overrides();
  o.dukascopy = url.empty() ? std::nullopt : std::optional<std::string>(std::move(url));
  archive::set_overrides(std::move(o));
}

int scale_for(const catalog::Instrument& inst) {
  if (inst.duka_scale != 0) return inst.duka_scale;
  const std::string_view symbol = inst.symbol;
  const bool wide = symbol.ends_with("JPY") || symbol.ends_with("HUF");
  return inst.group == "forex" && !wide ? 100000 : 1000;
}

std::vector<dates::Date> days_in(const dates::Date& start, const dates::Date& end) {
  std::vector<dates::Date> out;
  for (std::int64_t d = dates::days_from_civil(start), last = dates::days_from_civil(end);
       d <= last; ++d) {
    const dates::Date day = dates::civil_from_days(d);
    if (dates::weekday(day) != 6) out.push_back(day);
  }
  return out;
}

std::vector<ticks::TICK> fetch_hour_ticks(const std::string& code, const store::DateTime& hour,
                                          double point, int scale) {
  codes::check(code);
  const std::string body =
      net::fetch(detail::hour_url(base_url(), code, hour), {.most = MOST_PACKED_HOUR,
                                                            .timeout = HOUR_TIMEOUT,
                                                            .deadline = HOUR_DEADLINE,
                                                            .attempts = HOUR_ATTEMPTS});
  if (body.empty()) return {};
  store::DateTime start = hour;
  start.minute = start.second = start.microsecond = 0;
  return detail::read_records(detail::unpack(body), store::to_unix(start), point, scale);
}

std::vector<store::BAR> fetch_day(const std::string& code, const dates::Date& day, double point,
                                  int scale) {
  codes::check(code);
  const std::string base = base_url();
  struct Side {
    std::string url;
    std::optional<std::vector<detail::Candle>> candles;
    std::exception_ptr failed;
  };
  Side sides[2] = {{detail::day_url(base, code, day, "BID"), {}, {}},
                   {detail::day_url(base, code, day, "ASK"), {}, {}}};
  threads::for_each("day files", 2, 2, [&](std::size_t i) {
    try {
      sides[i].candles = day_file(sides[i].url);
    } catch (...) {
      sides[i].failed = std::current_exception();
    }
  });
  Side& bid = sides[0];
  Side& ask = sides[1];
  if (bid.failed) std::rethrow_exception(bid.failed);
  if (!bid.candles) return {};
  if (ask.failed) std::rethrow_exception(ask.failed);
  return detail::day_bars(*bid.candles, ask.candles, dates::to_unix(day), point, scale);
}

namespace detail {

std::string hour_url(std::string_view base, std::string_view code, const store::DateTime& hour) {
  return day_path(base, code, {hour.year, hour.month, hour.day}) + two(hour.hour) + "h_ticks.bi5";
}

std::string day_url(std::string_view base, std::string_view code, const dates::Date& day,
                    std::string_view side) {
  return day_path(base, code, day) + std::string(side) + "_candles_min_1.bi5";
}

}  // namespace detail
}  // namespace tolmar::dukascopy
