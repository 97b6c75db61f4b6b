// Reading the rows of text files that come from the public archives: lines,
// fields, numbers and prices in steps. Every function here reads outside
// bytes, takes nothing on trust and never throws; the readers turn a row it
// refuses into a wrong answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tolmar::csv {

// Calls `row(line)` for each line of `text`, its line end ("\n" or "\r\n")
// taken off; blank lines are passed over. Stops early when `row` answers false.
template <typename Row>
void each_line(std::string_view text, Row&& row) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (!row(line)) return;
  }
}

// Splits `line` at `sep` into `fields`; answers how many fields the line has,
// which may be more than `fields` holds (those past it are not stored).
std::size_t split(std::string_view line, char sep, std::span<std::string_view> fields);

// Whether `s` is one or more ASCII digits and nothing else.
bool all_digits(std::string_view s);
// A whole number of ASCII digits without sign; nullopt past 64 bits.
std::optional<std::uint64_t> whole(std::string_view s);
// A finite decimal number: an optional minus, digits with an optional point
// and an optional exponent. Nothing else is taken (no blanks, no plus, no
// hexadecimal, no infinity).
std::optional<double> decimal(std::string_view s);
// The decimals a number's text shows once its trailing zeros are dropped
// ("1.2500" has 2, "7.000" and "7" none); for a text `decimal` takes
// without an exponent.
int decimals(std::string_view s);

// `price` in steps of `point`: the quotient rounded to the nearest step,
// halves to the even one; nullopt when the result leaves 32 bits or
// `point` is no positive number.
std::optional<std::int32_t> steps(double price, double point);

}  // namespace tolmar::csv
