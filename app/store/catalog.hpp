// The instrument catalogue: every instrument the program can show, download,
// store and trade, one immutable row per symbol, and the price steps that
// the generated rows learn from their first download.
//
// The catalogue is built once, on first use, from the rows written here and
// from the two generated tables of exchange pairs (crypto_pairs.json and
// perp_pairs.json in the tables folder, as the generators in tools/ write
// them). A table that is missing or cannot be read counts as empty, and the
// catalogue then holds only the built-in rows. After the build nothing
// changes: rows are read from any thread without locks.
//
// Generated rows carry point 0 and digits 0. Their step is measured once and
// settled for good in price-steps.json in the history store folder, shared by
// every process that uses the store; `get` hands out a copy of a row with the
// remembered step filled in.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/errors.hpp"

namespace tolmar::catalog {

// One catalogue row. A change is a new record copied from the old one with
// some fields replaced; the catalogue never changes a row in place. The
// first eight fields must be given.
struct Instrument {
  std::string symbol{};  // upper-case letters and digits, ".P" at the end for a perpetual
  std::string name{};    // shown to the user
  std::string group{};   // one of GROUPS
  double point = 0.0;    // price step; 0.0 on a generated row until its step is measured
  int digits = 0;        // decimals shown; 0 on a generated row until then
  std::string source{};  // "histdata", "dukascopy" or "binance"
  std::string code{};    // the instrument's name at its source
  int first_year = 0;    // the first year of history at the source
  double contract = 100000.0;
  std::string duka{};  // the code at Dukascopy, empty when it carries none
  int duka_scale = 0;  // 0 leaves the divisor to the Dukascopy reader
  std::string quote = "USD";
  std::string first_month{};  // YYYY-MM, generated rows only
  std::string last_month{};   // YYYY-MM, generated rows only
  std::string market{};       // empty for spot, "perp" for a perpetual
  std::string sibling{};      // the same pair's other market, or empty
  bool funded = false;        // a perpetual whose funding history is published

  bool operator==(const Instrument&) const = default;
};

// The market groups in display order, and those the program downloads itself.
inline constexpr std::array<std::string_view, 5> GROUPS = {"forex", "metals", "indices", "energy",
                                                           "crypto"};
inline constexpr std::array<std::string_view, 1> DIRECT_GROUPS = {"crypto"};
bool is_direct_group(std::string_view group);

// A symbol as every catalogue and store operation keys it: upper case.
std::string fold_symbol(std::string_view symbol);

// A symbol the catalogue lacks.
class KeyError : public Error {
 public:
  explicit KeyError(const std::string& what) : Error("KeyError", what) {}
};

// ---- The finished catalogue ------------------------------------------------

// Every row in catalogue order: built-in rows, generated spot rows, perpetuals.
const std::vector<Instrument>& instruments();
// The bare row of `symbol`, matched exactly (upper case as stored), or
// nullptr. Rows of generated instruments still have point 0 here.
const Instrument* find(std::string_view symbol);

// ---- Lookups -------------------------------------------------------------

// The row of `symbol` (any letter case), with its remembered price step and
// the digits that follow from it filled in when the catalogue has none.
// Throws KeyError "unknown instrument '<symbol as given>'".
Instrument get(std::string_view symbol);
// Whether the row that `get` gives still has no step. Throws like `get`.
bool needs_step(std::string_view symbol);
// Whether the program downloads the instrument itself (its group is direct);
// false for a symbol the catalogue lacks.
bool is_direct(std::string_view symbol);
// The symbols of every row the history mirror is expected to carry, in
// catalogue order.
std::vector<std::string> mirrored();

// What downloading one year of an instrument's history roughly costs.
struct Cost {
  double mb_per_year;
  double seconds_per_year;
  double seconds_floor;
  bool operator==(const Cost&) const = default;
};
inline constexpr std::array<std::pair<std::string_view, Cost>, 5> COST = {{
    {"dukascopy", {13.0, 750, 60}},
    {"binance", {19.0, 25, 20}},
    {"histdata_fx", {12.8, 5, 25}},
    {"histdata_metal", {13.0, 5, 25}},
    {"histdata_index", {12.8, 5, 25}},
}};
Cost cost_per_year(const Instrument& inst);

// ---- Remembered price steps ------------------------------------------------

inline constexpr std::string_view STEPS_NAME = "price-steps.json";

// Reads price-steps.json and adds every step this process does not hold yet.
void load_steps();
// Loads the file again when its path, time or size changed since the last
// load (one status query otherwise); answers whether it read it.
bool refresh_steps();
// Settles `point` as the step of `symbol` (any case; not checked against the
// catalogue) for good. A different step already settled, here or in the
// file, is kept, and the offer is written to the event log as refused. The
// caller is not told what happened; a failed write leaves the step in memory.
void remember_step(std::string_view symbol, double point);

namespace detail {

// ---- The catalogue build ---------------------------------------------------

// A row of the generated spot table: code, base, quote, first and last month.
struct PairRow {
  std::string code, base, quote, first, last;
  bool operator==(const PairRow&) const = default;
};
// A row of the generated perpetuals table, with whether funding is published.
struct PerpRow {
  std::string code, base, quote, first, last;
  bool funded = false;
  bool operator==(const PerpRow&) const = default;
};

// A built coin: symbol, name, exchange code, first year, point, digits.
struct Coin {
  std::string_view symbol, name, code;
  int first_year;
  double point;
  int digits;
};
extern const std::array<Coin, 8> CRYPTO;

struct Catalogue {
  std::vector<Instrument> instruments;
  std::unordered_map<std::string, std::size_t> where;  // symbol to position
  const Instrument* find(std::string_view symbol) const;
};

// Builds a catalogue from the built-in rows and the given tables; a missing
// table (nullopt) counts as empty.
Catalogue build(const std::optional<std::vector<PairRow>>& pairs,
                const std::optional<std::vector<PerpRow>>& perps);

// The generated tables' file names and their folder: the tables folder
// beside the program (`tables` under the program's folder).
inline constexpr std::string_view PAIRS_FILE = "crypto_pairs.json";
inline constexpr std::string_view PERPS_FILE = "perp_pairs.json";
std::string tables_dir();
// Makes the catalogue read its tables from `folder`; only before its first use.
void use_tables_dir(std::string folder);

// The tables' data form: a JSON list of rows, each a list of the row's
// columns, one row a line. Reading answers nullopt for a file that is
// missing, unreadable or not exactly that form (a table is used whole or not
// at all).
std::optional<std::vector<PairRow>> read_pairs(const std::string& path);
std::optional<std::vector<PerpRow>> read_perps(const std::string& path);
std::optional<std::vector<PairRow>> parse_pairs(std::string_view text);
std::optional<std::vector<PerpRow>> parse_perps(std::string_view text);
std::string format_pairs(const std::vector<PairRow>& rows);
std::string format_perps(const std::vector<PerpRow>& rows);

// ---- The steps file ------------------------------------------------------

// Steps in the order their symbols first came; a symbol is held once.
using Steps = std::vector<std::pair<std::string, double>>;

// What a read of the steps file found.
struct StepsFile {
  enum class State { Missing, Unreadable, Broken, Read };
  State state = State::Missing;
  Steps steps;  // for Read: the usable members, in file order
};

std::string steps_path();
// Reads the steps file. A member whose value is no number greater than 0 is
// left out alone; a file that is not UTF-8 JSON holding an object (a leading
// byte-order mark is allowed) is Broken; one that is there but cannot be
// opened or read is Unreadable.
StepsFile read_steps_file(const std::string& path);
// The steps map of the file, empty for anything but a read file.
Steps steps_in(const std::string& path);

// The change signature of a file: its path, modification time in
// nanoseconds and size, the two numbers absent when its status is unknown.
struct Signature {
  std::string path;
  std::optional<std::int64_t> mtime_ns, size;
  bool operator==(const Signature&) const = default;
};
Signature stat_steps(const std::string& path);

// The steps file's text for `steps`: one line, ", " and ": ", ASCII.
std::string format_steps(const Steps& steps);

// The lock file that settling holds from its read of the steps file to its
// rename, so that two processes never lose each other's steps, and how long
// a settle waits for it before it leaves the file alone.
std::string steps_lock_path(const std::string& steps_file);
inline constexpr double STEPS_LOCK_WAIT = 20.0;

// The step this process holds for `symbol` (upper case), if any.
std::optional<double> remembered_step(const std::string& symbol);
// The steps this process holds, in order; for tests.
Steps held_steps();
// Forgets every remembered step and the last load; for tests.
void forget_steps();

}  // namespace detail
}  // namespace tolmar::catalog
