// Reading a perpetual's funding stamps: funding.bin in the instrument's
// folder, a headerless run of FUNDING records, oldest first.
#pragma once

#include <string_view>
#include <vector>

#include "app/store/store.hpp"

namespace tolmar::store {

// Every stamp held, in file order; a trailing partial record is ignored. A
// file that is missing or cannot be opened or read gives no stamps.
std::vector<FUNDING> load_funding(std::string_view symbol);

}  // namespace tolmar::store
