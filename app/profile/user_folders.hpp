// The three folders that belong to the user and may be moved: the trade
// screenshots (in the user's Pictures), the MetaTrader export (in the
// user's Documents) and the user's own indicators (in the profile). Where
// each starts out, where it is now, the check that a chosen folder can be
// written, and the one sentence a refused folder is told with.
//
// Nothing here is cached; only the setters and `usable` make folders. A move
// never moves or deletes a file: it changes which folder is used (and, asked
// to, copies the indicators across).
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tolmar::paths {

// The sentences of a refused folder (NO_DRIVE is the disk sentences').
inline constexpr std::string_view NOT_ALLOWED =
    "This system will not let this program write in that folder. Choose one inside your own "
    "Documents, Pictures or Desktop.";
inline constexpr std::string_view NO_ROOM = "There is no room left on that drive.";
inline constexpr std::string_view NO_GOOD = "That folder cannot be used. Choose another one.";
// The page runs every module of the indicators folder, so nobody else may
// be able to change what is in it.
inline constexpr std::string_view SHARED_FOLDER =
    "Other people on this computer can change files in that folder, so indicators cannot be kept "
    "there.";
// The file written and removed to prove a folder can be written.
inline constexpr std::string_view PROBE_NAME = ".tolmar-can-write";
inline constexpr std::string_view SHOTS_NAME = "Tolmar";
inline constexpr std::string_view OLD_SHOTS_NAME = "Quorvant";
inline constexpr std::string_view EXPORT_NAME = "Tolmar MT5 Export";

// The desktop's folder of that kind: "documents" and "pictures" from the
// user-dirs file, "profile" the password database's home; "" for any other
// name or when the desktop names none. Never throws.
std::string known_folder(std::string_view which);
// The user's folder of that kind, trusted only while the home folder is the
// account's own (so a test's or a sandbox's HOME never reaches the real
// Pictures); else `name` under the home folder.
std::string user_folder(std::string_view which, std::string_view name);

// Where each folder starts out; none is made here.
std::string default_shot_dir();
std::string default_export_dir();
// The folders in use: the setting when it is not empty, else the default.
std::string shot_dir();
std::string export_dir();

// The sentence for a folder the file system refused, by its error numbers.
std::string why_not(const std::exception& e) noexcept;
std::string why_not(const std::exception_ptr& e) noexcept;

// Makes the folder and proves a file can be written in it; answers `path`.
// A network location is refused before anything is touched. Throws the
// OsError of the step that failed.
std::string usable(const std::string& path);

// Move a folder: blank goes back to the default; else `~` and variables are
// expanded and the path made absolute. The folder is made and proved
// writable, then stored; answers the folder now in use. Throws OsError (or,
// for the indicators, a Refusal of a folder others can write) and stores
// nothing.
std::string set_shot_dir(std::string_view path);
std::string set_export_dir(std::string_view path);
// With `bring`, the old folder's indicators (".js", any case) that the new
// folder lacks are copied across first; nothing is deleted.
std::string set_indicators_dir(std::string_view path, bool bring = false);

namespace detail {

// A path in the form this system compares paths in: lexically normal, no
// trailing separator. Letter case tells paths apart here.
std::string normal_form(const std::string& path);
// Copies the indicators of `from` that `to` lacks into `to`, each through a
// hidden temporary name put in place by a rename that never replaces.
// Throws only when `from` cannot be listed.
void bring_indicators(const std::string& from, const std::string& to);

}  // namespace detail
}  // namespace tolmar::paths
