// The market routes of rates and ticks: what one unit of a currency was worth
// in US dollars as a day began, and the real ticks of one hour.
//
// A rate is the close of the last stored minute before the day's UTC
// midnight of the pair that joins the currency to the dollar: the direct
// pair (EURUSD) first, then the inverse one (USDJPY), whose price is turned
// round, so the answer is always dollars per unit of the currency. It reads
// the bar store only, never the network; history more than a week older
// than the day is stale, and the answer then names the pair to download.
#include <optional>
#include <string>
#include <utility>

#include "app/core/errors.hpp"
#include "app/downloads/ticks.hpp"
#include "app/routes/routes.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::server {
namespace {

constexpr int RATE_RANK = 40;
constexpr int TICKS_RANK = 50;

constexpr std::int64_t DAY = 86400;
// A rate from a minute older than this before the day is stale.
constexpr std::int64_t STALE_AFTER = 604800;

// The query value `key` as a whole number that the route cannot do without.
std::int64_t required_whole(const Query& q, std::string_view key) {
  const std::optional<std::int64_t> n = whole(q, key);
  if (!n) throw MissingKey(std::string(key));
  return *n;
}

void rate_route(Call& c) {
  const std::string* quote = c.q.find("quote");
  if (!quote) throw MissingKey("quote");
  const std::int64_t at = required_whole(c.q, "at");
  c.handler.json(detail::rate(*quote, at));
}

// The ticks of the hour holding `at`: the rows as raw records, or, when
// there are none, the reason as JSON.
void ticks_route(Call& c) {
  const std::string* symbol = c.q.find("symbol");
  if (!symbol) throw MissingKey("symbol");
  const std::int64_t at = required_whole(c.q, "at");
  ticks::Reply r;
  try {
    r = ticks::get(*symbol, at);
  } catch (const catalog::KeyError& e) {
    throw MissingKey(e.what());
  }
  if (!r.rows || r.rows->empty()) {
    c.handler.json(
        {{"symbol", r.symbol}, {"hour", r.hour}, {"ticks", 0}, {"how", r.how}, {"bytes", 0}});
    return;
  }
  const std::string_view body = store::bytes_of<ticks::TICK>(*r.rows);
  Handler& h = c.handler;
  h.send_response(200);
  h.send_header("Content-Type", "application/octet-stream");
  h.send_header("Content-Length", std::to_string(body.size()));
  h.send_header("X-Tick-Count", std::to_string(r.rows->size()));
  h.send_header("X-Tick-Hour", std::to_string(r.hour));
  h.send_header("Cache-Control", "no-store");
  h.end_headers(h.is_head() ? std::string_view() : body);
}

}  // namespace

namespace detail {

json rate(std::string_view quote, std::int64_t at) {
  const std::string q = catalog::fold_symbol(quote);
  if (q.empty() || q == "USD")
    return {{"quote", "USD"}, {"rate", 1.0}, {"exact", true}, {"via", ""}};
  const std::int64_t day = at - (at % DAY + DAY) % DAY;
  const std::string direct = q + "USD", inverse = "USD" + q;
  std::optional<json> stale;
  for (const auto& [pair, inverted] : {std::pair{direct, false}, std::pair{inverse, true}}) {
    if (!catalog::find(pair)) continue;
    const catalog::Instrument row = catalog::get(pair);
    const std::vector<store::BAR> last = store::window(pair, "M1", 0, day - 1, 1);
    if (last.empty()) continue;
    const double price = static_cast<double>(last.back().c) * row.point;
    if (price <= 0) continue;
    const std::int64_t t = last.back().t;
    if (day - t > STALE_AFTER) {
      // Remembered, and the next pair tried; the first stale pair is the one named.
      if (!stale)
        stale = json{{"quote", q}, {"rate", 1.0},   {"exact", false},
                     {"via", ""},  {"needs", pair}, {"at", t}};
      continue;
    }
    return {{"quote", q},
            {"rate", inverted ? 1.0 / price : price},
            {"exact", true},
            {"via", pair},
            {"at", t}};
  }
  if (stale) return *stale;
  return {{"quote", q},
          {"rate", 1.0},
          {"exact", false},
          {"via", ""},
          {"needs", catalog::find(direct) ? direct : inverse}};
}

}  // namespace detail

void add_tick_routes() {
  add_route(Group::Market, RATE_RANK, "rate", Methods::Any, rate_route);
  add_route(Group::Market, TICKS_RANK, "ticks", Methods::Any, ticks_route);
}

}  // namespace tolmar::server
