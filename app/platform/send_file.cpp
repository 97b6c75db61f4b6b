#include "app/platform/send_file.hpp"

#include <sys/sendfile.h>
#include <sys/types.h>

#include <algorithm>

namespace tolmar::platform {

std::int64_t send_file_piece(int sock, int file, std::int64_t offset, std::int64_t length) {
  if (length <= 0) return 0;
  // One call moves at most this much on Linux; the caller asks again.
  constexpr std::int64_t MOST_AT_ONCE = 0x7ffff000;
  off_t at = static_cast<off_t>(offset);
  const ssize_t n =
      ::sendfile(sock, file, &at, static_cast<std::size_t>(std::min(length, MOST_AT_ONCE)));
  return n;
}

}  // namespace tolmar::platform
