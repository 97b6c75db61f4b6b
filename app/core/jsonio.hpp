// Reading and writing JSON in the exact forms the program's files and
// answers use. Every file and answer whose bytes matter goes through here,
// never through a bare dump().
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolmar {
using json = nlohmann::ordered_json;
}

namespace tolmar::jsonio {

// How a value is written. Members keep their order; a float is written in
// its shortest form that reads back the same, with ".0" on whole numbers;
// text that is not valid UTF-8 (a lone surrogate, a cut sequence) is mended
// with U+FFFD.
struct Style {
  int indent = -1;                 // < 0: all on one line
  std::string_view item_sep = ", ";  // between members or items on one line
  std::string_view key_sep = ": ";   // between a member's name and its value
  bool ascii = true;               // every character outside ASCII as \uXXXX
};

// One line, ", " and ": ", ASCII: the form of log rows and most answers.
inline constexpr Style LINE{};
// One line, "," and ":", ASCII.
inline constexpr Style COMPACT{-1, ",", ":", true};
// Indented by 2, ASCII: the form of config.json and the other kept files.
inline constexpr Style FILE{2, ",", ": ", true};

std::string dump(const json& value, const Style& style = LINE);

// `text` as exactly one JSON value, white space allowed around it; nullopt
// when it does not parse or something follows the value. The escape of a
// lone surrogate ("\ud800" with no low half after it) reads as U+FFFD.
std::optional<json> parse(std::string_view text);

// Whether `value` nests lists and objects more than `levels` deep (a scalar
// is 0 deep, [] and {} 1). Walks without recursion, so it is safe on any
// value; writing or copying a value recurses, so a value from outside is
// measured here before either.
bool deeper_than(const json& value, std::size_t levels);

// The text of a file saved by any editor: UTF-16 when it begins with a
// byte-order mark (FF FE or FE FF) or when its first or second byte is 00
// (little-endian when the second is), else UTF-8 with its mark dropped.
// Decoding is strict: nullopt for bytes that are not valid in the encoding.
std::optional<std::string> decode_bytes(std::string_view raw);

}  // namespace tolmar::jsonio
