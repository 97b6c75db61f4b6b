#include "app/net/net.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "app/net/certs.hpp"
#include "app/net/stops.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_socks.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using test::FakeHttp;
using test::HttpReply;

class Net : public ::testing::Test {
 protected:
  void trust(const test::TestCert& cert) { net_.trust(cert); }

  test::TempProfile profile_;
  test::NetSandbox net_;
  test::TempDir dir_;
};

// What `body` threw; fails the test when it threw nothing.
template <class Body>
std::exception_ptr thrown(Body body) {
  try {
    body();
  } catch (...) {
    return std::current_exception();
  }
  ADD_FAILURE() << "nothing was thrown";
  return nullptr;
}

std::string what(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "?";
  }
}

std::exception_ptr cause(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Error& x) {
    return x.cause();
  } catch (...) {
    return nullptr;
  }
}

template <class Kind>
bool is(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Kind&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Seconds of the real clock since `from`.
double since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// A body of `bytes` that goes out a byte every `seconds`: longer than the
// call may take, short enough that a test of a call that waits it out ends.
HttpReply dripping(double seconds, std::size_t bytes) {
  HttpReply r{200, std::string(bytes, 'd')};
  r.drip = seconds;
  return r;
}

int status_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const net::HttpError& x) {
    return x.status();
  } catch (...) {
    return 0;
  }
}

TEST_F(Net, FetchAnswersTheWholeBodyAndSendsItsHeaders) {
  FakeHttp server;
  const std::string bytes("a\0b\xff\r\n", 6);
  server.on("/get", HttpReply{200, bytes});
  server.on("/part", HttpReply{206, "partial"});
  server.on("/post", [](const test::HttpRequest& r) {
    return HttpReply{200, r.method + " " + r.body};
  });

  EXPECT_EQ(net::fetch(server.url("/get?x=1"), {.headers = {{"Referer", "https://example.test/"}}}),
            bytes);
  const test::HttpRequest sent = server.requests().back();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.query, "x=1");
  EXPECT_EQ(sent.header("User-Agent"), net::USER_AGENT);
  EXPECT_EQ(sent.header("Referer"), "https://example.test/");

  EXPECT_EQ(net::fetch(server.url("/part")), "partial");
  EXPECT_EQ(net::fetch(server.url("/post"), {.data = "tk=1&date=2024"}), "POST tk=1&date=2024");
  EXPECT_EQ(net::fetch(server.url("/get"), {.headers = {{"User-Agent", "mine"}}}), bytes);
  EXPECT_EQ(server.requests().back().header("User-Agent"), "mine");
}

TEST_F(Net, RefusesEveryAddressThatIsNotAWebAddress) {
  test::FakeClock clock;
  for (const char* url : {"", "ftp://127.0.0.1/x", "file:///etc/passwd", "gopher://127.0.0.1/",
                          "127.0.0.1/x", "javascript:alert(1)", "http://"}) {
    const auto e = thrown([&] { net::fetch(url); });
    EXPECT_TRUE(is<Refusal>(e)) << url << ": " << what(e);
    EXPECT_TRUE(is<Refusal>(thrown([&] { net::download(url, dir_ / "f"); }))) << url;
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Net, NotFoundEndsAtOnceWithTheAnswerAsCause) {
  test::FakeClock clock;
  FakeHttp server;
  server.on("/gone", HttpReply{404, "nothing"});
  const auto e = thrown([&] { net::fetch(server.url("/gone")); });
  ASSERT_TRUE(is<net::NotFound>(e)) << what(e);
  EXPECT_EQ(status_of(cause(e)), 404);
  EXPECT_FALSE(net::is_offline(e));
  EXPECT_EQ(server.count("/gone"), 1);
  EXPECT_TRUE(clock.sleeps().empty());

  EXPECT_TRUE(is<net::NotFound>(thrown([&] { net::download(server.url("/gone"), dir_ / "f"); })));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "f"));
}

TEST_F(Net, RefusalsTryTheLocalProxyPortsThenEndBlocked) {
  test::FakeClock clock;
  for (int code : {403, 451}) {
    FakeHttp origin, refusing_proxy;
    origin.on("/x", HttpReply{code, "go away"});
    refusing_proxy.on(origin.url("/x"), HttpReply{code, "not from here either"});
    net::detail::use_local_proxies(std::vector<std::pair<int, std::string>>{
        {test::closed_port(), "http"}, {refusing_proxy.port(), "http"}});

    const auto e = thrown([&] { net::fetch(origin.url("/x")); });
    ASSERT_TRUE(is<net::Blocked>(e)) << what(e);
    EXPECT_EQ(what(e), "HTTP " + std::to_string(code) + " from 127.0.0.1");
    EXPECT_EQ(status_of(cause(e)), code);
    EXPECT_EQ(origin.count("/x"), 1) << "no second try";
    EXPECT_EQ(refusing_proxy.count(origin.url("/x")), 1);
    EXPECT_EQ(net::proxy_in_force(), "");
  }
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Net, ALocalProxyThatCarriesARefusedRequestIsKeptUntilTheNextSetting) {
  FakeHttp origin, proxy;
  origin.on("/x", HttpReply{403, ""});
  proxy.on(origin.url("/x"), HttpReply{200, "through the proxy"});
  net::detail::use_local_proxies(std::vector<std::pair<int, std::string>>{{proxy.port(), "http"}});

  EXPECT_EQ(net::fetch(origin.url("/x")), "through the proxy");
  const std::string found = "http://127.0.0.1:" + std::to_string(proxy.port());
  EXPECT_EQ(net::proxy_in_force(), found);
  EXPECT_EQ(net::get_proxy(), "");
  EXPECT_EQ(net::fetch(origin.url("/x")), "through the proxy");
  EXPECT_EQ(origin.count("/x"), 1) << "the second request went straight through the proxy";
  EXPECT_EQ(proxy.count(origin.url("/x")), 2);
  EXPECT_EQ(test::log_rows_with("a local proxy carries the requests a server refused").size(), 1u);

  net::set_proxy("");
  EXPECT_EQ(net::proxy_in_force(), "");
}

TEST_F(Net, ARefusalThroughTheProxySetIsNotTriedElsewhere) {
  FakeHttp origin, local;
  origin.on("/x", HttpReply{403, ""});
  local.on(origin.url("/x"), HttpReply{200, "would carry it"});
  net::detail::use_local_proxies(std::vector<std::pair<int, std::string>>{{local.port(), "http"}});
  test::FakeSocks5 socks;
  net::set_proxy(socks.url());
  EXPECT_TRUE(is<net::Blocked>(thrown([&] { net::fetch(origin.url("/x")); })));
  EXPECT_EQ(local.total(), 0);
  EXPECT_EQ(origin.count("/x"), 1);
}

TEST_F(Net, TooManyRequestsBacksOffDoublingUpToThirtySeconds) {
  test::FakeClock clock;
  FakeHttp server;
  server.on("/slow", std::vector<HttpReply>{{429, ""}, {429, ""}, {429, ""}, {200, "at last"}});
  EXPECT_EQ(net::fetch(server.url("/slow")), "at last");
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{1, 2, 4}));

  FakeHttp always;
  always.on("/slow", HttpReply{429, ""});
  const test::FakeClock again;
  const auto e = thrown([&] { net::fetch(always.url("/slow"), {.attempts = 8}); });
  ASSERT_TRUE(is<net::GaveUp>(e)) << what(e);
  EXPECT_EQ(what(e), "giving up on " + always.url("/slow") + ": HTTP 429 Too Many Requests");
  EXPECT_EQ(status_of(cause(e)), 429);
  EXPECT_EQ(always.count("/slow"), 8);
}

TEST_F(Net, PausesBetweenTriesAreTheSameDoublingSeries) {
  test::FakeClock clock;
  FakeHttp server;
  server.on("/err", HttpReply{500, ""});
  EXPECT_THROW(net::fetch(server.url("/err"), {.attempts = 8}), net::GaveUp);
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{1, 2, 4, 8, 16, 30, 30}));
}

TEST_F(Net, WhatReachesNothingEndsOffline) {
  FakeHttp stalling;
  HttpReply late{200, "late"};
  late.delay = 3;
  stalling.on("/x", late);
  // Servers that do not speak TLS: one answers in plain text, one hangs up.
  test::Loopback plain([](test::Loopback& lp, int fd) {
    const std::string_view text = "HTTP/1.1 400 Bad Request\r\n\r\n";
    test::write_all(fd, text.data(), text.size());
    lp.nap(0.2);
    lp.close_connection(fd);
  });
  test::Loopback hangs_up([](test::Loopback& lp, int fd) { lp.close_connection(fd); });
  // A server that took the connection and said nothing is told by its own
  // words: the network was fine.
  struct Case {
    const char* name;
    std::string url;
    double timeout;
    std::string_view said;
  };
  const Case cases[] = {
      {"a closed port", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x", 5,
       stops::OFFLINE_SAID},
      {"a server that says nothing in time", stalling.url("/x"), 1, stops::NO_ANSWER_SAID},
      {"TLS answered in plain text", "https://127.0.0.1:" + std::to_string(plain.port()) + "/x", 5,
       stops::OFFLINE_SAID},
      {"TLS cut off", "https://127.0.0.1:" + std::to_string(hangs_up.port()) + "/x", 5,
       stops::OFFLINE_SAID},
  };
  for (const Case& c : cases) {
    const test::FakeClock clock;
    const auto e = thrown([&] { net::fetch(c.url, {.timeout = c.timeout, .attempts = 2}); });
    ASSERT_TRUE(is<net::Offline>(e)) << c.name << ": " << what(e);
    EXPECT_EQ(what(e), "nothing out there answered") << c.name;
    ASSERT_TRUE(is<net::LinkError>(cause(e))) << c.name;
    EXPECT_TRUE(net::is_offline(cause(e))) << c.name << ": " << what(cause(e));
    EXPECT_EQ(stops::why_it_stopped(e), c.said) << c.name;
  }
  EXPECT_EQ(stalling.count("/x"), 2);
}

TEST_F(Net, OtherFailuresGiveUpWithTheLastFailureAsCause) {
  test::FakeClock clock;
  FakeHttp server;
  server.on("/x", std::vector<HttpReply>{{503, ""}, {500, ""}});
  const auto e = thrown([&] { net::fetch(server.url("/x"), {.attempts = 3}); });
  ASSERT_TRUE(is<net::GaveUp>(e)) << what(e);
  EXPECT_EQ(what(e), "giving up on " + server.url("/x") + ": HTTP 500 Internal Server Error");
  EXPECT_EQ(status_of(cause(e)), 500);
  EXPECT_FALSE(net::is_offline(e));
  EXPECT_EQ(server.count("/x"), 3);
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{1, 2}));
}

TEST_F(Net, ABodyShorterThanAnnouncedFailsTheTry) {
  test::FakeClock clock;
  FakeHttp server;
  HttpReply cut{200, std::string(100, 'x')};
  cut.cut_after = 10;
  server.on("/cut", std::vector<HttpReply>{cut, {200, std::string(100, 'y')}});
  EXPECT_EQ(net::fetch(server.url("/cut")), std::string(100, 'y'));
  EXPECT_EQ(server.count("/cut"), 2);

  FakeHttp always;
  always.on("/cut", cut);
  const auto e = thrown([&] { net::fetch(always.url("/cut"), {.attempts = 2}); });
  ASSERT_TRUE(is<net::Offline>(e)) << what(e);
  EXPECT_EQ(what(cause(e)), "connection closed after 10 of 100 bytes");
}

TEST_F(Net, TheWholeCallEndsAtItsDeadline) {
  FakeHttp server;
  server.on("/drip", dripping(0.9, 8));  // more than the stall limit of one byte a second lets by
  HttpReply silent{200, "late"};
  silent.delay = 5;
  server.on("/silent", silent);
  server.on("/err", HttpReply{500, ""});
  const std::string file = dir_ / "f";
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> call;
    const char* kind;  // the error's kind
    bool slow;         // TooSlow, read as "sent too slowly"; else the tries' own end
    double most;       // seconds the call may take
  };
  const Case cases[] = {
      {"a fetch that drips", "/drip",
       [&] { net::fetch(server.url("/drip"), {.timeout = 30, .deadline = 2, .attempts = 3}); },
       "TimeoutError", true, 3.5},
      {"a download that drips", "/drip",
       [&] { net::download(server.url("/drip"), file, {.timeout = 30, .deadline = 2}); },
       "TimeoutError", true, 3.5},
      // Nothing of an answer came: it reached nothing, as a stall would.
      {"a server that says nothing", "/silent",
       [&] { net::fetch(server.url("/silent"), {.timeout = 30, .deadline = 1.5, .attempts = 3}); },
       "Offline", false, 3},
      // After the first failure the pause of 1 s fits, the next of 2 s does not.
      {"pauses that would run past it", "/err",
       [&] { net::fetch(server.url("/err"), {.deadline = 2.5, .attempts = 6}); }, "GaveUp", false,
       2.4},
  };
  for (const Case& c : cases) {
    const int before = server.count(c.path);
    const auto start = std::chrono::steady_clock::now();
    const auto e = thrown(c.call);
    const double took = since(start);
    ASSERT_TRUE(e) << c.name;
    try {
      std::rethrow_exception(e);
    } catch (const Error& x) {
      EXPECT_EQ(x.kind(), c.kind) << c.name << ": " << x.what();
    }
    EXPECT_LT(took, c.most) << c.name;
    EXPECT_EQ(is<net::TooSlow>(e), c.slow) << c.name << ": " << what(e);
    if (c.slow) {
      EXPECT_EQ(what(e), "no whole answer in 2 s") << c.name;
      EXPECT_FALSE(net::is_offline(e)) << c.name;
      EXPECT_EQ(stops::why_it_stopped(e), stops::SLOW_SAID) << c.name;
      EXPECT_EQ(server.count(c.path) - before, 1) << c.name << ": never tried again";
    }
  }
  EXPECT_EQ(server.count("/err"), 2);
  EXPECT_EQ(server.count("/silent"), 1);
}

TEST_F(Net, AStopEndsTheTransferAndItsConnectionAtOnce) {
  FakeHttp server;
  server.on("/drip", dripping(0.05, 100));
  server.on("/err", HttpReply{500, ""});
  const std::string file = dir_ / "f";
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> call;
    double stop_after;  // seconds; 0: stopped before the call
    int asked;          // requests that reach the server
  };
  const Case cases[] = {
      {"a fetch under way", "/drip", [&] { net::fetch(server.url("/drip")); }, 0.4, 1},
      {"a download under way", "/drip", [&] { net::download(server.url("/drip"), file); }, 0.4, 1},
      {"the pause between tries", "/err", [&] { net::fetch(server.url("/err")); }, 0.3, 1},
      {"a call begun after the stop", "/drip", [&] { net::fetch(server.url("/drip")); }, 0, 0},
      // No try after it to find the stop: the stopped transfer says so itself.
      {"a download on its last try", "/drip",
       [&] { net::download(server.url("/drip"), file, {.attempts = 1}); }, 0.4, 1},
      {"a fetch on its last try", "/drip",
       [&] { net::fetch(server.url("/drip"), {.attempts = 1}); }, 0.4, 1},
  };
  for (const Case& c : cases) {
    const int before = server.count(c.path);
    std::atomic<bool> cancel{c.stop_after == 0};
    std::jthread stopper([&] {
      std::this_thread::sleep_for(std::chrono::duration<double>(c.stop_after));
      cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    std::exception_ptr e;
    {
      const net::StopOn stopping(cancel);
      e = thrown(c.call);
    }
    EXPECT_LT(since(start), c.stop_after + 1.2) << c.name << ": ends within about a second";
    ASSERT_TRUE(e) << c.name;
    EXPECT_TRUE(is<net::Cancelled>(e)) << c.name << ": " << what(e);
    EXPECT_EQ(server.count(c.path) - before, c.asked) << c.name;
    EXPECT_TRUE(test::eventually([&] { return test::connections_to(server.port()) == 0; }, 1))
        << c.name << ": the connection is closed";
    EXPECT_TRUE(test::eventually([&] { return server.in_flight() == 0; }, 2)) << c.name;
  }
  // A stop set once its StopOn has ended touches nothing any more.
  server.on("/ok", HttpReply{200, "fine"});
  const std::atomic<bool> set{true};
  { const net::StopOn gone(set); }
  EXPECT_EQ(net::fetch(server.url("/ok")), "fine");
  // One made inside another gives the outer one back when it ends.
  std::atomic<bool> outer{false};
  const net::StopOn outer_stop(outer);
  {
    const std::atomic<bool> inner{false};
    const net::StopOn inner_stop(inner);
    EXPECT_EQ(net::fetch(server.url("/ok")), "fine");
  }
  outer = true;
  const auto stopped = thrown([&] { net::fetch(server.url("/ok")); });
  EXPECT_TRUE(stopped && is<net::Cancelled>(stopped)) << "the outer stop is in force again";
}

TEST_F(Net, SecureAddressesAreVerifiedAgainstTheTrustRoots) {
  test::FakeClock clock;
  const test::TestCert cert = test::make_cert();
  FakeHttp server(cert);
  server.on("/x", HttpReply{200, "secret stuff"});

  const auto untrusted = thrown([&] { net::fetch(server.url("/x"), {.attempts = 1}); });
  ASSERT_TRUE(is<net::GaveUp>(untrusted)) << what(untrusted);
  EXPECT_TRUE(is<net::TlsError>(cause(untrusted)));
  EXPECT_NE(what(untrusted).find("CERTIFICATE_VERIFY_FAILED"), std::string::npos)
      << what(untrusted);
  EXPECT_FALSE(net::is_offline(untrusted));

  trust(cert);
  EXPECT_EQ(net::fetch(server.url("/x")), "secret stuff");
  EXPECT_EQ(net::fetch("https://localhost:" + std::to_string(server.port()) + "/x"),
            "secret stuff");

  // A trusted certificate that names another host is refused all the same.
  const test::TestCert other = test::make_cert({"files.example.test"});
  FakeHttp elsewhere(other);
  elsewhere.on("/x", HttpReply{200, "secret stuff"});
  trust(other);
  const auto wrong_host = thrown([&] { net::fetch(elsewhere.url("/x"), {.attempts = 1}); });
  EXPECT_NE(what(wrong_host).find("CERTIFICATE_VERIFY_FAILED"), std::string::npos)
      << what(wrong_host);
  EXPECT_EQ(elsewhere.total(), 0);
}

TEST_F(Net, TheTlsContextIsMadeOnceAndVerifiesPeers) {
  SSL_CTX* ctx = certs::context();
  EXPECT_EQ(certs::context(), ctx);
  EXPECT_TRUE(SSL_CTX_get_verify_mode(ctx) & SSL_VERIFY_PEER);
  EXPECT_EQ(certs::detail::bundle_path(), paths::app_dir() + "/certs/roots.pem");
}

TEST_F(Net, ACookieJarCarriesWhatTheSiteSetAndNothingElseDoes) {
  FakeHttp http;
  http.on("/page", [](const test::HttpRequest&) {
    HttpReply r(200, "page");
    r.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    r.headers.emplace_back("Set-Cookie", "narrow=1; Path=/elsewhere");
    return r;
  });
  http.on("/moved", test::redirect_to("/next"));
  http.on("/next", HttpReply(200, "next"));
  http.on("/get.php", HttpReply(200, "archive"));
  net::CookieJar jar;
  net::fetch(http.url("/page"), {.cookies = &jar});
  EXPECT_EQ(jar.lines().size(), 2u);
  net::fetch(http.url("/get.php"), {.data = "a=1", .cookies = &jar});
  net::fetch(http.url("/moved"), {.cookies = &jar});
  // The same thread's next request without a jar carries no cookie.
  net::fetch(http.url("/get.php"));
  net::CookieJar other;
  net::fetch(http.url("/get.php"), {.cookies = &other});
  const std::vector<test::HttpRequest> seen = http.requests();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].header("Cookie"), "");
  EXPECT_EQ(seen[1].header("Cookie"), "session=abc");
  EXPECT_EQ(seen[3].header("Cookie"), "session=abc");  // after the redirect too
  EXPECT_EQ(seen[4].header("Cookie"), "");
  EXPECT_EQ(seen[5].header("Cookie"), "");
}

TEST_F(Net, RedirectsAreFollowedAFewTimesAndNeverDownToPlainHttp) {
  test::FakeClock clock;
  FakeHttp server;
  server.on("/a", test::redirect_to("/b", 301));
  server.on("/b", test::redirect_to(server.url("/c"), 307));
  server.on("/c", [](const test::HttpRequest& r) { return HttpReply{200, r.method + " at c"}; });
  EXPECT_EQ(net::fetch(server.url("/a")), "GET at c");
  EXPECT_EQ(net::fetch(server.url("/b"), {.data = "x"}), "POST at c") << "307 keeps the method";
  EXPECT_EQ(net::fetch(server.url("/a"), {.data = "x"}), "GET at c") << "301 after a POST is a GET";

  for (int i = 0; i < 7; ++i)
    server.on("/loop" + std::to_string(i), test::redirect_to("/loop" + std::to_string(i + 1)));
  server.on("/loop5", HttpReply{200, "five hops"});
  EXPECT_EQ(net::fetch(server.url("/loop0")), "five hops");
  server.on("/loop5", test::redirect_to("/loop6"));
  server.on("/loop6", HttpReply{200, "six hops"});
  const auto far = thrown([&] { net::fetch(server.url("/loop0"), {.attempts = 1}); });
  EXPECT_EQ(what(far), "giving up on " + server.url("/loop0") + ": more than 5 redirects");

  const test::TestCert cert = test::make_cert();
  trust(cert);
  FakeHttp secure(cert);
  secure.on("/down", test::redirect_to(server.url("/c")));
  secure.on("/ftp", test::redirect_to("ftp://127.0.0.1/x"));
  const auto down = thrown([&] { net::fetch(secure.url("/down"), {.attempts = 1}); });
  EXPECT_EQ(what(down),
            "giving up on " + secure.url("/down") + ": refused a redirect from https to http");
  EXPECT_NE(what(thrown([&] {
              net::fetch(secure.url("/ftp"), {.attempts = 1});
            })).find("not http or https"),
            std::string::npos);
  EXPECT_EQ(server.count("/c"), 3);
}

TEST_F(Net, DownloadStreamsBlocksIntoTheFileAndTellsItsProgress) {
  FakeHttp server;
  server.on("/f", HttpReply{200, "0123456789"});
  test::put_file(dir_ / "f", "old content that is longer");
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const auto n = net::download(
      server.url("/f"), dir_ / "f",
      {.on_progress = [&](std::int64_t got, std::int64_t total) { calls.emplace_back(got, total); },
       .chunk = 4});
  EXPECT_EQ(n, 10);
  EXPECT_EQ(test::read_file(dir_ / "f"), "0123456789");
  EXPECT_EQ(calls,
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 10}, {8, 10}, {10, 10}}));

  HttpReply unsized{200, "abc"};
  unsized.no_length = true;
  server.on("/unsized", unsized);
  calls.clear();
  net::download(server.url("/unsized"), dir_ / "g",
                {.on_progress = [&](std::int64_t got, std::int64_t total) {
                  calls.emplace_back(got, total);
                }});
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 0}}));
}

TEST_F(Net, DownloadResumesWithARangeAndRewritesWhenTheServerSendsItAll) {
  const std::string whole = "abcdefghijklmnopqrst";
  FakeHttp server;
  server.on("/ranged", [&](const test::HttpRequest& r) { return test::range_reply(whole, r); });
  server.on("/whole", HttpReply{200, whole});
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  const auto progress = [&](std::int64_t got, std::int64_t total) {
    calls.emplace_back(got, total);
  };

  test::put_file(dir_ / "a", "abcde");
  EXPECT_EQ(
      net::download(server.url("/ranged"), dir_ / "a", {.on_progress = progress, .resume = true}),
      20);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=5-");
  EXPECT_EQ(test::read_file(dir_ / "a"), whole);
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{20, 20}}));

  test::put_file(dir_ / "b", "XXXXX");
  EXPECT_EQ(net::download(server.url("/whole"), dir_ / "b", {.resume = true}), 20);
  EXPECT_EQ(test::read_file(dir_ / "b"), whole) << "a 200 rewrites the kept part";

  test::put_file(dir_ / "c", "abcde");
  net::download(server.url("/ranged"), dir_ / "c");
  EXPECT_EQ(server.requests().back().header("Range"), "") << "no range without resume";
  EXPECT_EQ(test::read_file(dir_ / "c"), whole);

  net::download(server.url("/ranged"), dir_ / "fresh", {.resume = true});
  EXPECT_EQ(server.requests().back().header("Range"), "") << "no range for an empty file";
  EXPECT_EQ(test::read_file(dir_ / "fresh"), whole);
}

TEST_F(Net, ACutDownloadIsResumedOnTheNextTry) {
  test::FakeClock clock;
  const std::string whole(20, 'z');
  FakeHttp server;
  int calls = 0;
  server.on("/f", [&](const test::HttpRequest& r) {
    HttpReply reply = test::range_reply(whole, r);
    if (++calls == 1) reply.cut_after = 10;
    return reply;
  });
  EXPECT_EQ(net::download(server.url("/f"), dir_ / "f", {.resume = true}), 20);
  EXPECT_EQ(test::read_file(dir_ / "f"), whole);
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=10-");
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{1}));

  // Without resume every try starts again; cut every time, the words tell how far it got.
  FakeHttp cutting;
  HttpReply cut{200, whole};
  cut.cut_after = 10;
  cutting.on("/f", cut);
  test::put_file(dir_ / "g", "kept");
  const auto e = thrown([&] { net::download(cutting.url("/f"), dir_ / "g"); });
  ASSERT_TRUE(is<net::Offline>(e)) << what(e);
  EXPECT_EQ(what(cause(e)), "connection closed after 10 of 20 bytes");
  EXPECT_EQ(cutting.count("/f"), 3);
  EXPECT_EQ(test::read_file(dir_ / "g"), std::string(10, 'z'));

  // Resumed, the words count the kept bytes too.
  test::put_file(dir_ / "h", std::string(5, 'z'));
  cutting.on("/f", [&](const test::HttpRequest& r) {
    HttpReply reply = test::range_reply(whole, r);
    reply.cut_after = 1;
    return reply;
  });
  const auto resumed = thrown(
      [&] { net::download(cutting.url("/f"), dir_ / "h", {.attempts = 1, .resume = true}); });
  EXPECT_EQ(what(cause(resumed)), "connection closed after 6 of 20 bytes");
}

TEST_F(Net, ARangePastTheEndLeavesTheKeptPartAndEndsWithThe416AsCause) {
  test::FakeClock clock;
  const std::string whole = "short";
  FakeHttp server;
  server.on("/f", [&](const test::HttpRequest& r) { return test::range_reply(whole, r); });
  test::put_file(dir_ / "f", "longer than the file");
  const auto e = thrown([&] { net::download(server.url("/f"), dir_ / "f", {.resume = true}); });
  ASSERT_TRUE(is<net::GaveUp>(e)) << what(e);
  EXPECT_EQ(what(e), "giving up on " + server.url("/f") + ": HTTP 416 Range Not Satisfiable");
  EXPECT_EQ(status_of(cause(e)), 416);
  EXPECT_EQ(test::read_file(dir_ / "f"), "longer than the file");
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{1, 2}));
}

TEST_F(Net, AProgressCallThatThrowsStopsTheDownloadAsItIs) {
  FakeHttp server;
  server.on("/f", HttpReply{200, std::string(100, 'q')});
  struct Stop {};
  EXPECT_THROW(
      net::download(server.url("/f"), dir_ / "f",
                    {.on_progress = [](std::int64_t, std::int64_t) { throw Stop{}; }, .chunk = 10}),
      Stop);
  EXPECT_EQ(server.count("/f"), 1);
}

TEST_F(Net, ASocksProxyCarriesTheRequests) {
  FakeHttp server;
  server.on("/x", HttpReply{200, "carried"});
  test::FakeSocks5 socks;
  for (const char* scheme : {"socks5", "socks5h", "socks"}) {
    net::set_proxy(socks.url(scheme));
    EXPECT_EQ(net::get_proxy(), socks.url(scheme));
    EXPECT_EQ(net::fetch(server.url("/x")), "carried") << scheme;
  }
  const std::string target = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(socks.targets(), (std::vector<std::string>{target, target, target}));
  EXPECT_EQ(server.count("/x"), 3);
}

TEST_F(Net, ProxyCredentialsNeverShowInTheClear) {
  FakeHttp server;
  server.on("/x", HttpReply{200, "carried"});
  test::FakeSocks5 socks(std::make_pair(std::string("trader"), std::string("hunter2-pass")));
  const std::string address =
      "socks5://trader:hunter2-pass@127.0.0.1:" + std::to_string(socks.port());
  net::set_proxy(address);
  EXPECT_EQ(net::fetch(server.url("/x")), "carried");
  EXPECT_EQ(net::get_proxy(), address) << "the setting keeps what the person typed";

  net::set_proxy("socks5://trader:wrong-pass@127.0.0.1:" + std::to_string(socks.port()));
  const test::FakeClock clock;
  const auto e = thrown([&] { net::fetch(server.url("/x"), {.attempts = 1}); });
  EXPECT_EQ(socks.refused(), 1);
  for (const std::string& text : {what(e), what(cause(e))}) {
    EXPECT_EQ(text.find("wrong-pass"), std::string::npos) << text;
    EXPECT_EQ(text.find("trader"), std::string::npos) << text;
  }
  for (const json& row : test::log_rows()) {
    const std::string line = jsonio::dump(row, jsonio::COMPACT);
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("wrong-pass"), std::string::npos) << line;
  }
  EXPECT_FALSE(test::log_rows_with("proxy set").empty());

  struct Case {
    const char* url;
    const char* shown;
  };
  for (const Case& c : {Case{"socks5://me:secret@127.0.0.1:1080", "socks5://***@127.0.0.1:1080"},
                        Case{"me:p@ss@proxy.lan:3128", "***@proxy.lan:3128"},
                        Case{"http://proxy.lan:3128", "http://proxy.lan:3128"}, Case{"", ""}}) {
    EXPECT_EQ(net::shown(c.url), c.shown) << c.url;
  }
}

TEST_F(Net, TheMachinesOwnSettingsAreTheProxyVariables) {
  FakeHttp origin, proxy;
  origin.on("/x", HttpReply{200, "direct"});
  proxy.on(origin.url("/x"), HttpReply{200, "through the machine's proxy"});
  test::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  EXPECT_EQ(net::fetch(origin.url("/x")), "through the machine's proxy");
  {
    test::ScopedEnv no_proxy("no_proxy", "127.0.0.1");
    EXPECT_EQ(net::fetch(origin.url("/x")), "direct");
  }
  net::set_proxy("127.0.0.1:" + std::to_string(test::closed_port()));
  EXPECT_TRUE(is<net::Offline>(thrown([&] { net::fetch(origin.url("/x"), {.attempts = 1}); })))
      << "a proxy set takes the place of the variables";
}

TEST_F(Net, ProxyAddressesAsTheLibraryTakesThem) {
  struct Case {
    const char* given;
    const char* taken;
  };
  for (const Case& c :
       {Case{"", ""}, Case{"  ", ""}, Case{"127.0.0.1:8080", "http://127.0.0.1:8080"},
        Case{" socks://h:1 ", "socks5h://h:1"}, Case{"SOCKS5://h:1", "socks5://h:1"},
        Case{"socks5h://u:p@h:1", "socks5h://u:p@h:1"}, Case{"https://h:1", "https://h:1"}}) {
    EXPECT_EQ(net::detail::curl_proxy(c.given), c.taken) << c.given;
  }
}

TEST_F(Net, WhichFailuresMeanThatNothingWasReached) {
  struct Case {
    int code;
    const char* said;
    bool offline;
    bool tls;
  };
  const Case cases[] = {
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nowhere.invalid", true, false},
      {CURLE_COULDNT_RESOLVE_PROXY, "Could not resolve proxy: p", true, false},
      {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9", true, false},
      {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 8000 milliseconds", true, false},
      {CURLE_GOT_NOTHING, "Empty reply from server", true, false},
      {CURLE_RECV_ERROR, "Recv failure: Connection reset by peer", true, false},
      {CURLE_RECV_ERROR,
       "OpenSSL SSL_read: error:0A000126:SSL routines::unexpected eof while reading", true, true},
      {CURLE_SSL_CONNECT_ERROR, "error:0A00010B:SSL routines::wrong version number", true, true},
      {CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: SSL_ERROR_SYSCALL in connection to h:443",
       true, true},
      {CURLE_SSL_CONNECT_ERROR, "error:0A000410:SSL routines::sslv3 alert handshake failure", false,
       true},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", false,
       true},
      {CURLE_URL_MALFORMAT, "URL rejected: Malformed input to a URL function", false, false},
  };
  for (const Case& c : cases) {
    const auto e = net::detail::link_failure(c.code, c.said);
    EXPECT_EQ(net::is_offline(e), c.offline) << c.said;
    EXPECT_EQ(is<net::TlsError>(e), c.tls) << c.said;
    // Seen through a failure raised from it, the answer is the same.
    EXPECT_EQ(net::is_offline(std::make_exception_ptr(Error("Fault", "wrapped", e))), c.offline)
        << c.said;
  }
  const auto peer =
      net::detail::link_failure(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem");
  EXPECT_EQ(what(peer), "[SSL: CERTIFICATE_VERIFY_FAILED] SSL certificate problem");

  const auto answer = std::make_exception_ptr(net::HttpError(503, "", "h"));
  EXPECT_FALSE(net::is_offline(answer));
  EXPECT_FALSE(net::is_offline(std::make_exception_ptr(Error("Fault", "a", answer))));
  EXPECT_TRUE(net::is_offline(
      std::make_exception_ptr(net::Offline("the mirror did not finish answering in time"))));
  EXPECT_TRUE(net::is_offline(std::make_exception_ptr(OsError(ECONNREFUSED, "refused"))));
  EXPECT_FALSE(net::is_offline(std::make_exception_ptr(OsError(ENOSPC, "full"))));
  EXPECT_FALSE(net::is_offline(std::make_exception_ptr(std::runtime_error("what"))));
  EXPECT_FALSE(net::is_offline(std::exception_ptr()));
  EXPECT_TRUE(net::is_offline(net::Offline()));
}

}  // namespace
}  // namespace tolmar
