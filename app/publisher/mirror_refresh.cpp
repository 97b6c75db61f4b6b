// The mirror job's work on one instrument: put back what is published,
// download the rest to a deadline while showing that it is alive, cut the
// result into pieces with its index entry, and delete it again.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/core/clock.hpp"
#include "app/downloads/fetch.hpp"
#include "app/downloads/manifest.hpp"
#include "app/downloads/routes.hpp"
#include "app/log/threads.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/mirror_fetch.hpp"
#include "app/mirror/portable.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/publisher/numbers.hpp"
#include "app/publisher/publish.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::mirror_job {
namespace fs = std::filesystem;
namespace {

// Seconds between two ticker lines.
constexpr double TICK_EVERY = 15;
// The longest wait for the ticker to end once told to.
constexpr auto TICKER_WAIT = std::chrono::seconds(1);

// What the ticker and the download share; the ticker holds it, so that a
// ticker not yet ended when the wait for it gives up reads nothing freed.
struct Ticker {
  std::shared_ptr<fetch::Progress> progress;
  std::ostream* out;
  std::mutex lock;
  // The _any variant is needed because the ticker waits with a stop token.
  std::condition_variable_any wake;
  // Set by the ticker under the lock as its last act, and read by the thread that waits for it.
  bool ended = false;
};

// A stop request, and the download it cancels.
std::atomic<bool> g_stop{false};
// Not owning. It is set only around the download and must be null again before the Progress can be
// freed.
std::atomic<fetch::Progress*> g_downloading{nullptr};

}  // namespace

// The flag is set before the pointer is read, while with_ticker stores the pointer before it reads
// the flag. Whichever way the two interleave, at least one side sees the other and cancels the
// download. Swapping either pair could lose a stop.
void request_stop() noexcept {
  g_stop.store(true);
  if (fetch::Progress* p = g_downloading.load()) p->cancelled.store(true);
}

bool stop_requested() noexcept { return g_stop.load(); }

void detail::clear_stop() noexcept { g_stop.store(false); }

// Commas go in from the right, so the positions still to come stay valid: 1234567 becomes 1234,567
// and then 1,234,567. The sign is added last, so that -123 does not turn into -,123.
std::string detail::grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<std::size_t>(i), ",");
  }
  return n < 0 ? "-" + digits : digits;
}

// Does nothing when the store already holds bars, so local history is not mixed with published
// pieces. Returns the bar count after the import, or 0 when nothing was restored.
std::int64_t restore(const std::string& symbol, const std::string& base_url, const json& entry) {
  if (store::bar_count(symbol) > 0) return 0;
  if (!entry.is_object()) return 0;
  const std::string scratch = paths::root() + "/" + std::string(portable::INCOMING);
  paths::make_folder(scratch);
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  for (const std::string& name : portable::files_in(entry)) {
    // The name comes from the listing and becomes part of a local path, so one that is not a bare
    // file name is passed over.
    if (!portable::plain_name(name)) continue;
    const std::string dest = scratch + "/" + name;
    try {
      net::download(base + "/" + name, dest, {.timeout = 180, .attempts = 3});
      portable::import_bundle(dest, {}, symbol, true);
    } catch (...) {
      // A piece that fails ends the restore, and run then reports the instrument as failed. Going
      // on would cut and publish an incomplete history over the complete one.
      std::error_code ignored;
      fs::remove(dest, ignored);
      throw;
    }
    std::error_code ignored;
    fs::remove(dest, ignored);
  }
  return store::bar_count(symbol);
}

std::shared_ptr<fetch::Progress> with_ticker(const std::string& symbol, double deadline,
                                             std::ostream& out) {
  return detail::with_ticker(symbol, deadline, out, TICK_EVERY);
}

namespace detail {

// Absent counts show as 0. With 3 of 10 units done and 12000 bars the line reads "3/10 units
// 12,000 bars", indented by four spaces.
std::string tick_line(const json& snapshot) {
  return "    " + std::to_string(snapshot.value("done", std::int64_t{0})) + "/" +
         std::to_string(snapshot.value("total", std::int64_t{0})) + " units  " +
         grouped(snapshot.value("bars", std::int64_t{0})) + " bars";
}

std::shared_ptr<fetch::Progress> with_ticker(const std::string& symbol, double deadline,
                                             std::ostream& out, double interval) {
  // These units only give the progress its total; the download is not handed the list.
  const std::vector<std::string> units = fetch::pending(symbol, fetch::plan(symbol));
  auto shared = std::make_shared<Ticker>();
  shared->progress =
      std::make_shared<fetch::Progress>(symbol, static_cast<std::int64_t>(units.size()));
  shared->out = &out;
  const auto every = std::chrono::duration<double>(interval);
  // The lambda copies the shared pointer, which keeps the state alive even if the thread is
  // detached.
  std::jthread ticker = threads::start("ticker", [shared, every](std::stop_token stop) {
    std::unique_lock hold(shared->lock);
    // The predicate is always false, so the wait ends only by timeout or by the stop token. Each
    // timeout prints one line, the first after a full interval.
    while (!shared->wake.wait_for(hold, stop, every, [] { return false; }) &&
           !stop.stop_requested()) {
      *shared->out << tick_line(shared->progress->snapshot()) << std::endl;
    }
    shared->ended = true;
    shared->wake.notify_all();
  });
  // Asking for the stop wakes the ticker at once, unless it is busy writing a line.
  const auto stop_ticker = [&] {
    ticker.request_stop();
    std::unique_lock hold(shared->lock);
    if (shared->wake.wait_for(hold, TICKER_WAIT, [&] { return shared->ended; })) {
      hold.unlock();
      ticker.join();
    } else {
      // Without the detach, the jthread's destructor would join and could block far beyond
      // TICKER_WAIT.
      ticker.detach();
    }
  };
  g_downloading.store(shared->progress.get());
  // Catches a stop that came before the pointer was stored, when request_stop had no download to
  // cancel.
  if (g_stop.load()) shared->progress->cancelled.store(true);
  try {
    fetch::download(symbol, std::nullopt, std::nullopt, 0, shared->progress.get(), deadline);
  } catch (...) {
    // The pointer is withdrawn before the exception leaves, since the Progress may be freed once
    // this frame is gone.
    g_downloading.store(nullptr);
    stop_ticker();
    throw;
  }
  g_downloading.store(nullptr);
  stop_ticker();
  return shared->progress;
}

// The first year for which ticks can be had: the year of the first stored bar, but not before
// DAY_FEED_FROM. No value when the instrument has neither a duka name nor that source.
std::optional<int> ticks_from(const std::string& symbol, const json& meta) {
  const catalog::Instrument inst = catalog::get(symbol);
  if (inst.duka.empty() && inst.source != "dukascopy") return std::nullopt;
  int year = fetch::DAY_FEED_FROM;
  if (meta.is_object() && meta.contains("first") && meta["first"].is_number()) {
    year = store::from_unix(meta["first"].get<double>()).year;
  }
  return std::max(fetch::DAY_FEED_FROM, year);
}

}  // namespace detail

// Returns null when the store holds no bars, which refresh takes as nothing to publish. The
// backlog is counted after the download, so it tells what is still lacking now.
json pack_pieces(const std::string& symbol, const std::string& out_dir, const json& was,
                 std::int64_t gained) {
  const json meta = store::read_meta(symbol);
  if (number(meta, "bars", 0) == 0) return nullptr;
  const std::int64_t missing = backlog(symbol);
  const json published = portable::publish_one(symbol, out_dir);
  const std::optional<int> ticks = detail::ticks_from(symbol, meta);
  const auto or_meta = [&](const char* key) {
    if (!published[key].is_null()) return published[key];
    return meta.contains(key) ? meta[key] : json(nullptr);
  };
  json entry = json::object();
  entry["symbol"] = symbol;
  entry["parts"] = published["parts"];
  entry["bytes"] = published["bytes"];
  entry["bars"] = published["bars"];
  entry["first"] = or_meta("first");
  entry["last"] = or_meta("last");
  entry["has_spread"] = meta.contains("has_spread") && meta["has_spread"].is_boolean() &&
                        meta["has_spread"].get<bool>();
  entry["backlog"] = missing;
  entry["ticks_from"] = ticks ? json(*ticks) : json(nullptr);
  // Counts runs in a row that gained no bars while units were missing. With 2 before, nothing
  // gained and 5 units missing it becomes 3; any gain or an empty backlog sets it back to 0.
  entry["stalled"] =
      gained > 0 || missing == 0 ? 0 : static_cast<std::int64_t>(number(was, "stalled", 0)) + 1;
  entry["refreshed"] = static_cast<std::int64_t>(std::floor(clock::now()));
  return entry;
}

// Deletes the instrument's whole folder and ignores errors. The caller must first make sure that
// the folder was created by this run.
void forget(const std::string& symbol) {
  std::error_code ignored;
  fs::remove_all(store::sym_dir(symbol), ignored);
}

}  // namespace tolmar::mirror_job
