#include "app/platform/filelock.hpp"

#include <fcntl.h>

#include <cerrno>

namespace tolmar::platform {
namespace {

// An open-file-description lock belongs to the handle, not to the process:
// two handles of one process refuse each other, which a classic record lock
// (shared by the whole process) would not.
bool set_lock(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  lock.l_pid = 0;
  int rc;
  do {
    rc = ::fcntl(fd, F_OFD_SETLK, &lock);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

}  // namespace

bool try_lock_file(int fd) noexcept { return fd >= 0 && set_lock(fd, F_WRLCK); }

void unlock_file(int fd) noexcept {
  if (fd >= 0) set_lock(fd, F_UNLCK);
}

}  // namespace tolmar::platform
