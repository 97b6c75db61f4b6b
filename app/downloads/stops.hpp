// How a download that ran to its end went: the rule that chooses its last
// sentence from its progress record. The sentences themselves, and the
// reading of the error that ended a transfer, are the network client's
// (app/net/stops.hpp), so that every subsystem that fetches can use them.
#pragma once

#include <string>

#include "app/downloads/progress.hpp"
#include "app/net/stops.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::fetch {

using stops::BLOCKED_SAID;
using stops::DISK_FULL_SAID;
using stops::OFFLINE_SAID;
using stops::OFFLINE_WAITING;
using stops::PARTIAL_SAID;
using stops::SLOW_SAID;
using stops::STOPPED_SAID;
using stops::why_it_stopped;

// The final sentence of a download that ran to its end with failures, from
// `prog` alone: BLOCKED_SAID when a unit was refused, OFFLINE_SAID when
// every failure was "nothing could be reached", STOPPED_SAID when the store
// holds no bars, else PARTIAL_SAID. The caller holds `prog.lock`.
std::string diagnose(const catalog::Instrument& inst, const Progress& prog);

}  // namespace tolmar::fetch
