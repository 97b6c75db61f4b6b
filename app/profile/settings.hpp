// The settings file config.json: its reading, its one lock, its getters and
// setters, and the watchers of the theme.
//
// Every read goes to the disk again, so a change counts from the next call.
#pragma once

#include <array>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::paths {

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
// Stores the proxy only: the network client reads it at start
// (net::apply_saved_proxy) and the settings route puts a new one in force.
std::string set_proxy(std::string_view url);

// The page's mirrored browser settings (the member `prefs`): an object from
// text to text, empty when none are kept.
json prefs();
// Replaces the mirrored settings with the text pairs of `values` (names cut
// to 120 characters) and answers {"ok": true, "kept": n}, or {"ok": false,
// "why": ...} when `values` is no object or its JSON text, every character
// outside ASCII counted as its escape, is longer than PREFS_LIMIT.
json set_prefs(const json& values);
// The longest name of a mirrored setting, in characters.
inline constexpr std::size_t PREF_NAME = 120;

// Theme watchers, called with the new theme after set_theme wrote it; a
// watcher that throws is skipped. The handle removes that one registration.
using ThemeWatcher = std::function<void(const std::string&)>;
int on_theme_change(ThemeWatcher watcher);
void off_theme_change(int handle);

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
// text(), for a setting asked for on every request (the store folder): the
// settings are kept parsed from one call to the next while config.json stays
// the same file, told by its device, inode, size and change times, and read
// again as soon as any of them changes or this process writes the file. A
// file changed lately (platform::RACY_SECONDS) is read again each time, since
// a second change in the same tick of the file system's clock would leave its
// times as they were. The path is looked at with a stat on every call, so a
// change made by any road (a link, a folder further up replaced, a mount)
// counts from the next call.
std::string kept_text(std::string_view name, std::string_view fallback = {});
// Forgets which settings were already warned about (between tests).
void forget_odd_said();
// Moves an unreadable config.json aside, as config.json.bad or, when that is
// taken, config.json.bad-<unix seconds>. Throws when the move fails.
void set_aside_unreadable();

}  // namespace detail
}  // namespace tolmar::paths
