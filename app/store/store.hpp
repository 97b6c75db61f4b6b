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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"
#include "app/platform/file_seen.hpp"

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
// Room for records that is not filled when a vector of it grows: what
// `resize` adds is left as it lies, for a read to overwrite (a plain vector
// writes zeros over every new record first, a second pass over all of them).
// Records made with values are made as usual.
template <typename T>
struct Unfilled : std::allocator<T> {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other = Unfilled<U>;
  };
  Unfilled() = default;
  template <typename U>
  Unfilled(const Unfilled<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    std::construct_at(p, std::forward<Args>(args)...);
  }
};
// Bars read from a file into room that is not filled before the read.
using BarRows = std::vector<BAR, Unfilled<BAR>>;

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

// Seconds in one candle of `tf`: a stored name, or a custom length written
// as M or H and a count without sign or leading zero (M up to 1439, H up to
// 23, so no custom length reaches a day); 0 for anything else.
std::int64_t period_of(std::string_view tf);
// Whether `tf` is a timeframe written the one way each length has: its
// stored name where it has one, else H and the hours for whole hours, else
// M and the minutes (so M60, M120, M1440 and H24 are not).
bool canonical(std::string_view tf);

// Week starts: the week of a bar at t is (t + shift) div 604800, and it
// begins at that times 604800 less the shift (unix time 0 was a Thursday).
inline constexpr std::int64_t WEEK = 604800;
inline constexpr std::int64_t WEEK_SHIFT = 259200;         // weeks begin on Monday
inline constexpr std::int64_t WEEK_SHIFT_SUNDAY = 345600;  // weeks begin on Sunday
// The instrument's week shift: Monday weeks for the instruments the program
// downloads itself (crypto), Sunday weeks for every other and for a symbol
// that cannot be looked up. Never throws.
std::int64_t week_shift(std::string_view symbol) noexcept;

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

// ---- Chart clocks ----------------------------------------------------------

// A chart clock: the standard offset in seconds ahead of UTC and the name of
// its daylight rule ("eu", "us", "usc", "ir", "au"), or empty for none.
struct Cut {
  std::int64_t offset = 0;
  std::string rule{};
  bool operator==(const Cut&) const = default;
};
// The clock of a rule text: the standard offset in minutes (-840 to 840, a
// multiple of 30), optionally a colon and a rule name (ir only with 210, au
// only with 600, usc only with -360). Nothing for UTC ("" and "0") and for
// any text outside those limits.
std::optional<Cut> parse_cut(std::string_view text);
// The seconds the clock is ahead of UTC at each of `times`.
std::vector<std::int64_t> cut_offsets(std::span<const std::int64_t> times, const Cut& cut);
std::int64_t cut_offset(std::int64_t t, const Cut& cut);
// Whether candles of `tf` are cut in the clock rather than read in UTC: D1
// and W1 on any clock; a shorter length only on a whole-hour clock and only
// when it does not divide the hour (on such a clock the others start at the
// same instants as in UTC). Never with no clock.
bool cuts(std::string_view tf, const std::optional<Cut>& cut);

// ---- Reading bar files ------------------------------------------------------
//
// Every read opens the file afresh, holds its own handle for the one call
// and takes no lock. A missing file, and a damaged one (its first four bytes
// zero: no stored bar is stamped 0), read as holding no bars. Errors of
// opening or reading a file that is there pass to the caller.

// How many bars the file of `tf` holds.
std::int64_t bar_count(std::string_view symbol, std::string_view tf = "M1");
// The whole file of `tf`, read in one read.
std::vector<BAR> load(std::string_view symbol, std::string_view tf = "M1");
// The bars with t0 <= t < t1, found by binary search on their stamps and
// read in one read: with `limit` only the last `limit` of them, then with
// `head` only the first `head` of what is left (0: no cap; a negative cap
// gives nothing).
std::vector<BAR> window(std::string_view symbol, std::string_view tf, std::int64_t t0,
                        std::int64_t t1, std::int64_t limit = 0, std::int64_t head = 0);
// The same into `out`, emptied first (its room kept).
void window_into(std::vector<BAR>& out, std::string_view symbol, std::string_view tf,
                 std::int64_t t0, std::int64_t t1, std::int64_t limit = 0, std::int64_t head = 0);
void window_into(BarRows& out, std::string_view symbol, std::string_view tf, std::int64_t t0,
                 std::int64_t t1, std::int64_t limit = 0, std::int64_t head = 0);
// How many bars have t0 <= t < t1.
std::int64_t count_between(std::string_view symbol, std::int64_t t0, std::int64_t t1,
                           std::string_view tf = "M1");

// ---- Merging minute bars ----------------------------------------------------

// The rows a bar file can hold: rows stamped 0 or with a price of exactly 0
// are dropped, and a high and low that do not bound the row's four prices
// are set to the highest and lowest of them. Nothing else changes.
std::vector<BAR> sane(std::span<const BAR> bars);
// The records, sorted by time, that are not in a run of FILLER_RUN or more
// filler minutes (flat, no volume, the same close, each 60 s after the one
// before); the order is kept.
std::vector<BAR> drop_filler(std::span<const BAR> bars);
// Folds `incoming` into the instrument's M1.bin under its writer: the rows
// are cleaned (`sane`), one row per minute is kept (the lowest in field
// order), minutes already held keep the held bar, filler runs are taken out
// of the whole (except for instruments the program downloads itself), and
// the file is written anew. Answers how many minutes the file now holds.
// With no row left after cleaning nothing is written.
std::int64_t merge_m1(std::string_view symbol, std::span<const BAR> incoming);

// ---- Instrument meta data ---------------------------------------------------

// meta.json as held: an object, or an empty object when there is none that
// can be read (missing, unreadable, not UTF-8, not JSON, not an object).
json read_meta(std::string_view symbol);
// Replaces meta.json with `meta` (indented by 2, ASCII), making the folder.
void write_meta(std::string_view symbol, const json& meta);
// Under the instrument's writer: rebuilds every derived timeframe from
// M1.bin and rewrites the summary from what is now on disk, keeping the
// members it held (except "source") in their places. Answers what it wrote.
json refresh_meta(std::string_view symbol);

// ---- The roll-up --------------------------------------------------------------

// The clock's offset at any moment.
using OffsetAt = std::function<std::int64_t(std::int64_t)>;

// Folds bars (sorted by time) into candles of `period` seconds: weeks by
// `shift`; lengths that do not divide the day on a grid that restarts every
// midnight, with a short last candle; everything else floored to the period.
// With `offsets` (one per bar: the clock's offset at it) the periods are the
// clock's; with `offset_at` as well, each candle is stamped at its start in
// the offset the clock had when it began. A candle is one run of bars of one
// period: open of the first, close of the last, highest high, lowest low,
// volume summed (clipped to 32 bits) and the floor of the mean spread.
// Where the clock going back makes a run's stamp no later than the candle
// before it, the run is folded into that candle, so the answer always ascends.
std::vector<BAR> aggregate(std::span<const BAR> bars, std::int64_t period,
                           std::int64_t shift = WEEK_SHIFT,
                           std::span<const std::int64_t> offsets = {},
                           const OffsetAt& offset_at = nullptr);

// The minutes (sorted by time) rolled up into every derived timeframe on
// disk, M5 to W1 in TF_ORDER: each the same as aggregate(m1, its seconds,
// shift), at the cost of about one pass over the minutes for all of them.
std::vector<std::vector<BAR>> roll_up(std::span<const BAR> m1, std::int64_t shift = WEEK_SHIFT);

// The bar count of each stored timeframe, in TF_ORDER.
using Counts = std::array<std::pair<std::string_view, std::int64_t>, 8>;
// Rewrites M5.bin to W1.bin from the minutes (loaded from M1.bin when not
// given), in UTC, weeks by the instrument's week shift; an empty roll-up
// writes an empty file. The caller holds the instrument's writer. An error
// of a write passes on; the files already rewritten stay rewritten.
Counts rebuild_timeframes(std::string_view symbol,
                          std::optional<std::span<const BAR>> m1 = std::nullopt);

// ---- Windows of any timeframe ---------------------------------------------------

// The most base-file bars one answer reads.
inline constexpr std::int64_t MOST_SOURCE = 200000;

// What a window read cost: how many bars of a stored file it read.
struct Spent {
  std::int64_t bars = 0;
};

// The candles of `tf` (canonical) with t0 <= t < t1 in the clock `cut`, the
// last `limit` or the first `head` of them: a stored timeframe that is not
// cut straight from its file, anything else rolled up from the largest
// stored file that tiles it. `direct` instruments are always read in UTC.
std::vector<BAR> window_any(std::string_view symbol, std::string_view tf, std::int64_t t0,
                            std::int64_t t1, const std::optional<Cut>& cut, std::int64_t limit = 0,
                            std::int64_t head = 0, bool direct = false, Spent* spent = nullptr);
// The same into `out`, emptied first: a caller that keeps `out` from one
// call to the next (platform::Kept) keeps its room, so a large window read
// again is not taken from the system and handed back each time.
void window_any_into(std::vector<BAR>& out, std::string_view symbol, std::string_view tf,
                     std::int64_t t0, std::int64_t t1, const std::optional<Cut>& cut,
                     std::int64_t limit = 0, std::int64_t head = 0, bool direct = false,
                     Spent* spent = nullptr);
void window_any_into(BarRows& out, std::string_view symbol, std::string_view tf, std::int64_t t0,
                     std::int64_t t1, const std::optional<Cut>& cut, std::int64_t limit = 0,
                     std::int64_t head = 0, bool direct = false, Spent* spent = nullptr);
// Whether window_any reads `tf` on the clock `cut` straight from the file of
// `tf` (a stored timeframe the clock does not cut), rather than rolling it up.
bool read_straight(std::string_view tf, const std::optional<Cut>& cut, bool direct = false);

namespace detail {
class Bars;
}

// A run of one bar file's records with the file held open, closed when the
// run goes: what a straight read of window_any would read, left unread.
class FileRun {
 public:
  FileRun();
  ~FileRun();
  FileRun(FileRun&&) noexcept;
  FileRun& operator=(FileRun&&) noexcept;

  // The open file (-1 when the run holds no records), where the run's bytes
  // begin in it, and how many there are: 28 for each record.
  int fd() const;
  std::int64_t offset() const { return index_ * static_cast<std::int64_t>(sizeof(BAR)); }
  std::int64_t bytes() const { return records_ * static_cast<std::int64_t>(sizeof(BAR)); }
  std::int64_t records() const { return records_; }

 private:
  friend std::optional<FileRun> window_run(std::string_view, std::string_view, std::int64_t,
                                           std::int64_t, const std::optional<Cut>&, std::int64_t,
                                           std::int64_t, bool);
  std::unique_ptr<detail::Bars> bars_;
  std::int64_t index_ = 0;
  std::int64_t records_ = 0;
};
// The records window_any_into would answer for the same ask, as a run of
// their file held open, found as that read finds them (the same search, the
// same checks, the week file brought up to date first); nothing when
// read_straight says no and the answer is rolled up.
std::optional<FileRun> window_run(std::string_view symbol, std::string_view tf, std::int64_t t0,
                                  std::int64_t t1, const std::optional<Cut>& cut,
                                  std::int64_t limit = 0, std::int64_t head = 0,
                                  bool direct = false);
// The roll-up path of window_any: reads at most MOST_SOURCE bars of the base
// file by count (never by span, so a long gap in the history is passed),
// rolls them up, and never serves a candle the count cut through.
std::vector<BAR> window_cut(std::string_view symbol, std::string_view tf, std::int64_t t0,
                            std::int64_t t1, const std::optional<Cut>& cut, std::int64_t limit = 0,
                            std::int64_t head = 0, Spent* spent = nullptr);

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
// write_bars for several files of `symbol` at once: every file is written
// and forced to the disk together (the system can join their syncs), then
// each is renamed over its target in their order and their folders are
// synced once. On an error the files
// before the first that failed are replaced, the rest keep their content,
// and no temporary file is left.
void write_bars_all(std::span<const std::pair<std::string, std::span<const BAR>>> files,
                    std::string_view symbol);
// Writes `bytes` to `tmp` and moves `tmp` over `path`.
void write_bars_to(const std::string& tmp, const std::string& path, std::string_view bytes);
// Writes a whole file and has it on the disk before its name moves.
void on_disk(const std::string& tmp, std::string_view bytes);
// Renames `tmp` over `dest` in one step, retrying a refused rename (another
// program holds the target) for `patience` seconds of pauses, then syncs the
// folder. After the last refusal: OsError EACCES, Windows error 32, "another
// program holds this file", naming `dest`, the refusal as its cause.
void replace(const std::string& tmp, const std::string& dest, double patience = REPLACE_PATIENCE);
// replace without the sync of the folder.
void rename_over(const std::string& tmp, const std::string& dest,
                 double patience = REPLACE_PATIENCE);

// ---- Reading bar files ------------------------------------------------------

// An open refused for lack of permission (Windows refuses one in the instant
// a rename replaces the file) is tried this many times in all, pausing
// OPEN_PAUSE seconds between tries.
inline constexpr int OPEN_TRIES = 15;
inline constexpr double OPEN_PAUSE = 0.02;
// How many leading bytes of a file its fingerprint keeps.
inline constexpr std::size_t LEADING = sizeof(BAR);

// Opens a file to read raw bytes through the file seam, riding out the
// refusals above; the last refusal, and any other failure, is thrown.
int open_to_read(const std::string& path);

// The reader of one bar file for one read operation; never shared between
// threads. Constructing it counts the file (and closes it again); entering
// it opens the file anew and, when the file was replaced in between, counts
// the new one, so every read goes through a handle whose count it knows.
// Constructed HELD, it keeps the handle it counted open instead, already
// entered until it goes: one open for a read that follows at once.
class Bars {
 public:
  struct Held {};
  static constexpr Held HELD{};

  explicit Bars(std::string path);
  Bars(std::string path, Held);
  ~Bars();
  Bars(const Bars&) = delete;
  Bars& operator=(const Bars&) = delete;

  // Leaves the reader when it goes out of scope.
  class [[nodiscard]] Entered {
   public:
    explicit Entered(Bars& bars) : bars_(bars) {}
    ~Entered() { bars_.leave(); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

   private:
    Bars& bars_;
  };
  // Opens the file when it holds bars; throws what the open throws.
  Entered enter();
  void leave() noexcept;

  // Counts the file behind `fd` and keeps its fingerprint.
  void look(int fd);
  // `records` records from `index` on, as raw bytes (fewer at the end of
  // the file); empty for no records or when no handle is open.
  std::string read(std::int64_t index, std::int64_t records) const;
  // The same records appended to `out`; answers how many came.
  std::int64_t read_into(std::vector<BAR>& out, std::int64_t index, std::int64_t records) const;
  std::int64_t read_into(BarRows& out, std::int64_t index, std::int64_t records) const;
  // The stamp of record `index`; 0 when it is not there.
  std::uint32_t stamp(std::int64_t index) const;
  // stamp(count() - 1), kept beside the file's leading bytes while the file
  // stays the same, so a chart's look at an old file need not read it again.
  std::uint32_t last_stamp() const;

  const std::string& path() const { return path_; }
  std::int64_t count() const { return count_; }
  bool is_open() const { return f_ >= 0; }
  // The handle while one is open, else -1.
  int fd() const { return f_; }

 private:
  struct Seen {
    std::array<char, LEADING> leading;  // the first bytes, as many as there are
    std::size_t kept;                   // of them
    std::int64_t size;
    bool operator==(const Seen&) const = default;
  };
  Seen fingerprint(int fd) const;
  template <typename Rows>
  std::int64_t append(Rows& out, std::int64_t index, std::int64_t records) const;
  std::size_t pread_all(void* buf, std::size_t bytes, std::int64_t at, int fd) const;

  std::string path_;
  std::int64_t count_ = 0;
  std::optional<Seen> seen_;
  // What the stat of the last handle fingerprinted said of its file, and
  // that file's last stamp once known.
  mutable platform::FileSeen file_{};
  mutable std::optional<std::uint32_t> last_;
  int f_ = -1;
};

// The index of the first of the first `n` records of an entered reader whose
// stamp is at least `target`, or `n`: a binary search of one-record reads
// (none for a target of 0 or less, which every stamp reaches).
std::int64_t seek_index(const Bars& bars, std::int64_t n, std::int64_t target);

// What this thread has read from bar files so far: read calls and bytes.
struct ReadTally {
  std::uint64_t reads = 0, bytes = 0;
};
ReadTally read_tally();

// ---- The roll-up --------------------------------------------------------------

// Unix seconds of the nth Sunday of a month at 00:00 UTC; nth 0 is the last.
std::int64_t sunday(int year, int month, int nth);
// Puts W1.bin on the instrument's current week start when meta.json says it
// was rolled up on another one; a busy writer and disk errors leave both as
// they were (the next read of W1 tries again).
void w1_current(std::string_view symbol);
// The stored timeframes a roll-up may start from, largest first.
inline constexpr std::array<std::string_view, 5> BASES = {"H1", "M30", "M15", "M5", "M1"};
// The largest base whose length divides both the period and the clock's
// standard offset (a daylight change of an hour keeps every base aligned).
std::string_view base_for(std::int64_t period, const std::optional<Cut>& cut);

}  // namespace detail
}  // namespace tolmar::store
