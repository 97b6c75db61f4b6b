// The bar store: every instrument's price history on the local disk as flat
// files of fixed-size binary records, one folder per instrument.
//
// The folder of an instrument lies directly in the history store folder
// (paths::data_dir) and is named by a keyed digest of its symbol, so a person
// who opens the store sees only opaque names. It holds one bar file per
// stored timeframe (M1.bin is the only truth, the other seven are rolled up
// from it), funding.bin for a perpetual, meta.json, and writer.lock.
//
// One writer at a time changes an instrument, across threads and processes
// (`writer`); every bar file is replaced whole by an atomic rename
// (`detail::write_bars`), so readers take no lock and never meet half a file.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/errors.hpp"

namespace tolmar::store {

static_assert(std::endian::native == std::endian::little,
              "the stored records are little-endian and are read and written as they lie");

// ---- Records -------------------------------------------------------------

// One bar, 28 bytes, the same on disk, in memory, on the wire and in the
// page's decoder. Prices are integers in the instrument's price step.
struct BAR {
  std::uint32_t t;  // the bar's open, unix seconds UTC
  std::int32_t o, h, l, c;
  std::uint32_t sp;  // spread in steps, 0 when the source gives none
  std::uint32_t v;   // volume as the source reports it, 0 when none

  bool operator==(const BAR&) const = default;
};
static_assert(sizeof(BAR) == 28 && alignof(BAR) == 4);
static_assert(std::is_trivially_copyable_v<BAR>);

// One funding stamp of a perpetual, 12 bytes packed: the rate starts at byte 4.
struct [[gnu::packed]] FUNDING {
  std::uint32_t t;  // the funding moment, unix seconds UTC
  double rate;      // as the source states it

  bool operator==(const FUNDING& o) const { return t == o.t && rate == o.rate; }
};
static_assert(sizeof(FUNDING) == 12);
static_assert(std::is_trivially_copyable_v<FUNDING>);

// The raw bytes of records, as they are written.
template <typename Record>
std::string_view bytes_of(std::span<const Record> records) {
  return {reinterpret_cast<const char*>(records.data()), records.size_bytes()};
}
// The whole records that `bytes` holds, copied out; a trailing partial
// record is ignored.
template <typename Record>
std::vector<Record> records_of(std::string_view bytes) {
  std::vector<Record> out(bytes.size() / sizeof(Record));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(Record));
  return out;
}
// How many whole records of a kind a file of `size` bytes holds.
template <typename Record>
constexpr std::uint64_t record_count(std::uint64_t size) {
  return size / sizeof(Record);
}

// ---- Timeframes and constants ---------------------------------------------

inline constexpr int MINUTE = 60;

struct Timeframe {
  std::string_view name;
  int seconds;
};
// The eight timeframes kept on disk, in order; M1 first.
inline constexpr std::array<Timeframe, 8> TIMEFRAMES = {{
    {"M1", 1 * MINUTE},
    {"M5", 5 * MINUTE},
    {"M15", 15 * MINUTE},
    {"M30", 30 * MINUTE},
    {"H1", 60 * MINUTE},
    {"H4", 240 * MINUTE},
    {"D1", 1440 * MINUTE},
    {"W1", 10080 * MINUTE},
}};
inline constexpr std::array<std::string_view, 8> TF_ORDER = {"M1", "M5", "M15", "M30",
                                                             "H1", "H4", "D1",  "W1"};
// The seconds one bar of a stored timeframe spans, or nothing for any other name.
std::optional<int> timeframe_seconds(std::string_view tf);
bool is_stored_timeframe(std::string_view tf);

// Seconds of pauses a rename over a file held open elsewhere is retried.
inline constexpr double REPLACE_PATIENCE = 20.0;
// Seconds of pauses a writer waits for another process's writer.
inline constexpr double WRITER_WAIT = 3600;
// Minutes: a run of this many flat, zero-volume minutes is filler.
inline constexpr int FILLER_RUN = 60;

// The names of an instrument folder's files besides the bar files.
inline constexpr std::string_view META_NAME = "meta.json";
inline constexpr std::string_view FUNDING_NAME = "funding.bin";
inline constexpr std::string_view LOCK_NAME = "writer.lock";

// ---- Errors --------------------------------------------------------------

// Another writer holds the instrument and the caller asked not to wait; the
// text is the symbol in upper case.
class WriterBusy : public Error {
 public:
  explicit WriterBusy(const std::string& symbol) : Error("WriterBusy", symbol) {}
};

// A value the store refuses to turn into stored data; the text is the
// sentence for the user.
class ValueError : public Refusal {
 public:
  explicit ValueError(const std::string& sentence) : Refusal("ValueError", sentence) {}
};

// ---- Conversions ---------------------------------------------------------

// Prices as stored integers: each price divided by `point`, rounded half to
// even. Throws ValueError when a result lies outside 32 bits (or is not a
// number) and, failing that, when a price other than 0 became 0.
std::vector<std::int64_t> scale(std::span<const double> prices, double point);

// A calendar date and time; `utc_offset` is the zone it carries, in minutes
// ahead of UTC, or nothing for a time without a zone.
struct DateTime {
  int year = 1970, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, microsecond = 0;
  std::optional<int> utc_offset{};
  bool operator==(const DateTime&) const = default;
};
// The unix seconds of `dt` with its fields read as UTC: a zone it carries is
// replaced by UTC, not converted, and a fraction of a second is dropped.
std::int64_t to_unix(const DateTime& dt);
// The date and time in UTC (offset 0) of unix seconds `t`, its fraction
// dropped towards zero.
DateTime from_unix(double t);

// ---- Instrument folders --------------------------------------------------

// The 16 lower-case hexadecimal characters that name the folder of `symbol`
// (any letter case): a keyed BLAKE2s digest of the upper-cased symbol under
// the first 32 bytes of the publisher key.
std::string folder_name(std::string_view symbol);
// The catalogue symbol whose folder is named `name` exactly, or empty.
std::string symbol_for_folder(std::string_view name);

// Paths in the instrument's folder. They only compute: no folder is made and
// the symbol is not checked against the catalogue.
std::string sym_dir(std::string_view symbol);
// The bar file of a stored timeframe; any other timeframe name is refused
// with ValueError, so no caller can build a path out of it.
std::string bar_path(std::string_view symbol, std::string_view tf);
std::string meta_path(std::string_view symbol);
std::string funding_path(std::string_view symbol);

// Renames folders that an earlier layout named by their symbol to their
// digest names, once; answers how many were renamed.
int rename_old_folders();

// ---- The writer ----------------------------------------------------------

// Holds one instrument against every other writer, in this process and in
// any other using the same store, for the life of the object. The thread
// that holds an instrument may enter again freely; only the outermost entry
// takes the file lock on writer.lock.
//
// With `wait`, threads of this process wait for each other without limit
// and another process is waited for up to WRITER_WAIT seconds (then a plain
// Error "<SYMBOL>: another writer has held it for an hour"). Without it,
// WriterBusy at once. Errors of making the folder or opening writer.lock
// pass on as they are.
class [[nodiscard]] Writer {
 public:
  explicit Writer(std::string_view symbol, bool wait = true);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  struct Entry;

 private:
  Entry* entry_;
  bool outermost_ = false;
};

inline Writer writer(std::string_view symbol, bool wait = true) { return Writer(symbol, wait); }

namespace detail {

// Bytes of the digest that names a folder, in hexadecimal characters.
inline constexpr int DIGEST_LENGTH = 16;
// How many folder names are remembered.
inline constexpr std::size_t FOLDER_NAME_CACHE = 8192;
// The pause between two tries of another process's file lock.
inline constexpr double WRITER_POLL = 0.05;

// The keyed BLAKE2s digest of `data` under `key` (at most 32 bytes), `size`
// bytes long, as lower-case hexadecimal.
std::string blake2s_hex(std::string_view data, std::string_view key, std::size_t size);

// Forgets every remembered folder name and the back-mapping; for tests that
// change the publisher key.
void forget_folder_names();

// Whether this process holds the file lock of `symbol`'s writer.
bool writer_held(std::string_view symbol);

// ---- Bar file writes -----------------------------------------------------

// Replaces the bar file `path` with `bars` whole, inside the writer of
// `symbol` (waiting): written to `path`.tmp, forced to the disk and renamed
// over the target. On any error the temporary file is removed and the
// target keeps its old content.
void write_bars(const std::string& path, std::span<const BAR> bars, std::string_view symbol);
// Writes `bytes` to `tmp` and moves `tmp` over `path`.
void write_bars_to(const std::string& tmp, const std::string& path, std::string_view bytes);
// Writes a whole file and has it on the disk before its name moves.
void on_disk(const std::string& tmp, std::string_view bytes);
// Renames `tmp` over `dest` in one step, retrying a refused rename (another
// program holds the target) for `patience` seconds of pauses, then syncs the
// folder. After the last refusal: OsError EACCES, Windows error 32, "another
// program holds this file", naming `dest`, the refusal as its cause.
void replace(const std::string& tmp, const std::string& dest, double patience = REPLACE_PATIENCE);

}  // namespace detail
}  // namespace tolmar::store
