// The MetaTrader routes: write an export, send it into a terminal, open the
// export folder, and the check of everything the export depends on. They
// stand around the chat programs' routes in one group: mt5export, mt5send,
// apps, openapp, mt5open, mt5diag.
#include "app/mt5/mt5.hpp"
#include "app/routes/routes.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::server {
namespace {

// The ranks around the chat programs' (10 and 11).
constexpr int EXPORT_RANK = 0, SEND_RANK = 1, OPEN_RANK = 20, DIAGNOSE_RANK = 21;

// What the export and the send are asked, read in order: the symbol, the
// timeframe, then `from` and `to`, so a bad `from` is told before a bad `to`.
struct Asked {
  std::string symbol, tf;
  std::int64_t from = 0, to = 0;
};

Asked asked(const json& body) {
  Asked a;
  a.symbol = text(body, "symbol");
  // An empty, null or false timeframe is M1; one that is no text is no timeframe.
  const auto tf = body.find("tf");
  if (tf == body.end() || !truthy(*tf)) {
    a.tf = "M1";
  } else if (tf->is_string()) {
    a.tf = tf->get<std::string>();
  } else {
    throw store::ValueError(std::string(mt5::NOT_A_TIMEFRAME));
  }
  const auto number = [&](const char* key) {
    const auto it = body.find(key);
    return it == body.end() ? std::int64_t{0} : whole_value(*it);
  };
  a.from = number("from");
  a.to = number("to");
  return a;
}

// An unknown symbol is the pipeline's missing key.
template <typename F>
json for_known_symbol(F&& call) {
  try {
    return call();
  } catch (const catalog::KeyError& e) {
    throw MissingKey(e.what());
  }
}

}  // namespace

void add_mt5_routes() {
  add_route(Group::Mt5, EXPORT_RANK, "mt5export", Methods::Post, [](Call& c) {
    const Asked a = asked(c.handler.body());
    c.handler.json(
        for_known_symbol([&] { return mt5::export_bars(a.symbol, a.tf, a.from, a.to); }));
  });
  add_route(Group::Mt5, SEND_RANK, "mt5send", Methods::Post, [](Call& c) {
    const json body = c.handler.body();
    const Asked a = asked(body);
    const std::string terminal = text(body, "terminal");
    c.handler.json(
        for_known_symbol([&] { return mt5::send(a.symbol, a.tf, a.from, a.to, terminal); }));
  });
  add_route(Group::Mt5, OPEN_RANK, "mt5open", Methods::Post,
            [](Call& c) { c.handler.json(mt5::reveal()); });
  add_route(Group::Mt5, DIAGNOSE_RANK, "mt5diag", Methods::Any,
            [](Call& c) { c.handler.json(mt5::diagnose()); });
}

}  // namespace tolmar::server
