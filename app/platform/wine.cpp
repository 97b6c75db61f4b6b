#include "app/platform/wine.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tolmar::platform::wine {
namespace fs = std::filesystem;

namespace {

std::string home() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string with_backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// `rest` when `path` lies inside `folder` (lexically, both normal), else nullopt;
// the rest begins with "/" or is empty.
std::optional<std::string> inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.lexically_normal().string();
  std::string f = folder.lexically_normal().string();
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  if (p == f) return std::string();
  if (p.size() > f.size() && p.compare(0, f.size(), f) == 0 && p[f.size()] == '/') {
    return p.substr(f.size());
  }
  return std::nullopt;
}

// The Windows form of `path` when it lies inside the prefix's drive_c or
// one of its dosdevices folders, compared as written.
std::optional<std::string> in_prefix(const fs::path& path, const fs::path& pre) {
  if (auto rest = inside(path, pre / "drive_c"))
    return "C:" + with_backslashes(rest->empty() ? "/" : *rest);
  if (auto rest = inside(path, pre / "dosdevices")) {
    // "/x:/..." below dosdevices
    if (rest->size() >= 3 && drive_letter((*rest)[1]) && (*rest)[2] == ':' &&
        (rest->size() == 3 || (*rest)[3] == '/')) {
      const std::string tail = rest->substr(3);
      return std::string(1, upper((*rest)[1])) + ":" + with_backslashes(tail.empty() ? "/" : tail);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string prefix() {
  if (const char* p = std::getenv("WINEPREFIX"); p && *p) return p;
  return (fs::path(home()) / ".wine").string();
}

std::vector<std::string> roaming_folders(const std::string& pre) {
  std::vector<std::string> found;
  std::error_code ec;
  fs::directory_iterator users(fs::path(pre) / "drive_c" / "users", ec);
  if (ec) return found;
  for (const fs::directory_entry& user : users) {
    for (const fs::path& roaming :
         {user.path() / "AppData" / "Roaming", user.path() / "Application Data"}) {
      std::error_code is;
      if (fs::is_directory(roaming, is)) found.push_back(roaming.string());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<std::string> host_path(std::string_view windows, const std::string& pre) {
  std::string s(windows);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (!s.empty() && s.front() == '/') return s;
  if (s.size() >= 3 && drive_letter(s[0]) && s[1] == ':' && s[2] == '/') {
    return (fs::path(pre) / "dosdevices" / (std::string(1, lower(s[0])) + ":")).string() +
           s.substr(2);
  }
  return std::nullopt;
}

std::string windows_path(const std::string& path, const std::string& pre) {
  const fs::path absolute = fs::absolute(path);
  if (auto w = in_prefix(absolute, pre)) return *w;
  // The same through the links: a drive letter's folder, or the prefix
  // itself, may be reached by a link.
  std::error_code ec, ec_prefix;
  const fs::path real = fs::weakly_canonical(absolute, ec);
  const fs::path real_prefix = fs::weakly_canonical(pre, ec_prefix);
  if (!ec && !ec_prefix) {
    if (auto w = in_prefix(real, real_prefix)) return *w;
  }
  return "Z:" + with_backslashes(absolute.lexically_normal().string());
}

}  // namespace tolmar::platform::wine
