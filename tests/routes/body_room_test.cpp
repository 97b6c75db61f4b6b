// How much of the bodies in flight the server holds: a body longer than its
// route ever takes is refused from its Content-Length before a byte is
// read, and the bodies of all connections together hold at most
// Handler::BODIES_MOST, handed back when each request ends.
#include <gtest/gtest.h>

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
    return "POST /api/" + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(srv.port()) +
           "\r\nX-Tolmar-Key: " + srv.key() + "\r\nContent-Type: application/json\r\nContent-Length: " +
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

  test::TempProfile profile;
  test::RoutedServer srv;
};

TEST_F(BodyRoom, ADocumentBodyPastItsLimitIsRefusedBeforeItIsRead) {
  for (const documents::Kind& kind : documents::KINDS) {
    SCOPED_TRACE(kind.name);
    const std::string route(kind.name);
    // One byte past twice the file's limit: the route's own refusal, at once,
    // with none of the body sent; the connection closes after it.
    test::RawClient past(srv.port());
    ASSERT_TRUE(past.send(head(route, 2 * kind.limit + 1)));
    const auto refused = past.answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, R"({"error": "That is too much to keep. Remove some old entries."})");
    EXPECT_TRUE(past.closed());
    EXPECT_FALSE(fs::exists(paths::profile_root() + "/" + route + ".json"));
    EXPECT_EQ(server::detail::bodies_held(), 0u);

    // Past the largest body of all, the pipeline's own answer stays.
    test::RawClient huge(srv.port());
    ASSERT_TRUE(huge.send(head(route, Handler::MAX_BODY + 1)));
    const auto too_large = huge.answer();
    ASSERT_TRUE(too_large);
    EXPECT_EQ(too_large->status, 413);
  }
  // A body of exactly twice the limit is read and taken.
  const std::size_t most = 2 * documents::KINDS[3].limit;
  std::string body = R"({"value": {"r1": {"note": "kept"}}})";
  body.append(most - body.size(), ' ');
  const test::Answer taken = srv.ask("POST", "/api/reviews", body);
  EXPECT_EQ(taken.status, 200) << taken.body;
  // The room comes back when the request ends, just after its answer went.
  EXPECT_TRUE(held_comes_to(0));
}

TEST_F(BodyRoom, BodiesTogetherHoldNoMoreThanTheRoomAndGiveItBack) {
  static_assert(Handler::BODIES_MOST == 2 * Handler::MAX_BODY);
  // Two of the largest bodies fill the room while they come in.
  std::vector<std::unique_ptr<test::RawClient>> slow;
  for (int i = 0; i < 2; ++i) {
    slow.push_back(std::make_unique<test::RawClient>(srv.port()));
    ASSERT_TRUE(slow.back()->send(head("sessions", Handler::MAX_BODY) + "{\"name\": "));
  }
  ASSERT_TRUE(held_comes_to(2 * Handler::MAX_BODY));

  // A third waits for room; the everyday small request does not.
  test::RawClient third(srv.port());
  ASSERT_TRUE(third.send(head("sessions", Handler::MAX_BODY)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server::detail::bodies_held(), 2 * Handler::MAX_BODY);
  EXPECT_EQ(srv.ask("POST", "/api/prefs", R"({"prefs": {"a": "b"}})").status, 200);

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

}  // namespace
}  // namespace tolmar
