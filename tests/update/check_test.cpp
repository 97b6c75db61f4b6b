// The update check under a still clock, against own servers A and B and the
// code-hosting mirror M (the compiled-in "world" row), each a fake history
// server serving manifests signed with the test key; and the standing verdict
// this copy gets from what the checks left behind.
#include <gtest/gtest.h>

#include "app/core/version.hpp"
#include "app/update/update.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/listener.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using paths::detail::CompiledRow;

// Where the fake clock starts. Whole seconds of this size are exact in a double, so the tests can
// compare times with EXPECT_EQ.
const double T0 = 1'700'000'000;

// A complete manifest offering `version`. The keys of `extra` replace top-level keys whole and are
// not merged: an `installer` given there loses the default sha256 and bytes. The default size is a
// string with spaces around it, so that a check has to turn " 1234 " into the number 1234.
json release(const std::string& version, json extra = json::object()) {
  json doc = {
      {"version", version},
      {"released", 100},
      {"notes", "Faster"},
      {"notes_fa", "\xd8\xaa\xd9\x86\xd8\xaf"},
      {"installer", {{"as", "Setup.exe"}, {"sha256", std::string(64, 'a')}, {"bytes", " 1234 "}}}};
  for (auto it = extra.begin(); it != extra.end(); ++it) doc[it.key()] = it.value();
  return doc;
}

// The keys in the order the object holds them. The tests compare this with lists that are not
// alphabetical, so they pin the order of the fields as well as their presence.
std::vector<std::string> keys_of(const json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Fixture for the checks: three running fake servers, an address nobody answers, and a clock that
// moves when a test advances it. The version literals in the tests are chosen around 1.1.116, the
// version this copy reports, with 1.1.117 the next one up; they have to move together when that
// version changes.
class Check : public ::testing::Test {
 protected:
  Check() : clock(T0), dead("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/h") {}
  void SetUp() override { use({"a", "b", "m"}); }
  // Both overrides are set through free functions and would outlast the fixture, leaving the next
  // test with the addresses of servers that are gone.
  void TearDown() override {
    paths::detail::use_compiled(std::nullopt, std::nullopt);
    update::detail::use_early(nullptr);
  }

  // The compiled-in servers, by letter: a, b, m (the code-hosting mirror) and
  // x (an own server out of reach).
  void use(const std::vector<std::string>& letters) {
    // Rows go in the order of `letters`, which is the order in which the servers are tried and
    // their problems listed. The row for b ends in a slash and the one for a does not, so the
    // expected installer addresses show that both forms join with a single slash.
    std::vector<CompiledRow> rows;
    for (const std::string& l : letters) {
      if (l == "a") rows.push_back({"a", "A", a.url()});
      if (l == "b") rows.push_back({"b", "B", b.url() + "/"});
      if (l == "x") rows.push_back({"x", "X", dead});
      if (l == "m") rows.push_back({"world", "M", m.url()});
    }
    paths::detail::use_compiled(rows, "");
  }
  void early(bool on) {
    // Captured by value, since the function is called by later checks, after early() has returned.
    update::detail::use_early([on] { return on; });
  }
  // The record that checks leave behind for later ones, as opposed to the answer a single check
  // returns.
  json held() { return update::detail::state(); }
  // Problem texts may name a server by its row's name but must not reveal its port, host or
  // scheme. An answer with no problem passes too, so callers first compare the text itself.
  void no_address_in(const json& answer) {
    const std::string problem = answer.value("problem", "");
    for (test::FakeHistoryServer* s : {&a, &b, &m}) {
      EXPECT_EQ(problem.find(std::to_string(s->http().port())), std::string::npos) << problem;
    }
    EXPECT_EQ(problem.find("127.0.0.1"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("http"), std::string::npos) << problem;
  }

  test::TempProfile profile;
  test::FakeClock clock;
  test::FakeHistoryServer a, b, m;
  std::string dead;
};

// One successful check seen from both sides: the answer handed back and the record stored. Server
// a offers 1.1.117 to a copy at 1.1.116, which is enough to end the search before b is asked.
TEST_F(Check, AnOfferItsShapeAndWhatItWrites) {
  a.manifest("update.json", release("1.1.117"));
  const json answer = update::check();
  EXPECT_EQ(keys_of(answer),
            (std::vector<std::string>{"version", "channel", "installer", "url", "installer_bytes",
                                      "current", "newer", "notes", "notes_fa", "released", "from",
                                      "ok", "checked", "cached"}));
  EXPECT_EQ(answer["version"], "1.1.117");
  EXPECT_EQ(answer["channel"], "everyone");
  EXPECT_EQ(answer["installer"], "Setup.exe");
  EXPECT_EQ(answer["url"], a.url() + "/Setup.exe");
  EXPECT_EQ(answer["installer_bytes"], 1234);
  EXPECT_EQ(answer["current"], "1.1.116");
  EXPECT_EQ(answer["newer"], true);
  EXPECT_EQ(answer["notes_fa"], "\xd8\xaa\xd9\x86\xd8\xaf");
  EXPECT_EQ(answer["released"], 100);
  EXPECT_EQ(answer["from"], "a");
  EXPECT_EQ(answer["checked"], T0);
  EXPECT_EQ(answer["cached"], false);
  EXPECT_EQ(b.total(), 0) << "the first server offered a newer version";

  const json record = held();
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"checked", "succeeded", "last", "asked_early", "manifest",
                                      "manifest_from"}));
  EXPECT_EQ(record["succeeded"], T0);
  // The time of the check stands once, at the top of the record, and is not repeated inside the
  // stored answer.
  EXPECT_FALSE(record["last"].contains("checked"));
  EXPECT_EQ(record["manifest"], release("1.1.117"));
  // The record holds the server's address, where the answer's `from` holds its short name. The
  // standing later builds an installer address from it.
  EXPECT_EQ(record["manifest_from"], a.url());
}

// The name would climb out of the directory it is joined to, so both the name and the address come
// back empty, while the size is still reported.
TEST_F(Check, AnInstallerNameThatIsNoPlainFileNameIsNoInstaller) {
  a.manifest("update.json",
             release("1.1.117", {{"installer", {{"as", "../../run.exe"}, {"bytes", 5}}}}));
  const json answer = update::check();
  EXPECT_EQ(answer["installer"], "");
  EXPECT_EQ(answer["url"], "");
  EXPECT_EQ(answer["installer_bytes"], 5);
}

// Walks the clock through the limits. A plain check is answered from the record after 2 hours and
// asks again after 4. With the second argument set, the record still serves at 10 minutes and no
// longer at 20. The request count at server a proves which answers came from the network.
TEST_F(Check, TheThrottle) {
  a.manifest("update.json", release("1.1.117"));
  update::check();
  const auto asked = [&] { return a.count("update.json"); };
  clock.advance(2 * 3600);
  json cached = update::check();
  EXPECT_EQ(cached["cached"], true);
  EXPECT_EQ(cached["checked"], T0);
  EXPECT_EQ(cached["version"], "1.1.117");
  const std::vector<std::string> keys = keys_of(cached);
  EXPECT_EQ(std::vector<std::string>(keys.end() - 3, keys.end()),
            (std::vector<std::string>{"ok", "checked", "cached"}));
  EXPECT_EQ(asked(), 1);
  EXPECT_EQ(update::check(true)["cached"], false) << "a forced check asks";
  EXPECT_EQ(asked(), 2);
  clock.advance(10 * 60);
  EXPECT_EQ(update::check(false, true)["cached"], true);
  clock.advance(10 * 60);
  EXPECT_EQ(update::check(false, true)["cached"], false);
  EXPECT_EQ(asked(), 3);
  clock.advance(4 * 3600);
  EXPECT_EQ(update::check()["cached"], false);
  EXPECT_EQ(asked(), 4);
  clock.advance(-3600);  // the clock was put back
  // The last check now lies an hour ahead, an age of -3600 seconds. That is below any limit, so
  // without a case of its own the old answer would go on being served until the clock caught up.
  EXPECT_EQ(update::check()["cached"], false);
  EXPECT_EQ(asked(), 5);
}

// A recent answer may be reused just while it still fits this copy. The records written here are
// 60 seconds old, well inside the throttle, so a fresh request can come from the version or
// channel alone.
TEST_F(Check, AnAnswerGivenToAnotherVersionOrChannel) {
  a.manifest("update.json", release("1.1.116"));
  const auto stored = [&](std::string version, std::string current, bool asked_early = false,
                          std::string channel = "everyone") {
    test::put_file(update::detail::state_path(), jsonio::dump(json{{"checked", T0 - 60},
                                                                   {"asked_early", asked_early},
                                                                   {"last",
                                                                    {{"version", version},
                                                                     {"channel", channel},
                                                                     {"current", current},
                                                                     {"newer", true},
                                                                     {"ok", true}}}}));
  };
  stored("1.1.116", "1.1.100");  // this copy was updated to what was offered
  EXPECT_EQ(update::check()["cached"], false);
  // 1.1.120 is still newer than 1.1.116, so the stored offer holds, but `current` has to be
  // brought up from the stored 1.1.100 to the running version.
  stored("1.1.120", "1.1.100");  // an update to a version in between
  const json cached = update::check();
  EXPECT_EQ(cached["cached"], true);
  EXPECT_EQ(cached["current"], "1.1.116");
  EXPECT_EQ(cached["newer"], true);
  stored("1.1.120", "1.1.116", true, "early");  // left the early channel
  EXPECT_EQ(update::check()["cached"], false);
  stored("1.1.120", "1.1.116", false);
  early(true);  // joined it
  EXPECT_EQ(update::check()["cached"], false);
}

// An early copy asks for the early manifest besides everybody's, and takes whichever offer is
// there. The checks are forced so that the throttle doesn't hide the later manifests.
TEST_F(Check, TheEarlyChannel) {
  early(true);
  a.manifest("update.json", release("1.1.117"));
  json answer = update::check(true);
  EXPECT_EQ(answer["channel"], "everyone");
  EXPECT_FALSE(answer.contains("problem")) << "no early manifest is no problem";
  // Records what was asked for, not which channel the offer came from: the answer above is for
  // everyone. The throttle compares this flag with the copy's present channel.
  EXPECT_EQ(held()["asked_early"], true);

  a.manifest("update-early.json", release("1.1.118"));
  answer = update::check(true);
  EXPECT_EQ(answer["channel"], "early");
  EXPECT_EQ(answer["version"], "1.1.118");

  // An early copy whose account part fails asks for everybody's manifest only.
  update::detail::use_early([]() -> bool { throw std::runtime_error("no account part"); });
  EXPECT_EQ(update::check(true)["channel"], "everyone");
  // The two checks before the failure asked for this file once apiece; the one whose early
  // function threw added no request.
  EXPECT_EQ(a.count("update-early.json"), 2);
  early(true);

  use({"x", "a"});
  answer = update::check(true);
  // Two manifests were wanted, yet a server that doesn't answer is reported once and without a
  // file name. Failures of a server that did answer name the file.
  EXPECT_EQ(answer["problem"], "x: did not answer");
  EXPECT_EQ(answer["version"], "1.1.118");
}

// Server a has nothing newer, so the search goes on to b, and b's offer wins although a answered
// first. When both hold 1.1.116 there is nothing to choose between and the first server is named.
TEST_F(Check, WhichServersAreAskedAndWhatTheyOffer) {
  a.manifest("update.json", release("1.1.116"));
  b.manifest("update.json", release("1.1.117"));
  json answer = update::check(true);
  EXPECT_EQ(answer["from"], "b");
  EXPECT_EQ(answer["url"], b.url() + "/Setup.exe");
  EXPECT_EQ(answer["newer"], true);
  EXPECT_EQ(m.total(), 0) << "the code-hosting mirror offers nothing while an own server answers";

  b.manifest("update.json", release("1.1.116"));
  answer = update::check(true);
  EXPECT_EQ(answer["newer"], false);
  EXPECT_EQ(answer["from"], "a");
  EXPECT_EQ(m.total(), 0);
}

// Bad servers ahead of a good one don't fail the check: `ok` stays true and `problem` lists them
// in the order they were tried, joined by semicolons. The page from a comes with status 200, so
// its content is what gets it rejected.
TEST_F(Check, FailuresOnTheWayAreProblemsOfTheOffer) {
  use({"x", "a", "b", "m"});
  a.on("update.json", test::HttpReply(200, "<html>"));
  b.manifest("update.json", release("1.1.117"));
  const json answer = update::check(true);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["problem"], "x: did not answer; a update.json: that is not an update manifest");
  const auto rows = test::log_rows_with("a mirror served something wrong on the way");
  // One row covers the whole check, though two servers failed.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["d"]["said"], answer["problem"]);
  no_address_in(answer);
}

// With a broken and b holding no manifest, the mirror's row is used, and its answer counts as a
// full success: the manifest is stored with its address, and its blocked list, which names
// 1.1.116, takes effect in the standing.
TEST_F(Check, TheCheckInServerWhenNoOwnServerAnswers) {
  a.on("update.json", test::HttpReply(500, "broken"));
  m.manifest("update.json", release("1.1.117", {{"blocked", {"1.1.116"}}}));
  const json answer = update::check(true);
  EXPECT_EQ(answer["from"], "world");
  EXPECT_EQ(answer["url"], m.url() + "/Setup.exe");
  EXPECT_EQ(answer["problem"],
            "a update.json: HTTP 500 Internal Server Error; b update.json: not there");
  EXPECT_EQ(held()["succeeded"], T0);
  EXPECT_EQ(held()["manifest_from"], m.url());
  EXPECT_EQ(update::standing()["state"], "blocked");
  no_address_in(answer);

  // The check-in server's own failures, worded without the file's name.
  m.on("update.json", test::HttpReply(200, "{}"));
  const json failed = update::check(true);
  EXPECT_EQ(failed["problem"],
            "a update.json: HTTP 500 Internal Server Error; b update.json: not there; world: that "
            "is not an update manifest");
  // Marks the offer from the first check being repeated, because this time no server gave a usable
  // manifest.
  EXPECT_EQ(failed["not_now"], true);
}

// A check that reaches nobody repeats the earlier offer and marks it with `not_now`, `problem` and
// `tried`.
TEST_F(Check, NothingAnswersAfterAnEarlierOffer) {
  a.manifest("update.json", release("1.1.117"));
  update::check();
  const json before = held();
  use({"x"});
  clock.advance(60);
  const json answer = update::check(true);
  EXPECT_EQ(keys_of(answer),
            (std::vector<std::string>{"version", "channel", "installer", "url", "installer_bytes",
                                      "current", "newer", "notes", "notes_fa", "released", "from",
                                      "ok", "not_now", "problem", "tried", "checked", "cached"}));
  EXPECT_EQ(answer["version"], "1.1.117");
  EXPECT_EQ(answer["problem"], "x: did not answer");
  EXPECT_EQ(answer["tried"], 1);
  EXPECT_EQ(answer["checked"], T0 + 60);
  const json after = held();
  // The failure moves `checked`, from which the throttle counts, and notes itself beside the
  // stored offer. The offer, its manifest and `succeeded` stay as they were at T0; moving
  // `succeeded` would make a copy that is cut off look freshly checked to the standing.
  EXPECT_EQ(after["last"], before["last"]);
  EXPECT_EQ(after["succeeded"], T0);
  EXPECT_EQ(after["checked"], T0 + 60);
  EXPECT_EQ(after["failed_at"], T0 + 60);
  EXPECT_EQ(after["failure"], "x: did not answer");
  EXPECT_EQ(after["manifest"], before["manifest"]);

  clock.advance(60);
  const json cached = update::check();
  EXPECT_EQ(cached["cached"], true);
  EXPECT_EQ(cached["version"], "1.1.117");
  // The marks of the failed check went into that one answer, not into `last`, so the cached offer
  // comes back without them.
  EXPECT_FALSE(cached.contains("not_now"));
}

// With no earlier offer the failure itself becomes the stored answer. The record then has no
// `succeeded` and no manifest, and the throttle covers failures too: a minute later the same
// problem is served from the record.
TEST_F(Check, NothingAnswersAndNothingIsKnown) {
  use({"x"});
  const json answer = update::check();
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "newer", "current", "problem", "tried",
                                                       "checked", "cached"}));
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["problem"], "x: did not answer");
  EXPECT_EQ(keys_of(held()), (std::vector<std::string>{"checked", "last", "asked_early"}));
  clock.advance(60);
  const json cached = update::check();
  EXPECT_EQ(cached["cached"], true);
  EXPECT_EQ(cached["problem"], "x: did not answer");

  // An offer made on the other channel is no offer to repeat.
  a.manifest("update.json", release("1.1.117"));
  use({"a"});
  update::check(true);
  // The stored offer was made while the copy was on everybody's channel. After the switch it can't
  // stand in for an answer, so the failure replaces it in `last`.
  early(true);
  use({"x"});
  const json other = update::check(true);
  EXPECT_EQ(other["ok"], false);
  EXPECT_EQ(held()["last"]["ok"], false);
}

// An empty server list is told apart from servers that fail: `tried` is 0 here, against 1 for a
// lone server that didn't answer.
TEST_F(Check, NoServerAtAll) {
  use({});
  const json answer = update::check();
  EXPECT_EQ(answer["problem"], "no mirror is set");
  EXPECT_EQ(answer["tried"], 0);
}

// A block must outlive an older manifest served after it. The blocking one is dated 200 and both
// later ones 100, so the date in the manifest counts, not the order of arrival.
TEST_F(Check, AReplayedOlderManifestLeavesABlockedCopyBlocked) {
  a.manifest("update.json", release("1.1.117", {{"blocked", {"1.1.116"}}, {"released", 200}}));
  update::check(true);
  ASSERT_EQ(update::standing()["state"], "blocked");
  a.manifest("update.json", release("1.1.117", {{"released", 100}}));
  update::check(true);
  EXPECT_EQ(update::standing()["state"], "blocked");
  a.manifest("update.json", release("1.1.116"));
  update::check(true);
  EXPECT_EQ(update::standing()["state"], "blocked");
  // The answer does follow the latest check, even though the standing still rests on the blocking
  // manifest.
  EXPECT_EQ(held()["last"]["version"], "1.1.116");
}

// ---- The standing ------------------------------------------------------------

class Standing : public ::testing::Test {
 protected:
  Standing() : clock(T0) {}
  // Writes the record directly, so a verdict can be tested without servers or a check. It replaces
  // the whole file, and nothing carries over from one case to the next.
  void record(json fields) { test::put_file(update::detail::state_path(), jsonio::dump(fields)); }
  test::TempProfile profile;
  test::FakeClock clock;
};

TEST_F(Standing, TheVerdicts) {
  const json ok = {{"state", "ok"}, {"current", "1.1.116"}};
  // A new profile has no record yet, which must not count against the copy.
  EXPECT_EQ(update::standing(), ok);
  const json setup = {{"as", "Setup.exe"}};
  struct Case {
    json held, want;
  };
  // 604800 seconds, the same span as `checkin_days` 7. The cases at T0 - week and one second
  // earlier sit on either side of the limit: exactly seven days is still ok.
  const long long week = 7 * 86400;
  // A manifest counts only with a `succeeded` time. `blocked_below` excludes its own version:
  // 1.1.117 blocks 1.1.116, while 1.1.116 does not. A block's address is built from
  // `manifest_from` and the installer name, else taken from the last answer, else left empty. A
  // block also wins over staleness. A missing, zero, negative or non-numeric `checkin_days` sets
  // no limit, though the string "7" works as 7. A success dated in the future counts as stale, so
  // putting the clock back doesn't extend the time.
  const std::vector<Case> cases = {
      {{{"manifest", {{"blocked", {"1.1.116"}}}}}, ok},
      {{{"succeeded", T0}, {"manifest", {{"version", "1.1.117"}, {"blocked", {" 1.1.116 "}}}}},
       {{"state", "blocked"}, {"current", "1.1.116"}, {"version", "1.1.117"}, {"url", ""}}},
      {{{"succeeded", T0},
        {"manifest_from", "https://a.example/h/"},
        {"last", {{"url", "https://b.example/S.exe"}}},
        {"manifest", {{"version", "1.1.117"}, {"blocked_below", "1.1.117"}, {"installer", setup}}}},
       {{"state", "blocked"},
        {"current", "1.1.116"},
        {"version", "1.1.117"},
        {"url", "https://a.example/h/Setup.exe"}}},
      {{{"succeeded", T0},
        {"manifest_from", "https://a.example/h/"},
        {"last", {{"url", "https://b.example/S.exe"}}},
        {"manifest", {{"version", "1.1.117"}, {"blocked_below", "1.1.117"}}}},
       {{"state", "blocked"},
        {"current", "1.1.116"},
        {"version", "1.1.117"},
        {"url", "https://b.example/S.exe"}}},
      {{{"succeeded", T0}, {"manifest", {{"version", "1.1.116"}, {"blocked_below", "1.1.116"}}}},
       ok},
      {{{"succeeded", T0 - 2 * week},
        {"manifest", {{"version", "1.1.117"}, {"blocked", {"1.1.116"}}, {"checkin_days", 7}}}},
       {{"state", "blocked"}, {"current", "1.1.116"}, {"version", "1.1.117"}, {"url", ""}}},
      {{{"succeeded", T0 - 2 * week}, {"manifest", {{"version", "1.1.117"}}}}, ok},
      {{{"succeeded", T0 - 2 * week}, {"manifest", {{"version", "1.1.117"}, {"checkin_days", 0}}}},
       ok},
      {{{"succeeded", T0 - 2 * week}, {"manifest", {{"version", "1.1.117"}, {"checkin_days", -3}}}},
       ok},
      {{{"succeeded", T0 - 2 * week},
        {"manifest", {{"version", "1.1.117"}, {"checkin_days", "soon"}}}},
       ok},
      {{{"succeeded", T0 - week}, {"manifest", {{"version", "1.1.117"}, {"checkin_days", 7}}}}, ok},
      {{{"succeeded", T0 - week - 1}, {"manifest", {{"version", "1.1.117"}, {"checkin_days", 7}}}},
       {{"state", "stale"}, {"current", "1.1.116"}, {"days", 7}, {"since", T0 - week - 1}}},
      {{{"succeeded", T0 + 60}, {"manifest", {{"version", "1.1.117"}, {"checkin_days", 7}}}},
       {{"state", "stale"}, {"current", "1.1.116"}, {"days", 7}, {"since", T0 + 60}}},
      {{{"succeeded", T0 - week - 1},
        {"manifest", {{"version", "1.1.117"}, {"checkin_days", "7"}}}},
       {{"state", "stale"}, {"current", "1.1.116"}, {"days", 7}, {"since", T0 - week - 1}}},
  };
  for (const Case& c : cases) {
    record(c.held);
    EXPECT_EQ(update::standing(), c.want) << c.held;
  }
  // A record that can't be parsed gives the same verdict as no record.
  test::put_file(update::detail::state_path(), "not json");
  EXPECT_EQ(update::standing(), ok);
}

}  // namespace
}  // namespace tolmar
