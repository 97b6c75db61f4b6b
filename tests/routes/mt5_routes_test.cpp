// The MetaTrader routes through the real pipeline: which methods each
// takes, how `from`, `to` and `tf` are read, the refusals, a send without
// MetaTrader and to a terminal no longer there, and where the four stand
// in the chain beside the chat programs' routes.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/mt5/mt5.hpp"
#include "app/routes/routes.hpp"
#include "tests/mt5/fake_mt5.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/routed.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// A body that does not parse becomes null, so a broken answer shows up as a failed comparison in
// the test that asked.
json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

// Each test gets its own fixture. `mt5` is declared before `srv`, so the fake folders exist before
// the server is built and outlast it when the members are destroyed in reverse.
class Mt5Routes : public ::testing::Test {
 protected:
  void SetUp() override { bars = test::FakeMt5::eurusd(10); }
  // Takes the body as raw text rather than json, so the spelling of a number or a body that is no
  // object reaches the route exactly as written.
  test::Answer post(const std::string& route, const std::string& body) {
    return srv.ask("POST", "/api/" + route, body);
  }

  test::FakeMt5 mt5;
  test::RoutedServer srv;
  std::vector<store::BAR> bars;
};

TEST_F(Mt5Routes, MethodsOfTheFourRoutes) {
  test::FakePrograms programs;  // no folder opener, no handler of addresses
  // These three act on something, so they take POST alone; a GET is answered with 404 and the
  // plain "not found" body.
  for (const char* route : {"mt5export", "mt5send", "mt5open"}) {
    const test::Answer a = srv.ask("GET", std::string("/api/") + route);
    EXPECT_EQ(a.status, 404) << route;
    EXPECT_EQ(body_of(a), (json{{"error", "not found"}})) << route;
  }
  // These two answer either method. The bodies are compared whole, so nothing in them may change
  // from one call to the next.
  for (const char* route : {"mt5diag", "apps"}) {
    const test::Answer got = srv.ask("GET", std::string("/api/") + route);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(body_of(srv.ask("POST", std::string("/api/") + route, "")), body_of(got)) << route;
  }
  EXPECT_EQ(body_of(srv.ask("GET", "/api/mt5diag"))["os"], "posix");
  // mt5open reads no body, so one that is no object changes nothing.
  const test::Answer opened = post("mt5open", "[1]");
  EXPECT_EQ(opened.status, 200);
  EXPECT_EQ(body_of(opened)["dir"], mt5.export_dir());
}

TEST_F(Mt5Routes, TheBodyIsReadAsTheExportAsksIt) {
  const std::uint32_t first = bars.front().t, last = bars.back().t;
  // For a 200, `want` lists only the members worth checking; for a refusal it must equal the
  // entire answer.
  struct Case {
    std::string body;
    int status;
    json want;  // members of the answer, or the whole refusal
  };
  // The time of the fourth bar. `from` is inclusive, so bars 3 to 9 remain, which makes 7. The row
  // that appends ".9" must also give 7: the fraction is dropped, as rounding up would pass bar 3
  // and leave 6.
  const std::string from3 = std::to_string(bars[3].t);
  // Null, false, 0, "", [] and {} as a bound count as not given. A `to` too large for 64 bits
  // still ends at the last bar. A fraction is accepted as a number but refused as text, and the
  // refusal quotes the value as it was read.
  const std::vector<Case> cases = {
      {R"({"symbol": "EURUSD"})",
       200,
       {{"bars", 10}, {"first", first}, {"last", last}, {"csv", "EURUSD_M1.csv"}}},
      {R"({"symbol": "eurusd", "from": " )" + from3 + R"( "})",
       200,
       {{"bars", 7}, {"first", bars[3].t}}},
      {R"({"symbol": "EURUSD", "from": )" + from3 + ".9}",
       200,
       {{"bars", 7}, {"first", bars[3].t}}},
      {R"({"symbol": "EURUSD", "from": true})", 200, {{"bars", 10}}},
      {R"({"symbol": "EURUSD", "from": null, "to": 0})", 200, {{"bars", 10}, {"last", last}}},
      {R"({"symbol": "EURUSD", "to": null})", 200, {{"last", last}}},
      {R"({"symbol": "EURUSD", "to": false})", 200, {{"last", last}}},
      {R"({"symbol": "EURUSD", "to": ""})", 200, {{"last", last}}},
      {R"({"symbol": "EURUSD", "to": [], "from": {}})", 200, {{"bars", 10}}},
      {R"({"symbol": "EURUSD", "to": 99999999999999999999})", 200, {{"last", last}}},
      {R"({"symbol": "EURUSD", "tf": ""})", 200, {{"csv", "EURUSD_M1.csv"}}},
      {R"({"symbol": "EURUSD", "tf": null})", 200, {{"csv", "EURUSD_M1.csv"}}},
      {R"({"symbol": "EURUSD", "from": "1e3"})", 400, {{"error", "'1e3' is not a whole number."}}},
      {R"({"symbol": "EURUSD", "from": "12.5"})",
       400,
       {{"error", "'12.5' is not a whole number."}}},
      {R"({"symbol": "EURUSD", "from": [1, 2]})",
       400,
       {{"error", "'[1, 2]' is not a whole number."}}},
      {R"({"symbol": "EURUSD", "to": {"a": 1}})",
       400,
       {{"error", "'{\"a\": 1}' is not a whole number."}}},
      // `from` is told before `to`, and both before the symbol is looked up.
      {R"({"symbol": "NOSUCH", "from": "x", "to": "y"})",
       400,
       {{"error", "'x' is not a whole number."}}},
      {R"({"symbol": "EURUSD", "tf": "M60"})", 400, {{"error", "that is not a timeframe"}}},
      {R"({"symbol": "EURUSD", "tf": 5})", 400, {{"error", "that is not a timeframe"}}},
      {R"({"symbol": "EURUSD", "from": 2000000000})",
       400,
       {{"error", "no downloaded bars for that symbol and range"}}},
      {R"({"symbol": "GBPUSD"})", 400, {{"error", "no downloaded bars for that symbol and range"}}},
      {R"({"symbol": "NOSUCH"})",
       400,
       {{"error", "not found"}, {"what", "\"unknown instrument 'NOSUCH'\""}}},
      {R"({})", 400, {{"error", "not found"}, {"what", "\"unknown instrument ''\""}}},
      {R"([1])", 400, {{"error", "That was not readable."}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // An earlier successful case leaves its files behind. Without this removal the check below,
    // that a refusal writes nothing, would find them and fail.
    fs::remove_all(mt5.export_dir());
    const test::Answer a = post("mt5export", c.body);
    EXPECT_EQ(a.status, c.status);
    const json got = body_of(a);
    if (c.status == 200) {
      for (auto it = c.want.begin(); it != c.want.end(); ++it)
        EXPECT_EQ(got[it.key()], it.value()) << it.key();
    } else {
      // Compared whole, so a stray extra member in a refusal fails too.
      EXPECT_EQ(got, c.want);
      EXPECT_FALSE(fs::exists(mt5.export_dir())) << "a refusal writes no file";
    }
  }
}

// Having nowhere to install is no error: the answer stays 200, with `installed` false and the
// reason in `why`. Only a `terminal` of the wrong type is refused with 400.
TEST_F(Mt5Routes, SendWithoutMetaTraderAndToATerminalNoLongerThere) {
  const test::Answer a = post("mt5send", R"({"symbol": "EURUSD"})");
  EXPECT_EQ(a.status, 200);
  const json got = body_of(a);
  EXPECT_EQ(got, (json{{"dir", mt5.export_dir()},
                       {"csv", "EURUSD_M1.csv"},
                       {"script", "Import_EURUSD.mq5"},
                       {"bars", 10},
                       {"first", bars.front().t},
                       {"last", bars.back().t},
                       {"placed", json::array()},
                       {"installed", false},
                       {"why", mt5::NO_TERMINAL}}));
  // Looks at the raw text: the opening brace is at 0, so 1 means `dir` is the first member.
  EXPECT_EQ(a.body.find("\"dir\""), 1u) << "the keys keep their order";
  // The export is written even when there is no terminal to place it in.
  EXPECT_TRUE(fs::exists(mt5.export_dir() + "/EURUSD_M1.csv"));

  // With one terminal present, the next send cannot fail for want of any; the reason must be that
  // the one named is missing.
  mt5.terminal("HERE", std::nullopt, 1718000000);
  const json gone = body_of(post("mt5send", R"({"symbol": "EURUSD", "terminal": "GONE"})"));
  EXPECT_EQ(gone["installed"], false);
  EXPECT_EQ(gone["why"], mt5::TERMINAL_GONE);
  EXPECT_FALSE(gone.contains("terminal"));
  const test::Answer refused = post("mt5send", R"({"symbol": "EURUSD", "terminal": 3})");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(body_of(refused), (json{{"error", "That was not readable."}}));
}

TEST_F(Mt5Routes, TheChainReadsExportSendAppsOpenappOpenDiagnose) {
  // A catch-all between the chat programs' routes and the folder's: the
  // routes before it still answer, those after it are taken by it.
  server::add_route(
      server::Group::Mt5, 15, "", server::Methods::Any,
      [](server::Call& c) {
        // Echoes the route it caught, so the checks below can tell which request ended up here.
        c.handler.json({{"caught", c.route}});
      },
      true);
  // The unknown symbol makes the two exports refuse without writing. Any answer of their own will
  // do, since only the absence of `caught` matters.
  for (const char* route : {"mt5export", "mt5send", "openapp"}) {
    EXPECT_FALSE(body_of(post(route, R"({"symbol": "NOSUCH"})")).contains("caught")) << route;
  }
  EXPECT_FALSE(body_of(srv.ask("GET", "/api/apps")).contains("caught"));
  // Both normally answer a POST, so being caught here comes from their place in the chain and not
  // from the method.
  for (const char* route : {"mt5open", "mt5diag"}) {
    EXPECT_EQ(body_of(post(route, "")), (json{{"caught", route}}));
  }
}

}  // namespace
}  // namespace tolmar
