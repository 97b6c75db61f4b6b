// What every part of the desktop window uses: the note it leaves in
// window.log and the reading of the values it keeps in the profile.
#include "app/launcher/window_base.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::window::detail {
namespace fs = std::filesystem;

// Keeps the window's single-note log and turns loosely typed JSON values into integers and truth
// values, with bad input giving an empty or false answer.
std::string note_path() { return (fs::path(paths::root()) / "window.log").string(); }

void note(const std::string& message) {
  try {
    std::error_code ec;
    fs::create_directories(paths::root(), ec);
    // Truncation leaves just the latest note in the file.
    std::ofstream out(note_path(), std::ios::binary | std::ios::trunc);
    out << log::scrub(message);
  } catch (...) {
    // The note is lost.
  }
}

std::optional<std::int64_t> to_integer(const json& value) {
  constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
  constexpr auto MIN = std::numeric_limits<std::int64_t>::min();
  // Tested first because the library's integer test also accepts unsigned values, and one above
  // MAX must saturate, not wrap.
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(MAX) ? MAX : static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = std::trunc(value.get<double>());
    if (std::isnan(d)) return std::nullopt;
    // The bound is 2^63, since MAX has no exact double; casting anything at or beyond it would be
    // undefined.
    if (d >= 9.2233720368547758e18) return MAX;
    if (d <= -9.2233720368547758e18) return MIN;
    return static_cast<std::int64_t>(d);
  }
  if (!value.is_string()) return std::nullopt;
  const std::string t = text::trim(value.get<std::string>());
  std::size_t pos = 0;
  bool negative = false;
  if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) negative = t[pos++] == '-';
  if (pos == t.size()) return std::nullopt;
  std::int64_t n = 0;
  bool saturated = false;
  for (; pos < t.size(); ++pos) {
    if (t[pos] < '0' || t[pos] > '9') return std::nullopt;
    const int d = t[pos] - '0';
    // Tested before multiplying, so n never overflows: after 922337203685477580 a 7 still fits and
    // an 8 saturates. The loop then goes on, because a later non-digit must still reject the text.
    if (!saturated && n > (MAX - d) / 10) saturated = true;
    if (!saturated) n = n * 10 + d;
  }
  if (saturated) return negative ? MIN : MAX;
  return negative ? -n : n;
}

bool truthy(const json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  // Any non-empty text counts as true, even "0" or "false".
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  if (value.is_array() || value.is_object()) return !value.empty();
  return false;
}

}  // namespace tolmar::window::detail
