// The writer of an instrument: a process-wide table of per-instrument
// re-entrant locks for the threads of this process, and a lock on the
// instrument's writer.lock for other processes. The operating system owns
// the file lock, so a process that dies lets go of it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "app/core/clock.hpp"
#include "app/platform/filelock.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::store {
namespace fs = std::filesystem;

struct Writer::Entry {
  std::recursive_mutex mutex;
  // The handle of writer.lock while the outermost entry holds the file lock,
  // else -1. Written only by the thread that holds `mutex`; finding it set
  // while holding `mutex` means this very thread holds the instrument further out.
  std::atomic<int> fd{-1};
};

namespace {

struct Writers {
  std::mutex lock;  // guards the table only, held for a lookup or an insert
  std::unordered_map<std::string, std::unique_ptr<Writer::Entry>> table;
};

Writers& writers() {
  static Writers& w = *new Writers();
  return w;
}

Writer::Entry& entry_for(const std::string& key) {
  Writers& w = writers();
  std::lock_guard lock(w.lock);
  std::unique_ptr<Writer::Entry>& entry = w.table[key];
  if (!entry) entry = std::make_unique<Writer::Entry>();
  return *entry;
}

}  // namespace

Writer::Writer(std::string_view symbol, bool wait) {
  const std::string key = catalog::fold_symbol(symbol);
  entry_ = &entry_for(key);
  if (wait) {
    entry_->mutex.lock();
  } else if (!entry_->mutex.try_lock()) {
    throw WriterBusy(key);
  }
  if (entry_->fd.load() >= 0) return;  // a nested entry: the outer one holds the file

  try {
    const std::string folder = sym_dir(symbol);
    paths::make_folder(folder);
    const int fd = platform::files().open((fs::path(folder) / LOCK_NAME).string(),
                                          O_RDWR | O_CREAT | O_APPEND, 0600);
    try {
      // Only the pauses count towards the wait, not the tries.
      const long most = std::lround(WRITER_WAIT / detail::WRITER_POLL);
      for (long pauses = 0; !platform::try_lock_file(fd); ++pauses) {
        if (!wait) throw WriterBusy(key);
        if (pauses > most)
          throw Error("RuntimeError", key + ": another writer has held it for an hour");
        clock::sleep(detail::WRITER_POLL);
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    entry_->fd.store(fd);
    outermost_ = true;
  } catch (...) {
    entry_->mutex.unlock();
    throw;
  }
}

Writer::~Writer() {
  if (outermost_) {
    const int fd = entry_->fd.exchange(-1);
    platform::unlock_file(fd);
    ::close(fd);
  }
  entry_->mutex.unlock();
}

namespace detail {

bool writer_held(std::string_view symbol) {
  const std::string key = catalog::fold_symbol(symbol);
  Writers& w = writers();
  std::lock_guard lock(w.lock);
  const auto it = w.table.find(key);
  return it != w.table.end() && it->second->fd.load() >= 0;
}

}  // namespace detail
}  // namespace tolmar::store
