// The installer of the hand-over tests: a small script that execs the fake
// installer program (tests/helpers/fake_installer.cpp) with where to write
// its record and which lock to wait for, passing on its own arguments.
#pragma once

#include <string>

#include "app/core/jsonio.hpp"

namespace tolmar::test {

// The script's bytes. Each start adds a line to the record's name plus
// ".starts".
std::string installer_script(const std::string& program, const std::string& record,
                             const std::string& lock = "");
// The record the fake installer wrote, or null while there is none.
json installer_record(const std::string& record);

}  // namespace tolmar::test
