// The download tool: the history of a list of instruments fetched on a
// console with the machinery of the program's download jobs, one instrument
// at a time, most wanted first, within an optional time budget, so that a
// scheduled run fills a store a piece at a time.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolmar::fetch {

// The instruments fetched first, in this order.
inline constexpr std::array<std::string_view, 30> PRIORITY = {
    "EURUSD", "XAUUSD", "GBPUSD", "USDJPY", "BTCUSD",  "US30",   "ETHUSD", "US500",
    "USTEC",  "AUDUSD", "USDCHF", "USDCAD", "NZDUSD",  "XAGUSD", "USOIL",  "DE40",
    "EURJPY", "GBPJPY", "SOLUSD", "XRPUSD", "DOGEUSD", "ADAUSD", "BNBUSD", "LTCUSD",
    "UKOIL",  "UK100",  "JP225",  "EURGBP", "EURCHF",  "EU50"};

// The order key of a symbol (as the catalogue spells it): (0, its place in
// PRIORITY), else (1, its place in the catalogue), else (1, 1000000000).
std::pair<int, std::int64_t> priority(std::string_view symbol);

// The tool: [words ...] [--from D] [--to D] [--years N] [--workers N]
// [--minutes M] [--list]. Answers the process's status: 0, 1 after an error
// that ended it (reported on `err`), 2 for a command line it cannot read.
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolmar::fetch
