/*
 * Measures free disk space and works out the reserve it is held against. A measure put into the
 * shared seam answers first; otherwise statvfs is asked about the nearest existing folder.
 * Failures on the way yield twice the reserve instead of an error.
 */
#include "app/profile/room.hpp"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "app/profile/folders.hpp"

namespace tolmar::paths {
namespace fs = std::filesystem;
namespace {

constexpr double GIB = 1073741824.0;

struct Seam {
  std::mutex lock;
  std::function<std::int64_t()> free_space;
};
Seam& seam() {
  static Seam& s = *new Seam();
  return s;
}

std::int64_t measured(const std::string& folder) noexcept {
  try {
    fs::path at = folder;
    std::error_code ec;
    // With only /a present, /a/b/c is measured as /a. A relative path can run out to an empty one,
    // which takes the fallback below.
    while (!at.empty() && !fs::is_directory(at, ec)) {
      const fs::path parent = at.parent_path();
      if (parent == at) break;
      at = parent;
    }
    struct statvfs st {};
    if (at.empty() || ::statvfs(at.c_str(), &st) != 0) return 2 * min_free_bytes();
    // f_bavail leaves out the blocks kept for the superuser, and f_frsize is the unit it is
    // counted in.
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  } catch (...) {
    return 2 * min_free_bytes();
  }
}

}  // namespace

std::int64_t min_free_bytes() {
  static const std::int64_t bytes = detail::min_free_bytes_of(std::getenv("QUORVANT_MIN_FREE_GB"));
  return bytes;
}

std::int64_t free_space(const std::string& folder) noexcept {
  std::function<std::int64_t()> own;
  {
    Seam& s = seam();
    std::lock_guard hold(s.lock);
    // Copied under the lock but called after its release, so a slow measure holds up no other
    // caller and one that calls set_free_space does not deadlock.
    own = s.free_space;
  }
  if (own) {
    try {
      return own();
    } catch (...) {
      return 2 * min_free_bytes();
    }
  }
  return measured(folder);
}

std::int64_t free_space() noexcept {
  try {
    return free_space(data_dir());
  } catch (...) {
    return 2 * min_free_bytes();
  }
}

namespace detail {

std::int64_t min_free_bytes_of(const char* value) {
  double gib = 8.0;
  if (value && *value) {
    char* end = nullptr;
    const double v = std::strtod(value, &end);
    // The whole string has to parse: 0.5 gives 536870912 bytes, while 8GB, -1, nan and inf keep
    // the default.
    if (end && *end == '\0' && v >= 0 && std::isfinite(v)) gib = v;
  }
  return static_cast<std::int64_t>(gib * GIB);
}

void set_free_space(std::function<std::int64_t()> measure) {
  Seam& s = seam();
  std::lock_guard hold(s.lock);
  s.free_space = std::move(measure);
}

}  // namespace detail
}  // namespace tolmar::paths
