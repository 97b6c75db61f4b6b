// The funding download of a perpetual: the months of a download's span that
// the funding file does not cover yet, and the month in progress at every
// run (it gains three stamps a day). Funding is judged by its own file, not
// by the bar units: an instrument downloaded before funding was fetched at
// all still gets it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/downloads/progress.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::fetch {

inline constexpr std::string_view FUNDING_SAID = "the cost of holding it";
// Months fetched at once.
inline constexpr std::size_t FUNDING_WORKERS = 8;

// Fetches the months of `months` (the span's month keys, in plan order) that
// are not complete in the funding file (a stamp in the month's last 8 hours;
// the month in progress never is) and merges what arrives once, after every
// month has returned. Answers 0 for an instrument that is not a funded
// perpetual, else the stamps held afterwards. A month that fails adds
// "funding <key>: <text>" to `prog.failed` and gives nothing; a month not
// published gives nothing. Errors of the merge leave it.
std::int64_t fetch_funding(const catalog::Instrument& inst, const std::vector<std::string>& months,
                           Progress& prog);

namespace detail {

// The month keys whose latest stamp in `held` is at or after 8 hours before
// the next month begins.
std::vector<std::string> complete_months(const std::vector<store::FUNDING>& held);

}  // namespace detail
}  // namespace tolmar::fetch
