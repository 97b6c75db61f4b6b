/*
 * Turns text fields into numbers by checking the shape of the whole field first and leaving the
 * conversion to std::from_chars, so a field is taken entire or refused with nullopt. Nothing is
 * allocated and no state is shared. The fields that split stores are views into the caller's text,
 * which must outlive them.
 */
#include "app/sources/csv.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace tolmar::csv {

std::size_t split(std::string_view line, char sep, std::span<std::string_view> fields) {
  std::size_t n = 0;
  for (;;) {
    const std::size_t at = line.find(sep);
    // Counting goes on past the span's end, so a caller can tell a row with too many fields.
    // "a,,b" counts 3 with an empty middle one, and an empty line counts 1.
    if (n < fields.size()) fields[n] = line.substr(0, at);
    ++n;
    if (at == std::string_view::npos) return n;
    line.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> whole(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone can still overflow: 18446744073709551616 is one past the largest value and ends
  // here.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<double> decimal(std::string_view s) {
  // The shape first: from_chars alone would take "inf", "nan" and the like.
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  // One digit on either side of the point is enough: ".5" and "5." pass, "-" and "." do not.
  if (digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // A well-shaped text can still be out of a double's range, as "1e999" is.
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

int decimals(std::string_view s) {
  const std::size_t point = s.find('.');
  if (point == std::string_view::npos) return 0;
  std::string_view fraction = s.substr(point + 1);
  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  return static_cast<int>(fraction.size());
}

std::optional<std::int32_t> steps(double price, double point) {
  if (!(point > 0) || !std::isfinite(point)) return std::nullopt;
  const double n = std::nearbyint(price / point);
  // Written as a negated range test so that a NaN, which fails every comparison, is refused too;
  // the cast below is undefined for a value outside the range.
  if (!(n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max())) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace tolmar::csv
