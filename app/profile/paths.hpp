// Where the program keeps things, how it replaces a kept file, its settings
// file config.json, and the sentences that tell the user about disk trouble.
//
// Nothing here is cached: every lookup works its answer out again from the
// environment, config.json and the disk, so a change counts from the next call.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/jsonio.hpp"

namespace tolmar::paths {

// ---- Folders -------------------------------------------------------------

// True in a built copy, false in a development run from the source tree.
extern const bool FROZEN;
// The environment variable that, when set and not empty, is both the data
// root and the store folder.
inline constexpr std::string_view ENV_VAR = "QUORVANT_DATA";
// The profile folder's name, under the local application-data folder.
inline constexpr std::string_view PROFILE_NAME = "Quorvant";
// The store folder's name under a data root, and its former name.
inline constexpr std::string_view STORE_DIR = "cache";
inline constexpr std::string_view OLD_STORE_DIR = "data";
inline constexpr std::string_view CONFIG_NAME = "config.json";

// The program's installation folder: the executable's folder in a built
// copy, the top of the source tree in a development run.
std::string app_dir();

// PROFILE: `Quorvant` under `LOCALAPPDATA` when that is set, else under the
// desktop's data folder (`XDG_DATA_HOME`, else `~/.local/share`).
std::string profile_root();
// config.json in the profile folder; window.key and the page's documents lie beside it.
std::string config_file();
// ROOT: the folder of the history store, the sessions, the logs and the
// window profiles.
std::string root();
// The store folder: `QUORVANT_DATA`, else the setting `data_dir`, else
// `cache` under ROOT (after the former `data` folder was renamed to it).
std::string data_dir();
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
// Whether `path` is a folder that holds at least one entry; false on any error.
bool has_content(const std::string& path);
// Renames `base`/data to `base`/cache when cache has nothing and data has
// something; a failed rename is ignored and tried again at the next call.
void migrate_store(const std::string& base);

// The whole content of the file `path`. Throws OsError (the errno, `what`
// and the path) when it cannot be opened or read.
std::string read_bytes(const std::string& path, std::string_view what = "cannot read a file");

// Creates `path` and its missing parents, each new one readable by the user
// alone; an existing folder is fine. Throws OsError.
void make_folder(const std::string& path);

// ---- The safe writer -----------------------------------------------------

// Replaces the file `path` with `text` whole: a temporary file of its own
// beside the target, written, forced to the disk, renamed over the target
// (retried while another program holds it), and the folder synced. A reader
// sees the old file or the new one, never a mixture. Creates no folder, takes
// no lock. Throws the error that ended the write; the target then keeps its
// former content.
void write_aside(const std::string& path, std::string_view text);

// The whole content of the file `path`, opened through the file seam.
// Throws OsError naming the file.
std::string read_whole(const std::string& path);

// Forces the folder entry of `path` to the disk after a rename put it there,
// so the new name survives a power cut too. A folder that cannot be synced
// (some file systems refuse) changes nothing; never throws.
void sync_folder_of(const std::string& path) noexcept;

// ---- Settings ------------------------------------------------------------

// The window modes the setting `window` holds.
inline constexpr std::array<std::string_view, 3> WINDOW_MODES = {"auto", "webview2", "browser"};
// The largest JSON text of the page's mirrored preferences kept in config.json.
inline constexpr std::size_t PREFS_LIMIT = 65536;

// The one lock of config.json in this process, around every read and around
// every read, change and write of a setter.
std::recursive_mutex& config_lock();

// The settings object. A missing, unopenable, blank or broken file reads as
// an empty object; never throws. Every call reads the file again.
json read_config();
// The settings as a setter reads them before it changes a member: as
// read_config, but a file that is there and cannot be read right now is
// refused with FILE_BUSY, so that a passing lock never wipes the other settings.
json config_to_change();
// Writes the whole settings object as config.json, after creating the profile
// folder and moving an unreadable file aside (a failed move stops the write).
void write_config(const json& config);

// Getters: each reads the file anew.
std::string language();   // "en", "fa", or empty before the person chose
std::string theme();      // "dark" unless set; unchecked
std::string window_mode();  // one of WINDOW_MODES, else "auto"
json window_box();        // an object, possibly empty
std::string proxy();

// Setters: each normalises its argument, refuses a value outside its set with
// a Refusal, changes its one member under the lock and answers the stored text.
std::string set_language(std::string_view code);
std::string set_theme(std::string_view mode);  // then calls the theme watchers
std::string set_window_mode(std::string_view mode);
void set_window_box(const json& box);
std::string set_proxy(std::string_view url);  // then puts it in force in the network client
// Puts the saved proxy in force in the network client and answers it.
std::string apply_saved_proxy();

// The address of the history server downloads try first now; empty while
// no history server is known.
std::string mirror();

// Theme watchers, called with the new theme after set_theme wrote it; a
// watcher that throws is skipped. The handle removes that one registration.
using ThemeWatcher = std::function<void(const std::string&)>;
int on_theme_change(ThemeWatcher watcher);
void off_theme_change(int handle);

// ---- Disk trouble --------------------------------------------------------

inline constexpr std::string_view CANNOT_SAVE =
    "Tolmar cannot save anything on this computer's disk right now, so this change will not be "
    "kept. Check that the disk has free space, then try again.";
inline constexpr std::string_view FILE_BUSY =
    "Another program is holding one of Tolmar's files open right now, often an antivirus "
    "scanning it. Wait a moment and try again; if it keeps happening, tell your antivirus to "
    "leave the Tolmar folder alone.";
inline constexpr std::string_view NO_DRIVE =
    "That folder is on a drive this computer cannot see right now. Plug it in, or choose a "
    "folder on this computer.";

// The sentence for the user when `e` is a refusal of the file system the
// user can act on, else nullopt; told by error numbers and file names only.
std::optional<std::string> disk_said(const std::exception& e, bool writing = true) noexcept;
std::optional<std::string> disk_said(const std::exception_ptr& e, bool writing = true) noexcept;
bool is_disk_trouble(const std::exception& e, bool writing = true) noexcept;

// Whether `path` lies on a drive letter whose root this computer cannot see.
bool drive_gone(const std::string& path) noexcept;

namespace detail {

// config.json as found on the disk.
struct ConfigOnDisk {
  enum class State { Missing, Unopenable, Unreadable, Settings };
  State state = State::Missing;
  json settings = json::object();  // for Settings (empty for a blank file)
  std::exception_ptr error;        // for Unopenable
};

// The settings object of the file's bytes, an empty object for blank bytes,
// or nullopt when they hold no JSON object in a readable encoding.
std::optional<json> decode_config(std::string_view raw);
ConfigOnDisk read_config_raw();
// A text setting: its text, or `fallback` when absent, null or not text (that
// last said once per setting and run in the event log).
std::string text(std::string_view name, std::string_view fallback = {});
// Forgets which settings were already warned about (between tests).
void forget_odd_said();
// Moves an unreadable config.json aside, as config.json.bad or, when that is
// taken, config.json.bad-<unix seconds>. Throws when the move fails.
void set_aside_unreadable();
// The data-root candidates of a built copy or a development run, in order.
std::vector<std::string> root_candidates(bool frozen);
// The first candidate whose `cache`, or else `data`, folder has content, else `fallback`.
std::string pick_root(const std::vector<std::string>& candidates, const std::string& fallback);
// `path` with blanks trimmed, `~` and %NAME%, $NAME and ${NAME} expanded,
// made absolute and normal.
std::string expand_path(std::string_view path);
// The temporary name of one write of `path`.
std::string temporary_name(const std::string& path);
// Writes all of `bytes` to the descriptor, riding out interrupted and short
// writes. Throws OsError naming `name`.
void write_all(int fd, std::string_view bytes, const std::string& name);

}  // namespace detail
}  // namespace tolmar::paths
