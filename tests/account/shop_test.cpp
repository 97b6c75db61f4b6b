// The shop client: what one call sends, how answers and failures come out,
// the session cookies it keeps, and where it sends them.
#include "app/account/shop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/core/version.hpp"
#include "app/net/certs.hpp"
#include "tests/account/fixture.hpp"

namespace tolmar::test {
namespace {

using account::call;

class ShopClient : public ShopTest {};

TEST_F(ShopClient, SendsTheHeadersAndBodiesExactly) {
  shop.on("/v1/x", HttpReply{200, "{\"ok\": 1}"});
  EXPECT_EQ(call("/v1/x", json::object()), (json{{"ok", 1}}));
  EXPECT_EQ(call("/v1/x"), (json{{"ok", 1}}));
  EXPECT_EQ(call("/v1/x", json{{"b", "ü"}, {"a", 1}}), (json{{"ok", 1}}));
  const auto r = asked("/v1/x");
  ASSERT_EQ(r.size(), 3u);
  // An empty object is a POST with the JSON type; none is a GET without it.
  EXPECT_EQ(r[0].method, "POST");
  EXPECT_EQ(r[0].body, "{}");
  EXPECT_EQ(r[0].header("Content-Type"), "application/json");
  EXPECT_EQ(r[1].method, "GET");
  EXPECT_EQ(r[1].body, "");
  EXPECT_EQ(r[1].header("Content-Type"), "");
  EXPECT_EQ(body_of(r[2]), (json{{"b", "ü"}, {"a", 1}}));  // members in their order
  EXPECT_EQ(r[2].body.find("\"b\""), 1u);
  for (const auto& one : r) {
    EXPECT_EQ(one.header("User-Agent"), "quorvant-app/1");
    EXPECT_EQ(one.header("X-Tolmar-Version"), std::string(version::VERSION));
    // No session held: no Cookie header at all.
    EXPECT_EQ(one.header("Cookie"), "");
  }

  // With a session held, the Cookie carries it and nothing else.
  signed_in("tok-1");
  call("/v1/x");
  EXPECT_EQ(asked("/v1/x").back().header("Cookie"), "qv_session=tok-1");
}

TEST_F(ShopClient, ATrailingSlashOnTheAddressDoesNotDoubleTheSlash) {
  ScopedEnv slash("QUORVANT_HOME", shop.url("/"));
  account::detail::rework_home();
  shop.on("/v1/x", HttpReply{200, ""});
  EXPECT_EQ(call("/v1/x"), json::object());
  EXPECT_EQ(shop.requests().back().target, "/v1/x");
}

TEST_F(ShopClient, AnswersBecomeTheirRefusals) {
  const std::string deep = std::string(65, '[') + std::string(65, ']');
  const std::string deep_error = "{\"error\": " + std::string(64, '[') + std::string(64, ']') + "}";
  struct Case {
    HttpReply reply;
    std::string kind, sentence;
  };
  const std::string unreadable(account::UNREADABLE);
  // An object of `n` empty lists: n + n + 1 values.
  const auto lists = [](std::size_t n) {
    std::string out = "{\"a0\": []";
    for (std::size_t i = 1; i < n; ++i) out += ", \"a" + std::to_string(i) + "\": []";
    return out + "}";
  };
  const std::vector<Case> cases = {
      {{200, ""}, "", ""},
      {{200, "[]"}, "Refusal", unreadable},
      {{200, "not json"}, "Refusal", unreadable},
      {{200, "5"}, "Refusal", unreadable},
      {{200, deep}, "Refusal", unreadable},
      {{200, std::string(17u << 20, ' ') + "{}"}, "Refusal", unreadable},
      {{200, lists(account::MOST_VALUES / 2)}, "Refusal", unreadable},
      {{200, lists(account::MOST_VALUES / 2 - 1)}, "", ""},
      {{401, "{\"error\": \"Sign in first.\", \"pad\": " + lists(account::MOST_VALUES / 2) + "}"},
       "Refusal",
       "the server refused that (401)"},
      {{401, "{\"error\": \"Sign in first.\"}"}, "Unauthorised", "Sign in first."},
      {{403, "{\"error\": \"Not yours.\"}"}, "Unauthorised", "Not yours."},
      {{401, ""}, "Refusal", "the server refused that (401)"},
      {{403, "{\"error\": \"\"}"}, "Refusal", "the server refused that (403)"},
      {{404, ""}, "NoSuchRoute", "that server does not have this yet"},
      {{404, "{\"error\": \"No such thing.\"}"}, "NoSuchRoute", "No such thing."},
      {{500, "{\"error\": \"Down for repairs.\"}"}, "Refusal", "Down for repairs."},
      {{502, "<html>bad gateway</html>"}, "Refusal", "the server refused that (502)"},
      {{400, deep_error}, "Refusal", "the server refused that (400)"},
      {{302, "", {{"Location", "/elsewhere"}, {"Set-Cookie", "qv_session=moved"}}},
       "Refusal",
       "the server refused that (302)"},
  };
  for (const Case& c : cases) {
    shop.on("/v1/x", c.reply);
    account::unreachable();
    const auto [kind, sentence] = refusal_of([] { call("/v1/x"); });
    EXPECT_EQ(kind, c.kind) << c.reply.status << " " << c.reply.body.substr(0, 40);
    EXPECT_EQ(sentence, c.sentence) << c.reply.status << " " << c.reply.body.substr(0, 40);
    // Any answer at all clears the stamp.
    EXPECT_EQ(account::unreachable_at(), 0.0) << c.reply.status;
  }
  // The redirect was not followed and its cookie not read.
  EXPECT_EQ(shop.count("/elsewhere"), 0);
  EXPECT_EQ(file(), nullptr);
}

TEST_F(ShopClient, RawHandsBackTheBytes) {
  shop.on("/v1/raw", HttpReply{200, "[1, 2]"});
  EXPECT_EQ(account::call_raw("/v1/raw"), "[1, 2]");
}

TEST_F(ShopClient, KeepsTheSessionCookiesOfSuccessfulAnswersOnly) {
  struct Case {
    std::string name;
    std::vector<std::string> cookies;
    std::optional<std::string> token;  // held afterwards (nullopt: the one before)
    int status = 200;
  };
  const std::vector<Case> cases = {
      {"attributes cut at the first ;", {"qv_session=abc; Path=/; HttpOnly"}, "abc"},
      {"blanks around the name", {"  qv_session =def"}, "def"},
      {"an empty value clears nothing", {"qv_session=; Max-Age=0"}, std::nullopt},
      {"another letter case is another cookie", {"QV_Session=ghi"}, std::nullopt},
      {"the later of two stands", {"qv_session=one", "other=x", "qv_session=two"}, "two"},
      {"a control character is never kept", {"qv_session=a\tb"}, std::nullopt},
      {"a refused answer's cookie is not read", {"qv_session=refused"}, std::nullopt, 400},
  };
  for (const Case& c : cases) {
    signed_in("before", json{{"username", "ana"}});
    HeaderList headers;
    for (const auto& v : c.cookies) headers.emplace_back("Set-Cookie", v);
    shop.on("/v1/c", HttpReply{c.status, "{}", headers});
    try {
      call("/v1/c");
    } catch (const Refusal&) {
    }
    const json held = account::held();
    EXPECT_EQ(held["token"], c.token.value_or("before")) << c.name;
    // A new session clears `seen`; an unchanged one leaves it.
    if (c.token) {
      EXPECT_TRUE(held["seen"].is_null()) << c.name;
    } else {
      EXPECT_EQ(held["seen"], (json{{"username", "ana"}})) << c.name;
    }
  }
}

TEST_F(ShopClient, ALineBreakInACookieNeverReachesTheSession) {
  signed_in("before");
  shop.on("/v1/c", HttpReply{200, "{}", {{"Set-Cookie", "qv_session=ab\r\nX-Other: cd"}}});
  call("/v1/c");
  const std::string token = account::held()["token"];
  EXPECT_TRUE(token == "ab" || token == "before") << token;
  EXPECT_EQ(token.find_first_of("\r\n"), std::string::npos);
}

TEST_F(ShopClient, TheSameSessionAgainIsNotWrittenOnceProtected) {
  signed_in("same", json{{"username", "ana"}});
  shop.on("/v1/c", HttpReply{200, "{}", {{"Set-Cookie", "qv_session=same"}}});
  call("/v1/c");  // protects the plain token
  const std::string stored = file()["token"];
  EXPECT_NE(stored, "same");
  call("/v1/c");  // nothing to protect: the file is not written again
  EXPECT_EQ(file()["token"], stored);
  EXPECT_EQ(account::held()["seen"], (json{{"username", "ana"}}));
}

TEST_F(ShopClient, FailuresToReachAreOfflineAndLeaveTheStamp) {
  // A silent shop past a shortened limit, and a body cut short.
  shop.on("/v1/silent", HttpReply{[] {
    HttpReply r{200, "{}"};
    r.delay = 3;
    return r;
  }()});
  HttpReply cut{200, std::string(100, ' ')};
  cut.cut_after = 10;
  shop.on("/v1/cut", cut);

  account::unreachable();
  const double stamp = account::unreachable_at();
  ASSERT_GT(stamp, 0);

  EXPECT_EQ(refusal_of([] { call("/v1/silent", std::nullopt, 1); }),
            std::make_pair(std::string("Offline"), std::string(account::CANNOT_REACH)));
  EXPECT_EQ(refusal_of([] { call("/v1/cut"); }).first, "Offline");

  // The connection refused.
  {
    ScopedEnv home("QUORVANT_HOME", "http://127.0.0.1:1");
    account::detail::rework_home();
    EXPECT_EQ(refusal_of([] { call("/v1/x"); }).first, "Offline");
  }
  // An untrusted certificate.
  const TestCert cert = make_cert();
  FakeHttp secure(cert);
  secure.on("/v1/x", HttpReply{200, "{}"});
  {
    ScopedEnv home("QUORVANT_HOME", secure.url(""));
    account::detail::rework_home();
    EXPECT_EQ(refusal_of([] { call("/v1/x"); }).first, "Offline");
    EXPECT_EQ(secure.total(), 0);
  }
  EXPECT_EQ(account::unreachable_at(), stamp);
}

// Seconds since `start` on the steady clock.
double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ShopClient, AShopThatTricklesIsCutOffAtEachCallsLimitInAll) {
  // Two bytes a second stay above the stall limit's floor of one, so only the
  // limit of the whole call can end it. The bounds below check that each
  // call ended, not its speed.
  HttpReply trickle{200, "{\"account\": {\"username\": \"ana\"}, \"telegram\": \"help\"}"};
  trickle.drip = 0.5;
  shop.otherwise([trickle](const HttpRequest&) { return trickle; });
  signed_in();
  constexpr double SLACK = 4;

  // The window's own looks, at their own limit: the status and the support card.
  {
    const auto start = std::chrono::steady_clock::now();
    auto look = std::async(std::launch::async, [start] { return std::make_pair(account::status(), since(start)); });
    auto card = std::async(std::launch::async, [start] { return std::make_pair(account::support(), since(start)); });
    const auto [status, status_took] = look.get();
    const auto [support, support_took] = card.get();
    EXPECT_LT(status_took, account::LOOK_TIMEOUT + SLACK);
    EXPECT_EQ(status.value("unchecked", false), true) << status;
    EXPECT_EQ(status.value("problem", ""), std::string(account::CANNOT_REACH));
    EXPECT_LT(support_took, account::LOOK_TIMEOUT + SLACK);
    EXPECT_EQ(support.value("reached", true), false) << support;
  }
  // A sign-in, at the person's limit (shortened here).
  account::detail::cap_limits(2);
  {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal_of([] { account::sign_in("ana", "pw"); }),
              std::make_pair(std::string("Offline"), std::string(account::CANNOT_REACH)));
    EXPECT_LT(since(start), 2 + SLACK);
  }
  EXPECT_EQ(shop.count("/v1/account/me"), 1);
  EXPECT_EQ(shop.count("/v1/support"), 1);
  EXPECT_EQ(shop.count("/v1/account/in"), 1);
}

TEST_F(ShopClient, TheLimitChosen) {
  shop.on("/v1/x", HttpReply{200, "{}"});
  call("/v1/x");
  EXPECT_EQ(account::detail::last_limit(), 25);
  call("/v1/x", std::nullopt, 6);
  EXPECT_EQ(account::detail::last_limit(), 6);
}

TEST_F(ShopClient, TheAddressInUse) {
  using account::detail::home_for;
  // A built copy talks to its own shop whatever the environment says.
  EXPECT_EQ(home_for(true, "http://127.0.0.1:9", "https://shop.example"), "https://shop.example");
  EXPECT_EQ(home_for(false, "http://127.0.0.1:9", "https://shop.example"), "http://127.0.0.1:9");
  EXPECT_EQ(home_for(false, std::nullopt, "https://shop.example"), "https://shop.example");
  // Only https, or http to this computer, names a shop.
  struct Case {
    std::string address;
    bool fit;
  };
  for (const Case& c : std::vector<Case>{{"https://shop.example", true},
                                         {"HTTPS://Shop.Example/base/", true},
                                         {"http://localhost:8080", true},
                                         {"http://[::1]:5", true},
                                         {"http://127.0.0.1", true},
                                         {"http://shop.example", false},
                                         {"http://127.0.0.1.example.com", false},
                                         {"http://localhost@evil.example", false},
                                         {"https://", false},
                                         {"ftp://shop.example", false},
                                         {"https://shop.example/a b", false},
                                         {"", false}}) {
    EXPECT_EQ(account::fit_address(c.address), c.fit) << c.address;
    if (!c.address.empty()) {
      EXPECT_EQ(home_for(false, c.address, "") == c.address, c.fit) << c.address;
    }
  }
}

TEST_F(ShopClient, NoShopNamedSendsNothing) {
  ScopedEnv none("QUORVANT_HOME", "http://shop.example");  // not fit: names no shop
  account::detail::rework_home();
  EXPECT_EQ(account::home(), "");
  account::unreachable();
  const double stamp = account::unreachable_at();
  EXPECT_EQ(refusal_of([] { call("/v1/account/me"); }),
            std::make_pair(std::string("Offline"), std::string(account::NO_SHOP)));
  EXPECT_TRUE(account::NO_SHOP.starts_with("Could not reach the account server"));
  EXPECT_EQ(account::unreachable_at(), stamp);
  EXPECT_EQ(shop.total(), 0);
}

TEST_F(ShopClient, TheNamedRefusalsAreRefusals) {
  const account::Offline o;
  EXPECT_NE(dynamic_cast<const Refusal*>(&o), nullptr);
  const account::Unauthorised u("x");
  const account::NoSuchRoute n("y");
  EXPECT_EQ(u.kind(), "Unauthorised");
  EXPECT_EQ(n.kind(), "NoSuchRoute");
  EXPECT_EQ(account::Offline().kind(), "Offline");
  // The event log knows them by their own names.
  EXPECT_EQ(given_name(u), "Unauthorised");
  EXPECT_EQ(given_name(o), "Offline");
  EXPECT_EQ(given_name(Refusal("z")), "ValueError");
}

}  // namespace
}  // namespace tolmar::test
