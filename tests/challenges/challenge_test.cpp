/*
 * Checks the sealing and opening of challenge texts, mostly by the sentence with which an input is
 * refused. challenge::make checks a payload, sets its kind, writes it as one line of JSON,
 * encrypts it and encodes the bytes as base64; challenge::open_ goes the same way back. Inputs
 * that make would not produce come from sealed_text, which encrypts and encodes any text under the
 * same key. Both directions refuse bodies that are nested too deep.
 */
#include "app/challenges/challenge.hpp"

#include <gtest/gtest.h>

#include "app/challenges/crypt.hpp"
#include "app/core/base64.hpp"
#include "app/core/errors.hpp"
#include "app/store/portable.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

json parsed(const std::string& text) { return *jsonio::parse(text); }

// The sentence `call` refuses with, or "accepted".
template <typename F>
std::string refusal(F&& call) {
  // Only a Refusal is turned into text; an exception of another type leaves the helper and fails
  // the test.
  try {
    call();
    return "accepted";
  } catch (const Refusal& e) {
    return e.what();
  }
}

// `plain` sealed under this build's key, as challenge text.
std::string sealed_text(const std::string& plain) {
  return base64::encode(crypt::encrypt(plain, portable::publisher_key()));
}

// `depth` lists inside each other.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The first failing check names the refusal: symbol, then from, then to, then the direction.
// {"from": 5} lacks both symbol and to, yet hears only of symbol. Empty, false, zero and null
// values count as missing where they are tried, while a from of "1" or true is present but no
// number, so it fails the direction check. From 5 to 5.0 is no step forwards; from 1 to 1.5 is.
TEST(ChallengeMake, RefusesInItsOrder) {
  const struct {
    const char* payload;
    std::string said;
  } cases[] = {
      {R"({})", "a challenge needs symbol"},
      {R"({"from": 5})", "a challenge needs symbol"},
      {R"({"symbol": "", "from": 1, "to": 2})", "a challenge needs symbol"},
      {R"({"symbol": false, "from": 1, "to": 2})", "a challenge needs symbol"},
      {R"({"symbol": [], "from": 1, "to": 2})", "a challenge needs symbol"},
      {R"({"symbol": "EURUSD", "from": 0, "to": 5})", "a challenge needs from"},
      {R"({"symbol": "EURUSD", "from": null, "to": 5})", "a challenge needs from"},
      {R"({"symbol": "EURUSD", "from": 5})", "a challenge needs to"},
      {R"({"symbol": "EURUSD", "from": 5, "to": 0.0})", "a challenge needs to"},
      {R"({"symbol": "EURUSD", "from": 5, "to": 5})", "a challenge has to run forwards"},
      {R"({"symbol": "EURUSD", "from": 5, "to": 4})", "a challenge has to run forwards"},
      {R"({"symbol": "EURUSD", "from": 5, "to": 5.0})", "a challenge has to run forwards"},
      // Compared as numbers: a text is no moment, "9" after "10" or not.
      {R"({"symbol": "EURUSD", "from": "10", "to": "9"})", "a challenge has to run forwards"},
      {R"({"symbol": "EURUSD", "from": "1", "to": 9})", "a challenge has to run forwards"},
      {R"({"symbol": "EURUSD", "from": true, "to": 9})", "a challenge has to run forwards"},
      {R"({"symbol": "EURUSD", "from": 1, "to": [2]})", "a challenge has to run forwards"},
      {R"({"symbol": "EURUSD", "from": 1, "to": 1.5})", "accepted"},
      {R"({"symbol": "EURUSD", "from": 9, "to": 10})", "accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { challenge::make(parsed(c.payload)); }), c.said) << c.payload;
  }
}

TEST(ChallengeMake, SealsTheBodyInItsOrderWithKind) {
  // A Persian title, a character beyond the plane, kind already present.
  const json payload = parsed(
      R"({"symbol": "EURUSD", "kind": "mine", "from": 1700000000, "to": 1700086400,)"
      R"( "title": "\u0686\u0627\u0644\u0634 \ud83d\ude00", "runs": []})");
  const json before = payload;
  const std::string text = challenge::make(payload);
  EXPECT_EQ(payload, before);  // the caller's object stays as it was

  // The plain text is the one-line ASCII form, kind in its old place.
  const std::string plain = crypt::decrypt(*base64::decode(text), portable::publisher_key());
  EXPECT_EQ(plain,
            R"({"symbol": "EURUSD", "kind": "quorvant-challenge/1", "from": 1700000000, "to": 1700086400,)"
            R"( "title": "\u0686\u0627\u0644\u0634 \ud83d\ude00", "runs": []})");

  const json opened = challenge::open_(text);
  EXPECT_EQ(jsonio::dump(opened), plain);
  // Opening turns the escapes into UTF-8, with the surrogate pair joined into one four-byte
  // character.
  EXPECT_EQ(opened["title"].get<std::string>(), "\xda\x86\xd8\xa7\xd9\x84\xd8\xb4 \xf0\x9f\x98\x80");

  // kind goes last when the payload had none; a second make differs, opens alike.
  const json plain_payload = parsed(R"({"symbol": "XAUUSD", "from": 1, "to": 2})");
  const std::string one = challenge::make(plain_payload), two = challenge::make(plain_payload);
  // Each seal draws a fresh nonce, so two seals can be compared only by their opened bodies.
  EXPECT_NE(one, two);
  EXPECT_EQ(jsonio::dump(challenge::open_(one)),
            R"({"symbol": "XAUUSD", "from": 1, "to": 2, "kind": "quorvant-challenge/1"})");
  EXPECT_EQ(challenge::open_(one), challenge::open_(two));
}

TEST(ChallengeOpen, RefusesInItsOrder) {
  const std::string good = challenge::make(parsed(R"({"symbol": "EURUSD", "from": 1, "to": 2})"));
  // The key variable is changed only inside the lambda, so good and the cases below keep this
  // build's key.
  const std::string other_key = [] {
    test::ScopedEnv key("QUORVANT_KEY", "another build's key");
    return challenge::make(parsed(R"({"symbol": "EURUSD", "from": 1, "to": 2})"));
  }();
  // 30 bytes hold the magic but fall short of the 53 that the smallest seal takes. The text
  // therefore passes the check for a seal and fails on opening.
  const std::string cut_after_magic =
      base64::encode(crypt::encrypt("{}", portable::publisher_key()).substr(0, 30));
  // The cases follow the stages of open_: the value must be text in strict base64, the bytes must
  // start with the magic, they must decrypt to exactly one JSON value, and that must be an object
  // with the right kind. An empty text is valid base64 for no bytes and so fails at the second
  // stage. A body with nothing but kind is accepted, so open_ does not ask for symbol, from or to.
  const struct {
    json data;
    std::string said;
  } cases[] = {
      {json(nullptr), "that is not a challenge file"},
      {json(5), "that is not a challenge file"},
      {json::object({{"open", good}}), "that is not a challenge file"},
      {good + "\n", "that is not a challenge file"},
      {" " + good, "that is not a challenge file"},
      {good.substr(0, 20) + "\r\n" + good.substr(20), "that is not a challenge file"},
      {good.substr(0, good.size() - 1), "that is not a challenge file"},  // wrong padding
      {"\xd8\xb3" + good, "that is not a challenge file"},            // not ASCII
      {base64::encode("hello, not sealed"), "that file is not sealed \u2014 it is not a challenge"},
      {"", "that file is not sealed \u2014 it is not a challenge"},
      {cut_after_magic, "this challenge was made by a different copy of the application and cannot be opened here"},
      {other_key, "this challenge was made by a different copy of the application and cannot be opened here"},
      {sealed_text("not json at all"),
       "this challenge was made by a different copy of the application and cannot be opened here"},
      {sealed_text("{\"kind\": \"quorvant-challenge/1\"} trailing"),
       "this challenge was made by a different copy of the application and cannot be opened here"},
      {sealed_text(R"({"symbol": "EURUSD"})"), "that file is sealed, but it is not a challenge"},
      {sealed_text(R"({"kind": "quorvant-challenge/2"})"), "that file is sealed, but it is not a challenge"},
      {sealed_text(R"({"kind": 1})"), "that file is sealed, but it is not a challenge"},
      {sealed_text(R"(["quorvant-challenge/1"])"), "that file is sealed, but it is not a challenge"},
      {sealed_text(R"("quorvant-challenge/1")"), "that file is sealed, but it is not a challenge"},
      {sealed_text(R"({"kind": "quorvant-challenge/1"})"), "accepted"},
      {good, "accepted"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal([&] { challenge::open_(c.data); }), c.said) << jsonio::dump(c.data);
  }
}

TEST(ChallengeOpen, RefusesBodiesNestedPastTheLimit) {
  const std::string other = std::string(challenge::OTHER_COPY);
  // 64 levels (the object and 63 lists) open; 65 do not.
  const std::string at_limit = R"({"kind": "quorvant-challenge/1", "x": )" + nested(63) + "}";
  const std::string past = R"({"kind": "quorvant-challenge/1", "x": )" + nested(64) + "}";
  EXPECT_EQ(refusal([&] { challenge::open_(sealed_text(at_limit)); }), "accepted");
  EXPECT_EQ(refusal([&] { challenge::open_(sealed_text(past)); }), other);
  // A forged seal 100,000 deep is refused without a copy or a write of it.
  const std::string deep = R"({"kind": "quorvant-challenge/1", "x": )" + nested(100'000) + "}";
  EXPECT_EQ(refusal([&] { challenge::open_(sealed_text(deep)); }), other);
  // These lists have no object or kind around them. The depth is refused before kind is looked at,
  // or the sentence would say that the file is sealed but no challenge.
  EXPECT_EQ(refusal([&] { challenge::open_(sealed_text(nested(100'000))); }), other);

  // A page payload as deep is not taken either.
  json payload = parsed(R"({"symbol": "EURUSD", "from": 1, "to": 2})");
  // The 64 lists can be read by themselves, but the payload around them is a level too, which
  // makes 65.
  payload["rules"] = parsed(nested(64));
  // make has a sentence of its own for this, unlike open_, which answers as for a foreign key.
  EXPECT_EQ(refusal([&] { challenge::make(payload); }), "That was not readable.");
  // 62 lists and the object make 63 levels.
  payload["rules"] = parsed(nested(62));
  EXPECT_EQ(refusal([&] { challenge::make(payload); }), "accepted");
}

}  // namespace
}  // namespace tolmar
