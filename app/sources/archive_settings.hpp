// Where the public archives are and the two doubtful facts about them that
// are settings rather than code: the clock of HistData's files, and how often
// an empty answer of the day feed is asked again.
//
// A built copy always keeps the defaults. A development run reads changes
// from QUORVANT_ARCHIVES: name=value pairs separated by commas or blanks,
//   histdata=URL  dukascopy=URL  binance=URL   the base addresses
//   clock=eu|est                               HistData's clock
//   empty_retries=N                            0 to 10
// where an unknown name or a value out of its set is passed over. Tests set
// their own values over both (set_overrides).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolmar::archive {

inline constexpr std::string_view SETTINGS_VAR = "QUORVANT_ARCHIVES";
inline constexpr std::string_view HISTDATA_BASE = "https://www.histdata.com";
inline constexpr std::string_view DUKASCOPY_BASE = "https://datafeed.dukascopy.com/datafeed/";
inline constexpr std::string_view BINANCE_BASE = "https://data.binance.vision";
inline constexpr int EMPTY_RETRIES = 2;
inline constexpr int MOST_EMPTY_RETRIES = 10;

// The clock of HistData's file times.
enum class Clock {
  // UTC-5, and UTC-4 in EU summer time, the change made at 19:00 file time
  // on the last Sundays of March and October: what the files show.
  eu,
  // Fixed UTC-5, as the format page says.
  est,
};

struct Settings {
  std::string histdata{HISTDATA_BASE};
  std::string dukascopy{DUKASCOPY_BASE};
  std::string binance{BINANCE_BASE};
  Clock histdata_clock = Clock::eu;
  int empty_retries = EMPTY_RETRIES;  // asks again after an empty 200 of the day feed
};

// The defaults changed by the pairs of `spec`.
Settings parse_settings(std::string_view spec);

// What a test sets; a field given wins over the environment and the defaults.
struct Overrides {
  std::optional<std::string> histdata{}, dukascopy{}, binance{};
  std::optional<Clock> histdata_clock{};
  std::optional<int> empty_retries{};
};
void set_overrides(Overrides overrides);
Overrides overrides();

// The settings in force now (the environment is read on every call).
Settings settings();

}  // namespace tolmar::archive
