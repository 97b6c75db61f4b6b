// The document and preference routes over real sockets: every branch's
// answers and refusals, the prefs limit as the back end counts it, and the
// disk answers of a write the file system refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/profile/documents.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// Sends requests to the document and preference routes and checks both sides of each result: the
// answer's text and what is left in the profile's files. `doc_path` gives the file a kind is kept
// in, so a test can plant a document before a request or read it afterwards. Failures of the file
// system are scripted per path and last for a set number of tries, while a fake clock makes the
// time marks predictable. Within a test, requests build on what earlier ones stored.
std::string doc_path(const std::string& kind) { return paths::profile_root() + "/" + kind + ".json"; }

class DocumentRoutes : public ::testing::Test {
 protected:
  test::Answer ask(const std::string& method, const std::string& target, const std::string& body = "") {
    return srv.ask(method, target, body);
  }
  // The profile is declared before the server, so the server is gone before the profile's folder
  // is.
  test::TempProfile profile;
  test::RoutedServer srv;
};

TEST_F(DocumentRoutes, EachBranchAnswersAsTheStoreDoes) {
  // The `at` mark of 1700000000000 comes from this clock, which is why it can be written out in
  // the table.
  test::FakeClock clock;
  test::put_file(doc_path("shots"), "{}");
  struct Row {
    const char* method;
    const char* target;
    std::string body;
    int status;
    // Compared as exact text, so key order and spacing count.
    const char* answer;
  };
  // The rows run in order on one profile, and a GET shows what the POSTs before it left. For
  // instance, of "a": "1", "b": 2 and "c": null just the string is kept; the three refused sets
  // that follow leave it alone, so the next GET still gives {"a": "1"}. A null then empties the
  // set.
  const Row rows[] = {
      {"POST", "/api/shots", R"({"value": {}})", 200, R"({"kept": 0})"},
      {"POST", "/api/shots", R"({"value": {"t1": {"p": "a.png", "ed": 1}}, "kind": "diary", "folder": "/tmp"})",
       200, R"({"kept": 1, "at": {"t1": 1700000000000}})"},
      {"GET", "/api/shots", "", 200, R"({"value": {"t1": {"p": "a.png", "at": 1700000000000}}})"},
      {"GET", "/api/reviews", "", 200, R"({"value": {}})"},
      {"POST", "/api/diary", "", 400, R"({"error": "That was not readable."})"},
      {"POST", "/api/diary", "{}", 400, R"({"error": "That was not readable."})"},
      {"POST", "/api/diary", R"({"value": [1]})", 400, R"({"error": "That was not readable."})"},
      {"POST", "/api/diary", R"({"value": null})", 400, R"({"error": "That was not readable."})"},
      {"POST", "/api/diary", "not json", 400, R"({"error": "That was not readable."})"},
      {"POST", "/api/diary", R"([{"value": {}}])", 400, R"({"error": "That was not readable."})"},
      {"POST", "/api/drawings", R"({"value": {"EURUSD": {"items": [{"id": 1}], "base": [], "at": 4}}})", 200,
       R"({"kept": 1})"},
      {"GET", "/api/drawings", "", 200, R"({"value": {"EURUSD": {"items": [{"id": 1}], "at": 4}}})"},
      // A lone surrogate sent as an escape is kept as U+FFFD.
      {"POST", "/api/reviews", R"({"value": {"r\ud800": {"t": "\udc00"}}})", 200, R"({"kept": 1})"},
      {"GET", "/api/reviews", "", 200, R"({"value": {"r\ufffd": {"t": "\ufffd"}}})"},
      {"POST", "/api/prefs", "", 200, R"({"ok": true, "kept": 0})"},
      {"POST", "/api/prefs", R"({"prefs": {"a": "1", "b": 2, "c": null}})", 200, R"({"ok": true, "kept": 1})"},
      {"POST", "/api/prefs", R"({"prefs": "x"})", 200, R"({"ok": false, "why": "not a set of settings"})"},
      {"POST", "/api/prefs", R"({"prefs": [1]})", 200, R"({"ok": false, "why": "not a set of settings"})"},
      {"POST", "/api/prefs", R"({"prefs": 7})", 200, R"({"ok": false, "why": "not a set of settings"})"},
      {"GET", "/api/prefs", "", 200, R"({"prefs": {"a": "1"}})"},
      {"POST", "/api/prefs", R"({"prefs": null})", 200, R"({"ok": true, "kept": 0})"},
      {"GET", "/api/prefs", "", 200, R"({"prefs": {}})"},
      {"POST", "/api/prefs", R"({"prefs": {"x": "1"}})", 200, R"({"ok": true, "kept": 1})"},
      {"POST", "/api/prefs", R"({"prefs": []})", 200, R"({"ok": true, "kept": 0})"},
      {"POST", "/api/prefs", R"({"prefs": false})", 200, R"({"ok": true, "kept": 0})"},
      {"POST", "/api/prefs", "[]", 400, R"({"error": "That was not readable."})"},
  };
  for (const Row& r : rows) {
    const test::Answer a = ask(r.method, r.target, r.body);
    EXPECT_EQ(a.status, r.status) << r.method << " " << r.target << " " << r.body;
    EXPECT_EQ(a.body, r.answer) << r.method << " " << r.target << " " << r.body;
    // Checked on refusals as well as on good answers.
    EXPECT_EQ(a.header("Cache-Control"), "no-store") << r.target;
  }
  // No branch of these paths answers 404, whatever the method.
  for (const char* path : {"/api/diary", "/api/drawings", "/api/shots", "/api/reviews", "/api/prefs"}) {
    // GET is asked first because its body gives the length HEAD must announce; nothing is written
    // between the two.
    const test::Answer got = ask("GET", path), head = ask("HEAD", path);
    EXPECT_EQ(head.status, 200) << path;
    EXPECT_EQ(head.header("Content-Length"), std::to_string(got.body.size())) << path;
    EXPECT_EQ(head.header("Content-Type"), got.header("Content-Type")) << path;
  }
  // The path alone names the document: every refused diary write wrote
  // nothing, and the shots body's "kind" and "folder" were not looked at.
  EXPECT_FALSE(fs::exists(doc_path("diary")));
}

TEST_F(DocumentRoutes, WritesThatCannotBeKeptAreRefusedInTheUsersWords) {
  test::FakeClock clock;
  // The old document, which has to survive each refusal below unchanged.
  test::put_file(doc_path("diary"), R"({"d": {"at": 1}})");
  {
    test::FailingFiles files;
    // The refusals number as many as the store's tries, so no try is left to succeed. They end
    // with this block, before the next request.
    files.fail_opens_of(doc_path("diary"), documents::TRIES);
    const test::Answer a = ask("GET", "/api/diary");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, R"({"error": "That could not be read just now. Try again."})");
  }
  // The text alone is as long as the limit, so the names and braces around it take the document
  // over.
  const std::string over(documents::KINDS[0].limit, 'x');
  const test::Answer big = ask("POST", "/api/diary", R"({"value": {"d": {"ed": 1, "t": ")" + over + "\"}}}");
  EXPECT_EQ(big.status, 400);
  EXPECT_EQ(big.body, R"({"error": "That is too much to keep. Remove some old entries."})");
  EXPECT_EQ(test::read_file(doc_path("diary")), R"({"d": {"at": 1}})");

  // A rename refused throughout, as another program holding the document
  // refuses it: the old document stays and the disk sentence says so.
  test::FailingFiles files;
  files.fail_renames_to(doc_path("diary"), documents::TRIES);
  const test::Answer held = ask("POST", "/api/diary", R"({"value": {"d": {"ed": 1}}})");
  // A refusal by the disk is a 500, where unreadable or oversized input gets a 400.
  EXPECT_EQ(held.status, 500);
  const json said = jsonio::parse(held.body).value_or(json());
  EXPECT_EQ(said["error"], std::string(paths::FILE_BUSY));
  // The mark's value is not fixed, so it is checked just for being a string with something in it.
  EXPECT_TRUE(said["mark"].is_string() && !said["mark"].get<std::string>().empty());
  EXPECT_EQ(test::read_file(doc_path("diary")), R"({"d": {"at": 1}})");
  for (const std::string& name : test::list_folder(paths::profile_root())) EXPECT_FALSE(name.ends_with(".tmp")) << name;
  // The same body is taken now: the scripted refusals are used up, although `files` is still in
  // scope.
  EXPECT_EQ(ask("POST", "/api/diary", R"({"value": {"d": {"ed": 1}}})").status, 200);
}

TEST_F(DocumentRoutes, PrefsAreCountedAsTheBackEndWritesThem) {
  // {"k": "<v>"}: nine characters around the value.
  const auto body_with = [](const std::string& value) {
    // The value goes in as raw JSON text, so a caller can pass escapes and has to write a quote
    // already escaped.
    return R"({"prefs": {"k": ")" + value + "\"}}";
  };
  // 65527 letters and the nine characters around them make exactly 65536, which is taken; one
  // letter more is refused.
  const std::string ascii(65536 - 9, 'a');
  EXPECT_EQ(ask("POST", "/api/prefs", body_with(ascii)).body, R"({"ok": true, "kept": 1})");
  EXPECT_EQ(ask("POST", "/api/prefs", body_with(ascii + "a")).body,
            R"({"ok": false, "why": "too big to mirror"})");
  // The refused copy has not replaced the one kept before it.
  EXPECT_EQ(paths::prefs()["k"].get<std::string>().size(), ascii.size());

  // Each Persian letter counts as its six-character escape; a quote as two.
  std::string persian;
  // Each letter is two bytes here, 21840 in all, far below the limit; counted as escapes they come
  // to 65520.
  for (int i = 0; i < 10920; ++i) persian += "\xd9\x85";
  // In the JSON text this is an escaped quote and five letters, 2 + 5 when counted, which fills
  // the remaining seven places.
  persian += "\\\"aaaaa";
  ASSERT_EQ(9 + 6 * 10920 + 2 + 5, 65536);
  EXPECT_EQ(ask("POST", "/api/prefs", body_with(persian)).body, R"({"ok": true, "kept": 1})");
  EXPECT_EQ(ask("POST", "/api/prefs", body_with(persian + "\xd9\x85")).body,
            R"({"ok": false, "why": "too big to mirror"})");
  // The letter reads back as itself, not as its escape.
  EXPECT_EQ(paths::prefs()["k"].get<std::string>().substr(0, 2), "\xd9\x85");
}

TEST_F(DocumentRoutes, PrefsCutLongNamesAndKeepTheOtherSettings) {
  // Language and theme share config.json with the preferences, so a write of preferences that
  // dropped them would show below.
  paths::set_language("fa");
  paths::set_theme("light");
  // Names of 130 and 121 letters are both cut to the same 120, so three settings become two. The
  // later value wins, "last" over "first", but the name keeps the first one's place ahead of
  // "chart.tf.v1".
  const std::string name130(130, 'n'), also(120, 'n');
  const std::string body = R"({"prefs": {")" + name130 + R"(": "first", "chart.tf.v1": "H1", ")" + also +
                           R"(x": "last"}})";
  EXPECT_EQ(ask("POST", "/api/prefs", body).body, R"({"ok": true, "kept": 2})");
  const json kept = paths::prefs();
  EXPECT_EQ(kept.begin().key(), also);
  EXPECT_EQ(kept[also], "last");
  EXPECT_EQ(kept["chart.tf.v1"], "H1");
  EXPECT_EQ(paths::language(), "fa");
  EXPECT_EQ(paths::theme(), "light");
  EXPECT_EQ(paths::read_config().begin().key(), "language");
  // A refused copy leaves config.json byte for byte.
  const std::string before = test::read_file(paths::config_file());
  // Status 200 does not mean kept: this refusal is told in the body, so the file itself is
  // compared.
  EXPECT_EQ(ask("POST", "/api/prefs", R"({"prefs": "no"})").status, 200);
  EXPECT_EQ(test::read_file(paths::config_file()), before);
}

}  // namespace
}  // namespace tolmar
