// The download run: everything still missing of an instrument over a span,
// fetched in parallel units through the source routes, merged into the bar
// store chunk by chunk and recorded in the manifest, so that an interrupted
// run resumes where it stopped and a finished unit is never fetched twice.
// Funding follows for a funded perpetual, the higher timeframes are rebuilt
// once at the end, and the run leaves one sentence for the user in its
// progress record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/core/dates.hpp"
#include "app/core/jsonio.hpp"
#include "app/downloads/progress.hpp"
#include "app/profile/room.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::fetch {

// Units fetched between two merges into the store.
inline constexpr std::size_t FLUSH_EVERY = 400;
inline constexpr std::string_view ALREADY_COMPLETE_SAID = "already complete";
inline constexpr std::string_view REBUILDING_SAID = "building the higher timeframes";
inline constexpr std::string_view OUT_OF_TIME_SAID = "stopped: out of time for this run";

// The most free disk space a download ever demands, and the free space on
// the store folder's drive: the profile's (app/profile/room.hpp), shared
// with the history server's pieces.
using paths::free_space;
using paths::min_free_bytes;

// Downloads what is still missing of `symbol` from `start` to `end` (as
// fetch::plan takes them) and answers the instrument's meta as
// store::refresh_meta gives it afterwards. `workers` 0 chooses
// workers_for; without `progress` the run reports into a record of its
// own; a `deadline` (unix seconds, 0 for none) stops the run before the
// next unit or chunk once passed. A unit that fails never ends the run; the
// price step, a merge, a manifest write, the funding merge and the final
// rebuild end it with their errors, everything flushed before staying.
//
// Each flush holds the instrument's writer across the merge, the meta
// rebuild and the manifest write, and writes the manifest as the file is
// then plus what this run recorded since its last flush: a trim or another
// run between two flushes is never undone, and the manifest never names as
// done a unit whose minutes are not stored.
json download(std::string_view symbol, std::optional<dates::Date> start = std::nullopt,
              std::optional<dates::Date> end = std::nullopt, std::size_t workers = 0,
              Progress* progress = nullptr, double deadline = 0);

namespace detail {

using paths::detail::min_free_bytes_of;
using paths::detail::set_free_space;
// The free space below which no chunk of a run of `pending` units of `inst`
// starts: twice the megabytes its years take plus 512 MiB, at most `most`.
std::int64_t disk_need(const catalog::Instrument& inst, std::size_t pending, std::int64_t most);
// Units in a year of history, for the size of a run.
int units_per_year(std::string_view source);

// Test seam: the units of a chunk; 0 puts the real one back.
void set_flush_every(std::size_t units);

}  // namespace detail
}  // namespace tolmar::fetch
