// Looking through text for a few bytes it may not hold, eight bytes at a
// time: a word is looked at byte by byte only when a cheap test of the whole
// word says it may hold one. The request head's reader and the answer's
// writer use it on every line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tolmar::http::detail {

inline constexpr std::uint64_t ONES = 0x0101010101010101ULL;
inline constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// Not zero when a byte of `w` lies below `n` (n at most 0x80): the high bit
// of the lowest such byte is set, and bits above it may be too.
constexpr std::uint64_t below(std::uint64_t w, unsigned n) { return (w - ONES * n) & ~w & HIGHS; }

// Whether a byte of `s` is `refused`. `may(word)` must answer true for every
// eight-byte word that holds a refused byte; only those words are looked at
// byte by byte. The last word ends where `s` ends, overlapping the one
// before it when the length is no multiple of eight.
template <class May, class Refused>
bool any_byte(std::string_view s, May may, Refused refused) {
  if (s.size() < 8) return std::any_of(s.begin(), s.end(), refused);
  for (std::size_t i = 0;; i = std::min(i + 8, s.size() - 8)) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, sizeof w);
    const auto from = s.begin() + static_cast<std::ptrdiff_t>(i);
    if (may(w) && std::any_of(from, from + 8, refused)) return true;
    if (i + 8 == s.size()) return false;
  }
}

}  // namespace tolmar::http::detail
