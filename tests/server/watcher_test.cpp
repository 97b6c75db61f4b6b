// The connection watcher: the deadline on a request's head.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/server/server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using server::Handler;
using test::RawClient;
namespace detail = server::detail;

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(Watcher, RegistersAndLetsGo) {
  const auto a = std::make_shared<http::Socket>(-1), b = std::make_shared<http::Socket>(-1);
  EXPECT_FALSE(detail::unwatch(a)) << "never registered";
  const std::size_t before = detail::waiting_count();
  detail::watch(a, 60);
  detail::watch(a, 120);
  detail::watch(b, 60);
  EXPECT_EQ(detail::waiting_count(), before + 2) << "a second watch replaces the first";
  EXPECT_TRUE(detail::unwatch(a));
  EXPECT_FALSE(detail::unwatch(a));
  EXPECT_TRUE(detail::unwatch(b));
  EXPECT_FALSE(detail::is_late(a));
}

TEST(Watcher, ShutsDownWhatIsLateAndStartsOneThread) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const auto late = std::make_shared<http::Socket>(pair[0]);
  std::vector<std::shared_ptr<http::Socket>> many;
  for (int i = 0; i < 20; ++i) {
    many.push_back(std::make_shared<http::Socket>(-1));
    detail::watch(many.back(), 600);
  }
  detail::watch(late, 0.2);
  // Cut within a pass of its deadline: shut down, not closed.
  const auto start = std::chrono::steady_clock::now();
  char byte;
  EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0) << "the other end sees the stream end";
  EXPECT_LT(since(start), 1.5);
  int watchers = 0;  // counted once the watcher has made a pass, so surely named
  for (const auto& name : test::thread_names()) watchers += name == "header-watch";
  EXPECT_EQ(watchers, 1);
  EXPECT_TRUE(detail::is_late(late));
  EXPECT_FALSE(detail::unwatch(late)) << "let go of already";
  EXPECT_GE(late->fd(), 0);
  detail::forget_late(late);
  EXPECT_FALSE(detail::is_late(late));
  for (const auto& s : many) EXPECT_TRUE(detail::unwatch(s));
  ::close(pair[1]);
}

class WatchedServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server::set_pipeline([](Handler& h, const std::string&) {
      h.read_body();
      h.json({{"ok", true}});
    });
    quick.quiet = 1;
  }
  void TearDown() override {
    server::set_pipeline(nullptr);
    server::detail::reset_key();
  }
  test::TempProfile profile;
  server::Settings quick;
};

TEST_F(WatchedServer, AHeadSentTooSlowlyIsCutWithoutAnAnswer) {
  // A minute to wait for a head, a second for a head once it has begun.
  server::Settings s;
  s.head = 1;
  test::LoopbackServer srv(s);
  ::testing::internal::CaptureStderr();
  {
    // Quiet for longer than a head may take, then a whole head: served.
    RawClient idle(srv.port());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    idle.send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto a = idle.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }
  RawClient c(srv.port());
  const auto start = std::chrono::steady_clock::now();
  // Every byte comes well within the per-receive time-out; the head as a
  // whole does not come within its second.
  std::thread sender([&] { c.trickle("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 0.1); });
  EXPECT_FALSE(c.answer(10));
  const double took = since(start);
  sender.join();
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 2.5);
  srv.stop();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a cut connection ends quietly";
  EXPECT_EQ(detail::waiting_count(), 0u);
  EXPECT_EQ(detail::late_count(), 0u);
}

TEST_F(WatchedServer, AnIdleKeptAliveConnectionIsCutAfterTheQuietTime) {
  test::LoopbackServer srv(quick);
  RawClient c(srv.port());
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  c.send(request);
  ASSERT_TRUE(c.answer());
  // Back within the quiet time: served, and the watch starts again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  c.send(request);
  ASSERT_TRUE(c.answer());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.closed(5));
  EXPECT_GE(since(start), 0.9);
  EXPECT_LT(since(start), 2.5);
}

TEST_F(WatchedServer, AConnectionThatHasSentNothingHasAShortFirstWait) {
  // A second for the first byte; a minute between requests once served.
  server::Settings s;
  s.first = 1;
  test::LoopbackServer srv(s);
  RawClient silent(srv.port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(silent.closed(5));
  EXPECT_GE(since(start), 0.9);
  EXPECT_LT(since(start), 2.5);

  RawClient kept(srv.port());
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  kept.send(request);
  ASSERT_TRUE(kept.answer());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  kept.send(request);
  const auto a = kept.answer();
  ASSERT_TRUE(a) << "a served connection waits the quiet time, not the first wait";
  EXPECT_EQ(a->status, 200);
}

TEST_F(WatchedServer, ASlowBodyAfterAWholeHeadIsNotTheWatchersToCut) {
  test::LoopbackServer srv(quick);
  RawClient c(srv.port());
  // 3000 bytes get 1 + 3000/1024 seconds of their own; the watch of one
  // second ended with the head.
  c.send("POST / HTTP/1.1\r\nContent-Length: 3000\r\n\r\n");
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(c.send(std::string(200, 'x')));
  }
  const auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

}  // namespace
}  // namespace tolmar
