// The pieces in which a history server publishes an instrument, and the
// record of the pieces this machine holds.
//
// The split, at a moment: "archive" (from 1970), "last-year", "this-year",
// then one piece per calendar month for the MONTHLY newest months, the
// current one last and cut at midnight UTC at the start of the current day.
// Taken in order the spans tile the time from 0 to that midnight.
//
// parts.json, in the instrument's folder: one JSON object of piece label to
// the digest of the piece held, and "@index" to the stamp of the newest
// index a piece was taken from. Older builds kept it in the data folder
// under the upper-cased symbol; that place is read too, never written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::portable {

inline constexpr int MONTHLY = 7;
inline constexpr std::string_view PARTS_NAME = "parts.json";
inline constexpr std::string_view NEWEST_INDEX = "@index";

// A piece's span in unix seconds: start included, end excluded.
struct Span {
  std::int64_t start = 0, end = 0;
  bool operator==(const Span&) const = default;
};
// The split: labels and spans in order.
using Split = std::vector<std::pair<std::string, Span>>;

// 00:00 UTC on the first day of a month.
std::int64_t month_start(int year, int month = 1);
// The MONTHLY month labels ("YYYY-MM") up to the month of `now`, oldest first.
std::vector<std::string> month_labels(double now);
// Midnight UTC at the start of the day of `now`.
std::int64_t day_start(double now);
// The split at `now`; without it, at the program's clock.
Split part_bounds(std::optional<double> now = std::nullopt);

// The path of the instrument's parts.json.
std::string parts_path(std::string_view symbol);
// The record held: the instrument's parts.json, else the older one, the
// first that opens and parses; its object, or an empty object (also when
// what parses is no object). Writes nothing, never throws.
json parts_held(std::string_view symbol);

}  // namespace tolmar::portable
