// The Dukascopy datafeed: the tick file of one UTC hour.
//
// Address: <base>/<CODE>/<YYYY>/<MM>/<DD>/<HH>h_ticks.bi5, the month counted
// from 00 (January) to 11, day and hour two digits. The file is legacy
// LZMA-alone (13-byte header: properties, dictionary size, uncompressed size,
// which may be all FF for "unknown, ended by a marker"), and decompresses to
// 20-byte big-endian records: milliseconds into the hour (u32), ask and bid
// (u32, the price times the feed's scale), then ask and bid volume (f32). An
// hour without ticks answers 200 with an empty body; an empty body is never
// handed to the decoder.
//
// The feed cannot be reached from where this reader was written: its tests
// prove it against files made to this known layout by the tests themselves
// and served from 127.0.0.1, not against the live feed. The base address is a
// setting for that reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "app/store/tick.hpp"

namespace tolmar::dukascopy {

inline constexpr std::string_view DEFAULT_BASE = "https://datafeed.dukascopy.com/datafeed/";
// Bytes of one record in a decompressed hour file.
inline constexpr std::size_t RECORD = 20;
// The most bytes an hour file may decompress to; more is no tick file.
inline constexpr std::size_t MOST_BYTES = 64u << 20;

// The feed's address; DEFAULT_BASE unless set.
std::string base_url();
// Points the reader at `url` (tests point it at their own server); the empty
// text puts DEFAULT_BASE back.
void set_base_url(std::string url);

// The power of ten the feed scales the instrument's prices by: its own scale
// when the catalogue gives one, else the feed's known scale for its code,
// else 100000 for a forex pair not ending in JPY or HUF, else 1000.
int scale_for(const catalog::Instrument& inst);

// The ticks of the UTC hour starting at `hour` (its fields read as UTC) of
// the instrument `code` at the feed, in time order, prices in steps of
// `point`: t = the hour's start + milliseconds div 1000. Throws net::NotFound
// when the feed has no file for the hour, net::WrongAnswer for a body that
// is no tick file, an Error for a file that arrived cut short, and the
// network client's errors.
std::vector<ticks::TICK> fetch_hour_ticks(const std::string& code, const store::DateTime& hour,
                                          double point, int scale);

namespace detail {

// The address of the hour file under `base`.
std::string hour_url(std::string_view base, std::string_view code, const store::DateTime& hour);
// The decompressed bytes of an LZMA-alone file. Throws net::WrongAnswer for
// bytes that are no such file (or decompress past MOST_BYTES), an Error
// "the tick file arrived cut short" for one whose stream ends early.
std::string unpack(std::string_view file);
// The ticks of decompressed records of the hour starting at `hour_start`:
// each price divided by `scale`, then by `point`, rounded to the nearest step
// (halves to even). Throws an Error "the tick file arrived cut short" for a
// length that is no multiple of RECORD, net::WrongAnswer for a price that
// does not fit a step count.
std::vector<ticks::TICK> read_records(std::string_view raw, std::int64_t hour_start, double point,
                                      int scale);

}  // namespace detail
}  // namespace tolmar::dukascopy
