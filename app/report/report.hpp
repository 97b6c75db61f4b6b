// Fault reports: the program's own faults sent to the maker's report server
// unless the person switched it off. The state lives in `sent.json` in the
// logs folder: the switch, the installation number and the faults sent.
#pragma once

#include <string>

#include "app/core/jsonio.hpp"

namespace tolmar::report {

// Whether sending is on: off only when "send" holds exactly false.
bool wanted();
// Stores the switch and writes an info row (also when the write failed).
void set_wanted(bool on);
// The installation number: 32 lower-case hexadecimal digits, made and stored
// the first time it is needed.
std::string installation();

namespace detail {
std::string state_path();
// The contents of sent.json, or an empty object; never throws.
json read_state();
// Writes sent.json; a failure of the file system is swallowed.
void write_state(const json& state);
}  // namespace detail

}  // namespace tolmar::report
