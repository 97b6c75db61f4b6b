// What the history servers offer: each instrument's entry in a server's
// index (bytes, bars, first, last, ticks_from and whatever else it holds),
// by symbol.
//
// The instrument list reads it through `available`, which must answer at once
// whatever the network does. Until the offer cache and its background
// refresh are in, nothing is offered: every instrument the program does not
// download itself is listed as not offered, and the page keeps asking.
#pragma once

#include <string>
#include <unordered_map>

#include "app/core/jsonio.hpp"

namespace tolmar::server {

// Index entries by symbol.
using Offer = std::unordered_map<std::string, json>;

// A copy of the offer held now; never waits on the network.
Offer available();

}  // namespace tolmar::server
