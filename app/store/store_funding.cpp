#include "app/store/store_funding.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::store {
namespace {

// The bytes of funding.bin; nullopt when there is none. Throws the error of
// a file that is there and cannot be read.
std::optional<std::string> held_bytes(std::string_view symbol) {
  const std::string path = funding_path(symbol);
  int fd = -1;
  try {
    fd = platform::files().open(path, O_RDONLY | O_CLOEXEC, 0);
  } catch (const OsError& e) {
    if (e.is_not_found()) return std::nullopt;
    throw;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const OsError failed = OsError::from_errno("cannot read the funding file", path);
      ::close(fd);
      throw failed;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace

std::vector<FUNDING> load_funding(std::string_view symbol) {
  try {
    return records_of<FUNDING>(held_bytes(symbol).value_or(std::string()));
  } catch (...) {
    return {};
  }
}

std::int64_t merge_funding(std::string_view symbol, std::span<const FUNDING> incoming) {
  if (incoming.empty()) return static_cast<std::int64_t>(load_funding(symbol).size());
  // Another process may merge the same perpetual through the same
  // funding.bin.tmp: one writer at a time.
  const auto hold = writer(symbol);
  std::vector<FUNDING> both = records_of<FUNDING>(held_bytes(symbol).value_or(std::string()));
  both.insert(both.end(), incoming.begin(), incoming.end());
  std::stable_sort(both.begin(), both.end(),
                   [](const FUNDING& a, const FUNDING& b) { return a.t < b.t; });
  // Of each moment the last record: an incoming one after the held one.
  std::vector<FUNDING> keep;
  keep.reserve(both.size());
  for (const FUNDING& f : both) {
    if (!keep.empty() && keep.back().t == f.t) {
      keep.back() = f;
    } else {
      keep.push_back(f);
    }
  }
  paths::make_folder(sym_dir(symbol));
  const std::string path = funding_path(symbol);
  const std::string tmp = path + ".tmp";
  try {
    detail::write_bars_to(tmp, path, bytes_of(std::span<const FUNDING>(keep)));
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
  return static_cast<std::int64_t>(keep.size());
}

}  // namespace tolmar::store
