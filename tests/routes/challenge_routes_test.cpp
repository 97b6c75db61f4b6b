// The challenge routes and the prop presets over real sockets, with the
// shop's board played by a fake on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/account/shop.hpp"
#include "app/challenges/challenge.hpp"
#include "app/challenges/crypt.hpp"
#include "app/core/base64.hpp"
#include "app/store/portable.hpp"
#include "tests/account/fixture.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/routed.hpp"

namespace tolmar {
namespace {

using test::HttpReply;

// Text that does not parse becomes a JSON string instead of an empty result, so a reply in another
// form shows up as a mismatch in the test that reads it.
json answer_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json("<not json>")); }
std::string error_of(const test::Answer& a) { return answer_of(a).value("error", std::string("<none>")); }

// The smallest useful valid body: `to` lies 86400 seconds, one day, after `from`, so it passes the
// check that a challenge runs forwards. It carries no `kind`, which lets the tests see that making
// a file adds one. Member order matters, as replies are compared as text.
const std::string BODY =
    R"({"symbol": "EURUSD", "from": 1700000000, "to": 1700086400, "author": "Trader", "runs": []})";

// Each test posts to a real server and reads both ends: the answer the page would get, and the
// requests that reached the fake `shop`. Counting those requests is how a test shows that a
// refusal or a file action stayed local.
class ChallengeRoutes : public test::ShopTest {
 protected:
  test::Answer post(const std::string& route, const std::string& body) {
    return server.ask("POST", "/api/" + route, body, "Content-Type: application/json\r\n");
  }
  // The bodies the board received, parsed.
  std::vector<json> board_saw() const {
    std::vector<json> out;
    // A request that does not parse still takes a place, as null, so the size of the list equals
    // the number of requests made to the board.
    for (const auto& r : asked("/v1/challenge")) out.push_back(body_of_request(r.body));
    return out;
  }
  static json body_of_request(const std::string& text) { return jsonio::parse(text).value_or(json()); }
  // A seal of `plain` under this copy's key, as challenge text.
  static std::string sealed(const std::string& plain) {
    // Sealing with the copy's own key gets arbitrary text past the decryption step, so a refusal
    // must come from what is inside the seal.
    return base64::encode(crypt::encrypt(plain, portable::publisher_key()));
  }

  // As a member of the derived class it is built after the base fixture and destroyed before it,
  // so the base's `shop` outlives the server that calls it.
  test::RoutedServer server;
};

TEST_F(ChallengeRoutes, PropsAnswerThePresets) {
  // Compared byte for byte, so member order, spacing and number formatting all count. The adjacent
  // literals join into one line, and the pieces that open with a space supply the gap after the
  // previous comma.
  const std::string golden =
      R"({"checked": "2026-09", "sizes": [5000, 10000, 25000, 50000, 100000, 200000], "presets": [)"
      R"({"checked": "2026-09", "leverage": 100, "dayOffsetMin": 120, "daySummer": "eu",)"
      R"( "dailyLoss": {"percent": 0.05, "of": "dayStartBalance"},)"
      R"( "maxLoss": {"percent": 0.12, "of": "initialBalance", "trailing": false},)"
      R"( "newsMinutes": 2, "weekend": true, "consistency": 0, "floating": null,)"
      R"( "id": "sgb-a", "firm": "Two phases, with a deadline", "plan": "",)"
      R"( "phases": [{"target": 0.08, "days": 30, "minDays": 5}, {"target": 0.05, "days": 60, "minDays": 5}]},)"
      R"( {"checked": "2026-09", "leverage": 100, "dayOffsetMin": 120, "daySummer": "eu",)"
      R"( "dailyLoss": {"percent": 0.05, "of": "dayStartBalance"},)"
      R"( "maxLoss": {"percent": 0.12, "of": "initialBalance", "trailing": false},)"
      R"( "newsMinutes": 2, "weekend": true, "consistency": 0, "floating": null,)"
      R"( "id": "sgb-b", "firm": "Two phases, no deadline", "plan": "",)"
      R"( "phases": [{"target": 0.1, "days": 0, "minDays": 3}, {"target": 0.05, "days": 0, "minDays": 3}]}]})";
  for (const char* method : {"GET", "POST"}) {
    const test::Answer a = server.ask(method, "/api/props");
    EXPECT_EQ(a.status, 200) << method;
    EXPECT_EQ(a.body, golden) << method;
    EXPECT_EQ(a.header("Cache-Control").value_or(""), "no-store");
  }
}

TEST_F(ChallengeRoutes, MakeAndOpenFiles) {
  // Both routes answer POST only; GET gets the plain 404 of an unknown path.
  for (const char* route : {"/api/challenge", "/api/challenge/code"}) {
    const test::Answer a = server.ask("GET", route);
    EXPECT_EQ(a.status, 404) << route;
    EXPECT_EQ(a.body, R"({"error": "not found"})") << route;
  }

  const test::Answer made = post("challenge", BODY);
  ASSERT_EQ(made.status, 200) << made.body;
  const json answer = answer_of(made);
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer.begin().key(), "data");
  EXPECT_EQ(answer["suffix"], ".qvchallenge");
  // Sent back as `open`, whatever else the body holds, it opens to the body and kind.
  json open = json::object({{"symbol", "GBPUSD"}, {"open", answer["data"]}, {"from", 0}});
  // Read as a new challenge, this body would be refused, since `from` is 0 and `to` is absent. A
  // 200 with EURUSD in it shows that `open` alone decides.
  const test::Answer opened = post("challenge", jsonio::dump(open));
  EXPECT_EQ(opened.status, 200);
  json expected = *jsonio::parse(BODY);
  // Added last because members keep insertion order and the comparison below is on the dumped
  // text.
  expected["kind"] = "quorvant-challenge/1";
  EXPECT_EQ(opened.body, jsonio::dump(expected));

  const std::string data = answer["data"];
  // An empty or unparseable body counts as one with no members, hence the complaint about
  // `symbol`, while a JSON list is refused as unreadable. A `from` of 0 counts as absent, equal
  // ends do not run forwards, and a `from` given as text gets the same words. Valid data with a
  // newline or a space around it is refused: the text is not trimmed.
  const struct {
    std::string body, error;
  } refused[] = {
      {"", "a challenge needs symbol"},
      {"{}", "a challenge needs symbol"},
      {"not json", "a challenge needs symbol"},
      {"[1, 2]", "That was not readable."},
      {R"({"symbol": "EURUSD", "from": 0, "to": 5})", "a challenge needs from"},
      {R"({"symbol": "EURUSD", "from": 5, "to": 5})", "a challenge has to run forwards"},
      {R"({"symbol": "EURUSD", "from": "5", "to": 9})", "a challenge has to run forwards"},
      {R"({"open": null})", "that is not a challenge file"},
      {R"({"open": ")" + data + R"(\n"})", "that is not a challenge file"},
      {R"({"open": " )" + data + R"("})", "that is not a challenge file"},
      {R"({"open": "aGVsbG8="})", "that file is not sealed \u2014 it is not a challenge"},
      {R"({"open": ")" + sealed(R"({"kind": "other"})") + R"("})", "that file is sealed, but it is not a challenge"},
  };
  for (const auto& c : refused) {
    const test::Answer a = post("challenge", c.body);
    EXPECT_EQ(a.status, 400) << c.body;
    EXPECT_EQ(error_of(a), c.error) << c.body;
  }
  // Making, opening and refusing files all happen without a single request to the shop.
  EXPECT_EQ(shop.total(), 0);
}

TEST_F(ChallengeRoutes, DeepBodiesAreRefusedAndTheServerGoesOn) {
  // 100,000 nested lists, enough to exhaust the stack of a parser that recurses once per level.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The seal and the `kind` are both right, so the depth of `x` is the only reason left to refuse
  // it.
  const std::string forged = sealed(R"({"kind": "quorvant-challenge/1", "x": )" + deep + "}");
  const struct {
    std::string route, body, error;
  } cases[] = {
      {"challenge", R"({"open": ")" + forged + R"("})", std::string(challenge::OTHER_COPY)},
      {"challenge", R"({"symbol": "EURUSD", "from": 1, "to": 2, "rules": )" + deep + "}", "That was not readable."},
      {"challenge/code", R"({"post": "ABC", "trades": )" + deep + "}", "That was not readable."},
  };
  for (const auto& c : cases) {
    const test::Answer a = post(c.route, c.body);
    EXPECT_EQ(a.status, 400) << c.route;
    EXPECT_EQ(error_of(a), c.error) << c.route;
    // Asked after each case, so a server brought down by a deep body is pinned to the case that
    // did it.
    EXPECT_EQ(server.ask("GET", "/api/props").status, 200);
  }
  EXPECT_EQ(shop.total(), 0);
}

TEST_F(ChallengeRoutes, BoardActionsByTheKeysPresent) {
  // One canned reply serves every action: `data` is a real sealed challenge for a join to open,
  // `runs` is for a post, and `code` is for a newly made one.
  shop.on("/v1/challenge", HttpReply(200, R"({"code": "NEW123", "played": false, "runs": [], "data": ")" +
                                              challenge::make(*jsonio::parse(BODY)) + R"("})"));
  // The first row holds both `join` and `post`, and `join` wins. Codes go up in capitals, and the
  // join is trimmed too: " 7k2m9p " becomes "7K2M9P". A post always sends `who` and `trades`, with
  // "" and [] as defaults, but `begun` only when it is JSON true, so 1 and "true" are dropped.
  // `began` is chosen by its key even when null; 12 is sent as "12", while null, false, lists and
  // objects become "".
  const struct {
    std::string body, sent;  // what the page posts, what the board receives
  } cases[] = {
      {R"({"join": " 7k2m9p ", "post": "X"})", R"({"join": "7K2M9P"})"},
      {R"({"post": "7k2m9p", "who": "Trader", "trades": [[1]]})", R"({"post": "7K2M9P", "who": "Trader", "trades": [[1]]})"},
      {R"({"post": "A", "begun": 1})", R"({"post": "A", "who": "", "trades": []})"},
      {R"({"post": "A", "begun": "true", "trades": 0})", R"({"post": "A", "who": "", "trades": []})"},
      {R"({"post": "A", "begun": true, "trades": null})", R"({"post": "A", "who": "", "trades": [], "begun": true})"},
      {R"({"began": null})", R"({"began": ""})"},
      {R"({"began": 12})", R"({"began": "12"})"},
      {R"({"began": []})", R"({"began": ""})"},
      {R"({"began": {}})", R"({"began": ""})"},
      {R"({"began": false})", R"({"began": ""})"},
      {R"({"began": "ab"})", R"({"began": "AB"})"},
  };
  for (const auto& c : cases) {
    const std::size_t before = board_saw().size();
    const test::Answer a = post("challenge/code", c.body);
    EXPECT_EQ(a.status, 200) << c.body << " " << a.body;
    const std::vector<json> saw = board_saw();
    // Exactly one more request per call, which also makes the last entry the one this case caused.
    ASSERT_EQ(saw.size(), before + 1) << c.body;
    EXPECT_EQ(jsonio::dump(saw.back()), c.sent) << c.body;
  }

  // The answers: the joined body with code and played, a post's board, began's as it came.
  const json joined = answer_of(post("challenge/code", R"({"join": " 7k2m9p "})"));
  // The code is the one asked for, tidied, not the NEW123 in the board's reply; `symbol` comes
  // from the opened `data`.
  EXPECT_EQ(joined["code"], "7K2M9P");
  EXPECT_EQ(joined["played"], false);
  EXPECT_EQ(joined["symbol"], "EURUSD");
  // Only `runs` is taken from the board's reply; `kept` is not in it and is added by the route.
  EXPECT_EQ(post("challenge/code", R"({"post": "A"})").body, R"({"runs": [], "kept": true})");
  EXPECT_EQ(answer_of(post("challenge/code", R"({"began": "A"})"))["code"], "NEW123");
  // None of the three: the body goes up and the code comes back.
  EXPECT_EQ(post("challenge/code", BODY).body, R"({"code": "NEW123"})");
  EXPECT_EQ(board_saw().back().begin().key(), "make");

  // Refused before the shop is asked: a blank code, a body without a symbol.
  const std::size_t before = board_saw().size();
  // Three spaces trim to nothing, so this is refused like a missing code.
  EXPECT_EQ(error_of(post("challenge/code", R"({"join": "   "})")), "that is not a code");
  EXPECT_EQ(error_of(post("challenge/code", "")), "a challenge needs symbol");
  EXPECT_EQ(error_of(post("challenge/code", R"({"symbol": "EURUSD", "from": 2, "to": 1})")),
            "a challenge has to run forwards");
  // Members of the wrong type are refused in the route's words, not recorded
  // as faults, and nothing goes to the board.
  const struct {
    const char* body;
    const char* error;
  } wrong[] = {
      {R"({"join": 7})", "that is not a code"},
      {R"({"join": ["A"]})", "that is not a code"},
      {R"({"post": 7})", "that is not a code"},
      {R"({"post": {"code": "A"}})", "that is not a code"},
      {R"({"post": true, "who": "Ana"})", "that is not a code"},
      {R"({"post": "A", "who": 5})", "That was not readable."},
      {R"({"post": "A", "who": ["Ana"]})", "That was not readable."},
      {R"({"post": "A", "who": {"name": "Ana"}})", "That was not readable."},
      {R"({"post": "A", "who": false})", "That was not readable."},
  };
  // A missing `who` becomes "", but one of the wrong type is refused, unlike `trades`, where 0
  // turned into an empty list above. The `who` rows use the valid code "A", so nothing else in
  // them can be at fault.
  for (const auto& w : wrong) {
    const test::Answer a = post("challenge/code", w.body);
    EXPECT_EQ(a.status, 400) << w.body;
    EXPECT_EQ(error_of(a), w.error) << w.body;
    EXPECT_FALSE(answer_of(a).contains("mark")) << w.body;
  }
  // Covers the blank, missing and backward bodies above as well as this table, since `before` was
  // taken ahead of them all.
  EXPECT_EQ(board_saw().size(), before);
}

TEST_F(ChallengeRoutes, WithoutTheShopFilesStillWork) {
  const int port = test::free_run(1);
  test::HeldPort closed(port);  // bound, not listening: every connection is refused
  {
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    test::ScopedEnv home("QUORVANT_HOME", address);
    // Has to follow the change of the environment variable, so that the new address is taken up.
    account::detail::rework_home();
    // One body for each action of the route: join, post, began, and a new challenge. All four must
    // end in the same offline words.
    for (const std::string& body : std::vector<std::string>{R"({"join": "ABCDEF"})", R"({"post": "A"})", R"({"began": "A"})", BODY}) {
      const test::Answer a = post("challenge/code", body);
      EXPECT_EQ(a.status, 400) << body;
      EXPECT_EQ(error_of(a), account::CANNOT_REACH) << body;
    }
    // Still inside the block, so the file is made while the shop cannot be reached.
    EXPECT_EQ(post("challenge", BODY).status, 200);
  }
  // Called after the block, when `home` has put the variable back; inside it, the closed port's
  // address would be taken up again.
  account::detail::rework_home();
}

TEST_F(ChallengeRoutes, AHeldAnswerEndsOfflineWhileFilesAnswer) {
  // A one-second cap against a reply held for eight makes the call end by the cap and not by the
  // reply.
  account::detail::cap_limits(1.0);
  HttpReply held(200, R"({"code": "LATE01"})");
  held.delay = 8;  // past the cap, and past the few seconds the sent body keeps the line lively
  shop.on("/v1/challenge", held);
  // The post blocks until its answer comes, so it needs its own thread. If an assertion leaves the
  // test early, the future's destructor still waits for that thread before the fixture goes.
  auto waiting = std::async(std::launch::async, [&] { return post("challenge/code", BODY); });
  while (shop.count("/v1/challenge") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // While the board call waits, a challenge file is made and opened.
  const test::Answer made = post("challenge", BODY);
  EXPECT_EQ(made.status, 200);
  // Proves the overlap: the board call was still open after the file had been answered.
  EXPECT_EQ(shop.in_flight(), 1);
  const test::Answer late = waiting.get();
  EXPECT_EQ(late.status, 400);
  // The late reply's code never reaches the page; running out of time reads the same as a refused
  // connection.
  EXPECT_EQ(error_of(late), account::CANNOT_REACH);
}

}  // namespace
}  // namespace tolmar
