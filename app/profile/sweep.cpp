/*
 * Finds and removes temporary files whose writing process is gone. The name alone tells which
 * process wrote a file; only then is that process looked up, and only then the file's kind, so
 * other files are passed over without being touched. written_folders works out a list of folders
 * of the kind sweep_dead_writers takes. Failures are skipped one by one, and nothing is kept
 * between calls.
 */
#include "app/profile/sweep.hpp"

#include <unistd.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "app/log/log.hpp"
#include "app/platform/programs.hpp"
#include "app/profile/folders.hpp"
#include "app/profile/user_folders.hpp"

namespace tolmar::paths {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SUFFIX = ".tmp";
constexpr std::size_t RANDOM_DIGITS = 12;
// More digits than any process number has (they stay under 2^22 on Linux).
constexpr std::size_t MOST_PID_DIGITS = 10;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

void sweep_folder(const std::string& folder, long self, Swept& swept) noexcept {
  try {
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    for (; !ec && listing != fs::directory_iterator(); listing.increment(ec)) {
      const fs::path& path = listing->path();
      const std::optional<long> writer = writer_of(path.filename().string());
      // A dead writer's number may since belong to a new process; its file then stays until a
      // later sweep finds the number free.
      if (!writer || *writer == self || platform::process_alive(*writer)) continue;
      std::error_code file_ec;
      // A link, a folder or anything else under such a name is not a write's.
      if (!fs::is_regular_file(fs::symlink_status(path, file_ec))) continue;
      // Asked before the unlink, while the file is still there. If it fails, the removal counts in
      // `files` but adds nothing to `bytes`.
      const std::uintmax_t size = fs::file_size(path, file_ec);
      if (::unlink(path.c_str()) != 0) continue;
      ++swept.files;
      if (!file_ec) swept.bytes += size;
    }
  } catch (...) {
    // What could not be looked at stays for the next start.
  }
}

}  // namespace

// Takes the name apart from its end, since the target's name may itself hold dots and dashes:
// "a.json.4242-0123456789ab.tmp" loses ".tmp", the 12 digits and "-", and what follows the last
// dot of "a.json.4242" gives 4242.
std::optional<long> writer_of(std::string_view name) {
  if (!name.ends_with(SUFFIX)) return std::nullopt;
  name.remove_suffix(SUFFIX.size());
  // Room for the digits and the dash; without this the subtraction below would wrap around on a
  // short name.
  if (name.size() < RANDOM_DIGITS + 1) return std::nullopt;
  for (char c : name.substr(name.size() - RANDOM_DIGITS)) {
    if (!is_hex_digit(c)) return std::nullopt;
  }
  name.remove_suffix(RANDOM_DIGITS);
  if (!name.ends_with('-')) return std::nullopt;
  name.remove_suffix(1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return std::nullopt;  // a target's name comes first
  const std::string_view digits = name.substr(dot + 1);
  // Refusing a leading zero also rules out the number 0, and the limit on digits keeps the sum
  // below within a 64-bit long.
  if (digits.empty() || digits.size() > MOST_PID_DIGITS || digits.front() == '0')
    return std::nullopt;
  long pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

Swept sweep_dead_writers(const std::vector<std::string>& folders) noexcept {
  Swept swept;
  const long self = static_cast<long>(::getpid());
  for (const std::string& folder : folders) sweep_folder(folder, self, swept);
  if (swept.files > 0) {
    log::info("paths", "temporary files of writes cut short were removed",
              {{"files", swept.files}, {"bytes", swept.bytes}});
  }
  return swept;
}

std::vector<std::string> written_folders() noexcept {
  std::vector<std::string> out;
  std::set<std::string> seen;
  const auto add = [&](const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return;
    // Folders are compared by their resolved path but returned as they were given, so two settings
    // that reach one folder through a link yield it once, in the first spelling.
    fs::path real = fs::weakly_canonical(folder, ec);
    if (ec) real = fs::path(folder).lexically_normal();
    if (seen.insert(real.string()).second) out.push_back(folder);
  };
  // Each place is asked on its own: one that cannot be worked out (a broken
  // setting) leaves the others in.
  const auto each = [&](auto&& where) {
    try {
      add(where());
    } catch (...) {
    }
  };
  each(profile_root);
  each(indicators_dir);
  each(root);
  each([] { return (fs::path(root()) / "logs").string(); });
  each(sessions_dir);
  each(shot_dir);
  each(export_dir);
  try {
    const std::string store = data_dir();
    add(store);
    std::error_code ec;
    fs::directory_iterator listing(store, ec);
    for (; !ec && listing != fs::directory_iterator(); listing.increment(ec)) {
      std::error_code kind_ec;
      // symlink_status does not follow links, so a linked folder inside the store is left out,
      // while the places above may themselves be links.
      if (fs::is_directory(fs::symlink_status(listing->path(), kind_ec)))
        add(listing->path().string());
    }
  } catch (...) {
  }
  return out;
}

}  // namespace tolmar::paths
