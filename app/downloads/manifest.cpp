/*
 * Translates a span of dates into unit keys and decides, from the manifest and the clock, which of
 * those keys still need a fetch. The instrument's source selects the key form, the growing units
 * and the settle time, so a change to one source's form has to be made in each of these places
 * together. pending brings them together: it reads the manifest, checks each recorded key against
 * its stamp and passes on the planned units that are not finished. The manifest is read afresh at
 * each call and nothing is cached here.
 */
#include "app/downloads/manifest.hpp"

#include <cstdio>
#include <map>
#include <set>
#include <string_view>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/profile/paths.hpp"
#include "app/sources/binance.hpp"
#include "app/sources/csv.hpp"
#include "app/sources/dukascopy.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::fetch {
namespace {

constexpr int HISTDATA_LAG_DAYS = 35;
constexpr int BINANCE_LAG_DAYS = 3;
// Counted from the start of the day itself, while the two lags above count from the first day
// after the period.
constexpr int DAY_LAG_DAYS = 4;
constexpr int GROWING_DAYS = 4;

std::string month_key(int year, int month) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
  return buf;
}

// A small whole number of ASCII digits.
std::optional<int> number(std::string_view s) {
  // At most six digits keeps the value under 1,000,000, so the cast to int below cannot overflow.
  if (s.empty() || s.size() > 6) return std::nullopt;
  const std::optional<std::uint64_t> v = csv::whole(s);
  if (!v) return std::nullopt;
  return static_cast<int>(*v);
}

}  // namespace

namespace detail {

// A month outside 1 to 12, such as "2024-13", gives nullopt. A source other than the two named
// here has its key read as a full date.
std::optional<dates::Date> unit_start(std::string_view source, std::string_view key) {
  if (source == "histdata") {
    const std::optional<int> year = number(key);
    if (!year) return std::nullopt;
    return dates::Date{*year, 1, 1};
  }
  if (source == "binance") {
    const std::size_t dash = key.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::optional<int> year = number(key.substr(0, dash));
    const std::optional<int> month = number(key.substr(dash + 1));
    if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
    return dates::Date{*year, *month, 1};
  }
  return dates::parse_iso(key);
}

}  // namespace detail

std::string manifest_path(std::string_view symbol) {
  return store::sym_dir(symbol) + "/" + std::string(MANIFEST_NAME);
}

json read_manifest(std::string_view symbol) {
  json m = json::object();
  try {
    const std::string raw = paths::read_whole(manifest_path(symbol));
    if (text::valid_utf8(raw)) {
      std::optional<json> parsed = jsonio::parse(raw);
      // Valid JSON that is not an object reads as a damaged file does: a
      // manifest that threw here would fail every later start of the instrument.
      if (parsed && parsed->is_object()) m = std::move(*parsed);
    }
  } catch (...) {
  }
  // Callers index these members without asking first. pending does so on a const json, where
  // operator[] must not meet a missing key.
  for (const char* name : {"done", "empty"}) {
    if (!m.contains(name) || !m[name].is_array()) m[name] = json::array();
  }
  if (!m.contains("at") || !m["at"].is_object()) m["at"] = json::object();
  return m;
}

void write_manifest(std::string_view symbol, const json& m) {
  paths::make_folder(store::sym_dir(symbol));
  paths::write_aside(manifest_path(symbol), jsonio::dump(m, jsonio::LINE));
}

// Units are whole periods, so the span widens at both edges: 2022-06-01 to 2024-02-01 gives
// "2022", "2023" and "2024" for a yearly source. A start later than the end gives no yearly keys.
std::vector<std::string> plan(std::string_view symbol, std::optional<dates::Date> start,
                              std::optional<dates::Date> end) {
  const catalog::Instrument inst = catalog::get(symbol);
  const dates::Date today = dates::today();
  dates::Date from = start.value_or(dates::Date{inst.first_year, 1, 1});
  if (from.year < inst.first_year) from = {inst.first_year, 1, 1};
  dates::Date to = std::min(end.value_or(today), today);
  std::vector<std::string> keys;
  if (inst.source == "histdata") {
    for (int y = from.year; y <= to.year; ++y) keys.push_back(std::to_string(y));
  } else if (inst.source == "binance") {
    for (const binance::Month& m : binance::months_in(from, to)) {
      std::string key = month_key(m.year, m.month);
      // Comparing as text is comparing in time because month_key pads with zeros: "2019-09" sorts
      // before "2019-10".
      if (inst.first_month.empty() || key >= inst.first_month) keys.push_back(std::move(key));
    }
  } else if (inst.source == "dukascopy") {
    for (const dates::Date& d : dukascopy::days_in(from, to)) keys.push_back(dates::iso(d));
  } else {
    throw Error("UnknownSource", "unknown source '" + inst.source + "'");
  }
  return keys;
}

std::set<std::string> volatile_units(std::string_view symbol) {
  const catalog::Instrument inst = catalog::get(symbol);
  const dates::Date today = dates::today();
  if (inst.source == "histdata") return {std::to_string(today.year)};
  if (inst.source == "binance") return {month_key(today.year, today.month)};
  std::set<std::string> out;
  // Counts back from today, today included: on 2 March 2024 the days are 2 March, 1 March, 29
  // February and 28 February.
  for (int back = 0; back < GROWING_DAYS; ++back)
    out.insert(dates::iso(dates::add_days(today, -back)));
  return out;
}

// For the month "2024-12" the next month is 2025-01-01 and the lag of 3 days gives 2025-01-04
// 00:00 UTC. In pending, the 0 of an unreadable key lets a stamp from 0 up to the clock limit
// count as final.
double settled_after(std::string_view symbol, std::string_view unit) {
  const catalog::Instrument inst = catalog::get(symbol);
  const std::optional<dates::Date> first = detail::unit_start(inst.source, unit);
  if (!first) return 0;
  dates::Date settles;
  if (inst.source == "histdata") {
    settles = dates::add_days({first->year + 1, 1, 1}, HISTDATA_LAG_DAYS);
  } else if (inst.source == "binance") {
    const dates::Date next = first->month == 12 ? dates::Date{first->year + 1, 1, 1}
                                                : dates::Date{first->year, first->month + 1, 1};
    settles = dates::add_days(next, BINANCE_LAG_DAYS);
  } else {
    settles = dates::add_days(*first, DAY_LAG_DAYS);
  }
  return static_cast<double>(dates::to_unix(settles));
}

// A key with a numeric stamp is finished when the stamp lies between its settle time and the clock
// plus the slack. The month "2024-05" settles on 4 June: stamped on 1 June it is fetched again,
// stamped on 5 June it is done. A key without such a stamp is finished unless its unit is still
// growing.
std::vector<std::string> pending(std::string_view symbol, const std::vector<std::string>& units) {
  const json m = read_manifest(symbol);
  const json& stamps = m["at"];
  const std::set<std::string> growing = volatile_units(symbol);
  const double limit = clock::now() + FUTURE_SLACK;
  std::set<std::string> candidates;
  const auto take = [&](const json& keys) {
    for (const json& k : keys) {
      if (k.is_string()) candidates.insert(k.get<std::string>());
    }
  };
  // Taken whatever the minute file holds, since a unit the source does not have left no bars that
  // could be lost.
  take(m["empty"]);
  // While the minute file holds nothing, what was done is done again.
  if (store::bar_count(symbol) > 0) take(m["done"]);
  // The stamps of the candidates, found in one pass over them: a record
  // holds one a unit, thousands, and a look by name walks them all.
  std::map<std::string_view, const json*> stamp_of;
  if (stamps.is_object()) {
    // The map keeps views of the keys and pointers to the stamps inside `m`, so `m` must stay
    // alive and unchanged until the loop below has ended.
    for (const auto& [key, stamp] : stamps.get_ref<const json::object_t&>()) {
      if (candidates.contains(key)) stamp_of.emplace(key, &stamp);
    }
  }
  std::set<std::string> finished;
  for (const std::string& key : candidates) {
    const auto found = stamp_of.find(key);
    const json* stamp = found == stamp_of.end() ? nullptr : found->second;
    if (stamp != nullptr && stamp->is_number()) {
      const double at = stamp->get<double>();
      if (settled_after(symbol, key) <= at && at <= limit) finished.insert(key);
    } else if (!growing.contains(key)) {
      finished.insert(key);
    }
  }
  std::vector<std::string> out;
  for (const std::string& u : units) {
    if (!finished.contains(u)) out.push_back(u);
  }
  return out;
}

}  // namespace tolmar::fetch
