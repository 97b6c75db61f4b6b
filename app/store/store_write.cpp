// Bar file writes: every file is written whole beside its target, forced to
// the disk, and put in place by one rename, so neither a reader nor a power
// cut ever meets half a file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/core/clock.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"

namespace tolmar::store::detail {
namespace fs = std::filesystem;

void write_bars(const std::string& path, std::span<const BAR> bars, std::string_view symbol) {
  paths::make_folder(fs::path(path).parent_path().string());
  const Writer hold(symbol);
  const std::string tmp = path + ".tmp";
  try {
    write_bars_to(tmp, path, bytes_of(bars));
  } catch (...) {
    ::unlink(tmp.c_str());  // it may never have been made; that is fine
    throw;
  }
}

void write_bars_to(const std::string& tmp, const std::string& path, std::string_view bytes) {
  on_disk(tmp, bytes);
  replace(tmp, path);
}

void on_disk(const std::string& tmp, std::string_view bytes) {
  const int fd = platform::files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  try {
    paths::detail::write_all(fd, bytes, tmp);
    // A power cut between the rename and the cache reaching the disk once
    // left a bar file full of zero bytes: the data goes down first.
    if (::fsync(fd) != 0) throw OsError::from_errno("cannot force the file to the disk", tmp);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw OsError::from_errno("cannot close the file", tmp);
}

void replace(const std::string& tmp, const std::string& dest, double patience) {
  double waited = 0.0;
  for (int i = 0;; ++i) {
    try {
      platform::files().rename(tmp, dest);
      break;
    } catch (const OsError& e) {
      if (!e.is_permission()) throw;
      if (waited >= patience) {
        throw OsError(EACCES, "another program holds this file", dest, std::nullopt,
                      WIN_SHARING_VIOLATION, std::current_exception());
      }
      const double pause = std::min(0.05 * (i + 1), 0.5);
      clock::sleep(pause);
      waited += pause;
    }
  }
  paths::sync_folder_of(dest);
}

}  // namespace tolmar::store::detail
