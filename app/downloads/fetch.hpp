// Downloads of history: planning, workers and the disk they need.
#pragma once

#include <cstdint>

namespace tolmar::fetch {

// The most free disk space a download ever demands: QUORVANT_MIN_FREE_GB
// gibibytes (default 8), read once.
std::int64_t min_free_bytes();

// Free bytes on the drive of the store folder (or of its nearest existing
// parent); twice min_free_bytes() when no drive can be asked. Never throws.
std::int64_t free_space() noexcept;

}  // namespace tolmar::fetch
