/*
 * Finds the user's folders and the drive that a path names. The environment is asked first, with a
 * fixed place or the password database behind it, and a failed lookup ends in a fallback, an empty
 * string or nullopt. Questions about drives go through drives(), which gives the object last
 * passed to set_drives, or the real one when that is null.
 */
#include "app/platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tolmar::platform {
namespace fs = std::filesystem;
namespace {

Drives g_real_drives;
std::atomic<Drives*> g_drives{nullptr};

// An unset variable and one set to nothing look alike to the callers, so both lead to the
// fallback.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

const char* user_dirs_key(KnownFolder which) {
  switch (which) {
    case KnownFolder::Desktop: return "XDG_DESKTOP_DIR";
    case KnownFolder::Documents: return "XDG_DOCUMENTS_DIR";
    case KnownFolder::Downloads: return "XDG_DOWNLOAD_DIR";
    case KnownFolder::Music: return "XDG_MUSIC_DIR";
    case KnownFolder::Pictures: return "XDG_PICTURES_DIR";
    case KnownFolder::Videos: return "XDG_VIDEOS_DIR";
  }
  return "";
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

}  // namespace

void set_hidden(const std::string&) noexcept {}

std::string home_folder() {
  std::string home = env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string executable_folder() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

std::optional<std::string> known_folder(KnownFolder which) {
  std::string config = env("XDG_CONFIG_HOME");
  if (config.empty()) config = home_folder() + "/.config";
  std::ifstream in(config + "/user-dirs.dirs");
  const std::string key = user_dirs_key(which);
  // Lines read XDG_PICTURES_DIR="$HOME/Pictures"; the value is quoted and
  // either absolute or relative to $HOME.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The match must start at the line's first character and include the equals sign, so comments
    // and longer keys are passed over. The first matching line decides, even when its value is
    // refused.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::nullopt;
    value = value.substr(1, value.size() - 2);
    // The 5 is the length of $HOME: with a home of /home/u, $HOME/Music becomes /home/u/Music.
    if (value.rfind("$HOME", 0) == 0) {
      value = home_folder() + value.substr(5);
    } else if (value.empty() || value.front() != '/') {
      return std::nullopt;
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    return value;
  }
  return std::nullopt;
}

std::string windows_drive(std::string_view p) {
  // Exactly two separators open a network path: \\srv\share\x gives \\srv\share. A third
  // separator, a server with nothing after it, or a doubled separator before the share gives no
  // drive.
  if (p.size() >= 2 && is_sep(p[0]) && is_sep(p[1]) && (p.size() == 2 || !is_sep(p[2]))) {
    std::size_t index = 2;
    while (index < p.size() && !is_sep(p[index])) ++index;
    if (index >= p.size()) return "";
    std::size_t index2 = index + 1;
    if (index2 < p.size() && is_sep(p[index2])) return "";
    while (index2 < p.size() && !is_sep(p[index2])) ++index2;
    return std::string(p.substr(0, index2));
  }
  if (p.size() >= 2 && p[1] == ':') return std::string(p.substr(0, 2));
  return "";
}

std::string Drives::drive_of(const std::string& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return "";
  return windows_drive(absolute.string());
}

bool Drives::root_exists(const std::string& drive) {
  std::error_code ec;
  return fs::exists(drive + "/", ec);
}

Drives& drives() {
  Drives* d = g_drives.load();
  return d ? *d : g_real_drives;
}

void set_drives(Drives* d) { g_drives.store(d); }

}  // namespace tolmar::platform
