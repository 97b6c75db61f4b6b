// The profile folder and the settings file's place in it, and how the
// program makes a folder of its own: what both the settings (settings.hpp)
// and the other folders (folders.hpp) stand on.
//
// Nothing here is cached: every lookup works its answer out again from the
// environment.
#pragma once

#include <string>
#include <string_view>

namespace tolmar::paths {

// The profile folder's name, under the local application-data folder.
inline constexpr std::string_view PROFILE_NAME = "Quorvant";
inline constexpr std::string_view CONFIG_NAME = "config.json";

// PROFILE: `Quorvant` under `LOCALAPPDATA` when that is set, else under the
// desktop's data folder (`XDG_DATA_HOME`, else `~/.local/share`).
std::string profile_root();
// config.json in the profile folder; window.key and the page's documents lie beside it.
std::string config_file();

// `folder` / `name` as std::filesystem joins them on this system, without
// taking either apart (paths are put together on every request): an
// absolute name stands alone, else one separator goes between unless the
// folder is empty or already ends in one.
std::string join(std::string_view folder, std::string_view name);

// Creates `path` and its missing parents, each new one readable by the user
// alone; an existing folder is fine. Throws OsError.
void make_folder(const std::string& path);

}  // namespace tolmar::paths
