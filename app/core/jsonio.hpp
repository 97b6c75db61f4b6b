// Reading and writing JSON in the exact forms the program's files and
// answers use. Every file and answer whose bytes matter goes through here,
// never through a bare dump().
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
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

// The deepest lists and objects may nest in any JSON the program reads (a
// scalar is 0 deep, [] and {} 1). Copying, comparing and writing a value
// recurse once per level, so this bounds the stack they take; no file,
// body or answer the program makes comes near it.
inline constexpr std::size_t MOST_LEVELS = 64;

// What a reader may build of one text besides its depth, for text whose
// bytes alone do not bound what reading it costs. Every value counts (each
// scalar, list and object, and each member's name), and a value takes at
// most some 64 bytes besides the text of a long string (lists' and
// objects' room to grow included), so `values` bounds the memory. The time
// grows with the values too: an object of n members is made when it closes,
// its names sorted once to find a name given twice, some n log n
// comparisons.
struct Most {
  std::size_t values = SIZE_MAX;
};

// Why the reader gave nothing.
struct Why {
  bool too_deep = false;  // it nests deeper than MOST_LEVELS
  bool too_much = false;  // it holds more than the reader's Most allows
  std::string fault;      // the parser's own words, for text that is not JSON
};

// The one reader of JSON from outside (bodies, files, answers of other
// servers): `text` as exactly one JSON value, white space allowed around it;
// nullopt when it does not parse, something follows the value, or it nests
// deeper than MOST_LEVELS, or holds more than `most`. Depth and `most` are
// checked as the text is read, so a value past either is never built
// whole; `why`, when given, says which it was. The escape of a lone
// surrogate ("\ud800" with no low half after it) reads as U+FFFD. A name
// given twice in one object keeps its first place and its last value.
std::optional<json> parse(std::string_view text, Why* why = nullptr, const Most& most = {});

// The same reader for documents whose bytes are signed, and so not expected
// to fail: a lone surrogate is not mended, and text that does not read
// throws the parser's own json::parse_error (one too deep included).
json parse_strictly(std::string_view text);

// Whether `value` nests lists and objects more than `levels` deep (a scalar
// is 0 deep, [] and {} 1). Walks without recursion, so it is safe on any
// value; writing or copying a value recurses, so a value made in memory is
// measured here before either.
bool deeper_than(const json& value, std::size_t levels);

// The text of a file saved by any editor: UTF-16 when it begins with a
// byte-order mark (FF FE or FE FF) or when its first or second byte is 00
// (little-endian when the second is), else UTF-8 with its mark dropped.
// Decoding is strict: nullopt for bytes that are not valid in the encoding.
std::optional<std::string> decode_bytes(std::string_view raw);

namespace detail {
// The member names the last read on this thread compared, to find one
// given twice: what the time of reading large objects grows with.
std::uint64_t names_compared();
}  // namespace detail

}  // namespace tolmar::jsonio
