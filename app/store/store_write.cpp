// Bar file writes: every file is written whole beside its target, forced to
// the disk, and put in place by one rename, so neither a reader nor a power
// cut ever meets half a file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/core/clock.hpp"
#include "app/log/threads.hpp"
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

void write_bars_all(std::span<const std::pair<std::string, std::span<const BAR>>> files,
                    std::string_view symbol) {
  if (files.empty()) return;
  for (const auto& [path, bars] : files) paths::make_folder(fs::path(path).parent_path().string());
  const Writer hold(symbol);
  std::vector<std::exception_ptr> faults(files.size());
  const auto put_down = [&](std::size_t i) {
    try {
      on_disk(files[i].first + ".tmp", bytes_of(files[i].second));
    } catch (...) {
      faults[i] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t i = 1; i < files.size(); ++i) {
      helpers.push_back(threads::start("bar-writer", [&, i](std::stop_token) { put_down(i); }));
    }
    put_down(0);
  }  // every helper joined
  // The renames go one after the other and their folders are synced once
  // at the end: a sync between two renames only makes the next one wait.
  std::size_t i = 0;
  const auto sync_folders = [&] {
    for (std::size_t j = 0; j < i; ++j) {
      if (j == 0 ||
          fs::path(files[j].first).parent_path() != fs::path(files[j - 1].first).parent_path()) {
        paths::sync_folder_of(files[j].first);
      }
    }
  };
  try {
    for (; i < files.size(); ++i) {
      if (faults[i]) std::rethrow_exception(faults[i]);
      rename_over(files[i].first + ".tmp", files[i].first);
    }
  } catch (...) {
    // They may never have been made; that is fine.
    for (std::size_t j = i; j < files.size(); ++j) ::unlink((files[j].first + ".tmp").c_str());
    try {
      sync_folders();
    } catch (...) {
      // The first fault is the one to tell.
    }
    throw;
  }
  sync_folders();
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
  rename_over(tmp, dest, patience);
  paths::sync_folder_of(dest);
}

void rename_over(const std::string& tmp, const std::string& dest, double patience) {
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
}

}  // namespace tolmar::store::detail
