/*
 * Derives the profile folder's path from environment variables and creates folders one level at a
 * time. Asking for a path creates nothing; only make_folder does.
 */
#include "app/profile/profile_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/core/errors.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"

namespace tolmar::paths {
namespace fs = std::filesystem;

std::string join(std::string_view folder, std::string_view name) {
  if (!name.empty() && name.front() == '/') return std::string(name);
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (!folder.empty() && folder.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string profile_root() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
    return join(local, PROFILE_NAME);
  }
  // The desktop's data folder; a relative XDG_DATA_HOME is to be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return join(xdg, PROFILE_NAME);
  }
  return join(platform::home_folder() + "/.local/share", PROFILE_NAME);
}

std::string config_file() { return join(profile_root(), CONFIG_NAME); }

void make_folder(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  const fs::path parent = fs::path(path).parent_path();
  // Parents come first because mkdir makes a single level. The root folder is its own parent, so
  // the comparison ends the recursion there; a bare relative name ends it with an empty parent.
  if (!parent.empty() && parent != fs::path(path)) make_folder(parent.string());
  try {
    platform::files().mkdir(path, 0700);
  } catch (const OsError& e) {
    // The folder may have appeared since the check above, made by another process or, for a path
    // with a closing slash such as /a/b/, by the recursion itself. A plain file of that name still
    // throws.
    if (!(e.err() == EEXIST && fs::is_directory(path, ec))) throw;
  }
}

}  // namespace tolmar::paths
