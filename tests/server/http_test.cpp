#include "app/server/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>

#include "app/platform/peer_owner.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using http::HeadParser;

struct Parsed {
  HeadParser::State state;
  std::size_t used;
  int status;
  http::Head head;
};

Parsed parse_whole(std::string_view bytes) {
  HeadParser p;
  const std::size_t used = p.feed(bytes);
  return {p.state(), used, p.status(), p.head()};
}

Parsed parse_bytewise(std::string_view bytes) {
  HeadParser p;
  std::size_t used = 0;
  for (std::size_t i = 0; i < bytes.size() && p.state() == HeadParser::State::More; ++i) {
    used += p.feed(bytes.substr(i, 1));
  }
  return {p.state(), used, p.status(), p.head()};
}

TEST(HeadParser, ReadsRequestLinesAndHeaders) {
  const std::string head =
      "POST /api/x?k=1 HTTP/1.1\r\nHost: localhost:8781\r\nX-A:   two words \t\r\n"
      "x-a: second\r\nContent-Length: 3\r\n\r\n";
  const auto r = parse_whole(head + "abcGET");
  ASSERT_EQ(r.state, HeadParser::State::Done);
  EXPECT_EQ(r.used, head.size()) << "the body and the next request are left to the caller";
  EXPECT_EQ(r.head.method, "POST");
  EXPECT_EQ(r.head.target, "/api/x?k=1");
  EXPECT_EQ(r.head.version, "HTTP/1.1");
  EXPECT_EQ(r.head.minor, 1);
  EXPECT_EQ(http::header(r.head.headers, "host"), "localhost:8781");
  EXPECT_EQ(http::header(r.head.headers, "X-A"), "two words")
      << "the first of a repeated header counts";
  EXPECT_EQ(http::header_all(r.head.headers, "x-A"),
            (std::vector<std::string>{"two words", "second"}));
  EXPECT_EQ(http::header(r.head.headers, "Origin"), std::nullopt);

  // Bare line feeds, blank lines before the request, HTTP/1.0, an empty value.
  const auto lf = parse_whole("\r\n\nGET / HTTP/1.0\nEmpty:\n\n");
  ASSERT_EQ(lf.state, HeadParser::State::Done);
  EXPECT_EQ(lf.head.minor, 0);
  EXPECT_EQ(http::header(lf.head.headers, "empty"), "");
}

// A connection hands its last head to the parser of the next request for its
// room: nothing of the last head is left in the next one.
TEST(HeadParser, ARoomyHeadGivenBackHoldsOnlyTheNextRequest) {
  HeadParser first;
  first.feed("POST /api/a/long/target?with=query HTTP/1.0\r\nX-A: 1\r\nOrigin: http://x\r\n\r\n");
  ASSERT_EQ(first.state(), HeadParser::State::Done);
  HeadParser next(std::move(first.head()));
  EXPECT_EQ(next.feed("GET / HTTP/1.1\r\nHost: h\r\n\r\n"), 27u);
  ASSERT_EQ(next.state(), HeadParser::State::Done);
  const http::Head& head = next.head();
  EXPECT_EQ(head.method, "GET");
  EXPECT_EQ(head.target, "/");
  EXPECT_EQ(head.version, "HTTP/1.1");
  EXPECT_EQ(head.minor, 1);
  ASSERT_EQ(head.headers.size(), 1u);
  EXPECT_EQ(http::header(head.headers, "Host"), "h");
  EXPECT_EQ(http::header(head.headers, "X-A"), std::nullopt);

  // A head that fails leaves nothing of the last one either.
  HeadParser failed(std::move(next.head()));
  failed.feed("GET / HTTP/2.0\r\n\r\n");
  EXPECT_EQ(failed.state(), HeadParser::State::Failed);
  EXPECT_TRUE(failed.head().headers.empty());
  EXPECT_TRUE(failed.head().method.empty());
}

TEST(HeadParser, RefusesWhatTwoReadersCouldReadTwoWays) {
  const std::string big_line =
      "GET /" + std::string(http::MAX_REQUEST_LINE - 14, 'a') + " HTTP/1.1";
  ASSERT_EQ(big_line.size(), http::MAX_REQUEST_LINE);
  std::string many_headers = "GET / HTTP/1.1\r\n";
  for (std::size_t i = 0; i < http::MAX_HEADERS; ++i)
    many_headers += "X-" + std::to_string(i) + ": v\r\n";
  std::string big_head = "GET / HTTP/1.1\r\n";
  while (big_head.size() <= http::MAX_HEAD)
    big_head += "X-Long: " + std::string(1000, 'v') + "\r\n";

  const struct {
    std::string bytes;
    int status;  // 0: read whole
  } cases[] = {
      {big_line + "\r\n\r\n", 0},
      {"GET /" + std::string(http::MAX_REQUEST_LINE - 13, 'a') + " HTTP/1.1\r\n\r\n", 414},
      {many_headers + "\r\n", 0},
      {many_headers + "X-One-More: v\r\n\r\n", 431},
      {big_head + "\r\n", 431},
      {"GET /\r\n\r\n", 400},
      {"GET  / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1 extra\r\n\r\n", 400},
      {"GET\t/ HTTP/1.1\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\n\r\n", 400},
      {"GET /a\x01z HTTP/1.1\r\n\r\n", 400},
      {"GET / http/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.10\r\n\r\n", 400},
      {"GET / HTTP/0.9\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\n\r\n", 505},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n: no name\r\n\r\n", 400},
      {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 400},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    const auto whole = parse_whole(c.bytes);
    const auto bytewise = parse_bytewise(c.bytes);
    const std::string shown = c.bytes.substr(0, 60);
    if (c.status == 0) {
      EXPECT_EQ(whole.state, HeadParser::State::Done) << shown;
      EXPECT_EQ(whole.used, c.bytes.size()) << shown;
    } else {
      EXPECT_EQ(whole.state, HeadParser::State::Failed) << shown;
      EXPECT_EQ(whole.status, c.status) << shown;
    }
    // However the bytes arrive, the verdict is the same.
    EXPECT_EQ(bytewise.state, whole.state) << shown;
    EXPECT_EQ(bytewise.status, whole.status) << shown;
    if (whole.state == HeadParser::State::Done) {
      EXPECT_EQ(bytewise.used, whole.used) << shown;
      EXPECT_EQ(bytewise.head.headers, whole.head.headers) << shown;
    }
  }
}

// Every control character is refused wherever it stands in a request line or
// a header's value, among bytes of every other kind; a tab is a value's own.
TEST(HeadParser, EveryControlCharacterIsFoundWhereverItStands) {
  std::string plain;  // printable ASCII and bytes of UTF-8, 24 of them
  for (int i = 0; i < 24; ++i) plain.push_back(i % 3 == 0 ? '\xd9' : i % 3 == 1 ? '\xbe' : 'a' + i);
  std::vector<char> controls = {'\x7f'};
  for (int c = 0; c < 0x20; ++c) {
    if (c != '\n' && c != '\r') controls.push_back(static_cast<char>(c));
  }
  EXPECT_EQ(parse_whole("GET /" + plain + " HTTP/1.1\r\nX: " + plain + "\r\n\r\n").state,
            HeadParser::State::Done);
  for (std::size_t at = 0; at < plain.size(); ++at) {
    for (const char c : controls) {
      std::string bad = plain;
      bad[at] = c;
      const std::string shown = std::to_string(at) + " " + std::to_string(static_cast<int>(c));
      const auto line = parse_whole("GET /" + bad + " HTTP/1.1\r\n\r\n");
      EXPECT_EQ(line.status, 400) << shown;
      const auto value = parse_whole("GET / HTTP/1.1\r\nX: a" + bad + "\r\n\r\n");
      if (c == '\t') {
        EXPECT_EQ(value.state, HeadParser::State::Done) << shown;
      } else {
        EXPECT_EQ(value.status, 400) << shown;
      }
    }
  }
}

TEST(HeadParser, LongRequestLineIsRefusedBeforeItEnds) {
  HeadParser p;
  p.feed("GET /" + std::string(http::MAX_REQUEST_LINE, 'a'));
  EXPECT_EQ(p.state(), HeadParser::State::Failed);
  EXPECT_EQ(p.status(), 414);
  EXPECT_EQ(p.raw_request_line().size(), 200u) << "only the start is kept for the logs";
}

TEST(ContentLength, OnlyPlainDigitsAreALength) {
  constexpr auto TOP = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* value;
    std::int64_t n;
  } cases[] = {{"", 0},     {"0", 0},     {"007", 7},       {"16777216", 16777216},
               {"-1", -1},  {"+5", -1},   {"5.0", -1},      {"1e3", -1},
               {"5 5", -1}, {"0x10", -1}, {"\xd9\xa3", -1}, {"99999999999999999999999999", TOP}};
  for (const auto& c : cases) EXPECT_EQ(http::content_length(c.value), c.n) << c.value;
}

TEST(HttpDate, IsTheFixedForm) {
  EXPECT_EQ(http::http_date(1700000000.75), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(http::http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

http::HandlerFactory refuse_all() {
  return [](http::Connection c) { return std::make_unique<http::RequestHandler>(std::move(c)); };
}

TEST(HttpServer, ASecondListenerOnAHeldPortIsRefused) {
  http::Server first("127.0.0.1", 0, refuse_all());
  try {
    http::Server second("127.0.0.1", first.address().port, refuse_all());
    ADD_FAILURE() << "two listeners share port " << first.address().port;
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EADDRINUSE);
  }
}

TEST(HttpServer, ARestartTakesItsPortBackFromTimeWait) {
  int port;
  {
    http::Server server("127.0.0.1", 0, refuse_all());
    port = server.address().port;
    std::thread loop([&] { server.serve_forever(); });
    {
      // The server answers 501 and closes first, so its side of the
      // connection waits in TIME_WAIT.
      test::RawClient client(port);
      client.send("PUT / HTTP/1.1\r\n\r\n");
      const auto a = client.answer();
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, 501);
      EXPECT_TRUE(client.closed());
    }
    server.shutdown();
    loop.join();
  }
  EXPECT_NO_THROW(http::Server again("127.0.0.1", port, refuse_all()));
}

TEST(HttpServer, ShutdownBeforeTheLoopStartsEndsItAtOnce) {
  http::Server server("127.0.0.1", 0, refuse_all());
  test::RawClient waiting(server.address().port);
  waiting.send("PUT / HTTP/1.1\r\n\r\n");
  server.shutdown();
  server.serve_forever();  // returns at once
  EXPECT_FALSE(waiting.answer(0.3)) << "a stopped loop took a connection";
  // Closing the listener ends the connection that was still waiting for it.
  server.close(0);
  EXPECT_TRUE(waiting.closed(5));
}

// The server's loop on a thread of its own, stopped at the end of the scope
// however the test leaves it.
class Serving {
 public:
  explicit Serving(http::Server& server)
      : server_(server), loop_([&] { server_.serve_forever(); }) {}
  ~Serving() {
    server_.shutdown();
    loop_.join();
  }

 private:
  http::Server& server_;
  std::thread loop_;
};

// Waits until `server` serves `n` connections; whether it came to that.
bool serves(const http::Server& server, std::size_t n) {
  for (int i = 0; i < 500 && server.connections() != n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return server.connections() == n;
}

// A connected pair of TCP sockets on the loopback address of `family`,
// accepted end first; -1s when the family has no loopback here.
std::pair<int, int> loopback_pair(int family) {
  const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage at{};
  socklen_t len;
  if (family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(at);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(at);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    len = sizeof a;
  }
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return {-1, -1};
  }
  const int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(client, reinterpret_cast<sockaddr*>(&at), len) != 0) {
    ::close(client);
    ::close(listener);
    return {-1, -1};
  }
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  return {accepted, client};
}

TEST(PeerOwner, TheSystemNamesTheAccountAtTheFarEndOfALoopbackConnection) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    const auto [accepted, client] = loopback_pair(family);
    if (accepted < 0) continue;  // no IPv6 loopback on this machine
    // Both ends are this process's: either way round, the far end is ours.
    EXPECT_EQ(platform::peer_owner(accepted), ::geteuid());
    EXPECT_EQ(platform::peer_owner(client), ::geteuid());
    ::close(accepted);
    ::close(client);
  }
  // Where there is no TCP far end to ask about, it cannot be told.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  EXPECT_EQ(platform::peer_owner(pair[0]), std::nullopt);
  ::close(pair[0]);
  ::close(pair[1]);
  const int unconnected = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(platform::peer_owner(unconnected), std::nullopt);
  ::close(unconnected);
}

TEST(HttpServer, AConnectionAnotherAccountHoldsIsResetAsItComesAndTakesNoPlace) {
  const unsigned me = ::geteuid();
  struct Case {
    const char* who;
    std::optional<unsigned> owner;  // what the lookup says of the newcomer
    bool served;
  };
  for (const Case& c : {Case{"another account", me + 1, false}, Case{"this account", me, true},
                        Case{"an owner that cannot be told", std::nullopt, true}}) {
    SCOPED_TRACE(c.who);
    std::atomic<int> made{0}, asked{0};
    std::atomic<bool> newcomer_next{false};
    http::Options options;
    options.most_connections = 1;
    options.peer_owner = [&](int fd) -> std::optional<unsigned> {
      ++asked;
      EXPECT_GE(fd, 0);
      return newcomer_next ? c.owner : std::optional<unsigned>(me);
    };
    http::Server server(
        "127.0.0.1", 0,
        [&](http::Connection conn) {
          ++made;
          return std::make_unique<http::RequestHandler>(std::move(conn));
        },
        options);
    const Serving serving(server);
    // The page's connection holds the one place, idle: a newcomer that is
    // let in cuts it to make room.
    test::RawClient page(server.address().port);
    ASSERT_TRUE(serves(server, 1));
    newcomer_next = true;
    test::RawClient newcomer(server.address().port);
    newcomer.send("PUT / HTTP/1.1\r\n\r\n");
    if (c.served) {
      const auto a = newcomer.answer();
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, 501);
      EXPECT_TRUE(page.closed(5));
      EXPECT_EQ(made, 2);
    } else {
      EXPECT_TRUE(newcomer.closed(5));
      EXPECT_TRUE(newcomer.was_reset());
      EXPECT_EQ(newcomer.extra(), "") << "not even the answer of a server that is full";
      EXPECT_EQ(made, 1) << "no handler, no thread";
      EXPECT_EQ(server.connections(), 1u);
      // The page's place was never given up.
      EXPECT_FALSE(page.closed(0));
      page.send("PUT / HTTP/1.1\r\n\r\n");
      const auto a = page.answer();
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, 501);
    }
    EXPECT_EQ(asked, 2);
  }
}

// Answers a GET with the bytes of a file, its head promising `promised`
// of them whatever the file holds.
class FileAnswer : public http::RequestHandler {
 public:
  FileAnswer(http::Connection c, std::string path, std::int64_t promised)
      : RequestHandler(std::move(c)), path_(std::move(path)), promised_(promised) {}

 protected:
  void do_get() override {
    struct Closed {
      int fd;
      ~Closed() { ::close(fd); }
    } file{::open(path_.c_str(), O_RDONLY | O_CLOEXEC)};
    send_response(200);
    send_header("Content-Length", std::to_string(promised_));
    end_headers(http::FileBytes{file.fd, 0, promised_});
  }

 private:
  std::string path_;
  std::int64_t promised_;
};

TEST(HttpServer, AFileShorterThanItsHeadSaysEndsTheConnection) {
  struct Case {
    const char* path;
    std::size_t holds;
    std::int64_t promised;
  };
  for (const Case& c :
       {Case{"the file whole", 1000, 1000}, Case{"read and sent with its head", 1000, 4000},
        Case{"sent straight from the file", 300 << 10, 400 << 10}}) {
    SCOPED_TRACE(c.path);
    test::TempDir dir;
    std::string content;
    for (std::size_t i = 0; i < c.holds; ++i) content.push_back(static_cast<char>('a' + i % 23));
    test::put_file(dir / "bars", content);
    http::Server server("127.0.0.1", 0, [&](http::Connection conn) {
      return std::make_unique<FileAnswer>(std::move(conn), dir / "bars", c.promised);
    });
    const Serving serving(server);
    test::RawClient client(server.address().port);
    ASSERT_TRUE(client.send("GET /bars HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    if (static_cast<std::int64_t>(c.holds) == c.promised) {
      const auto a = client.answer();
      ASSERT_TRUE(a);
      EXPECT_TRUE(a->body == content);
      EXPECT_FALSE(client.closed(0.2)) << "a whole answer keeps its connection";
    } else {
      // Seen ended well within the minute a kept-alive connection waits
      // for its next request: the caller never waits on bytes that will
      // not come, nor takes what came as the whole.
      EXPECT_FALSE(client.answer(20));
      EXPECT_TRUE(client.closed(0)) << "the connection was held open";
      const std::string& body = client.extra();  // what came of the body before the end
      EXPECT_LT(body.size(), static_cast<std::size_t>(c.promised));
      EXPECT_TRUE(content.compare(0, body.size(), body) == 0) << "what came is the file's";
    }
  }
}

}  // namespace
}  // namespace tolmar
