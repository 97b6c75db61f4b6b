// The user's indicator modules on disk and their routes, over real sockets
// with a temporary profile.
#include "app/indicators/custom.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <set>
#include <thread>

#include "app/core/errors.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// Fixture for the tests below: requests go through a routed server in this process while the
// checks look straight at the folder on disk. Each test gets a new fixture, so files saved by one
// test are not there for the next.
class CustomIndicators : public ::testing::Test {
 protected:
  // A body that is not JSON becomes null here, so the comparison that follows fails instead of an
  // empty optional being read.
  static json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }
  test::Answer post(const json& body) { return srv.ask("POST", "/api/indicators", jsonio::dump(body)); }
  std::string dir() const { return paths::indicators_dir(); }
  // Gives "" when the answer carries no error, so a save that wrongly succeeds shows up as an
  // empty string against the expected refusal. The status is not looked at.
  std::string error_of(const json& body) { return body_of(post(body)).value("error", ""); }

  // Declared before the server, so the temporary profile is in place when the server is built and,
  // as members are destroyed in reverse order, outlives it.
  test::TempProfile profile;
  test::RoutedServer srv;
};

TEST_F(CustomIndicators, TheFirstListingSeedsTheFolderOnceWithCrLfFiles) {
  ASSERT_FALSE(fs::exists(dir()));
  const test::Answer first = srv.ask("GET", "/api/indicators");
  ASSERT_EQ(first.status, 200);
  const json listed = body_of(first);
  // "files" would come before "folder" alphabetically, so this pins the order in which the keys
  // are written.
  EXPECT_EQ(listed.begin().key(), "folder");
  EXPECT_EQ(listed["folder"], dir());
  ASSERT_EQ(listed["files"].size(), 1u);
  EXPECT_EQ(listed["files"][0]["file"], "EXAMPLE.js");
  EXPECT_EQ(listed["unreadable"], json::array());
  const std::string example = test::read_file(dir() + "/EXAMPLE.js");
  EXPECT_EQ(listed["files"][0]["bytes"], example.size());
  EXPECT_NE(example.find("export const INDICATORS = {\r\n"), std::string::npos);
  // Counts occurrences by searching again one character after each hit.
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = example.find(what); at != std::string::npos; at = example.find(what, at + 1)) ++n;
    return n;
  };
  // Each CR LF holds one LF, so the counts agree only when no LF stands alone: "a\r\nb\n" would
  // give 2 against 1.
  EXPECT_EQ(count("\n"), count("\r\n")) << "every line ends in CR LF";
  EXPECT_TRUE(test::read_file(dir() + "/README.txt").starts_with("Indicators you add yourself\r\n"));

  // Deleted examples stay deleted while the folder is there.
  fs::remove(dir() + "/EXAMPLE.js");
  fs::remove(dir() + "/README.txt");
  EXPECT_EQ(body_of(srv.ask("GET", "/api/indicators"))["files"], json::array());
  EXPECT_FALSE(fs::exists(dir() + "/EXAMPLE.js"));
  EXPECT_EQ(srv.ask("HEAD", "/api/indicators").status, 200);
}

TEST_F(CustomIndicators, TheListingsSortPlainNamesFromTheOthers) {
  // Seeds the folder before other files are put in it; the EXAMPLE.js expected in the listing
  // comes from here.
  custom::folder();
  for (const char* name : {"my rsi.js", "rsi+.js", ".hidden.js", "notes.JS", "b.js", "Z.js", "x.txt",
                           "\xd8\xb3\xd9\x88\xd8\xaf.js"}) {
    test::put_file(dir() + "/" + name, "export const INDICATORS = {};");
  }
  // A directory with a module's name must appear in neither list, like notes.JS and x.txt.
  fs::create_directory(dir() + "/folder.js");
  const json listed = body_of(srv.ask("GET", "/api/indicators"));
  json files = json::array();
  for (const json& row : listed["files"]) files.push_back(row["file"]);
  // The order is by byte value, capitals before small letters, so Z.js precedes b.js. A space is
  // allowed in a plain name.
  EXPECT_EQ(files, json({"EXAMPLE.js", "Z.js", "b.js", "my rsi.js"}));
  EXPECT_EQ(listed["unreadable"], json({".hidden.js", "rsi+.js", "\xd8\xb3\xd9\x88\xd8\xaf.js"}));
}

TEST_F(CustomIndicators, NamesStayInsideTheFolderAndRefuseDevicesAndOddCharacters) {
  struct Case {
    std::string name, refusal;  // empty: accepted as `name`'s last part
  };
  // The device check ignores case, a space before the dot and anything after the first dot, so
  // "Con .js" and "lpt1.min.js" are refused. It needs the whole name to match: console.js and
  // com10.js pass.
  const Case cases[] = {
      {"../../x.js", ""},
      {"C:\\Users\\me\\y.js", ""},
      {"con.js", "'con.js' is a name Windows keeps for a device"},
      {"Con .js", "'Con .js' is a name Windows keeps for a device"},
      {"lpt1.min.js", "'lpt1.min.js' is a name Windows keeps for a device"},
      {"console.js", ""},
      {"com10.js", ""},
      {"a.JS", "'a.JS' is not a plain .js filename"},
      {".a.js", "'.a.js' is not a plain .js filename"},
      {"a(1).js", "'a(1).js' is not a plain .js filename"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer a = post({{"save", c.name}, {"text", "export const INDICATORS = {};"}});
    if (c.refusal.empty()) {
      EXPECT_EQ(a.status, 200);
      const std::string last = fs::path(c.name).filename().string();
      // On POSIX a backslash is no separator, so filename() leaves "C:\Users\me\y.js" whole and
      // this cut yields "y.js". Without a backslash, npos + 1 wraps to 0 and the name stays as it
      // is.
      const std::string file = last.substr(last.find_last_of('\\') + 1);
      EXPECT_EQ(body_of(a)["file"], file);
      EXPECT_TRUE(fs::is_regular_file(dir() + "/" + file));
    } else {
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(body_of(a)["error"], c.refusal);
    }
  }
  // This is where "../../x.js" would land if it were joined to the folder unshortened.
  EXPECT_FALSE(fs::exists(fs::path(dir()).parent_path().parent_path() / "x.js"));
  EXPECT_EQ(error_of({{"remove", 12}}), "That was not readable.");
}

TEST_F(CustomIndicators, SavingNeverReplacesOtherTextUnlessAskedAndThenInOneRename) {
  // Mixes CR LF and a bare LF, so converting line ends in either direction would change the text.
  const std::string text = "export const INDICATORS = {};\r\n// kept as written\n";
  const json saved = body_of(post({{"save", "a.js"}, {"text", text}}));
  EXPECT_EQ(saved, json({{"file", "a.js"}, {"bytes", text.size()}}));
  EXPECT_EQ(test::read_file(dir() + "/a.js"), text) << "line ends are kept";
  EXPECT_EQ(post({{"save", "a.js"}, {"text", text}}).status, 200) << "the same text again";
  EXPECT_EQ(error_of({{"save", "a.js"}, {"text", "other"}}),
            "a.js is already there, and it is not written over; remove it first to replace it");
  EXPECT_EQ(test::read_file(dir() + "/a.js"), text);
  EXPECT_EQ(post({{"save", "a.js"}, {"text", "other"}, {"replace", true}}).status, 200);
  EXPECT_EQ(test::read_file(dir() + "/a.js"), "other");

  EXPECT_EQ(error_of({{"save", "b.js"}}), "there is nothing to save");
  EXPECT_EQ(error_of({{"save", "b.js"}, {"text", " \n\t"}}), "there is nothing to save");
  // The limit is inclusive: exactly ONE_FILE bytes are accepted and one more is refused.
  EXPECT_EQ(post({{"save", "big.js"}, {"text", std::string(custom::ONE_FILE, 'x')}}).status, 200);
  EXPECT_EQ(error_of({{"save", "bigger.js"}, {"text", std::string(custom::ONE_FILE + 1, 'x')}}),
            custom::TOO_LARGE);
  EXPECT_FALSE(fs::exists(dir() + "/bigger.js"));

  // Of two saves of different texts under one new name, one wins whole.
  std::string one(300000, '1'), two(300000, '2');
  // Atomic because both threads add to it; each adds 1 only for a 400.
  std::atomic<int> refused = 0;
  std::thread a([&] { refused += post({{"save", "race.js"}, {"text", one}}).status == 400; });
  std::thread b([&] { refused += post({{"save", "race.js"}, {"text", two}}).status == 400; });
  a.join();
  b.join();
  // 0 would mean that one save silently replaced the other, 2 that neither was kept.
  EXPECT_EQ(refused, 1);
  const std::string won = test::read_file(dir() + "/race.js");
  EXPECT_TRUE(won == one || won == two);
}

// Refuses every rename into the indicators folder, as a full or locked disk
// would at the last step of a write.
class RefusingRenames : public platform::FileOps {
 public:
  // The server runs in this process, so its file operations pass through this object until the
  // destructor puts the default back.
  RefusingRenames() { platform::set_files(this); }
  ~RefusingRenames() override { platform::set_files(nullptr); }
  void rename(const std::string& from, const std::string& to) override {
    // Just this target fails; other renames go through, so the first listing or save can still
    // seed the folder.
    if (to.ends_with("/a.js")) throw OsError(ENOSPC, "rename", from, to);
    FileOps::rename(from, to);
  }
};

TEST_F(CustomIndicators, AReplacingSaveThatCannotBeWrittenLeavesTheOldFileWhole) {
  ASSERT_EQ(post({{"save", "a.js"}, {"text", "export const INDICATORS = {};\n"}}).status, 200);
  {
    // Installed after the first save, which needs a working rename, and gone before the folder is
    // checked.
    RefusingRenames refusing;
    EXPECT_EQ(post({{"save", "a.js"}, {"text", "the new text"}, {"replace", true}}).status, 500);
  }
  EXPECT_EQ(test::read_file(dir() + "/a.js"), "export const INDICATORS = {};\n");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir())) left.insert(entry.path().filename().string());
  // The set is the folder's entire content, so a leftover under any name would fail. The first
  // save seeded the two extra files.
  EXPECT_EQ(left, (std::set<std::string>{"EXAMPLE.js", "README.txt", "a.js"})) << "no temporary file is left behind";
}

TEST_F(CustomIndicators, AddingChecksInOrderAndCopiesTheFileWithItsTimes) {
  const std::string outside = profile.base() + "/mine";
  fs::create_directories(outside);
  struct Case {
    json add;
    std::string refusal;
  };
  test::put_file(outside + "/X.JS", "x");
  test::put_file(outside + "/big.js", std::string(custom::ONE_FILE + 1, 'x'));
  // The rows show the order of the checks. A network path is refused even with a .txt ending, and
  // notes.txt is refused for its ending although it was never created. X.JS passes the ending
  // check, which ignores case, and then fails as a plain name.
  const Case cases[] = {
      {"\\\\server\\share\\a.js", std::string(custom::FROM_NETWORK)},
      {"//server/share/notes.txt", std::string(custom::FROM_NETWORK)},
      {outside + "/notes.txt", "an indicator is a .js file"},
      {outside + "/X.JS", "'X.JS' is not a plain .js filename"},
      {outside + "/none.js", "there is no file at " + outside + "/none.js"},
      {outside + "/big.js", std::string(custom::TOO_LARGE)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.add.dump());
    EXPECT_EQ(error_of({{"add", c.add}}), c.refusal);
  }
  test::put_file(outside + "/mine.js", "export const INDICATORS = {};");
  // Thirty hours back, so a copy stamped with the current time could not match by chance.
  const auto when = fs::last_write_time(outside + "/mine.js") - std::chrono::hours(30);
  fs::last_write_time(outside + "/mine.js", when);
  // The path has spaces around it and a "/./" inside, and still has to find the file. The body
  // also asks for a removal, which would delete the new copy if both actions ran.
  const json added = body_of(post({{"add", "  " + outside + "/./mine.js "}, {"remove", "mine.js"}}));
  EXPECT_EQ(added, json({{"file", "mine.js"}, {"bytes", 29}})) << "only the first true action runs";
  EXPECT_EQ(test::read_file(dir() + "/mine.js"), "export const INDICATORS = {};");
  EXPECT_EQ(fs::last_write_time(dir() + "/mine.js"), when);
}

TEST_F(CustomIndicators, RemovingShowingAndNothingToDo) {
  // What is not there is said to be so, never removed.
  const test::Answer gone = post({{"remove", "gone.js"}});
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(body_of(gone), json({{"error", std::string(custom::NOT_THERE)}}));
  post({{"save", "a.js"}, {"text", "x"}});
  EXPECT_EQ(body_of(post({{"remove", "a.js"}})), json({{"removed", "a.js"}}));
  EXPECT_FALSE(fs::exists(dir() + "/a.js"));
  EXPECT_EQ(post({{"remove", "a.js"}}).status, 404) << "the second time it is gone";
  // A folder under the name is not a module either.
  fs::create_directories(dir() + "/b.js");
  EXPECT_EQ(post({{"remove", "b.js"}}).status, 404);
  EXPECT_TRUE(fs::is_directory(dir() + "/b.js"));
  // An empty string, false, null and 0 each count as an action not asked for, so both bodies end
  // in the same refusal.
  for (const json& body : {json::object(), json{{"add", ""}, {"save", false}, {"remove", nullptr}, {"folder", 0}}}) {
    const test::Answer a = post(body);
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(body_of(a)["error"], "nothing to do");
  }
  // Must exist before the folder request: it records what would be opened, and the list below
  // shows a single opening of this folder.
  test::FakePrograms programs;
  EXPECT_EQ(body_of(post({{"folder", true}})), json({{"folder", dir()}}));
  EXPECT_EQ(programs.opened, std::vector<std::string>{dir()});
}

TEST_F(CustomIndicators, ModulesAreServedWithTheKeyOnly) {
  custom::folder();
  // The same address is asked twice, and only the last argument differs: without the key the
  // answer is 401, although the file is there.
  EXPECT_EQ(srv.ask("GET", "/custom/EXAMPLE.js", "", "", false).status, 401);
  const test::Answer a = srv.ask("GET", "/custom/EXAMPLE.js");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(a.body, test::read_file(dir() + "/EXAMPLE.js"));
  EXPECT_EQ(srv.ask("GET", "/custom/missing.js").status, 404);
}

}  // namespace
}  // namespace tolmar
