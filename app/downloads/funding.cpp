/*
 * Works out which months of funding are still needed, reads them in parallel and merges the result
 * into the store. The stamps already held decide which months are left out; each remaining month
 * gets its own slot, and the slots are joined and merged in one call after the loop. The workers
 * share the progress record, whose lock guards its message and its list of failures. A run that
 * wants no month, or receives no stamp, returns the held count without reaching the merge.
 */
#include "app/downloads/funding.hpp"

#include <cstdio>
#include <map>
#include <set>

#include "app/downloads/manifest.hpp"
#include "app/downloads/routes.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"
#include "app/store/store_funding.hpp"

namespace tolmar::fetch {
namespace {

constexpr std::int64_t LAST_HOURS = 28800;

std::string month_of(std::uint32_t t) {
  const dates::Date d = dates::from_unix(t);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", d.year, d.month);
  return buf;
}

}  // namespace

namespace detail {

// Judges a month by its latest stamp alone: one at 16:00 UTC on 31 January lies exactly 28800
// seconds before 1 February and completes "YYYY-01", one a second earlier does not.
std::vector<std::string> complete_months(const std::vector<store::FUNDING>& held) {
  std::map<std::string, std::uint32_t> latest;
  for (const store::FUNDING& f : held) {
    auto [at, fresh] = latest.emplace(month_of(f.t), f.t);
    if (!fresh && f.t > at->second) at->second = f.t;
  }
  std::vector<std::string> out;
  for (const auto& [key, t] : latest) {
    const dates::Date d = dates::from_unix(t);
    const dates::Date next =
        d.month == 12 ? dates::Date{d.year + 1, 1, 1} : dates::Date{d.year, d.month + 1, 1};
    if (static_cast<std::int64_t>(t) >= dates::to_unix(next) - LAST_HOURS) out.push_back(key);
  }
  return out;
}

}  // namespace detail

std::int64_t fetch_funding(const catalog::Instrument& inst, const std::vector<std::string>& months,
                           Progress& prog) {
  if (inst.market != "perp" || !inst.funded) return 0;
  const std::vector<store::FUNDING> held = store::load_funding(inst.symbol);
  const std::vector<std::string> complete = detail::complete_months(held);
  std::set<std::string> have(complete.begin(), complete.end());
  // In its last 8 hours the month in progress can already pass as complete, so it is taken out
  // here.
  for (const std::string& growing : volatile_units(inst.symbol)) have.erase(growing);
  std::vector<std::string> want;
  for (const std::string& m : months) {
    if (!have.contains(m)) want.push_back(m);
  }
  if (want.empty()) return static_cast<std::int64_t>(held.size());
  {
    std::lock_guard hold(prog.lock);
    prog.message = std::string(FUNDING_SAID);
  }
  const Readers r = readers();
  // One slot per wanted month lets each worker write without a lock, and keeps the joined stamps
  // in the order of `want`.
  std::vector<std::vector<store::FUNDING>> got(want.size());
  threads::for_each("funding", FUNDING_WORKERS, want.size(), [&](std::size_t i) {
    const std::optional<dates::Date> first = dates::parse_iso(want[i] + "-01");
    const net::StopOn stopping(prog.cancelled);
    try {
      // Thrown inside the try, so a malformed key becomes one failure line and the other months go
      // on.
      if (!first) throw Error("BadUnit", "not a month");
      got[i] = r.binance_funding(inst.code, first->year, first->month);
    } catch (const net::NotFound&) {
    } catch (const net::Cancelled&) {
      // stopped with the download: a month not fetched, no failure
    } catch (const std::exception& e) {
      std::lock_guard hold(prog.lock);
      prog.failed.push_back("funding " + want[i] + ": " + e.what());
    }
  });
  std::vector<store::FUNDING> joined;
  for (const auto& stamps : got) joined.insert(joined.end(), stamps.begin(), stamps.end());
  if (joined.empty()) return static_cast<std::int64_t>(held.size());
  return store::merge_funding(inst.symbol, joined);
}

}  // namespace tolmar::fetch
