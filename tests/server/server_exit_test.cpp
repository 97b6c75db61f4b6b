// A stop signal ends the program with exit(), which destroys the statics
// while connection threads may still be answering requests. The server's
// pipeline and key must outlive that: a request answered at that moment
// copies the pipeline pointer and reads the key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "app/server/server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

std::atomic<int> g_port{0};
// The key issued in the child, in memory that is never freed.
const std::string* g_key = nullptr;

std::string get_line() { return "GET /late HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

// Made before every ordinary static of the program, so destroyed after all
// of them: when armed, it asks the server once more, as a connection that
// came in during the exit would, and ends the child with what it got.
struct AfterTheStatics {
  ~AfterTheStatics() {
    const int port = g_port.load();
    if (port == 0) return;
    int code = 3;
    {
      test::RawClient c(port);
      c.send(get_line());
      const auto a = c.answer(10);
      if (a && a->status == 200 && a->body == "late") code = 0;
      if (code == 0 && (!g_key || server::api_key() != *g_key)) code = 4;
    }
    ::_exit(code);
  }
};
__attribute__((init_priority(101))) AfterTheStatics g_after_the_statics;

TEST(ServerExitTest, RequestsAnsweredWhileTheProcessExitsFindThePipelineAndKey) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        server::set_pipeline([](server::Handler& h, const std::string&) {
          (void)server::api_key();
          h.send(200, "late", "text/plain");
        });
        ::setenv("QUORVANT_REQUIRE_KEY", "1", 1);
        new test::TempProfile();                 // the key file goes here; kept to the end
        auto* srv = new test::LoopbackServer();  // its loop runs on to the end
        g_key = new std::string(server::detail::issue_key(srv->port()));
        g_port = srv->port();
        // Requests from other threads, as a page still open keeps sending.
        for (int i = 0; i < 4; ++i) {
          std::thread([port = srv->port()] {
            for (;;) {
              test::RawClient c(port);
              c.send(get_line());
              (void)c.answer(2);
            }
          }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tolmar
