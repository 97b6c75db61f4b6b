// Where the program keeps things: the data root, the store folder and the
// folders beside them and beside the profile folder (profile_folder.hpp).
//
// Every lookup works its answer out again from the environment, config.json
// and the disk, so a change counts from the next call. What is kept of a file
// or a folder between lookups is kept only while its device, inode and times
// stay as they were, and never when those times are too recent to tell.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/log/log.hpp"
#include "app/profile/profile_folder.hpp"

namespace tolmar::paths {

// True in a built copy, false in a development run from the source tree.
extern const bool FROZEN;
// The environment variable that, when set and not empty, is both the data
// root and the store folder.
inline constexpr std::string_view ENV_VAR = "QUORVANT_DATA";
// The store folder's name under a data root, and its former name.
inline constexpr std::string_view STORE_DIR = "cache";
inline constexpr std::string_view OLD_STORE_DIR = "data";

// The program's installation folder: the executable's folder in a built
// copy, the top of the source tree in a development run.
std::string app_dir();

// ROOT: the folder of the history store, the sessions, the logs and the
// window profiles.
std::string root();
// The store folder: `QUORVANT_DATA`, else the setting `data_dir`, else
// `cache` under ROOT (after the former `data` folder was renamed to it).
std::string data_dir();
// data_dir() written at the end of `out`: a path put together on every
// request then takes one allocation, not two.
void append_data_dir(std::string& out);
// Points the store at `path` (blanks trimmed, `~` and variables expanded,
// made absolute and normal), creates the folder, remembers it in config.json
// and returns the path. Nothing in the program calls it; support may.
std::string set_data_dir(const std::string& path);
std::string sessions_dir();
std::string share_dir();
// The page's files on disk.
std::string web_dir();
// The folder of the user's own indicator modules: the setting
// `indicators_dir` when it is not empty, else `indicators` in the profile.
// Neither creates the folder.
std::string default_indicators_dir();
std::string indicators_dir();

// The store folder's names, newest first.
inline constexpr std::array<std::string_view, 2> store_names() { return {STORE_DIR, OLD_STORE_DIR}; }
// Whether `path` names a network location (it begins with two separators,
// slashes or backslashes: a share, its long form, a device path); nothing
// is looked at on the disk or the network.
bool is_network(std::string_view path);
// Whether `path` is a folder that holds at least one entry; false on any
// error. The answer is kept while the folder's times stay as they were.
bool has_content(const std::string& path);
// Renames `base`/data to `base`/cache when cache has nothing and data has
// something; a failed rename is ignored and tried again at the next call.
void migrate_store(const std::string& base);

// The whole content of the file `path`. Throws OsError (the errno, `what`
// and the path) when it cannot be opened or read.
std::string read_bytes(const std::string& path, std::string_view what = "cannot read a file");

// The event log's home, handed to log::set_home at start: `logs` under the
// data root, worked out on every call, its folders made as make_folder
// makes them and its whole files written by the safe writer.
log::Home log_home();

namespace detail {

// The data-root candidates of a built copy or a development run, in order.
std::vector<std::string> root_candidates(bool frozen);
// The first candidate whose `cache`, or else `data`, folder has content, else `fallback`.
std::string pick_root(const std::vector<std::string>& candidates, const std::string& fallback);
// `path` with blanks trimmed, `~` and %NAME%, $NAME and ${NAME} expanded,
// made absolute and normal.
std::string expand_path(std::string_view path);
// Whether has_content holds an answer for `path` that a later look may take
// without listing the folder again.
bool content_kept(const std::string& path);

}  // namespace detail
}  // namespace tolmar::paths
