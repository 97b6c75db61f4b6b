#include "app/net/diagnose.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/net/net.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using test::FakeHttp;
using test::HttpReply;

class Diagnose : public ::testing::Test {
 protected:
  void SetUp() override { server::detail::forget_run(); }
  void TearDown() override {
    wait_for_end();
    server::detail::use_probes(std::nullopt);
    server::set_history_server(nullptr);
    server::detail::forget_run();
  }

  // The state once the run has ended (at most 30 s of real time).
  json wait_for_end() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    json state = server::diagnose_state();
    while (state["running"] == true && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      state = server::diagnose_state();
    }
    return state;
  }

  test::TempProfile profile_;
  test::NetSandbox net_;
};

std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

TEST_F(Diagnose, BeforeAnyRunTheStateIsEmpty) {
  server::set_history_server([] { return std::string("https://files.example.test/history/"); });
  const json state = server::diagnose_state();
  EXPECT_EQ(keys_of(state), (std::vector<std::string>{"running", "results", "verdict", "started",
                                                      "proxy", "total"}));
  EXPECT_EQ(state["running"], false);
  EXPECT_EQ(state["results"], json::array());
  EXPECT_EQ(state["verdict"], "");
  EXPECT_EQ(state["started"], 0);
  EXPECT_EQ(state["proxy"], "");
  EXPECT_EQ(state["total"], 4);

  const auto probes = server::diagnose_probes();
  ASSERT_EQ(probes.size(), 4u);
  EXPECT_EQ(probes[3].id, "mirror");
  EXPECT_EQ(probes[3].url, "https://files.example.test/history/index.json");
  for (const auto& p : probes) EXPECT_TRUE(p.url.starts_with("https://")) << p.url;

  server::set_history_server(nullptr);
  EXPECT_EQ(server::diagnose_state()["total"], 3) << "no history server known, no probe of it";
}

TEST_F(Diagnose, TwoStartsInARowMakeOneRunWhoseResultsKeepTheListOrder) {
  test::FakeClock clock(1'700'000'123.75);
  FakeHttp server;
  HttpReply slow{200, "ok"};
  slow.delay = 0.3;
  server.on("/a", slow);
  server.on("/b", HttpReply{404, ""});
  server.on("/c", HttpReply{200, "ok"});
  server::detail::use_probes(std::vector<server::Probe>{{"a", "Slow", server.url("/a")},
                                                        {"b", "Missing file", server.url("/b")},
                                                        {"c", "Quick", server.url("/c")}});

  const json first = server::start_diagnose();
  const json second = server::start_diagnose();
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"running", "results", "verdict", "started"}));
  for (const json& s : {first, second}) {
    EXPECT_EQ(s["running"], true);
    EXPECT_EQ(s["verdict"], "");
    EXPECT_EQ(s["started"], 1'700'000'123);
  }
  EXPECT_EQ(server::diagnose_state()["total"], 3);

  const json done = wait_for_end();
  EXPECT_EQ(done["running"], false);
  EXPECT_EQ(done["verdict"], server::VERDICT_ALL_OK);
  ASSERT_EQ(done["results"].size(), 3u);
  EXPECT_EQ(done["results"][0]["id"], "a");
  EXPECT_EQ(done["results"][1]["id"], "b");
  EXPECT_EQ(done["results"][2]["id"], "c");
  EXPECT_EQ(keys_of(done["results"][0]),
            (std::vector<std::string>{"id", "name", "url", "ok", "state", "ms", "error"}));
  for (const json& r : done["results"]) {
    EXPECT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["error"], "");
  }
  EXPECT_EQ(server.total(), 3) << "one run, one request per probe";

  // A finished run is started again by the next request; requests at once start one.
  std::vector<std::thread> requests;
  for (int i = 0; i < 8; ++i) {
    requests.emplace_back([] { EXPECT_EQ(server::start_diagnose()["running"], true); });
  }
  for (std::thread& r : requests) r.join();
  wait_for_end();
  EXPECT_EQ(server.total(), 6);
}

TEST_F(Diagnose, ProbesRunFourAtOnce) {
  FakeHttp server;
  HttpReply slow{200, "ok"};
  slow.delay = 0.4;
  std::vector<server::Probe> probes;
  for (int i = 0; i < 7; ++i) {
    const std::string id = std::string("p").append(std::to_string(i));
    server.on("/" + id, slow);
    probes.push_back({id, "Probe", server.url("/" + id)});
  }
  server::detail::use_probes(probes);
  server::start_diagnose();
  const json done = wait_for_end();
  EXPECT_EQ(done["results"].size(), 7u);
  EXPECT_EQ(server.most_in_flight(), 4);
  EXPECT_EQ(server.total(), 7);
}

TEST_F(Diagnose, EachProbeSaysHowItWent) {
  test::FakeClock clock;
  FakeHttp server;
  server.on("/refused", HttpReply{451, ""});
  server.on("/broken", HttpReply{500, ""});
  server::detail::use_probes(std::vector<server::Probe>{
      {"refused", "Refusing", server.url("/refused")},
      {"broken", "Broken", server.url("/broken")},
      {"nobody", "Nobody", "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/"}});
  server::start_diagnose();
  const json done = wait_for_end();
  ASSERT_EQ(done["results"].size(), 3u);
  const json& refused = done["results"][0];
  EXPECT_EQ(refused["state"], "blocked");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["error"], "refused (HTTP 451)");
  EXPECT_EQ(done["results"][1]["state"], "failed");
  EXPECT_EQ(done["results"][1]["error"], "HTTP 500 Internal Server Error");
  EXPECT_EQ(done["results"][2]["state"], "unreachable");
  EXPECT_EQ(done["results"][2]["error"], "did not answer");
  EXPECT_EQ(done["verdict"], server::VERDICT_BLOCKED);
  EXPECT_EQ(server.count("/broken"), 1) << "a probe is a single request";
  EXPECT_TRUE(clock.sleeps().empty());
}

TEST_F(Diagnose, TheProxyInForceIsShownWithoutItsCredentials) {
  const int port = test::closed_port();
  net::set_proxy("socks5://me:secret-word@127.0.0.1:" + std::to_string(port));
  server::detail::use_probes(std::vector<server::Probe>{{"x", "X", "http://127.0.0.1:1/"}});
  EXPECT_EQ(server::diagnose_state()["proxy"], "socks5://***@127.0.0.1:" + std::to_string(port));
  server::start_diagnose();
  const json done = wait_for_end();
  EXPECT_EQ(done["verdict"], server::VERDICT_NOTHING_THROUGH_PROXY);
  EXPECT_EQ(done.dump().find("secret-word"), std::string::npos);
}

TEST_F(Diagnose, VerdictsOfTheResults) {
  const auto results = [](std::initializer_list<const char*> states) {
    json out = json::array();
    for (const char* s : states) out.push_back({{"state", s}});
    return out;
  };
  struct Case {
    json results;
    bool proxy;
    std::string_view verdict;
  };
  const Case cases[] = {
      {results({"ok", "ok", "ok"}), false, server::VERDICT_ALL_OK},
      {results({"ok", "blocked", "unreachable"}), false, server::VERDICT_BLOCKED},
      {results({"blocked", "blocked"}), true, server::VERDICT_BLOCKED},
      {results({"unreachable", "unreachable"}), false, server::VERDICT_NOTHING},
      {results({"unreachable", "unreachable"}), true, server::VERDICT_NOTHING_THROUGH_PROXY},
      {results({"ok", "unreachable"}), false, server::VERDICT_SOME_FAILED},
      {results({"failed", "unreachable"}), true, server::VERDICT_SOME_FAILED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server::detail::verdict_of(c.results, c.proxy), c.verdict) << c.results.dump();
  }
}

}  // namespace
}  // namespace tolmar
