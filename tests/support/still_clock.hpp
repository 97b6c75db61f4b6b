// A clock whose date stands still while its waits are real: another
// process's writer, or a pause between tries, is waited for as it would be.
// Header-only, so that the tests' child programs can use it too.
#pragma once

#include <chrono>
#include <thread>

#include "app/core/clock.hpp"

namespace tolmar::test {

class StillClock : public clock::Source {
 public:
  explicit StillClock(double now) : now_(now) { clock::set_source(this); }
  ~StillClock() override { clock::set_source(nullptr); }
  StillClock(const StillClock&) = delete;
  StillClock& operator=(const StillClock&) = delete;

  double now() override { return now_; }
  double monotonic() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }

 private:
  double now_;
};

}  // namespace tolmar::test
