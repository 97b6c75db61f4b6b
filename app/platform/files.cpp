#include "app/platform/files.hpp"

#include <fcntl.h>

#include <atomic>
#include <cstdio>

#include "app/core/errors.hpp"

namespace tolmar::platform {
namespace {

FileOps g_real;
std::atomic<FileOps*> g_ops{nullptr};

}  // namespace

int FileOps::open(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OsError::from_errno("cannot open the file", path);
  return fd;
}

void FileOps::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw OsError::from_errno("cannot replace the file", from, to);
  }
}

FileOps& files() {
  FileOps* ops = g_ops.load();
  return ops ? *ops : g_real;
}

void set_files(FileOps* ops) { g_ops.store(ops); }

}  // namespace tolmar::platform
