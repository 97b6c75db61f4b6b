// The table of background jobs: one progress record per key (an
// instrument's symbol in upper case, or "__update__" for the installer
// download), shared by direct downloads, history-server downloads and the
// installer, so one poll shows every kind of job.
//
// A record stays in the table after its job has ended, until the next job
// for the same key replaces it; a replaced key keeps its place. The table's
// lock is taken before a record's lock, never the reverse.
#pragma once

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/downloads/progress.hpp"

namespace tolmar::jobs {

using Record = std::shared_ptr<fetch::Progress>;

// The refusals of a start.
inline constexpr std::string_view NOT_DIRECT_SAID =
    "That instrument comes from the history server.";
inline constexpr std::string_view NOT_A_DATE_SAID = "That is not a date: ";

// What a start found: the record of the job under the key now, and whether
// it is a fresh one this start made.
struct Claim {
  Record record;
  bool fresh = false;
};

// In one hold of the table's lock: the unfinished record under `key` when
// there is one (nothing else happens), else the record `make` gives (called
// under the lock, so it may read what must not change meanwhile) put in the
// key's place. An exception of `make` leaves the table as it was.
Claim claim(const std::string& key, const std::function<Record()>& make);

// In one hold of the table's lock: `decide` is given the record under `key`
// (or none) and answers the record the key holds from now on, the same one
// or a new one put in its place. An exception of `decide` leaves the table
// as it was.
Record settle(const std::string& key, const std::function<Record(const Record&)>& decide);

// Runs `look` over every key and record of the table in one hold of the
// table's lock; `look` may take a record's own lock, never the table's.
using Entries = std::vector<std::pair<std::string, Record>>;
void inspect(const std::function<void(const Entries&)>& look);

// Starts the job's thread, named `name`, and keeps it in the table. `body`
// should end soon after its stop token is asked to stop. When no thread can
// be started the record ends as a stopped job and the error is rethrown.
void launch(const std::string& name, const Record& record,
            std::function<void(std::stop_token)> body);

// The record under `key`, or none.
Record find(const std::string& key);

// {"jobs": [the snapshot of every record, in table order]}.
json list();

// At shutdown: every running job is cancelled and asked to stop, and waited
// for at most `seconds` in all; what is still running then is left to end
// with the process. Every write of a job is atomic, so nothing is lost.
void stop_all(double seconds = 3.0);

namespace detail {
// Stops every job as stop_all does and empties the table (between tests).
void reset();
}  // namespace detail

}  // namespace tolmar::jobs
