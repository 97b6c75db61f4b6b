// The request pipeline and the dispatch over real sockets on 127.0.0.1:
// the door, the key, the body, the fault answers, and the log, heartbeat and
// settings routes.
#include "app/routes/routes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/log/log.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/server/heartbeat.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::RawClient;

// Every test runs against its own server in its own temporary profile, while the heartbeat lives
// outside the fixture and is shared by all tests of the process. The tests reach it through free
// functions, from a thread other than the one that serves.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several tests expect that nothing has been seen yet, so a beat left by an earlier test would
    // fail them.
    server::detail::reset_heartbeat();
    server::install_routes();
    // Routes of this test only, to reach the fault answers.
    server::add_route(server::Group::Sessions, 900, "test/boom", server::Methods::Any,
                      [](server::Call&) { throw std::runtime_error("boom"); });
    // An access error that also carries the sharing violation code. The fault test expects it to
    // come out as a 500 with the text for a busy file, not as the general fault text.
    server::add_route(server::Group::Sessions, 900, "test/busy", server::Methods::Any, [](server::Call&) {
      throw OsError(EACCES, "held", "/x/config.json", std::nullopt, WIN_SHARING_VIOLATION);
    });
    // The words thrown here are meant for the user: the answer carries them unchanged, with status
    // 400.
    server::add_route(server::Group::Sessions, 900, "test/denied", server::Methods::Any,
                      [](server::Call&) { throw Denied("That folder is not yours to change."); });
    server::add_route(server::Group::Sessions, 900, "test/missing", server::Methods::Any,
                      [](server::Call&) { throw MissingKey(std::string(90, 's')); });
    server::add_route(server::Group::Sessions, 900, "test/gone", server::Methods::Any, [](server::Call&) {
      throw NotFound("deep down", "/somewhere/file");
    });
    // 32 << 20 is 33554432 bytes, far more than socket buffers usually hold, so the server is
    // still sending when the client of the fault test goes away.
    server::add_route(server::Group::Sessions, 900, "test/large", server::Methods::Any, [](server::Call& c) {
      c.handler.send(200, std::string(std::size_t{32} << 20, 'x'), "text/plain");
    });
    // The closing `true` makes this branch take every path that starts with its own; `rest` is
    // what follows, already percent-decoded.
    server::add_route(server::Group::Sessions, 900, "test/prefix/", server::Methods::Any,
                      [](server::Call& c) { c.handler.json({{"rest", c.rest}}); }, true);
    // The server comes up only after the routes above have joined the chain, and the key can be
    // read only once it exists.
    srv = std::make_unique<test::RoutedServer>();
    key = srv->key();
  }
  // The server goes first, while the temporary profile it works in still exists.
  void TearDown() override { srv.reset(); }

  // Builds the text of a request without sending it, for tests that alter it before it goes out
  // through a raw client.
  std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                      const std::string& headers = "", bool with_key = true) {
    return srv->request(method, target, body, headers, with_key);
  }

  // One request on a fresh connection; its answer.
  test::Answer ask(const std::string& method, const std::string& target, const std::string& body = "",
                   const std::string& headers = "", bool with_key = true) {
    return srv->ask(method, target, body, headers, with_key);
  }

  // A body that does not parse becomes JSON null, so a comparison with the expected object fails
  // as an ordinary expectation and no empty optional is read.
  static json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

  // The heartbeat once the last request has been counted out: the answer
  // reaches the client a moment before its request ends on the server.
  static server::Heartbeat settled() {
    // Waits at most 200 times 10 ms, about two seconds, and then returns whatever stands. It does
    // not fail by itself, so callers that depend on the count check `inflight` on the result.
    for (int i = 0; i < 200 && server::heartbeat().inflight != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return server::heartbeat();
  }

  // Declared before the server so that it is built first and destroyed last, also when a test ends
  // early.
  test::TempProfile profile;
  std::unique_ptr<test::RoutedServer> srv;
  std::string key;
};

// Calls the splitter directly, so it needs neither the fixture nor a socket.
TEST(Target, SplitsThePathAndReadsTheQueryAsTheBrowserWroteIt) {
  struct Case {
    std::string target, path;
    std::vector<std::pair<std::string, std::string>> query;
  };
  const std::string lost = "\xEF\xBF\xBD";  // U+FFFD
  // Of a repeated name the first value that is not empty counts: `tf=H1&tf=M1` gives H1, while
  // `s=&s=EURUSD` gives EURUSD. A plus is a space but `%2B` stays a plus, and a `;` parameter is
  // cut from the path. Bytes that are not UTF-8 turn into U+FFFD, one for each of FF and FE, but a
  // single one for the cut-off sequence E2 82.
  const Case cases[] = {
      {"/api/bars?tf=H1&tf=M1&tf=M5", "/api/bars", {{"tf", "H1"}}},
      {"/api/bars?s=&s=EURUSD", "/api/bars", {{"s", "EURUSD"}}},
      {"/api/x?a=one+two&b=1%2B2", "/api/x", {{"a", "one two"}, {"b", "1+2"}}},
      {"/api/b%61rs;jsessionid=9?a=1", "/api/bars", {{"a", "1"}}},
      {"/api/x?a=%FF%FE", "/api/x", {{"a", lost + lost}}},
      {"/api/%E2%82%AC?n=%E2%82", "/api/\xE2\x82\xAC", {{"n", lost}}},
  };
  for (const Case& c : cases) {
    const server::detail::Target t = server::detail::split_target(c.target);
    EXPECT_EQ(t.path, c.path) << c.target;
    // Copied into a vector of pairs so that the comparison also catches a surplus name, not just a
    // wrong value.
    std::vector<std::pair<std::string, std::string>> got(t.q.begin(), t.q.end());
    EXPECT_EQ(got, c.query) << c.target;
  }
}

TEST_F(Pipeline, TheLaunchFilesNavigationOpensThePageAndNothingElse) {
  // A browser taken on to the page from the launch file calls its
  // navigation cross-site: the page itself opens to it, nothing else does.
  const std::string nav = "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\n";
  struct Opening {
    const char* method;
    const char* target;
    std::string headers;
    bool passes;
  };
  // Each refused row differs from a passing one in a single point: the destination, the missing
  // navigate mode, the path or the method. The second row shows that a query does not change the
  // path and that the destination is compared without regard to case.
  const Opening openings[] = {
      {"GET", "/", nav + "Sec-Fetch-Dest: document\r\n", true},
      {"HEAD", "/?from=launch", nav + "Sec-Fetch-Dest: Document\r\n", true},
      {"GET", "/", nav + "Sec-Fetch-Dest: iframe\r\n", false},
      {"GET", "/", "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Dest: document\r\n", false},
      {"GET", "/app.js", nav + "Sec-Fetch-Dest: document\r\n", false},
      {"GET", "/api/config", nav + "Sec-Fetch-Dest: document\r\n", false},
      {"POST", "/", nav + "Sec-Fetch-Dest: document\r\n", false},
  };
  for (const Opening& o : openings) {
    const auto a = ask(o.method, o.target, "", o.headers, /*with_key=*/false);
    // Only 403 tells that the door refused. What a passing request gets depends on the page behind
    // it, so its status is not fixed here.
    EXPECT_EQ(a.status == 403, !o.passes) << o.method << " " << o.target << " " << o.headers << a.status;
  }
  // Only the third argument differs between these two calls: a foreign name there refuses the
  // opening, and its absence lets it pass.
  EXPECT_FALSE(server::detail::opens_the_page("GET", "/", std::string("example.com"), std::string("navigate"),
                                              std::string("document")));
  EXPECT_TRUE(server::detail::opens_the_page("GET", "/", std::nullopt, std::string("navigate"),
                                             std::string("document")));
}

// All requests of the first table go without a key, so the status shows which check stopped them:
// 401 means the door let them through to the key, 403 means they did not get that far.
TEST_F(Pipeline, TheDoorRefusesBeforeTheKeyIsLookedAt) {
  const std::string port = std::to_string(srv->port());
  struct Case {
    std::string headers;
    bool passes;
  };
  // An Origin must name this machine and the very port the server listens on. Without a port it
  // does not match, port 1 is another program's, and 99999 is outside the range of ports. Either
  // scheme will do.
  const Case cases[] = {
      {"Origin: http://localhost:" + port + "\r\n", true},
      {"Origin: https://127.0.0.1:" + port + "\r\n", true},
      {"Sec-Fetch-Site: none\r\n", true},
      {"Sec-Fetch-Site: Same-Origin\r\n", true},
      {"Sec-Fetch-Site: cross-site\r\n", false},
      {"Sec-Fetch-Site: same-site\r\n", false},
      {"Origin: null\r\n", false},
      {"Origin: http://localhost\r\n", false},
      {"Origin: http://localhost:1\r\n", false},
      {"Origin: http://evil.example:" + port + "\r\n", false},
      {"Origin: http://localhost:99999\r\n", false},
  };
  for (const Case& c : cases) {
    const auto a = ask("GET", "/api/config", "", c.headers, /*with_key=*/false);
    EXPECT_EQ(a.status, c.passes ? 401 : 403) << c.headers;
  }
  // Host: only this machine's names; an empty or absent one passes.
  struct HostCase {
    const char* host;
    bool passes;
  };
  // The name must match as a whole, so `localhost2` fails although it begins with a good name, and
  // an IPv6 address needs its brackets. Case does not matter.
  const HostCase hosts[] = {{"localhost:8781", true}, {"[::1]:8781", true}, {"[::1]", true},
                            {"LOCALHOST", true},      {"", true},           {"::1", false},
                            {"localhost2:8781", false}, {"example.com", false}};
  for (const HostCase& h : hosts) {
    // Origin and fetch site are left out, so that the host alone decides.
    EXPECT_EQ(server::detail::asked_from_here(std::string(h.host), std::nullopt, std::nullopt, 8781), h.passes)
        << h.host;
  }
  EXPECT_TRUE(server::detail::asked_from_here(std::nullopt, std::nullopt, std::nullopt, 8781));

  // A refusal is said on the error stream and the connection closed.
  RawClient c(srv->port());
  // The server runs in this same process, so its error stream can be captured here; the capture
  // has to start before the request is sent.
  testing::internal::CaptureStderr();
  // The Host is foreign and the query carries a key, so one request shows both the refusal and
  // that the key's value is hidden in the line written about it.
  c.send("POST /api/log?k=secret HTTP/1.1\r\nHost: localhost2:80\r\nContent-Length: 4\r\n\r\nbody");
  const auto a = c.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 403);
  EXPECT_EQ(a->body, "{\"error\": \"not for you\"}");
  EXPECT_TRUE(c.closed());
  // Read only after the connection has closed, when the server is through with this request.
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("refused POST /api/log?k=<hidden> from Host='localhost2:80' Origin=None\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(server::heartbeat().seen, false) << "a refused request is no beat";
}

TEST_F(Pipeline, TheDoorAndTheKeyRefuseFromTheHeadWithoutReadingTheBody) {
  // Each announces the largest body and sends only its start, then keeps
  // its end open: the refusal comes at once and holds no room, and the
  // connection closes after a short drain of what still comes.
  const std::string host = "Host: 127.0.0.1:" + std::to_string(srv->port()) + "\r\n";
  // A valid key is used in just one row, to show that the page refuses a body even from a caller
  // the key would let in.
  const std::string keyed = host + "X-Tolmar-Key: " + key + "\r\n";
  struct Case {
    const char* what;
    std::string target;
    std::string headers;
    int status;
    std::string error;
  };
  // The expected status follows the order of the checks: a foreign Origin or Host gives 403 before
  // the missing key is noticed, a missing or wrong key gives 401, and only then does a path that
  // takes no body give 413.
  const Case cases[] = {
      {"a foreign Origin", "/api/sessions", host + "Origin: http://evil.example\r\n", 403,
       "not for you"},
      {"a foreign Host", "/api/sessions", "Host: evil.example\r\n", 403, "not for you"},
      {"no key", "/api/sessions", host, 401, "this program's window only"},
      {"a wrong key", "/api/sessions", host + "X-Tolmar-Key: nope\r\n", 401,
       "this program's window only"},
      // Outside the key's paths nothing takes a body, keyed or not.
      {"a page file", "/x.html", host, 413, "This address takes no body; nothing was read."},
      {"the page", "/", keyed, 413, "This address takes no body; nothing was read."},
      {"the news", "/news.json", host, 413, "This address takes no body; nothing was read."},
  };
  testing::internal::CaptureStderr();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RawClient c(srv->port());
    // 16777216 bytes is 16 MiB, the largest length still accepted; one byte more is refused for
    // its size in another test. So none of these refusals can come from the size. The client sends
    // a few bytes and then waits, so a server that read the body first would not answer in time.
    ASSERT_TRUE(c.send("POST " + k.target + " HTTP/1.1\r\n" + k.headers +
                       "Content-Length: 16777216\r\n\r\n{\"name\": \"held\", \"data\": "));
    const auto start = std::chrono::steady_clock::now();
    const auto a = c.answer(2);
    ASSERT_TRUE(a) << "answered before its body came";
    EXPECT_EQ(a->status, k.status);
    EXPECT_EQ(body_of(*a)["error"], k.error);
    // Looked at while the connection is still open: room for a body must not be taken before the
    // request has passed the checks on its head.
    EXPECT_EQ(server::detail::bodies_held(), 0u);
    // Bytes sent after the answer are drained, not read as a body: more than
    // the socket's buffers hold, so that a close without the drain would
    // reset them, and the answer with them, away.
    EXPECT_TRUE(c.send(std::string(600000, ' ')));
    EXPECT_TRUE(c.closed_cleanly(http::LINGER + 2)) << (c.was_reset() ? "reset" : "still open");
    // The clock started before the answer was read, so this bounds the whole refusal: a client
    // that keeps its end open cannot hold the connection much beyond the linger time.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              http::LINGER + 1.5);
    EXPECT_EQ(server::detail::bodies_held(), 0u);
  }
  // Ends the capture and drops the text; it was taken only to keep the refusal lines out of the
  // test's own output.
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(settled().inflight, 0);
  EXPECT_EQ(server::heartbeat().seen, false) << "no refused request counts as a beat";

  // A GET of a page file with a body is refused the same way; one without
  // a body, or with an empty one, is served.
  const auto with_body = ask("GET", "/index.html", "12345", "", false);
  EXPECT_EQ(with_body.status, 413);
  // Compares the two statuses with each other, so the test holds whether or not the page file
  // exists in the profile.
  EXPECT_EQ(ask("POST", "/index.html", "", "", false).status,
            ask("GET", "/index.html", "", "", false).status);
}

TEST_F(Pipeline, TheKeyComesInTheHeaderOrTheQuery) {
  EXPECT_EQ(key.size(), 32u);
  const std::string wrong = "X-Tolmar-Key: nope\r\n";
  struct Case {
    std::string target, headers;
    bool with_key;
    int status;
  };
  // The header goes before the query. An empty header counts as none, so the key in the query is
  // used, but a wrong header gives 401 even beside the right key in the query. `%61pi` is decoded
  // to `api` before the path is judged, so writing it that way does not get round the key. `/api`
  // without a slash is outside the key's paths and is simply not found.
  const Case cases[] = {
      {"/api/config", "", false, 401},
      {"/api/config", "", true, 200},
      {"/api/config?k=" + key, "X-Tolmar-Key: \r\n", false, 200},
      {"/api/config?k=" + key, wrong, false, 401},
      {"/%61pi/config", "", false, 401},
      {"/%61pi/config", "", true, 200},
      {"/custom/x.js", "", false, 401},
      {"/news.json", "", false, 200},  // no key asked: the empty calendar while none is held
      {"/api", "", false, 404},
  };
  for (const Case& c : cases) {
    const auto a = ask("GET", c.target, "", c.headers, c.with_key);
    EXPECT_EQ(a.status, c.status) << c.target << " " << c.headers;
    if (a.status == 401) {
      EXPECT_EQ(a.body, "{\"error\": \"this program's window only\"}");
    }
  }
  // A refused key reads no body: the answer comes at once and the connection closes.
  RawClient c(srv->port());
  c.send("POST /api/log HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n");
  const auto a = c.answer(5);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 401);
  EXPECT_TRUE(c.closed());
}

// However a branch is found, the first in the chain that takes the path and
// the method answers, also for a path only a prefix takes and after a branch
// joins the chain between two requests.
TEST_F(Pipeline, TheFirstBranchOfTheChainAnswers) {
  // The name is captured by value, because the handler is called long after this function has
  // returned.
  const auto by = [](std::string name) {
    return [name](server::Call& c) { c.handler.json({{"by", name}}); };
  };
  // Within one group the smaller number is asked first. A POST to `test/order` stops at 900 and a
  // GET at the prefix of 920, so the branch at 950 answers nothing here; it is there to show that
  // an exact path does not go before an earlier prefix.
  server::add_route(server::Group::Sessions, 900, "test/order", server::Methods::Post, by("post"));
  server::add_route(server::Group::Sessions, 920, "test/or", server::Methods::Any, by("prefix"), true);
  server::add_route(server::Group::Sessions, 950, "test/order", server::Methods::Any, by("any"));
  server::add_route(server::Group::Sessions, 960, "test/exact", server::Methods::Get, by("get"));
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* by;
  };
  // A branch that takes the path but not the method is passed over, so a POST to `test/exact` ends
  // in 404 and not in a complaint about the method. `test/o` is shorter than the prefix `test/or`
  // and does not match it.
  const std::vector<Case> before = {
      {"POST", "/api/test/order", 200, "post"},  {"GET", "/api/test/order", 200, "prefix"},
      {"GET", "/api/test/orders", 200, "prefix"}, {"GET", "/api/test/exact", 200, "get"},
      {"POST", "/api/test/exact", 404, ""},       {"GET", "/api/test/o", 404, ""},
  };
  const auto check = [&](const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const auto a = ask(c.method, c.target);
      EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
      if (c.status == 200) {
        EXPECT_EQ(body_of(a).value("by", ""), c.by) << c.method << " " << c.target;
      }
    }
  };
  check(before);
  // The server has already answered from the chain, so anything it remembers about earlier lookups
  // must give way to the new branch. The Log group is asked before Sessions: GET moves from
  // `prefix` to `first`, while POST still reaches `post` because the new branch takes GET only.
  server::add_route(server::Group::Log, 0, "test/order", server::Methods::Get, by("first"));
  check({{"GET", "/api/test/order", 200, "first"},
         {"POST", "/api/test/order", 200, "post"},
         {"GET", "/api/test/orders", 200, "prefix"}});
}

TEST_F(Pipeline, RoutesAnswerByPathAndMethod) {
  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // Paths are compared exactly: a capital letter or a slash at the end makes another path. The
  // report and wipe addresses take POST, so a GET of them is answered as not found.
  const Case cases[] = {
      {"GET", "/api/nothing", 404},   {"GET", "/api/", 404},          {"GET", "/api/Log", 404},
      {"GET", "/api/log/", 404},      {"GET", "/api/log/report", 404}, {"GET", "/api/log/wipe", 404},
      {"POST", "/api/log/wipe", 200}, {"POST", "/api/alive", 200},     {"GET", "/api/alive", 200},
  };
  for (const Case& c : cases) {
    const auto a = ask(c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    if (a.status == 404) {
      EXPECT_EQ(a.body, "{\"error\": \"not found\"}");
    }
  }
  EXPECT_EQ(body_of(ask("GET", "/api/test/prefix/My%20run")), json({{"rest", "My run"}}));
  // HEAD: the GET answer's headers, no body.
  const auto got = ask("GET", "/api/alive");
  // The length must be that of the GET answer although no byte of the body follows, as HTTP has it
  // for HEAD.
  const auto head = ask("HEAD", "/api/alive");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(head.header("Content-Length"), got.header("Content-Length"));
  EXPECT_EQ(head.header("Cache-Control"), "no-store");
}

TEST_F(Pipeline, FaultsBecomeOneAnswerEach) {
  // Valid JSON, but a list where the route needs an object; it gets the same answer as text that
  // cannot be parsed.
  const auto bad = ask("POST", "/api/log", "[1, 2]");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\": \"That was not readable.\"}");
  const auto refused = test::log_rows_with("POST /api/log refused: That was not readable.");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["d"]["kind"], "ValueError");

  const auto denied = ask("POST", "/api/test/denied");
  EXPECT_EQ(denied.status, 400);
  EXPECT_EQ(body_of(denied), json({{"error", "That folder is not yours to change."}}));

  const auto missing = ask("GET", "/api/test/missing");
  EXPECT_EQ(missing.status, 400);
  const json m = body_of(missing);
  EXPECT_EQ(m["error"], "not found");
  // The key has 90 letters and two quotes around it, 92 characters in all. The answer keeps 80 of
  // them, the opening quote and 79 letters.
  EXPECT_EQ(m["what"].get<std::string>().size(), 80u);
  EXPECT_EQ(m["what"].get<std::string>().front(), '\'');

  // Unlike the missing key above, which gives 400 with the words "not found", this error gives a
  // real 404.
  EXPECT_EQ(ask("GET", "/api/test/gone").status, 404);

  testing::internal::CaptureStderr();
  const auto boom = ask("GET", "/api/test/boom?secret=1");
  const std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(boom.status, 500);
  const json b = body_of(boom);
  EXPECT_EQ(b["error"], "Something went wrong inside Tolmar. It has been written down; try again.");
  const auto faults = test::log_rows_with("runtime_error: boom");
  ASSERT_EQ(faults.size(), 1u);
  // The answer does not say what went wrong; the mark is what ties it to the row in the log, so
  // both must carry the same one.
  EXPECT_EQ(faults[0]["d"]["mark"], b["mark"]);
  EXPECT_EQ(faults[0]["d"]["path"], "/api/test/boom");
  // Of the query only the names are written down. The value 1 of `secret` stays out, and the path
  // is logged without its query.
  EXPECT_EQ(faults[0]["d"]["query"], json::array({"secret"}));
  EXPECT_NE(trace.find("runtime_error: boom"), std::string::npos);

  // A caller that goes away in the middle of a large answer: one info row,
  // no fault, and the request counted out.
  {
    // The inner block ends the client's life as soon as the status line is there, with most of the
    // 32 MiB unsent.
    RawClient leaving(srv->port());
    leaving.send("GET /api/test/large HTTP/1.1\r\nX-Tolmar-Key: " + key + "\r\n\r\n");
    ASSERT_TRUE(leaving.wait_for("HTTP/1.1 200"));
  }
  std::vector<json> away;
  // The row is written on the server's side once its sending fails, some time after the client has
  // gone, so the log is read again for up to about five seconds. All matches of one reading are
  // gathered, which lets the count below catch a doubled row.
  for (int i = 0; i < 500 && away.empty(); ++i) {
    for (const json& row : test::log_rows()) {
      if (row["msg"].get<std::string>().starts_with("GET /api/test/large: the caller went away (")) {
        away.push_back(row);
      }
    }
    if (away.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(away.size(), 1u);
  EXPECT_EQ(away[0]["lvl"], "info");
  EXPECT_EQ(away[0]["area"], "api");
  const std::string said = away[0]["msg"];
  // Which of the two errors the sending meets depends on the system and the moment, so both are
  // right.
  EXPECT_TRUE(said.ends_with("(ConnectionResetError)") || said.ends_with("(BrokenPipeError)")) << said;
  EXPECT_EQ(settled().inflight, 0);

  // A file held by another program: one fault row a minute per path, the same mark again.
  const auto busy1 = ask("POST", "/api/test/busy");
  const auto busy2 = ask("POST", "/api/test/busy");
  EXPECT_EQ(busy1.status, 500);
  EXPECT_EQ(body_of(busy1)["error"], std::string(paths::FILE_BUSY));
  // The second request writes no row of its own, so its answer has to repeat the first mark; a
  // fresh one would lead to nothing in the log.
  EXPECT_EQ(body_of(busy1)["mark"], body_of(busy2)["mark"]);
  EXPECT_EQ(test::log_rows_with("PermissionError: held").size(), 1u);

  // Every request counted in was counted out, also those that threw.
  EXPECT_EQ(settled().inflight, 0);
}

TEST_F(Pipeline, BodiesAreCheckedBeforeAnyRoute) {
  // The length must be known before anything is read, so a chunked body is refused even though
  // HTTP allows it.
  const auto chunked = ask("POST", "/api/log", "", "Transfer-Encoding: chunked\r\n");
  EXPECT_EQ(chunked.status, 411);
  EXPECT_EQ(chunked.body, "{\"error\": \"send the body with a Content-Length\"}");
  RawClient c(srv->port());
  // "Content-Length: 0" is 17 characters long and is swapped for a length one byte above the limit
  // of 16777216. The request is built twice with the same arguments, so the position found in one
  // text holds for the other.
  c.send(request("POST", "/api/log").replace(request("POST", "/api/log").find("Content-Length: 0"), 17,
                                             "Content-Length: 16777217"));
  const auto big = c.answer();
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  EXPECT_EQ(big->body, "{\"error\": \"That is too large to send.\"}");
  // Both requests carried the key, yet neither counts as a beat, because they were turned away
  // before any route.
  EXPECT_EQ(server::heartbeat().seen, false);
}

TEST_F(Pipeline, ThePageRowsReachTheLogAndReadBack) {
  json events = json::array({1, "x", {{"msg", "a"}},
                              {{"n", 7}, {"t", 950}, {"lvl", "warn"}, {"area", "chart"}, {"msg", "x"},
                               {"d", {{"a", 1}}}},
                              {{"msg", "m"}, {"d", 5}, {"source", "x"}},
                              {{"msg", "m2"}, {"d", {{"msg", "inner"}, {"level", 2}}}}});
  // All six are counted, also the number and the plain string, which are not objects.
  EXPECT_EQ(body_of(ask("POST", "/api/log", jsonio::dump({{"events", events}}))), json({{"kept", 6}}));
  const auto rows = test::log_rows();
  // Only rows that came from the page are looked at, since the server writes to the same log. A
  // row that is not found gives null, and the expectation on it then fails.
  const auto by_msg = [&](const std::string& msg) {
    for (const json& r : rows) {
      if (r.value("msg", "") == msg && r.value("src", "") == "page") return r;
    }
    return json();
  };
  EXPECT_EQ(by_msg("a")["lvl"], "info");
  EXPECT_EQ(by_msg("a")["area"], "?");
  // The event's own `n` and `t` have no place of their own in a row, so they are put in with its
  // details.
  EXPECT_EQ(by_msg("x")["d"], json({{"a", 1}, {"n", 7}, {"t", 950}}));
  EXPECT_EQ(by_msg("x")["lvl"], "warn");
  // Details that are not an object are kept under the name `d`. A name such as `source`, `msg` or
  // `level` gets an underscore inside the details, where it could be mistaken for the row's own
  // field.
  EXPECT_EQ(by_msg("m")["d"], json({{"d", 5}, {"source_", "x"}}));
  EXPECT_EQ(by_msg("m2")["d"], json({{"msg_", "inner"}, {"level_", 2}}));

  json many = json::array();
  for (int i = 0; i < 450; ++i) many.push_back({{"msg", "row"}});
  // One request may add 400 rows at most; the other 50 of the 450 are dropped without an error,
  // and the answer gives the number kept.
  EXPECT_EQ(body_of(ask("POST", "/api/log", jsonio::dump({{"events", many}}))), json({{"kept", 400}}));
  for (const char* empty : {"", "{}", "{\"events\": null}", "{\"events\": {}}"}) {
    EXPECT_EQ(body_of(ask("POST", "/api/log", empty)), json({{"kept", 0}})) << empty;
  }
  // An empty object counts as no events, but one with something in it is refused, as is a string.
  for (const char* refused : {"{\"events\": \"x\"}", "{\"events\": {\"a\": 1}}"}) {
    EXPECT_EQ(ask("POST", "/api/log", refused).status, 400) << refused;
  }
  struct Lines {
    const char* query;
    std::size_t most;
  };
  // The number is held between 1 and 4000, and text that is not a whole number falls back to 400.
  // With the 6 and 400 rows kept above, the fallback really cuts something off, while 99999
  // returns all there is.
  for (const Lines& l : {Lines{"", 400}, {"?lines=0", 1}, {"?lines=-5", 1}, {"?lines=3", 3},
                         {"?lines=abc", 400}, {"?lines=2.5", 400}, {"?lines=99999", 4000}, {"?lines=", 400}}) {
    const json answer = body_of(ask("GET", std::string("/api/log") + l.query));
    EXPECT_EQ(answer["events"].size(), std::min<std::size_t>(l.most, test::log_rows().size())) << l.query;
    EXPECT_EQ(answer["file"], log::path());
  }

  // The text is itself JSON written inside a JSON string, hence the double escaping. The value of
  // the password is replaced before the report reaches the disk.
  const json report = body_of(ask("POST", "/api/log/report", "{\"text\": \"{\\\"password\\\": \\\"x\\\"}\"}"));
  EXPECT_EQ(test::read_file(report["path"]), "{\"password\": \"<hidden>\"}");
  EXPECT_EQ(body_of(ask("POST", "/api/log/wipe"))["gone"], 1);
}

TEST_F(Pipeline, TheFaultSwitchAndItsInstallationNumber) {
  const json first = body_of(ask("GET", "/api/faults/setting"));
  EXPECT_EQ(first["on"], true);
  EXPECT_EQ(first["install"].get<std::string>().size(), 8u);
  EXPECT_EQ(body_of(ask("GET", "/api/faults/setting"))["install"], first["install"]);
  EXPECT_EQ(body_of(ask("POST", "/api/faults/setting", "{\"on\": false}")), json({{"on", false}}));
  // The value is taken by its truth, not its type: any text that is not empty, even "no", switches
  // on, and 0 switches off. An empty body falls back to on.
  EXPECT_EQ(body_of(ask("POST", "/api/faults/setting", "{\"on\": \"no\"}")), json({{"on", true}}));
  EXPECT_EQ(body_of(ask("POST", "/api/faults/setting", "{\"on\": 0}")), json({{"on", false}}));
  EXPECT_EQ(body_of(ask("POST", "/api/faults/setting", "")), json({{"on", true}}));

  // A garbled body never switches sending on: it is refused, the switch kept.
  EXPECT_EQ(body_of(ask("POST", "/api/faults/setting", "{\"on\": false}")), json({{"on", false}}));
  // One body is cut short, one is not JSON, and one is JSON around a byte that is not UTF-8. The
  // switch was set to off just before, so a fallback to on would show.
  for (const std::string& garbled : {std::string("{\"on\": fal"), std::string("on=false"), std::string("{\"on\": \"\xff\"}")}) {
    const test::Answer refused = ask("POST", "/api/faults/setting", garbled);
    EXPECT_EQ(refused.status, 400) << garbled;
    EXPECT_EQ(body_of(refused), json({{"error", "That was not readable."}})) << garbled;
  }
  EXPECT_EQ(body_of(ask("GET", "/api/faults/setting"))["on"], false);
  EXPECT_EQ(body_of(ask("POST", "/api/faults/setting", "  \r\n")), json({{"on", true}})) << "blank is empty";
}

TEST_F(Pipeline, AliveFeedsTheHeartbeat) {
  EXPECT_EQ(body_of(ask("GET", "/api/alive")), json({{"ok", true}}));
  EXPECT_FALSE(server::heartbeat().closed);
  // Only the value 1 announces the closing; `true`, 0 and an empty value count as ordinary beats.
  for (const char* not_closing : {"?closing=0", "?closing=true", "?closing="}) {
    ask("GET", std::string("/api/alive") + not_closing);
    EXPECT_FALSE(server::heartbeat().closed) << not_closing;
  }
  ask("POST", "/api/alive?closing=1");
  const server::Heartbeat closed = settled();
  EXPECT_TRUE(closed.closed);
  EXPECT_GT(closed.closing_at, 0.0);
  EXPECT_EQ(closed.inflight, 0);
  // Any later request takes the announcement back, not just one to the alive address, so a page
  // that is loaded again does not end the program.
  ask("GET", "/api/config");
  EXPECT_FALSE(settled().closed);
  EXPECT_EQ(server::heartbeat().closing_at, 0.0);
}

TEST_F(Pipeline, TheConnectionTestIsReachedThroughTheChain) {
  // Nothing has been started, so the lists are empty and the start is 0, but the number of steps
  // is known already.
  const json state = body_of(ask("GET", "/api/diagnose"));
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["results"], json::array());
  EXPECT_EQ(state["verdict"], "");
  EXPECT_EQ(state["started"], 0);
  EXPECT_TRUE(state.contains("proxy"));
  EXPECT_EQ(state["total"], 3);
  EXPECT_EQ(ask("GET", "/api/diagnose/").status, 404);
}

TEST_F(Pipeline, TheSettingsAnswerCarriesTheVersionsStanding) {
  // Written while the server is running, so the standing cannot have been fixed at its start. The
  // running version 1.1.116 is on the manifest's blocked list, and the address is the manifest's
  // folder with the installer's name added.
  test::put_file(paths::profile_root() + "/update.json",
                 "{\"succeeded\": 5, \"manifest_from\": \"https://a.example/h/\", \"manifest\": {\"version\": "
                 "\"1.1.117\", \"blocked\": [\"1.1.116\"], \"installer\": {\"as\": \"Setup.exe\"}}}");
  EXPECT_EQ(body_of(ask("GET", "/api/config"))["standing"],
            (json{{"state", "blocked"}, {"current", "1.1.116"}, {"version", "1.1.117"},
                  {"url", "https://a.example/h/Setup.exe"}}));
}

TEST_F(Pipeline, TheSettingsAnswerAndItsChanges) {
  // The proxy in force belongs to the process, not to the profile, so one set by an earlier test
  // has to be cleared.
  net::set_proxy("");
  const json fresh = body_of(ask("GET", "/api/config"));
  // Comparing the names as a list also fixes their order, which the answer keeps as it was written
  // and does not sort.
  std::vector<std::string> names;
  for (auto it = fresh.begin(); it != fresh.end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"standing", "sessions_dir", "free", "history_unplugged", "frozen",
                                             "heartbeat", "config_file", "config_exists", "proxy", "mirror",
                                             "version", "language"}));
  EXPECT_EQ(fresh["config_exists"], false);
  EXPECT_EQ(fresh["language"], "");
  EXPECT_EQ(fresh["version"], "1.1.116");
  EXPECT_EQ(fresh["standing"]["state"], "ok");
  // The request being answered counts as a beat itself, so a fresh server already reports one.
  EXPECT_EQ(fresh["heartbeat"]["seen"], true);
  EXPECT_EQ(fresh["history_unplugged"], false);
  EXPECT_GT(fresh["free"].get<long long>(), 0);

  // Blanks around the language are dropped and capitals made small before it is checked, so " FA "
  // is stored as "fa".
  EXPECT_EQ(body_of(ask("POST", "/api/config", "{\"language\": \" FA \"}"))["language"], "fa");
  EXPECT_EQ(body_of(ask("GET", "/api/config"))["config_exists"], true);
  EXPECT_EQ(body_of(ask("POST", "/api/config", "{\"theme\": \"Light\"}"))["language"], "fa");
  EXPECT_EQ(paths::theme(), "light");

  const auto mixed = ask("POST", "/api/config", "{\"proxy\": \"http://p:1\", \"language\": \"de\"}");
  EXPECT_EQ(mixed.status, 400);
  EXPECT_EQ(body_of(mixed), json({{"error", "unknown language 'de'"}}));
  // The changes are not made as one: the proxy is saved before the language is refused, so a 400
  // does not mean that nothing changed.
  EXPECT_EQ(paths::proxy(), "http://p:1");
  EXPECT_EQ(body_of(ask("GET", "/api/config"))["proxy"], "http://p:1");
  EXPECT_EQ(paths::language(), "fa");
  {
    // A proxy that could not be saved is not put in force either.
    test::FailingFiles files;
    // The failure is placed on the rename onto the settings file, the step that puts a saved text
    // in force, and lasts until the end of this block.
    files.fail_renames_to(paths::config_file(), 100);
    EXPECT_NE(ask("POST", "/api/config", "{\"proxy\": \"http://q:2\"}").status, 200);
    EXPECT_EQ(net::get_proxy(), "http://p:1");
  }

  EXPECT_EQ(body_of(ask("POST", "/api/config", "{\"language\": null}")),
            json({{"error", "unknown language ''"}}));
  EXPECT_EQ(ask("POST", "/api/config", "{\"proxy\": 8080}").status, 400);
  // Null clears the proxy, while for the language it counts as the empty name and is refused.
  EXPECT_EQ(body_of(ask("POST", "/api/config", "{\"proxy\": null}"))["proxy"], "");
  const std::string before = test::read_file(paths::config_file());
  // An empty body changes nothing, and the text of the file stays the same, but the answer is
  // still the full one with its twelve names.
  EXPECT_EQ(body_of(ask("POST", "/api/config", "")).size(), 12u);
  EXPECT_EQ(test::read_file(paths::config_file()), before);
}

}  // namespace
}  // namespace tolmar
