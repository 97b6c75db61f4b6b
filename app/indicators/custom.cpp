#include "app/indicators/custom.hpp"

#include <array>
#include <filesystem>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::custom {
namespace fs = std::filesystem;
namespace {

bool plain_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '.' || c == '_' || c == '-';
}

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the part of a name before its first dot, trailing blanks removed,
// is a device name of Windows (con.js, Con .js, lpt1.min.js).
bool device_name(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = lower_ascii(c);
  static constexpr std::array<std::string_view, 7> WHOLE = {"con",    "prn",     "aux",   "nul",
                                                            "conin$", "conout$", "clock$"};
  for (const std::string_view w : WHOLE) {
    if (stem == w) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

namespace detail {

std::string named(std::string_view name) {
  const std::size_t cut = name.find_last_of("/\\");
  const std::string last(cut == std::string_view::npos ? name : name.substr(cut + 1));
  bool plain = last.ends_with(".js") && !last.starts_with(".");
  for (const char c : last) plain = plain && plain_char(c);
  if (!plain) throw Refusal(text::quote_literal(last) + " is not a plain .js filename");
  if (device_name(last))
    throw Refusal(text::quote_literal(last) + " is a name Windows keeps for a device");
  return last;
}

}  // namespace detail

std::string read(std::string_view name) {
  const std::string file = detail::named(name);
  const fs::path full = fs::path(paths::indicators_dir()) / file;
  std::error_code ec;
  if (!fs::is_regular_file(full, ec)) throw NotFound(file, full.string());
  return paths::read_bytes(full.string(), "cannot read the indicator module");
}

}  // namespace tolmar::custom
