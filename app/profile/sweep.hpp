// The sweep of temporary files that dead writers left behind.
//
// Every whole-file write makes its temporary file under a name that carries
// the writing process's number ("<target>.<pid>-<12 hex digits>.tmp", see
// `detail::temporary_name`). A process killed in the middle of a write leaves
// that file behind, and nothing else would ever remove it. At start the
// program looks through the folders it writes in and removes the temporary
// files whose process is gone; one of a process that still runs (another copy
// of the program, a tool) is never touched, nor one of this process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmar::paths {

// The process number a temporary file's name carries: `name` (a file name,
// no folder) is some target's name, ".", the number in decimal, "-", 12
// lower-case hexadecimal digits and ".tmp". Nullopt for any other name.
std::optional<long> writer_of(std::string_view name);

// What one sweep did.
struct Swept {
  int files = 0;            // temporary files removed
  std::uint64_t bytes = 0;  // what they held
};

// Removes, in each of `folders` (itself only, never below it, no link
// followed), the regular files whose names carry a writer (`writer_of`) that
// is neither this process nor alive. A folder that is missing or cannot be
// read, and a file that cannot be removed, are passed over. Never throws.
Swept sweep_dead_writers(const std::vector<std::string>& folders) noexcept;

// The folders the program writes whole files in, each once: the profile,
// its indicators, the data root with its logs and sessions, the store and
// every instrument folder in it, the screenshots and the export folder.
// Folders that are not there are left out. Never throws.
std::vector<std::string> written_folders() noexcept;

}  // namespace tolmar::paths
