// The progress record of a long-running job: the one record a download's
// threads write into and every watcher reads, the page through the job
// routes, the command line on a console.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::fetch {

class Progress {
 public:
  Progress(std::string symbol, std::int64_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Guards every field below but `cancelled`; held only for short groups of
  // related changes and for one snapshot, never across file or network
  // work, never re-entered.
  mutable std::mutex lock;

  std::string symbol;  // the job's name: the instrument's symbol, "update", the installer ...
  std::int64_t total;        // units the job will fetch (or bytes, for jobs that count them)
  std::int64_t done = 0;     // units handled so far, whatever their outcome
  std::int64_t bars = 0;     // minutes the store holds for the instrument, as of the last merge
  std::vector<std::string> failed;  // one line per failure, for a developer
  std::int64_t blocked = 0;         // units the source refused
  std::int64_t offline = 0;         // units that failed because nothing could be reached
  std::string stop_said;            // the sentence of a stop the download decided itself
  const double started;             // unix seconds
  bool finished = false;
  // A request to start no further work: set and read without the lock.
  std::atomic<bool> cancelled{false};
  std::string message;  // what the user is told now, in English (a key of the page's table)
  std::optional<std::int64_t> arrived;  // units that brought bars; none: the job does not count

  // Whether a finished job achieved anything: not when it failed somewhere
  // and no unit arrived, or the store holds no bars. Takes no lock (the
  // snapshot calls it under the lock).
  bool ok() const;
  // The job's twelve keys, in order: symbol, total, done, bars, failed,
  // elapsed (seconds, one decimal), eta (whole seconds left, or null),
  // finished, cancelled, message, blocked, ok. Under the lock.
  json snapshot() const;
};

}  // namespace tolmar::fetch
