// The page's files on the loopback server, from the packed copy and from the
// page folder, over real sockets: the sources, the types, the climbs out of
// the folder, /news.json, /custom/ and the fall back from a damaged pack.
#include "app/server/web.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/core/base64.hpp"
#include "app/core/zip.hpp"
#include "app/indicators/custom.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/routes.hpp"
#include "app/server/webpack.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::RawClient;

// Expected Content-Type values are compared as whole strings, charset included. BYTES is what a
// name gets when its extension has no type of its own, .woff2 among them.
constexpr std::string_view HTML = "text/html; charset=utf-8";
constexpr std::string_view JS = "text/javascript; charset=utf-8";
constexpr std::string_view JSON_T = "application/json; charset=utf-8";
constexpr std::string_view BYTES = "application/octet-stream";

// Each test picks its source with packed() or folder() before it asks. That choice is held outside
// the fixture, so it outlasts the server and the temporary folders unless TearDown takes it again.
class PageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A page folder, packed; then its document changed, so that every answer
    // tells which source it came from.
    test::put_file(web + "/index.html", "<!doctype html><title>packed</title>");
    // HeadAndPostAreAnsweredAsGet and OneArchiveServesManyConnectionsAtOnce both expect exactly
    // 70000 bytes of 'j', so the size has to change in all these places together.
    test::put_file(web + "/app.js", std::string(70000, 'j'));
    test::put_file(web + "/Upper.JS", "export const up = 1;\n");
    // The length is given because the literal begins with a NUL: built from a plain char pointer,
    // the string would end there and the file would be empty.
    test::put_file(web + "/favicon.ico", std::string("\0\0\1\0", 4));
    test::put_file(web + "/package.json", "{\"type\": \"module\"}\n");
    test::put_file(web + "/news.json", "{\"events\": []}\n");
    test::put_file(web + "/fonts/Vazirmatn-Bold.woff2", "wOF2 bold");
    // This file stands one level above web, where the climbing targets really lead. A 404 for them
    // therefore shows a refusal and not just a missing file.
    test::put_file(tmp / "secret.txt", "outside the page folder");
    // The blob must be taken before index.html is rewritten below; taken later, both sources would
    // give the same document and no test could tell them apart.
    blob = webpack::blob_of(webpack::archive_of(web));
    test::put_file(web + "/index.html", "<!doctype html><title>folder</title>");
    // The target is relative to the link's own folder, so it leads to tmp/secret.txt. The link is
    // made after packing: the pack answers 404 because it has no such name, the folder because the
    // link leads outside.
    fs::create_symlink("../secret.txt", web + "/link.txt");

    srv = std::make_unique<test::RoutedServer>();
    key = srv->key();
  }
  void TearDown() override {
    // The server goes first, then the choice of source returns to the build's own. Left alone, it
    // would still name a folder that is removed with the fixture.
    srv.reset();
    web::detail::decide_again(paths::FROZEN);
  }

  // The folder is passed along with the blob because it is what serves the page when the blob
  // can't be opened, as ADamagedPackLeavesThePageToTheFolder relies on.
  void packed() { web::detail::decide_again(true, blob, web); }
  void folder() { web::detail::decide_again(false, std::nullopt, web); }

  // The key is sent unless with_key is false. Modules under /custom/ answer 401 without it, while
  // /news.json is served either way.
  test::Answer ask(const std::string& method, const std::string& target, bool with_key = true,
                   const std::string& body = "") {
    return srv->ask(method, target, body, "", with_key);
  }

  test::TempProfile profile;
  test::TempDir tmp;
  // Initialised from tmp, so it has to be declared after it. Members are destroyed in reverse
  // order, which also puts the server's end before that of tmp and profile.
  std::string web = tmp / "web";
  std::string blob;
  std::unique_ptr<test::RoutedServer> srv;
  std::string key;
};

TEST_F(PageFiles, BothSourcesAnswerByTheRulesOfEach) {
  struct Case {
    std::string target;
    int packed, folder;  // the status from each source
    // Compared only when the wanted status is 200, so the 404 rows leave it empty.
    std::string_view type;
  };
  // Escapes are decoded before the name is judged: /fonts/..%2F..%2Fsecret.txt becomes
  // fonts/../../secret.txt, which from web is the real tmp/secret.txt. The row built from
  // tmp.path() spells that file's absolute path, which must not replace the page folder when the
  // two are joined. Extra leading slashes are harmless, as //index.html shows.
  const Case cases[] = {
      {"/", 200, 200, HTML},
      {"/index.html", 200, 200, HTML},
      {"//index.html", 200, 200, HTML},
      {"/app.js?v=1", 200, 200, JS},
      {"/Upper.JS", 200, 200, JS},
      {"/favicon.ico", 200, 200, "image/x-icon"},
      {"/package.json", 200, 200, JSON_T},
      {"/fonts/Vazirmatn-Bold.woff2", 200, 200, BYTES},
      {"/fonts/Vazirmatn-Bold.woff2#x", 200, 200, BYTES},
      // The archive matches names exactly; the folder resolves them.
      {"/fonts/../index.html", 404, 200, HTML},
      {"/./app.js", 404, 200, JS},
      {"/INDEX.HTML", 404, 404, {}},
      {"/fonts", 404, 404, {}},
      {"/fonts/", 404, 404, {}},
      {"/api", 404, 404, {}},
      {"/nothing.js", 404, 404, {}},
      // Climbing out of the folder, however it is written.
      {"/../secret.txt", 404, 404, {}},
      {"/%2e%2e/secret.txt", 404, 404, {}},
      {"/fonts/..%2F..%2Fsecret.txt", 404, 404, {}},
      {"/fonts%2F%2E%2E%2F%2E%2E%2Fsecret.txt", 404, 404, {}},
      {"/%5C..%5Csecret.txt", 404, 404, {}},
      {"/C:/secret.txt", 404, 404, {}},
      {"/" + tmp.path().substr(1) + "/secret.txt", 404, 404, {}},
      {"/link.txt", 404, 404, {}},
      // A NUL never ends a name early.
      {"/index.html%00", 404, 404, {}},
      {"/index.html%00.js", 404, 404, {}},
  };
  for (const bool from_pack : {true, false}) {
    // The same server runs through both rounds; the new choice holds from the next request on,
    // without a restart.
    from_pack ? packed() : folder();
    for (const Case& c : cases) {
      const auto a = ask("GET", c.target);
      const int want = from_pack ? c.packed : c.folder;
      EXPECT_EQ(a.status, want) << (from_pack ? "packed " : "folder ") << c.target;
      if (want == 200) {
        EXPECT_EQ(a.header("Content-Type"), c.type) << c.target;
        EXPECT_EQ(a.header("Cache-Control"), "no-store") << c.target;
      } else {
        // A climb and a missing file get the same body, so the answer doesn't tell whether a file
        // exists outside the folder.
        EXPECT_EQ(a.body, "{\"error\": \"not found\"}") << c.target;
      }
    }
    // Only the document differs between the sources. This is the check that the round really ran
    // against the one it names; the other files would pass from either.
    EXPECT_EQ(ask("GET", "/").body, from_pack ? "<!doctype html><title>packed</title>"
                                              : "<!doctype html><title>folder</title>");
    EXPECT_EQ(ask("GET", "/index.html").body, ask("GET", "/").body);
    EXPECT_EQ(ask("GET", "/fonts/Vazirmatn-Bold.woff2").body, "wOF2 bold");
  }
  EXPECT_TRUE(test::log_rows_with("GET /fonts refused: fonts").empty())
      << "a missing file leaves no row";
}

TEST_F(PageFiles, HeadAndPostAreAnsweredAsGet) {
  for (const bool from_pack : {true, false}) {
    from_pack ? packed() : folder();
    const auto head = ask("HEAD", "/app.js");
    EXPECT_EQ(head.status, 200);
    // HEAD gives the length that GET would send, 70000, although no body follows.
    EXPECT_EQ(head.header("Content-Length"), "70000");
    EXPECT_TRUE(head.body.empty());
    const auto post = ask("POST", "/app.js", true);
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body, std::string(70000, 'j'));
    // A page file takes no body: one sent is refused from the head, unread.
    const auto with_body = ask("POST", "/app.js", true, "{\"ignored\": true}");
    EXPECT_EQ(with_body.status, 413);
    EXPECT_EQ(with_body.body, "{\"error\": \"This address takes no body; nothing was read.\"}");
  }
}

TEST_F(PageFiles, TheNewsComesFromTheHeldCalendarOnly) {
  for (const bool from_pack : {true, false}) {
    from_pack ? packed() : folder();
    // The second round would otherwise find the calendar that the first one put there. Removing a
    // file that isn't there is no error, so the first round passes through here too.
    fs::remove(profile.data() + "/news.json");
    const auto none = ask("GET", "/news.json", /*with_key=*/false);
    EXPECT_EQ(none.status, 200) << "no calendar held yet is no fault";
    EXPECT_EQ(none.body, web::NO_NEWS) << "the page's own news.json is never served";
    EXPECT_EQ(none.header("Content-Type"), JSON_T);
    // Written while the server is running: the next request must see it, so the earlier empty
    // answer may not be kept.
    test::put_file(profile.data() + "/news.json", "{\"events\": [1]}");
    const auto a = ask("GET", "/news.json", /*with_key=*/false);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"events\": [1]}");
    EXPECT_EQ(a.header("Content-Type"), JSON_T);
  }
}

TEST_F(PageFiles, CustomModulesPassTheNameRule) {
  packed();
  const std::string folder = paths::indicators_dir();
  EXPECT_EQ(folder, profile.profile() + "/indicators");
  // Has to come before put_file, which creates the folder. A missing folder answers 404, just as a
  // missing module does.
  EXPECT_EQ(ask("GET", "/custom/mine.js").status, 404) << "no folder yet";
  test::put_file(folder + "/my rsi.js", "export const INDICATORS = {};\n");
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Only the part after the last slash or backslash counts: ..%2F..%2Fmy%20rsi.js decodes to
  // ../../my rsi.js and is served as my rsi.js. A name that breaks the rule gets 400, a good name
  // without a file 404. In the NUL row the message shows \x00 as text, and JSON doubles its
  // backslash.
  const Case cases[] = {
      {"/custom/my%20rsi.js?v=1700000000000&k=" + key, 200, "export const INDICATORS = {};\n"},
      {"/custom/..%2F..%2Fmy%20rsi.js", 200, "export const INDICATORS = {};\n"},
      {"/custom/sub%5Cmy%20rsi.js", 200, "export const INDICATORS = {};\n"},
      {"/custom/missing.js", 404, "{\"error\": \"not found\"}"},
      {"/custom/notes.txt", 400, "{\"error\": \"'notes.txt' is not a plain .js filename\"}"},
      {"/custom/MY%20RSI.JS", 400, "{\"error\": \"'MY RSI.JS' is not a plain .js filename\"}"},
      {"/custom/", 400, "{\"error\": \"'' is not a plain .js filename\"}"},
      {"/custom/my%00.js", 400, "{\"error\": \"'my\\\\x00.js' is not a plain .js filename\"}"},
      {"/custom/Con%20.js", 400, "{\"error\": \"'Con .js' is a name Windows keeps for a device\"}"},
  };
  for (const Case& c : cases) {
    const auto a = ask("GET", c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    EXPECT_EQ(a.body, c.body) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(a.header("Content-Type"), JS);
    }
  }
  // The module exists and was served above, so the 401 comes from the missing key alone.
  EXPECT_EQ(ask("GET", "/custom/my%20rsi.js", /*with_key=*/false).status, 401);
}

TEST(CustomNames, TheRuleOfAPlainModuleName) {
  struct Case {
    const char* name;
    const char* kept;  // nullptr: refused
  };
  // Device names are matched without regard to case on the part before the first dot, trailing
  // spaces dropped: "Con .js" gives con and lpt1.min.js gives lpt1, both refused. console and
  // com10 are longer than any device name and pass. The .js ending must be lower case, and "dir/"
  // leaves an empty name.
  const Case cases[] = {
      {"console.js", "console.js"},
      {"com10.js", "com10.js"},
      {"my rsi.js", "my rsi.js"},
      {"a_b-c.min.js", "a_b-c.min.js"},
      {"../../x.js", "x.js"},
      {"a\\b.js", "b.js"},
      {"con.js", nullptr},
      {"Con .js", nullptr},
      {"lpt1.min.js", nullptr},
      {"COM0.js", nullptr},
      {"clock.js", "clock.js"},
      {"X.JS", nullptr},
      {".hidden.js", nullptr},
      {"rsi+.js", nullptr},
      {"notes.js.txt", nullptr},
      {"\xd8\xa7.js", nullptr},
      {"", nullptr},
      {"dir/", nullptr},
  };
  for (const Case& c : cases) {
    if (c.kept) {
      EXPECT_EQ(custom::detail::named(c.name), c.kept) << c.name;
    } else {
      EXPECT_THROW(custom::detail::named(c.name), Refusal) << c.name;
    }
  }
}

TEST_F(PageFiles, ADamagedPackLeavesThePageToTheFolder) {
  // Each entry fails one step further on: the base64, the zlib stream, the archive. The last is
  // the good blob cut to about half, rounded down to a multiple of 4 so that the base64 still has
  // whole groups: 1002 characters give 501, then 125 groups, then 500.
  const std::string damaged[] = {
      "not base64 at all!",
      base64::encode("base64, but no zlib stream"),
      base64::encode(zip::deflate_stream("a zlib stream, but no archive")),
      blob.substr(0, blob.size() / 2 / 4 * 4),
  };
  for (const std::string& bad : damaged) {
    web::detail::decide_again(true, bad, web);
    const auto a = ask("GET", "/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "<!doctype html><title>folder</title>");
    // The pack answers this target with 404, so a 200 can only come from the folder.
    EXPECT_EQ(ask("GET", "/fonts/../index.html").status, 200) << "the folder's rules apply";
  }
  // Two requests follow each of the four decisions, yet four rows are expected, not eight.
  EXPECT_EQ(
      test::log_rows_with("the packed page could not be opened; the page folder serves it").size(),
      std::size(damaged))
      << "said once per decision";
  // A development run never opens the pack, even a good one.
  web::detail::decide_again(false, blob, web);
  EXPECT_EQ(web::detail::packed_web(), nullptr);
  EXPECT_EQ(ask("GET", "/").body, "<!doctype html><title>folder</title>");
}

TEST_F(PageFiles, OneArchiveServesManyConnectionsAtOnce) {
  packed();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop goes on changing it; the rest may be held by
    // reference since every thread is joined before the test returns.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // At the same i, half of the eight threads ask for the large file and half for the small
        // one, so a mixed-up read shows as a wrong body.
        const bool js = (t + i) % 2 == 0;
        RawClient c(srv->port());
        c.send(std::string("GET ") + (js ? "/app.js" : "/fonts/Vazirmatn-Bold.woff2") +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        const auto a = c.answer();
        // No answer at all counts as wrong too, and is tested first so that an empty result is
        // never dereferenced.
        if (!a || a->body != (js ? std::string(70000, 'j') : std::string("wOF2 bold"))) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(PagePack, TheProductPackHoldsEveryFileOfThePageFolder) {
  // The pack this build made of web/ (linked into the tests as into the product).
  web::detail::decide_again(true);
  const auto archive = web::detail::packed_web();
  ASSERT_NE(archive, nullptr);
  const std::string source = TOLMAR_SOURCE_DIR "/web";
  const std::vector<std::string> files = webpack::files_of(source);
  // The order must match as well as the names. The folder is read now but the pack was made at
  // build time, so a page file changed since then fails here until the next build.
  EXPECT_EQ(archive->names(), files);
  for (const std::string& name : files) {
    EXPECT_EQ(archive->read(name), test::read_file(source + "/" + name)) << name;
  }
  web::detail::decide_again(paths::FROZEN);
}

TEST(PagePack, FilesStandTopFolderFirstThenByName) {
  test::TempDir dir;
  // Created out of order on purpose of the sort: files directly in the folder come first, A.txt
  // before b.txt because capitals sort lower, then a/a.txt, a/b/c.txt and z/a.txt.
  for (const char* name : {"z/a.txt", "b.txt", "A.txt", "a/b/c.txt", "a/a.txt", "index.html"}) {
    test::put_file(dir / name, name);
  }
  fs::create_directories(dir / "empty");
  const std::vector<std::string> order = {"A.txt",   "b.txt",     "index.html",
                                          "a/a.txt", "a/b/c.txt", "z/a.txt"};
  EXPECT_EQ(webpack::files_of(dir.path()), order);
  const std::string archive = webpack::archive_of(dir.path());
  EXPECT_EQ(zip::Reader(archive).names(), order) << "no folder entries";
  EXPECT_EQ(webpack::archive_of(dir.path()), archive) << "the same folder packs to the same bytes";
  // The blob is one line of base64 of a zlib stream of the archive.
  const std::string blob = webpack::blob_of(archive);
  EXPECT_EQ(
      blob.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_EQ(web::unpack(blob), archive);
  const std::string source = webpack::source_of(blob);
  EXPECT_TRUE(
      source.starts_with("// The interface, packed at build time. Generated; not source.\n"));
  // A wrong path has to throw; an empty list would let an empty pack be built without a word.
  EXPECT_THROW(webpack::files_of(dir / "missing"), OsError);
}

TEST(PagePack, TypefacesTheStyleSheetNamesMustBeThere) {
  test::TempDir dir;
  EXPECT_TRUE(webpack::missing_faces(dir.path()).empty()) << "no style sheet, nothing named";
  // Of these, the commented-out rule, the data: address and the image outside @font-face ask for
  // no file. A query is dropped, so A-Bold.woff2?v=2 means A-Bold.woff2, and all three ways of
  // quoting are read. A-Regular is named twice but listed once, in the order of first mention.
  test::put_file(dir / "app.css",
                 "/* @font-face { src: url(\"fonts/commented.woff2\"); } */\n"
                 "@font-face {\n  font-family: A;\n  src: url(\"fonts/A-Regular.woff2\") format(\"woff2\");\n}\n"
                 "@font-face { font-family: A; src: url('fonts/A-Bold.woff2?v=2'), url(fonts/A-Bold.woff); }\n"
                 "@font-face { font-family: B; src: url(data:font/woff2;base64,AAAA); }\n"
                 "@font-face { font-family: A; src: url(\"fonts/A-Regular.woff2\"); }\n"
                 ".icon { background: url(\"img/not-a-face.png\"); }\n");
  const std::vector<std::string> all = {"fonts/A-Regular.woff2", "fonts/A-Bold.woff2",
                                        "fonts/A-Bold.woff"};
  EXPECT_EQ(webpack::missing_faces(dir.path()), all);
  test::put_file(dir / "fonts/A-Regular.woff2", "wOF2");
  test::put_file(dir / "fonts/A-Bold.woff2", "wOF2");
  EXPECT_EQ(webpack::missing_faces(dir.path()), std::vector<std::string>{"fonts/A-Bold.woff"});
  test::put_file(dir / "fonts/A-Bold.woff", "wOFF");
  EXPECT_TRUE(webpack::missing_faces(dir.path()).empty());
  // The page itself: setup copied in every face its sheet names.
  EXPECT_TRUE(webpack::missing_faces(TOLMAR_SOURCE_DIR "/web").empty());
}

TEST(PageTypes, ByTheLastExtensionLowerCased) {
  // In v1.2/README the last dot belongs to the folder, so the file has no extension and gets
  // BYTES. archive.tar.gz goes by gz alone, and a.min.js by js.
  const std::pair<const char*, std::string_view> cases[] = {
      {"index.html", HTML},
      {"A.HTML", HTML},
      {"app.js", JS},
      {"shell.css", "text/css; charset=utf-8"},
      {"icon.svg", "image/svg+xml"},
      {"x.png", "image/png"},
      {"favicon.ico", "image/x-icon"},
      {"news.json", JSON_T},
      {"fonts/Vazirmatn-Regular.woff2", BYTES},
      {"README", BYTES},
      {"v1.2/README", BYTES},
      {"archive.tar.gz", BYTES},
      {"a.min.js", JS},
      {"api", BYTES},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(web::mime_of(name), type) << name;
}

}  // namespace
}  // namespace tolmar
