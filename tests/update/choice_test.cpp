// Withdrawals, the two server orders, the names a copy asks, one bounded
// request against a fake server, and which manifest a copy believes.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/core/version.hpp"
#include "app/net/net.hpp"
#include "app/update/update.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using paths::MirrorEntry;
using paths::detail::CompiledRow;

// Rows hold a manifest and whether it withdraws the running version. An exact entry counts once
// its outer spaces are trimmed. The prefix "1.1", the number 1116, "v1.1.116" and a bare string in
// place of the list do not match, and an odd shape answers false instead of throwing.
TEST(Withdrawals, WhatBlocksThisCopy) {
  // The rows below are written around this version, so a version bump stops the test here and the
  // rows have to be moved along with it.
  ASSERT_EQ(version::VERSION, "1.1.116");
  struct Case {
    json manifest;
    bool blocked;
  };
  // blocked_below is a strict bound: 1.1.116 is blocked below 1.1.117 but not below 1.1.116. "1.2"
  // would lie above the running version if it were padded to 1.2.0, yet it blocks nothing: the
  // bound has to be a full three-part version.
  const std::vector<Case> cases = {
      {{{"blocked", {"1.1.116"}}}, true},
      {{{"blocked", {"1.0.0", " 1.1.116 "}}}, true},
      {{{"blocked", {"1.1"}}}, false},
      {{{"blocked", {1116}}}, false},
      {{{"blocked", {"v1.1.116"}}}, false},
      {{{"blocked", "1.1.116"}}, false},
      {{{"blocked", {{"1.1.116", 1}}}}, false},
      {{{"blocked_below", "1.1.117"}}, true},
      {{{"blocked_below", " 1.2.0 "}}, true},
      {{{"blocked_below", "1.1.116"}}, false},
      {{{"blocked_below", 123}}, false},
      {{{"blocked_below", "123"}}, false},
      {{{"blocked_below", "1.2"}}, false},
      {{{"blocked_below", nullptr}}, false},
      {json::object(), false},
      {json::array(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(update::is_blocked(c.manifest), c.blocked) << c.manifest;
  // The second argument takes the place of the running version.
  EXPECT_TRUE(update::is_blocked({{"blocked", {"2.0.0"}}}, "2.0.0"));
  // Both fields come out cleaned: the entries are trimmed, "x" is dropped as no version, and the
  // repeated 1.0.1 is kept once.
  const auto b =
      update::detail::blocks({{"blocked", {" 1.0.1", "x", "1.0.1"}}, {"blocked_below", "1.0.0 "}});
  EXPECT_EQ(b.exact, (std::vector<std::string>{"1.0.1"}));
  EXPECT_EQ(b.below, "1.0.0");
}

class UpdateServers : public ::testing::Test {
 protected:
  // The compiled table is shared by the whole process. TearDown runs after a failed assertion too,
  // so a table set by one test does not reach the next.
  void TearDown() override { paths::detail::use_compiled(std::nullopt, std::nullopt); }
};

// The two orders divide one list by host. Entries on the host of the "world" row go to the
// check-in order and the rest to the update order, each in list order.
TEST_F(UpdateServers, TheUpdateOrderAndTheCheckInOrder) {
  paths::detail::use_compiled(std::vector<CompiledRow>{
      {"world", "International", "https://github.example/o/r/releases/download/h"},
      {"ir", "Iran server", "https://ir.example/h"}});
  const MirrorEntry a{"a", "A", "https://a.example/h"};
  const MirrorEntry b{"b", "B", "https://b.example/h/"};
  const MirrorEntry m{"world", "M", "https://github.example/o/r/releases/download/h"};
  // These three probe the host match: a subdomain counts as the code hosting mirror, while the
  // host's name inside a path, or as the tail of a longer name without a dot before it, does not.
  const MirrorEntry sub{"s", "S", "https://objects.github.example/x"};
  const MirrorEntry lookalike{"l", "L", "https://a.example/github.example/x"};
  const MirrorEntry longer{"g", "G", "https://notgithub.example/x"};
  using List = std::vector<MirrorEntry>;
  EXPECT_EQ(update::update_order(List{a, m, b}), (List{a, b}));
  EXPECT_EQ(update::checkin_order(List{a, m, b}), (List{m}));
  // With nothing but the code hosting mirror, the update order falls back to it, and the check-in
  // order then stays empty so that one entry is not in both.
  EXPECT_EQ(update::update_order(List{m}), (List{m}));
  EXPECT_EQ(update::checkin_order(List{m}), List{});
  EXPECT_EQ(update::update_order(List{a}), (List{a}));
  EXPECT_EQ(update::checkin_order(List{a}), List{});
  EXPECT_EQ(update::update_order(List{}), List{});
  EXPECT_EQ(update::checkin_order(List{}), List{});
  EXPECT_EQ(update::update_order(List{sub, lookalike, longer}), (List{lookalike, longer}));
  EXPECT_EQ(update::checkin_order(List{sub, lookalike, longer}), (List{sub}));
  // Without a list: the table of the settings and the compiled-in rows.
  test::TempProfile profile;
  // The compiled "world" row is on the code hosting host, so the update order is left with "ir"
  // and the check-in order with one entry.
  EXPECT_EQ(update::update_order(), (List{{"ir", "Iran server", "https://ir.example/h"}}));
  EXPECT_EQ(update::checkin_order().size(), 1u);
}

TEST_F(UpdateServers, WithoutAWorldRowNoEntryIsTheCodeHostingMirror) {
  // The second argument carries the very address of the entry below, and still does not mark it:
  // the "world" row alone decides.
  paths::detail::use_compiled(
      std::vector<CompiledRow>{{"ir", "Iran server", "https://ir.example/h"}},
      "https://github.example/x");
  const MirrorEntry m{"m", "M", "https://github.example/x"};
  EXPECT_FALSE(update::detail::is_code_hosting(m));
  // The port is part of the comparison and the path is not: 4000 with another path matches, 4001
  // does not.
  paths::detail::use_compiled(std::vector<CompiledRow>{{"world", "W", "http://127.0.0.1:4000/x"}});
  EXPECT_TRUE(update::detail::is_code_hosting({"m", "", "http://127.0.0.1:4000/other"}));
  EXPECT_FALSE(update::detail::is_code_hosting({"a", "", "http://127.0.0.1:4001/x"}));
}

TEST(Channel, NamesAndTheEarlyQuestion) {
  // Order matters here: the early manifest is asked for before the regular one.
  EXPECT_EQ(update::manifests_for(true),
            (std::vector<std::string>{"update-early.json", "update.json"}));
  EXPECT_EQ(update::manifests_for(false), (std::vector<std::string>{"update.json"}));
  EXPECT_FALSE(update::on_early_channel());  // nobody can sign in yet
  update::detail::use_early([] { return true; });
  EXPECT_TRUE(update::on_early_channel());
  // A question that throws counts as "no", so a damaged account record leaves the copy on the
  // regular channel and does not break the update check.
  update::detail::use_early(
      []() -> bool { throw std::runtime_error("the account record is damaged"); });
  EXPECT_FALSE(update::on_early_channel());
  // The question is process-wide state, so it has to be cleared before other tests run.
  update::detail::use_early(nullptr);
}

TEST(Choice, WhereTheInstallerComesFrom) {
  const auto with = [](json installer) {
    return json{{"version", "1.1.117"}, {"installer", installer}};
  };
  // Both trailing slashes go before the name is joined with a single one.
  EXPECT_EQ(update::where_to_get_it(with({{"as", "Setup.exe"}}), "https://a.example/h//"),
            "https://a.example/h/Setup.exe");
  // The space stays as it is; this function does no percent-encoding.
  EXPECT_EQ(update::where_to_get_it(with({{"as", "Setup 1.exe"}}), "https://a.example/h"),
            "https://a.example/h/Setup 1.exe");
  // The name has to be one plain file name. Empty or missing names, either kind of slash, "." and
  // "..", a control character and a non-string all give an empty address, not an exception.
  for (const json& bad :
       {json{{"as", ""}}, json::object(), json{{"as", "../x.exe"}}, json{{"as", "a\\b.exe"}},
        json{{"as", "."}}, json{{"as", ".."}}, json{{"as", "x\n.exe"}}, json{{"as", 5}}}) {
    EXPECT_EQ(update::where_to_get_it(with(bad), "https://a.example/h"), "") << bad;
  }
  EXPECT_EQ(update::where_to_get_it({{"version", "1.1.117"}}, "https://a.example/h"), "");
}

// better(candidate, its file name, best so far) tells whether the candidate takes over. The higher
// version wins whichever file it came from; the file name and the release time matter only between
// equal versions.
TEST(Choice, WhichManifestWins) {
  using update::detail::better;
  using update::detail::Choice;
  const auto m = [](std::string v, json released = nullptr) {
    json doc = {{"version", v}};
    // A null leaves the key out altogether, so the rows without a time test a missing field.
    if (!released.is_null()) doc["released"] = released;
    return doc;
  };
  const std::string all = "update.json", early = "update-early.json";
  EXPECT_TRUE(better(m("1.0.0"), all, std::nullopt));
  EXPECT_TRUE(better(m("1.1.117"), early, Choice(m("1.1.116"), all)));
  EXPECT_FALSE(better(m("1.1.115"), all, Choice(m("1.1.116"), early)));
  // A leading zero does not make a version newer.
  EXPECT_FALSE(better(m("1.1.0116"), all, Choice(m("1.1.116"), all)));
  // At equal versions the manifest for everyone beats the early one, in whichever order they
  // arrive.
  EXPECT_TRUE(better(m("1.1.116"), all, Choice(m("1.1.116"), early)));
  EXPECT_FALSE(better(m("1.1.116"), early, Choice(m("1.1.116"), all)));
  EXPECT_TRUE(better(m("1.1.116", 200), all, Choice(m("1.1.116", 100), all)));
  EXPECT_FALSE(better(m("1.1.116", 100), all, Choice(m("1.1.116", 200), all)));
  // A full tie keeps the one already held.
  EXPECT_FALSE(better(m("1.1.116", 100), all, Choice(m("1.1.116", 100), all)));
}

TEST(Choice, ReleasedReadLeniently) {
  // Fractions are cut toward zero (200.7 gives 200, -3.9 gives -3). A string has to be a whole
  // number after trimming, so "12.5" gives 0 and not 12. Whatever cannot be read counts as 0.
  const std::vector<std::pair<json, long long>> cases = {
      {200, 200},   {"200", 200}, {200.7, 200}, {" -7 ", -7},          {true, 1},   {false, 0},
      {nullptr, 0}, {"soon", 0},  {"", 0},      {json::array({1}), 0}, {"12.5", 0}, {-3.9, -3},
  };
  for (const auto& [value, want] : cases) {
    EXPECT_EQ(update::detail::released({{"released", value}}), want) << value;
  }
  EXPECT_EQ(update::detail::released({{"version", "1.0.0"}}), 0);
}

// keeps(remembered, offered) is true when the remembered manifest stays. A remembered value
// without a usable version gives way to the offer.
TEST(Choice, WhenTheRememberedManifestStays) {
  using update::detail::keeps;
  const auto m = [](std::string v, long long released, bool blocks_me = false) {
    json doc = {{"version", v}, {"released", released}};
    if (blocks_me) doc["blocked"] = {"1.1.116"};
    return doc;
  };
  EXPECT_FALSE(keeps(nullptr, m("1.1.116", 1)));
  EXPECT_FALSE(keeps(json{{"released", 5}}, m("1.1.116", 1)));
  EXPECT_FALSE(keeps(json{{"version", ""}}, m("1.1.116", 1)));
  EXPECT_FALSE(keeps("1.1.117", m("1.1.116", 1)));
  EXPECT_TRUE(keeps(m("1.1.117", 1), m("1.1.116", 1)));
  EXPECT_FALSE(keeps(m("1.1.116", 1), m("1.1.117", 1)));
  EXPECT_FALSE(keeps(m("1.1.116", 100), m("1.1.116", 200)));
  // At equal versions an offer released earlier (50 against 100) cannot replace the remembered
  // one.
  EXPECT_TRUE(keeps(m("1.1.116", 100), m("1.1.116", 50)));
  // With version and time equal, a withdrawal decides: a remembered one is not undone by an offer
  // that lacks it, and an offered one gets in. Without that difference the offer is taken.
  EXPECT_TRUE(keeps(m("1.1.116", 100, true), m("1.1.116", 100)));
  EXPECT_FALSE(keeps(m("1.1.116", 100, true), m("1.1.116", 100, true)));
  EXPECT_FALSE(keeps(m("1.1.116", 100), m("1.1.116", 100)));
  EXPECT_FALSE(keeps(m("1.1.116", 100), m("1.1.116", 100, true)));
}

// ---- One request against a fake ---------------------------------------------

TEST(Ask, AsksForNoMoreThanItTakes) {
  test::TempProfile profile;
  test::FakeHistoryServer server;
  server.on("update.json", test::HttpReply(200, std::string(update::MANIFEST_MOST, 'x')));
  // One byte past the limit. A server may ignore the Range header and send everything, so the size
  // has to be checked on what arrives as well.
  server.on("update-early.json", test::HttpReply(200, std::string(update::MANIFEST_MOST + 1, 'x')));
  server.on("empty.json", test::HttpReply(200, ""));
  EXPECT_EQ(update::detail::ask(server.url_of("update.json")).size(), update::MANIFEST_MOST);
  // Range ends are inclusive, so 0-262143 asks for 262144 bytes.
  EXPECT_EQ(server.http().requests().front().header("Range"), "bytes=0-262143");
  try {
    update::detail::ask(server.url_of("update-early.json"));
    ADD_FAILURE() << "a body past the limit was taken";
  } catch (const Refusal& e) {
    EXPECT_EQ(e.what(), update::TOO_LARGE_SAID);
  }
  // An empty body is an answer, not a failure; judging it is left to the caller.
  EXPECT_EQ(update::detail::ask(server.url_of("empty.json")), "");
  EXPECT_EQ(server.count("update.json"), 1) << "one attempt";
}

TEST(Ask, TheNetworkClientsFailuresComeOutUnwrapped) {
  test::TempProfile profile;
  test::FakeHistoryServer server;
  server.on("gone.json", test::HttpReply(404, "no"));
  server.on("refused.json", test::HttpReply(451, "no"));
  // No reply is registered under this name, and it ends in the same exception as the explicit 404
  // below.
  EXPECT_THROW(update::detail::ask(server.url_of("missing.json")), net::NotFound);
  EXPECT_THROW(update::detail::ask(server.url_of("gone.json")), net::NotFound);
  EXPECT_THROW(update::detail::ask(server.url_of("refused.json")), net::Blocked);
  EXPECT_THROW(
      update::detail::ask("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x"),
      net::Offline);
}

// How many request threads of the update check this process runs now.
int request_threads() {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // Linux keeps at most 15 characters of a thread name, which "update-manifest" just fills, and
    // comm ends with a newline. A longer name would be cut and no longer match here.
    if (test::read_file(task.path() / "comm") == "update-manifest\n") ++n;
  }
  return n;
}

TEST(Ask, AServerThatHoldsItsAnswerPastTheDeadlineDidNotAnswer) {
  test::TempProfile profile;
  test::FakeClock clock;  // the deadline is a real wait: a still clock does not stretch it
  const test::ShortDeadlines quick(0.1);  // 0.6 s in place of 6
  test::FakeHistoryServer server;
  test::HttpReply silent(200, "{}");
  silent.delay = update::LOOK_TIMEOUT + 1;
  // A head at once, then the body a byte at a time: never still long enough
  // for the stall limit.
  test::HttpReply dripping(200, std::string(60, ' '));
  // Sixty bytes 0.1 s apart take about 6 s, ten times the shortened deadline, though no single gap
  // is long. Only a limit on the whole answer can end this request.
  dripping.drip = 0.1;
  for (const auto& [name, reply] :
       {std::pair{"silent.json", silent}, {"dripping.json", dripping}}) {
    server.on(name, reply);
    try {
      update::detail::ask(server.url_of(name));
      ADD_FAILURE() << name << ": a late answer was waited for";
    } catch (const net::Offline& e) {
      EXPECT_EQ(e.what(), update::LATE_SAID) << name;
      // Rethrowing a null exception_ptr is undefined, so the test stops here if there is no cause.
      ASSERT_TRUE(e.cause()) << name;
      try {
        std::rethrow_exception(e.cause());
      } catch (const OsError& timeout) {
        // The text names the unscaled 6 s, although the wait was cut to 0.6 s.
        EXPECT_STREQ(timeout.what(), "no whole answer in 6 s");
        EXPECT_EQ(timeout.err(), ETIMEDOUT);
      }
    }
    // The request ended with the answer: nothing of it is left holding a
    // connection, and no thread of it runs on.
    EXPECT_EQ(test::connections_to(server.http().port()), 0) << name;
    EXPECT_EQ(request_threads(), 0) << name;
  }
}

}  // namespace
}  // namespace tolmar
