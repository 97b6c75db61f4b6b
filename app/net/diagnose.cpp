/*
 * Asks each service on a list of probes for one address and sums the answers up in a verdict.
 * start_diagnose() fixes the list and hands it to a detached thread, whose workers put each result
 * into the slot of its probe, while diagnose_state() can be polled for what is finished. All of
 * them share one state behind one mutex, which is not recursive, so it is released before the
 * history server callback is called. The verdict and the end of the running flag are set together,
 * after the last worker has finished.
 */
#include "app/net/diagnose.hpp"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"

namespace tolmar::server {
namespace {

// One small, long-published file (or page) of each public source.
const Probe PUBLIC_PROBES[] = {
    {"histdata", "HistData", "https://www.histdata.com/"},
    {"dukascopy", "Dukascopy",
     "https://datafeed.dukascopy.com/datafeed/EURUSD/2024/00/02/00h_ticks.bi5"},
    {"binance", "Binance",
     "https://data.binance.vision/data/spot/monthly/klines/BTCUSDT/1m/"
     "BTCUSDT-1m-2024-01.zip.CHECKSUM"},
};

struct Test {
  std::mutex lock;  // around everything below
  DiagnoseState state;
  std::vector<std::optional<json>> slots;  // the run's results by probe position
  int total = -1;                          // probes of the last run; -1 before any
  std::optional<std::vector<Probe>> probes;
  std::function<std::string()> history_server;
};

// Never destroyed: a run's thread may outlive everything else at exit.
Test& the_test() {
  static Test& t = *new Test();
  return t;
}

// Reads the state without locking; the caller must hold the lock of the_test().
json state_of(const DiagnoseState& s) {
  return json{{"running", s.running},
              {"results", s.results},
              {"verdict", s.verdict},
              {"started", s.started}};
}

// Workers finish in any order, so results are rebuilt from the slots each time: with slots 0 and 2
// filled, the list holds those two in that order, and slot 1 moves in between once it is done.
void store(std::size_t at, json result) {
  Test& t = the_test();
  std::lock_guard lock(t.lock);
  if (at >= t.slots.size()) return;
  t.slots[at] = std::move(result);
  t.state.results = json::array();
  for (const auto& slot : t.slots) {
    if (slot) t.state.results.push_back(*slot);
  }
}

// The run: PROBES_AT_ONCE workers take the probes in list order.
void run(const std::vector<Probe>& probes) {
  // Each `next++` hands out an index exactly once, so no probe is asked twice and a slow one holds
  // up only its own worker.
  std::atomic<std::size_t> next{0};
  {
    // The jthreads join when this block ends. That keeps `next` and `probes` alive for the workers
    // and makes sure every result is stored before the verdict is drawn.
    std::vector<std::jthread> workers;
    const std::size_t n = std::min<std::size_t>(PROBES_AT_ONCE, probes.size());
    for (std::size_t w = 0; w < n; ++w) {
      workers.push_back(threads::start("diagnose-probe", [&](std::stop_token) {
        for (std::size_t i = next++; i < probes.size(); i = next++)
          store(i, detail::probe_result(probes[i]));
      }));
    }
  }
  const bool through_proxy = !net::proxy_in_force().empty();
  Test& t = the_test();
  std::lock_guard lock(t.lock);
  t.state.verdict = detail::verdict_of(t.state.results, through_proxy);
  t.state.running = false;
}

// Without the mark the text comes back whole; "HTTP 403 from host" with the mark " from " gives
// "HTTP 403".
std::string before_first(const std::string& text, std::string_view mark) {
  const std::size_t at = text.find(mark);
  return at == std::string::npos ? text : text.substr(0, at);
}

}  // namespace

std::vector<Probe> diagnose_probes() {
  std::function<std::string()> source;
  {
    Test& t = the_test();
    std::lock_guard lock(t.lock);
    if (t.probes) return *t.probes;
    // Copied so that the callback runs after the lock is released; it is outside code that may be
    // slow or come back into this module.
    source = t.history_server;
  }
  std::vector<Probe> list(std::begin(PUBLIC_PROBES), std::end(PUBLIC_PROBES));
  std::string base;
  try {
    if (source) base = text::trim(source());
  } catch (...) {
    base.clear();  // no server known right now: no probe of it
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!base.empty()) list.push_back({"mirror", "History server", base + "/index.json"});
  return list;
}

void set_history_server(std::function<std::string()> source) {
  Test& t = the_test();
  std::lock_guard lock(t.lock);
  t.history_server = std::move(source);
}

json diagnose_state() {
  json out;
  int total = -1;
  {
    Test& t = the_test();
    std::lock_guard lock(t.lock);
    out = state_of(t.state);
    total = t.total;
  }
  out["proxy"] = net::shown(net::proxy_in_force());
  // Before any run the list is built just to be counted, outside the lock, because
  // diagnose_probes() takes it too.
  out["total"] = total >= 0 ? total : static_cast<int>(diagnose_probes().size());
  return out;
}

json start_diagnose() {
  Test& t = the_test();
  {
    std::lock_guard lock(t.lock);
    if (t.state.running) return state_of(t.state);
  }
  // Building the list takes the same lock, so it must happen between the two locked parts. Another
  // caller can start a run in that gap, hence the second look at `running`.
  std::vector<Probe> probes = diagnose_probes();
  std::lock_guard lock(t.lock);
  if (t.state.running) return state_of(t.state);  // another request started one meanwhile
  t.state = DiagnoseState{};
  t.state.running = true;
  t.state.started = static_cast<std::int64_t>(std::floor(clock::now()));
  t.slots.assign(probes.size(), std::nullopt);
  t.total = static_cast<int>(probes.size());
  // The lock is still held here, so the new thread cannot store a result before the state below
  // has been copied for the answer.
  threads::start("diagnose", [probes = std::move(probes)](std::stop_token) {
    run(probes);
  }).detach();
  return state_of(t.state);
}

namespace detail {

// Turns every std::exception of the fetch into a state, with a single attempt so that retries do
// not stretch the test. NotFound leaves "ok" standing.
json probe_result(const Probe& probe) {
  const double began = clock::monotonic();
  std::string state = "ok", error;
  try {
    net::fetch(probe.url, {.timeout = PROBE_TIMEOUT, .attempts = 1});
  } catch (const net::NotFound&) {
    // The service answered; only this file is not there.
  } catch (const net::Blocked& e) {
    state = "blocked";
    error = "refused (" + before_first(e.what(), " from ") + ")";
  } catch (const std::exception& e) {
    if (net::is_offline(e)) {
      state = "unreachable";
      error = "did not answer";
    } else {
      state = "failed";
      std::string said = e.what();
      // The address is in the result already, so the lead-in that repeats it is removed before the
      // text is cut.
      const std::string prefix = "giving up on " + probe.url + ": ";
      if (said.starts_with(prefix)) said.erase(0, prefix.size());
      error = text::cut(said, 200);
    }
  }
  const auto ms = static_cast<std::int64_t>(std::llround((clock::monotonic() - began) * 1000));
  return json{{"id", probe.id}, {"name", probe.name}, {"url", probe.url}, {"ok", state == "ok"},
              {"state", state}, {"ms", ms},           {"error", error}};
}

// The order of the checks decides: one "blocked" outweighs any other failure, so ok, blocked and
// unreachable together give VERDICT_BLOCKED, while ok and unreachable give VERDICT_SOME_FAILED.
std::string verdict_of(const json& results, bool through_proxy) {
  bool all_ok = true, any_blocked = false, all_unreachable = !results.empty();
  for (const json& r : results) {
    const std::string state = r.value("state", "");
    all_ok = all_ok && state == "ok";
    any_blocked = any_blocked || state == "blocked";
    all_unreachable = all_unreachable && state == "unreachable";
  }
  if (all_ok) return std::string(VERDICT_ALL_OK);
  if (any_blocked) return std::string(VERDICT_BLOCKED);
  if (all_unreachable) {
    return std::string(through_proxy ? VERDICT_NOTHING_THROUGH_PROXY : VERDICT_NOTHING);
  }
  return std::string(VERDICT_SOME_FAILED);
}

void use_probes(std::optional<std::vector<Probe>> probes) {
  Test& t = the_test();
  std::lock_guard lock(t.lock);
  t.probes = std::move(probes);
}

// Clearing the slots under a live run would make store() drop its results, so a running test is
// left as it is.
void forget_run() {
  Test& t = the_test();
  std::lock_guard lock(t.lock);
  if (t.state.running) return;
  t.state = DiagnoseState{};
  t.slots.clear();
  t.total = -1;
}

}  // namespace detail
}  // namespace tolmar::server
