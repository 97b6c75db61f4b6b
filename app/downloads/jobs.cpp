#include "app/downloads/jobs.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/downloads/stops.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"

namespace tolmar::jobs {
namespace {

struct Table {
  std::mutex lock;
  std::vector<std::pair<std::string, Record>> records;  // in the order keys first came
  std::vector<std::pair<Record, std::jthread>> threads;
};
// Never destroyed: a job thread left running at exit still finds it.
Table& table() {
  static Table& t = *new Table();
  return t;
}

bool finished(const Record& r) {
  std::lock_guard l(r->lock);
  return r->finished;
}

// Every job thread the table holds, taken out of it.
std::vector<std::pair<Record, std::jthread>> take_threads() {
  std::vector<std::pair<Record, std::jthread>> taken;
  {
    Table& t = table();
    std::lock_guard l(t.lock);
    taken.swap(t.threads);
  }
  return taken;
}

}  // namespace

Claim claim(const std::string& key, const std::function<Record()>& make) {
  Table& t = table();
  std::lock_guard l(t.lock);
  const auto it = std::find_if(t.records.begin(), t.records.end(),
                               [&](const auto& entry) { return entry.first == key; });
  if (it != t.records.end() && !finished(it->second)) return {it->second, false};
  Record fresh = make();
  if (it != t.records.end()) {
    it->second = fresh;
  } else {
    t.records.emplace_back(key, fresh);
  }
  return {std::move(fresh), true};
}

Record settle(const std::string& key, const std::function<Record(const Record&)>& decide) {
  Table& t = table();
  std::lock_guard l(t.lock);
  const auto it = std::find_if(t.records.begin(), t.records.end(),
                               [&](const auto& entry) { return entry.first == key; });
  Record kept = decide(it != t.records.end() ? it->second : nullptr);
  if (!kept) return it != t.records.end() ? it->second : nullptr;
  if (it != t.records.end()) {
    it->second = kept;
  } else if (kept) {
    t.records.emplace_back(key, kept);
  }
  return kept;
}

void inspect(const std::function<void(const Entries&)>& look) {
  Table& t = table();
  std::lock_guard l(t.lock);
  look(t.records);
}

void launch(const std::string& name, const Record& record,
            std::function<void(std::stop_token)> body) {
  std::jthread thread;
  try {
    // The record's cancel flag ends the job's requests at once, their
    // connections with them, instead of at the job's next look at it.
    thread = threads::start(name, [record, body = std::move(body)](std::stop_token stop) {
      const net::StopOn stopping(record->cancelled);
      body(stop);
    });
  } catch (const std::exception& e) {
    // No thread: the record ends at once, so the key is not held for ever.
    {
      std::lock_guard l(record->lock);
      record->failed.push_back(std::string("Fault: ") + e.what());
      record->message = std::string(fetch::STOPPED_SAID);
      record->finished = true;
    }
    throw;
  }
  Table& t = table();
  std::lock_guard l(t.lock);
  // The threads of jobs that have ended are let go as new ones come, so the
  // list holds about one thread per running job.
  std::erase_if(t.threads, [](auto& entry) {
    if (!finished(entry.first)) return false;
    entry.second.detach();
    return true;
  });
  t.threads.emplace_back(record, std::move(thread));
}

Record find(const std::string& key) {
  Table& t = table();
  std::lock_guard l(t.lock);
  for (const auto& [k, r] : t.records) {
    if (k == key) return r;
  }
  return nullptr;
}

json list() {
  Table& t = table();
  std::lock_guard l(t.lock);
  json jobs = json::array();
  for (const auto& entry : t.records) jobs.push_back(entry.second->snapshot());
  return {{"jobs", std::move(jobs)}};
}

void stop_all(double seconds) {
  std::vector<std::pair<Record, std::jthread>> running = take_threads();
  for (auto& [record, thread] : running) {
    record->cancelled = true;
    thread.request_stop();
  }
  // The real clock: a test's fixed clock must not hold a shutdown.
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
  for (auto& [record, thread] : running) {
    while (!finished(record) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A job that ended is joined (only its last lines are left); one still
    // running is left to the end of the process.
    if (finished(record)) {
      thread.join();
    } else {
      thread.detach();
    }
  }
}

namespace detail {
void reset() {
  stop_all();
  Table& t = table();
  std::lock_guard l(t.lock);
  t.records.clear();
}
}  // namespace detail

}  // namespace tolmar::jobs
