// The loopback server over real sockets on 127.0.0.1: the HTTP layer's
// answers, persistent connections, the body reader and the answer writers,
// with a small stand-in for the request pipeline.
#include "app/server/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using server::Handler;
using test::Answer;
using test::RawClient;

// The body of /large: more than a stalled connection's buffers hold.
constexpr std::size_t LARGE = 8u << 20;

// Stands in for the request pipeline: takes the body and tells what it got,
// refusing a body without a usable length as the pipeline does.
struct Echo {
  std::atomic<int> calls{0};   // requests that reached the pipeline
  std::atomic<int> bodies{0};  // of them, those whose body was taken whole

  void operator()(Handler& h, const std::string& method) {
    ++calls;
    if (h.target() == "/twenty") return h.send(200, "twenty bytes of text", "text/plain");
    if (h.target() == "/fail") throw std::runtime_error("a fault the pipeline let through");
    if (h.target() == "/large") return h.send(200, std::string(LARGE, 'x'), "text/plain");
    h.read_body();
    if (h.unreadable()) return h.json({{"error", "send the body with a Content-Length"}}, 411);
    if (h.too_large()) return h.json({{"error", "That is too large to send."}}, 413);
    ++bodies;
    json answer = {{"method", method}, {"target", h.target()}, {"length", h.raw_body().size()}};
    if (h.raw_body().size() <= 64) answer["body"] = text::decode_lossy(h.raw_body());
    h.json(answer);
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server::set_pipeline([this](Handler& h, const std::string& m) { echo(h, m); });
  }
  void TearDown() override {
    server::set_pipeline(nullptr);
    server::detail::reset_key();
  }

  test::TempProfile profile;
  Echo echo;
};

std::string get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

std::string post(const std::string& headers, const std::string& body) {
  return "POST /api/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n" + body;
}

TEST_F(ServerTest, AnswersWithExactStatusLineAndHeaders) {
  test::FakeClock clock(1700000000.0);
  test::LoopbackServer srv;
  RawClient c(srv.port());
  c.send(post("Content-Length: 9\r\n", "\xd9\xbe-body-x"));
  const auto a = c.answer();
  ASSERT_TRUE(a);
  const std::string body =
      "{\"method\": \"POST\", \"target\": \"/api/echo\", \"length\": 9, \"body\": "
      "\"\\u067e-body-x\"}";
  EXPECT_EQ(a->head,
            "HTTP/1.1 200 OK\r\n"
            "Server: Quorvant/1.0\r\n"
            "Date: Tue, 14 Nov 2023 22:13:20 GMT\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: " +
                std::to_string(body.size()) +
                "\r\n"
                "Cache-Control: no-store\r\n"
                "\r\n");
  EXPECT_EQ(a->body, body);
}

TEST_F(ServerTest, KeepsConnectionsOpenAsHttp11Asks) {
  test::LoopbackServer srv;
  {
    // Two requests one after another, then two sent in one piece.
    RawClient c(srv.port());
    c.send(get("/one"));
    ASSERT_TRUE(c.answer());
    c.send(get("/two") + get("/three"));
    const auto two = c.answer(), three = c.answer();
    ASSERT_TRUE(two && three);
    EXPECT_EQ(jsonio::parse(two->body)->at("target"), "/two");
    EXPECT_EQ(jsonio::parse(three->body)->at("target"), "/three");
    EXPECT_FALSE(c.closed(0.3));
  }
  const struct {
    std::string request;
    bool stays_open;
  } cases[] = {
      {get("/", "Connection: close\r\n"), false},
      {get("/", "Connection: keep-alive, Close\r\n"), false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  };
  for (const auto& k : cases) {
    RawClient c(srv.port());
    c.send(k.request);
    ASSERT_TRUE(c.answer()) << k.request;
    EXPECT_EQ(c.closed(k.stays_open ? 0.3 : 5), !k.stays_open) << k.request;
  }
  EXPECT_EQ(echo.calls, 7);
}

// A header's name or value holding a CR, an LF or a NUL, wherever it stands,
// is never written; every other byte is.
TEST_F(ServerTest, AHeaderWithALineBreakAnywhereIsRefused) {
  std::vector<std::string> texts;
  const std::string plain = "value-with-twenty-one";
  for (std::size_t length : {1u, 7u, 8u, 9u, 16u, 21u}) texts.push_back(plain.substr(0, length));
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (const char c : {'\r', '\n', '\0'}) {
      texts.push_back(plain);
      texts.back()[at] = c;
    }
  }
  texts.push_back("\x01\x0b\x0c\x0e\x1f\x7f\xd9\xbe tab\t");  // other controls pass
  server::set_pipeline([&texts](Handler& h, const std::string&) {
    const std::string& text = texts.at(std::stoul(h.target().substr(1)));
    std::string said;
    for (const bool as_name : {false, true}) {
      try {
        as_name ? h.send_header(text, "v") : h.send_header("X-Value", text);
        said += "sent ";
      } catch (const Error&) {
        said += "refused ";
      }
    }
    h.send(200, said, "text/plain");
  });
  test::LoopbackServer srv;
  RawClient c(srv.port());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    c.send(get("/" + std::to_string(i)));
    const auto a = c.answer();
    ASSERT_TRUE(a) << i;
    const bool breaks = texts[i].find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
    EXPECT_EQ(a->body, breaks ? "refused refused " : "sent sent ") << i;
  }
}

TEST_F(ServerTest, HeadGetsTheHeadersOfGetAndNoBody) {
  test::LoopbackServer srv;
  RawClient c(srv.port());
  c.send("HEAD /twenty HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const auto head = c.answer(10, /*head_only=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->header("Content-Length"), "20");
  EXPECT_EQ(head->header("Content-Type"), "text/plain");
  // No body followed: the next answer on the connection starts right away.
  c.send(get("/twenty"));
  const auto full = c.answer();
  ASSERT_TRUE(full);
  EXPECT_EQ(full->status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(full->body, "twenty bytes of text");
}

TEST_F(ServerTest, OtherMethodsAndUnreadableHeadsAreAnsweredBeforeThePipeline) {
  test::LoopbackServer srv;
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"PUT /api/x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 501},
      {"DELETE /api/x HTTP/1.1\r\n\r\n", 501},
      {"OPTIONS * HTTP/1.1\r\n\r\n", 501},
      {"get / HTTP/1.1\r\n\r\n", 501},
      {"GET / HTTP/1.1\r\nBad Header: x\r\n\r\n", 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/3.0\r\n\r\n", 505},
      {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
  };
  for (const auto& k : cases) {
    RawClient c(srv.port());
    c.send(k.request);
    const auto a = c.answer();
    ASSERT_TRUE(a) << k.request.substr(0, 40);
    EXPECT_EQ(a->status, k.status) << k.request.substr(0, 40);
    EXPECT_EQ(a->header("Connection"), "close");
    EXPECT_EQ(a->header("Server"), "Quorvant/1.0");
    EXPECT_TRUE(c.closed()) << k.request.substr(0, 40);
  }
  EXPECT_EQ(echo.calls, 0);
}

TEST_F(ServerTest, BodiesAreFramedByAPlainContentLengthOnly) {
  test::LoopbackServer srv;
  const struct {
    std::string headers, body;
    int status;
    std::size_t length;  // bytes taken, for 200
  } cases[] = {
      {"", "", 200, 0},
      {"Content-Length: 0\r\n", "", 200, 0},
      {"Content-Length:    \r\n", "", 200, 0},
      {"Content-Length: 007\r\n", "1234567", 200, 7},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "12345", 200, 5},
      {"Content-Length: -1\r\n", "", 411, 0},
      {"Content-Length: +5\r\n", "12345", 411, 0},
      {"Content-Length: 5.0\r\n", "12345", 411, 0},
      {"Content-Length: 1e3\r\n", "", 411, 0},
      {"Content-Length: 5 5\r\n", "12345", 411, 0},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", "123456", 411, 0},
      {"Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n", 411, 0},
      {"Transfer-Encoding: identity\r\nContent-Length: 3\r\n", "abc", 411, 0},
      {"Content-Length: 16777217\r\n", "", 413, 0},
      {"Content-Length: 99999999999999999999999999999\r\n", "", 413, 0},
  };
  for (const auto& k : cases) {
    RawClient c(srv.port());
    c.send(post(k.headers, k.body));
    const auto a = c.answer();
    ASSERT_TRUE(a) << k.headers;
    EXPECT_EQ(a->status, k.status) << k.headers;
    if (k.status == 200) {
      EXPECT_EQ(jsonio::parse(a->body)->at("length"), k.length) << k.headers;
      EXPECT_FALSE(c.closed(0.2)) << k.headers;
    } else {
      EXPECT_TRUE(c.closed()) << "a body that cannot be framed leaves the connection unusable: "
                              << k.headers;
    }
  }
}

TEST_F(ServerTest, ReadsSixteenMebibytesAndRefusesOneByteMore) {
  test::LoopbackServer srv;
  const std::size_t max = Handler::MAX_BODY;
  {
    RawClient c(srv.port());
    std::thread sender([&] {
      c.send(post("Content-Length: " + std::to_string(max) + "\r\n", std::string(max, 'x')));
    });
    const auto a = c.answer(60);
    sender.join();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
    EXPECT_EQ(jsonio::parse(a->body)->at("length"), max);
  }
  RawClient c(srv.port());
  // Refused on the length alone: no byte of the body is waited for.
  c.send(post("Content-Length: " + std::to_string(max + 1) + "\r\n", ""));
  const auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 413);
  EXPECT_TRUE(c.closed());
}

TEST_F(ServerTest, AskedForContinueBeforeTheBody) {
  test::LoopbackServer srv;
  RawClient c(srv.port());
  c.send(post("Content-Length: 5\r\nExpect: 100-continue\r\n", ""));
  ASSERT_TRUE(c.wait_for("\r\n\r\n"));
  EXPECT_EQ(c.extra(), "HTTP/1.1 100 Continue\r\n\r\n");
  c.send("hello");
  const auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(jsonio::parse(a->body)->at("body"), "hello");
}

TEST_F(ServerTest, ABodyCutShortIsNeverServed) {
  test::LoopbackServer srv;
  RawClient c(srv.port());
  c.send(post("Content-Length: 100\r\n", std::string(10, 'x')));
  c.end_sending();
  EXPECT_FALSE(c.answer(5));
  EXPECT_TRUE(c.closed());
  EXPECT_EQ(echo.calls, 1);
  EXPECT_EQ(echo.bodies, 0) << "ten bytes of a hundred are not the request";
}

TEST_F(ServerTest, ASlowBodyIsCutByItsTimeLimit) {
  server::Settings quick;
  quick.quiet = 1;  // a body of 40 bytes then gets 1 + 40/1024 seconds
  test::LoopbackServer srv(quick);
  {
    // In time: all of it within half a second.
    RawClient c(srv.port());
    c.send(post("Content-Length: 40\r\n", ""));
    c.trickle(std::string(40, 'x'), 0.01);
    const auto a = c.answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
  }
  RawClient c(srv.port());
  c.send(post("Content-Length: 40\r\n", ""));
  const auto start = std::chrono::steady_clock::now();
  std::thread sender([&] { c.trickle(std::string(40, 'x'), 0.1); });
  EXPECT_FALSE(c.answer(10));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sender.join();
  EXPECT_TRUE(c.closed(0));
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 3.0) << "the body's own budget ends it, long before its 4 s of trickling";
  EXPECT_EQ(echo.bodies, 1);
}

TEST_F(ServerTest, AnAnswerHasATotalTimeScaledByItsSize) {
  server::Settings quick;
  quick.send_time = 0.5;
  quick.send_rate = 1 << 20;  // the 8 MiB answer gets 8.5 s in all
  test::LoopbackServer srv(quick);
  const auto wait_for_connections = [&](std::size_t n, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (srv.server().connections() != n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return srv.server().connections() == n;
  };
  {
    // A reader that stops reading after the head: cut within its time (the
    // single write's 60 s would still be waiting), and nothing of it stays.
    RawClient stalled(srv.port(), "127.0.0.1", 4096);
    stalled.send(get("/large"));
    ASSERT_TRUE(stalled.wait_for("\r\n\r\n"));
    EXPECT_TRUE(wait_for_connections(0, 40)) << "the stalled reader was never cut";
    EXPECT_FALSE(stalled.answer(30)) << "what is left of the answer is never sent";
    EXPECT_LT(stalled.extra().size(), LARGE);
    // Reset, not closed in order: the system keeps nothing of the answer
    // for a reader that stopped, so the end comes as a reset.
    EXPECT_TRUE(stalled.was_reset());
  }
  {
    // One that pauses well within its time and then reads gets it whole:
    // the time grows with the answer, beyond the half second of the floor.
    RawClient paused(srv.port());
    paused.send(get("/large", "Connection: close\r\n"));
    ASSERT_TRUE(paused.wait_for("\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto a = paused.answer(30);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body.size(), LARGE);
  }
  // The server goes on serving.
  RawClient next(srv.port());
  next.send(get("/twenty"));
  const auto a = next.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, "twenty bytes of text");
}

TEST_F(ServerTest, BodyAsJsonAndTextMembers) {
  const struct {
    std::string raw;
    const char* object;  // nullptr: refused
  } bodies[] = {
      {"", "{}"},
      {"   ", "{}"},
      {"{\"a\": 1}", "{\"a\": 1}"},
      {"\xEF\xBB\xBF{\"a\": \"b\"}", "{\"a\": \"b\"}"},
      {"{\"a\": ", "{}"},
      {"{\"a\": \"\xff\"}", "{}"},
      {"not json", "{}"},
      {"[1,2]", nullptr},
      {"null", nullptr},
      {"\"text\"", nullptr},
      {"5", nullptr},
      {"true", nullptr},
  };
  for (const auto& b : bodies) {
    if (b.object) {
      EXPECT_EQ(jsonio::dump(server::detail::parse_body(b.raw)), b.object) << b.raw;
    } else {
      try {
        server::detail::parse_body(b.raw);
        ADD_FAILURE() << b.raw << " was taken";
      } catch (const Refusal& e) {
        EXPECT_STREQ(e.what(), "That was not readable.");
      }
    }
  }

  const json body = {{"s", "  blanks stay  "}, {"n", nullptr},         {"five", 5}, {"t", true},
                     {"list", json::array()},  {"obj", json::object()}};
  EXPECT_EQ(server::text(body, "s"), "  blanks stay  ");
  EXPECT_EQ(server::text(body, "n"), "");
  EXPECT_EQ(server::text(body, "missing"), "");
  for (const char* key : {"five", "t", "list", "obj"}) {
    EXPECT_THROW(server::text(body, key), Refusal) << key;
  }
}

// One exchange on a fresh connection; what the server wrote on the error stream meanwhile.
std::string logged_during(int port, const std::string& request) {
  ::testing::internal::CaptureStderr();
  {
    RawClient c(port);
    c.send(request);
    EXPECT_TRUE(c.answer());
  }
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(ServerTest, AccessLinesOnlyWhenAsked) {
  test::LoopbackServer srv;
  {
    test::ScopedEnv off("QUORVANT_LOG", std::nullopt);
    EXPECT_EQ(logged_during(srv.port(), get("/quiet")), "");
  }
  test::ScopedEnv on("QUORVANT_LOG", "1");
  EXPECT_EQ(logged_during(srv.port(), get("/seen")), "127.0.0.1  \"GET /seen HTTP/1.1\" 200\n");
  EXPECT_EQ(logged_during(srv.port(), "PUT /x HTTP/1.1\r\n\r\n"),
            "127.0.0.1  code 501, message Unsupported method ('PUT')\n"
            "127.0.0.1  \"PUT /x HTTP/1.1\" 501\n");
}

TEST_F(ServerTest, AccessLinesCarryNoKeyOrProof) {
  const std::string key = "Zm9vYmFyYmF6cXV4cXV1eGNvcmdlZ3JhdWx0", proof = "p-7f3a9c2e41b8d605";
  test::LoopbackServer srv;
  test::ScopedEnv on("QUORVANT_LOG", "1");
  const std::string line =
      logged_during(srv.port(), get("/google-done?ref=1&k=" + key + "&proof=" + proof));
  EXPECT_NE(line.find("/google-done"), std::string::npos) << line;
  EXPECT_EQ(line.find(key), std::string::npos) << line;
  EXPECT_EQ(line.find(proof), std::string::npos) << line;
}

TEST_F(ServerTest, AFaultThatEscapesThePipelineEndsTheConnection) {
  test::LoopbackServer srv;
  ::testing::internal::CaptureStderr();
  RawClient c(srv.port());
  c.send(get("/fail"));
  EXPECT_FALSE(c.answer(5));
  EXPECT_TRUE(c.closed());
  srv.stop();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed: Fault: a fault the pipeline let through\n"), std::string::npos)
      << err;
}

TEST_F(ServerTest, WithoutAPipelineRequestsAreTurnedAway) {
  server::set_pipeline(nullptr);
  test::LoopbackServer srv;
  RawClient c(srv.port());
  c.send(get("/"));
  const auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 503);
}

TEST_F(ServerTest, FileBusyFaultsAreWrittenOncePerPathAndMinute) {
  test::FakeClock clock;
  const auto busy_fault = std::make_exception_ptr(OsError(
      EACCES, "cannot replace the file", "config.json.tmp", "config.json", WIN_ACCESS_DENIED));
  const std::optional<std::string> busy{std::string(paths::FILE_BUSY)};
  // The notes last as long as the process: paths of their own for each run of the test.
  static int run = 0;
  const std::string config = "/api/config" + std::to_string(++run),
                    prefs = "/api/prefs" + std::to_string(run);
  const server::Query q{{"symbol", "EURUSD"}, {"k", "a-secret-value"}, {"symbol", "ignored"}};
  const auto rows = [] {
    std::vector<json> out;
    for (const json& row : test::log_rows()) {
      if (row.value("lvl", "") == "error" && row.value("area", "") == "api") out.push_back(row);
    }
    return out;
  };

  const std::string mark = server::written_down(busy_fault, busy, "POST", config, q);
  EXPECT_FALSE(mark.empty());
  clock.advance(30);
  EXPECT_EQ(server::written_down(busy_fault, busy, "POST", config, q), mark);
  clock.advance(29.9);
  EXPECT_EQ(server::written_down(busy_fault, busy, "POST", config, q), mark);
  EXPECT_EQ(rows().size(), 1u);
  server::written_down(busy_fault, busy, "POST", prefs, q);
  EXPECT_EQ(rows().size(), 2u) << "another path is not held back";
  clock.advance(0.1);  // a minute after the first row
  server::written_down(busy_fault, busy, "POST", config, q);
  EXPECT_EQ(rows().size(), 3u);

  // Any other fault is written every time.
  const auto other = std::make_exception_ptr(std::runtime_error("broken"));
  server::written_down(other, std::nullopt, "GET", config, q);
  server::written_down(other, std::string(paths::CANNOT_SAVE), "GET", config, q);
  const auto all = rows();
  ASSERT_EQ(all.size(), 5u);
  const json& d = all.back()["d"];
  EXPECT_EQ(d["method"], "GET");
  EXPECT_EQ(d["path"], config);
  EXPECT_EQ(d["query"], json::array({"symbol", "k"}));
  EXPECT_EQ(jsonio::dump(all.back()).find("a-secret-value"), std::string::npos);
}

// Waits until the server serves `n` connections.
void wait_for_connections(http::Server& srv, std::size_t n) {
  for (int i = 0; i < 500 && srv.connections() != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(srv.connections(), n);
}

// A request whose body is on its way: in progress for as long as it stays so.
std::unique_ptr<RawClient> body_on_its_way(int port) {
  auto c = std::make_unique<RawClient>(port);
  c->send(post("Content-Length: 10\r\n", "{\"a\""));
  return c;
}

TEST_F(ServerTest, ANewcomerPastTheMostCutsTheConnectionIdleTheLongest) {
  server::Settings s;
  s.connections = 4;
  test::LoopbackServer srv(s);
  // One request in progress, two connections that have sent nothing (in the
  // order they came) and one whose head has only begun.
  auto busy = body_on_its_way(srv.port());
  RawClient silent(srv.port()), later(srv.port()), half(srv.port());
  half.send("GET / HTTP/1.1\r\nHost:");
  wait_for_connections(srv.server(), 4);

  // Each newcomer is served; the one idle the longest made room for it.
  std::vector<std::unique_ptr<RawClient>> newcomers;
  const auto served = [&] {
    newcomers.push_back(std::make_unique<RawClient>(srv.port()));
    newcomers.back()->send(get("/twenty"));
    const auto a = newcomers.back()->answer();
    ASSERT_TRUE(a) << "a newcomer past the most is served";
    EXPECT_EQ(a->status, 200);
  };
  served();
  EXPECT_TRUE(silent.closed(5));
  EXPECT_FALSE(later.closed(0)) << "the one that came later stays";
  served();
  EXPECT_TRUE(later.closed(5));
  served();
  EXPECT_TRUE(half.closed(5));
  // Now the newcomers are the idle ones, kept alive between requests.
  served();
  std::vector<bool> cut(3, false);
  for (int pass = 0; pass < 250 && std::count(cut.begin(), cut.end(), true) == 0; ++pass) {
    for (std::size_t i = 0; i < 3; ++i) cut[i] = cut[i] || newcomers[i]->closed(0.02);
  }
  for (std::size_t i = 0; i < 3; ++i) cut[i] = cut[i] || newcomers[i]->closed(0);
  EXPECT_EQ(std::count(cut.begin(), cut.end(), true), 1) << "one kept-alive connection made room";

  // The request in progress was never cut.
  ASSERT_TRUE(busy->send("}     "));
  const auto a = busy->answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_EQ(jsonio::parse(a->body).value_or(json())["length"], 10);
}

TEST_F(ServerTest, IdleIsCountedFromAConnectionsLastAnswer) {
  server::Settings s;
  s.connections = 3;
  test::LoopbackServer srv(s);
  // In the order they came: two the page uses, and one that never sends.
  RawClient first(srv.port()), second(srv.port()), silent(srv.port());
  wait_for_connections(srv.server(), 3);
  // The second answered before the first: the first, oldest by its start,
  // is the one used last.
  for (RawClient* c : {&second, &first}) {
    c->send(get("/twenty"));
    ASSERT_TRUE(c->answer());
  }
  const auto newcomer = [&] {
    auto c = std::make_unique<RawClient>(srv.port());
    c->send(get("/twenty"));
    const auto a = c->answer();
    EXPECT_TRUE(a && a->status == 200) << "a newcomer past the most is served";
    return c;
  };
  // Silent since before either answer: it goes first, whichever of the two
  // others still counts its answer as in progress.
  const auto third = newcomer();
  EXPECT_TRUE(silent.closed(5));
  EXPECT_FALSE(first.closed(0));
  EXPECT_FALSE(second.closed(0));
  // Then the one whose last answer is the oldest, not the one that came first.
  const auto fourth = newcomer();
  EXPECT_TRUE(second.closed(5));
  EXPECT_FALSE(first.closed(0)) << "the busiest connection, oldest by its start, was cut";
  first.send(get("/twenty"));
  const auto a = first.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
}

TEST_F(ServerTest, ConnectionsPastTheMostWithEveryRequestInProgressAreAnsweredBusyAndClosed) {
  server::Settings s;
  s.connections = 4;
  test::LoopbackServer srv(s);
  std::vector<std::unique_ptr<RawClient>> held;
  for (int i = 0; i < 4; ++i) held.push_back(body_on_its_way(srv.port()));
  wait_for_connections(srv.server(), 4);
  for (int i = 0; i < 200 && echo.calls < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(echo.calls, 4);
  for (int i = 0; i < 3; ++i) {
    RawClient past(srv.port());
    const auto a = past.answer(5);
    ASSERT_TRUE(a) << "answered without a request";
    EXPECT_EQ(a->status, 503);
    EXPECT_EQ(a->header("Connection"), "close");
    EXPECT_EQ(a->body, "503 too many at once.\n");
    EXPECT_TRUE(past.closed(1));
  }
  EXPECT_EQ(echo.calls, 4) << "nothing past the most reaches the pipeline";
  EXPECT_EQ(srv.server().connections(), 4u);

  // One is answered and kept alive: idle now, it makes room for the next.
  ASSERT_TRUE(held.back()->send("}     "));
  ASSERT_TRUE(held.back()->answer());
  // The answer is out a moment before its connection counts as idle again.
  std::optional<test::Answer> a;
  for (int i = 0; i < 200; ++i) {
    RawClient next(srv.port());
    next.send(get("/twenty"));
    a = next.answer();
    if (a && a->status != 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  EXPECT_TRUE(held.back()->closed(5));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(held[static_cast<std::size_t>(i)]->closed(0));
}

TEST_F(ServerTest, AnotherAccountsConnectionIsClosedUnansweredWhileThePagesIsAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can be another account for a moment";
  test::LoopbackServer srv;
  const int port = srv.port();
  int told[2];
  ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
  // The child drops to the account nobody has and asks as the page would,
  // with nothing but system calls between the fork and its end. It tells
  // what came back: 'A' bytes of an answer, 'E' the connection ended with
  // nothing, 'W' nothing within its wait, 'F' a step that failed.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char said = 'F';
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<std::uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      static constexpr char ASK[] = "GET /twenty HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
      if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        [[maybe_unused]] const ssize_t sent = ::send(fd, ASK, sizeof ASK - 1, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        char got[64];
        if (::poll(&p, 1, 10000) != 1) {
          said = 'W';
        } else {
          said = ::recv(fd, got, sizeof got, 0) > 0 ? 'A' : 'E';
        }
      }
    }
    [[maybe_unused]] const ssize_t n = ::write(told[1], &said, 1);
    ::_exit(0);
  }
  ::close(told[1]);
  // The page's own request meanwhile.
  RawClient page(port);
  page.send(get("/twenty"));
  const auto a = page.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  char said = '?';
  EXPECT_EQ(::read(told[0], &said, 1), 1);
  ::close(told[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_EQ(said, 'E') << "A: answered, W: held open, F: could not ask";
  EXPECT_EQ(echo.calls, 1) << "only the page's request reached the pipeline";
}

TEST_F(ServerTest, ShutdownAndCloseLeaveNoThreadBehind) {
  const auto connection_threads = [] {
    int n = 0;
    for (const auto& name : test::thread_names()) n += name == "http-conn";
    return n;
  };
  auto srv = server::serve(0);
  std::thread loop([&] { srv->serve_forever(); });
  RawClient idle(srv->address().port), answered(srv->address().port), halfway(srv->address().port);
  answered.send(get("/"));
  ASSERT_TRUE(answered.answer());
  halfway.send("GET / HTTP/1.1\r\nHost:");
  for (int i = 0; i < 200 && (srv->connections() < 3 || connection_threads() < 3); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(srv->connections(), 3u);
  // A thread of a connection that has just ended can still be finishing.
  EXPECT_GE(connection_threads(), 3);

  srv->shutdown();
  loop.join();
  // The loop has stopped; the connections it took are still served.
  answered.send(get("/again"));
  EXPECT_TRUE(answered.answer());

  srv->close();
  EXPECT_EQ(srv->connections(), 0u);
  // A joined thread can stay listed by the system for a moment after it ended.
  for (int i = 0; i < 100 && connection_threads() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(connection_threads(), 0);
  for (RawClient* c : {&idle, &answered, &halfway}) EXPECT_TRUE(c->closed(1));
  EXPECT_THROW(RawClient refused(srv->address().port), std::runtime_error);
  EXPECT_EQ(server::detail::waiting_count(), 0u);
  EXPECT_EQ(server::detail::late_count(), 0u);
}

}  // namespace
}  // namespace tolmar
