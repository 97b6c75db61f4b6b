// The folders the user may move, as one service over the three: the page
// names a folder by its id alone, and which folder on disk that means is
// worked out here at every call. The folder routes and the folder picker's
// route use it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::server {

inline constexpr std::string_view NO_SUCH_FOLDER = "no such folder";

struct MovableFolder {
  std::string_view id;
  std::string (*now)();        // the folder in use
  std::string (*starts_at)();  // where it starts out
};
// In the order of the rows the page gets.
extern const std::array<MovableFolder, 3> FOLDERS;

// The folder in use for `which`; Refusal NO_SUCH_FOLDER for an id that is
// none of the three (or no text at all).
std::string folder_now(const json& which);
// Moves the folder through its setter (`bring` counts for the indicators
// only); answers the folder now in use. Throws what the setter throws.
std::string move_folder(const json& which, std::string_view where, bool bring);
// The folder in use, made first when it is not there.
std::string folder_to_open(const json& which);
// One row per folder: {"id", "dir", "default", "moved", "there"}.
json folder_rows();
// The program's main window, to own a dialog; 0 while there is none or it
// cannot be told.
long long window_handle() noexcept;
// Hands down how the main window is found (the launcher's window knows);
// nullptr: there is none.
void set_window_finder(long long (*finder)());
// Whether the system's own folder picker can be offered here.
bool can_pick() noexcept;

}  // namespace tolmar::server
