// Room on the disk: the free space on the drive of a folder of the data
// root, and the reserve every download leaves free there, so that a
// download never fills the disk the store, the settings and the logs live on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tolmar::paths {

// The most free disk space a download ever keeps in reserve:
// QUORVANT_MIN_FREE_GB gibibytes (default 8), read once.
std::int64_t min_free_bytes();

// Free bytes on the drive of `folder` (or of its nearest existing parent),
// by default the store folder; twice min_free_bytes() when no drive can be
// asked. Never throws.
std::int64_t free_space() noexcept;
std::int64_t free_space(const std::string& folder) noexcept;

namespace detail {

// QUORVANT_MIN_FREE_GB's value as bytes: a decimal number of gibibytes not
// below 0, else 8.
std::int64_t min_free_bytes_of(const char* value);
// Test seam: what free_space answers for every folder; nullptr puts the
// real measure back.
void set_free_space(std::function<std::int64_t()> measure);

}  // namespace detail
}  // namespace tolmar::paths
