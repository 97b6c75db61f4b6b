// Helpers for text. Text is UTF-8 in a std::string everywhere; these cut it
// at code points, decode what came from outside, and fold it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolmar::text {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Appends the UTF-8 form of `cp` (a lone surrogate or a value past U+10FFFF
// is appended as U+FFFD).
void append_utf8(std::string& out, char32_t cp);

// Reads one code point of strict UTF-8 at `pos` and moves `pos` past it.
// At a byte that does not begin a valid sequence it answers nullopt and moves
// `pos` past the longest prefix that could still have begun one (at least one
// byte), so that a caller that replaces it gets one U+FFFD per broken piece.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos);

// Whether `s` is strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view s);

// `bytes` read as UTF-8, every broken piece replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// `bytes` read strictly as UTF-16 in the given byte order: nullopt for an odd
// number of bytes or an unpaired surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian);

// The number of code points of `s` (broken pieces count one each).
std::size_t length(std::string_view s);

// The first `n` code points of `s`; never cuts inside a code point.
std::string cut(std::string_view s, std::size_t n);

// Whether `cp` is white space as text folding counts it (the ASCII blanks,
// the separators of the space kind, line and paragraph separators).
bool is_space(char32_t cp);

// Whether `cp` is a letter or a digit in Unicode's sense: the categories L
// and N (superscript figures and other numerals among them).
bool letter_or_digit(char32_t cp);

// `s` without white space at either end.
std::string trim(std::string_view s);

// `s` in lower case, code point by code point.
std::string lower(std::string_view s);
// `s` in upper case, code point by code point.
std::string upper(std::string_view s);
// `s` case-folded (full Unicode folding: "Straße" and "STRASSE" fold alike),
// for comparing names the way a case-blind file system does.
std::string fold(std::string_view s);
// The longest beginning of `s` of at most `most` bytes that ends at a code
// point boundary.
std::string cut_bytes(std::string_view s, std::size_t most);

// `s` quoted as a literal for a message: in single quotes, or in double
// quotes when it holds a single quote and no double quote; backslashes, the
// chosen quote and control characters are escaped.
std::string quote_literal(std::string_view s);

}  // namespace tolmar::text
