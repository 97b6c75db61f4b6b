// Downloading one instrument's pieces from one history server and merging
// them into the store. Not built yet: it comes with the bundle reader, and
// until then every call fails with a fault that says so.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/core/jsonio.hpp"

namespace tolmar::portable {

using OnBytes = std::function<void(std::int64_t got, std::int64_t total)>;
using OnStage = std::function<void(const std::string& stage)>;

// The pieces of `symbol` this machine lacks, from the server at `base_url`,
// merged into the store: {"symbol", "bytes", "instruments"}, or with
// "already" (and "behind" when the server's listing is older than the
// pieces held) when there was nothing to fetch.
json mirror_fetch(const std::string& base_url, const std::string& symbol, const OnBytes& on_bytes,
                  const OnStage& on_stage);

}  // namespace tolmar::portable
