// MetaTrader terminals under wine: finding them and reading origin.txt, the
// compile through the wine stand-in, sending an export into a terminal, the
// folder's opening and the check.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/mt5/mt5.hpp"
#include "app/platform/wine.hpp"
#include "tests/mt5/fake_mt5.hpp"
#include "tests/support/platform_fakes.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

constexpr std::int64_t TODAY = 1718000000, YESTERDAY = TODAY - 86400;

// Gives the keys in the order the answer holds them, so a test can check the order as well as the
// values.
std::vector<std::string> keys_of(const json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

class Mt5Terminals : public ::testing::Test {
 protected:
  test::FakeMt5 mt5;
};

TEST(Mt5Decoding, WrittenFilesAreReadByTheirMarks) {
  // `text` is nullopt where the bytes can't be decoded, which is different from an empty text: a
  // file holding just a mark decodes to "".
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  };
  // Strings with zero bytes are given their length, as a plain literal would end at the first
  // zero. The UTF-8 mark stands in a literal of its own because a hex escape would take the C
  // after it as another digit. The last case breaks off inside a two-byte character.
  const std::vector<Case> cases = {
      {test::utf16le("C:\\MT5\r\n"), "C:\\MT5\r\n"},
      {std::string("\xFE\xFF\0C\0:", 6), "C:"},
      {std::string("C\0:\0", 4), "C:"},  // no mark, a zero byte, even length
      {"C:\\Program Files\\MT5",
       "C:\\Program Files\\MT5"},  // even-length ASCII is UTF-8, not UTF-16
      {"\xEF\xBB\xBF"
       "C:\\x",
       "C:\\x"},
      {"\xEF\xBB\xBF", ""},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {std::string("\xFF\xFE\x00\xD8", 4), std::nullopt},  // a lone surrogate
      {"bad \xC3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mt5::detail::decode_written(c.bytes), c.text) << c.bytes;
  }
}

TEST_F(Mt5Terminals, DataFoldersAreFoundAndTheirOriginsRead) {
  // Windows paths are expected through the prefix's `dosdevices/c:` link, though the files
  // themselves are put under `drive_c`; the link makes both the same place.
  const std::string editor_dir = mt5.prefix() + "/dosdevices/c:/Program Files/MetaTrader 5";
  struct Case {
    std::string id;
    std::optional<std::string> origin;
    std::string editor;  // the file put in C:\Program Files\MetaTrader 5 for it, or none
    std::string name, install, found;
  };
  // The name is the last part of the installation path. Without a usable origin it is the first
  // eight characters of the id, so 0A1B2C3D4E... becomes 0A1B2C3D. A trailing backslash or line
  // end is dropped, a path of this system is kept as it stands, and a relative one counts as no
  // installation. The folder is answered even where it doesn't exist; the editor only where its
  // file is found.
  const std::vector<Case> cases = {
      {"0A1B2C3D4E5F60718293A4B5C6D7E8F9", std::nullopt, "", "0A1B2C3D", "", ""},
      {"UTF16BOM", test::utf16le("C:\\Program Files\\MetaTrader 5\r\n"), "MetaEditor64.exe",
       "MetaTrader 5", editor_dir, editor_dir + "/MetaEditor64.exe"},
      {"UTF8BOM",
       "\xEF\xBB\xBF"
       "C:\\Program Files\\MetaTrader 5\\\n",
       "metaeditor.exe", "MetaTrader 5", editor_dir, editor_dir + "/metaeditor.exe"},
      // 30 bytes of ASCII: even, and no zero byte, so not UTF-16.
      {"EVENASCII", "C:\\Program Files\\MetaTrader 5\n", "", "MetaTrader 5", editor_dir, ""},
      {"NATIVE", "/opt/mt5/Broker Terminal", "", "Broker Terminal", "/opt/mt5/Broker Terminal", ""},
      {"RELATIVE", "MetaTrader 5", "", "RELATIVE", "", ""},
  };
  // Goes down by a second per case. As terminals are listed newest first, the one just added is
  // the last.
  std::int64_t when = TODAY;
  for (const Case& c : cases) {
    // Removes the editor left by the case before; otherwise EVENASCII, which has none, would find
    // it in the shared folder.
    fs::remove_all(mt5.prefix() + "/drive_c/Program Files");
    mt5.terminal(c.id, c.origin, when--, "Program Files/MetaTrader 5", c.editor);
    const std::vector<mt5::Terminal> found = mt5::terminals();
    ASSERT_FALSE(found.empty());
    // The terminals of earlier cases stay in place, so the list grows and its end has to be read.
    const mt5::Terminal& t = found.back();
    SCOPED_TRACE(c.id);
    EXPECT_EQ(t.id, c.id);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.install, c.install);
    EXPECT_EQ(t.editor, c.found);
    EXPECT_EQ(t.data, mt5.base() + "/" + c.id);
    EXPECT_EQ(t.files, t.data + "/MQL5/Files");
    EXPECT_EQ(t.scripts, t.data + "/MQL5/Scripts");
    // `when` was already lowered after being passed on, so the folder's own time is one more.
    EXPECT_EQ(t.touched, when + 1);
  }
  // MetaTrader 4's folder beside them is not listed.
  fs::create_directories(mt5.base() + "/OLDFOUR/MQL4");
  // The folder holds MQL4 and no MQL5, so the count stays at that of the cases.
  EXPECT_EQ(mt5::terminals().size(), cases.size());
}

TEST_F(Mt5Terminals, WithoutAppdataThePrefixUsersAreSearched) {
  // Takes away the APPDATA the fixture set, until the end of the test.
  test::ScopedEnv no_appdata("APPDATA", std::nullopt);
  EXPECT_TRUE(mt5::terminals().empty());
  const std::string users = mt5.prefix() + "/drive_c/users";
  for (const std::string& roaming :
       {users + "/trader/AppData/Roaming", users + "/old/Application Data"}) {
    // The path's length makes the two ids differ, since the two roaming folders aren't equally
    // long. One follows the AppData\Roaming layout, the other the older Application Data one.
    fs::create_directories(roaming + "/MetaQuotes/Terminal/T" + std::to_string(roaming.size()) +
                           "/MQL5");
  }
  std::vector<std::string> ids;
  // Collects data folders, not ids, since the folder shows which user it was found under.
  for (const mt5::Terminal& t : mt5::terminals()) ids.push_back(t.data);
  // Both folders were made just now, so their times can't be relied on for an order.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.size(), 2u);
  EXPECT_TRUE(ids[0].starts_with(users + "/old/Application Data/MetaQuotes/Terminal/"));
  EXPECT_TRUE(ids[1].starts_with(users + "/trader/AppData/Roaming/MetaQuotes/Terminal/"));
}

TEST(Mt5Wine, PathsInBothForms) {
  const std::string pre = "/tmp/pfx";
  // The drive letter is put in lower case and either kind of slash is taken. A path of this system
  // passes unchanged, while a relative path and a bare `C:` without a slash give no answer.
  EXPECT_EQ(platform::wine::host_path("C:\\Program Files\\MT5", pre),
            "/tmp/pfx/dosdevices/c:/Program Files/MT5");
  EXPECT_EQ(platform::wine::host_path("D:/x", pre), "/tmp/pfx/dosdevices/d:/x");
  EXPECT_EQ(platform::wine::host_path("/opt/mt5", pre), "/opt/mt5");
  EXPECT_EQ(platform::wine::host_path("MetaTrader 5", pre), std::nullopt);
  EXPECT_EQ(platform::wine::host_path("C:", pre), std::nullopt);
  // The way back: what lies under `drive_c` becomes C:, a `dosdevices` entry its own letter, and
  // anything outside the prefix goes to Z:, which stands for the root of this system.
  EXPECT_EQ(platform::wine::windows_path("/tmp/pfx/drive_c/users/a b/x.mq5", pre),
            "C:\\users\\a b\\x.mq5");
  EXPECT_EQ(platform::wine::windows_path("/tmp/pfx/dosdevices/d:/y", pre), "D:\\y");
  EXPECT_EQ(platform::wine::windows_path("/home/t/My Files/x.mq5", pre),
            "Z:\\home\\t\\My Files\\x.mq5");
  // The folder name must match as a whole; `drive_cc` merely begins like `drive_c`, so the path
  // goes to Z:.
  EXPECT_EQ(platform::wine::windows_path("/tmp/pfx/drive_cc/x", pre), "Z:\\tmp\\pfx\\drive_cc\\x");
}

// The compile as a table over the stand-in's modes.
TEST_F(Mt5Terminals, CompileIsJudgedByAFreshEx5AndTheLastResultLine) {
  const std::string editor = mt5.prefix() + "/dosdevices/c:/MT5/MetaEditor64.exe";
  // The same file as `editor`, written through `drive_c` and reached through the `dosdevices`
  // link.
  test::put_file(mt5.prefix() + "/drive_c/MT5/MetaEditor64.exe", "MZ");
  const std::string scripts = mt5.base() + "/T/MQL5/Scripts",
                    source = scripts + "/Import_EURUSD.mq5";
  test::put_file(source, "// script");
  const std::string ex5 = scripts + "/Import_EURUSD.ex5",
                    log = scripts + "/Import_EURUSD.compile.log";
  // The fixture's log has an earlier result line with 1 error. Expecting this one shows that the
  // last line counts.
  const std::string last = "Result: 0 errors, 1 warnings, 41 msec elapsed";
  struct Case {
    std::string mode;
    bool stale;  // an older .ex5 lies there first
    json answer;
  };
  // The exit code decides nothing: `ok` exits 1 and succeeds, `none` exits 0 and fails. With
  // `stale` the log reports 0 errors, yet the old .ex5 doesn't count, and the log's line becomes
  // the error. Without a log the answer is NO_EX5.
  const std::vector<Case> cases = {
      {"ok", false, {{"ok", true}, {"result", last}, {"ex5", "Import_EURUSD.ex5"}}},
      {"ok", true, {{"ok", true}, {"result", last}, {"ex5", "Import_EURUSD.ex5"}}},
      {"none", false, {{"ok", false}, {"error", mt5::NO_EX5}}},
      {"stale", true, {{"ok", false}, {"error", last}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Clears the .ex5 of the case before; removing a file that isn't there is no error.
    fs::remove(ex5);
    if (c.stale) {
      test::put_file(ex5, "old");
      // Sets a time long before this run. Without it the file just written could pass for a fresh
      // result.
      test::FakeMt5::touch(ex5, TODAY);
    }
    mt5.mode(c.mode);
    EXPECT_EQ(mt5::detail::compile(editor, source, mt5.prefix()), c.answer);
    EXPECT_FALSE(fs::exists(log)) << "the log is removed";
  }
  // Holds the arguments of the loop's last run; the paths were the same in every case. The editor
  // lies in the prefix and is passed as C:, while the script and log lie outside it and are passed
  // as Z:.
  EXPECT_EQ(
      mt5.args(), "C:\\MT5\\MetaEditor64.exe\n/compile:Z:" +
                      [&] {
                        std::string w = source;
                        std::replace(w.begin(), w.end(), '/', '\\');
                        return w;
                      }() +
                      "\n/log:Z:" +
                      [&] {
                        std::string w = log;
                        std::replace(w.begin(), w.end(), '/', '\\');
                        return w;
                      }() +
                      "\n");
  // The prefix given to compile must reach wine, or it would work with another set of drives.
  EXPECT_EQ(mt5.prefix_seen(), mt5.prefix() + "\n");

  // A log in UTF-8 with its mark is read as well.
  mt5.log("\xEF\xBB\xBFResult: 2 errors, 0 warnings\n");
  // No new .ex5 is written, and the old one from the loop's last case is still there, so the error
  // has to come from the log.
  mt5.mode("stale");
  EXPECT_EQ(mt5::detail::compile(editor, source, mt5.prefix()),
            (json{{"ok", false}, {"error", "Result: 2 errors, 0 warnings"}}));

  // Past the limit MetaEditor is ended with everything it started.
  mt5.mode("sleep");
  const auto started = std::chrono::steady_clock::now();
  // The last argument is the limit in seconds, short here so that the test doesn't wait for the
  // default.
  EXPECT_EQ(mt5::detail::compile(editor, source, mt5.prefix(), 1.0),
            (json{{"ok", false}, {"error", mt5::COMPILE_TIMED_OUT}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));

  // No wine: nothing can start.
  test::ScopedEnv no_wine("PATH", "/nonexistent");
  const json none = mt5::detail::compile(editor, source, mt5.prefix());
  EXPECT_EQ(none["ok"], false);
  EXPECT_TRUE(none["error"].get<std::string>().starts_with("FileNotFoundError: ")) << none;
}

TEST_F(Mt5Terminals, SendPlacesTheExportInTheNewestTerminalAndCompilesIt) {
  const std::vector<store::BAR> bars = test::FakeMt5::eurusd(4);
  // Both terminals have an editor, so the folder's time alone decides which one an empty id picks.
  mt5.terminal("OLDER", test::utf16le("C:\\Old MT5\r\n"), YESTERDAY, "Old MT5", "metaeditor64.exe");
  const std::string data = mt5.terminal("NEWER", test::utf16le("C:\\Program Files\\Broker MT5\r\n"),
                                        TODAY, "Program Files/Broker MT5", "MetaEditor64.exe");
  const json got = mt5::send("eurusd", "M1", 0, 0, "");
  // The export's own six keys come first, followed by what became of the files. There is no `why`
  // when the script was installed.
  EXPECT_EQ(keys_of(got),
            (std::vector<std::string>{"dir", "csv", "script", "bars", "first", "last", "placed",
                                      "terminal", "terminalId", "installed", "ex5"}));
  EXPECT_EQ(got["bars"], 4);
  EXPECT_EQ(got["placed"], json::array({"EURUSD_M1.csv", "Import_EURUSD.mq5"}));
  EXPECT_EQ(got["terminal"], "Broker MT5");
  EXPECT_EQ(got["terminalId"], "NEWER");
  EXPECT_EQ(got["installed"], true);
  EXPECT_EQ(got["ex5"], "Import_EURUSD.ex5");
  // The files are copied, not moved: both places hold the same bytes.
  EXPECT_EQ(test::read_file(data + "/MQL5/Files/EURUSD_M1.csv"),
            test::read_file(mt5.export_dir() + "/EURUSD_M1.csv"));
  EXPECT_EQ(test::read_file(data + "/MQL5/Scripts/Import_EURUSD.mq5"),
            test::read_file(mt5.export_dir() + "/Import_EURUSD.mq5"));
  EXPECT_TRUE(fs::exists(data + "/MQL5/Scripts/Import_EURUSD.ex5"));
  // The exact listing also shows that neither the compile log nor a temporary file stays in the
  // terminal's folder.
  EXPECT_EQ(test::list_folder(data + "/MQL5/Scripts"),
            (std::vector<std::string>{"Import_EURUSD.ex5", "Import_EURUSD.mq5"}));

  // Asked for by id, the older one; a failed compile says why.
  mt5.mode("none");
  // The id wins over the newer terminal. With `none` no .ex5 appears, so the answer names the
  // terminal but says it isn't installed.
  const json older = mt5::send("EURUSD", "M1", 0, 0, "OLDER");
  EXPECT_EQ(older["terminal"], "Old MT5");
  EXPECT_EQ(older["installed"], false);
  EXPECT_EQ(older["why"], mt5::NO_EX5);
}

TEST_F(Mt5Terminals, SendTellsWhyItCouldNotInstall) {
  test::FakeMt5::eurusd(3);
  // Without a terminal the keys `terminal` and `terminalId` are left out, not sent empty. The
  // export itself is still made.
  const json none = mt5::send("EURUSD");
  EXPECT_EQ(keys_of(none), (std::vector<std::string>{"dir", "csv", "script", "bars", "first",
                                                     "last", "placed", "installed", "why"}));
  EXPECT_EQ(none["placed"], json::array());
  EXPECT_EQ(none["installed"], false);
  EXPECT_EQ(none["why"], mt5::NO_TERMINAL);
  EXPECT_TRUE(fs::exists(mt5.export_dir() + "/EURUSD_M1.csv"));

  const std::string bare = mt5.terminal("0123456789ABCDEF", std::nullopt, TODAY);
  // One terminal exists by now, but an id that isn't found is answered with TERMINAL_GONE and
  // doesn't fall back to another.
  const json gone = mt5::send("EURUSD", "M1", 0, 0, "NOT-THERE");
  EXPECT_EQ(keys_of(gone), keys_of(none));
  EXPECT_EQ(gone["why"], mt5::TERMINAL_GONE);

  // Without an origin no editor can be found. Both files are placed all the same; just the compile
  // is missing.
  const json no_editor = mt5::send("EURUSD");
  EXPECT_EQ(no_editor["terminal"], "01234567");
  EXPECT_EQ(no_editor["placed"], json::array({"EURUSD_M1.csv", "Import_EURUSD.mq5"}));
  EXPECT_EQ(no_editor["why"], mt5::NO_EDITOR);
  EXPECT_TRUE(fs::exists(bare + "/MQL5/Files/EURUSD_M1.csv"));
  EXPECT_TRUE(fs::exists(bare + "/MQL5/Scripts/Import_EURUSD.mq5"));

  // Files made a plain file: the copy is refused, written down once, and
  // the export stays in the export folder.
  fs::remove_all(bare + "/MQL5/Files");
  // A plain file with the folder's name makes the copy into it fail, while the rest of the
  // terminal is left as it was.
  test::put_file(bare + "/MQL5/Files", "not a folder");
  const json refused = mt5::send("EURUSD");
  EXPECT_EQ(refused["placed"], json::array());
  EXPECT_EQ(refused["installed"], false);
  EXPECT_EQ(refused["why"], mt5::COPY_REFUSED);
  const std::vector<json> rows =
      test::log_rows_with("the export could not be copied into MetaTrader");
  // Stops here on any other count, as the lines below read the first row. One refused copy must
  // leave one row, not one per file.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["area"], "mt5");
  EXPECT_EQ(rows[0]["lvl"], "warn");
  const std::string error = rows[0]["d"]["error"].get<std::string>();
  EXPECT_FALSE(error.empty());
  // The logged error is limited to 300 characters, counted as text and not as bytes.
  EXPECT_LE(text::length(error), 300u);
  EXPECT_TRUE(fs::exists(mt5.export_dir() + "/EURUSD_M1.csv"));
  EXPECT_TRUE(fs::exists(mt5.export_dir() + "/Import_EURUSD.mq5"));
}

TEST_F(Mt5Terminals, DiagnoseListsEverythingTheExportNeeds) {
  const json before = mt5::diagnose();
  // No export has run yet, but the folder is there and writable, because the check makes it.
  EXPECT_EQ(before, (json{{"version", std::string(version::VERSION)},
                          {"dir", mt5.export_dir()},
                          {"os", "posix"},
                          {"writable", true},
                          {"folder_exists", true},
                          {"files", json::array()},
                          {"terminals", json::array()}}));
  // Key order is checked on its own; later entries change the values of `files` and `terminals`,
  // not their place.
  EXPECT_EQ(keys_of(before), (std::vector<std::string>{"version", "dir", "os", "writable",
                                                       "folder_exists", "files", "terminals"}));
  test::FakeMt5::eurusd(2);
  mt5::export_bars("EURUSD");
  mt5.terminal("NOORIGIN", std::nullopt, YESTERDAY);
  mt5.terminal("WITHEDIT", test::utf16le("C:\\MT5\r\n"), TODAY, "MT5", "metaeditor64.exe");
  const json after = mt5::diagnose();
  EXPECT_EQ(after["files"], json::array({"EURUSD_M1.csv", "Import_EURUSD.mq5"}));
  // Newest first, though the older one was made first. `editor` is a plain yes or no here, not the
  // path that terminals() gives.
  EXPECT_EQ(after["terminals"], json::parse(R"([{"id": "WITHEDIT", "name": "MT5", "editor": true},
                                                {"id": "NOORIGIN", "name": "NOORIGIN", "editor": false}])"));
}

TEST_F(Mt5Terminals, DiagnoseOnAFolderThatCannotBeMadeStillListsTheTerminals) {
  fs::create_directories(mt5.profile().base() + "/home");
  // The export folder would lie inside Documents, so a plain file of that name makes creating it
  // impossible.
  test::put_file(mt5.profile().base() + "/home/Documents", "a file where the folder should be");
  mt5.terminal("ONE", std::nullopt, TODAY);
  const json got = mt5::diagnose();
  EXPECT_EQ(got["writable"], false);
  // When the folder can't be made, `error` takes the place of `folder_exists`. The rest of the
  // answer is filled in as usual.
  EXPECT_FALSE(got.contains("folder_exists"));
  EXPECT_FALSE(got["error"].get<std::string>().empty());
  EXPECT_EQ(got["files"], json::array());
  EXPECT_EQ(got["terminals"], json::parse(R"([{"id": "ONE", "name": "ONE", "editor": false}])"));
  EXPECT_EQ(keys_of(got), (std::vector<std::string>{"version", "dir", "os", "writable", "error",
                                                    "files", "terminals"}));
}

TEST_F(Mt5Terminals, RevealOpensTheFolderWhereThereIsAnOpener) {
  test::FakePrograms programs;
  // No opener is on the fake search path yet, so the answer is a refusal that still names the
  // folder, letting the user go there by hand.
  EXPECT_EQ(mt5::reveal(),
            (json{{"ok", false}, {"dir", mt5.export_dir()}, {"error", mt5::NO_OPENER}}));
  EXPECT_TRUE(fs::is_directory(mt5.export_dir())) << "the folder is made first";
  programs.on_path["xdg-open"] = "/usr/bin/xdg-open";
  EXPECT_EQ(mt5::reveal(), (json{{"ok", true}, {"dir", mt5.export_dir()}}));
  // Counts both calls so far: the one without an opener must not have started anything.
  ASSERT_EQ(programs.started.size(), 1u);
  // The program is started by the full path found for it, and the folder is one argument although
  // its name has spaces.
  EXPECT_EQ(programs.started[0], (std::vector<std::string>{"/usr/bin/xdg-open", mt5.export_dir()}));
  // The opener is still found, but starting it fails. That too must come back as an answer with
  // `ok` false, not as an exception.
  programs.refuse_start = true;
  const json refused = mt5::reveal();
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["dir"], mt5.export_dir());
  EXPECT_TRUE(refused["error"].get<std::string>().starts_with("FileNotFoundError: ")) << refused;
}

}  // namespace
}  // namespace tolmar
