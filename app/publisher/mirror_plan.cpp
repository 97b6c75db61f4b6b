// The mirror job's planning: what is published, how much history an
// instrument lacks, and which instruments a run takes in which order.
#include <algorithm>
#include <set>

#include "app/core/clock.hpp"
#include "app/core/dates.hpp"
#include "app/downloads/cli.hpp"
#include "app/downloads/manifest.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/parts.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/publisher/numbers.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::mirror_job {

// The result is keyed by symbol, and a symbol listed twice keeps its later entry. Only
// NothingPublished gives an empty index. Any other error passes on, because choose would take an
// empty index to mean that no instrument was ever published.
json published(const std::string& base_url, std::ostream& out) {
  json listing;
  try {
    listing = portable::mirror_index(base_url);
  } catch (const portable::NothingPublished& e) {
    out << "  nothing usable published yet (" << e.what() << ")\n";
    return json::object();
  }
  json index = json::object();
  if (listing.contains("instruments") && listing["instruments"].is_array()) {
    for (const json& entry : listing["instruments"]) {
      // One entry without a usable symbol fails the whole read. Skipping it would drop the
      // instrument from the index that is written back later.
      if (!entry.is_object() || !entry.contains("symbol") || !entry["symbol"].is_string()) {
        throw MissingKey("symbol");
      }
      index[entry["symbol"].get<std::string>()] = entry;
    }
  }
  out << "  " << index.size() << " instruments already published\n";
  return index;
}

// Counts the planned units that the manifest lists neither as done nor as empty. With 10 planned,
// 6 done and 3 empty the backlog is 1.
std::int64_t backlog(const std::string& symbol) {
  const json manifest = fetch::read_manifest(symbol);
  std::set<std::string> known;
  for (const char* key : {"done", "empty"}) {
    for (const json& unit : manifest[key]) {
      if (unit.is_string()) known.insert(unit.get<std::string>());
    }
  }
  std::int64_t missing = 0;
  for (const std::string& unit : fetch::plan(symbol)) missing += known.count(unit) ? 0 : 1;
  return missing;
}

namespace detail {

// A zero or missing time falls through to the next key. An entry with neither gives 0, so
// age_hours makes it look decades old and it sorts first among the stale.
double checked_at(const json& entry) {
  for (const char* key : {"refreshed", "last"}) {
    const double t = number(entry, key, 0);
    if (t != 0) return t;
  }
  return 0;
}

double age_hours(const json& entry) { return (clock::now() - checked_at(entry)) / 3600.0; }

bool stale(const json& old, const json& fresh) {
  if (!old.is_object()) return true;
  return old.value("sha", json(nullptr)) != fresh.value("sha", json(nullptr)) ||
         old.value("file", json(nullptr)) != fresh.value("file", json(nullptr));
}

}  // namespace detail

// True only on weekday 0, the day after Saturday, for an entry checked since that Saturday began.
// A check at 01:00 on Saturday counts, one at 23:00 on Friday does not.
bool shut_all_day(const std::string& symbol, const json& entry, std::optional<double> now) {
  if (catalog::is_direct(symbol)) return false;
  const double t = now ? *now : clock::now();
  if (dates::weekday(dates::from_unix(t)) != 0) return false;
  const double saturday = static_cast<double>(portable::day_start(t) - dates::DAY);
  return detail::checked_at(entry.is_object() ? entry : json::object()) >= saturday;
}

std::vector<std::string> choose(const std::vector<std::string>& symbols, const json& index) {
  std::vector<std::string> missing, stale;
  for (const std::string& symbol : symbols) {
    const json* entry = index.contains(symbol) ? &index[symbol] : nullptr;
    const bool due_for_shape =
        entry &&
        !(entry->contains("parts") && (*entry)["parts"].is_array() && !(*entry)["parts"].empty());
    if (entry && number(*entry, "backlog", 0) == 0 && shut_all_day(symbol, *entry)) continue;
    const bool overdue = entry && detail::age_hours(*entry) > REFRESH_HOURS;
    // An entry with no backlog number is taken as unfinished here, through the fallback of 1.
    if (!entry || number(*entry, "backlog", 1) > 0) {
      // Instruments that gained nothing for STALLED_AFTER runs leave the front group, so they
      // don't use up the budget each time. They come back only when overdue or lacking pieces.
      if (entry && number(*entry, "stalled", 0) >= STALLED_AFTER) {
        if (due_for_shape || overdue) stale.push_back(symbol);
      } else {
        missing.push_back(symbol);
      }
    } else if (due_for_shape || overdue) {
      stale.push_back(symbol);
    }
  }
  std::stable_sort(missing.begin(), missing.end(), [](const std::string& a, const std::string& b) {
    return fetch::priority(a) < fetch::priority(b);
  });
  // Longest unchecked first. The lookups cannot miss, since a symbol enters this list only when it
  // has an entry.
  std::stable_sort(stale.begin(), stale.end(), [&](const std::string& a, const std::string& b) {
    return detail::checked_at(index[a]) < detail::checked_at(index[b]);
  });
  missing.insert(missing.end(), stale.begin(), stale.end());
  return missing;
}

// Shares the time left evenly, but gives no less than the floor and never goes past the deadline.
// With 3600 seconds left and 4 instruments the share is 900 seconds. A deadline of 0 means no
// limit, and then the floor alone applies.
double slice_for(double deadline, std::int64_t remaining) {
  const double now = clock::now();
  const double floor = PER_SYMBOL_MINUTES * 60.0;
  if (deadline == 0) return now + floor;
  const double share = (deadline - now) / static_cast<double>(std::max<std::int64_t>(1, remaining));
  return std::min(deadline, now + std::max(floor, share));
}

}  // namespace tolmar::mirror_job
