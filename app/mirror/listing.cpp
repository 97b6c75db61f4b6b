/*
 * Fetches and writes a history server's listing and judges single values taken from one. Reading
 * caps the bytes during the fetch and the values during the parse, then confirms only that the top
 * is an object with `instruments`. The entries therefore come back unchecked, and callers pass
 * their names, counts and stamp through the small checks below before relying on them. Those
 * checks keep no state and can be called in any order.
 */
#include "app/mirror/listing.hpp"

#include <cmath>
#include <ctime>

#include "app/core/clock.hpp"
#include "app/mirror/servers.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::portable {

json mirror_index(std::string_view base_url, const IndexOptions& options) {
  const std::string base = paths::clean_address(base_url);
  if (base.empty()) throw Refusal(std::string(NO_SERVER_SAID));
  std::string body;
  try {
    body = net::fetch(base + "/" + std::string(INDEX), {.most = MOST_INDEX,
                                                        .timeout = options.timeout,
                                                        .deadline = options.deadline,
                                                        .attempts = options.attempts});
  } catch (const net::NotFound&) {
    throw NothingPublished();
  } catch (const net::TooLarge&) {
    throw Refusal(std::string(INDEX_TOO_LARGE_SAID));
  }
  jsonio::Why why;
  std::optional<json> listing = jsonio::parse(body, &why, {MOST_INDEX_VALUES});
  // Asked before the test for a missing result, so that a listing over the value limit is reported
  // as too large and not as unreadable.
  if (why.too_much) throw Refusal(std::string(INDEX_TOO_LARGE_SAID));
  // Only the presence of `instruments` is tested; mirror_fetch itself refuses one that is not a
  // list.
  if (!listing || !listing->is_object() || !listing->contains("instruments")) {
    throw Refusal(std::string(BAD_INDEX_SAID));
  }
  return std::move(*listing);
}

json write_index(const json& entries, const std::string& out_dir) {
  paths::make_folder(out_dir);
  // Whole seconds in UTC, which is why the offset in the format below can be fixed text; the
  // result has the shape created_form accepts.
  const auto now = static_cast<std::time_t>(std::floor(clock::now()));
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char created[40];
  std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  json listing = json::object();
  listing["format"] = 2;
  listing["created"] = created;
  listing["instruments"] = entries.is_array() ? entries : json::array();
  paths::write_aside(out_dir + "/" + std::string(INDEX), jsonio::dump(listing, jsonio::FILE));
  return listing;
}

std::vector<std::string> files_in(const json& entry) {
  std::vector<std::string> out;
  if (!entry.is_object()) return out;
  // An absent, empty or non-list `parts` falls through to `years`, and the same there to the
  // entry's own `file`.
  for (const char* key : {"parts", "years"}) {
    if (!entry.contains(key) || !entry[key].is_array() || entry[key].empty()) continue;
    for (const json& record : entry[key]) {
      if (!record.is_object() || !record.contains("file")) throw MissingKey("file");
      // A `file` that is not text is given as its JSON text, so 7 becomes "7"; names are not
      // checked here, which is left to plain_name.
      out.push_back(record["file"].is_string() ? record["file"].get<std::string>()
                                               : jsonio::dump(record["file"]));
    }
    return out;
  }
  if (entry.contains("file") && entry["file"].is_string() &&
      !entry["file"].get<std::string>().empty())
    out.push_back(entry["file"].get<std::string>());
  return out;
}

bool plain_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  // Refuses ".", which would name the folder itself, and any longer run of dots.
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    // Spelled-out ranges do not depend on the locale, and they shut out "/", "\", "%", zero bytes
    // and everything beyond ASCII.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool plain_name(const json& name) {
  return name.is_string() && plain_name(std::string_view(name.get_ref<const std::string&>()));
}

std::optional<std::int64_t> listed_count(const json& record, std::string_view key) {
  const std::string k(key);
  if (!record.is_object() || !record.contains(k)) return std::nullopt;
  const json& v = record[k];
  // Asked first because an unsigned number also counts as an integer below, where one above
  // INT64_MAX would turn negative.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= 0 ? std::optional(n) : std::nullopt;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound lies just under 2^63, so the cast cannot overflow; 12.0 gives 12, 12.5 nothing.
    if (std::isfinite(d) && d >= 0 && d < 9.2e18 && d == std::floor(d))
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

bool created_form(std::string_view created) {
  static constexpr std::string_view FORM = "dddd-dd-ddTdd:dd:dd+00:00";
  if (created.size() != FORM.size()) return false;
  for (std::size_t i = 0; i < FORM.size(); ++i) {
    // A 'd' in the form stands for one digit, any other character for itself. Only the shape is
    // tested: month 13 passes.
    if (FORM[i] == 'd' ? (created[i] < '0' || created[i] > '9') : created[i] != FORM[i])
      return false;
  }
  return true;
}

}  // namespace tolmar::portable
