/*
 * Fetches the pending units of one instrument and puts their bars in the store. download cuts the
 * units into chunks; pool threads run work, which gathers bars and outcomes under buf_lock, and
 * flush merges them and updates the manifest. A stop, whether from the deadline, a full disk or a
 * lost connection, is a flag in Progress that work and the chunk loop both test. What was fetched
 * by then is still flushed, and the funding and metadata steps still run.
 */
#include "app/downloads/fetch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/core/clock.hpp"
#include "app/downloads/funding.hpp"
#include "app/downloads/manifest.hpp"
#include "app/downloads/routes.hpp"
#include "app/downloads/step.hpp"
#include "app/downloads/stops.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"

namespace tolmar::fetch {
namespace {

constexpr double MIB = 1048576.0;

struct Seams {
  std::mutex lock;
  std::size_t flush_every = 0;
};
// Allocated once and not freed, so a thread still running while the program exits finds it intact.
Seams& seams() {
  static Seams& s = *new Seams();
  return s;
}

std::size_t flush_every() {
  Seams& s = seams();
  std::lock_guard hold(s.lock);
  // 0 means nothing was set, and FLUSH_EVERY applies.
  return s.flush_every ? s.flush_every : FLUSH_EVERY;
}

std::string gigabytes(std::int64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / 1e9);
  return buf;
}

// What a run recorded since its last flush, in the order it recorded it.
struct Recorded {
  std::vector<std::string> done, empty;
  std::vector<std::pair<std::string, std::int64_t>> at;
  bool none() const { return done.empty() && empty.empty() && at.empty(); }
};

// The manifest as the file is now with what was recorded added: keys once,
// sorted; the file's stamps in its order, then the new ones (a stamp of a
// key the file holds takes its place).
json record_with(const json& file, const Recorded& added) {
  const auto keys = [](const json& list, const std::vector<std::string>& more) {
    std::set<std::string> all(more.begin(), more.end());
    for (const json& k : list) {
      // Entries in the file that are not strings are dropped.
      if (k.is_string()) all.insert(k.get<std::string>());
    }
    return json(std::vector<std::string>(all.begin(), all.end()));
  };
  json at = json::object();
  for (const auto& [key, stamp] : file.at("at").items()) at[key] = stamp;
  for (const auto& [key, stamp] : added.at) at[key] = stamp;
  json out = json::object();
  out["done"] = keys(file.at("done"), added.done);
  out["empty"] = keys(file.at("empty"), added.empty);
  out["at"] = std::move(at);
  return out;
}

}  // namespace

json download(std::string_view symbol, std::optional<dates::Date> start,
              std::optional<dates::Date> end, std::size_t workers, Progress* progress,
              double deadline) {
  const catalog::Instrument inst = settle_step(symbol, progress);
  const std::size_t pool_size = workers ? workers : workers_for(inst);
  const std::vector<std::string> planned = plan(symbol, start, end);
  const std::vector<std::string> units = pending(symbol, planned);
  std::optional<Progress> own;
  // Made only when the caller brought none, so the code below can use prog without asking.
  if (!progress) own.emplace(std::string(symbol), static_cast<std::int64_t>(units.size()));
  Progress& prog = progress ? *progress : *own;
  {
    std::lock_guard hold(prog.lock);
    prog.total = static_cast<std::int64_t>(units.size());
    prog.arrived = 0;
  }

  if (units.empty()) {
    fetch_funding(inst, planned, prog);
    json meta = store::refresh_meta(symbol);
    std::lock_guard hold(prog.lock);
    prog.finished = true;
    prog.arrived.reset();  // nothing was attempted, so nothing arriving is no failure
    prog.bars = meta.value("bars", std::int64_t{0});
    prog.message = prog.failed.empty() ? std::string(ALREADY_COMPLETE_SAID) : diagnose(inst, prog);
    return meta;
  }

  // buf_lock guards buffer and recorded, prog.lock the Progress. The lambdas below do not hold
  // both at once, so there is no lock order to keep; a change should leave it so.
  std::mutex buf_lock;
  std::vector<std::vector<store::BAR>> buffer;
  Recorded recorded;
  // Worked out once from all the units of the run; it does not shrink as chunks land.
  const std::int64_t need = detail::disk_need(inst, units.size(), min_free_bytes());

  // A deadline of zero or less means none.
  const auto past_deadline = [&] { return deadline > 0 && clock::now() > deadline; };
  const auto out_of_time = [&] {
    std::lock_guard hold(prog.lock);
    prog.cancelled = true;
    prog.message = prog.stop_said = std::string(OUT_OF_TIME_SAID);
  };

  // Offline failures in a row, in the order they end (under prog.lock): the
  // route's own health rule counts the connection as gone from THRESHOLD on,
  // and the run stops there with the no-connection sentence rather than
  // failing every unit left one by one.
  int offline_in_a_row = 0;

  const auto work = [&](std::size_t i) {
    const std::string& unit = units[i];
    if (prog.cancelled) return;
    const net::StopOn stopping(prog.cancelled);
    if (past_deadline()) {
      out_of_time();
      return;
    }
    bool arrived = false;
    bool offline = false;
    try {
      std::vector<store::BAR> bars = fetch_unit(inst, unit, &prog);
      const auto now = static_cast<std::int64_t>(std::floor(clock::now()));
      std::lock_guard hold(buf_lock);
      // A unit that came back without bars and without an error is done, but does not count as
      // arrived.
      arrived = !bars.empty();
      if (arrived) buffer.push_back(std::move(bars));
      recorded.done.push_back(unit);
      recorded.at.emplace_back(unit, now);
    } catch (const net::NotFound&) {
      const auto now = static_cast<std::int64_t>(std::floor(clock::now()));
      std::lock_guard hold(buf_lock);
      // A unit the source does not have is an answer, not a failure: it is stamped and kept in a
      // list of its own.
      recorded.empty.push_back(unit);
      recorded.at.emplace_back(unit, now);
    } catch (const net::Cancelled&) {
      return;  // stopped on its way: neither done nor failed, as a unit not begun
    } catch (const net::Blocked& e) {
      std::lock_guard hold(prog.lock);
      ++prog.blocked;
      prog.failed.push_back(unit + ": " + e.what());
    } catch (const std::exception& e) {
      offline = is_offline(std::current_exception());
      std::lock_guard hold(prog.lock);
      if (offline) ++prog.offline;
      prog.failed.push_back(unit + ": " + e.what());
    }
    std::lock_guard hold(prog.lock);
    // An outcome that is not offline, NotFound included, starts the count again: offline, offline,
    // done, offline leaves it at 1.
    offline_in_a_row = offline ? offline_in_a_row + 1 : 0;
    // A stop already declared keeps its own message.
    if (offline_in_a_row >= Health::THRESHOLD && !prog.cancelled) {
      prog.cancelled = true;
      prog.message = prog.stop_said = std::string(OFFLINE_SAID);
    }
    // Counts failed and empty units too, so done can reach total with nothing stored.
    ++prog.done;
    if (arrived) prog.arrived = prog.arrived.value_or(0) + 1;
  };

  const auto flush = [&] {
    std::vector<std::vector<store::BAR>> taken;
    Recorded added;
    {
      // Swapped out under the lock, so the slow merge and file write below do not hold it.
      std::lock_guard hold(buf_lock);
      taken.swap(buffer);
      std::swap(added, recorded);
    }
    if (taken.empty() && added.none()) return;
    std::vector<store::BAR> joined;
    for (const auto& bars : taken) joined.insert(joined.end(), bars.begin(), bars.end());
    // One hold across the merge, the rebuild and the record: no other writer
    // (a trim, another run) lands between them.
    const auto hold = store::writer(symbol);
    // Bars go in before the manifest names their units: if the merge throws, the manifest does not
    // call them done. A batch without bars goes straight to the manifest.
    if (!joined.empty()) {
      const std::int64_t total = store::merge_m1(symbol, joined);
      store::refresh_meta(symbol);
      std::lock_guard held(prog.lock);
      prog.bars = total;
    }
    // Read again under the writer's hold, so entries another run added meanwhile are kept.
    write_manifest(symbol, record_with(read_manifest(symbol), added));
  };

  {
    threads::Pool pool("download", pool_size);
    const std::size_t chunk = flush_every();
    for (std::size_t from = 0; from < units.size(); from += chunk) {
      if (prog.cancelled) break;
      // Looked at before each chunk, since space can shrink during the run; a chunk already
      // started is not stopped for it.
      const std::int64_t free = free_space();
      if (free < need) {
        std::lock_guard hold(prog.lock);
        prog.cancelled = true;
        prog.message = prog.stop_said = std::string(DISK_FULL_SAID);
        prog.failed.push_back("disk: " + gigabytes(free_space()) + " GB free, " + gigabytes(need) +
                              " needed");
        break;
      }
      if (past_deadline()) {
        out_of_time();
        break;
      }
      // The last chunk may be short: 250 units in chunks of 100 run as 100, 100 and 50.
      const std::size_t count = std::min(chunk, units.size() - from);
      pool.run(count, [&](std::size_t i) { work(from + i); });
      flush();
    }
  }
  // Takes whatever the loop left unflushed; with nothing left it returns at once.
  flush();

  fetch_funding(inst, planned, prog);
  std::string noted;
  {
    std::lock_guard hold(prog.lock);
    // Kept aside because the next line replaces prog.message. At the end a stop's sentence comes
    // first, then the diagnosis of failures; with neither, the message is empty.
    noted = prog.stop_said;
    prog.message = std::string(REBUILDING_SAID);
  }
  json meta = store::refresh_meta(symbol);
  std::lock_guard hold(prog.lock);
  prog.finished = true;
  prog.bars = meta.value("bars", std::int64_t{0});
  prog.message = !noted.empty()        ? noted
                 : prog.failed.empty() ? std::string()
                                       : diagnose(inst, prog);
  return meta;
}

namespace detail {

int units_per_year(std::string_view source) {
  if (source == "histdata") return 1;
  if (source == "binance") return 12;
  return 260;
}

std::int64_t disk_need(const catalog::Instrument& inst, std::size_t pending, std::int64_t most) {
  try {
    const double mb = catalog::cost_per_year(inst).mb_per_year;
    const double years = std::max(1.0, static_cast<double>(pending) / units_per_year(inst.source));
    // At least one year is counted. For binance, 24 units are 2 years; at 100 MB a year that is 2
    // * 100 * 2 + 512 = 912 MiB, or 956301312 bytes, unless most is less.
    const double bytes = std::floor((2 * mb * years + 512) * MIB);
    // Converting an infinity or NaN to an integer is undefined, so such a cost asks for most, as a
    // failed lookup does.
    if (!std::isfinite(bytes)) return most;
    return std::min(most, static_cast<std::int64_t>(bytes));
  } catch (...) {
    return most;
  }
}

// download reads the value once before its loop, so a run already in the loop keeps its chunk
// size.
void set_flush_every(std::size_t units) {
  Seams& s = seams();
  std::lock_guard hold(s.lock);
  s.flush_every = units;
}

}  // namespace detail
}  // namespace tolmar::fetch
