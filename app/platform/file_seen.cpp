#include "app/platform/file_seen.hpp"

#include <chrono>

namespace tolmar::platform {

namespace {

std::int64_t nanoseconds(const struct timespec& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileSeen seen_of(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

bool settled(const FileSeen& seen) {
  // File times come from the system's clock, never from one a test put in place.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const auto before = now - static_cast<std::int64_t>(RACY_SECONDS * 1e9);
  return seen.mtime_ns <= before && seen.ctime_ns <= before;
}

}  // namespace tolmar::platform
