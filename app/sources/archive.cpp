/*
 * Takes the body of a downloaded ZIP and returns the text of one csv member. The leading bytes are
 * checked first, then a member is picked by name, and its stated size is held against the limit
 * before it is inflated. Damage met while reading comes out as net::WrongAnswer with the cause
 * kept inside.
 */
#include "app/sources/archive.hpp"

#include <algorithm>

#include "app/core/zip.hpp"
#include "app/net/net.hpp"

namespace tolmar::archive {
namespace {

bool ends_in_csv(std::string_view name) {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  // Setting bit 0x20 folds ASCII capitals, so ".CSV" passes as ".csv" does.
  return tail[0] == '.' && (tail[1] | 0x20) == 'c' && (tail[2] | 0x20) == 's' &&
         (tail[3] | 0x20) == 'v';
}

// A ZIP starts with a member's local header, or is the end record alone.
bool looks_like_zip(std::string_view body) {
  return body.starts_with(std::string_view("PK\x03\x04", 4)) ||
         body.starts_with(std::string_view("PK\x05\x06", 4));
}

}  // namespace

namespace detail {

std::optional<std::string> pick(const std::vector<std::string>& names, std::string_view name) {
  // The whole list is searched for the exact name first, so it wins over another csv listed
  // earlier.
  if (std::find(names.begin(), names.end(), name) != names.end()) return std::string(name);
  for (const std::string& n : names) {
    if (ends_in_csv(n)) return n;
  }
  return std::nullopt;
}

}  // namespace detail

std::string csv_member(std::string body, std::string_view name, const std::string& what,
                       std::size_t most) {
  if (!looks_like_zip(body)) throw net::WrongAnswer(what + ": the answer is not an archive");
  try {
    const zip::Reader zip(std::move(body));
    const std::optional<std::string> member = detail::pick(zip.names(), name);
    if (!member) throw net::WrongAnswer(what + ": the archive holds no csv");
    // Where no size is given, 0 stands in and the member goes on to the read.
    if (zip.size(*member).value_or(0) > most) {
      throw net::WrongAnswer(what + ": the csv is larger than any such file");
    }
    std::optional<std::string> text = zip.read(*member);
    if (!text) throw net::WrongAnswer(what + ": the archive holds no csv");
    return std::move(*text);
  } catch (const zip::Damaged& e) {
    throw net::WrongAnswer(what + ": the archive is damaged", std::current_exception());
  }
}

}  // namespace tolmar::archive
