// Challenge files: a challenge body (a JSON object the page builds) sealed
// under the build's publisher key and written as one line of base64, the
// content of a ".qvchallenge" file and what the shop's board keeps behind a
// code. Any copy of the same build opens it; a text editor cannot read it.
//
// An opened body is untrusted input: the key travels in every copy, so
// anybody can seal anything. Nothing here says a challenge is genuine; the
// body is handed to the page as data and never used for a path, a command or
// an address.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::challenge {

inline constexpr std::string_view KIND = "quorvant-challenge/1";
inline constexpr std::string_view SUFFIX = ".qvchallenge";

// Real bodies nest a few levels; one made in memory deeper than what the
// reader takes is refused before it is copied or written (both recurse).
inline constexpr std::size_t MOST_LEVELS = jsonio::MOST_LEVELS;

inline constexpr std::string_view NOT_A_FILE = "that is not a challenge file";
inline constexpr std::string_view NOT_SEALED = "that file is not sealed \u2014 it is not a challenge";
inline constexpr std::string_view OTHER_COPY =
    "this challenge was made by a different copy of the application and cannot be opened here";
inline constexpr std::string_view NOT_A_CHALLENGE = "that file is sealed, but it is not a challenge";
inline constexpr std::string_view BACKWARDS = "a challenge has to run forwards";
inline constexpr std::string_view NEEDS = "a challenge needs ";
// The sentence of a page payload that cannot be taken.
inline constexpr std::string_view NOT_READABLE = "That was not readable.";

// The challenge text of `payload`: a copy with `kind` set to KIND (in its
// old place when it had one, else last), written in the one-line ASCII form,
// sealed and base64-encoded. A Refusal when `symbol`, `from` or `to` is
// missing or counts as false ("a challenge needs " and the first such name),
// when `from` and `to` are not numbers with `to` after `from`, or when the
// payload nests too deep.
std::string make(const json& payload);

// The body sealed in `data`, `kind` included; a Refusal with one of the four
// sentences above, tested in that order (strict base64 of text, the seal's
// magic, the seal under this key holding JSON, the kind).
json open_(const json& data);

// Whether a value counts as false: missing (null), false, zero, the empty
// text, the empty list or object.
bool falsy(const json& value);

namespace detail {

// make and open_ under a key of the caller's.
std::string make_under(const json& payload, std::string_view key);
json open_under(const json& data, std::string_view key);

}  // namespace detail
}  // namespace tolmar::challenge
