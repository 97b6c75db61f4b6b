// Reading a history server's listing.
#include "app/mirror/listing.hpp"

#include <gtest/gtest.h>

#include "app/net/net.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// The kind goes before the sentence because NothingPublished is caught here as a Refusal too, and
// the tests must tell the two apart.
std::string refusal(const std::function<void()>& call) {
  try {
    call();
    return "accepted";
  } catch (const Refusal& e) {
    return e.kind() + ": " + e.what();
  }
}

TEST(Listing, ReadsTheCleanedAddressAndKeepsEveryMember) {
  test::FakeClock clock;
  test::FakeHistoryServer server("/files");
  // The members odd and extra mean nothing to the reader and must still come back. The stamp ends
  // in Z, a form created_form does not accept, but mirror_index passes it on unjudged.
  const json listing = {
      {"format", 2},
      {"created", "2026-01-02T03:04:05Z"},
      {"instruments", json::array({{{"symbol", "EURUSD"}, {"bytes", 5}, {"odd", {{"x", 1}}}}})},
      {"extra", true}};
  server.index(listing);
  // Blanks on both sides and the slashes at the end are cut off before index.json is added to the
  // address.
  EXPECT_EQ(portable::mirror_index("  " + server.url() + "//  "), listing);
  EXPECT_EQ(server.count("index.json"), 1);

  // Nothing is asked for an address of blanks or slashes.
  for (const char* blank : {"", "   ", " // "}) {
    EXPECT_EQ(refusal([&] { portable::mirror_index(blank); }),
              "Refusal: There is no history server address set.");
  }
  EXPECT_EQ(server.total(), 1);
}

TEST(Listing, RefusesWhatIsNotAListing) {
  test::FakeClock clock;
  test::FakeHistoryServer server;
  // Nothing has been put on this server yet, so it answers 404, which gets a kind of its own.
  EXPECT_EQ(refusal([&] { portable::mirror_index(server.url()); }),
            "NothingPublished: " + std::string(portable::NOTHING_PUBLISHED_SAID));
  EXPECT_EQ(server.count("index.json"), 1);  // a 404 is not asked again

  // All of these arrive with status 200, so it is the content that is refused. Some are valid JSON
  // without an instruments member, others do not parse, such as the one with a comma before its
  // closing brace.
  for (const char* body :
       {"{}", "[]", "null", "\"instruments\"", "not json", "{\"instruments\": 1,}", "\xff"}) {
    server.on("index.json", test::HttpReply(200, body));
    EXPECT_EQ(refusal([&] { portable::mirror_index(server.url()); }),
              "Refusal: " + std::string(portable::BAD_INDEX_SAID))
        << body;
  }
  server.on("index.json", test::HttpReply(200, R"({"instruments": []})"));
  // An empty array is a proper listing: a server may have no instruments yet.
  EXPECT_EQ(portable::mirror_index(server.url()).at("instruments"), json::array());
}

TEST(Listing, PassesNetworkFailuresOnAndTriesAsOftenAsAsked) {
  test::FakeClock clock;  // the pauses between tries pass at once
  test::FakeHistoryServer server;
  // A 500 is worth another try, unlike the 404 above. The default makes two requests, and the call
  // limited to one attempt brings the count to three.
  server.on("index.json", test::HttpReply(500, "busy"));
  EXPECT_THROW(portable::mirror_index(server.url()), net::GaveUp);
  EXPECT_EQ(server.count("index.json"), 2);  // 2 attempts by default
  EXPECT_THROW(portable::mirror_index(server.url(), {.timeout = 45, .attempts = 1}), net::GaveUp);
  EXPECT_EQ(server.count("index.json"), 3);

  server.on("index.json", test::HttpReply(403, ""));
  // An empty list of local proxies keeps the outcome from depending on the machine the test runs
  // on; nullopt lifts the override again.
  net::detail::use_local_proxies(std::vector<std::pair<int, std::string>>{});
  EXPECT_THROW(portable::mirror_index(server.url()), net::Blocked);
  net::detail::use_local_proxies(std::nullopt);

  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::closed_port());
  EXPECT_THROW(portable::mirror_index(nowhere, {.timeout = 5, .attempts = 1}), net::Offline);

  // A byte every 0.9 s passes the stall limit for ever; the listing's own
  // deadline (both tries in one) cuts it, and it is not asked again.
  test::HttpReply dripping(200, std::string(10, ' '));
  dripping.drip = 0.9;
  server.on("index.json", dripping);
  const int before = server.count("index.json");
  // The factor brings the listing's deadline down to 2 seconds whatever its default is. Ten bytes
  // at 0.9 s each would take about 9 s, so the deadline comes first.
  const test::ShortDeadlines quick(2.0 / portable::IndexOptions{}.deadline);
  EXPECT_THROW(portable::mirror_index(server.url()), net::TooSlow);
  EXPECT_EQ(server.count("index.json") - before, 1);
}

}  // namespace
}  // namespace tolmar
