// The history-server routes over real sockets, and the history servers at
// work behind the instrument list: compiled-in rows, the offer race, the
// signed list held and leading the table from then on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/log/threads.hpp"
#include "app/mirror/endpoints.hpp"
#include "app/mirror/offer.hpp"
#include "app/mirror/servers.hpp"
#include "app/profile/paths.hpp"
#include "app/platform/files.hpp"
#include "app/routes/market.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/signer.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

// Whether a thread of that name runs in this process now.
bool running(const std::string& name) {
  const std::vector<std::string> names = test::thread_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Counts how often the signed list's refresher opens the held list.
class HeldListLooks : public platform::FileOps {
 public:
  HeldListLooks() { platform::set_files(this); }
  ~HeldListLooks() override { platform::set_files(nullptr); }
  int open(const std::string& path, int flags, unsigned mode) override {
    if (path == endpoints::cache_path() && threads::current_name() == "server-list") ++count_;
    return FileOps::open(path, flags, mode);
  }
  int count() const { return count_.load(); }

 private:
  std::atomic<int> count_{0};
};

class MirrorRoutes : public ::testing::Test {
 protected:
  MirrorRoutes() {
    server::detail::forget_offer();
    paths::detail::use_compiled(std::vector<paths::detail::CompiledRow>{}, "");
  }
  ~MirrorRoutes() override {
    EXPECT_TRUE(test::eventually([] { return !server::detail::offer_state().fetching; }));
    server::detail::forget_offer();
    paths::detail::use_compiled(std::nullopt, std::nullopt);
  }
  test::Answer post(const json& body) {
    return srv_.ask("POST", "/api/mirror", jsonio::dump(body));
  }
  static json setting(const char* key) {
    const json c = paths::read_config();
    return c.contains(key) ? c.at(key) : json("(none)");
  }

  test::TempProfile profile_;
  test::FakeClock clock_{1'800'000'000};
  test::RoutedServer srv_;
};

TEST_F(MirrorRoutes, PostChangesTheChoiceAndAlwaysResetsTheOffer) {
  const std::uint64_t resets = server::detail::offer_state().resets;
  test::Answer a = post(json::object());
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"url": "", "mirrors": [], "choice": "auto"})");
  EXPECT_EQ(server::detail::offer_state().resets, resets + 1);

  a = post({{"url", " https://Typed.example/path/ "}});
  EXPECT_EQ(body_of(a), (json{{"url", "https://Typed.example/path"},
                              {"mirrors", json::array({{{"id", "custom"},
                                                        {"name", "Typed in by hand"},
                                                        {"url", "https://Typed.example/path"}}})},
                              {"choice", "auto"}}));
  EXPECT_EQ(post({{"choice", "custom"}}).status, 200);
  EXPECT_EQ(setting("mirror_choice"), "custom");
  EXPECT_EQ(body_of(post({{"choice", nullptr}})).at("choice"), "auto");

  const struct {
    json body;
    std::string error;
    json mirror;  // what stays stored
  } refused[] = {
      {{{"url", "ftp://x.example"}},
       "a mirror is a web address, starting http:// or https://",
       "https://Typed.example/path"},
      {{{"url", 5}}, "That was not readable.", "https://Typed.example/path"},
      {{{"choice", true}}, "That was not readable.", "https://Typed.example/path"},
      {{{"choice", "nope"}}, "no history server called 'nope'", "https://Typed.example/path"},
      // A refused choice leaves the address of the same request stored.
      {{{"url", "https://second.example"}, {"choice", "nope"}},
       "no history server called 'nope'",
       "https://second.example"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(jsonio::dump(r.body));
    const std::uint64_t before = server::detail::offer_state().resets;
    a = post(r.body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(body_of(a).at("error"), r.error);
    EXPECT_EQ(setting("mirror"), r.mirror);
    // The offer is reset only when an address was stored.
    EXPECT_EQ(server::detail::offer_state().resets, before + (r.body.size() == 2 ? 1 : 0));
  }
  EXPECT_EQ(setting("mirror_choice"), "auto");

  a = post({{"url", ""}});
  EXPECT_EQ(body_of(a).at("mirrors"), json::array());
  EXPECT_EQ(setting("mirror"), "");
}

TEST_F(MirrorRoutes, GetShowsTheListingOfTheServerInUse) {
  // No server: nothing is asked.
  test::Answer a = srv_.ask("GET", "/api/mirror");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"url": "", "instruments": []})");

  test::FakeHistoryServer history;
  history.index(
      {{"format", 2}, {"url", "listed"}, {"instruments", json::array({{{"symbol", "EURUSD"}}})}});
  paths::set_mirror(history.url() + "/");
  a = srv_.ask("GET", "/api/mirror");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, R"({"url": "listed", "format": 2, "instruments": [{"symbol": "EURUSD"}]})");
  EXPECT_EQ(history.count("index.json"), 1);

  const test::Answer head = srv_.ask("HEAD", "/api/mirror");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(a.body.size()));
  EXPECT_EQ(head.body, "");

  // A listing of many members is answered whole, in its order after the
  // address.
  std::string wide = R"({"instruments": [])";
  for (int i = 0; i < 100'000; ++i)
    wide += ", \"m" + std::to_string(i) + "\": " + std::to_string(i);
  history.on("index.json", test::HttpReply(200, wide + "}"));
  a = srv_.ask("GET", "/api/mirror");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.starts_with(R"({"url": ")" + history.url() +
                                 R"(", "instruments": [], "m0": 0, "m1": 1, )"))
      << a.body.substr(0, 100);
  EXPECT_TRUE(a.body.ends_with(R"("m99998": 99998, "m99999": 99999})"));
  EXPECT_EQ(body_of(a).size(), 100'002u);

  // A byte every 0.9 s: the listing's deadline, a minute, here cut to 3 s.
  const test::ShortDeadlines quick(0.05);
  test::HttpReply dripping(200, std::string(10, ' '));
  dripping.drip = 0.9;
  const struct {
    test::HttpReply reply;
    std::string error;
  } failing[] = {
      {test::HttpReply(404, ""),
       "Nothing published at that address yet. Either the address is wrong, or the "
       "publisher's first update has not finished \u2014 that one takes a while. Try "
       "again in an hour."},
      {test::HttpReply(200, "[]"),
       "The history server sent something this copy cannot read. Try again later."},
      {test::HttpReply(200, std::string(17u << 20, ' ')),
       "The history server sent a list far larger than any real one, so this copy did not read "
       "it. Try again later."},
      {test::HttpReply(500, ""),
       "The download stopped and could not be finished. Try again; everything fetched "
       "so far is kept."},
      {dripping,
       "The server sent too slowly and was given up on. Try again later; everything fetched so "
       "far is kept."},
  };
  for (const auto& f : failing) {
    history.on("index.json", f.reply);
    a = srv_.ask("GET", "/api/mirror");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(body_of(a).at("error"), f.error);
  }

  // The network down: a sentence for the person, no address, no fault.
  paths::set_mirror("http://127.0.0.1:" + std::to_string(test::closed_port()));
  a = srv_.ask("GET", "/api/mirror");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(body_of(a).at("error"),
            "No connection. Check the internet and press Download again; everything fetched so far "
            "is kept.");
  EXPECT_EQ(a.body.find("127.0.0.1"), std::string::npos);

  EXPECT_EQ(srv_.ask("GET", "/api/mirror/get").status, 404);
}

TEST_F(MirrorRoutes, CompiledServersFillTheOfferAndTheSignedListLeadsFromThen) {
  test::FakeHistoryServer world, ir, listed;
  world.on("index.json", test::HttpReply(503, ""));
  test::HttpReply ir_index(
      200, jsonio::dump({{"format", 2},
                         {"instruments",
                          json::array({{{"symbol", "EURUSD"},
                                        {"bytes", 4096},
                                        {"bars", 99},
                                        {"first", 1600000000},
                                        {"last", 1700000000},
                                        {"ticks_from", "soon"}},
                                       {{"symbol", "XAUUSD"}, {"bytes", -5}, {"bars", 1.5}}})}}));
  ir_index.delay = 0.2;
  ir.on("index.json", ir_index);
  world.signed_list(
      {{"servers", json::array({{{"id", "new"}, {"name", "New"}, {"url", listed.url()}}})},
       {"issued", 3}});
  ir.signed_list({{"servers", json::array()}, {"issued", 9}});
  paths::detail::use_compiled(
      std::vector<paths::detail::CompiledRow>{{"world", "International", world.url()},
                                              {"ir", "Iran server", ir.url()}},
      "");

  auto rows = [&] {
    std::map<std::string, json> by_symbol;
    const json answer = body_of(srv_.ask("GET", "/api/instruments"));
    for (const json& row : answer.at("instruments")) {
      by_symbol[row.at("symbol").get<std::string>()] = row;
    }
    return by_symbol;
  };
  EXPECT_FALSE(rows().at("EURUSD").at("offered"));  // the first list answers at once
  ASSERT_TRUE(test::eventually([] { return !server::detail::offer_state().fetching; }));
  ASSERT_TRUE(test::eventually([] { return endpoints::cached().has_value(); }));

  const auto after = rows();
  const json& eurusd = after.at("EURUSD");
  EXPECT_TRUE(eurusd.at("offered"));
  EXPECT_EQ(eurusd.at("offered_bytes"), 4096);
  EXPECT_EQ(eurusd.at("offered_bars"), 99);
  EXPECT_EQ(eurusd.at("offered_first"), 1600000000);
  EXPECT_EQ(eurusd.at("offered_last"), 1700000000);
  EXPECT_EQ(eurusd.at("ticks_from"), nullptr);  // not a whole number
  const json& gold = after.at("XAUUSD");
  EXPECT_TRUE(gold.at("offered"));
  EXPECT_EQ(gold.at("offered_bytes"), 0);
  EXPECT_EQ(gold.at("offered_bars"), 0);
  EXPECT_EQ(setting("mirror_ok"), "ir");

  // The list came from the first compiled-in server whose list verified,
  // once, and its server now leads the table.
  EXPECT_EQ(world.count("m.bin"), 1);
  EXPECT_EQ(ir.count("m.bin"), 0);
  EXPECT_EQ(endpoints::cached()->at("issued"), 3);
  const std::vector<paths::MirrorEntry> table = paths::mirrors();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[0].id, "new");
  EXPECT_EQ(table[0].url, listed.url());
  EXPECT_EQ(paths::mirror_order()[0].id, "ir");  // the one that delivered, then the rest
  EXPECT_EQ(paths::mirror_order()[1].id, "new");

  // Fresh for a day: later races ask for no list. Each race starts a thread
  // that looks at the held list and asks only when it is stale; once that
  // thread has looked and is gone, any question it would ask was asked.
  ASSERT_TRUE(test::eventually([] { return !running("server-list"); }));
  const HeldListLooks looks;
  server::reset_available();
  rows();
  ASSERT_TRUE(test::eventually([&] {
    return !server::detail::offer_state().fetching && looks.count() > 0 && !running("server-list");
  }));
  EXPECT_EQ(world.count("m.bin") + ir.count("m.bin"), 1);
}

}  // namespace
}  // namespace tolmar
