// Saved runs: one JSON file a run in the sessions folder, written when the
// trader keeps a run under a name and read back to open it, to list the runs
// and to gather every run's closed trades into one journal.
//
// A run name becomes a file name through one mapping (letters and digits of
// any script, blanks, "_" and "-"), and only through it, so no name reaches
// outside the folder. The folder is made only by a save. Files are compared
// by their case-folded names, as a case-blind disk would: saving "run a"
// replaces "Run A", which keeps its name. A file that is not a run never
// breaks a list or the journal; it is skipped, counted and logged, and a save
// that would replace it keeps it aside first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::sessionfiles {

// The most characters (code points) of a run name as asked.
inline constexpr std::size_t NAME_MOST = 80;
// The most bytes of a run's file name, ".json" included.
inline constexpr std::size_t FILE_NAME_MOST = 250;

inline constexpr std::string_view NEEDS_NAME = "a session needs a name";
inline constexpr std::string_view TOO_LONG = "That name is too long. Keep it under 80 letters.";
inline constexpr std::string_view DEVICE_NAME =
    "This system keeps that name for itself. Give the run another name.";
inline constexpr std::string_view BUSY =
    "That run could not be saved just now because its file was busy. Try again in a moment.";
inline constexpr std::string_view NOT_READABLE = "That was not readable.";
inline constexpr std::string_view FULL =
    "Your saved sessions are full. Remove some old ones to keep new ones.";
inline constexpr std::string_view SKIPPED = "a saved run could not be read; it was skipped";

// Every operation works in `folder`, or in paths::sessions_dir() when it is empty.

// The readable runs, newest saved first: {name, symbol, time, trades, saved,
// bytes}. The names of files that are not runs go into `skipped`, when given.
json list_sessions(const std::string& folder = "", std::vector<std::string>* skipped = nullptr);

// Keeps the body's `data` as the run its `name` maps to: {ok: true, name:
// the mapped name}. Refuses (Refusal with the user's sentence) a name too
// long, empty once mapped or kept for a device, and data that is not an
// object. With `room`, the folder's .json files may take at most that many
// bytes together.
json save_session(const json& body, const std::string& folder = "",
                  std::optional<std::uintmax_t> room = std::nullopt);

// The content of the run `name` as it is kept. NotFound for no such run;
// Refusal with the parser's words for a file that is not JSON.
json load_session(std::string_view name, const std::string& folder = "");

// Removes the run `name`: {ok: true}, or {ok: false} when the removal failed.
json delete_session(std::string_view name, const std::string& folder = "");

// Every closed trade of every readable run, as flat rows in order of close
// time, and every order the runs hold waiting, each as it was saved with its
// run's name under `session`, in run-name order: {trades, orders, sessions,
// unreadable}.
json journal(const std::string& folder = "");

namespace detail {

// The run name kept for a file: its letters, digits, blanks, "_" and "-", in
// order, blanks trimmed at both ends.
std::string mapped_name(std::string_view name);

// The file of the run `name` in `folder`: the file of exactly the mapped
// name when there is one, else the first in name order equal to it under
// case folding, else the mapped name. Refuses a name that maps to nothing.
std::string session_file(std::string_view name, const std::string& folder);

// Whether `mapped` (any case) is a name Windows keeps for a device.
bool device_name(std::string_view mapped);

// How many positions the closed rows and the open trades hold: rows of one
// symbol, ticket and open time count once (a position closed in part and
// still open is one), a row without a ticket counts alone.
std::size_t positions(const json& closed, const json& open = json::array());

}  // namespace detail
}  // namespace tolmar::sessionfiles
