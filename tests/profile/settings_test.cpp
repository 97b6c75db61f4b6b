/*
 * Pins down how the settings in config.json are read, changed and protected, by putting raw bytes
 * on disk, calling the getters and setters in paths, then comparing the exact file text. A getter
 * falls back to a default when the file or a member is unusable. A setter reads the whole object,
 * changes one member and writes it back, so it must refuse or move the old file aside when it
 * cannot read it. Tests build a TempProfile first, since config() follows the profile in force.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// The path is worked out again at each call, because each test has its own profile. The reference
// points at one shared string, so a later call changes what an earlier reference shows.
const std::string& config() {
  static std::string path;
  path = paths::config_file();
  return path;
}

// Right for ASCII alone: each character becomes itself plus a zero byte, so "{" gives 7B 00 when
// little and 00 7B otherwise.
std::string utf16(const std::string& ascii, bool little) {
  std::string out;
  for (char c : ascii) out += little ? std::string{c, '\0'} : std::string{'\0', c};
  return out;
}

TEST(Settings, NoFileReadsAsDefaultsAndTheFirstSetterMakesIt) {
  test::TempProfile profile;
  EXPECT_EQ(paths::language(), "");
  EXPECT_EQ(paths::theme(), "dark");
  EXPECT_EQ(paths::window_mode(), "auto");
  EXPECT_EQ(paths::window_box(), json::object());
  EXPECT_EQ(paths::proxy(), "");
  EXPECT_EQ(paths::set_language(" FA "), "fa");
  EXPECT_EQ(test::read_file(config()), "{\n  \"language\": \"fa\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(profile.profile().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: the folder the setter made is
  // open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Settings, ReadsEveryEncodingEditorsSave) {
  const std::string object = "{\"proxy\": \"http://p:3128\", \"theme\": \"light\"}";
  struct Case {
    const char* name;
    std::string raw;
  };
  const Case cases[] = {
      {"utf-8", object},
      {"utf-8 with its mark", "\xef\xbb\xbf" + object},
      {"utf-16le with its mark", "\xff\xfe" + utf16(object, true)},
      {"utf-16be with its mark", "\xfe\xff" + utf16(object, false)},
      {"utf-16le without a mark", utf16(object, true)},
      {"utf-16be without a mark", utf16(object, false)},
  };
  for (const Case& c : cases) {
    test::TempProfile profile;
    test::put_file(config(), c.raw);
    EXPECT_EQ(paths::proxy(), "http://p:3128") << c.name;
    paths::set_language("en");
    // Whatever the encoding was, the file comes back as UTF-8 without a mark, with the old members
    // first and the new one last.
    EXPECT_EQ(test::read_file(config()),
              "{\n  \"proxy\": \"http://p:3128\",\n  \"theme\": \"light\",\n  \"language\": \"en\"\n}")
        << c.name;
    EXPECT_FALSE(fs::exists(config() + ".bad")) << c.name;
  }
}

TEST(Settings, UnreadableFilesAreSetAsideOnceAndNeverWrittenOver) {
  test::TempProfile profile;
  // The half second shows that the name built from the clock further down takes whole seconds.
  test::FakeClock clock(1'750'000'000.5);
  // In order: three valid JSON values that are not objects, an object cut short, a mark with
  // nothing after it, and a string holding a lone lead byte, which is not UTF-8.
  const char* unreadable[] = {"[1, 2]", "null", "\"text\"", "{\"proxy\": ", "\xef\xbb\xbf", "{\"a\": \"\xc3\"}"};
  for (const char* raw : unreadable) {
    test::put_file(config(), raw);
    EXPECT_EQ(paths::read_config(), json::object()) << raw;
    EXPECT_EQ(paths::theme(), "dark") << raw;
  }
  test::put_file(config(), "[\"first\"]");
  paths::set_theme("light");
  // Reading moves nothing. Had a getter in the loop set a file aside, .bad would hold one of those
  // texts and not this one.
  EXPECT_EQ(test::read_file(config() + ".bad"), "[\"first\"]");
  EXPECT_EQ(test::read_file(config()), "{\n  \"theme\": \"light\"\n}");
  // The next write finds nothing to move.
  paths::set_language("fa");
  EXPECT_EQ(test::read_file(config() + ".bad"), "[\"first\"]");
  // A second broken file while the first is still kept aside.
  test::put_file(config(), "{broken");
  paths::set_language("en");
  // The name .bad is taken by the first file, so the second gets the seconds added and neither is
  // lost.
  EXPECT_EQ(test::read_file(config() + ".bad-1750000000"), "{broken");
  EXPECT_EQ(test::read_file(config()), "{\n  \"language\": \"en\"\n}");
  const auto rows = test::log_rows_with("config.json could not be read; it was kept aside and a new one started");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["d"]["kept"], "config.json.bad");
  EXPECT_EQ(rows[1]["d"]["kept"], "config.json.bad-1750000000");
  EXPECT_EQ(rows[1]["area"], "paths");
  EXPECT_EQ(rows[1]["lvl"], "warn");
}

TEST(Settings, BlankFilesAreSimplyReplaced) {
  test::TempProfile profile;
  test::put_file(config(), " \t\r\n\v\f");
  EXPECT_EQ(paths::read_config(), json::object());
  test::put_file(config(), "{}");
  EXPECT_EQ(paths::read_config(), json::object());
  paths::set_language("fa");
  // Neither a .bad file nor a temporary one is left beside the settings.
  EXPECT_EQ(test::list_folder(profile.profile()), std::vector<std::string>{"config.json"});
}

TEST(Settings, AFailedMoveAsideStopsTheWrite) {
  test::TempProfile profile;
  test::FakeClock clock;
  test::FailingFiles files;
  test::put_file(config(), "{hand edited, broken");
  // One failure is enough for the first setter to throw, and leaves the second free to move the
  // file.
  files.fail_renames_to(config() + ".bad", 1);
  EXPECT_THROW(paths::set_language("fa"), OsError);
  EXPECT_EQ(test::read_file(config()), "{hand edited, broken");
  // The next write tries again.
  paths::set_language("fa");
  EXPECT_EQ(test::read_file(config() + ".bad"), "{hand edited, broken");
}

TEST(Settings, AFileHeldOpenIsNeverTakenForNoSettings) {
  test::TempProfile profile;
  test::FailingFiles files;
  paths::set_proxy("http://keep:1");
  paths::set_language("fa");
  const std::string before = test::read_file(config());
  // Three failures for three calls: the proxy getter, set_theme and set_data_dir. They are used up
  // before the last set_theme, which must succeed.
  files.fail_opens_of(config(), 3);
  // Readers carry on with the defaults; a setter refuses and writes nothing.
  EXPECT_EQ(paths::proxy(), "");
  try {
    paths::set_theme("light");
    FAIL() << "the setter wrote over a file it could not read";
  } catch (const Refusal& r) {
    EXPECT_EQ(std::string(r.what()), paths::FILE_BUSY);
  }
  EXPECT_THROW(paths::set_data_dir(profile.base() + "/elsewhere"), Refusal);
  EXPECT_EQ(test::read_file(config()), before);
  paths::set_theme("light");
  EXPECT_EQ(paths::proxy(), "http://keep:1");
  EXPECT_EQ(paths::language(), "fa");
}

TEST(Settings, AFailingWriteKeepsTheOldFileAndTellsNobody) {
  test::TempProfile profile;
  test::FakeClock clock;
  test::FailingFiles files;
  paths::set_proxy("http://old:1");
  int calls = 0;
  const int watcher = paths::on_theme_change([&](const std::string&) { ++calls; });
  // Far more failures than two setters need, so trying a rename again would not let a write
  // through.
  files.fail_renames_to(config(), 100);
  EXPECT_THROW(paths::set_proxy("http://new:2"), OsError);
  EXPECT_THROW(paths::set_theme("light"), OsError);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(test::read_file(config()), "{\n  \"proxy\": \"http://old:1\"\n}");
  EXPECT_EQ(test::list_folder(profile.profile()), std::vector<std::string>{"config.json"});
  // The watcher holds a reference to the local counter, so it must be gone before the test
  // returns.
  paths::off_theme_change(watcher);
}

TEST(Settings, TextSettingsOfAnotherKindAreWarnedAboutOnce) {
  test::TempProfile profile;
  // A warning is given once per setting, so what was already said in this process has to be
  // forgotten for the rows to be complete.
  paths::detail::forget_odd_said();
  test::put_file(config(), "{\"proxy\": 8080, \"theme\": 1.5, \"language\": [\"fa\"], "
                           "\"window\": {}, \"data_dir\": true, \"mirror\": null}");
  EXPECT_EQ(paths::proxy(), "");
  EXPECT_EQ(paths::proxy(), "");
  EXPECT_EQ(paths::theme(), "dark");
  EXPECT_EQ(paths::language(), "");
  EXPECT_EQ(paths::window_mode(), "auto");
  EXPECT_EQ(paths::detail::text("data_dir", "d"), "d");
  EXPECT_EQ(paths::detail::text("mirror", "m"), "m");
  const auto rows = test::log_rows_with("a setting in config.json is not text; the default is used");
  std::vector<std::pair<std::string, std::string>> said;
  for (const json& r : rows) said.emplace_back(r["d"]["setting"], r["d"]["kind"]);
  // Proxy was read twice and appears once; mirror is null, which counts as not set and gives no
  // row. The order is that of the first reads.
  EXPECT_EQ(said, (std::vector<std::pair<std::string, std::string>>{
                      {"proxy", "int"}, {"theme", "float"}, {"language", "list"},
                      {"window", "dict"}, {"data_dir", "bool"}}));
}

TEST(Settings, GettersAndSettersNormaliseAsTheyShould) {
  test::TempProfile profile;
  test::put_file(config(), "{\"window\": \"Browser\", \"theme\": \"Light\", \"window_box\": [1]}");
  // The window getter matches exactly, so a hand-written "Browser" falls back to auto, while the
  // theme getter hands back "Light" as it stands. The setter is what lowers the case.
  EXPECT_EQ(paths::window_mode(), "auto");
  EXPECT_EQ(paths::theme(), "Light");
  EXPECT_EQ(paths::window_box(), json::object());
  EXPECT_EQ(paths::set_window_mode("Browser"), "browser");
  EXPECT_EQ(paths::window_mode(), "browser");
  const json box = {{"x", 10}, {"y", -5}, {"w", 1200}, {"h", 800}, {"maximized", false}};
  paths::set_window_box(box);
  EXPECT_EQ(paths::window_box(), box);
  EXPECT_EQ(paths::set_proxy("  socks5://127.0.0.1:9050 \n"), "socks5://127.0.0.1:9050");
  // Clears the proxy in use, so the value seen next can have come from nowhere but the saved
  // setting.
  net::set_proxy("");
  EXPECT_EQ(net::apply_saved_proxy(), "socks5://127.0.0.1:9050");
  EXPECT_EQ(net::get_proxy(), "socks5://127.0.0.1:9050");
}

TEST(Settings, SettersRefuseWhatTheyDoNotKnowBeforeTouchingTheFile) {
  test::TempProfile profile;
  struct Case {
    std::string (*setter)(std::string_view);
    const char* value;
    const char* sentence;
  };
  // The sentence quotes the value after trimming and lowering, as " Blue " shows, and changes to
  // double quotes when the value holds a single one.
  const Case cases[] = {
      {paths::set_language, "de", "unknown language 'de'"},
      {paths::set_language, "", "unknown language ''"},
      {paths::set_theme, " Blue ", "unknown theme 'blue'"},
      {paths::set_theme, "it's", "unknown theme \"it's\""},
      {paths::set_window_mode, "kiosk", "unknown window mode 'kiosk'"},
  };
  for (const Case& c : cases) {
    try {
      c.setter(c.value);
      ADD_FAILURE() << c.value << " was taken";
    } catch (const Refusal& r) {
      EXPECT_EQ(std::string(r.what()), c.sentence);
    }
  }
  // Even the profile folder is absent: the value is checked before anything is created.
  EXPECT_FALSE(fs::exists(profile.profile()));
}

TEST(Settings, UnknownMembersAndTheirOrderSurviveEverySetter) {
  test::TempProfile profile;
  test::put_file(config(), "{\"zeta\": {\"deep\": [1, 2.5]}, \"language\": \"en\", \"runtime_fetch\": false}");
  paths::set_language("fa");
  paths::set_theme("light");
  paths::set_window_mode("webview2");
  paths::set_proxy("");
  // A changed member keeps its place, as language does, and new ones are added at the end in the
  // order they were set. An empty proxy is stored as an empty string, not removed.
  EXPECT_EQ(test::read_file(config()),
            "{\n  \"zeta\": {\n    \"deep\": [\n      1,\n      2.5\n    ]\n  },\n"
            "  \"language\": \"fa\",\n  \"runtime_fetch\": false,\n  \"theme\": \"light\",\n"
            "  \"window\": \"webview2\",\n  \"proxy\": \"\"\n}");
}

TEST(Settings, ThemeWatchersRunInOrderAndSurviveEachOther) {
  test::TempProfile profile;
  std::vector<std::string> seen;
  int self = 0;
  const int first = paths::on_theme_change([&](const std::string& t) { seen.push_back("1:" + t); });
  paths::on_theme_change([&](const std::string&) { throw std::runtime_error("broken watcher"); });
  // Captured by reference because the number is known only once the call returns. This watcher
  // also proves that the exception thrown by the one before it stops neither the round nor
  // set_theme.
  self = paths::on_theme_change([&](const std::string& t) {
    seen.push_back("3:" + t);
    paths::off_theme_change(self);  // a watcher may remove itself while called
  });
  paths::off_theme_change(12345);  // never added: no error
  EXPECT_EQ(paths::set_theme(" LIGHT"), "light");
  EXPECT_EQ(seen, (std::vector<std::string>{"1:light", "3:light"}));
  paths::off_theme_change(first);
  paths::set_theme("dark");
  // Both recording watchers are gone by now, so the second change adds nothing.
  EXPECT_EQ(seen.size(), 2u);
}

// Each write carries the whole object, so reading and writing must be one step under a lock;
// otherwise one thread could put back the other's older value. The last round is 39, which is odd,
// hence "en" and port 39.
TEST(Settings, TwoWritersOfDifferentMembersLoseNothing) {
  test::TempProfile profile;
  std::thread a([] {
    for (int i = 0; i < 40; ++i) paths::set_language(i % 2 ? "en" : "fa");
  });
  std::thread b([] {
    for (int i = 0; i < 40; ++i) paths::set_proxy("http://p:" + std::to_string(i));
  });
  a.join();
  b.join();
  EXPECT_EQ(paths::language(), "en");
  EXPECT_EQ(paths::proxy(), "http://p:39");
}

}  // namespace
}  // namespace tolmar
