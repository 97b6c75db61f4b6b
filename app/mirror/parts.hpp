// The pieces of an instrument's published history, and the record of the
// pieces this machine holds.
//
// Every instrument is cut by the same ten-piece split: "archive", "last-year",
// "this-year" and the MONTHLY newest calendar months (labels YYYY-MM), the
// newest ending at midnight UTC at the start of the current day. Taken in
// order the spans tile the time from 0 up to that midnight. A month label
// names the same minutes for as long as it exists; the three coarse names
// move with the date.
//
// parts.json, in each instrument's folder, maps each piece label taken from
// a history server to the digest it was taken at, and "@index" to the
// `created` stamp of the newest listing any piece was taken from. It is
// written whole by the safe writer, keys sorted, text values only; "@index"
// never moves back. Older builds kept it in `<store>/<SYMBOL>/parts.json`:
// that copy is only read, and deleted after the first write.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/mirror/portable.hpp"

namespace tolmar::portable {

// ---- The split ----------------------------------------------------------------

// The newest calendar months, the current one included, that get a piece each.
inline constexpr int MONTHLY = 7;

struct Piece {
  std::string label;
  Span span;
  bool operator==(const Piece&) const = default;
};
// The split in its order: "archive", "last-year", "this-year", the months oldest first.
using Split = std::vector<Piece>;

// The MONTHLY month labels at `now` (unix seconds, truncated), oldest first.
std::vector<std::string> month_labels(double now);
// Midnight UTC at the start of the day that holds `now`.
std::int64_t day_start(double now);
// The split at `now`; without a time, at the clock's.
Split part_bounds(double now);
Split part_bounds();

// The span of `label` in `split`, or nullptr when it has none.
const Span* span_of(const Split& split, std::string_view label);
// Whether `label` has the form of a split's label: "archive", "last-year",
// "this-year" or a month YYYY-MM (01 to 12).
bool label_form(std::string_view label);

// ---- Held pieces --------------------------------------------------------------

inline constexpr std::string_view PARTS_NAME = "parts.json";
// The key of the newest listing's stamp.
inline constexpr std::string_view NEWEST_INDEX = "@index";
// The share of a piece's listed minutes the store must still hold for the
// piece to count as held.
inline constexpr double HELD_SHARE = 0.9;

// parts.json in the instrument's folder.
std::string parts_path(std::string_view symbol);
// The record as held: an object (label to digest, and "@index"), read from
// the instrument's folder, else from the legacy location; empty when
// neither reads. Never throws.
json parts_held(std::string_view symbol);
// Replaces the instrument's parts.json with `record` (keys sorted, indented
// by 2, ASCII) through the safe writer, making the folder. Every writer of
// the record goes through here.
void write_parts(std::string_view symbol, const json& record);

namespace detail {

// Unix seconds of 00:00 UTC on the first day of that month.
std::int64_t at(int year, int month = 1);
// The legacy parts.json, `<store>/<SYMBOL>/parts.json`, or empty for a
// symbol that is not a plain name (it never had one).
std::string legacy_parts_path(std::string_view symbol);
// Records that piece `part` was taken at digest `sha` from a listing stamped
// `created` ("@index" rises to it, never falls), then deletes the legacy
// copy and its folder when it is empty (silently, one attempt).
void remember_part(std::string_view symbol, std::string_view part, std::string_view sha,
                   std::string_view created = {});
// `have` less the pieces of `entry` whose minutes the store no longer holds:
// a held label of the current split whose listed `bars` (a whole number
// above 0) the store holds less than HELD_SHARE of in its span.
json still_held(std::string_view symbol, const json& have, const json& entry);

}  // namespace detail
}  // namespace tolmar::portable
