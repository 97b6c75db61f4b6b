/*
 * Drives the server's one shared heartbeat record through its entry points and reads it back after
 * each step. enter_request and leave_request move the in-flight count and the time of the last
 * sign of life, and note_heartbeat marks the record as seen or, given true, as closing. A closing
 * mark outlasts the end of the request that set it and is cleared by the next one to start. Both
 * tests use the same record, so each resets it first.
 */
#include "app/server/heartbeat.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/support.hpp"

namespace tolmar {
namespace {

struct Row {
  double last;
  bool seen, closed;
  int inflight;
  double closing_at;
};

void expect_record(const Row& want, const char* step) {
  const server::Heartbeat got = server::heartbeat();
  EXPECT_EQ(got.last, want.last) << step;
  EXPECT_EQ(got.seen, want.seen) << step;
  EXPECT_EQ(got.closed, want.closed) << step;
  EXPECT_EQ(got.inflight, want.inflight) << step;
  EXPECT_EQ(got.closing_at, want.closing_at) << step;
}

TEST(Heartbeat, AClosingBeatSurvivesItsOwnRequestAndNoLaterOne) {
  server::detail::reset_heartbeat();
  test::FakeClock clock(1000.0);
  // Expected times are offsets from T: 5, then 0.5, then 1 second on, ending at T + 6.5.
  const double T = 1000.0;
  expect_record({0.0, false, false, 0, 0.0}, "at start");
  server::enter_request();
  EXPECT_EQ(server::note_heartbeat(), json({{"ok", true}}));
  server::leave_request();
  expect_record({T, true, false, 0, 0.0}, "a beat");
  clock.advance(5);
  server::enter_request();
  expect_record({T + 5, true, false, 1, 0.0}, "closing beacon: enter");
  server::note_heartbeat(true);
  expect_record({T + 5, true, true, 1, T + 5}, "closing beacon: route");
  server::leave_request();
  expect_record({T + 5, true, true, 0, T + 5}, "closing beacon: leave");
  // The monotonic times must agree as well as the wall-clock ones.
  EXPECT_EQ(server::heartbeat().closing_mono, server::heartbeat().last_mono);
  clock.advance(0.5);
  server::enter_request();
  expect_record({T + 5.5, true, false, 1, 0.0}, "a reload's first request");
  server::leave_request();
  server::leave_request();  // one end too many stops at zero and still moves `last`
  clock.advance(1);
  server::leave_request();
  expect_record({T + 6.5, true, false, 0, 0.0}, "ends without starts");
  EXPECT_EQ(server::heartbeat_json(server::heartbeat()),
            json({{"last", T + 6.5}, {"seen", true}, {"closed", false}, {"inflight", 0}, {"closing_at", 0.0}}));
}

TEST(Heartbeat, RequestsInFlightLoseNoStep) {
  server::detail::reset_heartbeat();
  std::vector<std::thread> requests;
  for (int i = 0; i < 16; ++i) {
    requests.emplace_back([] {
      for (int k = 0; k < 500; ++k) {
        server::enter_request();
        server::leave_request();
      }
    });
  }
  // These ten start amid the threads' 8000 matched pairs and stay open, so exactly ten must
  // remain.
  for (int i = 0; i < 10; ++i) server::enter_request();
  for (auto& r : requests) r.join();
  EXPECT_EQ(server::heartbeat().inflight, 10);
  for (int i = 10; i > 0; --i) {
    server::leave_request();
    EXPECT_EQ(server::heartbeat().inflight, i - 1);
  }
}

}  // namespace
}  // namespace tolmar
