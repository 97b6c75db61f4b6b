#include "app/downloads/fetch.hpp"

#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/profile/paths.hpp"

namespace tolmar::fetch {
namespace fs = std::filesystem;

std::int64_t min_free_bytes() {
  static const std::int64_t bytes = [] {
    const char* raw = std::getenv("QUORVANT_MIN_FREE_GB");
    double gib = 8.0;
    if (raw && *raw) {
      char* end = nullptr;
      const double v = std::strtod(raw, &end);
      if (end && *end == '\0' && v >= 0) gib = v;
    }
    return static_cast<std::int64_t>(gib * 1073741824.0);
  }();
  return bytes;
}

std::int64_t free_space() noexcept {
  try {
    fs::path at = paths::data_dir();
    std::error_code ec;
    while (!at.empty() && !fs::is_directory(at, ec)) {
      const fs::path parent = at.parent_path();
      if (parent == at) break;
      at = parent;
    }
    struct statvfs st {};
    if (at.empty() || ::statvfs(at.c_str(), &st) != 0) return 2 * min_free_bytes();
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
  } catch (...) {
    return 2 * min_free_bytes();
  }
}

}  // namespace tolmar::fetch
