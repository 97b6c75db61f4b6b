// The account route, /api/account, and the sign-in return page, /google-done,
// over real sockets, with a fake shop on 127.0.0.1 and fake programs for the
// system's opener and the chat-program question.
#include <gtest/gtest.h>

#include "app/desktop/apps.hpp"
#include "app/mirror/offer.hpp"
#include "app/profile/paths.hpp"
#include "app/profile/settings.hpp"
#include "tests/account/fixture.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/routed.hpp"

namespace tolmar::test {
namespace {

// A body that is not JSON turns into a string that equals none of the expected objects, so the
// comparison fails and shows it.
json parsed(const Answer& a) { return jsonio::parse(a.body).value_or(json("<not json>")); }

// The fixture puts the program's server between a test and a fake shop: a test asks the route,
// then looks at the answer, at what the shop was asked and at what is held on disk.
class AccountRoute : public ShopTest {
 protected:
  AccountRoute() {
    shop.on("/v1/account/me", HttpReply{200, "{\"account\": {\"username\": \"ana\", \"id\": 7}}"});
  }
  Answer post(const json& body) { return srv.ask("POST", "/api/account", jsonio::dump(body)); }
  // The body goes out as it stands, so a test can send text that is not JSON.
  Answer post_raw(const std::string& body) { return srv.ask("POST", "/api/account", body); }
  json status_now() { return parsed(srv.ask("GET", "/api/account")); }
  // Tests take this count before and after an action, as its difference tells whether the offer
  // was made stale.
  std::uint64_t resets() const { return server::detail::offer_state().resets; }
  // Points the shop client at a port nothing listens on.
  void shop_gone() {
    // The change of the variable has to come before the two calls below, which make the shop
    // client take up the new address. gone_ holds the change until the test ends.
    gone_ = std::make_unique<ScopedEnv>("QUORVANT_HOME", "http://127.0.0.1:1");
    account::detail::rework_home();
    account::reachable();
  }
  // This is the status of a signed-in person whom the shop has confirmed: the account has the id
  // from the shop's reply, and home is the shop's address.
  json signed_status() const {
    return json{{"signed_in", true}, {"home", shop.url("")}, {"account", {{"username", "ana"}, {"id", 7}}}, {"now", 0}};
  }

  // The fakes are built before the server and destroyed after it, so the server does not run
  // without them.
  FakePrograms programs;
  RoutedServer srv;

 private:
  std::unique_ptr<ScopedEnv> gone_;
};

TEST_F(AccountRoute, WhatIsNoActionIsRefusedAndTouchesNothing) {
  const std::uint64_t before = resets();
  // The word has to match exactly: capitals, a space before or after it, a list around it or an
  // underscore for the hyphen all make it unknown. An empty body and broken JSON count as naming
  // no action.
  const std::vector<std::string> bodies = {"", "{}", "not json", "{\"do\": \"\"}", "{\"do\": 5}", "{\"do\": null}",
                                           "{\"do\": \"IN\"}", "{\"do\": \"in \"}", "{\"do\": \" out\"}",
                                           "{\"do\": [\"in\"]}", "{\"do\": \"google_poll\"}"};
  for (const std::string& body : bodies) {
    const Answer a = post_raw(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(parsed(a), (json{{"error", "nothing to do"}})) << body;
  }
  // These bodies are valid JSON but not objects, and they get another sentence than an object
  // without an action does.
  for (const std::string body : {"[]", "[{\"do\": \"in\"}]", "\"in\"", "5"}) {
    const Answer a = post_raw(body);
    EXPECT_EQ(a.status, 400) << body;
    EXPECT_EQ(parsed(a), (json{{"error", "That was not readable."}})) << body;
  }
  // A refusal of this kind happens before anything is done, so the offer stays as it was and the
  // shop is not asked.
  EXPECT_EQ(resets(), before);
  EXPECT_EQ(shop.total(), 0);
  EXPECT_EQ(log_rows_with("POST /api/account refused: nothing to do").at(0)["d"]["kind"], "ValueError");
}

TEST_F(AccountRoute, ActionsThatChangeWhoIsInMakeTheOfferStaleEvenWhenRefused) {
  // With the shop out of reach the sign-in actions cannot succeed, which shows that the offer is
  // made stale by the attempt and not by its success.
  shop_gone();
  struct Case {
    std::string word;
    bool stale;
  };
  const std::vector<Case> cases = {
      {"in", true},           {"up", true},          {"out", true},        {"out-all", true},
      {"back-key", true},     {"back-code", true},   {"google-poll", true}, {"google-name", true},
      {"ways", false},        {"key-new", false},    {"totp-start", false}, {"google-ready", false},
      {"google-start", false}, {"google-cancel", false}, {"password", false}, {"support", false},
  };
  put(json{{"token", "s1"}, {"seen", {{"username", "ana"}}}});
  for (const Case& c : cases) {
    const std::uint64_t before = resets();
    // One body serves all the words, since an action leaves the fields it does not know unread.
    srv.ask("POST", "/api/account", jsonio::dump(json{{"do", c.word}, {"username", "ana"}, {"password", "pw"}}));
    // The count has to rise by exactly one, so making the offer stale twice in one action fails as
    // well.
    EXPECT_EQ(resets(), before + (c.stale ? 1 : 0)) << c.word;
  }
}

TEST_F(AccountRoute, EachActionReadsItsFieldsByNameAndPassesThemOn) {
  signed_in("s1", json{{"username", "ana"}, {"id", 7}});
  // All these paths give the same small reply, so the answer shows what the route did with it:
  // either it hands on {"ok": 1}, or it answers with the status.
  const HttpReply done{200, "{\"ok\": 1}"};
  for (const std::string path : {"/v1/account/back", "/v1/account/new", "/v1/account/keys/new", "/v1/account/keys/drop",
                                 "/v1/account/totp/start", "/v1/account/totp/confirm", "/v1/account/totp/drop",
                                 "/v1/account/password", "/v1/account/google/drop", "/v1/account/keys", "/v1/account/in"})
    shop.on(path, done);
  shop.on("/v1/account/google/pair", HttpReply{200, "{\"ref\": \"R\", \"secret\": \"S\", \"url\": \"https://shop.example/g\"}"});
  // Each case gives the body sent to the route, the shop path it must lead to, the body the shop
  // must get and the route's own answer. A null answer means that it is not compared.
  struct Case {
    json body;
    std::string path;
    json sent;  // null: no body (a GET)
    json answer;
  };
  const json status = signed_status();
  const json ok{{"ok", 1}};
  // Values go on as they came: the number 5 stays a number and " pw " keeps its spaces. A missing
  // text field is sent as "", and a missing id as 0. For google-start, "no" counts as true because
  // it is not empty, while 0, [], {} and null count as false. The password goes along only with
  // join, and a port in the body is ignored.
  const std::vector<Case> cases = {
      {{{"do", "in"}, {"username", 5}, {"password", " pw "}}, "/v1/account/in",
       {{"username", 5}, {"password", " pw "}, {"code", ""}, {"two_step", true}}, status},
      {{{"do", "up"}, {"username", "ana"}}, "/v1/account/new", {{"username", "ana"}, {"password", ""}}, status},
      {{{"do", "back-key"}, {"username", "ana"}, {"key", " K "}, {"password", "n"}}, "/v1/account/back",
       {{"way", "key"}, {"username", "ana"}, {"key", " K "}, {"password", "n"}}, status},
      {{{"do", "back-code"}, {"code", 12}}, "/v1/account/back",
       {{"way", "totp"}, {"username", ""}, {"code", 12}, {"password", ""}}, status},
      {{{"do", "ways"}, {"x", 1}}, "/v1/account/keys", nullptr, ok},
      {{{"do", "key-new"}, {"label", "home"}, {"password", "pw"}}, "/v1/account/keys/new",
       {{"label", "home"}, {"password", "pw"}}, ok},
      {{{"do", "key-drop"}, {"password", "pw"}}, "/v1/account/keys/drop", {{"id", 0}, {"password", "pw"}}, ok},
      {{{"do", "key-drop"}, {"id", 3}}, "/v1/account/keys/drop", {{"id", 3}, {"password", ""}}, ok},
      {{{"do", "totp-start"}}, "/v1/account/totp/start", json::object(), ok},
      {{{"do", "totp-confirm"}, {"secret", "SEC"}, {"code", "1"}}, "/v1/account/totp/confirm",
       {{"secret", "SEC"}, {"code", "1"}, {"password", ""}}, ok},
      {{{"do", "totp-drop"}, {"password", "pw"}}, "/v1/account/totp/drop", {{"password", "pw"}}, ok},
      {{{"do", "password"}, {"old", "a"}, {"password", "b"}}, "/v1/account/password", {{"old", "a"}, {"password", "b"}}, status},
      {{{"do", "google-drop"}, {"password", "pw"}}, "/v1/account/google/drop", {{"password", "pw"}}, status},
      // join: truthiness; again only without join; the port is this server's.
      {{{"do", "google-start"}}, "/v1/account/google/pair",
       {{"join", false}, {"port", srv.port()}, {"password", ""}, {"again", false}}, nullptr},
      {{{"do", "google-start"}, {"join", "no"}, {"password", "pw"}, {"again", 0}, {"port", 1}},
       "/v1/account/google/pair", {{"join", true}, {"port", srv.port()}, {"password", "pw"}, {"again", false}}, nullptr},
      {{{"do", "google-start"}, {"join", 0}, {"password", "pw"}, {"again", "yes"}}, "/v1/account/google/pair",
       {{"join", false}, {"port", srv.port()}, {"password", ""}, {"again", true}}, nullptr},
      {{{"do", "google-start"}, {"join", json::array()}, {"again", json::object()}}, "/v1/account/google/pair",
       {{"join", false}, {"port", srv.port()}, {"password", ""}, {"again", false}}, nullptr},
      {{{"do", "google-start"}, {"join", json{{"a", 1}}}, {"again", nullptr}}, "/v1/account/google/pair",
       {{"join", true}, {"port", srv.port()}, {"password", ""}, {"again", false}}, nullptr},
  };
  for (const Case& c : cases) {
    // The other actions start from session s1 again, so what an earlier case did to the session
    // does not carry over.
    if (c.body["do"] != "password" && c.body["do"] != "google-drop") signed_in("s1", json{{"username", "ana"}, {"id", 7}});
    // Several cases share a path, so the count is compared with the one just before the action and
    // not with a fixed number.
    const int before = shop.count(c.path);
    const Answer a = post(c.body);
    EXPECT_EQ(a.status, 200) << c.body;
    if (!c.answer.is_null()) {
      EXPECT_EQ(parsed(a), c.answer) << c.body;
    }
    // This has to stop the test when it fails, because the next line takes the last request on
    // that path.
    ASSERT_EQ(shop.count(c.path), before + 1) << c.body;
    const HttpRequest r = asked(c.path).back();
    if (c.sent.is_null()) {
      EXPECT_EQ(r.method, "GET") << c.body;
    } else {
      // The comparison is of bytes, so it also fixes the order of the fields and the compact form.
      EXPECT_EQ(r.body, jsonio::dump(c.sent, jsonio::COMPACT)) << c.body;
    }
  }
  // The pairing's start, as the route answers it.
  EXPECT_EQ(parsed(post({{"do", "google-start"}})),
            (json{{"started", true}, {"opened", true}, {"url", "https://shop.example/g"}, {"minutes", 10}}));
}

TEST_F(AccountRoute, TheShortAnswersThatNeverRefuseForTheShopsSake) {
  shop_gone();
  struct Case {
    std::string word;
    json answer;
  };
  // Each of these answers 200 although the shop is gone. Where something is wrong, the body says
  // so in problem and the status code stays the same.
  const std::vector<Case> cases = {
      {"google-ready", {{"ready", false}}},
      {"google-poll", {{"waiting", false}, {"problem", account::NOT_STARTED_HERE}}},
      {"google-name", {{"problem", account::NOT_STARTED_HERE}}},
      {"google-cancel", {{"waiting", false}}},
  };
  for (const Case& c : cases) {
    const Answer a = post({{"do", c.word}});
    EXPECT_EQ(a.status, 200) << c.word;
    EXPECT_EQ(parsed(a), c.answer) << c.word;
  }
  // A code with no password and no half-way ticket: the second step, refused.
  const Answer a = post({{"do", "in"}, {"username", "ana"}, {"code", "123"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(parsed(a), (json{{"error", account::HALF_GONE}}));
}

TEST_F(AccountRoute, GetAnswersEveryStatusShapeWith200AndIgnoresItsQuery) {
  EXPECT_EQ(status_now(), (json{{"signed_in", false}, {"home", shop.url("")}}));
  // Without a session there is nothing to check, so the status is answered without a request to
  // the shop.
  EXPECT_EQ(shop.total(), 0);
  // Only the name is held here, while the status below has the id as well, so the account in the
  // answer comes from the shop's reply.
  signed_in("s1", json{{"username", "ana"}});
  const Answer a = srv.ask("GET", "/api/account?do=out&username=x");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(parsed(a), signed_status());
  // The do=out in the query must not sign anyone out: a GET only reads.
  EXPECT_EQ(shop.count("/v1/account/out"), 0);
  // HEAD: the same head, no body.
  const Answer head = srv.ask("HEAD", "/api/account");
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());

  shop.on("/v1/account/me", HttpReply{200, "{\"elsewhere\": true}"});
  EXPECT_EQ(status_now(), (json{{"signed_in", false}, {"home", shop.url("")}, {"elsewhere", true}, {"problem", account::ELSEWHERE}}));
  // The answer before this one ended the session, so the next shape needs a new sign-in.
  signed_in("s1", json{{"username", "ana"}});
  // The shop's own sentence is passed on as problem, and the route still answers 200, not 401.
  shop.on("/v1/account/me", HttpReply{401, "{\"error\": \"Your session ended.\"}"});
  EXPECT_EQ(status_now(), (json{{"signed_in", false}, {"home", shop.url("")}, {"problem", "Your session ended."}}));
}

TEST_F(AccountRoute, WithTheShopOutOfReachSigningInRefusesWhileTheStatusAnswersUnchecked) {
  signed_in("s1", json{{"username", "ana"}});
  shop_gone();
  // Signing in cannot be done without the shop, so it is refused, while the status falls back on
  // what is held. That account has no id, because only the name was stored.
  const Answer in = post({{"do", "in"}, {"username", "ana"}, {"password", "pw"}});
  EXPECT_EQ(in.status, 400);
  EXPECT_EQ(parsed(in), (json{{"error", account::CANNOT_REACH}}));
  const Answer now = srv.ask("GET", "/api/account");
  EXPECT_EQ(now.status, 200);
  EXPECT_EQ(parsed(now), (json{{"signed_in", true}, {"unchecked", true}, {"home", "http://127.0.0.1:1"},
                               {"account", {{"username", "ana"}}}, {"problem", account::CANNOT_REACH}}));
  // Signing out needs the shop: still signed in.
  EXPECT_EQ(post({{"do", "out"}}).status, 400);
  // The failed sign-out must leave the session in place, or the person would be signed out here
  // while the shop still held the session open.
  EXPECT_EQ(account::held()["token"], "s1");
}

TEST_F(AccountRoute, TheShopsRefusalsAreAnsweredWithTheirSentenceAndLoggedWithTheirKind) {
  // Each case is a reply of the shop with the sentence and the kind that must come of it. The
  // browser sees 400 for all of them, so the kind in the log is what tells them apart.
  struct Case {
    HttpReply reply;
    std::string said, kind;
  };
  const std::vector<Case> cases = {
      {HttpReply{401, "{\"error\": \"Wrong password.\"}"}, "Wrong password.", "Unauthorised"},
      {HttpReply{404, ""}, "that server does not have this yet", "NoSuchRoute"},
      {HttpReply{409, "{\"error\": \"That name is taken.\"}"}, "That name is taken.", "ValueError"},
      {HttpReply{200, "<html>"}, std::string(account::UNREADABLE), "ValueError"},
  };
  for (const Case& c : cases) {
    // Setting the reply again replaces the one of the case before, so each round meets its own
    // refusal.
    shop.on("/v1/account/new", c.reply);
    const Answer a = post({{"do", "up"}, {"username", "ana"}, {"password", "pw"}});
    EXPECT_EQ(a.status, 400) << c.said;
    EXPECT_EQ(parsed(a), (json{{"error", c.said}}));
    // The row is looked up by its full text, and the last one found is the one this round wrote.
    const auto rows = log_rows_with("POST /api/account refused: " + c.said);
    ASSERT_FALSE(rows.empty()) << c.said;
    EXPECT_EQ(rows.back()["lvl"], "warn");
    EXPECT_EQ(rows.back()["area"], "api");
    EXPECT_EQ(rows.back()["d"]["kind"], c.kind);
  }
  shop_gone();
  // With no reply at all there is no status from the shop to sort by, and the kind is Offline.
  post({{"do", "up"}, {"username", "ana"}, {"password", "pw"}});
  EXPECT_EQ(log_rows_with("POST /api/account refused: " + std::string(account::CANNOT_REACH)).back()["d"]["kind"],
            "Offline");
}

TEST_F(AccountRoute, ASessionThatCannotBeWrittenIsA500WithTheDiskSentence) {
  // The session arrives in a cookie of the shop's reply, so the sign-in itself succeeds and only
  // the storing fails.
  shop.on("/v1/account/in", HttpReply{200, "{\"account\": {\"id\": 7}}", {{"Set-Cookie", "qv_session=secret-session-77"}}});
  FailingFiles files;
  // The failures are many, so trying the rename again a few times does not get through.
  files.fail_renames_to(account::token_path(), 1000);
  const Answer a = post({{"do", "in"}, {"username", "ana"}, {"password", "pw"}});
  // The fault lies on this side and not in what was asked, hence 500 where a refusal gives 400.
  EXPECT_EQ(a.status, 500);
  const json answer = parsed(a);
  EXPECT_EQ(answer["error"], paths::FILE_BUSY);
  EXPECT_TRUE(answer["mark"].is_string() && !answer["mark"].get<std::string>().empty()) << answer;
  // The error answer must not give away the session that could not be stored.
  EXPECT_EQ(a.body.find("secret-session-77"), std::string::npos);
}

TEST_F(AccountRoute, TheSessionIsInNoAnswer) {
  // The same value reaches the program in two ways, in the cookie of the plain sign-in and as the
  // token of a claimed pairing, and both are searched for.
  const std::string session = "the-session-value-XYZ";
  const HttpReply in{200, "{\"account\": {\"username\": \"ana\", \"id\": 7}}", {{"Set-Cookie", "qv_session=" + session}}};
  shop.on("/v1/account/in", in);
  shop.on("/v1/account/google/pair", HttpReply{200, "{\"ref\": \"R\", \"secret\": \"S\", \"url\": \"https://shop.example/g\"}"});
  shop.on("/v1/account/google/claim", HttpReply{200, "{\"token\": \"" + session + "\", \"account\": {\"id\": 7}}"});
  shop.on("/v1/support", HttpReply{200, "{}"});
  shop.on("/v1/account/out", HttpReply{200, "{}"});
  std::vector<Answer> answers;
  // Each action is followed by a look at the status, so a session that leaks only into the next
  // status is found too.
  for (const json& body : {json{{"do", "in"}, {"username", "ana"}, {"password", "pw"}}, json{{"do", "google-start"}},
                           json{{"do", "google-poll"}}, json{{"do", "support"}}, json{{"do", "out"}}}) {
    answers.push_back(post(body));
    answers.push_back(srv.ask("GET", "/api/account"));
  }
  // The answers come in pairs, so index 4 is the one to google-poll, after those to in and
  // google-start and their two statuses. It must have claimed the pairing, or the search below
  // would say nothing about the token.
  EXPECT_EQ(parsed(answers[4])["done"], true);
  for (const Answer& a : answers) {
    EXPECT_EQ(a.head.find(session), std::string::npos);
    EXPECT_EQ(a.body.find(session), std::string::npos);
    // The quotes belong to the search, since a plain capital S may well turn up in other text.
    EXPECT_EQ(a.body.find("\"S\""), std::string::npos);  // nor the pairing's secret
  }
}

TEST_F(AccountRoute, SupportAddsWhetherTelegramIsHereAndOpensTheNameKnownNow) {
  // The shop's reply claims telegram_app is true, but the answer must hold what was found on this
  // machine.
  shop.on("/v1/support", HttpReply{200, "{\"telegram\": \"HelpDesk7\", \"telegram_app\": true, \"qr\": \"<svg/>\"}"});
  // No handler for tg: here, whatever the shop said.
  Answer a = post({{"do", "support"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"telegram\": \"HelpDesk7\", \"url\": \"https://t.me/HelpDesk7\", \"qr\": \"<svg/>\", "
                    "\"reached\": true, \"telegram_app\": false}");
  // With one.
  programs.on_path["xdg-mime"] = "/usr/bin/xdg-mime";
  programs.captured = [](const std::vector<std::string>& argv) {
    platform::Captured got;
    // Only the question about the tg scheme gets a handler; any other gets an empty answer.
    got.out = argv.back() == "x-scheme-handler/tg" ? "telegram.desktop\n" : "";
    return got;
  };
  EXPECT_EQ(parsed(post({{"do", "support"}}))["telegram_app"], true);
  // Two support actions made one request, so the second used the reply already held, while the
  // look for the handler was made anew.
  EXPECT_EQ(shop.count("/v1/support"), 1);

  // Opening goes to Telegram, on the name the shop gave.
  programs.on_path["xdg-open"] = "/usr/bin/xdg-open";
  // The opener must be both on the path and installed before the fake system can use it.
  programs.installed.insert("/usr/bin/xdg-open");
  a = post({{"do", "support-open"}});
  EXPECT_EQ(parsed(a)["ok"], true);
  // Taking the last element of an empty list is undefined, so the test stops here if nothing was
  // opened.
  ASSERT_FALSE(programs.opened.empty());
  EXPECT_EQ(programs.opened.back().find("HelpDesk7") != std::string::npos, true);
}

TEST_F(AccountRoute, SupportOpenWithNeitherTelegramNorABrowser) {
  shop_gone();
  programs.opens = false;
  // The shop has given no name, so the one built into the program has to serve for the address
  // opened below.
  EXPECT_EQ(parsed(post({{"do", "support"}}))["reached"], false);
  const Answer a = post({{"do", "support-open"}});
  EXPECT_EQ(a.status, 200);
  // A failed opening is still a 200: ok is false and the sentence for the person is in error.
  EXPECT_EQ(parsed(a), (json{{"ok", false}, {"how", ""}, {"error", apps::NO_BROWSER}}));
  EXPECT_EQ(programs.opened, std::vector<std::string>{std::string(apps::TELEGRAM_WEB) + std::string(account::SUPPORT_TELEGRAM)});
}

// ---- The return page ----------------------------------------------------------

const std::string PAGE_TOP =
    "<meta charset=\"utf-8\"><title>Tolmar</title><meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<body style=\"background:#0e1116;color:#e6e6e6;font:16px/1.7 system-ui,sans-serif;display:grid;place-items:center;"
    "min-height:100vh;margin:0;padding:24px\"><div style=\"max-width:26rem;text-align:center\">"
    "<h1 style=\"font-size:1.3rem\">";
// The page has two texts in two languages, and the tests compare each as a whole. A single
// character taken from the query would therefore make a test fail.
const std::string TAKEN_EN = "<!doctype html><html lang=en dir=ltr>" + PAGE_TOP +
                             "Tolmar</h1><p>Go back to Tolmar: the sign-in is finishing. You can close this page.</p></div>";
const std::string NOT_OURS_EN = "<!doctype html><html lang=en dir=ltr>" + PAGE_TOP +
                                "Tolmar</h1><p>This sign-in was not started by the Tolmar running now. If it was yours, "
                                "start it again in Tolmar.</p></div>";
const std::string TAKEN_FA = "<!doctype html><html lang=fa dir=rtl>" + PAGE_TOP +
                             "تولمار</h1><p>برگرد به تولمار؛ ورود داره تموم میشه. این صفحه رو میتونی ببندی.</p></div>";
const std::string NOT_OURS_FA = "<!doctype html><html lang=fa dir=rtl>" + PAGE_TOP +
                                "تولمار</h1><p>این ورود رو تولماری که الان بازه شروع نکرده. اگه مال خودت بود، دوباره از "
                                "تولمار شروع کن.</p></div>";

// This fixture adds a shop that numbers its pairings, and a bare request for the return page such
// as a browser sends when it comes back from the sign-in.
class ReturnPage : public AccountRoute {
 protected:
  ReturnPage() {
    shop.on("/v1/account/google/pair", [this](const HttpRequest&) {
      // The count gives each pairing its own ref, so the first start in a test is R1 and the
      // second R2.
      ++made_;
      return HttpReply{200, "{\"ref\": \"R" + std::to_string(made_) + "\", \"secret\": \"S\", \"url\": \"https://shop.example/g\"}"};
    });
  }
  // GET /google-done with `query`, no key and no Origin, the Host `host`.
  Answer back(const std::string& query, const std::string& host = "") {
    // The request is written by hand because tests need full control of the Host line. Without a
    // host given, it names the port the server really has.
    const std::string h = host.empty() ? "127.0.0.1:" + std::to_string(srv.port()) : host;
    RawClient client(srv.port());
    client.send("GET /google-done" + query + " HTTP/1.1\r\nHost: " + h + "\r\n\r\n");
    // If no answer comes, an empty one stands in for it and fails the checks on status and text.
    return client.answer().value_or(Answer{});
  }
  void start() { ASSERT_EQ(post({{"do", "google-start"}}).status, 200); }
  int made_ = 0;
};

TEST_F(ReturnPage, LoopbackHostsGetThePageWithoutKeyOrOrigin) {
  paths::set_language("en");
  const std::string port = std::to_string(srv.port());
  // The port in Host is not compared with the server's own, and capitals do not matter, so
  // LocalHost:1 is accepted. The IPv6 address needs its brackets.
  for (const std::string& host :
       std::vector<std::string>{"localhost:" + port, "127.0.0.1", "[::1]:" + port, "LocalHost:1", "127.0.0.1:99"}) {
    const Answer a = back("?ref=nope&proof=p", host);
    EXPECT_EQ(a.status, 200) << host;
    // An unknown ref is no error of the request: the page comes with 200 and says that the sign-in
    // is not ours.
    EXPECT_EQ(a.body, NOT_OURS_EN) << host;
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(a.header("Cache-Control"), "no-store");
    EXPECT_EQ(a.header("Set-Cookie"), std::nullopt);
  }
  // Any other Host goes to the door, which refuses it.
  for (const std::string& host : std::vector<std::string>{"evil.example:" + port, "127.0.0.1.evil.example", "::1"}) {
    const Answer a = back("?ref=nope&proof=p", host);
    EXPECT_EQ(a.status, 403) << host;
    EXPECT_EQ(parsed(a), (json{{"error", "not for you"}})) << host;
  }
  // Nothing else is this page: another path, another method.
  EXPECT_EQ(srv.ask("GET", "/google-done/?ref=x&proof=y", "", "", false).status, 404);
  // %65 is the letter e, so this path would match if it were decoded first. The page is matched on
  // the path as it was sent.
  EXPECT_EQ(srv.ask("GET", "/google-don%65?ref=x&proof=y", "", "", false).body.find("Tolmar</h1>"), std::string::npos);
  const Answer posted = srv.ask("POST", "/google-done?ref=x&proof=y", "", "", false);
  EXPECT_EQ(posted.body.find("Tolmar</h1>"), std::string::npos);
}

TEST_F(ReturnPage, AProofGoesToALivePairingOnceAndTheQueryNeverReachesThePage) {
  // The claim stays waiting, so polling does not finish a pairing and both remain open for the
  // steps below.
  shop.on("/v1/account/google/claim", HttpReply{200, "{\"waiting\": true}"});
  paths::set_language("en");
  start();  // R1
  start();  // R2
  EXPECT_EQ(back("?ref=R1").body, NOT_OURS_EN);  // no proof: nothing changes
  // The parameters come in the other order here, and R1 is accepted although R2 was started after
  // it.
  EXPECT_EQ(back("?proof=P1&ref=R1").body, TAKEN_EN);
  post({{"do", "google-poll"}});
  // The claim is made for R1, the pairing that has a proof, and not for the newest one.
  EXPECT_EQ(body_of(asked("/v1/account/google/claim").back()),
            (json{{"ref", "R1"}, {"secret", "S"}, {"proof", "P1"}, {"two_step", true}}));
  // The same proof again still answers the first text; another is refused.
  EXPECT_EQ(back("?ref=R1&proof=P1").body, TAKEN_EN);
  // The first proof given to a pairing stays; a later one that differs does not replace it.
  EXPECT_EQ(back("?ref=R1&proof=P2").body, NOT_OURS_EN);
  // Form-decoding, the first value of a name, and an empty value as absent.
  EXPECT_EQ(back("?ref=R%32&proof=a+b%2Fc&proof=zzz").body, TAKEN_EN);
  post({{"do", "google-poll"}});
  EXPECT_EQ(body_of(asked("/v1/account/google/claim").back())["proof"], "a b/c");
  // The empty ref comes first and counts as missing; the R2 after it does not take its place.
  EXPECT_EQ(back("?ref=&ref=R2&proof=x").body, NOT_OURS_EN);
  // Markup in the query changes nothing on the page.
  for (const std::string q : {"?ref=<script>alert(1)</script>&proof=<b>x</b>",
                              "?ref=R2&proof=%3Cscript%3Ealert(1)%3C/script%3E", "?ref=%22%3E%3Cimg+src=x%3E&proof=1"}) {
    const std::string body = back(q).body;
    // Either text will do here, as the point is that the page is one of the two fixed ones, with
    // nothing added.
    EXPECT_TRUE(body == TAKEN_EN || body == NOT_OURS_EN) << q;
  }
  // After a cancel every earlier pairing is refused.
  start();  // R3
  post({{"do", "google-cancel"}});
  for (const std::string ref : {"R1", "R2", "R3"}) EXPECT_EQ(back("?ref=" + ref + "&proof=Q").body, NOT_OURS_EN) << ref;
}

TEST_F(ReturnPage, TheLanguageIsTheProgramsAndPersianUntilOneIsChosen) {
  start();
  // Only R1 was started, so R9 gets the refusal. No language has been set up to here, and the page
  // is Persian.
  EXPECT_EQ(back("?ref=R9&proof=p").body, NOT_OURS_FA);
  EXPECT_EQ(back("?ref=R1&proof=p").body, TAKEN_FA);
  paths::set_language("fa");
  EXPECT_EQ(back("?ref=R0&proof=p").body, NOT_OURS_FA);
  paths::set_language("en");
  // The same pairing and proof now answer in English, so the language is looked up for each
  // request and not kept with the pairing.
  EXPECT_EQ(back("?ref=R1&proof=p").body, TAKEN_EN);
}

TEST_F(ReturnPage, APairingPastItsMinutesIsRefused) {
  // The clock is replaced before the pairing starts, so that its start and the later check are
  // measured on the same clock.
  FakeClock clock;
  start();
  // A pairing lasts 10 minutes, which is 600 seconds, so 601 is one second past its end.
  clock.advance(601);
  EXPECT_EQ(back("?ref=R1&proof=p").body, NOT_OURS_FA);
}

TEST_F(ReturnPage, HeadHasNoBodyAndAnUnreadBodyIsNeverAnotherRequest) {
  start();
  const Answer head = srv.ask("HEAD", "/google-done?ref=R1&proof=p", "", "", false);
  EXPECT_EQ(head.status, 200);
  EXPECT_TRUE(head.body.empty());
  // A HEAD announces the length that the GET would have. size() counts bytes, as Content-Length
  // does, which matters because Persian letters take more than one byte each in UTF-8.
  EXPECT_EQ(head.header("Content-Length"), std::to_string(TAKEN_FA.size()));

  // A body smuggled behind the page's request is never read as a request.
  const std::string inner = "GET /api/account HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tolmar-Key: " + srv.key() + "\r\n\r\n";
  RawClient client(srv.port());
  client.send("GET /google-done?ref=R1&proof=p HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
              std::to_string(inner.size()) + "\r\n\r\n" + inner);
  const auto a = client.answer();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->body, TAKEN_FA);
  // Closing the connection is what keeps the unread bytes from being taken for the next request,
  // and no second answer may follow the page.
  EXPECT_TRUE(client.closed());
  EXPECT_TRUE(client.extra().empty());
}

}  // namespace
}  // namespace tolmar::test
