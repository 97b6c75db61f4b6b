// The table of history servers, the choice among them, the order they are
// tried in, and the setters of config.json's history-server keys.
#include "app/mirror/servers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/core/errors.hpp"
#include "app/mirror/endpoints.hpp"
#include "app/net/diagnose.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/routes.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// Sets up compiled server rows, a settings file and a held list of servers, then checks the table
// merged from them, the order of trying and the address that comes first. The order starts from
// the table and is rearranged by the last server that delivered, or narrowed by an explicit
// choice. Further tests drive the setters, which read the settings file, change a key and write it
// back, so other keys must survive refusals, failed reads and competing threads. The last test
// checks that the settings answer and the connection test use the same first server.
constexpr const char* WORLD = "https://world.example/releases/download/history";
constexpr const char* IR = "https://ir.example/files";

// Replaces the compiled rows with two known servers for the length of a test, so the results do
// not depend on how the program was built.
class Servers : public ::testing::Test {
 protected:
  Servers() {
    // The first address gets two extra slashes on purpose: the tests expect it back without them.
    // The empty second argument means there is no single fallback address.
    paths::detail::use_compiled(
        std::vector<paths::detail::CompiledRow>{
            {"world", "International", std::string(WORLD) + "//"}, {"ir", "Iran server", IR}},
        "");
  }
  // The rows are held outside the fixture, so they are given back here and do not carry over into
  // the next test.
  ~Servers() override { paths::detail::use_compiled(std::nullopt, std::nullopt); }

  // Writes the whole file directly, past the setters. This drops keys from an earlier step and
  // lets a test plant values that a setter would refuse, such as a number for an address.
  static void config(const json& settings) {
    test::put_file(paths::config_file(), jsonio::dump(settings, jsonio::FILE));
  }
  // The ids, each followed by one space.
  static std::string ids(const std::vector<paths::MirrorEntry>& entries) {
    // The space follows the id even when the id is empty, so a row without a usable id shows up as
    // a lone leading space, as in " world ir ".
    std::string out;
    for (const auto& e : entries) out += e.id + " ";
    return out;
  }
  static std::string shown(const std::vector<paths::MirrorEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += (out.empty() ? "" : " ") + e.id + "=" + e.url;
    return out;
  }

  // Members are built before the constructor's body and destroyed after the destructor's, so the
  // temporary profile surrounds the change of rows.
  test::TempProfile profile_;
};

// Goes from full rows to none at all. A row with a blank address is left out, and the single
// address counts only when no row is left.
TEST_F(Servers, CompiledRows) {
  EXPECT_EQ(shown(paths::baked_mirrors()), std::string("world=") + WORLD + " ir=" + IR);
  EXPECT_EQ(paths::baked_mirrors()[1].name, "Iran server");

  // One usable row remains, so the single address must not appear beside it.
  paths::detail::use_compiled(
      std::vector<paths::detail::CompiledRow>{{"world", "International", ""},
                                              {"ir", "Iran server", IR}},
      "https://single.example/");
  EXPECT_EQ(shown(paths::baked_mirrors()), std::string("ir=") + IR);

  // With the last row blank, the single address becomes a row of its own with a fixed id and name,
  // and its trailing slashes are cut.
  paths::detail::use_compiled(
      std::vector<paths::detail::CompiledRow>{{"world", "International", ""}},
      "https://single.example///");
  // Stops the test here if the table is empty, since the next check reads its first element.
  ASSERT_EQ(paths::baked_mirrors().size(), 1u);
  EXPECT_EQ(paths::baked_mirrors()[0],
            (paths::MirrorEntry{"main", "History server", "https://single.example"}));

  // With no server from any source the answers are empty, not errors.
  paths::detail::use_compiled(std::vector<paths::detail::CompiledRow>{}, "");
  EXPECT_TRUE(paths::mirrors().empty());
  EXPECT_EQ(paths::mirror(), "");
  EXPECT_TRUE(paths::mirror_order().empty());
}

TEST_F(Servers, TableAndOrderFromTheSettingsTheHeldListAndTheCompiledRows) {
  const std::string typed = "https://typed.example";
  // The same address under another id. The held row wins and the compiled world row is dropped,
  // which gives w2 ir.
  const json world_elsewhere = {
      {"servers", json::array({{{"id", "w2"}, {"name", "W"}, {"url", WORLD}}})}};
  // The same id at a new address. Rows are merged by address, not by id, so both stay in the table
  // and choosing world gives both, the held one first.
  const json world_moved = {
      {"servers",
       json::array({{{"id", "world"}, {"name", "New"}, {"url", "https://moved.example/"}}})}};
  // Reading stops at the entry that is no object: s1 is kept, s2 after it is not, and the compiled
  // rows still follow.
  const json broken = {{"servers", json::array({{{"id", "s1"}, {"url", "https://s1.example"}},
                                                "oops",
                                                {{"id", "s2"}, {"url", "https://s2.example"}}})}};
  // A number for an id does not discard the row. It stays with an empty id because its address is
  // usable.
  const json odd_members = {
      {"servers", json::array({{{"id", 5}, {"url", "https://s3.example"}, {"name", true}}})}};
  // Without a choice, the server that delivered last moves to the front, but a typed address stays
  // ahead of it: custom ir world. A choice leaves just the rows with that id. If no row has it,
  // the first row stands alone, so a vanished choice gives world. A typed address equal to a
  // compiled one takes that row's place, which is why choosing world then gives custom.
  const struct {
    const char* name;
    json settings;
    json held;  // null: no held list
    // The ids expected from the merged table and from the order of trying, written the way ids()
    // prints them.
    std::string table, order;
  } cases[] = {
      {"nothing set", json::object(), nullptr, "world ir ", "world ir "},
      {"ir delivered last", {{"mirror_ok", "ir"}}, nullptr, "world ir ", "ir world "},
      {"typed, ir delivered last",
       {{"mirror", typed}, {"mirror_ok", "ir"}},
       nullptr,
       "custom world ir ",
       "custom ir world "},
      {"typed delivered last",
       {{"mirror", typed}, {"mirror_ok", "custom"}},
       nullptr,
       "custom world ir ",
       "custom world ir "},
      {"gone server delivered last", {{"mirror_ok", "gone"}}, nullptr, "world ir ", "world ir "},
      {"typed as the world address",
       {{"mirror", std::string(" ") + WORLD + "/ "}},
       nullptr,
       "custom ir ",
       "custom ir "},
      {"chose world, typed as its address",
       {{"mirror", std::string(WORLD) + "/"}, {"mirror_choice", "world"}},
       nullptr,
       "custom ir ",
       "custom "},
      {"chose ir",
       {{"mirror_choice", "ir"}, {"mirror", typed}},
       nullptr,
       "custom world ir ",
       "ir "},
      {"chose a server that is gone", {{"mirror_choice", "gone"}}, nullptr, "world ir ", "world "},
      {"chose custom, nothing typed",
       {{"mirror_choice", "custom"}, {"mirror_ok", "ir"}},
       nullptr,
       "world ir ",
       "world "},
      {"held list names the world address", json::object(), world_elsewhere, "w2 ir ", "w2 ir "},
      {"held list moves world",
       {{"mirror_choice", "world"}},
       world_moved,
       "world world ir ",
       "world world "},
      {"held list broken midway", json::object(), broken, "s1 world ir ", "s1 world ir "},
      {"held members of another kind", json::object(), odd_members, " world ir ", " world ir "},
      {"held list without an array", json::object(), json{{"servers", 3}}, "world ir ",
       "world ir "},
      {"held servers as an object", json::object(),
       json{{"servers", {{"a", {{"id", "a"}, {"url", "https://a.example"}}}}}}, "world ir ",
       "world ir "},
      {"settings of another kind",
       {{"mirror", 5}, {"mirror_choice", false}, {"mirror_ok", 1}},
       nullptr,
       "world ir ",
       "world ir "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    config(c.settings);
    // Removes the list held by the case before, which would otherwise leak into this one. The
    // result is ignored because there may be no such file.
    std::remove(endpoints::cache_path().c_str());
    if (!c.held.is_null()) endpoints::detail::remember(c.held);

    EXPECT_EQ(ids(paths::mirrors()), c.table);
    EXPECT_EQ(ids(paths::mirror_order()), c.order);
    const auto first = paths::mirror_order();
    // The single address must always agree with the head of the order, in whatever way that order
    // came about.
    EXPECT_EQ(paths::mirror(), first.empty() ? "" : first.front().url);
  }

  // The last case held no list, so the table here comes from the settings and the compiled rows
  // alone.
  config({{"mirror", std::string(WORLD) + "/"}});
  EXPECT_EQ(paths::mirrors()[0], (paths::MirrorEntry{"custom", "Typed in by hand", WORLD}));
  config(json::object());
  EXPECT_EQ(paths::mirror(), WORLD);
  EXPECT_EQ(paths::mirror_choice(), "auto");
  // Now the held list supplies the name as well as the address, and its trailing slash is cut like
  // that of a typed one.
  endpoints::detail::remember(world_moved);
  EXPECT_EQ(paths::mirrors()[0], (paths::MirrorEntry{"world", "New", "https://moved.example"}));
}

// The setters return the value they stored, after trimming. A refused value must leave the earlier
// one in the file.
TEST_F(Servers, SettersStoreWhatTheyAcceptAndRefuseTheRest) {
  config({{"theme", "light"}});
  // Outer blanks and trailing slashes go, but the letters keep their case. The scheme is
  // recognized in capitals too.
  EXPECT_EQ(paths::set_mirror("  HTTPS://Caps.Example/path// "), "HTTPS://Caps.Example/path");
  EXPECT_EQ(paths::read_config().at("mirror"), "HTTPS://Caps.Example/path");
  EXPECT_EQ(paths::mirrors()[0].id, "custom");

  for (const char* bad : {"ftp://x.example", "x.example", "httpx://a", "file:///etc"}) {
    try {
      paths::set_mirror(bad);
      ADD_FAILURE() << bad;
    } catch (const Refusal& e) {
      EXPECT_STREQ(e.what(), "a mirror is a web address, starting http:// or https://");
    }
    EXPECT_EQ(paths::read_config().at("mirror"), "HTTPS://Caps.Example/path");
  }

  // Accepted because an address has been typed by now. Once that address is cleared further down,
  // the same call is refused.
  EXPECT_EQ(paths::set_mirror_choice("custom"), "custom");
  EXPECT_EQ(paths::set_mirror_choice(" ir "), "ir");
  EXPECT_EQ(paths::read_config().at("mirror_choice"), "ir");
  // No value and an empty one both mean automatic choice. Three blanks do not: they are trimmed to
  // an empty id and refused as unknown.
  EXPECT_EQ(paths::set_mirror_choice(std::nullopt), "auto");
  EXPECT_EQ(paths::set_mirror_choice(""), "auto");
  const struct {
    std::string id, said;
  } refused[] = {
      {"   ", "no history server called ''"},
      {"nowhere", "no history server called 'nowhere'"},
      {"a\nb\x7f'", "no history server called 'a\\u000ab\\u007f''"},
  };
  for (const auto& r : refused) {
    try {
      paths::set_mirror_choice(r.id);
      ADD_FAILURE() << r.id;
    } catch (const Refusal& e) {
      EXPECT_EQ(e.what(), r.said);
    }
  }
  // The refused ids left the last accepted choice in place.
  EXPECT_EQ(paths::read_config().at("mirror_choice"), "auto");

  // Clearing keeps the key with an empty value and does not remove it.
  EXPECT_EQ(paths::set_mirror(std::nullopt), "");
  EXPECT_EQ(paths::read_config().at("mirror"), "");
  EXPECT_THROW(paths::set_mirror_choice("custom"), Refusal);  // nothing typed any more
  // Nothing is left after trimming the blanks and the slash, so this clears the address and is not
  // refused as a malformed one.
  EXPECT_EQ(paths::set_mirror(" / "), "");
  EXPECT_EQ(paths::read_config().at("theme"), "light");
}

// A settings file that cannot be read must not pass for an empty one. A setter that made this
// mistake would write back its own key and lose the theme.
TEST_F(Servers, ABusySettingsFileRefusesAndIsNotWiped) {
  config({{"theme", "light"}, {"mirror_ok", "ir"}});
  const std::string before = test::read_file(paths::config_file());
  test::FailingFiles files;
  // The count has to outlast the attempts of all three setters below, so that none of them gets to
  // read the file.
  files.fail_opens_of(paths::config_file(), 100);
  EXPECT_THROW(paths::set_mirror("https://a.example"), Refusal);
  EXPECT_THROW(paths::remember_mirror("world"), Refusal);
  EXPECT_THROW(paths::set_mirror_choice("auto"), Refusal);
  EXPECT_EQ(test::read_file(paths::config_file()), before);
}

// Rewriting equal contents would not show in the text, so the test compares the file's inode
// before and after the second call.
TEST_F(Servers, RememberingTheSameServerWritesNothing) {
  config({{"theme", "light"}});
  paths::remember_mirror("ir");
  EXPECT_EQ(paths::read_config().at("mirror_ok"), "ir");
  struct stat before {};
  ASSERT_EQ(stat(paths::config_file().c_str(), &before), 0);
  paths::remember_mirror("ir");
  struct stat after {};
  ASSERT_EQ(stat(paths::config_file().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);  // the safe writer would have put a new file in place
  // A different server must still be written, so the shortcut depends on the value and not on the
  // key being present.
  paths::remember_mirror("world");
  EXPECT_EQ(paths::read_config().at("mirror_ok"), "world");
  EXPECT_EQ(paths::read_config().at("theme"), "light");
}

// A setter reads the whole file and writes it back, so two running at once could undo each other's
// keys. Six threads make 15 calls each to provoke that.
TEST_F(Servers, WritersOnSeveralThreadsKeepEveryKey) {
  config({{"theme", "light"}});
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 15; ++i) {
        // Adding the thread's number shifts the starting point, so threads at the same step tend
        // to be in different setters and touch different keys.
        switch ((t + i) % 4) {
          case 0:
            paths::set_mirror("https://t" + std::to_string(t) + ".example");
            break;
          case 1:
            paths::set_mirror_choice(i % 2 ? "ir" : "auto");
            break;
          case 2:
            paths::remember_mirror(i % 2 ? "ir" : "world");
            break;
          default:
            paths::set_language(i % 2 ? "fa" : "en");
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const json settings = paths::read_config();
  // Which value wins depends on scheduling, so just the presence of the keys is checked. The theme
  // is the most telling, as no thread writes it and a lost one would never come back.
  for (const char* key : {"theme", "mirror", "mirror_choice", "mirror_ok", "language"}) {
    EXPECT_TRUE(settings.contains(key)) << key;
  }
}

TEST_F(Servers, TheSettingsAnswerAndTheConnectionTestSeeTheFirstToTry) {
  // With ir as the last to deliver, the first server to try differs from the first in the table,
  // so code that took the table's head would be noticed.
  config({{"mirror_ok", "ir"}});
  test::RoutedServer routes;  // puts the connection test's history server in place
  EXPECT_EQ(server::detail::config_payload().at("mirror"), IR);
  const std::vector<server::Probe> probes = server::diagnose_probes();
  // Reading the last element of an empty list is undefined, so the test stops here if there are no
  // probes.
  ASSERT_FALSE(probes.empty());
  EXPECT_EQ(probes.back().id, "mirror");
  // The probe asks for index.json under the chosen server's address.
  EXPECT_EQ(probes.back().url, std::string(IR) + "/index.json");
}

}  // namespace
}  // namespace tolmar
