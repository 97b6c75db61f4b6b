// The bundle tool: history moved between machines without the network, and
// the folder of pieces a history server offers. Run by hand in a console:
//
//   bundle export EURUSD XAUUSD --to /media/stick/forex.qvdata
//   bundle import /media/stick/forex.qvdata
//   bundle info /media/stick/forex.qvdata
//   bundle publish all --to mirror
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::portable {

// The tool's command line. Answers the process's status: 0, 1 after a
// failure of the operation (its sentence on `err`), 2 for a command line it
// cannot read.
int bundle_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

namespace detail {

// What `info` prints of a bundle's description, line by line.
std::vector<std::string> info_lines(const json& description);
// Bytes as whole megabytes, a half going to the even neighbour.
std::string megabytes(std::int64_t bytes);
// Text taken from a file, with its control characters as \xNN, so that it
// cannot drive the terminal.
std::string printable(const std::string& text);

}  // namespace detail
}  // namespace tolmar::portable
