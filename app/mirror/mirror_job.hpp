// The history-server download of one instrument: the reading of its request
// and the job that tries the servers in order until one delivers.
//
// The job writes its progress through `Record`, whose every call stands for
// one change of the job's progress record made under that record's lock; the
// job table and the progress record of the downloads hold it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/mirror/mirror_fetch.hpp"
#include "app/mirror/servers.hpp"
#include "app/net/stops.hpp"

namespace tolmar::mirror_job {

inline constexpr std::string_view GIVEN_ID = "given";

// The stage texts the page shows (and translates) while a job runs.
inline constexpr std::string_view STARTING = "starting";
inline constexpr std::string_view FINDING_IT = "finding it";
inline constexpr std::string_view DOWNLOADING = "downloading";
inline constexpr std::string_view ADDING_IT = "adding it to your history";
inline constexpr std::string_view UP_TO_DATE = "already up to date";

// The sentences a history-server download ends with are the downloads' own.
using stops::BLOCKED_SAID;
using stops::OFFLINE_SAID;
using stops::STOPPED_SAID;

// The sentence for the failure a history-server download or listing ended
// with, never an address: the downloads' reading of a failure.
std::string stop_sentence(const std::exception_ptr& failure);

// A request read: the upper-cased symbol the catalogue knows and the servers
// to try, a given address alone (id "given") or the trying order.
struct Request {
  std::string symbol;
  std::vector<paths::MirrorEntry> order;
};
// Refuses an unknown symbol with the catalogue's KeyError, a given address
// that is not http or https with paths::NOT_A_WEB_ADDRESS, and no server at
// all with "there is no history server address in this build".
Request read_request(const json& body);

// One change of the job's progress record each.
class Record {
 public:
  virtual ~Record() = default;
  // done and total, the bytes received and wanted from the server tried now.
  virtual void bytes(std::int64_t done, std::int64_t total) = 0;
  virtual void stage(const std::string& message) = 0;
  // The job delivered: bars as stored, message "".
  virtual void succeeded(std::int64_t bars) = 0;
  // The job failed: `text` goes to the failure lines, `sentence` is the
  // message; `bars` is set when what arrived whole counts.
  virtual void failed(const std::string& text, const std::string& sentence,
                      std::optional<std::int64_t> bars) = 0;
  // The job was cancelled (its record's flag set by the cancel): bars as
  // stored, message "", nothing failed, since the trader stopped it and
  // what arrived whole is kept.
  virtual void cancelled(std::int64_t bars) = 0;
  // finished, and done = total when total is not 0; the last call, always.
  virtual void finish() = 0;
};

struct Seams {
  // One server's transfer; portable::mirror_fetch unless a test scripts it.
  std::function<json(const std::string& url, const std::string& symbol, const portable::OnBytes&,
                     const portable::OnStage&)>
      fetch;
  // The sentence for the failure a job ended with.
  std::function<std::string(const std::exception_ptr&)> why;
};

// The job's body: each server in turn, the first that delivers ends it; a
// server behind the pieces held, or one whose piece arrived damaged, is
// passed over for the next. The server that delivered is remembered (not a
// given one). A cancel ends it at once as cancelled, no other server asked.
// Never throws, and always ends with `finish`.
void run(const Request& request, Record& record, const Seams& seams);

}  // namespace tolmar::mirror_job
