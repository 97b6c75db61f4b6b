/*
 * Each reading or wait goes to the replacement source while one is set, else to the system's
 * clocks.
 */
#include "app/core/clock.hpp"

#include <atomic>
#include <chrono>
#include <thread>

namespace tolmar::clock {
namespace {

// Held without ownership: a source must outlive its time in place and calls already under way,
// which go on using the pointer they loaded.
std::atomic<Source*> g_source{nullptr};

}  // namespace

double now() {
  if (Source* s = g_source.load()) return s->now();
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double monotonic() {
  if (Source* s = g_source.load()) return s->monotonic();
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep(double seconds) {
  if (Source* s = g_source.load()) return s->sleep(seconds);
  if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void set_source(Source* source) { g_source.store(source); }

}  // namespace tolmar::clock
