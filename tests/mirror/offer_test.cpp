// The history servers' offer cache: the ask that never waits, the race
// between servers, the server-list refresh it starts, and the mends (a
// trickling server, a reset during a refresh, an empty listing).
#include "app/mirror/offer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/mirror/endpoints.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/signer.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// The fake clock starts here, so the times the offer records can be compared exactly.
constexpr double NOW = 1'800'000'000;

// Each instrument gets the same size and bar count, so listings differ only in their symbols.
json listing(std::initializer_list<const char*> symbols) {
  json instruments = json::array();
  for (const char* s : symbols)
    instruments.push_back({{"symbol", s}, {"bytes", 100}, {"bars", 10}});
  return {{"format", 2}, {"instruments", instruments}};
}

// The delay is in real seconds. The fake clock does not shorten it, which is why some tests below
// really sleep.
test::HttpReply slow(const json& body, double delay) {
  test::HttpReply r(200, jsonio::dump(body));
  r.delay = delay;
  return r;
}

// The offer, the patience and the built-in server list live outside the fixture, so each test
// begins by clearing what it depends on and ends by putting it back.
class Offer : public ::testing::Test {
 protected:
  Offer() : clock_(NOW) {
    server::detail::forget_offer();
    paths::detail::use_compiled(std::vector<paths::detail::CompiledRow>{}, "");
  }
  ~Offer() override {
    // A refresh runs in the background and may outlast the test body. It has to end before the
    // state is forgotten, or its result could land in the next test.
    EXPECT_TRUE(test::eventually([] { return !server::detail::offer_state().fetching; }));
    server::detail::forget_offer();
    server::detail::use_patience(std::nullopt);
    paths::detail::use_compiled(std::nullopt, std::nullopt);
  }

  // The servers in the trying order: `typed` as the hand-typed one, then
  // those of a fresh held list (so the list's refresh asks nothing).
  void servers(const test::FakeHistoryServer& typed,
               std::vector<const test::FakeHistoryServer*> listed = {}) {
    // Writing the whole config also drops any noted server. The hand-typed server wins under the
    // id "custom".
    paths::write_config({{"mirror", typed.url()}});
    if (listed.empty()) return;
    json entries = json::array();
    int n = 0;
    // Ids follow the position in the list, so the first listed server is "s1" and the second "s2".
    for (const auto* s : listed)
      entries.push_back({{"id", "s" + std::to_string(++n)}, {"url", s->url()}});
    endpoints::detail::remember({{"servers", entries}, {"issued", 1}, {"fetched", NOW}});
  }
  // A missing key and an empty one read the same here: no server has been noted.
  static std::string mirror_ok() {
    const json c = paths::read_config();
    return c.contains("mirror_ok") ? c.at("mirror_ok").get<std::string>() : "";
  }
  static bool idle() { return !server::detail::offer_state().fetching; }

  test::TempProfile profile_;
  test::FakeClock clock_;
};

// Asking answers at once with what is held and leaves the fetching to the background, so the test
// waits for idle before it counts requests or reads a new offer.
TEST_F(Offer, TheFirstAskAnswersNothingAndStartsOneRefresh) {
  test::FakeHistoryServer a;
  a.on("index.json", slow(listing({"EURUSD", "XAUUSD"}), 0.3));
  servers(a);
  EXPECT_TRUE(server::available().empty());
  EXPECT_TRUE(server::available().empty());  // still running: nothing more starts
  ASSERT_TRUE(test::eventually(idle));
  EXPECT_EQ(a.count("index.json"), 1);
  const server::Offer offer = server::available();
  ASSERT_EQ(offer.size(), 2u);
  EXPECT_EQ(offer.at("XAUUSD").at("bytes"), 100);
  EXPECT_EQ(server::detail::offer_state().at, NOW);
  EXPECT_EQ(mirror_ok(), "custom");

  // Fresh for 300 s, then refreshed; a reset makes it stale at once.
  clock_.advance(299);
  // At 299 s the offer still counts as fresh and nothing starts. One second later, at exactly 300,
  // the next ask starts a refresh.
  server::available();
  EXPECT_TRUE(idle());
  clock_.advance(1);
  server::available();
  ASSERT_TRUE(test::eventually(idle));
  EXPECT_EQ(a.count("index.json"), 2);
  server::reset_available();
  EXPECT_EQ(server::available().size(), 2u);  // what was held stays until the refresh
  ASSERT_TRUE(test::eventually(idle));
  EXPECT_EQ(a.count("index.json"), 3);
}

TEST_F(Offer, AServerAloneIsAskedWithTheListingsOwnPatience) {
  test::FakeHistoryServer a;
  a.on("index.json", test::HttpReply(500, ""));
  servers(a);
  // Called directly, the refresh is over when it returns, so the state can be read without
  // waiting.
  server::detail::refresh_available(server::detail::offer_state().resets);
  EXPECT_EQ(a.count("index.json"), 2);  // 2 attempts
  const server::detail::OfferState s = server::detail::offer_state();
  EXPECT_TRUE(s.by_symbol.empty());
  // A failed refresh is dated 280 s back. With a life of 300 s that leaves 20: an ask after 19 s
  // starts nothing, and one a second later tries again, bringing the requests from 2 to 4.
  EXPECT_EQ(s.at, clock_.now() - 280);  // stale again 20 s later (the pause between tries passed)
  clock_.advance(19);
  server::available();
  EXPECT_TRUE(idle());
  clock_.advance(1);
  server::available();
  ASSERT_TRUE(test::eventually(idle));
  EXPECT_EQ(a.count("index.json"), 4);

  // An empty listing of the one server settles nothing either.
  a.on("index.json", test::HttpReply(200, R"({"instruments": []})"));
  server::detail::refresh_available(server::detail::offer_state().resets);
  EXPECT_TRUE(server::detail::offer_state().by_symbol.empty());
  EXPECT_EQ(server::detail::offer_state().at, clock_.now() - 280);
}

// In a race each server gets one attempt, not the two that a lone server gets. The early failure
// of `a` does not end the race, and `b` wins at 0.4 s without a wait for `c`.
TEST_F(Offer, TheRaceTakesTheFirstServerThatOffersSomething) {
  test::FakeHistoryServer a, b, c;
  a.on("index.json", test::HttpReply(500, ""));        // fails at once, asked once
  b.on("index.json", slow(listing({"GBPUSD"}), 0.4));  // answers later and wins
  c.on("index.json", slow(listing({"USDJPY"}), 1.5));
  servers(a, {&b, &c});
  server::detail::refresh_available(server::detail::offer_state().resets);
  EXPECT_EQ(a.count("index.json"), 1);
  const server::detail::OfferState s = server::detail::offer_state();
  ASSERT_EQ(s.by_symbol.size(), 1u);
  EXPECT_TRUE(s.by_symbol.contains("GBPUSD"));
  EXPECT_EQ(mirror_ok(), "s1");

  // The decided race's late answer arrives later and touches nothing freed.
  ASSERT_TRUE(test::eventually([&] { return c.count("index.json") == 1; }));
  // Longer than the 1.5 s delay of `c`, so its answer has come in before the offer is checked
  // again and before the servers go out of scope.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  EXPECT_EQ(server::detail::offer_state().by_symbol.size(), 1u);
}

TEST_F(Offer, AnEmptyListingDoesNotWinTheRace) {
  test::FakeHistoryServer a, b;
  a.on("index.json", test::HttpReply(200, R"({"instruments": []})"));
  b.on("index.json", slow(listing({"EURUSD"}), 0.3));
  servers(a, {&b});
  // The empty listing comes first, from the server that leads the order, yet the race waits 0.3 s
  // for one with something in it.
  const auto [winner, index] = server::detail::index_from_any();
  EXPECT_EQ(winner.id, "s1");
  EXPECT_EQ(index.at("instruments").size(), 1u);

  // With nothing else to go on, the refresh ends as a failed one.
  b.on("index.json", test::HttpReply(404, ""));
  EXPECT_THROW(server::detail::index_from_any(), std::exception);
  server::detail::refresh_available(server::detail::offer_state().resets);
  EXPECT_TRUE(server::detail::offer_state().by_symbol.empty());
  // Compared with the starting time itself: unlike the lone server's retries, this failed race
  // does not move the fake clock.
  EXPECT_EQ(server::detail::offer_state().at, NOW - 280);
}

TEST_F(Offer, EveryServerFailingLeavesTheFirstFailure) {
  test::FakeHistoryServer a, b;
  a.on("index.json", test::HttpReply(404, ""));
  // Here `instruments` is a number and not an array, so this answer fails as well, but 0.3 s after
  // the 404.
  b.on("index.json", slow(json{{"instruments", 1}}, 0.3));
  servers(a, {&b});
  try {
    server::detail::index_from_any();
    ADD_FAILURE();
  } catch (const Refusal& e) {
    // The kind belongs to the 404 of `a`, so the failure that came first is the one reported, not
    // the last.
    EXPECT_EQ(e.kind(), "NothingPublished");
  }
  EXPECT_EQ(mirror_ok(), "");
}

TEST_F(Offer, ATricklingServerIsGivenUpWhenThePatienceRunsOut) {
  server::detail::use_patience(std::pair{0.4, 0.6});
  test::FakeHistoryServer a, b;
  a.on("index.json", slow(listing({"EURUSD"}), 2.5));
  servers(a);
  const auto start = std::chrono::steady_clock::now();
  server::detail::refresh_available(server::detail::offer_state().resets);
  // The server needs 2.5 s to answer, so ending within 2 s shows that the refresh stopped waiting
  // and did not merely fail late.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  EXPECT_TRUE(server::detail::offer_state().by_symbol.empty());
  EXPECT_FALSE(server::detail::offer_state().fetching);

  b.on("index.json", slow(listing({"GBPUSD"}), 2.5));
  servers(a, {&b});
  EXPECT_THROW(server::detail::index_from_any(), net::Offline);
  // Still counted from the first start: the lone refresh and the race together take less time than
  // a single answer would.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));
  // Keeps both servers alive until the abandoned requests have had their answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the late answers come in
}

TEST_F(Offer, AResetDuringARefreshLeavesItsOfferStale) {
  test::FakeHistoryServer a;
  a.on("index.json", slow(listing({"EURUSD"}), 0.4));
  servers(a);
  server::available();
  // Waits until the request has reached the server, so the reset falls within the 0.4 s before its
  // answer.
  ASSERT_TRUE(test::eventually([&] { return a.count("index.json") == 1; }));
  server::reset_available();  // while the refresh waits on the server
  ASSERT_TRUE(test::eventually(idle));
  const server::detail::OfferState s = server::detail::offer_state();
  EXPECT_EQ(s.by_symbol.size(), 1u);  // kept, but stale
  // A time of 0 marks the offer as stale although it has just arrived. The next ask still answers
  // with it, and starts the second refresh, which is dated normally.
  EXPECT_EQ(s.at, 0);
  EXPECT_EQ(server::available().size(), 1u);
  ASSERT_TRUE(test::eventually(idle));
  EXPECT_EQ(a.count("index.json"), 2);
  EXPECT_EQ(server::detail::offer_state().at, NOW);
}

TEST_F(Offer, EveryRaceRefreshesTheServerListOneAtATime) {
  test::FakeHistoryServer a, b;
  a.index(listing({"EURUSD"}));
  b.index(listing({"EURUSD"}));
  test::HttpReply list(
      200, test::signed_list(
               {{"servers", json::array({{{"id", "listed"}, {"url", b.url()}}})}, {"issued", 1}}));
  // Long enough for the list request to be still running when the second race starts. That race
  // has to notice it, or the list would be asked for twice.
  list.delay = 0.8;
  a.on("m.bin", list);
  paths::detail::use_compiled(
      std::vector<paths::detail::CompiledRow>{{"world", "International", a.url()},
                                              {"ir", "Iran server", b.url()}},
      "");
  server::detail::index_from_any();
  server::detail::index_from_any();
  ASSERT_TRUE(test::eventually([] { return endpoints::cached().has_value(); }));
  EXPECT_EQ(a.count("m.bin"), 1);
  EXPECT_EQ(b.count("m.bin"), 0);
  // Held and fresh now: the next race asks for no list.
  server::detail::index_from_any();
  // Gives a list request that should not have been made time to reach a server and be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(a.count("m.bin") + b.count("m.bin"), 1);
}

TEST_F(Offer, AWinnerThatCannotBeNotedStillWins) {
  test::FakeHistoryServer a, b;
  a.index(listing({"EURUSD"}));
  b.index(listing({"EURUSD"}));
  paths::write_config({{"theme", "light"}});
  // No address is typed in this test, so the race runs over these two held servers alone.
  endpoints::detail::remember({{"servers", json::array({{{"id", "s1"}, {"url", a.url()}},
                                                        {{"id", "s2"}, {"url", b.url()}}})},
                               {"fetched", NOW}});
  test::FailingFiles files;
  files.fail_opens_of(paths::config_file(), 1000);  // held open by another program
  // Noting the winner fails because the config cannot be opened, but the listing is returned all
  // the same and the trouble goes to the log once.
  EXPECT_EQ(server::detail::index_from_any().second.at("instruments").size(), 1u);
  EXPECT_EQ(test::log_rows_with("the history server that answered could not be noted").size(), 1u);
}

// The fixture empties the built-in list, and this test types no address and holds no list, so the
// race has nobody to ask and refuses at once.
TEST_F(Offer, NoServerAtAllFailsTheRefresh) {
  try {
    server::detail::index_from_any();
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "there is no history server address in this build");
  }
}

}  // namespace
}  // namespace tolmar
