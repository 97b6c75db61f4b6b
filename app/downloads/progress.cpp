/*
 * Stamps a job's start time when the record is made and turns the record into one JSON object,
 * working out rate and time left afresh on each call.
 */
#include "app/downloads/progress.hpp"

#include <cmath>

#include "app/core/clock.hpp"

namespace tolmar::fetch {

Progress::Progress(std::string symbol_, std::int64_t total_)
    : symbol(std::move(symbol_)), total(total_), started(clock::now()) {}

// An unset `arrived` never equals 0, so a job that does not count units is judged by `bars` alone.
bool Progress::ok() const {
  return !(!failed.empty() && (arrived == std::optional<std::int64_t>(0) || bars == 0));
}

json Progress::snapshot() const {
  std::lock_guard hold(lock);
  const double elapsed = clock::now() - started;
  const double rate = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  json eta = nullptr;
  // With 30 of 120 units done in 60 s the rate is 0.5, so eta is 180.
  if (rate > 0)
    eta = static_cast<std::int64_t>(std::nearbyint(static_cast<double>(total - done) / rate));
  json out = json::object();
  out["symbol"] = symbol;
  out["total"] = total;
  out["done"] = done;
  out["bars"] = bars;
  out["failed"] = failed;
  out["elapsed"] = std::nearbyint(elapsed * 10) / 10;
  out["eta"] = eta;
  out["finished"] = finished;
  out["cancelled"] = cancelled.load();
  out["message"] = message;
  out["blocked"] = blocked;
  out["ok"] = ok();
  return out;
}

}  // namespace tolmar::fetch
