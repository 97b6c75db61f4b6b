/*
 * Tests the causes in order of precedence: one refused unit decides the sentence even when other
 * units failed offline.
 */
#include "app/downloads/stops.hpp"

namespace tolmar::fetch {

std::string diagnose(const catalog::Instrument&, const Progress& prog) {
  if (prog.blocked != 0) return std::string(BLOCKED_SAID);
  if (prog.offline != 0 && prog.offline == static_cast<std::int64_t>(prog.failed.size())) {
    return std::string(OFFLINE_SAID);
  }
  if (prog.bars == 0) return std::string(STOPPED_SAID);
  return std::string(PARTIAL_SAID);
}

}  // namespace tolmar::fetch
