/*
 * Runs the system calls on files and turns their refusals into an OsError that names the file or
 * files. Callers reach the operations through files(), which answers with the object last given to
 * set_files, or with the real one when that is null. The pointer is atomic, so a swap and a lookup
 * may come from different threads, but the object behind it is not owned here and must outlive its
 * use.
 */
#include "app/platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "app/core/errors.hpp"

namespace tolmar::platform {
namespace {

// Never destroyed: a detached thread (a refresh of the server list, say)
// may still be writing a file while the process runs its exit handlers.
FileOps& real_files() {
  static FileOps* const ops = new FileOps;
  return *ops;
}
std::atomic<FileOps*> g_ops{nullptr};

}  // namespace

int FileOps::open(const std::string& path, int flags, unsigned mode) {
  int fd;
  do {
    // O_CLOEXEC is added to whatever the caller asks for, so a program started by this process
    // does not inherit the descriptor.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OsError::from_errno("cannot open the file", path);
  return fd;
}

void FileOps::sync(int fd, const std::string& path) {
  if (::fsync(fd) != 0) throw OsError::from_errno("cannot force the file to the disk", path);
}

void FileOps::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    throw OsError::from_errno("cannot replace the file", from, to);
  }
}

void FileOps::mkdir(const std::string& path, unsigned mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) throw OsError::from_errno("cannot make the folder", path);
}

void FileOps::unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throw OsError::from_errno("cannot remove the file", path);
}

void FileOps::rename_new(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) throw OsError::from_errno("cannot put the file in place", from, to);
  // No such rename here: a hard link refuses a taken name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) throw OsError::from_errno("cannot put the file in place", from, to);
  ::unlink(from.c_str());
}

void FileOps::copy_file(const std::string& from, const std::string& to) {
  const int in = open(from, O_RDONLY, 0);
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    // st starts zeroed, so a mode of 0 means that fstat itself failed and errno tells why. A
    // folder has a mode but no call failed for it, hence EINVAL. The code is taken before close,
    // which may change errno.
    const int err = S_ISREG(st.st_mode) || st.st_mode == 0 ? errno : EINVAL;
    ::close(in);
    throw OsError(err, "cannot copy what is not a file", from);
  }
  int out = -1;
  try {
    out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, st.st_mode & 0777);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw OsError::from_errno("cannot read the file", from);
      if (n == 0) break;
      // A write may take less than it is offered: of 65536 bytes, a first write of 40000 leaves
      // 25536 for the next round.
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw OsError::from_errno("cannot write the file", to);
        done += w;
      }
    }
    // The times are set after the last write, which would otherwise stamp a new one. The fchmod
    // restores bits that the umask took at the open.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchmod(out, st.st_mode & 07777) != 0 || ::futimens(out, times) != 0 || ::fsync(out) != 0) {
      throw OsError::from_errno("cannot finish the copy", to);
    }
    // Marked as closed before the result is looked at, so the handler below does not close the
    // same number twice.
    const int closing = std::exchange(out, -1);
    if (::close(closing) != 0) throw OsError::from_errno("cannot finish the copy", to);
  } catch (...) {
    if (out >= 0) ::close(out);
    ::close(in);
    throw;
  }
  ::close(in);
}

FileOps& files() {
  FileOps* ops = g_ops.load();
  return ops ? *ops : real_files();
}

void set_files(FileOps* ops) { g_ops.store(ops); }

}  // namespace tolmar::platform
