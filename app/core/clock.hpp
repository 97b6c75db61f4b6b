// The program's clocks. Every reading of the time goes through here, so that
// tests can put a clock of their own in place.
#pragma once

namespace tolmar::clock {

// Wall time: unix seconds in UTC, with the fraction.
double now();
// Seconds on a clock that never steps back; only differences mean anything.
double monotonic();
// Waits `seconds` (nothing for zero or less).
void sleep(double seconds);

// A replacement clock. `set_source(nullptr)` puts the real clock back.
class Source {
 public:
  virtual ~Source() = default;
  virtual double now() = 0;
  virtual double monotonic() = 0;
  virtual void sleep(double seconds) = 0;
};
void set_source(Source* source);

}  // namespace tolmar::clock
