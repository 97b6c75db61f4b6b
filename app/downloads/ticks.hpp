// The real ticks of single hours, fetched on demand from the tick source and
// kept beside the instrument's history.
//
// The replay walks a minute through four assumed quotes; for the minute being
// traded the real ticks do better. The source serves one UTC hour per file,
// so the hour the replay asks for is fetched once, written to
// `<instrument folder>/ticks/<YYYY-MM>/<DD-HH>.bin`, and read from the disk
// ever after. Everything here degrades in the open: an instrument without a
// tick source, an hour without a file, a network that cannot reach the source
// all answer an hour without ticks, with the reason in `how`.
//
// One fetch per instrument and hour runs at a time: other requests for the
// same hour wait for it (at most WAIT seconds) and take its rows directly.
// The one lock of this module guards only the remembered misses and the
// fetches in flight and is never held during file or network work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/tick.hpp"

namespace tolmar::ticks {

inline constexpr std::int64_t HOUR = 3600;
// Moments at or past this (2^33) are not read.
inline constexpr std::int64_t WHEN_LIMIT = 8589934592;
// The longest a request waits for another request's fetch of its hour.
inline constexpr double WAIT = 300;
inline constexpr std::string_view NOT_READABLE = "That was not readable.";

// The answer's `how`: where the rows came from, or why there are none.
inline constexpr std::string_view FROM_CACHE = "cache";
inline constexpr std::string_view FETCHED = "fetched";
inline constexpr std::string_view NOT_AVAILABLE = "not available";
inline constexpr std::string_view NOT_FETCHED = "could not be fetched";
inline constexpr std::string_view NO_SOURCE = "this instrument has no tick source";
inline constexpr std::string_view NOT_PUBLISHED = "no ticks published for this hour";

// The answer for one hour.
struct Reply {
  std::string symbol;     // upper case
  std::int64_t hour = 0;  // unix seconds of the hour's start
  std::size_t ticks = 0;  // rows, 0 when there are none
  std::string how;
  std::optional<std::vector<TICK>> rows;  // nothing when no rows came at all
};

// The start of the UTC hour holding `when`. Refusal NOT_READABLE unless
// 0 <= when < WHEN_LIMIT.
std::int64_t hour_of(std::int64_t when);
// The hour file of `symbol` (any case) for the hour starting at `hour`.
std::string path_for(std::string_view symbol, std::int64_t hour);
// The rows of the hour file, or nothing when it cannot be read. A damaged
// file (empty, a length that is no multiple of 12, a first row of twelve
// zero bytes) is deleted, so the hour is fetched again.
std::optional<std::vector<TICK>> cached(std::string_view symbol, std::int64_t hour);
// The ticks of the hour holding `when`, from the disk or from the source.
// Throws what hour_of throws, catalog::KeyError for a symbol the catalogue
// lacks, and the error of a failed write of the hour file.
Reply get(std::string_view symbol, std::int64_t when);
// Forgets every hour remembered as having no ticks, so they are asked of the
// source again.
void forget_misses();

namespace detail {

// Writes the hour file: `<file>.part`, forced to the disk, renamed over the
// file; the month folder is made when missing.
void save(std::string_view symbol, std::int64_t hour, const std::vector<TICK>& rows);
// Asks the source for the hour (this request is the one fetching it).
Reply fetch_hour(const std::string& symbol, std::int64_t hour);

// Whether the hour is remembered as having no ticks.
bool is_missing(std::string_view symbol, std::int64_t hour);
// How many requests wait on the fetch of the hour now in flight (0 when none).
int waiting(std::string_view symbol, std::int64_t hour);
// Replaces WAIT (tests); a value of 0 or less puts WAIT back.
void set_wait(double seconds);
// Forgets the misses and puts WAIT back; for tests.
void reset();

}  // namespace detail
}  // namespace tolmar::ticks
