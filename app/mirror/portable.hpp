// History bundles: one ZIP file that carries the stored history of one or
// more instruments from one machine to another, and the shape of every piece
// a history server publishes.
//
// A bundle's first member is bundle.json, its description; then, per
// instrument, `<SYMBOL>/M1.bin` (raw bar records), `<SYMBOL>/manifest.json`
// (the download record) and, in a whole bundle, `<SYMBOL>/meta.json`. A
// bundle limited to a span of time (a piece) is reproducible: the same
// minutes always give the same bytes and the same digest.
//
// Reading trusts nothing: the bytes may come from anyone. No member name
// ever becomes a path, the central directory is checked before anything is
// inflated, and an instrument's members are checked before it is merged, so
// an instrument is merged whole or not at all. Import merges and never
// writes over: minutes already stored win.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"
#include "app/core/zip.hpp"
#include "app/store/portable.hpp"

namespace tolmar::portable {

// ---- The format ---------------------------------------------------------------

inline constexpr std::string_view SUFFIX = ".qvdata";
inline constexpr std::string_view MANIFEST = "bundle.json";
// The files of an instrument folder that travel in a bundle, in name order.
inline constexpr std::array<std::string_view, 3> SENDABLE = {"M1.bin", "manifest.json",
                                                             "meta.json"};
inline constexpr std::string_view MINUTES_NAME = "M1.bin";
inline constexpr std::string_view RECORD_NAME = "manifest.json";
// A span's end at or past this carries the download record whatever the date.
inline constexpr std::int64_t OPEN_END = 2147483647;
// A span ending no earlier than this many seconds ago carries the download record.
inline constexpr std::int64_t RECORD_RECENT = 259200;

// ---- What a reader accepts ----------------------------------------------------

inline constexpr std::size_t MOST_MEMBERS = 65535;
// bundle.json and each manifest.json, as declared.
inline constexpr std::uint64_t MOST_DESCRIPTION = 64ull << 20;
// Each M1.bin, as declared.
inline constexpr std::uint64_t MOST_MINUTES = 2ull << 30;
inline constexpr std::size_t MOST_INSTRUMENTS = 65535;
// What bundle.json and each manifest.json may build as they are read,
// besides their bytes (jsonio::Most): bytes alone let a few megabytes of
// "{}," or "0," take a gigabyte. A description lists at most
// MOST_INSTRUMENTS entries of at most 15 values each (the entry, six names
// and their values, a span's two ends), some 983,000 in all; a download
// record names each unit at most three times (in "done" or "empty", and its
// stamp's name and value). Twice the largest description leaves room for
// members another writer adds, and holds the memory to some 130 MB.
inline constexpr std::size_t MOST_DESCRIPTION_VALUES = 2u << 20;
// A symbol's bytes in a description.
inline constexpr std::size_t MOST_SYMBOL = 64;
// The inflated bytes one packed byte of a member may give. Bar records,
// whose stamps rise minute by minute, pack some 3 to 14 times, download
// records about as well; only a member made to take memory packs hundreds
// of times.
inline constexpr std::uint64_t MOST_RATIO = 64;
// A member that declares no more than this may pack any way.
inline constexpr std::uint64_t RATIO_FREE = 1ull << 20;

// What one import takes at most of each member, as declared, and what it
// must find. A bundle from a file keeps the limits above; a history
// server's piece is held to what its listing says of it.
struct Bounds {
  std::uint64_t minutes = MOST_MINUTES;          // each M1.bin
  std::uint64_t description = MOST_DESCRIPTION;  // bundle.json and each manifest.json
  // The fewest usable minutes (distinct, as a merge keeps them) each
  // instrument taken must bring; 0 for any. With it, a bundle that lists
  // none of the instruments asked for is refused too.
  std::int64_t least_bars = 0;
};

// ---- Sentences ------------------------------------------------------------------

inline constexpr std::string_view NONE_DOWNLOADED_SAID = "none of those instruments are downloaded";
inline constexpr std::string_view NOT_OURS_SAID = "this is not a Tolmar history file";
// Followed by the member name.
inline constexpr std::string_view ESCAPES_SAID = "refusing a path that escapes the store: ";
// Followed by what is wrong and where.
inline constexpr std::string_view DAMAGED_FILE_SAID = "This history file is damaged: ";

// A bundle whose content this copy will not take: the sentence says what is
// wrong and where. `stored` holds the result rows of the instruments merged
// whole before the refusal (the sentence names them too).
class BadBundle : public Refusal {
 public:
  explicit BadBundle(const std::string& sentence, json stored = json::array())
      : Refusal("BadBundle", sentence), stored_(std::move(stored)) {}
  const json& stored() const noexcept { return stored_; }

 private:
  json stored_;
};

// ---- Export ---------------------------------------------------------------------

// Called after each instrument: how many are done (from 1), of how many, which.
using OnProgress =
    std::function<void(std::int64_t n, std::int64_t total, const std::string& symbol)>;

// Unix seconds, the end excluded.
struct Span {
  std::int64_t start = 0, end = 0;
  bool operator==(const Span&) const = default;
};

struct Exported {
  std::string path;  // absolute
  std::int64_t bytes = 0;
  std::string sha;   // the first 16 lower-case hexadecimal digits of the SHA-256 of the file
  json instruments;  // the entries of bundle.json
};

// A file's digest as bundles and listings give it: the first 16 lower-case
// hexadecimal digits of the SHA-256 of its bytes.
std::string digest_of(std::string_view bytes);

// Writes the stored instruments among `symbols` (any case; a repeated one
// once; one without a folder dropped) into one bundle at `dest` (".qvdata"
// added when the name has no extension; its folder made). With `span`, only
// the minutes in it go in, and the bundle is reproducible. The file is
// written member by member beside `dest` and moved over it in one step: on
// any failure `dest` stays as it was and nothing is left beside it. Refusal
// "none of those instruments are downloaded" when none is kept; nothing is
// written then.
Exported export_bundle(const std::vector<std::string>& symbols, const std::string& dest,
                       const OnProgress& progress = {}, std::optional<Span> span = std::nullopt);

// ---- Reading and import -----------------------------------------------------------

// Bytes of a bundle held in memory, read where they lie.
struct InMemory {
  std::string_view bytes;
};
// A bundle: a file path, or bytes in memory.
using Source = std::variant<std::string, InMemory>;

// The bundle's description, bundle.json, as it stands. zip::Damaged when the
// source is no ZIP archive; Refusal "this is not a Tolmar history file"
// without bundle.json; BadBundle when it cannot be read as a description.
json info(const Source& source);

// Folds the bundle's instruments into the bar store: every instrument the
// description lists, or with `only` those whose symbol equals `symbol`
// ignoring case. Answers {"instruments": [{symbol, bars, added} ...]}.
// Refusals before anything is merged: zip::Damaged, the two sentences above,
// BadBundle. An instrument that turns out damaged is refused (BadBundle)
// before it is merged; those before it stay merged. Store failures pass on
// where they happen. Every member is held to `bounds` and packs no tighter
// than MOST_RATIO (above RATIO_FREE) before anything of it is inflated.
json import_bundle(const Source& source, const OnProgress& progress = {},
                   std::string_view symbol = {}, bool only = false, const Bounds& bounds = {});

namespace detail {

// Whether a file of an instrument folder travels in a bundle (exact names).
bool worth_sending(std::string_view name);

// The bundle opened for reading: a file by libzip from the file, bytes where they lie.
std::unique_ptr<const zip::Reader> open(const Source& source);

// Whether member `name`, joined to the absolute folder `store` and normalised
// ("." and ".." resolved, "/" and "\" both separators, a leading "/" or a
// drive letter absolute), is the folder or lies below it. Works on the text
// alone, by components.
bool inside(std::string_view store, std::string_view name);

// A member name as a sentence shows it: control characters and bytes outside
// ASCII as \xNN.
std::string shown_name(std::string_view name);

// What an import will take, worked out from the bytes alone: the description
// and the symbols wanted, in order, spelled as the description spells them.
struct Survey {
  json description;
  std::vector<std::string> wanted;
};
// Reads and checks everything that can be checked before a merge: the central
// directory, the description, every member name against `store` (absolute),
// the declared sizes of the wanted instruments' members against `bounds`
// and MOST_RATIO.
Survey survey(const zip::Reader& bundle, std::string_view store, std::string_view symbol, bool only,
              const Bounds& bounds = {});

// One instrument's members, inflated and checked.
struct Parcel {
  std::optional<std::string> minutes;  // M1.bin: whole bar records
  std::optional<json> record;          // manifest.json, parsed
};
// BadBundle (naming the member) when a member does not read whole within
// `bounds`, is not what it must be, or brings fewer minutes than
// `bounds.least_bars`.
Parcel unpack(const zip::Reader& bundle, std::string_view symbol, const Bounds& bounds = {});

// The download record `current` with `incoming` folded in: `done` and
// `empty` the sorted unions of their texts, `at` the larger stamp of each
// unit (a side without it, or with no number, counting 0), as floats.
json folded_record(const json& current, const json& incoming);
// Folds `incoming` into the instrument's manifest.json under its writer.
void merge_manifest(std::string_view symbol, const json& incoming);

// The instrument's download record, manifest.json, read leniently: an empty
// record ({"done": [], "empty": [], "at": {}}) when the file is missing or
// is not a JSON object; the three members always present.
json read_record(std::string_view symbol);
// Replaces manifest.json with `record` on one line, making the folder.
void write_record(std::string_view symbol, const json& record);

}  // namespace detail
}  // namespace tolmar::portable
