// What the history servers offer: each instrument's entry in a server's
// listing (bytes, bars, first, last, ticks_from and whatever else it holds),
// by symbol, kept in a cache that never makes a caller wait on the network.
//
// A stale cache starts one background refresh and answers what it holds now
// (nothing on the very first ask); the page asks again and the offer fills in.
// A refresh asks every server of the trying order at once and takes the
// first listing that offers something: one server is often blocked or slow
// on a user's network, and asking in turn would wait out its time-out. The
// winner is remembered as the server that last delivered. Every refresh also
// starts a refresh of the signed server list, at most one at a time.
//
// The refresher and the race's workers are daemon threads. A race's answers
// go to a queue its workers share, and the module's state lives as long as
// the process, so an answer arriving after the race was decided touches
// nothing freed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "app/core/jsonio.hpp"
#include "app/mirror/servers.hpp"

namespace tolmar::server {

// Listing entries by symbol.
using Offer = std::unordered_map<std::string, json>;

inline constexpr double AVAILABLE_TTL = 300;   // seconds an offer stays fresh
inline constexpr double AVAILABLE_RETRY = 20;  // after a refresh that gave nothing
inline constexpr std::string_view NO_SERVER_IN_BUILD_SAID =
    "there is no history server address in this build";

// A copy of the offer held now; starts a refresh when it is stale and none
// runs. Never waits on the network.
Offer available();
// Makes the held offer stale, so that the next ask refreshes it from the
// servers in use now; what is held stays until then. A refresh already
// running when this is called keeps what it gets but leaves it stale.
void reset_available();

namespace detail {

struct OfferState {
  double at = 0;
  Offer by_symbol;
  bool fetching = false;
  std::uint64_t resets = 0;
};
OfferState offer_state();
// Back to the state at start (between tests).
void forget_offer();

// The refresher's body, run here on the calling thread: settles the cache
// from `index_from_any`; `resets` is the reset count when it was started.
void refresh_available(std::uint64_t resets);
// The listing of whichever server answers first with something offered,
// with that server; throws the first failure when none does.
std::pair<paths::MirrorEntry, json> index_from_any();
// Refreshes the signed server list unless a refresh of it is running;
// ignores its failures.
void refresh_endpoints();

// How long the refresher waits on listings: for a race of several servers,
// and for a server alone (the listing's own 30 s by 2 attempts). Tests
// shorten them; nullopt puts the program's back.
void use_patience(std::optional<std::pair<double, double>> race_and_alone);

}  // namespace detail
}  // namespace tolmar::server
