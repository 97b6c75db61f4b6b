// JSON nested to the reader's limit and one level past it, in request bodies
// and in the profile's files, over real sockets: what passes is taken, what
// is deeper is refused or set aside, and the program goes on serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/account/file.hpp"
#include "app/core/jsonio.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// `levels` lists, one inside the other.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

json answer_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json("<not json>")); }
std::string error_of(const test::Answer& a) {
  const json j = answer_of(a);
  return j.is_object() ? j.value("error", std::string()) : std::string("<not json>");
}

class DeepJson : public ::testing::Test {
 protected:
  test::Answer post(const std::string& route, const std::string& body) {
    return srv.ask("POST", "/api/" + route, body, "Content-Type: application/json\r\n");
  }
  test::Answer get(const std::string& route) { return srv.ask("GET", "/api/" + route); }
  // The server still answers after what came before.
  void still_serving() { EXPECT_EQ(get("alive").status, 200); }

  test::TempProfile profile;
  test::RoutedServer srv;
};

// Each body holds `inner` two levels down (the body and one member), so the
// whole nests two more than `inner`.
struct Route {
  const char* route;
  std::string (*body)(const std::string& inner);
};

const Route ROUTES[] = {
    {"diary", [](const std::string& v) { return R"({"value": {"d1": )" + v + "}}"; }},
    {"drawings", [](const std::string& v) { return R"({"value": {"EURUSD": )" + v + "}}"; }},
    {"shots", [](const std::string& v) { return R"({"value": {"s1": )" + v + "}}"; }},
    {"reviews", [](const std::string& v) { return R"({"value": {"r1": )" + v + "}}"; }},
    {"sessions", [](const std::string& v) { return R"({"name": "deep", "data": {"x": )" + v + "}}"; }},
    {"challenge", [](const std::string& v) { return R"({"rules": {"x": )" + v + R"(}, "symbol": "EURUSD", "from": 1, "to": 2})"; }},
    {"config", [](const std::string& v) { return R"({"zeta": {"x": )" + v + "}}"; }},
    {"prefs", [](const std::string& v) { return R"({"prefs": {"k": )" + v + "}}"; }},
};

TEST_F(DeepJson, BodiesAtTheLimitAreTakenAndOneLevelDeeperRefused) {
  const std::size_t inner_at_limit = jsonio::MOST_LEVELS - 3;  // the body, its member, {"x": ...}
  for (const Route& r : ROUTES) {
    SCOPED_TRACE(r.route);
    const test::Answer at = post(r.route, r.body("{\"x\": " + nested(inner_at_limit) + "}"));
    EXPECT_NE(at.status, 500) << at.body;
    EXPECT_NE(error_of(at), "That was not readable.") << at.body;

    const test::Answer past = post(r.route, r.body("{\"x\": " + nested(inner_at_limit + 1) + "}"));
    EXPECT_EQ(past.status, 400);
    EXPECT_EQ(error_of(past), "That was not readable.");

    // Far past it, where writing or copying the value would have used up the
    // stack: refused the same way.
    EXPECT_EQ(error_of(post(r.route, r.body(nested(11'000)))), "That was not readable.");
    still_serving();
  }
  // What was taken at the limit reads back whole.
  const json run = answer_of(get("sessions/deep"));
  EXPECT_TRUE(jsonio::deeper_than(run, jsonio::MOST_LEVELS - 2));
  EXPECT_FALSE(jsonio::deeper_than(run, jsonio::MOST_LEVELS - 1));
  EXPECT_TRUE(jsonio::deeper_than(answer_of(get("diary"))["value"], jsonio::MOST_LEVELS - 2));
}

TEST_F(DeepJson, RoutesThatActOnOtherServersRefuseDeepBodiesBeforeActing) {
  const std::string deep = "{\"x\": " + nested(jsonio::MOST_LEVELS) + "}";
  for (const char* route : {"challenge/code", "account", "download", "mirror", "mirror/get", "mt5export", "log",
                            "indicators", "card", "shot", "update"}) {
    SCOPED_TRACE(route);
    const test::Answer a = post(route, deep);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(error_of(a), "That was not readable.");
  }
  still_serving();
}

// Files of the profile that nest past the limit, each read through its
// route: a run is refused as not readable and skipped in the list, a
// document is set aside and starts again, the account file counts as none.
TEST_F(DeepJson, ProfileFilesTooDeepAreReadWithoutACrashAndSetAside) {
  for (const std::size_t levels : {jsonio::MOST_LEVELS + 1, std::size_t{11'000}}) {
    SCOPED_TRACE(levels);
    const std::string deep = "{\"a\": " + nested(levels - 1) + "}";

    const std::string run = paths::sessions_dir() + "/handed over.json";
    test::put_file(run, deep);
    const test::Answer opened = get("sessions/handed%20over");
    EXPECT_EQ(opened.status, 400);
    EXPECT_EQ(error_of(opened), "That was not readable.");
    const json list = answer_of(get("sessions"));
    EXPECT_EQ(list["sessions"], json::array());
    EXPECT_EQ(list["unreadable"], 1);
    EXPECT_EQ(answer_of(get("journal"))["unreadable"], 1);
    fs::remove(run);

    for (const char* kind : {"diary", "drawings", "shots", "reviews"}) {
      SCOPED_TRACE(kind);
      const std::string file = paths::profile_root() + "/" + kind + ".json";
      test::put_file(file, deep);
      EXPECT_EQ(get(kind).body, R"({"value": {}})");
      EXPECT_FALSE(fs::exists(file));
      bool aside = false;
      for (const auto& e : fs::directory_iterator(paths::profile_root())) {
        if (e.path().filename().string().starts_with(std::string(kind) + ".json.bad-")) {
          aside = test::read_file(e.path().string()) == deep;
          fs::remove(e.path());
        }
      }
      EXPECT_TRUE(aside);
      // And the document takes writes again.
      EXPECT_EQ(post(kind, R"({"value": {}})").status, 200);
    }

    test::put_file(account::token_path(), R"({"token": "t1", "x": )" + nested(levels - 1) + "}");
    const test::Answer account = get("account");
    EXPECT_EQ(account.status, 200) << account.body;
    EXPECT_EQ(answer_of(account)["signed_in"], false);
    still_serving();
  }
}

}  // namespace
}  // namespace tolmar
