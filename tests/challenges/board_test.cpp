/*
 * Drives the board calls against a test shop and compares the requests that arrive and the values
 * or refusals that come back. A test first sets the shop's reply with answer, then makes the call,
 * then reads the recorded bodies with sent. Those records pile up during a test, so indexes and
 * counts depend on the order of the calls. The last tests check the refusal without a shop
 * address, the merging of two run lists and the folding of names.
 */
#include "app/challenges/board.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/account/shop.hpp"
#include "app/challenges/challenge.hpp"
#include "app/challenges/crypt.hpp"
#include "app/core/base64.hpp"
#include "app/core/text.hpp"
#include "tests/account/fixture.hpp"

namespace tolmar {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::refusal_of;

// The text has to be one valid JSON value, because the parse result is dereferenced without a
// check.
json parsed(const std::string& text) { return *jsonio::parse(text); }

// It has no kind, so a kind seen after sealing was added by challenge::make. Its two runs are the
// ones join appends after the shop's own.
const json BODY = parsed(
    R"({"symbol": "EURUSD", "from": 1700000000, "to": 1700086400, "author": "Trader",)"
    R"( "title": "t", "runs": [{"who": "Trader", "trades": [1]}, {"who": "Sam", "trades": [2]}]})");

// create, began, post and join share one route, so the tests tell the calls apart by the body of
// the request and not by its path.
class Board : public test::ShopTest {
 protected:
  // The shop answers every /v1/challenge with `reply`.
  void answer(const std::string& reply, int status = 200) { shop.on("/v1/challenge", HttpReply(status, reply)); }
  // The bodies the shop received, as sent.
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const HttpRequest& r : asked("/v1/challenge")) out.push_back(r.body);
    return out;
  }
  // A join answer holding `data` and the members in `rest`.
  static std::string join_answer(const std::string& data, const std::string& rest = "") {
    // Both parts are pasted in unescaped, so data must hold no quote or backslash, which base64
    // text satisfies, and rest must be written as JSON members. With data x and rest "played": 1
    // the result is {"data": "x", "played": 1}; an empty rest adds no comma.
    return R"({"data": ")" + data + "\"" + (rest.empty() ? "" : ", " + rest) + "}";
  }
};

TEST_F(Board, SendsExactlyItsBodies) {
  answer(R"({"code": "7K2M9P"})");
  EXPECT_EQ(board::create(BODY), parsed(R"({"code": "7K2M9P"})"));
  const json made = parsed(sent().at(0));
  ASSERT_EQ(made.size(), 1u);
  // What goes up is the sealed text, which opens to the body with kind.
  json expected = BODY;
  expected["kind"] = "quorvant-challenge/1";
  EXPECT_EQ(challenge::open_(made["make"]), expected);
  EXPECT_EQ(sent().at(0).find("EURUSD"), std::string::npos);

  answer(R"({"played": true})");
  // The code is trimmed and put in capitals before it is sent: " 7k2m9p\t" goes up as 7K2M9P.
  EXPECT_EQ(board::began(" 7k2m9p\t"), parsed(R"({"played": true})"));
  EXPECT_EQ(board::began(""), parsed(R"({"played": true})"));  // no check of its own
  board::post(" 7k2m9p ", "Trader", parsed("[[1, 2], [3, 4]]"), true);
  // The first character takes two bytes, so this name is 30 characters in 31 bytes. It is cut to
  // 24 characters, the first and 23 x's; a cut at 24 bytes would keep only 22 x's.
  board::post("7k2m9p", "\xd8\xb3" + std::string(29, 'x'), json::array());
  // A null name is sent as an empty text and null trades as an empty list.
  board::post("", nullptr, nullptr);

  const std::vector<std::string> bodies = sent();
  ASSERT_EQ(bodies.size(), 6u);
  const std::string sin_x23 = "\xd8\xb3" + std::string(23, 'x');
  const json expected_bodies[] = {
      parsed(R"({"began": "7K2M9P"})"),
      parsed(R"({"began": ""})"),
      parsed(R"({"post": "7K2M9P", "who": "Trader", "trades": [[1, 2], [3, 4]], "begun": true})"),
      json{{"post", "7K2M9P"}, {"who", sin_x23}, {"trades", json::array()}},
      parsed(R"({"post": "", "who": "", "trades": []})"),
  };
  for (std::size_t i = 0; i < std::size(expected_bodies); ++i) {
    // Body 0 is the create request checked above, so expected body i belongs to body i + 1.
    const json got = parsed(bodies[i + 1]);
    EXPECT_EQ(got, expected_bodies[i]) << bodies[i + 1];
    // Key order as listed, and no begun key unless set.
    EXPECT_EQ(jsonio::dump(got), jsonio::dump(expected_bodies[i]));
  }
  EXPECT_EQ(text::length(parsed(bodies[4])["who"].get<std::string>()), 24u);
  for (const HttpRequest& r : asked("/v1/challenge")) EXPECT_EQ(r.method, "POST");
}

TEST_F(Board, JoinsByCode) {
  const std::string data = challenge::make(BODY);
  answer(join_answer(data, R"("played": true, "runs": [{"who": "Ana", "trades": []}])"));
  const json got = board::join(" 7k2m9p ");
  EXPECT_EQ(parsed(sent().at(0)), parsed(R"({"join": "7K2M9P"})"));
  EXPECT_EQ(got["code"], "7K2M9P");
  EXPECT_EQ(got["played"], true);
  EXPECT_EQ(got["symbol"], "EURUSD");
  EXPECT_EQ(got["kind"], "quorvant-challenge/1");
  // The shop's runs come first and the sealed ones follow; no name is on both lists, so all three
  // stay.
  EXPECT_EQ(got["runs"], parsed(R"([{"who": "Ana", "trades": []}, {"who": "Trader", "trades": [1]},)"
                                R"( {"who": "Sam", "trades": [2]}])"));

  // An empty or blank code is refused before anything is sent.
  for (const json& code : {json(""), json("   \t"), json(nullptr)}) {
    EXPECT_EQ(refusal_of([&] { board::join(code); }), std::make_pair(std::string("Refusal"), std::string("that is not a code")));
  }
  EXPECT_EQ(sent().size(), 1u);
  // A code that is not text is refused as no code, before anything is sent.
  for (const json& code : {json(7), json(true), json::array({"A"}), json::object()}) {
    // The number 7 is not turned into the text 7: a code of another type gets the same refusal as
    // an empty one.
    EXPECT_EQ(refusal_of([&] { board::join(code); }), std::make_pair(std::string("Refusal"), std::string("that is not a code")));
  }
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(Board, ReadsWrongAnswersSafely) {
  const std::string data = challenge::make(BODY);
  // The lambda ends the changed key with this one seal, so that the other cases are read under the
  // key that sealed data.
  const std::string other_key = [] {
    test::ScopedEnv key("QUORVANT_KEY", "another build");
    return challenge::make(BODY);
  }();
  const std::string unsealed = base64::encode(R"({"kind": "quorvant-challenge/1"})");
  const struct {
    std::string name, reply;
    std::string said;  // the refusal, or "" when it opens
    std::string played = "false";
  } cases[] = {
      {"a list", "[1, 2]", std::string(account::UNREADABLE)},
      {"not json", "<html>busy</html>", std::string(account::UNREADABLE)},
      {"played as text", join_answer(data, R"("played": "true")"), ""},
      {"played as one", join_answer(data, R"("played": 1)"), ""},
      {"played true", join_answer(data, R"("played": true)"), "", "true"},
      {"no data", "{}", std::string(challenge::NOT_SEALED)},
      {"data a number", R"({"data": 5})", std::string(challenge::NOT_A_FILE)},
      {"data unsealed", join_answer(unsealed), std::string(challenge::NOT_SEALED)},
      {"data of another key", join_answer(other_key), std::string(challenge::OTHER_COPY)},
      {"data with a line break", R"({"data": ")" + data + R"(\n"})", std::string(challenge::NOT_A_FILE)},
      {"runs deeper than any", join_answer(data, R"("runs": )" + std::string(100'000, '[') + std::string(100'000, ']')),
       std::string(account::UNREADABLE)},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    json got;
    const auto [kind, said] = refusal_of([&] { got = board::join("ABCDEF"); });
    EXPECT_EQ(said, c.said) << c.name;
    // A refused join leaves got null, so played is looked up only for the cases that open.
    if (c.said.empty()) {
      // Comparing the written form keeps the types apart: a JSON true gives true, while the text
      // "true", the number 1 and a missing played give false.
      EXPECT_EQ(jsonio::dump(got["played"]), c.played) << c.name;
    }
  }

  // Runs of numbers and nulls are dropped from both lists.
  answer(join_answer(data, R"("runs": [1, null, "Ana", [], {"who": "Ana"}])"));
  // Only objects count as runs: of the five entries just the last is kept, and the two sealed runs
  // come after it.
  EXPECT_EQ(board::join("ABCDEF")["runs"],
            parsed(R"([{"who": "Ana"}, {"who": "Trader", "trades": [1]}, {"who": "Sam", "trades": [2]}])"));
  answer(join_answer(data, R"("runs": 7)"));
  // A runs member that is no list counts as none, which leaves the two sealed runs.
  EXPECT_EQ(board::join("ABCDEF")["runs"].size(), 2u);
}

TEST_F(Board, ReadsPostAnswers) {
  // Only a JSON false sets kept to false; a missing kept, the text "false" and the number 0 read
  // as true. An empty or null why is left out, the unknown member extra is dropped, and missing
  // runs become an empty list.
  const struct {
    std::string reply, answer;
  } cases[] = {
      {"{}", R"({"runs": [], "kept": true})"},
      {R"({"runs": [{"who": "a"}], "kept": true, "extra": 1})", R"({"runs": [{"who": "a"}], "kept": true})"},
      {R"({"kept": false, "why": "full"})", R"({"runs": [], "kept": false, "why": "full"})"},
      {R"({"kept": "false", "why": ""})", R"({"runs": [], "kept": true})"},
      {R"({"kept": 0, "why": null})", R"({"runs": [], "kept": true})"},
      {R"({"kept": false, "why": "unbegun"})", R"({"runs": [], "kept": false, "why": "unbegun"})"},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    EXPECT_EQ(jsonio::dump(board::post("ABC", "me", json::array())), c.answer) << c.reply;
  }
}

TEST_F(Board, PassesTheShopClientsRefusalsOn) {
  answer(R"({"error": "Sign in first."})", 401);
  // refusal_of yields the kind of the refusal and its sentence; here the 401 decides the kind and
  // the shop's error text is the sentence.
  EXPECT_EQ(refusal_of([] { board::join("ABCDEF"); }),
            std::make_pair(std::string("Unauthorised"), std::string("Sign in first.")));
  answer(R"({"error": "That board is full."})", 409);
  EXPECT_EQ(refusal_of([] { board::post("ABCDEF", "me", nullptr); }).second, "That board is full.");
  answer("", 404);
  EXPECT_EQ(refusal_of([] { board::began("ABCDEF"); }).first, "NoSuchRoute");
  // A refused make still sends nothing when the body itself is refused.
  const std::size_t before = sent().size();
  EXPECT_EQ(refusal_of([] { board::create(json::object()); }).second, "a challenge needs symbol");
  EXPECT_EQ(sent().size(), before);
}

TEST_F(Board, AShopThatTricklesIsCutOffAtTheLimitOfTheWholeCall) {
  // Two bytes a second stay above the stall limit's floor of one; the bound
  // checks that the call ended, not how fast.
  HttpReply trickle{200, R"({"data": "x", "played": false, "runs": []})"};
  // The 42-byte reply would take about 21 seconds at this pace, far past the cap set below.
  trickle.drip = 0.5;
  shop.on("/v1/challenge", trickle);
  account::detail::cap_limits(2);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(refusal_of([] { board::join("ABCDEF"); }),
            std::make_pair(std::string("Offline"), std::string(account::CANNOT_REACH)));
  // Two seconds for the cap and four to spare, still well below the 21 seconds of a full reply.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2 + 4);
  EXPECT_EQ(shop.count("/v1/challenge"), 1);
}

TEST(BoardWithoutShop, SendsNothing) {
  test::TempProfile profile;
  test::ScopedEnv home("QUORVANT_HOME", std::nullopt);
  // The home address has to be worked out again after the variable is removed, or the check below
  // could see an earlier value.
  account::detail::rework_home();
  if (!account::home().empty()) GTEST_SKIP() << "this build names a shop of its own";
  EXPECT_EQ(test::refusal_of([] { board::join("ABCDEF"); }).first, "Offline");
  EXPECT_EQ(test::refusal_of([] { board::create(BODY); }).second, std::string(account::NO_SHOP));
}

TEST(BoardMerge, KeepsEverybodysRuns) {
  // A maker member on a board run, even a null or false one, switches to the rule for marks: board
  // runs whose folded name equals the folded author go unless their maker counts as true, and the
  // sealed runs are added only if no run is so marked. Without marks, sealed runs are added except
  // those whose folded name the board already holds.
  const struct {
    std::string name, board, body, runs;
  } cases[] = {
      {"marks: look-alike and hidden copies of the maker's name go, the maker's own run stays",
       R"({"runs": [{"who": "Tr\u0430der"}, {"who": "Trader\u200b"}, {"who": "Trader", "maker": true},)"
       R"( {"who": "Sam"}, {"who": " t r a d e r "}]})",
       R"({"author": "Trader", "runs": [{"who": "Trader", "s": 1}]})",
       R"([{"who": "Trader", "maker": true}, {"who": "Sam"}, {"who": " t r a d e r "}])"},
      {"marks, none true: the sealed runs follow",
       R"({"runs": [{"who": "Sam", "maker": false}, {"who": "TRADER", "maker": 0}]})",
       R"({"author": "Trader", "runs": [{"who": "Trader", "s": 1}, {"who": "Sam", "s": 2}]})",
       R"([{"who": "Sam", "maker": false}, {"who": "Trader", "s": 1}, {"who": "Sam", "s": 2}])"},
      {"marks, any true value counts",
       R"({"runs": [{"who": "Trader", "maker": "yes"}]})",
       R"({"author": "Trader", "runs": [{"who": "Trader", "s": 1}]})",
       R"([{"who": "Trader", "maker": "yes"}])"},
      {"marks with no author: nothing is dropped",
       R"({"runs": [{"who": "Trader", "maker": null}]})",
       R"({"runs": [{"who": "Trader", "s": 1}]})",
       R"([{"who": "Trader", "maker": null}, {"who": "Trader", "s": 1}])"},
      {"no marks: a sealed run the board holds under any spelling is not added",
       R"({"runs": [{"who": " TRADER"}]})",
       R"({"author": "Trader", "runs": [{"who": "Trader", "s": 1}, {"who": "Ana", "s": 2}]})",
       R"([{"who": " TRADER"}, {"who": "Ana", "s": 2}])"},
      {"no marks: a run without who folds to the empty name",
       R"({"runs": [{"who": ""}]})",
       R"({"runs": [{"s": 1}, {"who": 0, "s": 2}, {"who": "Ana"}]})",
       R"([{"who": ""}, {"who": "Ana"}])"},
      {"entries that are not runs are dropped from both lists",
       R"({"runs": [1, null, [], "Sam", {"who": "Sam"}]})",
       R"({"runs": [2, {"who": "Ana"}, false]})",
       R"([{"who": "Sam"}, {"who": "Ana"}])"},
      {"runs missing on either side", R"({})", R"({"runs": {"who": "x"}})", R"([])"},
  };
  for (const auto& c : cases) {
    // Dumping both sides makes the order of the runs count too. In the first case the look-alike
    // letter and the hidden character fold away and those runs go, while " t r a d e r " keeps its
    // inner spaces and so is another name.
    EXPECT_EQ(jsonio::dump(board::detail::runs(parsed(c.board), parsed(c.body))), jsonio::dump(parsed(c.runs)))
        << c.name;
  }
}

TEST(BoardFold, FoldsAsThePageDoes) {
  // The table the page's fold is tested against too.
  std::ifstream in(std::string(TOLMAR_SOURCE_DIR) + "/tests/fixtures/names/folds.json");
  const json table = *jsonio::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_GT(table["cases"].size(), 100u);
  for (const json& c : table["cases"]) {
    EXPECT_EQ(board::detail::plain(c["in"]), c["out"].get<std::string>()) << jsonio::dump(c["in"]);
  }
}

TEST(BoardFold, FoldsWhatTheSharedTableLeavesOut) {
  // in is a JSON value because plain takes any type: 3.0 becomes 3, where jsonio::dump would write
  // 3.0. Some byte texts are split before a plain b or D, since those letters are hex digits and
  // would otherwise be read into the escape.
  const struct {
    json in;
    std::string out;
  } cases[] = {
      // The ends of the ignored ranges that Unicode leaves unassigned.
      {"a\xef\xbf\xb0" "b", "ab"},          // U+FFF0
      {"a\xef\xbf\xb8" "b", "ab"},          // U+FFF8
      {"a\xf3\xa0\x80\x80" "b", "ab"},     // U+E0000
      {"a\xf3\xa0\xbf\xbf" "b", "ab"},     // U+E0FFF
      // Numbers as the page writes them, and other values as their text.
      {json(3.0), "3"},
      {json(-0.5), "-0.5"},
      {json(1e21), "1e+21"},
      {json(true), "true"},
      {json::array(), ""},
      {json::object(), ""},
      // The part's own examples.
      {"\xef\xbc\xb4\xef\xbd\x92\xef\xbd\x81\xef\xbd\x84\xef\xbd\x85\xef\xbd\x92", "trader"},
      {"\xe3\x85\xa4", ""},
      {"\xce\xa4R\xce\x91" "D\xce\x95R", "trader"},
  };
  for (const auto& c : cases) EXPECT_EQ(board::detail::plain(c.in), c.out) << jsonio::dump(c.in);
}

}  // namespace
}  // namespace tolmar
