#include "app/profile/profile_folder.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "app/core/errors.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"

namespace tolmar::paths {
namespace fs = std::filesystem;

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string profile_root() {
  std::string base = env("LOCALAPPDATA");
  if (base.empty()) {
    // The desktop's data folder; a relative XDG_DATA_HOME is to be ignored.
    base = env("XDG_DATA_HOME");
    if (base.empty() || !fs::path(base).is_absolute()) base = platform::home_folder() + "/.local/share";
  }
  return (fs::path(base) / fs::path(std::string(PROFILE_NAME))).string();
}

std::string config_file() {
  return (fs::path(profile_root()) / fs::path(std::string(CONFIG_NAME))).string();
}

void make_folder(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && parent != fs::path(path)) make_folder(parent.string());
  try {
    platform::files().mkdir(path, 0700);
  } catch (const OsError& e) {
    if (!(e.err() == EEXIST && fs::is_directory(path, ec))) throw;
  }
}

}  // namespace tolmar::paths
