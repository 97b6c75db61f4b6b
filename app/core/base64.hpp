// Standard base64 (RFC 4648: A-Z a-z 0-9 + /, padded with "=", no line
// breaks), for the texts the program keeps or is handed in that form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolmar::base64 {

// `bytes` as base64 text.
std::string encode(std::string_view bytes);

// The bytes of strict base64 text: only the alphabet, a length that is a
// multiple of four, at most two "=" and only at the end, and no stray bits in
// the last group. Anything else (white space included) is nullopt.
std::optional<std::string> decode(std::string_view text);

}  // namespace tolmar::base64
