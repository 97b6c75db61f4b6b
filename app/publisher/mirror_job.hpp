// The mirror job: the maker's scheduled tool that keeps a published history
// server current, one instrument at a time within a time budget, keeping no
// store of its own between runs. The server is a release of a repository on
// the code-hosting service; its files are the pieces and index.json, and the
// published release is the job's only saved state.
//
// This header holds the job's planning (what is published, which instruments
// a run takes and how long each may download), its hands on the release
// (`gh`, run as a child process with an argument vector and always naming
// the repository) and the steps it applies to one instrument. The lines it
// prints go to the stream each call is given; the scheduler reads them as the
// job's log.
//
// The history-server download of the program itself (app/mirror) shares the
// module's name; nothing here is used by it or by anything a trader runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"
#include "app/downloads/progress.hpp"

namespace tolmar::mirror_job {

// ---- Planning -------------------------------------------------------------------

// Hours after which an instrument looked at before is due again.
inline constexpr int REFRESH_HOURS = 20;
// Runs without gain, backlog remaining, after which a backfill loses its place.
inline constexpr int STALLED_AFTER = 2;
// The floor of one instrument's download slice, in minutes.
inline constexpr int PER_SYMBOL_MINUTES = 25;

// The published index at `base_url`, keyed by symbol (a later entry of a
// symbol replaces an earlier one). Prints "  <n> instruments already
// published", or, when nothing is published there, "  nothing usable
// published yet (<why>)" and answers an empty object. Other failures of the
// listing pass on; an entry without a symbol is MissingKey "symbol".
json published(const std::string& base_url, std::ostream& out);

// The units of the instrument's whole history it has never fetched, with
// bars or answered as not found. Throws the catalogue's refusal.
std::int64_t backlog(const std::string& symbol);

// Whether the instrument can be skipped today: on a Sunday (UTC) of `now`
// (the clock's time without one), a non-direct instrument looked at since
// Saturday 00:00 UTC. `entry` may be null.
bool shut_all_day(const std::string& symbol, const json& entry,
                  std::optional<double> now = std::nullopt);

// The instruments of `symbols` a run works on, most useful first: those
// still backfilling in priority order, then those due for a top-up, the one
// looked at longest ago first. `index` is what `published` answered.
std::vector<std::string> choose(const std::vector<std::string>& symbols, const json& index);

// Unix seconds by which the instrument's download must stop: a fair share of
// the time to `deadline` (0 for none) among the `remaining` instruments, at
// least PER_SYMBOL_MINUTES, never past the deadline.
double slice_for(double deadline, std::int64_t remaining);

namespace detail {

// When the job last looked at the instrument: `refreshed`, else `last`
// (each when non-zero), else 0.
double checked_at(const json& entry);
// Hours since checked_at, by the clock.
double age_hours(const json& entry);
// Whether a freshly cut piece must go up again: no published piece under its
// label (`old` null), or its `sha` or `file` differs.
bool stale(const json& old, const json& fresh);

}  // namespace detail

// ---- The release ----------------------------------------------------------------

// The code-hosting service's host, as it stands in a release-download address.
inline constexpr std::string_view RELEASE_HOST = "github.com";
// The service's command-line client, found on the search path.
inline constexpr std::string_view CLIENT = "gh";
// The most characters of the client's error text a removal warning shows.
inline constexpr std::size_t PRUNE_SAID = 120;

inline constexpr std::string_view NO_REPO_TO_PRUNE_SAID =
    "cannot tell which repository to take these off, and deleting from whatever this directory "
    "happens to be is not a guess worth making.";

// The client failed; `status` is its exit status (-1 when it could not start).
class ClientFailed : public Error {
 public:
  ClientFailed(const std::string& what, int status)
      : Error("ClientFailed", what), status_(status) {}
  int status() const noexcept { return status_; }

 private:
  int status_;
};

// "owner/name" from a release-download address: the two segments after the
// first that is exactly RELEASE_HOST; empty when it cannot be told.
std::string repo_of(std::string_view base_url);

// Puts the file at `path` (made absolute) on the release `tag` of `repo`
// (without "--repo" when empty), replacing an asset of its name. The client's
// streams are this process's. ClientFailed on a non-zero status.
void upload(const std::string& path, const std::string& tag, const std::string& repo);

// An instrument taken off the mirror, and the files of the release it had.
struct Taken {
  std::string symbol;
  std::vector<std::string> files;
};

// Takes every direct instrument out of `index`, in its order, printing
// "  removed <symbol> from the mirror" for each, and answers them with their
// files. The files are not deleted here: `remove_files` deletes them once
// the index that stops naming them is up. Refuses with
// NO_REPO_TO_PRUNE_SAID, before anything changes, when there is something to
// take off, `do_upload` is set and `repo` is empty.
std::vector<Taken> prune(json& index, bool do_upload, const std::string& repo, std::ostream& out);

// Deletes each of `files` from the release `tag` of `repo`. A file that
// cannot be removed stays and gets "  WARNING could not remove <file>: <why>"
// (the client's error text trimmed and cut to `most` characters), flushed at
// once; a name that is not a bare file name, or begins with "-", never
// reaches the client. Never throws for a file's sake.
void remove_files(const std::vector<std::string>& files, const std::string& tag,
                  const std::string& repo, std::ostream& out, std::size_t most = PRUNE_SAID);

// Writes `index`'s entries, sorted by symbol, as `out_dir`/index.json.
void write_index(const json& index, const std::string& out_dir);

// ---- One instrument -------------------------------------------------------------

// Puts back what the mirror at `base_url` publishes of the instrument
// (`entry`, null when never published) into an empty store: each listed
// piece downloaded into the scratch folder, imported for this instrument
// alone and removed. Answers the minutes stored afterwards; 0 when the store
// already held minutes or there is no entry. A failed download or import
// ends it, the file removed and the pieces before it kept.
std::int64_t restore(const std::string& symbol, const std::string& base_url, const json& entry);

// Downloads what is missing of the instrument until `deadline` (unix
// seconds, 0 for none), printing "    <done>/<total> units  <bars> bars"
// every 15 seconds while it runs. Answers the download's progress record; a
// failure of the download passes on once the ticker has stopped.
std::shared_ptr<fetch::Progress> with_ticker(const std::string& symbol, double deadline,
                                             std::ostream& out);

// Cuts the instrument into pieces in `out_dir` and answers its index entry,
// or null when the store holds no minutes of it. `was` is its published
// entry before this run (null when new), `gained` the minutes this run's
// download added.
json pack_pieces(const std::string& symbol, const std::string& out_dir, const json& was = nullptr,
                 std::int64_t gained = 0);

// Removes the instrument's store folder; never fails.
void forget(const std::string& symbol);

namespace detail {

// The first year the source has ticks for: for an instrument fed by the day
// feed, the year of `meta`'s first minute held to DAY_FEED_FROM; else none.
std::optional<int> ticks_from(const std::string& symbol, const json& meta);
// The ticker's line for a snapshot of a progress record.
std::string tick_line(const json& snapshot);
// with_ticker with the ticker's interval in seconds.
std::shared_ptr<fetch::Progress> with_ticker(const std::string& symbol, double deadline,
                                             std::ostream& out, double interval);

}  // namespace detail
}  // namespace tolmar::mirror_job

// ---- The run ---------------------------------------------------------------------

namespace tolmar::mirror_job {

// The superseded files' warnings show this many characters of the client's text.
inline constexpr std::size_t SUPERSEDED_SAID = 80;

struct RunSettings {
  std::string base_url;  // where the published files are readable; it names the repository
  std::string out_dir;   // the scratch folder for pieces and index.json
  std::vector<std::string> symbols;  // already expanded and ordered
  double minutes = 0;                // the run's budget; 0 for none
  std::string tag = "history";
  bool do_upload = true;    // false: build everything, leave the release alone
  bool recut_only = false;  // no instrument downloads anything
};

// A stop was requested while the run worked; the instrument's store folder
// is gone and nothing was written after it.
class Stopped : public Error {
 public:
  Stopped() : Error("Stopped", "stopped") {}
};

// Keeps the mirror current, one instrument at a time: for each chosen
// instrument restore, download to its slice of the budget, cut, upload the
// changed pieces, then index.json, then delete what it superseded, and
// remove the instrument's store folder. Prints the job's log on `out`.
// Answers {published, touched, backfilling, out_of_time}. Refuses to upload
// without a repository before anything else; a failed instrument is a
// "::warning::" line and the run goes on.
json run(const RunSettings& settings, std::ostream& out);

// Asks a running run to stop: its download is cancelled, its instrument's
// folder removed and the run ends with Stopped. Safe in a signal handler.
void request_stop() noexcept;
bool stop_requested() noexcept;

// The job's command line: [symbols ...] --base-url URL [--to DIR] [--tag TAG]
// [--minutes M] [--no-upload] [--recut]. Answers the process's status: 0
// after a run (whatever its instruments did), 1 after a failure that ended
// it (its text on `err`), 2 for a command line it cannot read, 130 after a
// stop request.
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

namespace detail {

// The symbols `words` select, each once, in priority order.
std::vector<std::string> wanted(const std::vector<std::string>& words);
// The closing line of the command: "  <whole minutes> minutes".
std::string elapsed_line(double seconds);
// Forgets a stop request, for a test's next run.
void clear_stop() noexcept;
// 1,234,567.
std::string grouped(std::int64_t n);

}  // namespace detail
}  // namespace tolmar::mirror_job
