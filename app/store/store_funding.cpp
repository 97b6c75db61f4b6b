#include "app/store/store_funding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "app/platform/files.hpp"

namespace tolmar::store {

std::vector<FUNDING> load_funding(std::string_view symbol) {
  std::string bytes;
  int fd = -1;
  try {
    fd = platform::files().open(funding_path(symbol), O_RDONLY | O_CLOEXEC, 0);
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return {};
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    return {};
  }
  return records_of<FUNDING>(bytes);
}

}  // namespace tolmar::store
