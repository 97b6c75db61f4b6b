// The event log: one append-only file of JSON lines, `app.log` in the logs
// folder, shared by the back end and the page, rolled at MAX_BYTES with KEEP
// older files kept. Every text is scrubbed of secrets by shape on its way in.
// Writing an event never throws and never reports a failure.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::log {

inline constexpr std::size_t MAX_BYTES = 1000000;
inline constexpr int KEEP = 3;
inline constexpr std::size_t MAX_FIELD = 2000;

// Writes one row: `source` ("app" or "page"), `level` ("info", "warn",
// "error"), the `area` of the program, a message, and the named values of
// `data` (an object; an empty one writes no `d`). Never throws.
void record(std::string_view source, std::string_view level, std::string_view area,
            std::string_view msg, const json& data = json::object()) noexcept;
void info(std::string_view area, std::string_view msg, const json& data = json::object()) noexcept;
void warn(std::string_view area, std::string_view msg, const json& data = json::object()) noexcept;
void error(std::string_view area, std::string_view msg, const json& data = json::object()) noexcept;

// Writes the fault row of `fault` (its kind, message, mark and stack, then
// the named values of `data`) and answers its mark: "<Type>@<file>:<function>"
// of the innermost frame of the program's own code where it was thrown.
std::string blew_up(std::string_view area, std::exception_ptr fault,
                    const json& data = json::object());

// The fault's stack as a printed unhandled fault shows it: its frames from
// the outermost, then its kind and text (its cause's before it).
std::string stack_text(std::exception_ptr fault);

// `text` with every key, token, secret member, hash, secret query value and
// user name in a profile path replaced by a short marker.
std::string scrub(std::string_view text);

// Where the log keeps its files and how it writes them, handed down once at
// start by the program (the data root's `logs` folder, made and written the
// profile's way), since the profile sits above the log and logs too. Until a
// home is handed down the log keeps nothing: rows go nowhere, reports are
// refused.
struct Home {
  std::function<std::string()> folder;                  // worked out on every call
  std::function<void(const std::string&)> make_folder;  // with its parents
  std::function<void(const std::string&, std::string_view)> write_whole;  // the safe writer
};
void set_home(Home home);

// The logs folder and the current log file in it; empty without a home.
std::string folder();
std::string path();

// At start (after set_home): the crash hooks, the stop signals, the start row, the warning
// about a run that did not close, and this run's marker.
void install();
// What a stop signal asks first: when `hook` answers true it has begun an
// ordinary end of the run, and only a second signal ends the process at
// once. nullptr: a signal ends the process.
void set_stop_hook(std::function<bool()> hook);
// At the end: the stop row, and the run marker removed. Safe to call again.
void mark_closed();

// The last `lines` rows across the rolled files, oldest first.
json tail(std::size_t lines = 400);
// Writes `text`, scrubbed, as a report file beside the log; answers its path.
std::string write_report(std::string_view text);
// Deletes the log files; answers how many went.
int wipe();

}  // namespace tolmar::log
