// Fault reports: the program's own faults sent to the maker's report server
// unless the person switched it off. The state lives in `sent.json` in the
// logs folder: the switch, the installation number and the faults sent.
//
// A background thread, "fault-reports", looks for unsent faults a minute
// after start and then less and less often while nothing goes out. A report
// is one fault row of the event log with the rows before it, the
// installation number, the version, the language and a short system text;
// every text in it is scrubbed again before it leaves. Sending never gets
// in the way: one try of at most TIMEOUT seconds, the first failure ends the
// pass, and every failure is swallowed.
#pragma once

#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "app/core/jsonio.hpp"

namespace tolmar::report {

inline constexpr double TIMEOUT = 8;        // seconds allowed to one report
inline constexpr double FIRST_WAIT = 60;    // before the first look, and after a pass that sent
inline constexpr double MAX_WAIT = 3600;    // the longest wait between looks
inline constexpr std::size_t BEFORE = 40;   // rows before the fault that go with it
inline constexpr std::size_t PER_RUN = 20;  // most reports of one pass
inline constexpr std::size_t WINDOW = 400;  // rows of the log a pass looks at
inline constexpr std::size_t SAYS_CUT = 400;
inline constexpr std::size_t KEPT_KEYS = 500;
inline constexpr std::string_view PATH = "/v1/fault";
inline constexpr std::string_view HOME_VAR = "QUORVANT_HOME";

// The report server's root address, without a trailing slash: QUORVANT_HOME
// when set and not empty, else the build's setting. Read once, at first use;
// empty when neither names one.
std::string home();

// Whether sending is on: off only when "send" holds exactly false.
bool wanted();
// Stores the switch and writes an info row (also when the write failed).
void set_wanted(bool on);
// The installation number: 32 lower-case hexadecimal digits, made and stored
// the first time it is needed.
std::string installation();

// The faults not sent yet, oldest first, at most PER_RUN, each report with
// its key under "_key".
json pending();
// One pass: posts the unsent faults, oldest first, until one fails; stores
// the keys of those that went out. Answers how many did. Errors other than
// a refused or unreachable server are thrown.
int send_now();
// With sending on and a report server known, starts the "fault-reports"
// thread; nothing otherwise.
std::optional<std::jthread> start();

namespace detail {
std::string state_path();
// The contents of sent.json, or an empty object; never throws.
json read_state();
// Writes sent.json; a failure of the file system is swallowed.
void write_state(const json& state);

// The build's report server (generated from TOLMAR_REPORT_HOME).
std::string built_home();
// Forgets the address read at first use, as a new run would, and sets the
// time-out of one report (tests point the sender at a fake server).
void restart(double timeout = TIMEOUT);

// Posts one report; true when the server took it (a status from 200 to 299),
// false when it could not be reached, the request timed out, the address is
// malformed or the answer was another status. Other failures throw.
bool post(const json& payload);
// The "lang" and "os" members; never throw.
std::string language();
std::string os();
// A text of a report scrubbed again: secrets by shape, e-mail addresses,
// and the home folder written as "~".
std::string clean(std::string_view text);
// The sender's loop: waits, passes and backs off until the switch goes off.
void loop(std::stop_token stop);
}  // namespace detail

}  // namespace tolmar::report
