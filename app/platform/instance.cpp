#include "app/platform/instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "app/core/errors.hpp"

namespace tolmar::platform {
namespace {

InstanceNames g_real;
std::atomic<InstanceNames*> g_names{nullptr};

}  // namespace

NameAnswer InstanceNames::open(const std::string& name) {
  // Close-on-exec: a browser started later must not inherit the lock and keep
  // the name alive after this copy has gone.
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw OsError::from_errno("cannot open the lock file", name);
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return {fd, false};
  if (errno == EWOULDBLOCK) return {fd, true};
  const OsError failure = OsError::from_errno("cannot lock the lock file", name);
  ::close(fd);
  throw failure;
}

bool InstanceNames::close(NameHandle handle) { return ::close(static_cast<int>(handle)) == 0; }

InstanceNames& instance_names() {
  InstanceNames* names = g_names.load();
  return names ? *names : g_real;
}

void set_instance_names(InstanceNames* names) { g_names.store(names); }

}  // namespace tolmar::platform
