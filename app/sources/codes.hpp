// The codes that name an instrument at its source. A code enters an address
// only as ASCII letters and digits: the generated tables of pairs come from
// outside, and nothing in them may reach another path or host.
#pragma once

#include <string>
#include <string_view>

#include "app/core/errors.hpp"

namespace tolmar::codes {

// Whether `code` is one or more ASCII letters and digits and nothing else.
inline bool plain(std::string_view code) {
  if (code.empty()) return false;
  for (const char c : code) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

// Throws an Error "not a code of the archives: '<code>'" unless `code` is plain.
inline void check(std::string_view code) {
  if (!plain(code)) {
    std::string shown;
    for (const char c : code.substr(0, 40)) shown += (c >= 0x20 && c < 0x7f) ? c : '?';
    throw Error("BadCode", "not a code of the archives: '" + shown + "'");
  }
}

}  // namespace tolmar::codes
