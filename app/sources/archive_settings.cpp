/*
 * Works out the archive settings in force by laying three layers over each other: the built-in
 * defaults, the environment's pairs, then the overrides. The overrides are the one shared state,
 * kept behind a mutex and handed out as a copy. The environment is not cached, so two calls may
 * give different settings.
 */
#include "app/sources/archive_settings.hpp"

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "app/profile/folders.hpp"
#include "app/sources/csv.hpp"

namespace tolmar::archive {
namespace {

struct Held {
  std::mutex lock;
  Overrides overrides;
};
// The object is never deleted, so it can still be used while other statics are being destroyed at
// exit.
Held& held() {
  static Held& h = *new Held();
  return h;
}

bool is_web_address(std::string_view url) {
  return url.starts_with("http://") || url.starts_with("https://");
}

}  // namespace

// Splits each pair at its first "=", so an address may hold further ones, but not a comma or
// blank. "clock=est,empty_retries=11" sets the clock and leaves the retries at 2. A repeated name
// takes its last valid value.
Settings parse_settings(std::string_view spec) {
  Settings s;
  std::string words(spec);
  for (char& c : words) {
    if (c == ',') c = ' ';
  }
  std::istringstream in(words);
  for (std::string word; in >> word;) {
    const std::size_t eq = word.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = word.substr(0, eq), value = word.substr(eq + 1);
    if (name == "histdata" && is_web_address(value)) {
      s.histdata = value;
    } else if (name == "dukascopy" && is_web_address(value)) {
      s.dukascopy = value;
    } else if (name == "binance" && is_web_address(value)) {
      s.binance = value;
    } else if (name == "clock" && (value == "eu" || value == "est")) {
      s.histdata_clock = value == "eu" ? Clock::eu : Clock::est;
    } else if (name == "empty_retries") {
      const std::optional<std::uint64_t> n = csv::whole(value);
      if (n && *n <= MOST_EMPTY_RETRIES) s.empty_retries = static_cast<int>(*n);
    }
  }
  return s;
}

void set_overrides(Overrides overrides) {
  Held& h = held();
  std::lock_guard hold(h.lock);
  h.overrides = std::move(overrides);
}

Overrides overrides() {
  Held& h = held();
  std::lock_guard hold(h.lock);
  return h.overrides;
}

Settings settings() {
  Settings s;
  if (!paths::FROZEN) {
    if (const char* spec = std::getenv(std::string(SETTINGS_VAR).c_str())) s = parse_settings(spec);
  }
  // One copy is taken under the lock, so the fields below come from the same set of overrides.
  const Overrides o = overrides();
  if (o.histdata) s.histdata = *o.histdata;
  if (o.dukascopy) s.dukascopy = *o.dukascopy;
  if (o.binance) s.binance = *o.binance;
  if (o.histdata_clock) s.histdata_clock = *o.histdata_clock;
  if (o.empty_retries) s.empty_retries = *o.empty_retries;
  return s;
}

}  // namespace tolmar::archive
