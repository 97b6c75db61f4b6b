// The market routes of rates and ticks: what one unit of a currency was worth
// in US dollars as a day began, and the real ticks of one hour.
#include <string>

#include "app/catalog.hpp"
#include "app/errors.hpp"
#include "app/routes.hpp"
#include "app/store.hpp"
#include "app/ticks.hpp"

namespace tolmar::server {
namespace {

constexpr int TICKS_RANK = 50;

// The ticks of the hour holding `at`: the rows as raw records, or, when
// there are none, the reason as JSON.
void ticks_route(Call& c) {
  const std::string* symbol = c.q.find("symbol");
  if (!symbol) throw MissingKey("symbol");
  const long long at = whole_query(c.q, "at");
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

void add_tick_routes() { add_route(Group::Market, TICKS_RANK, "ticks", Methods::Any, ticks_route); }

}  // namespace tolmar::server
