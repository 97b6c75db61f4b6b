/*
 * Serves one hour of ticks from disk or from the source. get looks at the file first, then at the
 * remembered misses, then at the table of running fetches: the first request for a key does the
 * fetching, and later ones sleep until its Finish hands them the rows. The shared state sits
 * behind one lock, which is released before the fetch starts. Hours with ticks last as files,
 * while misses are held in memory until forgotten.
 */
#include "app/downloads/ticks.hpp"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "app/core/errors.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/sources/dukascopy.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::ticks {
namespace fs = std::filesystem;
namespace {

using Key = std::pair<std::string, std::int64_t>;  // symbol (upper case), hour

// One hour on its way from the source; the waiters sleep on `done`.
struct Fetch {
  bool done = false;
  std::optional<std::vector<TICK>> rows;  // what the fetch brought, once it ended
  // Changed and read under State's lock, like the other fields here.
  int waiting = 0;
  std::condition_variable wake;
};

struct State {
  std::mutex lock;  // over `missing` and `fetching` only; never held for file or network work
  std::set<Key> missing;
  std::map<Key, std::shared_ptr<Fetch>> fetching;
  double wait = WAIT;
};
State& state() {
  static State& s = *new State();
  return s;
}

Reply reply(const std::string& symbol, std::int64_t hour, std::string_view how,
            std::optional<std::vector<TICK>> rows = std::nullopt) {
  const std::size_t n = rows ? rows->size() : 0;
  return Reply{symbol, hour, n, std::string(how), std::move(rows)};
}

void remember_missing(const Key& key) {
  State& s = state();
  std::lock_guard hold(s.lock);
  s.missing.insert(key);
}

// An empty file counts as damaged because fetch_hour never saves an empty hour. A length that is
// no whole number of records points to a cut file, and a first record of nothing but zero bytes is
// refused as well.
bool damaged(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % sizeof(TICK) != 0) return true;
  return bytes.substr(0, sizeof(TICK)).find_first_not_of('\0') == std::string_view::npos;
}

// Ends the fetch of `key` however the fetching request ends: out of the
// table first, then the waiters woken, so none sleeps past the end.
class Finish {
 public:
  Finish(Key key, std::shared_ptr<Fetch> fetch) : key_(std::move(key)), fetch_(std::move(fetch)) {}
  // Runs on a throw too; `rows_` is then still unset, and the waiters answer that the hour was not
  // fetched.
  ~Finish() {
    State& s = state();
    // Under the lock `done` cannot change between a waiter's test of it and its sleep, so no
    // wake-up is lost.
    std::lock_guard hold(s.lock);
    fetch_->rows = std::move(rows_);
    // Drops the table's reference only; the waiters hold their own, so the Fetch outlives its
    // entry.
    s.fetching.erase(key_);
    fetch_->done = true;
    fetch_->wake.notify_all();
  }
  Finish(const Finish&) = delete;
  Finish& operator=(const Finish&) = delete;
  void keep(const std::optional<std::vector<TICK>>& rows) { rows_ = rows; }

 private:
  Key key_;
  std::shared_ptr<Fetch> fetch_;
  std::optional<std::vector<TICK>> rows_;
};

}  // namespace

std::int64_t hour_of(std::int64_t when) {
  // The remainder of a negative number is negative or zero in C++, so the subtraction below would
  // round such a time up; refusing it keeps the rounding downward.
  if (when < 0 || when >= WHEN_LIMIT) throw Refusal(std::string(NOT_READABLE));
  return when - when % HOUR;
}

// 14:00 on 5 March 2024 gives ticks/2024-03/05-14.bin in the symbol's folder.
std::string path_for(std::string_view symbol, std::int64_t hour) {
  const store::DateTime at = store::from_unix(static_cast<double>(hour));
  char month[16], file[16];
  std::snprintf(month, sizeof month, "%04d-%02d", at.year, at.month);
  std::snprintf(file, sizeof file, "%02d-%02d.bin", at.day, at.hour);
  return (fs::path(store::sym_dir(symbol)) / "ticks" / month / file).string();
}

std::optional<std::vector<TICK>> cached(std::string_view symbol, std::int64_t hour) {
  const std::string path = path_for(symbol, hour);
  std::string bytes;
  try {
    bytes = paths::read_whole(path);
  } catch (const OsError&) {
    return std::nullopt;
  }
  // Removing the file and answering as if there were none lets get fetch the hour again.
  if (damaged(bytes)) {
    ::unlink(path.c_str());  // a file that will not go is read as damaged again next time
    return std::nullopt;
  }
  return store::records_of<TICK>(bytes);
}

Reply get(std::string_view symbol_given, std::int64_t when) {
  // Folded before any lookup, so spellings that differ in case share one file and one key.
  const std::string symbol = catalog::fold_symbol(symbol_given);
  const std::int64_t hour = hour_of(when);
  if (auto rows = cached(symbol, hour)) return reply(symbol, hour, FROM_CACHE, std::move(rows));

  const Key key{symbol, hour};
  State& s = state();
  std::shared_ptr<Fetch> fetch;
  bool mine = false;
  {
    std::unique_lock hold(s.lock);
    if (s.missing.contains(key)) return reply(symbol, hour, NOT_AVAILABLE);
    // Indexing the map creates an empty pointer for a new key; finding it empty under the lock is
    // what makes this request the fetcher.
    auto& slot = s.fetching[key];
    if (!slot) {
      slot = std::make_shared<Fetch>();
      mine = true;
    }
    fetch = slot;
    if (!mine) {
      // Another request is fetching the hour: wait for what it brings.
      ++fetch->waiting;
      // The wait releases the lock while asleep, so the fetcher can finish, and it ends after
      // `wait` seconds even if the fetch has not.
      fetch->wake.wait_for(hold, std::chrono::duration<double>(s.wait),
                           [&] { return fetch->done; });
      --fetch->waiting;
      if (fetch->done && fetch->rows && !fetch->rows->empty()) {
        return reply(symbol, hour, FROM_CACHE, fetch->rows);
      }
      // Reached after a time-out, a failed fetch or an hour without ticks; the remembered misses
      // tell the last from the others.
      return reply(symbol, hour, s.missing.contains(key) ? NOT_AVAILABLE : NOT_FETCHED);
    }
  }

  // Made before the fetch, so an exception from the catalogue or from saving still clears the
  // table entry and wakes the waiters.
  Finish finish(key, fetch);
  Reply out = detail::fetch_hour(symbol, hour);
  // Keeps a copy for the waiters, since `out` goes to this caller.
  finish.keep(out.rows);
  return out;
}

void forget_misses() {
  State& s = state();
  std::lock_guard hold(s.lock);
  s.missing.clear();
}

namespace detail {

void save(std::string_view symbol, std::int64_t hour, const std::vector<TICK>& rows) {
  const std::string path = path_for(symbol, hour);
  paths::make_folder(fs::path(path).parent_path().string());
  const std::string part = path + ".part";
  try {
    // Takes both the temporary name and the final one; on a failure the temporary file is removed
    // and the error passed on.
    store::detail::write_bars_to(part, path, store::bytes_of<TICK>(rows));
  } catch (...) {
    ::unlink(part.c_str());  // it may never have been made; that is fine
    throw;
  }
}

Reply fetch_hour(const std::string& symbol, std::int64_t hour) {
  const catalog::Instrument inst = catalog::get(symbol);
  std::string code = inst.duka;
  if (code.empty() && inst.source == "dukascopy") code = inst.code;
  if (code.empty()) {
    // Remembered, so a later get answers NOT_AVAILABLE without coming here.
    remember_missing({symbol, hour});
    return reply(symbol, hour, NO_SOURCE);
  }
  std::vector<TICK> rows;
  try {
    rows = dukascopy::fetch_hour_ticks(code, store::from_unix(static_cast<double>(hour)),
                                       inst.point, dukascopy::scale_for(inst));
  } catch (const net::NotFound&) {
    remember_missing({symbol, hour});
    return reply(symbol, hour, NOT_PUBLISHED);
  } catch (const std::exception& e) {
    // Not remembered: the next request asks the source again.
    return reply(symbol, hour, std::string(NOT_FETCHED) + ": " + e.what());
  }
  // An hour without ticks gets no file: this reply says FETCHED with 0 rows, and later requests
  // find the miss.
  if (rows.empty()) {
    remember_missing({symbol, hour});
  } else {
    save(symbol, hour, rows);
  }
  return reply(symbol, hour, FETCHED, std::move(rows));
}

bool is_missing(std::string_view symbol, std::int64_t hour) {
  State& s = state();
  std::lock_guard hold(s.lock);
  return s.missing.contains({catalog::fold_symbol(symbol), hour});
}

int waiting(std::string_view symbol, std::int64_t hour) {
  State& s = state();
  std::lock_guard hold(s.lock);
  const auto it = s.fetching.find({catalog::fold_symbol(symbol), hour});
  return it == s.fetching.end() ? 0 : it->second->waiting;
}

// Zero or a negative number restores the default wait.
void set_wait(double seconds) {
  State& s = state();
  std::lock_guard hold(s.lock);
  s.wait = seconds > 0 ? seconds : WAIT;
}

// Leaves `fetching` alone, because running fetches remove their own entries when they end.
void reset() {
  State& s = state();
  std::lock_guard hold(s.lock);
  s.missing.clear();
  s.wait = WAIT;
}

}  // namespace detail
}  // namespace tolmar::ticks
