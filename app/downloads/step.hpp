// The price step before storing: every stored price is a count of the
// instrument's step, so the step must be known before the first bar of an
// instrument is stored. A wrong step is wrong numbers on disk, not a display
// fault.
#pragma once

#include <string_view>

#include "app/downloads/progress.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::fetch {

inline constexpr std::string_view MEASURING_SAID = "working out the price step";

// The instrument with a step: the catalogue's, else one settled meanwhile
// by another run or process, else the one the bars on disk were stored with
// (a minute file beside it), else measured from the pair's newest published
// month (or its first) and settled for good. `prog` (when given) hears
// MEASURING_SAID before a measuring. Throws a Refusal "<symbol> has no
// published months to measure", the catalogue's error for an unknown
// symbol, and the measuring download's errors.
catalog::Instrument settle_step(std::string_view symbol, Progress* prog = nullptr);

}  // namespace tolmar::fetch
