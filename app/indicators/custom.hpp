// The user's own indicator modules: plain .js files in the indicators folder
// (paths::indicators_dir), served to the page at /custom/<file>.
//
// The folder is made and seeded the first time anything asks for it and
// never seeded again, so examples the user deleted stay deleted. Every name
// a request gives goes through one name rule, which keeps it inside the
// folder. A saved module never replaces different text unless the caller
// asks for the replacement, which then happens in one rename.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::custom {

// The most bytes one module may have.
inline constexpr std::size_t ONE_FILE = 524288;

inline constexpr std::string_view TOO_LARGE = "That indicator is too large to keep.";
// The answer to removing a module the folder does not hold.
inline constexpr std::string_view NOT_THERE =
    "That indicator is not there, so nothing was removed.";
inline constexpr std::string_view FROM_NETWORK =
    "An indicator is added from this computer's own drives, not from a network location.";

// The folder, made with its two seed files when it does not exist.
std::string folder();
// Every plain-named .js file of the folder: {file, bytes}, sorted by name.
json listing();
// The .js files whose names the rule refuses (Persian letters, a plus ...), sorted.
json unreadable();

// The bytes of the module `name` in the indicators folder. Refuses a name
// the name rule refuses (Refusal with its sentence); NotFound when the folder
// holds no such file.
std::string read(std::string_view name);
// Copies the file at `source` (a path on this computer) into the folder
// under its own name, replacing a module of that name: {file, bytes}.
json add(std::string_view source);
// Writes `text` as the module `name`: {file, bytes}. Different text already
// under that name is refused unless `replace`, when the new text takes its
// place in one rename, so the old module is never lost to a failed save.
json save(std::string_view name, std::string_view text, bool replace = false);
// Deletes the module `name`: {removed}; nullopt when there was no such
// file, so nothing was removed.
std::optional<json> remove(std::string_view name);
// Opens the folder in the file manager (a failure is ignored): {folder}.
json reveal();

namespace detail {

// The name rule: the last path component of `name` ("/" and "\" both
// separate), which must end in ".js", hold only ASCII letters, digits,
// blanks, ".", "_" and "-", not begin with "." and not be a name Windows
// keeps for a device. Answers the component; Refusal otherwise.
std::string named(std::string_view name);

// The seed files, written with CR LF line ends.
extern const std::string_view EXAMPLE_JS;
extern const std::string_view README_TXT;

}  // namespace detail
}  // namespace tolmar::custom
