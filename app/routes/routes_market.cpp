// The market-data routes: the instrument list, bars for a chart or the
// replay, an instrument's stored description and a perpetual's funding.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/platform/memory.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/market.hpp"
#include "app/routes/routes.hpp"
#include "app/store/store_funding.hpp"

namespace tolmar::server {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t MOST_BARS = 200000;
constexpr std::int64_t DEFAULT_BARS = 5000;
constexpr std::int64_t END_OF_TIME = 2147483647;
// One bar a minute, round the clock, for a year of 365 days.
constexpr double MINUTES_A_YEAR = 525600;

// A number as the page reads it: whole values as integers.
json number(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15)
    return static_cast<std::int64_t>(v);
  return v;
}

// `key` of `obj` when it has one, else `fallback`.
json member(const json& obj, std::string_view key, json fallback) {
  if (obj.is_object()) {
    if (const auto it = obj.find(key); it != obj.end()) return *it;
  }
  return fallback;
}

// "YYYY-MM" as year and month; nothing for any other text.
std::optional<std::pair<int, int>> year_month(const std::string& s) {
  if (s.size() != 7 || s[4] != '-') return std::nullopt;
  for (std::size_t i : {0, 1, 2, 3, 5, 6}) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  const int month = std::stoi(s.substr(5));
  if (month < 1 || month > 12) return std::nullopt;
  return std::pair{std::stoi(s.substr(0, 4)), month};
}

std::int64_t day_at(int year, int month, int day) {
  return store::to_unix({.year = year, .month = month, .day = day});
}

// A listing's figure as a whole number: an integer, or a number of no
// fraction; anything else is nothing.
std::optional<std::int64_t> whole_figure(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

// What the row reads of a history server's entry, which comes from outside
// unsigned: the sizes as whole numbers of at least 0 (else 0), the times as
// whole numbers (else none).
json offered_entry(const json& entry) {
  json clean = json::object();
  for (const char* key : {"bytes", "bars"}) {
    const std::optional<std::int64_t> n = whole_figure(member(entry, key, nullptr));
    clean[key] = n && *n >= 0 ? *n : 0;
  }
  for (const char* key : {"first", "last", "ticks_from"}) {
    const std::optional<std::int64_t> n = whole_figure(member(entry, key, nullptr));
    clean[key] = n ? json(*n) : json(nullptr);
  }
  return clean;
}

json row_for(const catalog::Instrument& listed, const Offer& offer,
             const std::set<std::string>& on_disk, int this_year) {
  const catalog::Instrument inst = catalog::get(listed.symbol);
  const json meta = on_disk.contains(inst.symbol) ? store::read_meta(inst.symbol) : json::object();
  const catalog::Cost cost = catalog::cost_per_year(inst);
  const bool direct = catalog::is_direct(inst.symbol);
  json have;  // null: nothing offered
  if (direct) {
    have = detail::estimated(inst, cost.mb_per_year);
  } else if (const auto it = offer.find(inst.symbol); it != offer.end()) {
    have = offered_entry(it->second);
  }
  const bool offered = !have.is_null();

  json row = json::object();
  row["offered"] = offered;
  row["direct"] = direct;
  row["offered_bytes"] = member(have, "bytes", 0);
  row["offered_bars"] = member(have, "bars", 0);
  row["offered_first"] = member(have, "first", nullptr);
  row["offered_last"] = member(have, "last", nullptr);
  row["ticks_from"] = member(have, "ticks_from", nullptr);
  row["mb_per_year"] = cost.mb_per_year;
  row["seconds_per_year"] = number(cost.seconds_per_year);
  row["seconds_floor"] = number(cost.seconds_floor);
  row["years_available"] = std::max(1, this_year - inst.first_year + 1);
  row["symbol"] = inst.symbol;
  row["name"] = inst.name;
  row["group"] = inst.group;
  row["point"] = inst.point;
  row["digits"] = inst.digits;
  row["contract"] = inst.contract;
  row["quote"] = inst.quote;
  row["market"] = inst.market;
  row["sibling"] = inst.sibling;
  row["funded"] = inst.funded;
  row["first_year"] = inst.first_year;
  row["bars"] = member(meta, "bars", 0);
  row["first"] = member(meta, "first", nullptr);
  row["last"] = member(meta, "last", nullptr);
  row["has_spread"] = member(meta, "has_spread", false);
  row["bytes"] = member(meta, "bytes", 0);
  row["counts"] = member(meta, "counts", json::object());
  return row;
}

void instruments_route(Call& c) {
  json groups = json::array(), timeframes = json::array();
  for (const std::string_view g : catalog::GROUPS) groups.push_back(g);
  for (const std::string_view tf : store::TF_ORDER) timeframes.push_back(tf);
  c.handler.json(
      {{"instruments", catalog_payload()}, {"groups", groups}, {"timeframes", timeframes}});
}

void funding_route(Call& c) {
  const std::string symbol = catalog::fold_symbol(c.q.get("symbol"));
  const catalog::Instrument* inst = catalog::find(symbol);
  json stamps = json::array();
  if (inst) {
    for (const store::FUNDING& f : store::load_funding(symbol)) {
      const double rate = f.rate;  // out of the packed record before it is used
      stamps.push_back(json::array({f.t, rate}));
    }
  }
  json out = json::object();
  out["symbol"] = symbol;
  out["market"] = inst ? inst->market : "";
  out["published"] = inst && inst->funded;
  out["stamps"] = std::move(stamps);
  c.handler.json(out);
}

// The head of a bars answer of `count` records.
void bars_head(Handler& h, std::int64_t count) {
  h.send_response(200);
  h.send_header("Content-Type", "application/octet-stream");
  h.send_header("Content-Length",
                std::to_string(count * static_cast<std::int64_t>(sizeof(store::BAR))));
  h.send_header("X-Bar-Count", std::to_string(count));
  h.send_header("Cache-Control", "no-store");
}

void bars_route(Call& c) {
  const detail::BarsAsk ask = detail::read_bars_ask(c.q);
  Handler& h = c.handler;
  const std::int64_t limit = ask.head ? 0 : ask.limit;
  const std::int64_t head = ask.head ? ask.limit : 0;
  if (ask.t1 >= ask.t0) {
    // A stored timeframe read in UTC is a run of its file's own records:
    // the system sends them from the file, and they are never copied
    // through the program nor held in its memory while a slow reader takes them.
    if (std::optional<store::FileRun> run = store::window_run(ask.symbol, ask.tf, ask.t0, ask.t1,
                                                              ask.cut, limit, head, ask.direct)) {
      bars_head(h, run->records());
      if (h.is_head()) return h.end_headers();
      return h.end_headers(http::FileBytes{run->fd(), run->offset(), run->bytes()});
    }
  }
  // Candles rolled up: made into the room this connection's thread kept
  // from its last answer, as a chart asks for the same large windows again
  // and again.
  thread_local platform::Kept<store::BAR, store::Unfilled<store::BAR>> kept;
  auto lease = kept.lease();
  store::BarRows& bars = lease.items();
  if (ask.t1 >= ask.t0) {
    store::window_any_into(bars, ask.symbol, ask.tf, ask.t0, ask.t1, ask.cut, limit, head,
                           ask.direct);
  }
  // The records go out as they lie in memory: the stored layout itself.
  const std::string_view body = store::bytes_of(std::span<const store::BAR>(bars));
  bars_head(h, static_cast<std::int64_t>(bars.size()));
  h.end_headers(h.is_head() ? std::string_view() : body);
}

void meta_route(Call& c) {
  const std::string* symbol = c.q.find("symbol");
  if (!symbol) throw MissingKey("symbol");
  c.handler.json(store::read_meta(*symbol));
}

}  // namespace

json catalog_payload() { return detail::catalog_payload(available()); }

namespace detail {

json catalog_payload(const Offer& offer) {
  const int this_year = store::from_unix(clock::now()).year;
  const std::set<std::string> on_disk = downloaded();
  json rows = json::array();
  for (const catalog::Instrument& listed : catalog::instruments()) {
    rows.push_back(row_for(listed, offer, on_disk, this_year));
  }
  return rows;
}

std::set<std::string> downloaded() {
  std::set<std::string> out;
  const std::string dir = paths::data_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return out;
  if (ec) throw OsError(ec.value(), "cannot list the history folder", dir);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    std::error_code kind;
    if (!it->is_directory(kind)) continue;
    const std::string symbol = store::symbol_for_folder(it->path().filename().string());
    if (!symbol.empty()) out.insert(catalog::fold_symbol(symbol));
  }
  if (ec) throw OsError(ec.value(), "cannot list the history folder", dir);
  return out;
}

json estimated(const catalog::Instrument& inst, double mb_per_year) {
  const double now = clock::now();
  std::int64_t start = day_at(inst.first_year, 1, 1);
  if (const auto ym = year_month(inst.first_month)) start = day_at(ym->first, ym->second, 1);
  const store::DateTime today = store::from_unix(now);
  std::int64_t end = day_at(today.year, today.month, today.day);
  if (const auto ym = year_month(inst.last_month)) end = day_at(ym->first, ym->second, 28);
  const double days = static_cast<double>((end - start) / 86400);
  const double years = std::max(0.1, days / 365.25);
  json out = json::object();
  out["bytes"] = static_cast<std::int64_t>(mb_per_year * 1000000 * years);
  out["bars"] = static_cast<std::int64_t>(MINUTES_A_YEAR * years);
  out["first"] = day_at(inst.first_year, 1, 1);
  out["last"] = static_cast<std::int64_t>(std::floor(now));
  return out;
}

BarsAsk read_bars_ask(const Query& q) {
  BarsAsk ask;
  const std::string* symbol = q.find("symbol");
  if (!symbol) throw MissingKey("symbol");
  ask.symbol = catalog::fold_symbol(*symbol);
  const catalog::Instrument* row = catalog::find(ask.symbol);
  if (!row) throw NotFound("no instrument " + ask.symbol);
  ask.direct = catalog::is_direct_group(row->group);
  ask.tf = q.get("tf", "M1");
  if (!store::canonical(ask.tf)) throw NotFound("no timeframe " + ask.tf);
  // Clamped before the store is read: an answer never holds more than MOST_BARS.
  ask.limit =
      std::max<std::int64_t>(1, std::min(whole(q, "limit").value_or(DEFAULT_BARS), MOST_BARS));
  ask.t1 = whole(q, "to").value_or(END_OF_TIME);
  const std::optional<std::int64_t> from = whole(q, "from");
  ask.t0 = std::max<std::int64_t>(0, from.value_or(0));
  ask.head = from.has_value();
  ask.cut = store::parse_cut(q.get("cut"));
  return ask;
}

}  // namespace detail

void add_market_routes() {
  add_route(Group::Market, 0, "instruments", Methods::Any, instruments_route);
  add_route(Group::Market, 10, "funding", Methods::Any, funding_route);
  add_route(Group::Market, 20, "bars", Methods::Any, bars_route);
  add_route(Group::Market, 30, "meta", Methods::Any, meta_route);
}

}  // namespace tolmar::server
