// Download units and the manifest: what a download of an instrument is made
// of, and the record of what has been fetched, so that an interrupted
// download resumes where it stopped and a finished unit is never fetched
// twice.
//
// A unit is a calendar period in UTC, named by a key whose form follows the
// instrument's source: a year "YYYY" (histdata), a month "YYYY-MM"
// (binance), a day "YYYY-MM-DD" (dukascopy). All keys of one instrument
// have one form, so their order as text is their order in time.
//
// manifest.json, in the instrument's folder, is one JSON object on one line:
//   {"done": [keys, ascending], "empty": [keys, ascending], "at": {key: unix seconds}}
// "done" the units whose fetch succeeded (with or without bars), "empty"
// the units the source said it does not have, "at" when each was last
// fetched. A unit fetched before its source had published all of it is
// fetched again once the source has finished with it (its settle time).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dates.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::fetch {

// Seconds a stamp may lie ahead of the clock and still count.
inline constexpr double FUTURE_SLACK = 3600;
inline constexpr std::string_view MANIFEST_NAME = "manifest.json";

// The path of the instrument's manifest.json; the folder need not exist.
std::string manifest_path(std::string_view symbol);
// The manifest, always holding "done" and "empty" (arrays) and "at" (an
// object). A file that is missing, cannot be read, is not UTF-8 JSON or
// holds no object reads as an empty one; a member of another type than
// these counts as empty. Other members pass on unchanged. Never throws for
// the file's sake.
json read_manifest(std::string_view symbol);
// Replaces manifest.json whole with `m` on one line (", " and ": ",
// ASCII), making the folder; the map is written as it is. Throws the
// failure of the write, the old file then staying whole.
void write_manifest(std::string_view symbol, const json& m);

// The unit keys covering `start` to `end` (both included, calendar dates;
// by default the instrument's first year and today) in order: the start
// held to the first year, the end to today; Saturdays left out of day
// units, months before the pair's first month out of month units. Throws
// catalog::KeyError for an unknown symbol and an Error "unknown source
// '<source>'" for a source this program does not read.
std::vector<std::string> plan(std::string_view symbol,
                              std::optional<dates::Date> start = std::nullopt,
                              std::optional<dates::Date> end = std::nullopt);
// The units still growing: this year (histdata), this month (binance), or
// today and the three days before it.
std::set<std::string> volatile_units(std::string_view symbol);
// Unix seconds after which a fetch of `unit` is final: for a year, 5
// February of the next year; for a month, the fourth day of the next; for a
// day, four days after its start. 0 for a key that does not read in its
// source's form.
double settled_after(std::string_view symbol, std::string_view unit);
// `units` less those the manifest records as finished, in the order given.
std::vector<std::string> pending(std::string_view symbol, const std::vector<std::string>& units);

namespace detail {

// The first day the unit `key` covers, read in the form of `source`;
// nullopt when it does not read that way.
std::optional<dates::Date> unit_start(std::string_view source, std::string_view key);

}  // namespace detail
}  // namespace tolmar::fetch
