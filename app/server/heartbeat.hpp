// The window's heartbeat: one small record of when the page last showed a
// sign of life, whether it said it was going away, and how many requests are
// in flight. The launcher reads it to decide when the run is over.
#pragma once

#include "app/core/jsonio.hpp"

namespace tolmar::server {

struct Heartbeat {
  double last = 0.0;        // wall clock of the latest beat, request start or end
  bool seen = false;        // a beat or a request has come since the start
  bool closed = false;      // the page said it is going away, and nothing came since
  int inflight = 0;         // requests started and not yet ended
  double closing_at = 0.0;  // wall clock of the closing beat that still stands
  // The monotonic clock at `last` and at `closing_at`: waits on the record
  // are measured on it, so a clock step or a resume from sleep ends nothing.
  double last_mono = 0.0;
  double closing_mono = 0.0;
};

// A beat from the page; `closing` when the page goes away. Answers {"ok": true}.
json note_heartbeat(bool closing = false);
// A request has passed every check and is about to be dispatched.
void enter_request();
// That request has ended, however it ended.
void leave_request();
// A copy of the record, taken in one piece.
Heartbeat heartbeat();
// The copy as the settings answer shows it: last, seen, closed, inflight, closing_at.
json heartbeat_json(const Heartbeat& beat);

namespace detail {
// Puts the record back as it is at start, for tests.
void reset_heartbeat();
}  // namespace detail

}  // namespace tolmar::server
