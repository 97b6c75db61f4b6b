// A MetaTrader setup for the tests: a temporary profile and home, the
// terminals' data folders under a temporary APPDATA, a wine prefix, and a
// stand-in for wine first on the search path. The stand-in maps the Windows
// paths it is given back to this system's, records its arguments and does
// what the file `mode` beside it says:
//   ok     writes the .ex5 and copies `log.bin` to the log, exits 1
//   stale  copies `log.bin` to the log and writes no .ex5, exits 1
//   none   writes nothing, exits 0
//   sleep  sleeps far past any limit
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

// The stand-in itself, one file that the browser tests copy too.
inline const std::string FAKE_WINE = TOLMAR_SOURCE_DIR "/tests/mt5/fake_wine.sh";

// `s` as UTF-16LE with its byte-order mark (ASCII text only).
inline std::string utf16le(const std::string& s) {
  std::string out = "\xFF\xFE";
  for (const char c : s) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

class FakeMt5 {
 public:
  FakeMt5() {
    namespace fs = std::filesystem;
    fs::create_directories(prefix() + "/drive_c");
    fs::create_directories(prefix() + "/dosdevices");
    fs::create_directory_symlink("../drive_c", prefix() + "/dosdevices/c:");
    fs::create_directories(bin());
    fs::copy_file(FAKE_WINE, bin() + "/wine");
    ::chmod((bin() + "/wine").c_str(), 0755);
    mode("ok");
    log(
        utf16le("Compiling 'Import_EURUSD.mq5'\r\nResult: 1 errors, 0 warnings\r\n"
                "Result: 0 errors, 1 warnings, 41 msec elapsed\r\n"));
  }

  std::string appdata() const { return dir_ / "appdata"; }
  std::string prefix() const { return dir_ / "prefix"; }
  std::string bin() const { return dir_ / "bin"; }
  std::string base() const { return appdata() + "/MetaQuotes/Terminal"; }
  std::string export_dir() const { return profile_.base() + "/home/Documents/Tolmar MT5 Export"; }
  const TempProfile& profile() const { return profile_; }

  void mode(const std::string& m) const { put_file(bin() + "/mode", m); }
  void log(const std::string& bytes) const { put_file(bin() + "/log.bin", bytes); }
  // What the stand-in was started with, one argument a line.
  std::string args() const { return read_file(bin() + "/args"); }
  std::string prefix_seen() const { return read_file(bin() + "/prefix"); }

  // A MetaTrader 5 data folder `id` whose origin.txt holds `origin` (none
  // when nullopt), touched at `touched`. An installation folder `C:\<folder>`
  // in the prefix with MetaEditor in it when `editor` names it.
  std::string terminal(const std::string& id, const std::optional<std::string>& origin,
                       std::int64_t touched, const std::string& folder = "",
                       const std::string& editor = "") const {
    namespace fs = std::filesystem;
    const std::string data = base() + "/" + id;
    fs::create_directories(data + "/MQL5");
    if (origin) put_file(data + "/origin.txt", *origin);
    if (!folder.empty() && !editor.empty())
      put_file(prefix() + "/drive_c/" + folder + "/" + editor, "MZ");
    touch(data, touched);
    return data;
  }

  static void touch(const std::string& path, std::int64_t when) {
    utimbuf times{static_cast<time_t>(when), static_cast<time_t>(when)};
    ::utime(path.c_str(), &times);
  }

  // `count` minutes of EURUSD from 2024-01-01 on, in the store.
  static std::vector<store::BAR> eurusd(int count = 5) {
    const std::vector<store::BAR> bars = minutes(1704067200, count, 108512);
    put_bars("EURUSD", "M1", bars);
    return bars;
  }

 private:
  TempProfile profile_;
  TempDir dir_;
  ScopedEnv home_{"HOME", profile_.base() + "/home"};
  ScopedEnv appdata_{"APPDATA", dir_ / "appdata"};
  ScopedEnv wineprefix_{"WINEPREFIX", dir_ / "prefix"};
  ScopedEnv path_{
      "PATH", (dir_ / "bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
};

}  // namespace tolmar::test
