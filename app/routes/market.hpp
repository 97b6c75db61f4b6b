// The market-data routes' answers: the instrument list with what is on this
// machine's disk and what can be fetched, and the reading of a bars request.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/core/jsonio.hpp"
#include "app/mirror/offer.hpp"
#include "app/server/server.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::server {

// The rows of /api/instruments, one per catalogue instrument in catalogue
// order, with the offer of `available`.
json catalog_payload();

namespace detail {

// The rows with `offer` as what the history servers offer.
json catalog_payload(const Offer& offer);
// The upper-cased symbols that have a folder in the store: one listing of
// the store folder; a store folder not made yet gives none.
std::set<std::string> downloaded();
// What a download of an instrument the program fetches itself would bring,
// shaped like a history server's entry: bytes, bars, first, last.
json estimated(const catalog::Instrument& inst, double mb_per_year);

// A bars request as read from its query, in the order the checks run.
struct BarsAsk {
  std::string symbol;
  std::string tf;
  std::int64_t limit = 5000;
  std::int64_t t0 = 0;
  std::int64_t t1 = 2147483647;
  bool head = false;  // `from` given: the first bars of the range, else the last
  std::optional<store::Cut> cut;
  bool direct = false;  // the catalogue's row is of a group fetched directly
};
// Reads the query: MissingKey "symbol" without one, NotFound for a symbol
// the catalogue lacks or a timeframe not in its one written form, a Refusal
// for a number that is not whole.
BarsAsk read_bars_ask(const Query& q);

}  // namespace detail
}  // namespace tolmar::server
