// The readers of the source routes replaced by scripted outcomes, for the
// tests of the downloads: each call is named by its route and key
// ("histdata" "2019", "dukascopy" "2024-03-05", "binance" "2024-05",
// "funding" "2024-05", "point" "2024-05") and answers what the script says.
// The table counts calls by route and the calls in flight.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/downloads/routes.hpp"
#include "app/net/net.hpp"

namespace tolmar::test {

// The kind decides whether a call returns or throws: bars and empty return, the others throw. What
// a returning call hands over depends on the route, not the kind: rows for bars, stamps for
// funding, point for the step. A script can therefore answer a funding call with kind empty and
// stamps filled in.
struct Outcome {
  enum Kind { bars, empty, not_found, blocked, offline, timeout, wrong, cancelled };
  Kind kind = empty;
  std::vector<store::BAR> rows{};
  std::vector<store::FUNDING> stamps{};
  double point = 0;
  // The wait comes before the outcome, so calls that throw take this long too.
  int sleep_ms = 0;  // how long the call takes

  static Outcome of(std::vector<store::BAR> b) { return {bars, std::move(b)}; }
};

// The constructor puts its readers into the shared table and the destructor takes them out. The
// readers hold this, so the object must stay in place and outlive the fetches made through it.
// With two alive, the later one answers.
class ScriptedReaders {
 public:
  using Script = std::function<Outcome(const std::string& route, const std::string& key)>;

  explicit ScriptedReaders(Script script) : script_(std::move(script)) {
    fetch::Readers r;
    r.histdata_year = [this](const std::string&, int year, double) {
      return rows(call("histdata", std::to_string(year)));
    };
    r.dukascopy_day = [this](const std::string&, const dates::Date& day, double, int) {
      return rows(call("dukascopy", dates::iso(day)));
    };
    r.binance_month = [this](const std::string&, int year, int month, double,
                             const std::string& market) {
      // Noted before the outcome is known, so calls that fail are listed too.
      markets_.push(market);
      return rows(call("binance", month_key(year, month)));
    };
    r.binance_funding = [this](const std::string&, int year, int month) {
      return call("funding", month_key(year, month)).stamps;
    };
    r.detect_point = [this](const std::string&, const std::string& month,
                            const std::string& market) {
      markets_.push(market);
      return call("point", month).point;
    };
    fetch::use_readers(r);
  }
  ~ScriptedReaders() { fetch::use_readers(std::nullopt); }

  int calls(const std::string& route) const {
    std::lock_guard hold(lock_);
    // find and not [], because the method is const and a route that was not asked must answer 0
    // without gaining an entry.
    const auto it = calls_.find(route);
    return it == calls_.end() ? 0 : it->second;
  }
  std::vector<std::string> keys(const std::string& route) const {
    std::lock_guard hold(lock_);
    const auto it = keys_.find(route);
    return it == keys_.end() ? std::vector<std::string>{} : it->second;
  }
  int most_in_flight() const { return most_; }
  std::vector<std::string> markets() const { return markets_.all(); }

 private:
  struct Markets {
    mutable std::mutex lock;
    std::vector<std::string> seen;
    void push(const std::string& m) {
      std::lock_guard hold(lock);
      seen.push_back(m);
    }
    std::vector<std::string> all() const {
      std::lock_guard hold(lock);
      return seen;
    }
  };

  static std::string month_key(int year, int month) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return buf;
  }

  Outcome call(const std::string& route, const std::string& key) {
    {
      // Held for the counting alone. The script runs after it is released, so calls can overlap
      // and be measured, and a script with state of its own must guard it.
      std::lock_guard hold(lock_);
      ++calls_[route];
      keys_[route].push_back(key);
    }
    const int now = ++in_flight_;
    // Raises the maximum without a lock: a failed exchange reloads seen, and the loop ends once
    // the stored value is at least now. With 2 stored and now at 3, it writes 3 unless another
    // thread has already stored 3 or more.
    for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
    }
    // Counts the call out on return and on a throw alike; most outcomes below leave by a throw.
    struct Leave {
      std::atomic<int>& n;
      ~Leave() { --n; }
    } leave{in_flight_};
    const Outcome o = script_(route, key);
    if (o.sleep_ms) std::this_thread::sleep_for(std::chrono::milliseconds(o.sleep_ms));
    switch (o.kind) {
      case Outcome::not_found:
        throw net::NotFound(route + " " + key + ": not found");
      case Outcome::blocked:
        throw net::Blocked("HTTP 403 from 127.0.0.1");
      case Outcome::offline:
        throw net::Offline();
      case Outcome::timeout:
        throw net::LinkError("TimeoutError", "Operation timed out", true, 28);
      case Outcome::wrong:
        throw net::WrongAnswer(route + " " + key + ": the answer is not an archive");
      case Outcome::cancelled:
        throw net::Cancelled();
      default:
        return o;
    }
  }

  static std::vector<store::BAR> rows(const Outcome& o) { return o.rows; }

  Script script_;
  mutable std::mutex lock_;
  std::map<std::string, int> calls_;
  std::map<std::string, std::vector<std::string>> keys_;
  std::atomic<int> in_flight_{0}, most_{0};
  Markets markets_;
};

}  // namespace tolmar::test
