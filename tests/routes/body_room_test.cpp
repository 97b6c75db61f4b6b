// How much of the bodies in flight the server holds: a body longer than its
// route ever takes is refused from its Content-Length before a byte is
// read, and the bodies of all connections together hold at most
// Handler::BODIES_MOST, handed back when each request ends.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/clock.hpp"
#include "app/profile/documents.hpp"
#include "app/profile/paths.hpp"
#include "app/server/server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using server::Handler;

class BodyRoom : public ::testing::Test {
 protected:

  // The head of a keyed POST announcing `length` bytes.
  std::string head(const std::string& route, std::size_t length) const {
    return "POST /api/" + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv->port()) +
           "\r\nX-Tolmar-Key: " + srv->key() + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }
  // Waits up to 5 s for the room held to come to `bytes`.
  static bool held_comes_to(std::size_t bytes) {
    const double until = clock::monotonic() + 5;
    while (server::detail::bodies_held() != bytes) {
      if (clock::monotonic() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Serves with `settings`: the room's wait, the floor and the total time.
  void start(const server::Settings& settings) {
    srv.reset();  // the first takes its routes and key away as it goes
    srv = std::make_unique<test::RoutedServer>(settings);
  }
  // Settings in which a body started and left holds its room for as long
  // as a test needs it: no floor.
  static server::Settings held_long() {
    server::Settings s;
    s.body_floor = 0;
    return s;
  }

  test::TempProfile profile;
  std::unique_ptr<test::RoutedServer> srv = std::make_unique<test::RoutedServer>();
};
TEST_F(BodyRoom, ADocumentBodyPastItsLimitIsRefusedBeforeItIsRead) {
  for (const documents::Kind& kind : documents::KINDS) {
    SCOPED_TRACE(kind.name);
    const std::string route(kind.name);
    // One byte past twice the file's limit: the route's own refusal, at once,
    // with none of the body sent; the connection closes after it.
    test::RawClient past(srv->port());
    ASSERT_TRUE(past.send(head(route, 2 * kind.limit + 1)));
    const auto refused = past.answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, R"({"error": "That is too much to keep. Remove some old entries."})");
    EXPECT_TRUE(past.closed());
    EXPECT_FALSE(fs::exists(paths::profile_root() + "/" + route + ".json"));
    EXPECT_EQ(server::detail::bodies_held(), 0u);

    // Past the largest body of all, the pipeline's own answer stays.
    test::RawClient huge(srv->port());
    ASSERT_TRUE(huge.send(head(route, Handler::MAX_BODY + 1)));
    const auto too_large = huge.answer();
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
  }
  // A body of exactly twice the limit is read and taken.
  const std::size_t most = 2 * documents::KINDS[3].limit;
  std::string body = R"({"value": {"r1": {"note": "kept"}}})";
  body.append(most - body.size(), ' ');
  const test::Answer taken = srv->ask("POST", "/api/reviews", body);
  EXPECT_EQ(taken.status, 200) << taken.body;
  // The room comes back when the request ends, just after its answer went.
  EXPECT_TRUE(held_comes_to(0));
}

TEST_F(BodyRoom, BodiesTogetherHoldNoMoreThanTheRoomAndGiveItBack) {
  static_assert(Handler::BODIES_MOST == 2 * Handler::MAX_BODY);
  start(held_long());
  // Two of the largest bodies fill the room while they come in.
  std::vector<std::unique_ptr<test::RawClient>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<test::RawClient>(srv->port()));
    ASSERT_TRUE(slow.back()->send(head("sessions", Handler::MAX_BODY) + "{\"name\": "));
  }
  ASSERT_TRUE(held_comes_to(2 * Handler::MAX_BODY));

  // A third waits for room; the everyday small request does not.
  test::RawClient third(srv->port());
  ASSERT_TRUE(third.send(head("sessions", Handler::MAX_BODY)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server::detail::bodies_held(), 2 * Handler::MAX_BODY);
  EXPECT_EQ(srv->ask("POST", "/api/prefs", R"({"prefs": {"a": "b"}})").status, 200);

  // One caller goes away: the waiting body takes its room.
  slow.front().reset();
  ASSERT_TRUE(held_comes_to(2 * Handler::MAX_BODY));
  // Its body comes whole and is answered; its room is given back.
  std::string rest = R"({"name": "late", "data": {}})";
  rest.append(Handler::MAX_BODY - rest.size(), ' ');
  ASSERT_TRUE(third.send(rest));
  const auto answered = third.answer(60);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->status, 200);
  ASSERT_TRUE(held_comes_to(Handler::MAX_BODY));
  slow.clear();
  EXPECT_TRUE(held_comes_to(0));
}

TEST_F(BodyRoom, ABodyThatHoldsRoomKeepsToItsFloorAndItsTimeOrIsCut) {
  server::Settings s;
  s.floor_window = 1;  // 256 KiB in every second
  s.body_time = 8;
  start(s);
  const std::size_t piece = 200 * 1024;  // a window's floor and more
  struct Case {
    const char* what;
    std::size_t length;
    std::size_t first;  // sent with the head
    std::size_t each;   // then this many bytes every `gap` seconds
    double gap;
    bool answered;
    double most;  // seconds until the answer or the cut
  };
  const Case cases[] = {
      {"all at once", 6 * piece, 6 * piece, 0, 0, true, 5.0},
      {"at three times the floor", 6 * piece, piece, piece, 0.25, true, 5.0},
      // Cut by the floor, long before the total time.
      {"stops after its first piece", 6 * piece, piece, 0, 0, false, 6.0},
      {"trickles at 2 KiB/s", 6 * piece, 0, 512, 0.25, false, 6.0},
      {"a burst, then under the floor", 6 * piece, 2 * piece, 1024, 0.25, false, 6.0},
      // Never under the floor, yet past the total time of the body.
      {"keeps the floor for too long", 60 * piece, piece, piece, 0.25, false, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string body = R"({"name": "paced", "data": {}})";
    body.append(c.length - body.size(), ' ');
    test::RawClient client(srv->port());
    const auto start_at = clock::monotonic();
    ASSERT_TRUE(client.send(head("sessions", c.length) + body.substr(0, c.first)));
    std::thread sender([&] {
      for (std::size_t at = c.first; at < c.length && c.each > 0; at += c.each) {
        std::this_thread::sleep_for(std::chrono::duration<double>(c.gap));
        if (!client.send(body.substr(at, c.each))) return;
      }
    });
    const auto a = client.answer(c.most + 1);
    const double took = clock::monotonic() - start_at;
    EXPECT_EQ(a.has_value(), c.answered) << (a ? a->status_line : "no answer");
    if (a) {
      EXPECT_EQ(a->status, 200);
    }
    if (!c.answered) {
      EXPECT_TRUE(client.closed(0.5)) << "cut, with no answer";
    }
    EXPECT_LT(took, c.most);
    client.end_sending();
    sender.join();
    EXPECT_TRUE(held_comes_to(0));
  }
}

// The real clock, which a test can hold still for the connection threads and
// then move on: a thread that asks it while it is held waits until the test
// lets go, and finds it `ahead` seconds on.
class HeldClock : public clock::Source {
 public:
  HeldClock() { clock::set_source(this); }
  ~HeldClock() override {
    let_go(0);
    clock::set_source(nullptr);
  }
  double now() override {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  }
  double monotonic() override {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    std::unique_lock l(lock_);
    if (std::string_view(name) == "http-conn") {
      ++waiting_;
      moved_.notify_all();
      moved_.wait(l, [&] { return !held_; });
      --waiting_;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() +
           ahead_;
  }
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  void hold() {
    std::lock_guard l(lock_);
    held_ = true;
  }
  // Whether a connection thread waits on the held clock within `seconds`.
  bool waited_on(double seconds) {
    std::unique_lock l(lock_);
    return moved_.wait_for(l, std::chrono::duration<double>(seconds), [&] { return waiting_ > 0; });
  }
  void let_go(double ahead) {
    std::lock_guard l(lock_);
    ahead_ += ahead;
    held_ = false;
    moved_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable moved_;
  bool held_ = false;
  int waiting_ = 0;
  double ahead_ = 0;
};

TEST_F(BodyRoom, AWindowThatEndsWhileTheCallersBytesWaitDoesNotCutTheBody) {
  // A floor no caller keeps: only bytes already waiting can save the body.
  server::Settings s;
  s.body_floor = 1e9;
  s.floor_window = 5;
  start(s);
  HeldClock clock;
  const std::size_t length = 100000;  // past one receive, within the socket's buffer
  std::string body = R"({"name": "waiting", "data": {}})";
  body.append(length - body.size(), ' ');
  test::RawClient client(srv->port());
  std::string asked = head("sessions", length);
  asked.insert(asked.size() - 2, "Expect: 100-continue\r\n");
  ASSERT_TRUE(client.send(asked));
  ASSERT_TRUE(client.wait_for("100 Continue"));
  // The body comes whole while the reading thread is held up; when it goes
  // on, its window has long ended, with the caller's bytes waiting for it.
  clock.hold();
  ASSERT_TRUE(client.send(body));
  ASSERT_TRUE(clock.waited_on(10));
  clock.let_go(s.floor_window * 2);
  const auto a = client.answer(10);
  ASSERT_TRUE(a) << "cut although its bytes were there";
  EXPECT_EQ(a->status, 200);
  EXPECT_TRUE(held_comes_to(0));
}

TEST_F(BodyRoom, ABodyThatFindsNoRoomIsToldToComeAgainUnread) {
  server::Settings s = held_long();
  s.room_wait = 1;
  start(s);
  std::vector<std::unique_ptr<test::RawClient>> holders;
  for (int i = 0; i < 2; ++i) {
    holders.push_back(std::make_unique<test::RawClient>(srv->port()));
    ASSERT_TRUE(holders.back()->send(head("sessions", Handler::MAX_BODY) + "{\"name\": "));
  }
  ASSERT_TRUE(held_comes_to(2 * Handler::MAX_BODY));
  // A body of at most BODY_PIECE bytes takes no room and is saved; one byte
  // more needs room, finds none within the wait and is answered in words,
  // with nothing of it read or kept.
  struct Case {
    std::size_t length;
    int status;
  };
  const Case cases[] = {{Handler::BODY_PIECE, 200}, {Handler::BODY_PIECE + 1, 503}, {200000, 503}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string name = "run" + std::to_string(c.length);
    std::string body = R"({"name": ")" + name + R"(", "data": {}})";
    body.append(c.length - body.size(), ' ');
    test::RawClient client(srv->port());
    const double start_at = clock::monotonic();
    ASSERT_TRUE(client.send(head("sessions", c.length) + body));
    const auto a = client.answer(5);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, c.status) << a->body;
    if (c.status == 503) {
      EXPECT_EQ(a->body, "{\"error\": \"" + std::string(Handler::NO_ROOM) + "\"}");
      EXPECT_GE(clock::monotonic() - start_at, 0.9) << "after the wait for room";
      EXPECT_TRUE(client.closed(http::LINGER + 1));
    }
    EXPECT_EQ(fs::exists(paths::sessions_dir() + "/" + name + ".json"), c.status == 200);
    EXPECT_EQ(server::detail::bodies_held(), 2 * Handler::MAX_BODY);
  }
  holders.clear();
  EXPECT_TRUE(held_comes_to(0));
}

}  // namespace
}  // namespace tolmar
