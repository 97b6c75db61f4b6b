// Stored history handed to MetaTrader 5, so that a trader can run an expert
// in MetaTrader's own Strategy Tester on exactly the bars this program keeps.
//
// `export_bars` writes two files into the export folder: the bars as
// `<SYMBOL>_<TF>.csv` in MetaTrader's bar-import layout, and an MQL5 script
// `Import_<SYMBOL>.mq5` that builds a custom symbol `<SYMBOL>.QV` from them.
// `send` also finds the MetaTrader 5 terminals of the user, copies both
// files into the chosen one's data folder and has its MetaEditor compile
// the script, because MetaTrader's Navigator lists compiled scripts only.
//
// MetaTrader runs here under wine: its data folders are looked for in
// $APPDATA/MetaQuotes/Terminal when APPDATA is set, else in every user's
// roaming folder of the wine prefix. Nothing is kept between calls: the
// terminals are found afresh every time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::mt5 {

// The refusals of an export (store::ValueError sentences).
inline constexpr std::string_view NOT_A_TIMEFRAME = "that is not a timeframe";
inline constexpr std::string_view NO_BARS = "no downloaded bars for that symbol and range";

// Why a sent export is not installed in MetaTrader.
inline constexpr std::string_view NO_TERMINAL = "no MetaTrader 5 found on this computer";
inline constexpr std::string_view TERMINAL_GONE =
    "that MetaTrader is not on this computer any more";
inline constexpr std::string_view COPY_REFUSED =
    "this system would not let the files be copied into its folders";
inline constexpr std::string_view NO_EDITOR = "MetaEditor was not found beside that terminal";
inline constexpr std::string_view NOT_COMPILED = "the script did not compile";
inline constexpr std::string_view COMPILE_TIMED_OUT = "MetaEditor did not finish in three minutes";
inline constexpr std::string_view NO_EX5 = "MetaEditor produced no .ex5";
inline constexpr std::string_view NO_OPENER = "no folder opener on this system";

// The end of the 32-bit time range: an export's `t1` of 0 reads to it.
inline constexpr std::int64_t END_OF_TIME = 2147483647;
// How long MetaEditor may take over one compile.
inline constexpr double COMPILE_LIMIT = 180;
// MetaEditor's names in an installation folder, the 64-bit one first.
inline constexpr std::string_view EDITOR_NAMES[] = {"MetaEditor64.exe", "metaeditor64.exe",
                                                    "metaeditor.exe"};
// The test file the diagnosis writes and removes.
inline constexpr std::string_view WRITE_TEST = "_write_test.tmp";
// Bars read from the store at a time while the CSV is written.
inline constexpr std::int64_t SLICE = 65536;

// The export folder (paths::export_dir), asked afresh on every call.
std::string export_dir();

// Writes the bars of `symbol` (any case) and timeframe `tf` ("" for M1)
// with t0 <= t < t1 (t1 0: to the end) and the import script into the
// export folder, each replacing a file of its name. Answers {dir, csv,
// script, bars, first, last}. Throws catalog::KeyError for a symbol the
// catalogue lacks, store::ValueError NOT_A_TIMEFRAME for a timeframe not
// written the one way, NO_BARS before anything is written when the range
// holds none; the disk's errors pass as they come.
json export_bars(std::string_view symbol, std::string_view tf = "M1", std::int64_t t0 = 0,
                 std::int64_t t1 = 0);

// One MetaTrader 5 data folder.
struct Terminal {
  std::string id;    // the data folder's own name
  std::string name;  // the installation folder's last component, else the id's first 8 characters
  std::string data;  // the data folder
  std::string install;       // the installation folder on this system, or empty
  std::string editor;        // MetaEditor in it, or empty
  std::string files;         // MQL5/Files
  std::string scripts;       // MQL5/Scripts
  std::int64_t touched = 0;  // the data folder's modification time, whole seconds; 0 unknown
  std::string prefix;        // the wine prefix its programs run in
};

// Every MetaTrader 5 terminal of the user, the most recently touched first.
// Never throws.
std::vector<Terminal> terminals();

// Exports, then places both files into the terminal with id `terminal`
// (blank: the most recently touched) and compiles the script there.
// Answers the export's record with `placed`, `terminal`, `terminalId`,
// `installed` and `ex5` or `why`. Only the export's refusals throw.
json send(std::string_view symbol, std::string_view tf = "M1", std::int64_t t0 = 0,
          std::int64_t t1 = 0, std::string_view terminal = "");

// Makes the export folder (its failure throws) and opens it in the desktop's
// file browser: {ok, dir} plus `error` when it could not.
json reveal();

// What the export depends on: {version, dir, os, writable, folder_exists,
// error, files, terminals}. Never throws.
json diagnose();

namespace detail {

// The import script's text.
std::string mq5_script(std::string_view symbol, std::string_view csv, int digits, double point);
// One bar as a CSV line, ended by a line feed; appended to `out`, or answered.
void append_csv_line(std::string& out, std::uint32_t t, std::int32_t o, std::int32_t h,
                     std::int32_t l, std::int32_t c, std::uint32_t sp, std::uint32_t v, int digits,
                     double point);
std::string csv_line(std::uint32_t t, std::int32_t o, std::int32_t h, std::int32_t l,
                     std::int32_t c, std::uint32_t sp, std::uint32_t v, int digits, double point);
// The text of a file MetaTrader wrote: UTF-16 when it begins with that
// byte-order mark, or has none and an even length holding a zero byte;
// else UTF-8 without its mark; nullopt when it cannot be decoded.
std::optional<std::string> decode_written(std::string_view bytes);
// The installation folder that `origin.txt` in `data` names, as a path of
// this system; empty when there is none that can be read or mapped.
// `name` gets its last component.
std::string read_origin(const std::string& data, const std::string& prefix,
                        std::string* name = nullptr);
// MetaEditor's path in an installation folder, or empty.
std::string editor_in(const std::string& install);
// Compiles `source` with `editor` through wine in `prefix`, killed after
// `limit` seconds: {ok, result, ex5} or {ok: false, error}.
json compile(const std::string& editor, const std::string& source, const std::string& prefix,
             double limit = COMPILE_LIMIT);
// An error as "<kind>: <message>".
std::string kind_and_message(const std::exception& e);

}  // namespace detail
}  // namespace tolmar::mt5
