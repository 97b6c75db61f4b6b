// Signing in with Google: the cached word on whether it is offered, starting
// a pairing and opening the browser, the table of kept pairings, the
// browser's hand-back, claims and namings over scripted shop answers, and
// pairings that overlap.
#include <gtest/gtest.h>

#include <thread>

#include "tests/account/fixture.hpp"
#include "tests/support/platform_fakes.hpp"

namespace tolmar::test {
namespace {

// The clock and programs fakes are members here, so they come up after the base constructor has
// emptied the account's memory and are gone again before the base destructor empties it a second
// time.
class Google : public ShopTest {
 protected:
  // Scripts the account answer as ana with id 7, the same account arrived() names by default, so
  // signed_status() can expect one account whichever route a test took to it.
  Google() { shop.on("/v1/account/me", HttpReply{200, "{\"account\": {\"username\": \"ana\", \"id\": 7}}"}); }

  // The secret is derived from the ref ("A" gives "sec-A"), so a claim's body shows which pairing
  // it was for. `more` is spliced in before the closing brace and must bring its own leading
  // comma, as in ", \"minutes\": 3".
  static HttpReply pair(const std::string& ref, const std::string& url = "https://shop.example/g",
                        const std::string& more = "") {
    return HttpReply{200, "{\"ref\": \"" + ref + "\", \"secret\": \"sec-" + ref + "\", \"url\": \"" + url +
                              "\"" + more + "}"};
  }
  static HttpReply reply(const std::string& body) { return HttpReply{200, body}; }
  // The id goes in as a bare JSON number; a test that needs it as text, or left out, writes the
  // body itself.
  static HttpReply arrived(long long id = 7) {
    return HttpReply{200, "{\"token\": \"g-session\", \"account\": {\"username\": \"ana\", \"id\": " +
                              std::to_string(id) + "}}"};
  }
  // Starts a pairing named `ref`.
  json start(const std::string& ref, bool again = false) {
    // Scripts the pair route anew before each start, because the shop hands out the ref and this
    // is how a test chooses it.
    shop.on("/v1/account/google/pair", pair(ref));
    return account::google_start(false, 8781, "", again);
  }
  // In the order the shop saw them, so claims().back() is the claim just made.
  std::vector<json> claims() const {
    std::vector<json> out;
    for (const auto& r : asked("/v1/account/google/claim")) out.push_back(body_of(r));
    return out;
  }
  // `done` belongs only to a poll that finished a pairing; the code step, a naming and a drop
  // answer the same status without it.
  json signed_status(bool done) const {
    json s{{"signed_in", true}, {"home", shop.url("")}, {"account", {{"username", "ana"}, {"id", 7}}}, {"now", 0}};
    if (done) s["done"] = true;
    return s;
  }
  // The poll's form of the answer; google_name() gives the same problem without `waiting`.
  static json not_here() { return json{{"waiting", false}, {"problem", account::NOT_STARTED_HERE}}; }

  FakeClock clock;
  FakePrograms programs;
};

// Times on the fake clock: asked at 0, kept at 299, asked at 300, kept at 400, asked at 700. The
// refusal met at 700 leaves nothing behind, so the very next call asks again without the clock
// moving.
TEST_F(Google, ReadyIsAskedOnceIn300SecondsAndARefusalIsNotKept) {
  shop.on("/v1/account/google/ready",
          std::vector<HttpReply>{reply("{\"ready\": 1}"), reply("{\"ready\": false}"), HttpReply{500, ""},
                                 reply("{\"ready\": true}")});
  // The shop's number 1 counts as a yes, like `true`.
  EXPECT_TRUE(account::google_ready());
  clock.advance(299);
  EXPECT_TRUE(account::google_ready());
  EXPECT_EQ(shop.count("/v1/account/google/ready"), 1);
  clock.advance(1);
  EXPECT_FALSE(account::google_ready());  // a false word is kept like a true one
  clock.advance(100);
  EXPECT_FALSE(account::google_ready());
  EXPECT_EQ(shop.count("/v1/account/google/ready"), 2);
  clock.advance(300);
  EXPECT_FALSE(account::google_ready());  // refused: false, and nothing kept
  EXPECT_TRUE(account::google_ready());
  EXPECT_EQ(shop.count("/v1/account/google/ready"), 4);
  EXPECT_EQ(account::detail::last_limit(), account::LOOK_TIMEOUT);
  // A clock set back makes the kept word look to come from the future: asked again.
  clock.advance(-1000);
  // The script lists four replies and this is the fifth request, so the expectation rests on the
  // last one being given again.
  EXPECT_TRUE(account::google_ready());
  EXPECT_EQ(shop.count("/v1/account/google/ready"), 5);
}

TEST_F(Google, StartSendsItsFlagsAndOpensTheShopsAddress) {
  shop.on("/v1/account/google/pair", pair("R1", "https://shop.example/g?x=1"));
  struct Case {
    bool join;
    int port;
    json password;
    bool again;
    json sent;
  };
  // Joining sends the password just as given, even the number 5, and switches `again` off. Not
  // joining blanks the password and lets `again` through. A port of -3 goes out as 0.
  const std::vector<Case> cases = {
      {false, 8781, "pw", false, {{"join", false}, {"port", 8781}, {"password", ""}, {"again", false}}},
      {true, 8781, "pw", true, {{"join", true}, {"port", 8781}, {"password", "pw"}, {"again", false}}},
      {false, 0, 5, true, {{"join", false}, {"port", 0}, {"password", ""}, {"again", true}}},
      {true, -3, 5, false, {{"join", true}, {"port", 0}, {"password", 5}, {"again", false}}},
  };
  for (const Case& c : cases) {
    const json answer = account::google_start(c.join, c.port, c.password, c.again);
    // The scripted offer names no minutes, so the answer fills in 10.
    EXPECT_EQ(answer, (json{{"started", true}, {"opened", true}, {"url", "https://shop.example/g?x=1"}, {"minutes", 10}}));
    EXPECT_EQ(body_of(asked("/v1/account/google/pair").back()), c.sent);
  }
  // One opening per start, with the address exactly as the shop gave it, query included.
  EXPECT_EQ(programs.opened.size(), cases.size());
  EXPECT_EQ(programs.opened.back(), "https://shop.example/g?x=1");

  // The shop's minutes pass as they came; a browser that does not open is no failure.
  shop.on("/v1/account/google/pair", pair("R2", "http://127.0.0.1:9/g", ", \"minutes\": 3"));
  programs.opens = false;
  EXPECT_EQ(account::google_start(), (json{{"started", true}, {"opened", false}, {"url", "http://127.0.0.1:9/g"}, {"minutes", 3}}));
}

TEST_F(Google, AnOfferWithoutRefOrAWebAddressIsRefusedAndNothingIsOpened) {
  struct Case {
    HttpReply answer;
    bool claims_after;  // the refused record has a ref: a poll claims it
  };
  const std::vector<Case> cases = {
      {reply("{\"url\": \"https://shop.example/g\"}"), false},
      {reply("{\"ref\": \"\", \"url\": \"https://shop.example/g\"}"), false},
      {reply("{\"ref\": \"R\"}"), true},
      {pair("R", ""), true},
      {pair("R", "file:///etc/passwd"), true},
      {pair("R", "javascript:alert(1)"), true},
      {pair("R", "http://evil.example/g"), true},
      {pair("R", "http://127.0.0.1.evil.example/g"), true},
      {pair("R", "https://user@shop.example/g"), true},
      {pair("R", "https://shop.example/g x"), true},
  };
  shop.on("/v1/account/google/claim", reply("{\"waiting\": true}"));
  for (const Case& c : cases) {
    // Without this the record left by the case before would answer the poll, and the cases that
    // expect no claim would see one.
    account::detail::forget_google();
    shop.on("/v1/account/google/pair", c.answer);
    const auto [kind, said] = refusal_of([] { account::google_start(); });
    EXPECT_EQ(said, account::NO_GOOGLE_OFFER) << c.answer.body;
    // The count runs on across the cases, so each case looks only at how far it moved.
    const int before = shop.count("/v1/account/google/claim");
    const json waiting{{"waiting", true}};
    EXPECT_EQ(account::google_poll(), c.claims_after ? waiting : not_here()) << c.answer.body;
    EXPECT_EQ(shop.count("/v1/account/google/claim"), before + (c.claims_after ? 1 : 0));
    // No row was added: the browser's return is refused.
    EXPECT_FALSE(account::google_came_back("R", "p")) << c.answer.body;
  }
  EXPECT_TRUE(programs.opened.empty());
}

TEST_F(Google, TheTableKeepsTheLastFourAndDropsSpentRows) {
  // Five starts against four places: A's row gives way when E comes in, leaving B, C, D and E.
  for (const std::string ref : {"A", "B", "C", "D", "E"}) start(ref);
  EXPECT_FALSE(account::google_came_back("A", "p"));  // pushed out
  EXPECT_TRUE(account::google_came_back("B", "pb"));  // still kept, and now current

  // B ends; the next start drops its row, and the table stays at four.
  shop.on("/v1/account/google/claim", arrived());
  // Coming back made B current, so this poll claims B with its proof and not E, which was started
  // last.
  EXPECT_EQ(account::google_poll(), signed_status(true));
  EXPECT_EQ(claims().back(), (json{{"ref", "B"}, {"secret", "sec-B"}, {"proof", "pb"}, {"two_step", true}}));
  // With B's row spent, C, D and E are left. F makes four without pushing out a live row; G would
  // make five, so C goes and D, E, F and G remain.
  start("F");
  start("G");
  for (const std::string ref : {"D", "E", "F", "G"}) EXPECT_TRUE(account::google_came_back(ref, "p-" + ref)) << ref;
  EXPECT_FALSE(account::google_came_back("B", "pb"));
  EXPECT_FALSE(account::google_came_back("C", "pc"));  // the oldest of five live rows went
}

// Taking a proof also makes its pairing the current one, which is why the polls below show up as
// claims for A although B was started later.
TEST_F(Google, TheHandBackTakesOneProofOfALivePairing) {
  shop.on("/v1/account/google/claim", reply("{\"waiting\": true}"));
  start("A");
  start("B");
  EXPECT_FALSE(account::google_came_back("A", ""));
  EXPECT_FALSE(account::google_came_back("", "p"));
  EXPECT_FALSE(account::google_came_back("Z", "p"));
  EXPECT_FALSE(account::google_came_back("a", "p"));  // compared exactly
  // A's browser came back: A is current again, with the first 200 characters.
  const std::string long_proof = std::string(150, 'x') + std::string(75, 'y') + std::string(75, 'z');
  // The proof is 300 characters long and only the first 200 are sent: 150 x and 50 y. The three
  // different letters let the comparison tell a cut at the end from one at the front.
  EXPECT_TRUE(account::google_came_back("A", long_proof));
  account::google_poll();
  EXPECT_EQ(claims().back()["ref"], "A");
  EXPECT_EQ(claims().back()["proof"], long_proof.substr(0, 200));
  // The same proof again is still taken; another changes nothing.
  EXPECT_TRUE(account::google_came_back("A", long_proof));
  // A proof once taken is fixed: the poll after this still sends the first one.
  EXPECT_FALSE(account::google_came_back("A", "other"));
  account::google_poll();
  EXPECT_EQ(claims().back()["proof"], long_proof.substr(0, 200));

  // Past its minutes a pairing takes nothing (10 when the shop named none).
  clock.advance(601);
  // Ten minutes are 600 seconds, so at 601 B is too late, though its ref is right and it has had
  // no proof before.
  EXPECT_FALSE(account::google_came_back("B", "pb"));
  shop.on("/v1/account/google/pair", pair("C", "https://shop.example/g", ", \"minutes\": 2"));
  account::google_start();
  // One second past C's two minutes (120 seconds), which shows that the shop's own figure replaces
  // the ten.
  clock.advance(121);
  EXPECT_FALSE(account::google_came_back("C", "pc"));
  // Claims still go to the shop, whose expiry governs.
  account::google_poll();
  EXPECT_EQ(claims().back()["ref"], "C");
}

TEST_F(Google, PollOutcomes) {
  // No pairing: nothing is sent.
  EXPECT_EQ(account::google_poll(), not_here());
  EXPECT_EQ(shop.count("/v1/account/google/claim"), 0);

  start("A");
  // Seven replies for seven polls, in this order. Anything without a flag or a non-empty token
  // reads as still waiting, and only the last reply ends the pairing; the refusal and the two
  // requests for a name leave it to be polled again.
  shop.on("/v1/account/google/claim",
          std::vector<HttpReply>{reply("{\"waiting\": true}"),
                                 reply("{}"),  // neither a flag nor a token
                                 reply("{\"token\": \"\", \"account\": {\"id\": 7}}"),
                                 HttpReply{500, "{\"error\": \"Not now.\"}"},
                                 reply("{\"name_yourself\": true}"),
                                 reply("{\"name_yourself\": 1, \"email\": \"a@b.example\"}"),
                                 arrived()});
  EXPECT_EQ(account::google_poll(), (json{{"waiting", true}}));
  EXPECT_EQ(account::google_poll(), (json{{"waiting", true}}));
  EXPECT_EQ(account::google_poll(), (json{{"waiting", true}}));
  // A refused claim comes out as an exception with the shop's sentence, not as an answer, and the
  // next poll still claims A.
  EXPECT_EQ(refusal_of([] { account::google_poll(); }).second, "Not now.");
  // A missing email comes out as an empty string, so the key is there either way.
  EXPECT_EQ(account::google_poll(), (json{{"waiting", false}, {"name_yourself", true}, {"email", ""}}));
  EXPECT_EQ(account::google_poll(),
            (json{{"waiting", false}, {"name_yourself", true}, {"email", "a@b.example"}}));
  EXPECT_EQ(file(), nullptr);  // nothing kept on the way
  EXPECT_EQ(account::google_poll(), signed_status(true));
  EXPECT_EQ(claims().size(), 7u);
  // The proof stays empty because no browser came back in this test; the poll claims without
  // waiting for one.
  for (const json& c : claims()) EXPECT_EQ(c, (json{{"ref", "A"}, {"secret", "sec-A"}, {"proof", ""}, {"two_step", true}}));
  EXPECT_EQ(file()["seen"], (json{{"username", "ana"}, {"id", 7}}));
  EXPECT_EQ(account::held()["token"], "g-session");
  // The pairing is spent.
  EXPECT_EQ(account::google_poll(), not_here());
  EXPECT_FALSE(account::google_came_back("A", "p"));
}

TEST_F(Google, ACodeStopsThePairingAndTheCodeStepTakesItsTicket) {
  start("A");
  shop.on("/v1/account/google/claim", reply("{\"code_needed\": true, \"ticket\": \"GT\"}"));
  EXPECT_EQ(account::google_poll(), (json{{"waiting", false}, {"code_needed", true}}));
  // The ticket is kept under the empty username, since a pairing has no typed name. That is why
  // the code step below signs in with an empty name and password.
  EXPECT_EQ(account::ticket_of(""), "GT");
  EXPECT_EQ(account::google_poll(), not_here());
  shop.on("/v1/account/in", HttpReply{200, "{\"account\": {\"id\": 7}}", {{"Set-Cookie", "qv_session=s9"}}});
  // The code is sent without the blanks around it. The session comes in the answer's cookie here,
  // not as a token in the body.
  EXPECT_EQ(account::sign_in("", "", " 123 "), signed_status(false));
  EXPECT_EQ(body_of(asked("/v1/account/in").back()), (json{{"ticket", "GT"}, {"code", "123"}, {"two_step", true}}));

  // A code asked for with no ticket leaves an empty one: the code step refuses.
  start("B");
  shop.on("/v1/account/google/claim", reply("{\"code_needed\": true}"));
  EXPECT_EQ(account::google_poll(), (json{{"waiting", false}, {"code_needed", true}}));
  EXPECT_EQ(account::ticket_of(""), "");
  EXPECT_EQ(refusal_of([] { account::sign_in("", "", "123"); }).second, account::HALF_GONE);
}

// When the held session has an account id, a pairing started with `again` may only bring back that
// id. Ids match by their text, so "7" fits 7, while a different id, a missing id or a missing
// account is turned down.
TEST_F(Google, AnAgainPairingTakesOnlyTheAccountHeldHere) {
  struct Case {
    std::string claim;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"{\"token\": \"g2\", \"account\": {\"id\": 8, \"username\": \"bob\"}}", false},
      {"{\"token\": \"g2\", \"account\": {\"username\": \"bob\"}}", false},
      {"{\"token\": \"g2\"}", false},
      {"{\"token\": \"g2\", \"account\": {\"id\": \"7\", \"username\": \"ana\"}}", true},
      {"{\"token\": \"g2\", \"account\": {\"id\": 7, \"username\": \"ana\"}}", true},
  };
  for (const Case& c : cases) {
    // Set afresh for each case, because an accepted claim replaces the held session with g2.
    signed_in("s1", json{{"username", "ana"}, {"id", 7}});
    const json before = file();
    start("A", true);
    EXPECT_EQ(body_of(asked("/v1/account/google/pair").back())["again"], true);
    // No naming out of a sign-in again, and nothing asked.
    EXPECT_EQ(account::google_name("new"), (json{{"problem", account::NOT_STARTED_HERE}}));
    EXPECT_EQ(shop.count("/v1/account/google/name"), 0);
    shop.on("/v1/account/google/claim", reply(c.claim));
    const json answer = account::google_poll();
    if (c.kept) {
      EXPECT_EQ(answer["done"], true) << c.claim;
      EXPECT_EQ(account::held()["token"], "g2");
    } else {
      EXPECT_EQ(answer, (json{{"waiting", false}, {"problem", account::GOOGLE_NOT_THIS}})) << c.claim;
      EXPECT_EQ(file(), before) << c.claim;  // nothing kept
      // The mismatch spends the pairing too, so a further poll finds nothing to claim.
      EXPECT_EQ(account::google_poll(), not_here());
    }
  }
  // This copy held no account id: the pairing behaves as a plain sign-in.
  signed_in("s1", json{{"username", "ana"}});
  // With no id held there is nothing to compare, so id 9 is taken, and naming is allowed as in a
  // plain sign-in.
  start("B", true);
  shop.on("/v1/account/google/name", arrived(9));
  EXPECT_EQ(account::google_name("ana")["signed_in"], true);
  // The naming above has just signed in an account with an id. Going back to a session without one
  // lets C start under the same condition as B.
  signed_in("s1", json{{"username", "ana"}});
  start("C", true);
  shop.on("/v1/account/google/claim", arrived(9));
  EXPECT_EQ(account::google_poll()["done"], true);
}

TEST_F(Google, NamingANewAccount) {
  EXPECT_EQ(account::google_name("ana"), (json{{"problem", account::NOT_STARTED_HERE}}));
  start("A");
  ASSERT_TRUE(account::google_came_back("A", "pa"));
  // The refusal and the answer without a token both leave the pairing open, so the third naming
  // can still finish it.
  shop.on("/v1/account/google/name",
          std::vector<HttpReply>{HttpReply{400, "{\"error\": \"That name is taken.\"}"},
                                 reply("{\"account\": {\"id\": 7}}"), arrived()});
  EXPECT_EQ(refusal_of([] { account::google_name("taken"); }).second, "That name is taken.");
  EXPECT_EQ(refusal_of([] { account::google_name(" ana "); }).second, account::NOT_OPENED);
  EXPECT_EQ(account::google_name(42), signed_status(false));  // no `done` after a naming
  const auto names = asked("/v1/account/google/name");
  ASSERT_EQ(names.size(), 3u);
  // The name goes to the shop untouched: the blanks around " ana " stay, and 42 below stays a
  // number.
  EXPECT_EQ(body_of(names[1]), (json{{"ref", "A"}, {"secret", "sec-A"}, {"username", " ana "}, {"proof", "pa"}, {"two_step", true}}));
  EXPECT_EQ(body_of(names[2])["username"], 42);
  EXPECT_EQ(account::google_name("again"), (json{{"problem", account::NOT_STARTED_HERE}}));

  start("B");
  shop.on("/v1/account/google/name", reply("{\"code_needed\": true, \"ticket\": \"NT\"}"));
  // Unlike the poll, a naming that needs a code answers without `waiting`. It ends the pairing all
  // the same and keeps the ticket under the empty username.
  EXPECT_EQ(account::google_name("bob"), (json{{"code_needed", true}}));
  EXPECT_EQ(account::ticket_of(""), "NT");
  EXPECT_EQ(account::google_poll(), not_here());
}

TEST_F(Google, CancelForgetsEveryPairingAndSaysNothingOfWhoIsIn) {
  // Cancelling with nothing started is no error and gives the same answer as cancelling two
  // pairings.
  EXPECT_EQ(account::google_cancel(), (json{{"waiting", false}}));
  signed_in();
  const json before = file();
  start("A");
  start("B");
  ASSERT_TRUE(account::google_came_back("A", "pa"));
  EXPECT_EQ(account::google_cancel(), (json{{"waiting", false}}));
  for (const std::string ref : {"A", "B"}) EXPECT_FALSE(account::google_came_back(ref, "p2")) << ref;
  EXPECT_EQ(account::google_poll(), not_here());
  // A session already held outlives the cancel; only the pairings go.
  EXPECT_EQ(file(), before);
}

TEST_F(Google, AKeptSessionThatCannotBeWrittenLeavesThePairing) {
  start("A");
  shop.on("/v1/account/google/claim", arrived());
  FailingFiles files;
  files.fail_renames_to(account::token_path(), 1000);
  EXPECT_EQ(refusal_of([] { account::google_poll(); }).first, "OsError");
  files.fail_renames_to(account::token_path(), 0);
  // The same pairing is claimed a second time and finishes. Had the failed write spent it, this
  // poll would answer not_here() and the person would have to start over.
  EXPECT_EQ(account::google_poll(), signed_status(true));
}

TEST_F(Google, DropSendsThePasswordAndAnswersTheStatus) {
  signed_in("s1", json{{"username", "ana"}, {"id", 7}});
  shop.on("/v1/account/google/drop", std::vector<HttpReply>{HttpReply{403, "{\"error\": \"Wrong password.\"}"}, reply("{}")});
  EXPECT_EQ(refusal_of([] { account::google_drop("bad"); }), (std::pair<std::string, std::string>{"Unauthorised", "Wrong password."}));
  // The shop's empty answer names no account. The status can still show one, since the held `seen`
  // and the scripted account answer agree on ana with id 7.
  EXPECT_EQ(account::google_drop("pw"), signed_status(false));
  EXPECT_EQ(body_of(asked("/v1/account/google/drop").back()), (json{{"password", "pw"}}));
}

TEST_F(Google, OverlappingPollsEachAskOnce) {
  start("A");
  HttpReply slow = reply("{\"waiting\": true}");
  // Long enough for the second claim to arrive while the first is unanswered. Two in flight at
  // once shows that a poll does not hold others back during its request.
  slow.delay = 0.3;
  shop.on("/v1/account/google/claim", slow);
  json a, b;
  std::thread one([&] { a = account::google_poll(); });
  std::thread two([&] { b = account::google_poll(); });
  one.join();
  two.join();
  EXPECT_EQ(a, (json{{"waiting", true}}));
  EXPECT_EQ(b, (json{{"waiting", true}}));
  EXPECT_EQ(shop.count("/v1/account/google/claim"), 2);
  EXPECT_EQ(shop.most_in_flight(), 2);
}

TEST_F(Google, AStartDuringAClaimKeepsTheNewPairingCurrent) {
  start("A");
  HttpReply slow = arrived();
  slow.delay = 0.5;
  shop.on("/v1/account/google/claim", std::vector<HttpReply>{slow, reply("{\"waiting\": true}")});
  json first;
  std::thread poll([&] { first = account::google_poll(); });
  // Waits until the shop has A's claim in hand. If B were started before the poll had picked its
  // pairing, the claim would go out for B and the overlap would not be tested.
  ASSERT_TRUE(eventually([&] { return shop.count("/v1/account/google/claim") == 1; }));
  start("B");
  poll.join();
  // The poll finishes the pairing it set out with, although B has become current in the meantime.
  EXPECT_EQ(first, signed_status(true));
  // The claim's outcome went to A; B stays current and live.
  EXPECT_EQ(account::google_poll(), (json{{"waiting", true}}));
  EXPECT_EQ(claims().back()["ref"], "B");
  EXPECT_FALSE(account::google_came_back("A", "pa"));
  EXPECT_TRUE(account::google_came_back("B", "pb"));
}

TEST_F(Google, NothingOfThePairingIsWrittenOrLogged) {
  start("A");
  ASSERT_TRUE(account::google_came_back("A", "the-proof"));
  shop.on("/v1/account/google/claim", arrived());
  // By now the secret and the proof have both been used in a claim and the session has been saved,
  // so any trace of them would already be on disk or in the log.
  account::google_poll();
  const std::string on_disk = read_file(account::token_path());
  for (const std::string secret : {"sec-A", "the-proof"}) {
    EXPECT_EQ(on_disk.find(secret), std::string::npos) << secret;
    // Each row is searched as dumped text, so a secret would be found in whichever field it sat.
    for (const json& row : log_rows()) EXPECT_EQ(jsonio::dump(row).find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace tolmar::test
