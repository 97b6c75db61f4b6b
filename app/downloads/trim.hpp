// The history trim: an instrument keeps only its last years, and the cut
// periods become downloadable again. Besides M1.bin (and what is rebuilt
// from it), the trim rewrites the two records of what an instrument holds:
// the download record manifest.json, and the held pieces parts.json of the
// history servers. Without those rewrites the cut years could never be
// fetched back.
//
// The trim runs from the trim tool only (tools/trim.cpp); the program never
// calls it.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dates.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::trim {

// Seconds of a year of history: 365.25 days.
inline constexpr double YEAR = 31557600;
// The tool's description in its help (a console text, English only).
inline constexpr char DESCRIPTION[] =
    "Keep only the recent part of an instrument's history, and free the rest.";

// Keeps the minutes of the last `years` (fractions allowed) of `symbol` and
// answers {"symbol", "before", "after", "bars"} and then "unchanged": true
// when no minute lay before the cut, or "dropped" when minutes went. Under
// the instrument's writer the download units and held pieces that begin
// before the cut are forgotten first, then M1.bin is cut and the rest
// rebuilt from it: a trim that dies midway costs at worst a needless
// download. An instrument without minutes, or without any before the cut,
// is not touched at all.
json trim(std::string_view symbol, double years);

// The instruments whose folder holds M1.bin, by symbol (or by the folder's
// name when no catalogue symbol has it), sorted.
std::vector<std::string> downloaded();

// The trim tool: [SYMBOL ... | all] [--years N] [--list]. Answers the
// process's status: 0, 1 after a trim that failed, 2 for a command line it
// cannot read.
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

namespace detail {

// Forgets the download units that begin before `cutoff` (by date; a unit
// whose name does not read in its source's form stays) and writes the
// record back with "done" and "empty" sorted and the surviving stamps.
void forget_before(std::string_view symbol, const dates::Date& cutoff);
// Forgets the held pieces that begin before `cut` (unix seconds) in the
// present split; writes parts.json only when something went.
void forget_pieces_before(std::string_view symbol, std::int64_t cut);
// The bytes of the files directly in the instrument's folder.
std::int64_t size_of(std::string_view symbol);
// `n` with "," between groups of three digits.
std::string thousands(std::int64_t n);

}  // namespace detail
}  // namespace tolmar::trim
