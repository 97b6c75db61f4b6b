// The Dukascopy datafeed: the tick file of one UTC hour, and the minute
// candles of one UTC day.
//
// Addresses, under the base address (a setting, archive_settings.hpp):
//   <CODE>/<YYYY>/<MM>/<DD>/<HH>h_ticks.bi5          the ticks of an hour
//   <CODE>/<YYYY>/<MM>/<DD>/BID_candles_min_1.bi5    the bid minutes of a day
//   <CODE>/<YYYY>/<MM>/<DD>/ASK_candles_min_1.bi5    the ask minutes of a day
// the month counted from 00 (January) to 11, day and hour two digits. Every
// file is legacy LZMA-alone (13-byte header: properties, dictionary size,
// uncompressed size, which may be all FF for "unknown, ended by a marker")
// over fixed big-endian records:
//   tick, 20 bytes: milliseconds into the hour (u32), ask, bid (u32, the
//                   price times the feed's scale), ask and bid volume (f32)
//   candle, 24 bytes: seconds into the day (u32), open, close, low, high
//                   (u32, in that order, scaled like ticks), volume (f32)
// A period without data may answer 200 with an empty body; an empty body is
// never handed to the decoder.
//
// The feed cannot be reached from where this reader was written: its tests
// prove it against files made to this known layout by the tests themselves
// and served from 127.0.0.1, not against the live feed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dates.hpp"
#include "app/core/errors.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "app/store/tick.hpp"

namespace tolmar::dukascopy {

inline constexpr std::string_view DEFAULT_BASE = "https://datafeed.dukascopy.com/datafeed/";
// Bytes of one record in a decompressed hour file and day file.
inline constexpr std::size_t RECORD = 20;
inline constexpr std::size_t CANDLE = 24;
// The most bytes an hour file may decompress to; more is no tick file.
inline constexpr std::size_t MOST_BYTES = 64u << 20;
// The most bytes a day of candles may decompress to (a day holds 1440).
inline constexpr std::size_t MOST_DAY_BYTES = 1u << 20;
// Requests of day files in flight at once, over every download of the process.
inline constexpr int DAY_FILES_AT_ONCE = 32;

// A file whose stream or records end early.
class CutShort : public Error {
 public:
  explicit CutShort(const std::string& what) : Error("CutShort", what) {}
};

// The feed's address: the setting in force.
std::string base_url();
// Points the reader at `url` (tests point it at their own server); the empty
// text puts the setting back.
void set_base_url(std::string url);

// The power of ten the feed scales the instrument's prices by: its own scale
// when the catalogue gives one, else 100000 for a forex pair whose symbol
// does not end in JPY or HUF, else 1000.
int scale_for(const catalog::Instrument& inst);

// Every date from `start` to `end`, both included, in order, Saturdays left out.
std::vector<dates::Date> days_in(const dates::Date& start, const dates::Date& end);

// The ticks of the UTC hour starting at `hour` (its fields read as UTC) of
// the instrument `code` at the feed, in time order, prices in steps of
// `point`: t = the hour's start + milliseconds div 1000. Throws net::NotFound
// when the feed has no file for the hour, net::WrongAnswer for a body that
// is no tick file, CutShort for a file that arrived cut short, and the
// network client's errors.
std::vector<ticks::TICK> fetch_hour_ticks(const std::string& code, const store::DateTime& hour,
                                          double point, int scale);

// The minute bars of one UTC day of `code` from the day's bid and ask
// candle files, both asked at once: the bid candles with `sp` = ask close
// less bid close in steps (never below 0; 0 where the ask has no candle or
// no ask file came) and `v` the bid volume rounded. An empty answer when the
// bid file is not found; a file answered 200 and empty is asked again
// (`empty_retries` of the settings) and then counts as not found. Throws
// CutShort "a file arrived cut short", net::WrongAnswer (no candle file, a
// candle outside the day, a price that does not fit a step count) and the
// network client's errors.
std::vector<store::BAR> fetch_day(const std::string& code, const dates::Date& day, double point,
                                  int scale);

namespace detail {

// The addresses of the hour file and of a day's candle file (`side` "BID"
// or "ASK") under `base`.
std::string hour_url(std::string_view base, std::string_view code, const store::DateTime& hour);
std::string day_url(std::string_view base, std::string_view code, const dates::Date& day,
                    std::string_view side);

// What unpack says of a file that does not read: the words of its errors.
struct FileWords {
  std::string_view cut_short;   // the stream ended early (CutShort)
  std::string_view not_a_file;  // anything else (net::WrongAnswer)
};
inline constexpr FileWords TICK_FILE = {"the tick file arrived cut short",
                                        "the answer is no tick file"};
inline constexpr FileWords CANDLE_FILE = {"a file arrived cut short",
                                          "the answer is no candle file"};

// The decompressed bytes of an LZMA-alone file. Throws net::WrongAnswer for
// bytes that are no such file (or decompress past `most`), CutShort for one
// whose stream ends early.
std::string unpack(std::string_view file, std::size_t most = MOST_BYTES,
                   const FileWords& words = TICK_FILE);
// The ticks of decompressed records of the hour starting at `hour_start`:
// each price divided by `scale`, then by `point`, rounded to the nearest step
// (halves to even). Throws CutShort "the tick file arrived cut short" for a
// length that is no multiple of RECORD, net::WrongAnswer for a price that
// does not fit a step count.
std::vector<ticks::TICK> read_records(std::string_view raw, std::int64_t hour_start, double point,
                                      int scale);

// One candle as the day file holds it.
struct Candle {
  std::uint32_t seconds;  // into the day
  std::uint32_t open, close, low, high;
  float volume;
};
// The candles of a decompressed day file, in time order. Throws CutShort "a
// file arrived cut short" for a length that is no multiple of CANDLE,
// net::WrongAnswer for a candle at or past the day's end.
std::vector<Candle> read_candles(std::string_view raw);
// The bars of the day starting at `day_start` from its bid candles and, when
// an ask file came, its ask candles. Throws net::WrongAnswer for a price that
// does not fit a step count.
std::vector<store::BAR> day_bars(const std::vector<Candle>& bid,
                                 const std::optional<std::vector<Candle>>& ask,
                                 std::int64_t day_start, double point, int scale);

}  // namespace detail
}  // namespace tolmar::dukascopy
