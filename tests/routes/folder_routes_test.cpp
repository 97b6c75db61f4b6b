// The folder and screenshot-file routes over real sockets, on a temporary
// profile and home: the rows, moves and their refusals, opening a folder
// with a recording opener, and the fences of the screenshot files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "app/profile/paths.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// Text that does not parse becomes a null value, so a comparison with the expected object fails
// instead of throwing.
json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

// `s` percent-encoded for a query.
std::string encoded(const std::string& s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned: a negative char would be undefined for isalnum and would
  // index HEX below its start.
  for (const unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      // One byte becomes three characters, high half first: a colon is 0x3A, so 3 and 10 give %3A,
      // and a space gives %20.
      out += {'%', HEX[c >> 4], HEX[c & 15]};
    }
  }
  return out;
}

// gtest builds this fixture anew for each test, so folders, settings and recorded program starts
// do not carry over from one test to the next.
class FolderRoutes : public ::testing::Test {
 protected:
  std::string home() const { return profile.base() + "/home"; }
  test::Answer post(const std::string& route, const std::string& body) { return srv.ask("POST", "/api/" + route, body); }
  test::Answer get(const std::string& route) { return srv.ask("GET", "/api/" + route); }

  // The order of these members matters. They are built top to bottom and destroyed in reverse:
  // HOME is derived from the profile, and the server starts last and stops first, while the
  // environment and the fake programs are still in place.
  test::TempProfile profile;
  test::ScopedEnv home_{"HOME", profile.base() + "/home"};
  // Stands in for the desktop's programs: on_path says where a name is found, started keeps the
  // argument list of each start, and refuse_start makes starts fail. Tests change it while the
  // server runs.
  test::FakePrograms programs;
  test::RoutedServer srv;
};

TEST_F(FolderRoutes, ThreeRowsInTheirOrderAndMovesAnswerTheRowsAfter) {
  const std::string shots = home() + "/Pictures/Tolmar", exports = home() + "/Documents/Tolmar MT5 Export";
  const std::string indicators = paths::profile_root() + "/indicators";
  // The rows are read by position further down: 0 is the screenshots, 1 the export.
  const json fresh = {{"folders",
                       {{{"id", "shots"}, {"dir", shots}, {"default", shots}, {"moved", false}, {"there", false}},
                        {{"id", "export"}, {"dir", exports}, {"default", exports}, {"moved", false}, {"there", false}},
                        {{"id", "indicators"}, {"dir", indicators}, {"default", indicators}, {"moved", false},
                         {"there", false}}}},
                      {"canpick", false}};
  EXPECT_EQ(body_of(get("folders")), fresh);
  // Still "there": false on the second ask, so listing the folders does not create them.
  EXPECT_EQ(body_of(post("folders", "{}")), fresh);

  const std::string chosen = profile.base() + "/My Export";
  const json moved = body_of(post("setfolder", json{{"id", "export"}, {"dir", chosen}}.dump()));
  // The test never makes this folder itself; "there": true shows that the move created it.
  EXPECT_EQ(moved["folders"][1], json({{"id", "export"}, {"dir", chosen}, {"default", exports}, {"moved", true},
                                       {"there", true}}));
  EXPECT_EQ(paths::read_config()["export_dir"], chosen);
  // The same folder by another spelling is not moved.
  post("setfolder", json{{"id", "export"}, {"dir", chosen + "/"}}.dump());
  // An empty dir goes back to the default. That folder was absent in the first answer, so the two
  // checks on its presence show that going back creates it too.
  const json back = body_of(post("setfolder", R"({"id": "export", "dir": ""})"));
  EXPECT_EQ(back["folders"][1]["moved"], false);
  EXPECT_EQ(back["folders"][1]["there"], true);
  EXPECT_TRUE(fs::is_directory(exports));
  // A folder that went missing is told, not hidden.
  post("setfolder", json{{"id", "shots"}, {"dir", chosen + "/pics"}, {"bring", true}}.dump());
  EXPECT_TRUE(test::list_folder(chosen + "/pics").empty()) << "bring copies nothing for the screenshots";
  // The choice stays stored while the folder vanishes, so the next answer must take "there" from
  // the disk, not from the settings.
  fs::remove_all(chosen + "/pics");
  EXPECT_EQ(body_of(get("folders"))["folders"][0]["there"], false);
  // A folder differing only in letter case is another folder here.
  EXPECT_EQ(body_of(post("setfolder", json{{"id", "shots"}, {"dir", home() + "/pictures/tolmar"}}.dump()))["folders"][0]["moved"],
            true);
}

TEST_F(FolderRoutes, RefusedMovesAreAnsweredInTheUsersWordsAndStoreNothing) {
  paths::set_language("fa");
  // Read after the language is set, so whatever that stores belongs to the starting state. The
  // same bytes are expected after all the refusals.
  const std::string before = test::read_file(paths::config_file());
  // A plain file where a folder is wanted: it cannot be the folder itself, nor can one be made
  // below it.
  test::put_file(profile.base() + "/a-file", "x");
  struct Row {
    std::string body;
    std::string error;
  };
  // In these raw strings the backslashes are JSON's own escapes: four and two of them arrive as
  // \\host\share\pics, a network path like //host/share.
  const Row rows[] = {
      {R"({"id": "pictures", "dir": "/tmp"})", "no such folder"},
      {R"({"id": 5, "dir": "/tmp"})", "no such folder"},
      {R"({"dir": "/tmp"})", "no such folder"},
      {R"({"id": "shots", "dir": 5})", "That was not readable."},
      {R"({"id": "shots", "dir": ["x"]})", "That was not readable."},
      {R"({"id": "shots", "dir": "\\\\host\\share\\pics"})", std::string(paths::NOT_ALLOWED)},
      {R"({"id": "export", "dir": "//host/share"})", std::string(paths::NOT_ALLOWED)},
      {json{{"id", "export"}, {"dir", profile.base() + "/a-file"}}.dump(), std::string(paths::NO_GOOD)},
      {json{{"id", "export"}, {"dir", profile.base() + "/a-file/below"}}.dump(), std::string(paths::NO_GOOD)},
  };
  std::vector<Row> all(std::begin(rows), std::end(rows));
  // A NUL in the name: refused before the text in front of it is made.
  for (const char* id : {"shots", "export", "indicators"}) {
    // The NUL is added as a counted string, because a literal would end at it. A system call given
    // this path would stop there and see only made-shots, for example, which is the folder looked
    // for after the loop.
    all.push_back({json{{"id", id}, {"dir", profile.base() + "/made-" + id + std::string(1, '\0') + "/x"}}.dump(),
                   std::string(paths::NO_GOOD)});
  }
  for (const Row& r : all) {
    const test::Answer a = post("setfolder", r.body);
    EXPECT_EQ(a.status, 400) << r.body;
    EXPECT_EQ(body_of(a), json({{"error", r.error}})) << r.body;
  }
  for (const char* id : {"shots", "export", "indicators"}) {
    EXPECT_FALSE(fs::exists(profile.base() + "/made-" + id)) << id << ": made before it was refused";
  }
  EXPECT_EQ(test::read_file(paths::config_file()), before);
  // Answered by the route: no row in the event log. A body that is not an
  // object goes to the common rules, which write one.
  EXPECT_TRUE(test::log_rows_with("POST /api/setfolder refused: no such folder").empty());
  EXPECT_EQ(post("setfolder", "[1]").status, 400);
  // Exactly one row, although two bodies in the loop got this same sentence: those were answered
  // by the route and left no row.
  EXPECT_EQ(test::log_rows_with("POST /api/setfolder refused: That was not readable.").size(), 1u);
  // Only POST reaches these routes.
  for (const char* route : {"setfolder", "openfolder", "pickfolder", "reveal", "shotremove"}) {
    const test::Answer a = get(route);
    EXPECT_EQ(a.status, 404) << route;
    EXPECT_EQ(a.body, R"({"error": "not found"})") << route;
  }
}

TEST_F(FolderRoutes, OpeningAFolderMakesItAndHandsItToTheOpener) {
  const std::string exports = home() + "/Documents/Tolmar MT5 Export";
  // No opener is on the path yet, so the request is refused.
  EXPECT_EQ(body_of(post("openfolder", R"({"id": "export"})")), json({{"error", paths::NO_GOOD}}));
  programs.on_path["xdg-open"] = "/usr/bin/xdg-open";
  EXPECT_EQ(body_of(post("openfolder", R"({"id": "export"})")), json({{"ok", true}, {"opened", exports}}));
  EXPECT_TRUE(fs::is_directory(exports));
  // An assertion that ends the test, since the next line reads the first element.
  ASSERT_EQ(programs.started.size(), 1u);
  // The folder is one argument of its own, so the spaces in its name need no quoting.
  EXPECT_EQ(programs.started[0], (std::vector<std::string>{"/usr/bin/xdg-open", exports}));
  EXPECT_EQ(body_of(post("openfolder", R"({"id": "nope"})")), json({{"error", "no such folder"}}));
  EXPECT_EQ(body_of(post("openfolder", "[]")), json({{"error", "That was not readable."}}));
  // An opener that cannot be started: the common rules answer.
  programs.refuse_start = true;
  const test::Answer failed = post("openfolder", R"({"id": "shots"})");
  EXPECT_EQ(failed.status, 404);
  // Still the one start from before: the refused one is not recorded.
  EXPECT_EQ(programs.started.size(), 1u);
}

TEST_F(FolderRoutes, TheScreenshotsFolderRouteAnswersBothWays) {
  const std::string shots = home() + "/Pictures/Tolmar";
  EXPECT_EQ(body_of(get("shotdir")), json({{"dir", shots}, {"default", shots}}));
  const std::string chosen = profile.base() + "/elsewhere";
  EXPECT_EQ(body_of(post("shotdir", json{{"dir", chosen}}.dump())), json({{"dir", chosen}, {"default", shots}}));
  EXPECT_EQ(body_of(get("shotdir"))["dir"], chosen);
  const test::Answer network = post("shotdir", R"({"dir": "//host/share"})");
  EXPECT_EQ(network.status, 400);
  EXPECT_EQ(body_of(network), json({{"error", paths::NOT_ALLOWED}}));
  EXPECT_EQ(post("shotdir", R"({"dir": 1})").status, 400);
  // A body without dir returns to the default, whereas a dir of the wrong type, as just above, is
  // refused.
  EXPECT_EQ(body_of(post("shotdir", "{}")), json({{"dir", shots}, {"default", shots}}));
  EXPECT_TRUE(fs::is_directory(shots));
}

TEST_F(FolderRoutes, TheScreenshotFencesHoldForEveryRoute) {
  const std::string shots = profile.base() + "/Shots: mine";  // a colon in the folder's own name
  paths::set_shot_dir(shots);
  test::put_file(shots + "/a.png", "PNGDATA");
  test::put_file(shots + "/b.PNG", "PNG2");
  test::put_file(shots + "/notes.txt", "text");
  test::put_file(shots + "/c.bmp", "BMP");
  // The full path begins with the same characters as the screenshots folder, so comparing
  // beginnings without a separator would let it in.
  test::put_file(profile.base() + "/Shots: mine2/d.png", "sibling");
  test::put_file(profile.base() + "/outside.png", "outside");
  fs::create_symlink(profile.base() + "/outside.png", shots + "/link.png");
  fs::create_symlink(shots + "/a.png", profile.base() + "/into.png");
  programs.on_path["xdg-open"] = "/usr/bin/xdg-open";

  struct Row {
    const char* what;
    std::string path;
    std::string reveal, remove;  // the refusal, or "" when taken
  };
  const std::string outside = "outside the screenshots folder", not_one = "not a screenshot", none = "no such screenshot";
  // The order counts: a.png comes last because the check after the loop looks at the last program
  // started.
  const Row rows[] = {
      {"empty", "", "", outside},
      {"the folder", shots, "", outside},
      {"a sibling with the same beginning", profile.base() + "/Shots: mine2/d.png", outside, outside},
      {"up and out", shots + "/../outside.png", outside, outside},
      {"a link leading out", shots + "/link.png", outside, outside},
      // Inside by its real path only: shown in its folder, never read or removed by that name.
      {"a link outside leading in", profile.base() + "/into.png", "", outside},
      {"a text file", shots + "/notes.txt", not_one, not_one},
      {"capital letters", shots + "/b.PNG", "", ""},
      {"another picture kind", shots + "/c.bmp", not_one, not_one},
      {"a named stream", shots + "/a.png:x", not_one, not_one},
      {"missing", shots + "/gone.png", none, ""},
      {"a picture", shots + "/a.png", "", ""},
  };
  // This pass only shows and reads. Removal has its own loop later, so every row here meets the
  // files as they were laid out.
  for (const Row& r : rows) {
    const std::string body = json{{"path", r.path}}.dump();
    const test::Answer shown = post("reveal", body);
    if (r.reveal.empty()) {
      EXPECT_EQ(shown.status, 200) << r.what << ": " << shown.body;
      EXPECT_EQ(body_of(shown)["ok"], true) << r.what;
    } else {
      EXPECT_EQ(body_of(shown), json({{"error", r.reveal}})) << r.what;
    }
    const test::Answer file = srv.ask("GET", "/api/shotfile?path=" + encoded(r.path));
    // What may be removed may also be read, except the missing file: removing it is accepted, but
    // there is nothing to serve. The std::string makes this compare the text and not two pointers.
    const bool servable = r.remove.empty() && r.what != std::string("missing");
    EXPECT_EQ(file.status, servable ? 200 : 404) << r.what;
    if (!servable) {
      // One sentence for every case, so the answer does not tell a file outside the folder from
      // one that is absent.
      EXPECT_EQ(file.body, R"({"error": "no such screenshot"})") << r.what;
    }
  }
  // What reveal opened, by its real path.
  EXPECT_EQ(programs.started.back().back(), shots + "/a.png");
  const test::Answer png = srv.ask("GET", "/api/shotfile?path=" + encoded(shots + "/b.PNG"));
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  EXPECT_EQ(png.header("Cache-Control"), "no-store");
  EXPECT_EQ(png.body, "PNG2");
  const test::Answer head = srv.ask("HEAD", "/api/shotfile?path=" + encoded(shots + "/a.png"));
  EXPECT_EQ(head.status, 200);
  // The seven bytes of PNGDATA: HEAD gives the length of the body it leaves out.
  EXPECT_EQ(head.header("Content-Length"), "7");
  EXPECT_TRUE(head.body.empty());
  // Fence refusals of reveal go through the common rules, which log them.
  EXPECT_GE(test::log_rows_with("POST /api/reveal refused: outside the screenshots folder").size(), 1u);

  for (const Row& r : rows) {
    // Rows whose removal would be accepted are skipped, which keeps a.png for the two removals
    // below.
    if (r.remove.empty()) continue;
    EXPECT_EQ(body_of(post("shotremove", json{{"path", r.path}}.dump())), json({{"error", r.remove}})) << r.what;
  }
  // The paths leading out, by dots and by link, must have left their target untouched.
  EXPECT_EQ(test::read_file(profile.base() + "/outside.png"), "outside");
  EXPECT_EQ(body_of(post("shotremove", json{{"path", shots + "/a.png"}}.dump())), json({{"ok", true}, {"gone", true}}));
  // Removing again is no error; only "gone" tells that nothing was there this time.
  EXPECT_EQ(body_of(post("shotremove", json{{"path", shots + "/a.png"}}.dump())), json({{"ok", true}, {"gone", false}}));
  EXPECT_FALSE(fs::exists(shots + "/a.png"));
}

TEST_F(FolderRoutes, RevealMakesTheScreenshotsFolderAndNeedsAnOpener) {
  const std::string shots = home() + "/Pictures/Tolmar";
  // An empty body asks for the screenshots folder itself, not for a picture in it.
  EXPECT_EQ(body_of(post("reveal", "")), json({{"error", "cannot open a folder on this system"}}));
  programs.on_path["xdg-open"] = "/usr/bin/xdg-open";
  EXPECT_EQ(body_of(post("reveal", "")), json({{"ok", true}, {"opened", shots}}));
  EXPECT_TRUE(fs::is_directory(shots));
  // A screenshots folder on another machine (typed by hand) is never looked at.
  test::put_file(paths::config_file(), R"({"shot_dir": "//host/share"})");
  EXPECT_EQ(body_of(post("reveal", "")), json({{"error", "outside the screenshots folder"}}));
  // Only the earlier start is counted: the refusal came before the opener was called.
  EXPECT_EQ(programs.started.size(), 1u);
}

}  // namespace
}  // namespace tolmar
