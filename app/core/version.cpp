/*
 * Turns dotted version text into three numbers and compares versions by those, so "1.10" is newer
 * than "1.9" although it sorts lower as text. A piece that whole_number refuses, or that is
 * absent, counts as 0 instead of failing the whole text.
 */
#include "app/core/version.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tolmar::version {
namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view strip(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// A whole decimal number: an optional sign, then digits, single underscores
// allowed between digits, blanks around ignored. Past the range it counts 0.
std::optional<long long> whole_number(std::string_view s) {
  s = strip(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is gone, so a lone "-" is refused too. With both ends settled, the loop
  // need only catch doubled underscores: "1_0" is 10, "1__0" is nothing.
  if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
  long long value = 0;
  char prev = 0;
  for (const char c : s) {
    if (c == '_') {
      if (prev == '_') return std::nullopt;
    } else if (c >= '0' && c <= '9') {
      if (value > (1LL << 60)) return std::nullopt;
      value = value * 10 + (c - '0');
    } else {
      return std::nullopt;
    }
    prev = c;
  }
  return negative ? -value : value;
}

}  // namespace

Triple as_tuple(std::string_view text) {
  // Tested before blanks are stripped: empty text means VERSION, but blanks alone give 0, 0, 0.
  if (text.empty()) text = VERSION;
  text = strip(text);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? text.npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  Triple triple{0, 0, 0};
  // "1.4rc.2.9" gives 1, 0, 2: "4rc" is no number, and the fourth piece is ignored.
  for (std::size_t i = 0; i < 3 && i < pieces.size(); ++i) {
    triple[i] = whole_number(pieces[i]).value_or(0);
  }
  return triple;
}

bool newer(std::string_view offered, std::string_view than) {
  return as_tuple(offered) > as_tuple(than.empty() ? VERSION : than);
}

}  // namespace tolmar::version
