// The signed server list: its wire form, its checks in order, the held copy
// and the refresh from the compiled-in servers.
#include "app/mirror/endpoints.hpp"

#include <gtest/gtest.h>

#include "app/core/errors.hpp"
#include "app/mirror/servers.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/signer.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using endpoints::detail::parse;
using test::signed_list;

// The default list for these tests: one entry, with the issue number as the value that varies.
// Servers is put in before issued, while the signed bytes are sorted, so a comparison with
// body_bytes also shows the reordering.
json body(long long issued, std::string url = "https://one.example/files") {
  return {{"servers", json::array({{{"id", "one"}, {"name", "One"}, {"url", url}}})},
          {"issued", issued}};
}

// The wire form of any body bytes, signed as they stand.
std::string wire(const std::string& bytes) {
  // The layout is the magic, the body's length in two bytes with the high one first, the body,
  // then its signature. A body of 300 bytes gets 0x01 0x2C. Nothing is parsed or sorted here, so
  // text that is no JSON can still carry a genuine signature and reach the checks behind it.
  // Bodies must stay below 65536 bytes, the most the two length bytes can tell.
  std::string out(endpoints::MAGIC);
  out.push_back(static_cast<char>(bytes.size() >> 8));
  out.push_back(static_cast<char>(bytes.size() & 0xFF));
  return out + bytes + test::sign(test::test_seed(), bytes);
}

// The sentence parse refuses `blob` with, or "accepted".
std::string refusal(const std::string& blob, std::string_view key = test::test_public_key()) {
  // The Refusal handler has to stand first: its sentence comes back bare, while any other
  // exception gets the "other: " prefix. That is how the table below tells a list refused on
  // purpose from a body the JSON reader failed on.
  try {
    parse(blob, key);
    return "accepted";
  } catch (const Refusal& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
}

TEST(ServerList, BuildWritesTheSignedBytes) {
  // The keys are given out of order, both in the record and in its entry, and the name holds a
  // letter outside ASCII. The expected bytes have the keys sorted, no blanks, and the letter as an
  // escape.
  const json b = {
      {"servers", json::array({{{"url", "https://a"}, {"id", "w"}, {"name", "\u00c9"}}})},
      {"issued", 5}};
  const std::string bytes = endpoints::body_bytes(b);
  EXPECT_EQ(bytes, R"({"issued":5,"servers":[{"id":"w","name":"\u00c9","url":"https://a"}]})");
  // Any 64 bytes do for a signature here, because build only joins the pieces and does not verify
  // them.
  const std::string sig(64, 's');
  const std::string blob = endpoints::build(b, sig);
  EXPECT_EQ(blob.substr(0, 4), "QVM1");
  // Going through unsigned char matters where char is signed: a length byte above 127 would
  // otherwise count as negative. The body here is 69 bytes long, so the two bytes are 0 and 69.
  EXPECT_EQ(static_cast<unsigned char>(blob[4]) * 256 + static_cast<unsigned char>(blob[5]),
            static_cast<int>(bytes.size()));
  EXPECT_EQ(blob.substr(6), bytes + sig);
  // 70000 characters are more than the 65535 that two length bytes can hold, so build must throw
  // and not write a shortened length.
  EXPECT_THROW(endpoints::build({{"servers", std::string(70000, 'x')}}, sig), Error);
}

TEST(ServerList, RefusalsComeInCheckOrder) {
  const std::string genuine = signed_list(body(5));
  std::string long_length = genuine;
  // With 0x7F as the high byte the list claims a body of at least 32512 bytes, far more than
  // follow.
  long_length[4] = static_cast<char>(0x7F);
  // The entries made here carry no name. That is not what gets them refused: the next test has a
  // nameless entry accepted.
  auto entries = [](json servers) { return json{{"servers", std::move(servers)}, {"issued", 1}}; };
  auto entry = [](json id, json url) {
    return json{{"id", std::move(id)}, {"url", std::move(url)}};
  };
  // Each blob passes the checks before the one it is meant for. The bodies that are no proper list
  // are therefore signed as well, or they would stop at the signature. The last case has two
  // faults, a bad address in the first entry and an empty id in the second, and the address must
  // be the one reported.
  const struct {
    const char* name;
    std::string blob;
    std::string said;
  } cases[] = {
      {"genuine", genuine, "accepted"},
      {"five bytes", std::string("QVM1\0", 5), std::string(endpoints::NOT_A_LIST_SAID)},
      {"other magic", "QVM2" + genuine.substr(4), std::string(endpoints::NOT_A_LIST_SAID)},
      {"length past the end", long_length, std::string(endpoints::INCOMPLETE_SAID)},
      {"signature cut short", genuine.substr(0, genuine.size() - 1),
       std::string(endpoints::INCOMPLETE_SAID)},
      {"a body byte changed",
       [&] {
         // Byte 10 is the fifth byte of the body, after four of magic and two of length. Flipping
         // one bit leaves the header and the total size right, so only the signature can give the
         // change away.
         std::string b = genuine;
         b[10] = static_cast<char>(b[10] ^ 1);
         return b;
       }(),
       std::string(endpoints::NOT_OURS_SAID)},
      {"not JSON", wire("{servers"), "other: "},
      {"not an object", wire("[1]"), "other: "},
      {"servers missing", wire(R"({"issued":1})"), std::string(endpoints::EMPTY_SAID)},
      {"servers not an array", signed_list({{"servers", "x"}}), std::string(endpoints::EMPTY_SAID)},
      {"servers empty", signed_list(entries(json::array())), std::string(endpoints::EMPTY_SAID)},
      {"entry not a record", signed_list(entries({"https://a"})),
       std::string(endpoints::MALFORMED_SAID)},
      {"entry without id", signed_list(entries({{{"url", "https://a"}}})),
       std::string(endpoints::MALFORMED_SAID)},
      {"id not text", signed_list(entries({entry(7, "https://a")})),
       std::string(endpoints::MALFORMED_SAID)},
      {"empty url", signed_list(entries({entry("a", "")})), std::string(endpoints::MALFORMED_SAID)},
      {"scheme in capitals", signed_list(entries({entry("a", "HTTPS://a")})),
       std::string(endpoints::NOT_A_URL_SAID)},
      {"ftp", signed_list(entries({entry("a", "ftp://a")})),
       std::string(endpoints::NOT_A_URL_SAID)},
      {"each entry whole before the next",
       signed_list(entries({entry("a", "ftp://a"), entry("", "https://b")})),
       std::string(endpoints::NOT_A_URL_SAID)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = refusal(c.blob);
    // Only the prefix is compared for these cases, since the rest is the wording of whatever
    // exception came out.
    if (c.said == "other: ") {
      EXPECT_EQ(said.rfind("other: ", 0), 0u) << said;
    } else {
      EXPECT_EQ(said, c.said);
    }
    // A build without a key refuses all of them first.
    EXPECT_EQ(refusal(c.blob, ""), endpoints::NO_KEY_SAID);
  }
}

TEST(ServerList, EveryChangedByteIsRefusedAndTrailingBytesIgnored) {
  const std::string genuine = signed_list(body(3));
  // The loop goes over magic, length, body and signature alike. Which sentence comes back depends
  // on the place, so the test asks only that the list is not accepted.
  for (std::size_t at = 0; at < genuine.size(); ++at) {
    std::string b = genuine;
    b[at] = static_cast<char>(b[at] ^ 0x20);
    EXPECT_NE(refusal(b), "accepted") << at;
  }
  // The length field fixes where the signature ends, so bytes after it are never part of what is
  // checked.
  EXPECT_EQ(refusal(genuine + "anything after the signature"), "accepted");
  // Only the signer must write the sorted compact form: the reader checks the
  // bytes as they came.
  const json other =
      parse(wire("{ \"servers\" : [ {\"url\": \"http://x\", \"id\": \"x\"} ], \"issued\": 2 }"),
            test::test_public_key());
  // The parsed list keeps the order in which its keys came, servers before issued, and only the
  // spacing is the writer's own.
  EXPECT_EQ(jsonio::dump(other), R"({"servers": [{"url": "http://x", "id": "x"}], "issued": 2})");
  // The program's own parse uses the build's key, the tests' one here.
  EXPECT_EQ(jsonio::dump(endpoints::parse(genuine), jsonio::COMPACT),
            endpoints::body_bytes(body(3)));
}

TEST(ServerList, CachedAnswersNothingForABadFile) {
  test::TempProfile profile;
  EXPECT_FALSE(endpoints::cached());
  // These are an empty file, broken text, JSON that is no object, and an object without servers.
  // Each must count as no held list, not as an error.
  for (const char* bad :
       {"", "not json", "[1, 2]", "{\"issued\": 3}", "\"servers\"", "\xff\xfe\x00"}) {
    test::put_file(endpoints::cache_path(), bad);
    EXPECT_FALSE(endpoints::cached()) << bad;
  }
  // The held copy needs only to be an object with a servers member; what that member holds is not
  // looked at here.
  test::put_file(endpoints::cache_path(), R"({"servers": "anything", "fetched": 1})");
  ASSERT_TRUE(endpoints::cached());
  EXPECT_EQ(endpoints::cached()->at("servers"), "anything");
}

// Puts two fake servers in place of the compiled-in ones, first_ before second_, which is the
// order refresh asks them in. One address ends in a slash and the other does not, so both forms
// are in use. The destructor lifts the override while the servers still exist, so no later test is
// sent to a stopped one.
class Refresh : public ::testing::Test {
 protected:
  Refresh() : clock_(NOW) {
    paths::detail::use_compiled(
        std::vector<paths::detail::CompiledRow>{{"world", "International", first_.url() + "/"},
                                                {"ir", "Iran server", second_.url()}},
        "");
  }
  ~Refresh() override { paths::detail::use_compiled(std::nullopt, std::nullopt); }

  // Writes the held copy directly, without signature or checks, so that a test can plant any stamp
  // it likes.
  void hold(json list) { endpoints::detail::remember(list); }
  std::string held_bytes() { return test::read_file(endpoints::cache_path()); }
  int asked() { return first_.count("m.bin") + second_.count("m.bin"); }

  // The fraction is there on purpose: fetched must come out as 1800000000, cut down and not
  // rounded up.
  static constexpr double NOW = 1'800'000'000.75;
  test::TempProfile profile_;
  test::FakeClock clock_;
  test::FakeHistoryServer first_, second_;
};

TEST_F(Refresh, TakesTheFirstGenuineListAndHoldsIt) {
  first_.signed_list(body(5));
  // This list is newer, yet it must not be asked for: refresh stops at the first list it can take
  // and does not look for the highest issue number.
  second_.signed_list(body(6));
  const std::optional<json> got = endpoints::refresh();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("issued"), 5);
  EXPECT_EQ(got->at("fetched"), 1'800'000'000);
  EXPECT_EQ(first_.count("m.bin"), 1);
  EXPECT_EQ(second_.count("m.bin"), 0);
  // The file keeps the signed order of the keys and has fetched added at the end.
  EXPECT_EQ(held_bytes(),
            "{\n  \"issued\": 5,\n  \"servers\": [\n    {\n      \"id\": \"one\",\n"
            "      \"name\": \"One\",\n      \"url\": \"https://one.example/files\"\n    }\n  ],\n"
            "  \"fetched\": 1800000000\n}");
  EXPECT_EQ(endpoints::cached(), got);
}

TEST_F(Refresh, AsksNothingWhileTheHeldListIsFresh) {
  json held = body(5);
  // One second short of a day, so the held list is still fresh and refresh returns it without a
  // request.
  held["fetched"] = 1'800'000'000 - 86399;
  hold(held);
  first_.signed_list(body(7));
  EXPECT_EQ(endpoints::refresh(), held);
  EXPECT_EQ(asked(), 0);

  clock_.advance(1);  // 86400 s old: stale
  EXPECT_EQ(endpoints::refresh()->at("issued"), 7);
  EXPECT_EQ(first_.count("m.bin"), 1);

  // A stamp later than now (the clock put back) counts as stale too.
  held["fetched"] = 1'800'000'000 + 3600;
  // The held list is issue 5 again, stamped an hour ahead. If that counted as fresh, a clock put
  // back would stop refreshes until the time had caught up.
  hold(held);
  EXPECT_EQ(endpoints::refresh()->at("issued"), 7);
  EXPECT_EQ(first_.count("m.bin"), 2);
}

TEST_F(Refresh, DropsOlderListsAndKeepsTheHeldOneWhenNothingBetterVerifies) {
  json held = body(10);
  held["fetched"] = 1000;
  hold(held);
  first_.signed_list(body(9));
  // The same issue number as the held list but another address. It is taken, so only a lower
  // number makes a list too old.
  second_.signed_list(body(10, "https://two.example"));
  const std::optional<json> got = endpoints::refresh();
  EXPECT_EQ(got->at("servers")[0]["url"], "https://two.example");
  EXPECT_EQ(got->at("fetched"), 1'800'000'000);

  // Puts issue 10 with its old stamp back, as the refresh above has replaced it.
  hold(held);
  const std::string before = held_bytes();
  // The last case would pass every check in parse, which ignores what follows the signature; only
  // the limit on the size of the answer refuses it.
  const struct {
    const char* name;
    test::HttpReply second;
  } cases[] = {
      {"older", test::HttpReply(200, signed_list(body(9)))},
      {"without issued", test::HttpReply(200, signed_list({{"servers", body(1)["servers"]}}))},
      {"not signed by us", test::HttpReply(200, endpoints::build(body(11), std::string(64, 'x')))},
      {"not found", test::HttpReply(404, "")},
      {"failing", test::HttpReply(500, "")},
      {"newer but longer than any list",
       test::HttpReply(200, signed_list(body(11)) + std::string(endpoints::MOST_LIST, ' '))},
  };
  first_.on("m.bin", test::HttpReply(503, ""));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    second_.on("m.bin", c.second);
    EXPECT_EQ(endpoints::refresh(), held);
    EXPECT_EQ(held_bytes(), before);  // fetched not renewed: the next refresh asks again
  }
}

TEST_F(Refresh, NeverAsksTheHeldListsOwnServers) {
  test::FakeHistoryServer listed;
  json held = body(1, listed.url());
  held["fetched"] = 5;
  hold(held);
  // Both compiled-in servers answer 404, which is not tried again, so the two requests counted
  // below are one to each. The server named in the held list gets none, so a held list has no say
  // in where its successor comes from.
  first_.on("m.bin", test::HttpReply(404, ""));
  second_.on("m.bin", test::HttpReply(404, ""));
  EXPECT_EQ(endpoints::refresh(), held);
  EXPECT_EQ(listed.total(), 0);
  EXPECT_EQ(asked(), 2);
}

TEST_F(Refresh, StampsThatAreNoWholeNumbersFailTheRefresh) {
  first_.signed_list(body(5));
  // Text, a fraction and a boolean: none is taken for a time, and the file is left as it was.
  for (const json& fetched : {json("yesterday"), json(1.5), json(true)}) {
    json held = body(4);
    held["fetched"] = fetched;
    hold(held);
    const std::string before = held_bytes();
    EXPECT_THROW(endpoints::refresh(), Error) << fetched;
    EXPECT_EQ(held_bytes(), before);
  }
  json held = body(4);
  // The stamp is now a proper old one, so refresh gets as far as comparing issue numbers and fails
  // on the text. The held copy can still be read, since cached does not look at the stamps.
  held["issued"] = "4";
  held["fetched"] = 7;
  hold(held);
  EXPECT_THROW(endpoints::refresh(), Error);
  EXPECT_EQ(endpoints::cached()->at("issued"), "4");
  // Missing or null counts as 0.
  held["issued"] = nullptr;
  hold(held);
  EXPECT_EQ(endpoints::refresh()->at("issued"), 5);
}

TEST_F(Refresh, WithNothingHeldAndNothingGenuineHoldsNothing) {
  first_.list("QVM1");
  // Forty bytes cannot hold even the header and a signature, which take 70 together, so this list
  // is incomplete.
  second_.on("m.bin", test::HttpReply(200, signed_list(body(2)).substr(0, 40)));
  EXPECT_FALSE(endpoints::refresh());
  EXPECT_FALSE(endpoints::cached());
  EXPECT_EQ(test::read_file(endpoints::cache_path()), "");
}

}  // namespace
}  // namespace tolmar
