// The download tool: the history of a list of instruments fetched on a
// console with the machinery of the program's download jobs, one instrument
// at a time, most wanted first, within an optional time budget, so that a
// scheduled run fills a store a piece at a time.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tolmar::fetch {

// The instruments fetched first, in this order.
inline constexpr std::array<std::string_view, 30> PRIORITY = {
    "EURUSD", "XAUUSD", "GBPUSD", "USDJPY", "BTCUSD",  "US30",   "ETHUSD", "US500",
    "USTEC",  "AUDUSD", "USDCHF", "USDCAD", "NZDUSD",  "XAGUSD", "USOIL",  "DE40",
    "EURJPY", "GBPJPY", "SOLUSD", "XRPUSD", "DOGEUSD", "ADAUSD", "BNBUSD", "LTCUSD",
    "UKOIL",  "UK100",  "JP225",  "EURGBP", "EURCHF",  "EU50"};

// The order key of a symbol (as the catalogue spells it): (0, its place in
// PRIORITY), else (1, its place in the catalogue), else (1, 1000000000).
std::pair<int, std::int64_t> priority(std::string_view symbol);

// What the command lines of this tool and the mirror job read alike.
namespace words {

// `symbols` each once (at its first place), then most wanted first; the
// order among equals kept.
std::vector<std::string> once_by_priority(const std::vector<std::string>& symbols);

// An option that takes a value, given as `--name VALUE` or `--name=VALUE`.
struct Valued {
  std::string name;  // empty where args[i] is none of the names
  std::string value;
  std::string error;  // the parser's text where the value is missing
};

// args[i] read as one of `names`; a separate value moves `i` past it.
Valued valued(const std::vector<std::string>& args, std::size_t& i,
              std::initializer_list<std::string_view> names);

// The parser's text where `word`, not an option's value, looks like an
// unknown option (a dash and more, and not a number); empty for a word.
std::string unknown_option(const std::string& word);

// The minutes of `--minutes VALUE`; the parser's text where it is no number.
std::variant<double, std::string> minutes(const std::string& value);

// The first answer to a tool's command line: status 2 with the usage and the
// parser's text on `err`, or status 0 with the help on `out` where the line
// asks for it; nothing where the tool goes on.
template <class Line>
std::optional<int> refused_or_help(const std::variant<Line, std::string>& read,
                                   std::string_view tool, std::string_view usage,
                                   std::string_view help, std::ostream& out, std::ostream& err) {
  if (const auto* problem = std::get_if<std::string>(&read)) {
    err << usage << "\n" << tool << ": error: " << *problem << "\n";
    return 2;
  }
  if (std::get<Line>(read).help) {
    out << usage << "\n\n" << help << "\n";
    return 0;
  }
  return std::nullopt;
}

}  // namespace words

// The tool: [words ...] [--from D] [--to D] [--years N] [--workers N]
// [--minutes M] [--list]. Answers the process's status: 0, 1 after an error
// that ended it (reported on `err`), 2 for a command line it cannot read.
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tolmar::fetch
