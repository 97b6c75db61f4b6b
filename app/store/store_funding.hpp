// A perpetual's funding stamps: funding.bin in the instrument's folder, a
// headerless run of FUNDING records sorted by time, one per moment.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "app/store/store.hpp"

namespace tolmar::store {

// Every stamp held, in file order; a trailing partial record is ignored. A
// file that is missing or cannot be opened or read gives no stamps.
std::vector<FUNDING> load_funding(std::string_view symbol);

// Folds `incoming` (any order, repeated moments allowed) into funding.bin
// under the instrument's writer and answers how many stamps the file holds
// afterwards. At a moment held twice the incoming stamp wins, and of several
// incoming ones for a moment the last given. Nothing incoming: nothing is
// written, and the count held is answered. The file is written whole to
// funding.bin.tmp, forced to the disk and renamed over funding.bin; on any
// failure the temporary file goes and funding.bin stays as it was. A
// funding.bin that is there but cannot be read stops the merge with its
// error before anything is written, so its stamps are never lost.
std::int64_t merge_funding(std::string_view symbol, std::span<const FUNDING> incoming);

}  // namespace tolmar::store
