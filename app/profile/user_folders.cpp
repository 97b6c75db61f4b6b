#include "app/profile/user_folders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"
#include "app/profile/disk.hpp"
#include "app/profile/folders.hpp"
#include "app/profile/safe_write.hpp"
#include "app/profile/settings.hpp"

namespace tolmar::paths {
namespace fs = std::filesystem;

namespace {

std::string join(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(std::string(name))).string();
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(path, ec);
}

// The refusal of a network location, as the file system would refuse it.
[[noreturn]] void refuse_network(const std::string& path) {
  throw OsError(EACCES, "a network location is not a folder this program writes to", path);
}

// The folder a setter is asked for: blank is the default; else `~` and
// variables expanded and made absolute, with network places refused on the
// text before anything is looked at.
std::string chosen(std::string_view raw, const std::function<std::string()>& fallback) {
  const std::string path = text::trim(raw);
  if (path.empty()) return fallback();
  // No folder name holds a NUL; the system would take the text before it
  // for the name and make that folder instead.
  if (path.find('\0') != std::string::npos)
    throw OsError(EINVAL, "a folder name cannot hold a NUL character", path.substr(0, path.find('\0')));
  if (is_network(path)) refuse_network(path);
  const std::string folder = detail::expand_path(path);
  if (is_network(folder)) refuse_network(folder);
  return folder;
}

void store(std::string_view member, const std::string& folder) {
  std::lock_guard lock(config_lock());
  json config = config_to_change();
  config[std::string(member)] = folder;
  write_config(config);
}

// Whether a folder on the way to the indicators lets anyone but the user
// (or the system) change what it holds: its owner is another user, or its
// group or everyone may write in it. A sticky folder that others may write
// passes when the next folder on the way is the user's own, since then only
// the user can rename or remove that one.
bool open_to_others(const struct stat& folder, const struct stat* next) {
  const uid_t me = ::geteuid();
  if (folder.st_uid != me && folder.st_uid != 0) return true;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return (folder.st_mode & S_ISVTX) == 0 || next == nullptr || next->st_uid != me;
}

// Refuses the path when any folder from the root to `folder` is open to
// others: the one that could rename a folder on the way could put another
// in its place, with modules of their own.
void hold_the_way(const fs::path& folder) {
  std::vector<fs::path> way;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    way.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::reverse(way.begin(), way.end());
  std::vector<struct stat> seen(way.size());
  for (std::size_t i = 0; i < way.size(); ++i) {
    // The next folder's owner is that of the name itself, a link included:
    // a link is what a sticky folder's user could replace.
    if (::lstat(way[i].c_str(), &seen[i]) != 0)
      throw OsError::from_errno("cannot look at the folder", way[i].string());
    if (S_ISLNK(seen[i].st_mode) && ::stat(way[i].c_str(), &seen[i]) != 0)
      throw OsError::from_errno("cannot look at the folder", way[i].string());
  }
  for (std::size_t i = 0; i + 1 < way.size(); ++i) {
    if (open_to_others(seen[i], &seen[i + 1])) throw Refusal(std::string(SHARED_FOLDER));
  }
}

// The indicators folder may hold only what its user put there: a folder
// others can write in, or one another user owns, is refused, and so is one
// that lies on a way others can change, as it is written and as its links
// lead.
void keep_private(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw OsError::from_errno("cannot look at the folder", folder);
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) throw Refusal(std::string(SHARED_FOLDER));
  const fs::path written(detail::normal_form(fs::absolute(folder).string()));
  hold_the_way(written);
  std::error_code ec;
  const fs::path real = fs::canonical(written, ec);
  if (ec) throw OsError(ec.value(), "cannot look at the folder", folder);
  if (real != written) hold_the_way(real);
}

}  // namespace

std::string known_folder(std::string_view which) {
  try {
    std::optional<std::string> found;
    if (which == "documents") {
      found = platform::known_folder(platform::KnownFolder::Documents);
    } else if (which == "pictures") {
      found = platform::known_folder(platform::KnownFolder::Pictures);
    } else if (which == "profile") {
      const passwd* pw = ::getpwuid(::getuid());
      if (pw && pw->pw_dir) found = pw->pw_dir;
    }
    return found.value_or("");
  } catch (...) {
    return "";
  }
}

std::string user_folder(std::string_view which, std::string_view name) {
  const std::string home = platform::home_folder();
  const std::string found = known_folder(which), profile = known_folder("profile");
  if (!found.empty() && !profile.empty() && is_folder(found) &&
      detail::normal_form(detail::expand_path(profile)) == detail::normal_form(detail::expand_path(home))) {
    return found;
  }
  return join(home, name);
}

std::string default_shot_dir() {
  const std::string pictures = user_folder("pictures", "Pictures");
  const std::string now = join(pictures, SHOTS_NAME);
  if (is_folder(now)) return now;
  // A machine that already keeps its pictures under an older name keeps
  // using it; a fresh one gets the new name.
  const std::string home_pictures = join(platform::home_folder(), "Pictures");
  for (const std::string& older : {join(home_pictures, SHOTS_NAME), join(pictures, OLD_SHOTS_NAME),
                                   join(home_pictures, OLD_SHOTS_NAME)}) {
    if (is_folder(older)) return older;
  }
  return now;
}

std::string default_export_dir() {
  const std::string now = join(user_folder("documents", "Documents"), EXPORT_NAME);
  const std::string before = join(join(platform::home_folder(), "Documents"), EXPORT_NAME);
  return !is_folder(now) && is_folder(before) ? before : now;
}

std::string shot_dir() {
  const std::string set = detail::text("shot_dir");
  return set.empty() ? default_shot_dir() : set;
}

std::string export_dir() {
  const std::string set = detail::text("export_dir");
  return set.empty() ? default_export_dir() : set;
}

std::string why_not(const std::exception& e) noexcept {
  const auto* os = dynamic_cast<const OsError*>(&e);
  if (!os) return std::string(NO_GOOD);
  const int win = os->winerror(), err = os->err();
  if (win == 2 || win == 3 || win == 21 || win == 53 || win == 67 || err == ENOENT) return std::string(NO_DRIVE);
  if (win == 5 || win == 19 || err == EACCES || err == EPERM || err == EROFS) return std::string(NOT_ALLOWED);
  if (win == 112 || err == ENOSPC) return std::string(NO_ROOM);
  return std::string(NO_GOOD);
}

std::string why_not(const std::exception_ptr& e) noexcept {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& caught) {
    return why_not(caught);
  } catch (...) {
  }
  return std::string(NO_GOOD);
}

std::string usable(const std::string& path) {
  if (is_network(path)) refuse_network(path);
  make_folder(path);
  const std::string probe = join(path, PROBE_NAME);
  // A probe left behind, or a link put under its name, goes first (the link
  // itself, never what it leads to); the probe is then made new, never
  // through a link.
  try {
    platform::files().unlink(probe);
  } catch (const OsError&) {
    // nothing there, or nothing that can go: the making below tells
  }
  const int fd = platform::files().open(probe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  ::close(fd);
  try {
    platform::files().unlink(probe);
  } catch (const OsError&) {
    // a probe that stays behind does no harm
  }
  return path;
}

std::string set_shot_dir(std::string_view path) {
  const std::string folder = usable(chosen(path, default_shot_dir));
  store("shot_dir", folder);
  return folder;
}

std::string set_export_dir(std::string_view path) {
  const std::string folder = usable(chosen(path, default_export_dir));
  store("export_dir", folder);
  return folder;
}

std::string set_indicators_dir(std::string_view path, bool bring) {
  const std::string folder = chosen(path, default_indicators_dir);
  const std::string was = indicators_dir();
  usable(folder);
  keep_private(folder);
  if (bring) detail::bring_indicators(was, folder);
  store("indicators_dir", folder);
  return folder;
}

namespace detail {

std::string normal_form(const std::string& path) {
  std::string normal = fs::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

void bring_indicators(const std::string& from, const std::string& to) {
  if (!is_folder(from)) return;
  std::error_code ec;
  if (normal_form(from) == normal_form(to) || fs::equivalent(from, to, ec)) return;
  fs::directory_iterator listing(from, ec);
  for (; !ec && listing != fs::directory_iterator(); listing.increment(ec)) {
    const fs::directory_entry& entry = *listing;
    const std::string name = entry.path().filename().string();
    if (!text::lower(name).ends_with(".js")) continue;
    const std::string target = join(to, name);
    // What the new folder holds is never written over, a dangling link included.
    if (fs::exists(fs::symlink_status(target, ec))) continue;
    // The copy is whole before it takes its name, so a copy cut short never
    // passes for an indicator, and a name taken meanwhile stays as it is.
    const std::string part = temporary_name(join(to, "." + name));
    try {
      platform::files().copy_file(entry.path().string(), part);
      platform::files().rename_new(part, target);
    } catch (const OsError&) {
      try {
        platform::files().unlink(part);
      } catch (const OsError&) {
        // nothing was made
      }
    }
  }
  if (ec) throw OsError(ec.value(), "cannot list the folder", from);
}

}  // namespace detail
}  // namespace tolmar::paths
