// The user's own indicator modules: plain .js files in the indicators folder
// (paths::indicators_dir), served to the page at /custom/<file>.
//
// So far only the reading side stands: the name rule and one file's bytes.
// Creating and seeding the folder, the listing, adding, saving and removing
// come with the indicator window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolmar::custom {

// The most bytes one module may have.
inline constexpr std::size_t ONE_FILE = 524288;

// The bytes of the module `name` in the indicators folder. Refuses a name
// the name rule refuses (Refusal with its sentence); NotFound when the folder
// holds no such file.
std::string read(std::string_view name);

namespace detail {

// The name rule: the last path component of `name` ("/" and "\" both
// separate), which must end in ".js", hold only ASCII letters, digits,
// blanks, ".", "_" and "-", not begin with "." and not be a name Windows
// keeps for a device. Answers the component; Refusal otherwise.
std::string named(std::string_view name);

}  // namespace detail
}  // namespace tolmar::custom
