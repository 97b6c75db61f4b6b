// The fault-report sender against a fake report server on 127.0.0.1, over a
// temporary data root: what a pass gathers and sends, what leaves scrubbed,
// how sent.json keeps the faults sent and the switch, and the waits between
// looks.
#include "app/report/report.hpp"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/log/log.hpp"
#include "app/net/net.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::FakeHttp;
using test::HttpReply;

// A fault row as the log writes it.
json fault(const std::string& mark, double t, const std::string& msg = "it broke") {
  // A pass takes a row as a fault only when lvl is exactly "error" and d holds a non-empty mark.
  // This row meets both rules, and the not_faults rows further down each break one of them.
  return {{"t", t}, {"src", "app"}, {"lvl", "error"}, {"area", "test"}, {"msg", msg}, {"d", {{"mark", mark}}}};
}
// With no d and no mark this row is not a fault by itself, but it still goes out as one of the
// events around a fault.
json info_row(double t, const std::string& msg = "fine") {
  return {{"t", t}, {"src", "app"}, {"lvl", "info"}, {"area", "test"}, {"msg", msg}};
}

// The fixture gives each test its own profile, its own fake server and an address variable that
// points at that server, then restarts the sender so that it works with them.
class Reports : public ::testing::Test {
 protected:
  Reports() {
    server.on("/v1/fault", HttpReply{200, "{}"});
    // The members are already built here, so the restart picks up the address that home_ has set.
    // The argument is the time-out of a report in seconds.
    report::detail::restart(3);
  }
  // The destructor body runs before the members go, so the sender is reset while the profile and
  // the fake server still exist.
  ~Reports() override { report::detail::restart(); }

  // Writes rows into the log as they stand, unscrubbed.
  void plant(const std::vector<json>& rows) {
    // The folder is made first because opening a stream does not create directories. The append
    // mode keeps the rows already in the log, so a test can plant again between passes.
    fs::create_directories(log::folder());
    std::ofstream out(log::path(), std::ios::binary | std::ios::app);
    for (const json& r : rows) out << jsonio::dump(r) << "\n";
  }
  // The text is written raw, which lets a test store a sent.json that is garbled or not an object.
  void put_state(const std::string& raw) { test::put_file(report::detail::state_path(), raw); }
  json state() { return report::detail::read_state(); }
  // The reports the fake took, as JSON.
  std::vector<json> received() {
    std::vector<json> out;
    for (const test::HttpRequest& r : server.requests()) {
      // An unreadable body becomes a null entry instead of being dropped, so the length of the
      // list stays the number of posts.
      if (r.path == "/v1/fault") out.push_back(jsonio::parse(r.body).value_or(json()));
    }
    return out;
  }
  std::vector<std::string> marks() {
    std::vector<std::string> out;
    for (const json& r : received()) out.push_back(r.value("mark", ""));
    return out;
  }

  // The order of the members matters: server has to be built before home_ asks it for its URL, and
  // home_ is destroyed before the server is.
  test::TempProfile profile;
  test::NetSandbox sandbox;
  FakeHttp server;
  test::ScopedEnv home_{std::string(report::HOME_VAR), server.url("")};
};

TEST_F(Reports, APassSendsEachUnsentFaultOnceOldestFirstInThePartsOrder) {
  std::vector<json> rows;
  rows.push_back(info_row(1000));
  // The fraction in the time is on purpose: the key kept for this fault ends in 1001, not 1001.75.
  rows.push_back(fault("Refusal@shots.cpp:save", 1001.75, "نمودار ذخیره نشد"));
  for (int i = 0; i < 60; ++i) rows.push_back(info_row(1002 + i, "row " + std::to_string(i)));
  rows.push_back(fault("TypeError@chart.js:12", 1100));
  rows.push_back({{"t", 1101}, {"lvl", "error"}, {"area", "x"}, {"msg", "no mark"}});
  // This is counted before planting, since such rows fall into the first fault's window and have
  // to be part of the expected size.
  const std::size_t already = log::tail(400).size();  // rows the start itself wrote
  plant(rows);

  // The expected system words are worked out here from uname rather than taken from the sender,
  // and are cut to the same 64 bytes.
  utsname u{};
  ASSERT_EQ(::uname(&u), 0);
  const std::string host = u.nodename;
  const std::string system_words =
      text::cut(std::string(u.sysname) + "-" + u.release + "-" + u.version, 64);
  ASSERT_FALSE(system_words.empty());

  EXPECT_EQ(report::send_now(), 2);
  ASSERT_EQ(marks(), (std::vector<std::string>{"Refusal@shots.cpp:save", "TypeError@chart.js:12"}));
  const std::vector<json> got = received();
  for (const json& r : got) {
    std::vector<std::string> names;
    // The names are gathered by iterating, so the check covers the order of the fields as well as
    // their presence.
    for (auto it = r.begin(); it != r.end(); ++it) names.push_back(it.key());
    EXPECT_EQ(names, (std::vector<std::string>{"mark", "install", "version", "lang", "os", "says", "events"}));
    EXPECT_EQ(r["install"].get<std::string>().size(), 32u);
    EXPECT_EQ(r["install"], report::installation());
    EXPECT_EQ(r["version"], std::string(version::VERSION));
    EXPECT_EQ(r["lang"], "");
    // The system as a person names it, and nothing about the machine itself.
    EXPECT_EQ(r["os"], system_words);
    EXPECT_LE(r["os"].get<std::string>().size(), 64u);
    // A host name that happens to be part of the system words would be found in a correct report
    // too, so the check is left out in that case.
    if (!host.empty() && system_words.find(host) == std::string::npos) {
      EXPECT_EQ(r["os"].get<std::string>().find(host), std::string::npos);
    }
  }
  // The first fault had one row before it in the window; the second has 40.
  EXPECT_EQ(got[0]["events"].size(), already + 2);
  EXPECT_EQ(got[0]["events"].back()["d"]["mark"], "Refusal@shots.cpp:save");
  // These are the fault itself and the 40 rows before it. Of the 60 info rows, numbered 0 to 59,
  // the last 40 start at row 20.
  EXPECT_EQ(got[1]["events"].size(), 41u);
  EXPECT_EQ(got[1]["events"][0]["msg"], "row 20");
  EXPECT_EQ(got[0]["says"], "نمودار ذخیره نشد");
  for (const test::HttpRequest& r : server.requests()) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.header("User-Agent"), "Tolmar/1.1.116");
    EXPECT_EQ(r.body.find("_key"), std::string::npos);
  }
  EXPECT_NE(server.requests()[0].body.find("نمودار"), std::string::npos) << "Persian goes as raw UTF-8";
  // A key is the mark, an @ and the whole seconds of the row's time, and the keys stand in the
  // order of sending.
  EXPECT_EQ(state()["done"], json({"Refusal@shots.cpp:save@1001", "TypeError@chart.js:12@1100"}));
  // The log gets one row with the total of the pass, not one for each fault.
  EXPECT_EQ(test::log_rows_with("2 fault(s) reported").size(), 1u);

  EXPECT_EQ(report::send_now(), 0) << "nothing goes out twice";
  EXPECT_EQ(server.count("/v1/fault"), 2);
}

TEST_F(Reports, NothingThePersonWroteOrIsLeavesUnscrubbed) {
  const std::string home = profile.base() + "/people/trader";
  // HOME points at the invented folder while the pass runs, so the scrub has a home path to
  // recognise and shorten to "~".
  test::ScopedEnv home_env("HOME", home);
  const std::string secrets =
      "key ABCD-EFGH-IJKL-MNOP at " + home + "/Documents/plan.txt via /home/alice/x?k=s3cr3tvalue mail bob.s@example.co.uk";
  json row = fault("Refusal@shots.cpp:save", 2000, secrets);
  // The same text sits in the message, in a value under d and in the info row sent along as an
  // event, while the next line puts the home path into a key. A scrub that misses one of these
  // places fails the test.
  row["d"]["detail"] = secrets;
  row["d"][home + "/name"] = {"carol@mail.example.org", home};
  plant({info_row(1999, secrets), row});

  ASSERT_EQ(report::send_now(), 1);
  // The search runs over the raw body, so it covers keys and nested values alike.
  const std::string body = server.requests().at(0).body;
  for (const std::string& leak :
       {std::string("ABCD-EFGH-IJKL-MNOP"), home, std::string("alice"), std::string("s3cr3tvalue"),
        std::string("bob.s@example.co.uk"), std::string("carol@mail.example.org"), std::string("trader")}) {
    EXPECT_EQ(body.find(leak), std::string::npos) << leak << " in " << body;
  }
  const json r = jsonio::parse(body).value();
  // A mark has an @ and a dot just as a mail address does, yet it must come through the scrub
  // unchanged.
  EXPECT_EQ(r["mark"], "Refusal@shots.cpp:save");
  EXPECT_EQ(r["events"].back()["d"]["mark"], "Refusal@shots.cpp:save") << "marks stay whole";
  EXPECT_NE(r["says"].get<std::string>().find("~/Documents/plan.txt"), std::string::npos) << r["says"];
  EXPECT_NE(r["says"].get<std::string>().find("<email>"), std::string::npos) << r["says"];
  EXPECT_EQ(r["events"].back()["d"]["~/name"], json({"<email>", "~"}));

  // The message is cut after the scrub.
  plant({fault("Long@x.cpp:f", 2001, std::string(500, 'a'))});
  // The first fault is already in done, so this pass sends just the new one, which is the second
  // report received. Its 500 letters are cut to 400.
  ASSERT_EQ(report::send_now(), 1);
  EXPECT_EQ(received().at(1)["says"], std::string(400, 'a'));
}

TEST_F(Reports, TheEdgesOfAPass) {
  const auto faults = [](int n, double from) {
    std::vector<json> rows;
    for (int i = 0; i < n; ++i) rows.push_back(fault("E" + std::to_string(i) + "@a.cpp:f", from + i));
    return rows;
  };
  // One row of the table is one run from a new profile. The length of passes sets how many passes
  // are made, posts is their total, and then looks at the state after the last one.
  struct Case {
    const char* what;
    std::string state;  // sent.json as written; empty for none
    std::vector<json> rows;
    std::vector<HttpReply> replies;
    std::vector<int> passes;      // what each pass answers
    std::size_t posts;            // requests the server saw
    std::function<void(const json&)> then = nullptr;
  };
  std::vector<json> keys500;
  for (int i = 0; i < 500; ++i) keys500.push_back("old" + std::to_string(i));
  // The times 50.2 and 50.9 both come down to second 50, so the two faults share a key. Both still
  // go out in the first pass, and the second pass finds the key and sends neither.
  std::vector<json> shared = {fault("Same@a.cpp:f", 50.2), fault("Same@a.cpp:f", 50.9)};
  std::vector<json> not_faults = {
      {{"t", 1}, {"lvl", "warn"}, {"msg", "unclosed"}, {"d", {{"mark", "W@a.cpp:f"}}}},
      {{"t", 2}, {"lvl", "error"}, {"msg", "no mark"}},
      {{"t", 3}, {"lvl", "error"}, {"d", {{"mark", ""}}}},
      {{"t", 4}, {"lvl", "ERROR"}, {"d", {{"mark", "Up@a.cpp:f"}}}},
      {{"t", 5}, {"lvl", "error"}, {"d", "Str@a.cpp:f"}}};
  // Only a JSON false turns sending off; 0, null and "no" leave it on. A post that fails ends the
  // pass at once: with the first of two faults refused, the server sees one request and the pass
  // answers 0.
  const std::vector<Case> cases = {
      {"no sent.json", "", faults(1, 10), {}, {1}, 1},
      {"garbled sent.json", "{\"send\": fal", faults(1, 10), {}, {1}, 1},
      {"not an object", "[1, 2]", faults(1, 10), {}, {1}, 1},
      {"send 0 is on", R"({"send": 0})", faults(1, 10), {}, {1}, 1},
      {"send null is on", R"({"send": null})", faults(1, 10), {}, {1}, 1},
      {"send \"no\" is on", R"({"send": "no"})", faults(1, 10), {}, {1}, 1},
      {"send false is off", R"({"send": false})", faults(1, 10), {}, {0}, 0},
      {"a short install is replaced", R"({"install": "1234567"})", faults(1, 10), {}, {1}, 1,
       [](const json& s) { EXPECT_EQ(s["install"].get<std::string>().size(), 32u); }},
      {"a long install is kept", R"({"install": "my-own-number"})", faults(1, 10), {}, {1}, 1,
       [](const json& s) { EXPECT_EQ(s["install"], "my-own-number"); }},
      {"a done key is not sent", R"({"done": ["E0@a.cpp:f@10", 7]})", faults(2, 10), {}, {1, 0}, 1,
       [](const json& s) { EXPECT_EQ(s["done"], json({"E0@a.cpp:f@10", 7, "E1@a.cpp:f@11"})); }},
      {"rows that are not faults", "", not_faults, {}, {0}, 0},
      {"one shared key", "", shared, {}, {2, 0}, 2,
       [](const json& s) { EXPECT_EQ(s["done"], json({"Same@a.cpp:f@50", "Same@a.cpp:f@50"})); }},
      {"25 faults go as 20 then 5", "", faults(25, 100), {}, {20, 5, 0}, 25,
       [](const json& s) { EXPECT_EQ(s["done"].size(), 25u); }},
      {"the first post refused", R"({"other": 1})", faults(2, 10), {HttpReply{503, ""}}, {0}, 1,
       [](const json& s) {
         // A refused pass leaves the other fields of the file as they were and records no key.
         EXPECT_EQ(s["other"], 1);
         EXPECT_FALSE(s.contains("done"));
       }},
      {"the second post failing", "", faults(3, 10), {HttpReply{200, ""}, HttpReply{500, ""}}, {1}, 2,
       [](const json& s) { EXPECT_EQ(s["done"], json({"E0@a.cpp:f@10"})); }},
      {"a redirect is not followed", "", faults(1, 10), {test::redirect_to("/v1/fault")}, {0}, 1},
      {"500 keys roll", jsonio::dump(json{{"done", keys500}}), faults(2, 10), {}, {2}, 2,
       [](const json& s) {
         // The 500 old keys and 2 new ones make 502, and the oldest two are dropped from the
         // front, so old2 comes first and the newest key is last.
         ASSERT_EQ(s["done"].size(), 500u);
         EXPECT_EQ(s["done"][0], "old2");
         EXPECT_EQ(s["done"][499], "E1@a.cpp:f@11");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempProfile fresh;
    FakeHttp fake;
    test::ScopedEnv to(std::string(report::HOME_VAR), fake.url(""));
    // The address is kept from the last restart, so the sender has to be restarted after the
    // variable has changed, or it would go on posting to the server of the case before.
    report::detail::restart(3);
    // Without replies of its own a case gets 200 for each post; otherwise the listed replies are
    // given in turn.
    if (c.replies.empty()) {
      fake.on("/v1/fault", HttpReply{200, ""});
    } else {
      fake.on("/v1/fault", c.replies);
    }
    if (!c.state.empty()) put_state(c.state);
    plant(c.rows);
    std::vector<int> answers;
    // The passes run without a restart or new rows between them, so the later answers show what
    // done held back.
    for (std::size_t i = 0; i < c.passes.size(); ++i) answers.push_back(report::send_now());
    EXPECT_EQ(answers, c.passes);
    EXPECT_EQ(static_cast<std::size_t>(fake.count("/v1/fault")), c.posts);
    const bool any = std::any_of(answers.begin(), answers.end(), [](int n) { return n > 0; });
    // A pass that sent nothing must not log a total, so for a case that expects 0 the row "0
    // fault(s) reported" has to be absent.
    EXPECT_EQ(!test::log_rows_with(std::to_string(c.passes[0]) + " fault(s) reported").empty(), any);
    if (c.then) c.then(state());
  }
}

TEST_F(Reports, TheAddressIsReadOnceAndAMissingOneSendsNothing) {
  plant({fault("A@a.cpp:f", 10)});
  EXPECT_EQ(report::home(), server.url(""));
  FakeHttp other;
  other.on("/v1/fault", HttpReply{200, ""});
  {
    test::ScopedEnv changed(std::string(report::HOME_VAR), other.url(""));
    // The variable already names the other server, but the post still goes to the one read at the
    // restart.
    EXPECT_EQ(report::send_now(), 1);
    EXPECT_EQ(other.total(), 0) << "a changed QUORVANT_HOME waits for the next start";
    EXPECT_EQ(server.count("/v1/fault"), 1);
  }
  test::ScopedEnv none(std::string(report::HOME_VAR), std::nullopt);
  report::detail::restart(3);
  EXPECT_EQ(report::home(), report::detail::built_home());
  // This can be shown only in a build without an address of its own; with one, the check is
  // skipped.
  if (report::home().empty()) {
    EXPECT_FALSE(report::start().has_value()) << "no server, no thread";
  }
}

TEST_F(Reports, TheMachinesProxyCarriesReportsAndTheSettingsProxyDoesNot) {
  FakeHttp proxy, settings_proxy;
  // A client asks a plain HTTP proxy for the full URL, so the fake proxy is keyed on that and not
  // on the path alone.
  proxy.on(server.url("/v1/fault"), HttpReply{200, ""});
  // This proxy would answer 200 as well, so the result of the pass cannot tell the two apart. The
  // counts below do.
  settings_proxy.otherwise([](const test::HttpRequest&) { return HttpReply{200, ""}; });
  test::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  net::set_proxy(settings_proxy.url(""));
  plant({fault("A@a.cpp:f", 10)});
  EXPECT_EQ(report::send_now(), 1);
  EXPECT_EQ(proxy.count(server.url("/v1/fault")), 1);
  EXPECT_EQ(settings_proxy.total(), 0);
  EXPECT_EQ(server.total(), 0);
  // The proxy setting outlives the fakes of this test, so it is cleared by hand.
  net::set_proxy("");
}

TEST_F(Reports, AServerThatHoldsItsAnswerPastTheTimeOutEndsThePass) {
  report::detail::restart(0.5);
  HttpReply slow{200, ""};
  // The answer comes after 3 seconds against a time-out of 0.5, so the client gives up first. Of
  // the two faults just one is posted, since a time-out ends the pass.
  slow.delay = 3;
  server.on("/v1/fault", slow);
  plant({fault("A@a.cpp:f", 10), fault("B@a.cpp:f", 11)});
  EXPECT_EQ(report::send_now(), 0);
  EXPECT_EQ(server.count("/v1/fault"), 1);
  EXPECT_FALSE(state().contains("done"));
  EXPECT_TRUE(test::log_rows_with("0 fault(s) reported").empty());
  EXPECT_TRUE(test::log_rows_with("1 fault(s) reported").empty());
}

TEST_F(Reports, AServerThatTricklesItsAnswerIsCutOffAtTheTimeOutInAll) {
  // A byte a second never stalls; the time-out of the whole report ends it.
  report::detail::restart(2);
  HttpReply trickle{200, "{\"taken\": true, \"more\": \"................\"}"};
  // Each byte comes well within 2 seconds of the last, so a limit on the gap between bytes would
  // not trigger. The whole body would take over half a minute.
  trickle.drip = 1;
  server.on("/v1/fault", trickle);
  plant({fault("A@a.cpp:f", 10)});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(report::send_now(), 0);
  // The 4 seconds on top of the time-out are slack for a slow machine.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2 + 4);
  EXPECT_EQ(server.count("/v1/fault"), 1);
  EXPECT_FALSE(state().contains("done"));
}

TEST_F(Reports, AnAnswerThatBreaksTheProtocolIsAnErrorOfThePass) {
  HttpReply cut{200, "0123456789"};
  // The connection breaks after 2 of the 10 bytes of the body. Unlike a refusal or a time-out,
  // which end the pass with an answer, this one throws.
  cut.cut_after = 2;
  server.on("/v1/fault", cut);
  plant({fault("A@a.cpp:f", 10)});
  EXPECT_THROW(report::send_now(), Error);
  EXPECT_FALSE(state().contains("done"));
}

TEST_F(Reports, ASwitchOffAndANumberStoredDuringAPostBothSurviveThePass) {
  std::mutex lock;
  std::condition_variable cv;
  bool go = false;
  server.on("/v1/fault", [&](const test::HttpRequest&) {
    std::unique_lock hold(lock);
    // The handler holds the first post open until go is set, which gives the test time to change
    // sent.json in the middle of the pass.
    cv.wait(hold, [&] { return go; });
    return HttpReply{200, ""};
  });
  plant({fault("A@a.cpp:f", 10), fault("B@a.cpp:f", 11)});
  int sent = -1;
  std::thread pass([&] { sent = report::send_now(); });
  // Once the request is in flight the pass has gathered its faults, so the writes below fall
  // between the gathering and the record of what was sent.
  ASSERT_TRUE(test::eventually([&] { return server.in_flight() == 1; }));
  json s = report::detail::read_state();
  s["install"] = "number-of-another-writer";
  report::detail::write_state(s);
  report::set_wanted(false);
  {
    std::lock_guard hold(lock);
    go = true;
  }
  cv.notify_all();
  pass.join();
  EXPECT_EQ(sent, 1) << "the post after the switch-off never leaves";
  EXPECT_EQ(server.count("/v1/fault"), 1);
  const json after = state();
  // Both changes are still there beside the new key, so the pass must add its key to the file as
  // it is now and not write back what it read at the start.
  EXPECT_EQ(after["send"], false);
  EXPECT_EQ(after["install"], "number-of-another-writer");
  EXPECT_EQ(after["done"], json({"A@a.cpp:f@10"}));
}

TEST_F(Reports, TheWaitsDoubleToAnHourAndComeBackAfterAPassThatSent) {
  test::ScriptedClock time;
  // Nothing to send at the first eight looks (60 ... 3600, 3600, the last at
  // 10980); a fault comes before the ninth.
  time.at(10981, [&] { plant({fault("Late@a.cpp:f", 10990)}); });
  // Looks at 14580 (sends), 14640 and 14760; the switch goes off between.
  time.at(14700, [] { report::set_wanted(false); });
  // No one asks this thread to stop: the loop returns by itself when it finds the switch off, and
  // join waits for that.
  std::jthread sender([](std::stop_token stop) { report::detail::loop(stop); });
  sender.join();
  // Twice 1920 would be 3840, so the wait is held at 3600. The pass that sends brings it back to
  // 60, the empty look after it doubles that to 120, and the next look finds the switch off.
  EXPECT_EQ(time.sleeps(),
            (std::vector<double>{60, 120, 240, 480, 960, 1920, 3600, 3600, 3600, 60, 120}));
  EXPECT_EQ(server.count("/v1/fault"), 1);
}

TEST_F(Reports, AFailedPassDoublesTheWaitAndAnErrorKeepsTheLoopGoing) {
  test::ScriptedClock time;
  std::vector<HttpReply> replies = {HttpReply{500, ""}, HttpReply{200, "0123456789"}, HttpReply{200, ""}};
  // The second reply breaks off after one byte, which makes the pass throw. The loop has to catch
  // that and treat it like any failed pass.
  replies[1].cut_after = 1;
  server.on("/v1/fault", replies);
  plant({fault("A@a.cpp:f", 10)});
  // 60: refused; 180: broken answer; 420: sent; 480: nothing; then off.
  time.at(500, [] { report::set_wanted(false); });
  // An empty stop token can never be asked to stop, so the switch alone ends this call.
  report::detail::loop(std::stop_token());
  EXPECT_EQ(time.sleeps(), (std::vector<double>{60, 120, 240, 60, 120}));
  // The same fault is posted three times, because its key enters done only once a post has been
  // taken.
  EXPECT_EQ(server.count("/v1/fault"), 3);
}

}  // namespace
}  // namespace tolmar
