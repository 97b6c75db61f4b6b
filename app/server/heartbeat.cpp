/*
 * Keeps one process-wide record of beats and requests behind a single mutex, so callers on
 * different threads read and change it whole.
 */
#include "app/server/heartbeat.hpp"

#include <mutex>

#include "app/core/clock.hpp"

namespace tolmar::server {
namespace {

std::mutex g_beat_lock;
Heartbeat g_heartbeat;

}  // namespace

json note_heartbeat(bool closing) {
  std::lock_guard lock(g_beat_lock);
  g_heartbeat.last = clock::now();
  g_heartbeat.last_mono = clock::monotonic();
  g_heartbeat.seen = true;
  // A plain beat leaves an earlier closing mark standing; enter_request is what withdraws it.
  if (closing) {
    g_heartbeat.closed = true;
    g_heartbeat.closing_at = clock::now();
    g_heartbeat.closing_mono = clock::monotonic();
  }
  return {{"ok", true}};
}

void enter_request() {
  std::lock_guard lock(g_beat_lock);
  g_heartbeat.last = clock::now();
  g_heartbeat.last_mono = clock::monotonic();
  g_heartbeat.seen = true;
  ++g_heartbeat.inflight;
  g_heartbeat.closed = false;
  g_heartbeat.closing_at = 0.0;
  g_heartbeat.closing_mono = 0.0;
}

void leave_request() {
  std::lock_guard lock(g_beat_lock);
  // Held at zero: a request that ends after reset_heartbeat would otherwise bring the count to -1.
  // The closing fields stay untouched, so a closing beat noted during a request outlasts its end.
  if (g_heartbeat.inflight > 0) --g_heartbeat.inflight;
  g_heartbeat.last = clock::now();
  g_heartbeat.last_mono = clock::monotonic();
}

Heartbeat heartbeat() {
  std::lock_guard lock(g_beat_lock);
  return g_heartbeat;
}

json heartbeat_json(const Heartbeat& beat) {
  return {{"last", beat.last},
          {"seen", beat.seen},
          {"closed", beat.closed},
          {"inflight", beat.inflight},
          {"closing_at", beat.closing_at}};
}

namespace detail {
void reset_heartbeat() {
  std::lock_guard lock(g_beat_lock);
  g_heartbeat = Heartbeat{};
}
}  // namespace detail

}  // namespace tolmar::server
