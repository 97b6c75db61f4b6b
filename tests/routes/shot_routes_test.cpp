// The screenshot and share-card routes over real sockets, on a temporary
// profile with a screenshots folder of its own and a fake clipboard: the
// names pictures get, the refusals that leave the folder as it was, the rule
// that never writes over a name, and the clipboard's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "app/core/base64.hpp"
#include "app/profile/paths.hpp"
#include "app/shots/shots.hpp"
#include "tests/desktop/fakes.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// The heads the bytes are known by, and something after them.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + "picture bytes";
// The space after \xE0 also ends the escape: an `a` right behind it would be read as one more hex
// digit.
const std::string JPEG = "\xFF\xD8\xFF\xE0 a jpeg";

// `type` is only what the data URL claims; tests pass bytes of another kind under it to show which
// of the two the routes go by.
std::string url_of(const std::string& bytes, const std::string& type = "image/png") {
  return "data:" + type + ";base64," + base64::encode(bytes);
}
// A body that does not parse becomes a null json, so a comparison with an expected object fails
// instead of reading an empty optional.
json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

// Members are built in the order they stand and torn down in reverse: the server goes first, while
// the desktop, the clock and the profile folder it works with are still there. `shots` and `home_`
// take their paths from `profile`, so it has to stay above them.
class ShotRoutes : public ::testing::Test {
 protected:
  // Runs once every member is built, so `shots` already holds its path and no request has yet been
  // sent.
  ShotRoutes() { paths::set_shot_dir(shots); }
  // A picture of several MiB decoded under the sanitizers can take a loaded
  // machine far longer than an ordinary answer: the client waits until the
  // answer comes or the server ends the connection, within a bound no
  // working run comes near.
  test::Answer post(const std::string& route, const json& body) {
    // Each post opens a connection of its own.
    test::RawClient c(srv.port());
    c.send(srv.request("POST", "/api/" + route, jsonio::dump(body)));
    const std::optional<test::Answer> a = c.answer(ANSWER_WAIT);
    EXPECT_TRUE(a) << "POST /api/" << route << ": no answer";
    // A missing answer is a non-fatal failure, as gtest's ASSERT macros need a function returning
    // void; the empty Answer lets the caller go on to its own checks.
    return a ? *a : test::Answer{};
  }
  static constexpr double ANSWER_WAIT = 240;
  // A refusal carries `error` and no `name`, so it shows up as "?" where a file name was expected.
  std::string saved(const json& body) { return body_of(post("shot", body)).value("name", "?"); }

  test::TempProfile profile;
  test::ScopedEnv home_{"HOME", profile.base() + "/home"};
  // Screenshots without a usable open time are named by this instant, to the minute (22-13); cards
  // are named by it to the second (22-13-20), the half second dropped.
  test::FakeClock clock{1'700'000'000.5};  // 2023-11-14 22:13:20 UTC
  test::FakeDesktop desktop;
  std::string shots = profile.base() + "/shots";
  test::RoutedServer srv;
};

// Screenshot names are symbol, UTC minute, ticket if there is one, and kind. 1600000000 is
// 2020-09-13 12:26:40, so it gives 2020-09-13_12-26.
TEST_F(ShotRoutes, ScreenshotNames) {
  const std::string png = url_of(PNG);
  struct Case {
    json body;
    const char* name;
  };
  // Every row must lead to a name of its own, or the later one would get a `_2`. Three rows fall
  // back to `chart`, so they differ in time: 12-26, 12-27 (1600000060) and the clock's 22-13.
  // Replacement goes by character, not byte: the three Arabic letters in the BTC row are six bytes
  // of UTF-8 but give three underscores. An open time may be a number or digits in a string; zero,
  // text and 1e300 fall back to the clock. An unknown `which` means entry, and a ticket that is
  // not plain digits is left out.
  const std::vector<Case> cases = {
      {{{"symbol", "EUR/USD"}, {"openTime", 1600000000}, {"which", "exit"}}, "EUR_USD_2020-09-13_12-26_exit.png"},
      {{{"symbol", "../../etc"}, {"openTime", 1600000000}}, "etc_2020-09-13_12-26_entry.png"},
      {{{"symbol", ".."}, {"openTime", 1600000000}}, "chart_2020-09-13_12-26_entry.png"},
      {{{"symbol", std::string(60, 'X')}, {"openTime", 1600000000}}, "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX_2020-09-13_12-26_entry.png"},
      {{{"symbol", "طلا"}, {"openTime", 1600000060}}, "chart_2020-09-13_12-27_entry.png"},
      {{{"symbol", "BTC-طلا.x"}, {"openTime", "1600000000"}}, "BTC-___.x_2020-09-13_12-26_entry.png"},
      {{{"symbol", 5}, {"openTime", 0}}, "chart_2023-11-14_22-13_entry.png"},
      {{{"symbol", "T0"}, {"openTime", 0}}, "T0_2023-11-14_22-13_entry.png"},
      {{{"symbol", "T1"}, {"openTime", "x"}}, "T1_2023-11-14_22-13_entry.png"},
      {{{"symbol", "T2"}, {"openTime", 1e300}}, "T2_2023-11-14_22-13_entry.png"},
      {{{"symbol", "T3"}, {"openTime", 253402300799}}, "T3_9999-12-31_23-59_entry.png"},
      {{{"symbol", "T4"}}, "T4_2023-11-14_22-13_entry.png"},
      {{{"symbol", "W1"}, {"which", "ex"}}, "W1_2023-11-14_22-13_exit.png"},
      {{{"symbol", "W2"}, {"which", "partial"}}, "W2_2023-11-14_22-13_partial.png"},
      {{{"symbol", "W3"}, {"which", "part"}}, "W3_2023-11-14_22-13_partial.png"},
      {{{"symbol", "W4"}, {"which", "Exit"}}, "W4_2023-11-14_22-13_entry.png"},
      {{{"symbol", "W5"}, {"which", nullptr}}, "W5_2023-11-14_22-13_entry.png"},
      {{{"symbol", "K1"}, {"ticket", "123"}}, "K1_2023-11-14_22-13_123_entry.png"},
      {{{"symbol", "K2"}, {"ticket", 123}}, "K2_2023-11-14_22-13_123_entry.png"},
      {{{"symbol", "K3"}, {"ticket", "12a"}}, "K3_2023-11-14_22-13_entry.png"},
      {{{"symbol", "K4"}, {"ticket", nullptr}}, "K4_2023-11-14_22-13_entry.png"},
      {{{"symbol", "K5"}, {"ticket", -4}}, "K5_2023-11-14_22-13_entry.png"},
  };
  for (const Case& c : cases) {
    json body = c.body;
    // The picture is added to a copy, so a failure prints the short `c.body` without its base64.
    body["image"] = png;
    const test::Answer a = post("shot", body);
    EXPECT_EQ(a.status, 200) << a.body;
    const json got = body_of(a);
    EXPECT_EQ(got.value("name", "?"), c.name) << c.body.dump();
    EXPECT_EQ(got.value("dir", "?"), shots);
    EXPECT_EQ(got.value("path", "?"), shots + "/" + c.name);
    EXPECT_EQ(test::read_file(shots + "/" + c.name), PNG);
  }
  // The count also shows that no two cases shared a file.
  EXPECT_EQ(test::list_folder(shots).size(), cases.size()) << "no temporary file stays";
}

// A taken name gets a number before its extension, starting at 2: `_entry`, `_entry_2`,
// `_entry_3`.
TEST_F(ShotRoutes, ANameIsNeverWrittenOver) {
  const json body = {{"symbol", "EURUSD"}, {"openTime", 1600000000}, {"image", url_of(PNG)}};
  EXPECT_EQ(saved(body), "EURUSD_2020-09-13_12-26_entry.png");
  EXPECT_EQ(saved(body), "EURUSD_2020-09-13_12-26_entry_2.png");
  EXPECT_EQ(saved(body), "EURUSD_2020-09-13_12-26_entry_3.png");

  // A link planted at the first name, dangling, is left as it was.
  const std::string target = profile.base() + "/planted.png";
  // The saves above have already made the folder the link is put in. A plain existence test
  // follows links and would call this name free, and an ordinary write would then create the
  // target outside the folder.
  fs::create_symlink(target, shots + "/GBPUSD_2020-09-13_12-26_entry.png");
  EXPECT_EQ(saved({{"symbol", "GBPUSD"}, {"openTime", 1600000000}, {"image", url_of(PNG)}}),
            "GBPUSD_2020-09-13_12-26_entry_2.png");
  // `is_symlink` looks at the link itself; the next line looks at its target, to show nothing was
  // written through it.
  EXPECT_TRUE(fs::is_symlink(shots + "/GBPUSD_2020-09-13_12-26_entry.png"));
  EXPECT_FALSE(fs::exists(target));

  // The bytes decide the kind, whatever the head says.
  EXPECT_EQ(saved({{"symbol", "J"}, {"openTime", 1600000000}, {"image", url_of(JPEG, "image/png")}}),
            "J_2020-09-13_12-26_entry.jpg");
  EXPECT_EQ(test::read_file(shots + "/J_2020-09-13_12-26_entry.jpg"), JPEG);
}

// Calls shots::save directly, with the same symbol, time, kind and ticket in every thread, so all
// eight compete for one name.
TEST_F(ShotRoutes, ThreadsSavingOneTradeAtOnceLeaveDistinctWholeFiles) {
  constexpr int N = 8;
  std::vector<std::string> pictures;
  // Each picture repeats its own letter, `a` to `h`, 200000 times, so a cut or mixed file equals
  // none of them.
  for (int i = 0; i < N; ++i) pictures.push_back(PNG + std::string(200000, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  for (int i = 0; i < N; ++i) {
    // `i` is copied because the loop moves on while the thread runs; `pictures` can be shared by
    // reference, as it is complete and no longer changes.
    threads.emplace_back([&, i] { shots::save("EURUSD", 1600000000, "exit", url_of(pictures[i]), 77); });
  }
  // The folder is read only after the last save has ended.
  for (std::thread& t : threads) t.join();
  const std::map<std::string, std::string> files = test::files_under(shots);
  ASSERT_EQ(files.size(), static_cast<std::size_t>(N));
  std::set<std::string> contents;
  for (const auto& [path, bytes] : files) {
    // Which thread gets which number depends on the race, so only the common start of the name is
    // checked.
    EXPECT_TRUE(fs::path(path).filename().string().starts_with("EURUSD_2020-09-13_12-26_77_exit")) << path;
    contents.insert(bytes);
  }
  // Compared as sets, since the order is not fixed; a picture lost or written twice would leave
  // one of the eight contents missing.
  EXPECT_EQ(contents, std::set<std::string>(pictures.begin(), pictures.end()));
}

TEST_F(ShotRoutes, RefusedPicturesLeaveTheFolderAsItWas) {
  // A file already there makes both a stray new file and a wrongly removed one visible in the
  // listing.
  test::put_file(shots + "/kept.png", PNG);
  // The WebP head has NUL bytes in it, so its length of 16 is given: 4 for RIFF, 4 for the size, 8
  // for `WEBPVP8 `.
  const std::string GIF = "GIF89a\x01\x00\x01\x00", WEBP = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
  struct Case {
    const char* what;
    json image;  // null: no image member at all
    std::string error;
  };
  // `iVB=` stands for two bytes, 16 bits out of 18; its last letter B is 000001, so the two spare
  // bits are 01 where they must be zero. The PNG without IHDR keeps the 8-byte signature and is 16
  // bytes long, so the signature alone does not pass. The last case is over the limit by just the
  // 11 bytes of JPEG.
  const std::vector<Case> cases = {
      {"no image", json(), "no image data"},
      {"not text", 5, "no image data"},
      {"nothing after the comma", "data:image/png;base64,", "no image data"},
      {"no comma", "data:image/png;base64", "no image data"},
      {"bad base64", "data:image/png;base64,iVBOR w0K", "That picture could not be read."},
      {"base64 with stray bits", "data:image/png;base64,iVB=", "That picture could not be read."},
      {"a GIF", url_of(GIF, "image/gif"), "That is not a PNG or JPEG picture."},
      {"WebP bytes under a JPEG head", url_of(WEBP, "image/jpeg"), "That is not a PNG or JPEG picture."},
      {"a PNG without its IHDR", url_of(PNG.substr(0, 8) + "12345678"), "That is not a PNG or JPEG picture."},
      {"over 8 MiB", url_of(JPEG + std::string(shots::MOST_BYTES, 'j'), "image/jpeg"),
       "That picture is too large to keep."},
  };
  for (const Case& c : cases) {
    for (const char* route : {"shot", "card", "cardclip"}) {
      // One body serves all three routes: `symbol` is a screenshot's field and `from` a card's.
      json body = {{"symbol", "EURUSD"}, {"from", "journal"}};
      if (!c.image.is_null()) body["image"] = c.image;
      const test::Answer a = post(route, body);
      EXPECT_EQ(a.status, 400) << c.what << " " << route;
      EXPECT_EQ(body_of(a), json({{"error", c.error}})) << c.what << " " << route;
      EXPECT_EQ(test::list_folder(shots), std::vector<std::string>{"kept.png"}) << c.what;
      // The share folder may be missing or empty; it is listed only if it exists.
      EXPECT_FALSE(fs::exists(paths::share_dir()) && !test::list_folder(paths::share_dir()).empty()) << c.what;
    }
  }
  EXPECT_EQ(body_of(post("shot", json::object())), json({{"error", "no image data"}}));
}

TEST_F(ShotRoutes, CardsAreKeptBesideTheScreenshots) {
  // `from` and `lang` are reduced to known words: "journal page" gives journal and "fa-IR" gives
  // fa.
  const json body = {{"from", "journal page"}, {"lang", "fa-IR"}, {"image", url_of(PNG)}};
  const json first = body_of(post("card", body));
  EXPECT_EQ(first, json({{"path", shots + "/Tolmar_journal_fa_2023-11-14_22-13-20.png"},
                         {"name", "Tolmar_journal_fa_2023-11-14_22-13-20.png"},
                         {"dir", shots}}));
  // The fake clock has not moved, so the second card meets the first one's name.
  EXPECT_EQ(body_of(post("card", body))["name"], "Tolmar_journal_fa_2023-11-14_22-13-20_2.png");
  // A null `from` and a numeric `lang` fall back to analysis and en, and the JPEG bytes give .jpg
  // although url_of claims image/png.
  EXPECT_EQ(body_of(post("card", {{"from", nullptr}, {"lang", 7}, {"image", url_of(JPEG)}}))["name"],
            "Tolmar_analysis_en_2023-11-14_22-13-20.jpg");
  EXPECT_EQ(test::list_folder(shots).size(), 3u);
}

TEST_F(ShotRoutes, CardsGoOnTheClipboardAsAFileAndAPngBesideIt) {
  const json png = body_of(post("cardclip", {{"from", "journal"}, {"lang", "fa"}, {"image", url_of(PNG)}}));
  // The share file's name has no time in it, unlike a kept card's, so the same card comes back to
  // the same path.
  const std::string share = paths::share_dir() + "/Tolmar_journal_fa.png";
  EXPECT_EQ(png, json({{"ok", true}, {"files", {share}}, {"picture", true}, {"path", share},
                       {"name", "Tolmar_journal_fa.png"}}));
  EXPECT_EQ(test::read_file(share), PNG);
  auto& board = desktop.board;
  EXPECT_EQ(board.set_now.at(platform::CF_HDROP), "file://" + share + "\r\n");
  EXPECT_EQ(board.set_now.at(board.numbers.at("PNG")), PNG);

  // The same card again replaces the file; a JPEG goes as the file alone.
  const std::string other = PNG + "2";
  post("cardclip", {{"from", "journal"}, {"lang", "fa"}, {"image", url_of(other)}});
  EXPECT_EQ(test::read_file(share), other);
  const json jpeg = body_of(post("cardclip", {{"from", "analysis"}, {"image", url_of(JPEG)}}));
  EXPECT_EQ(jpeg["picture"], false);
  EXPECT_EQ(jpeg["name"], "Tolmar_analysis_en.jpg");
  // The earlier card's picture must be gone too, or a paste could give the old image beside the
  // new file.
  EXPECT_EQ(board.set_now.count(board.numbers.at("PNG")), 0u);
  EXPECT_TRUE(test::list_folder(shots).empty()) << "the share file never goes among the pictures";

  // A held clipboard, and none at all, still name the file written.
  board.busy_for = 1000;
  // The file is written before the clipboard is tried, so a held clipboard is still a 200 with
  // `ok` false and the path. With no `from` or `lang` the name is analysis and en.
  const test::Answer held = post("cardclip", {{"image", url_of(PNG)}});
  EXPECT_EQ(held.status, 200);
  const std::string path = paths::share_dir() + "/Tolmar_analysis_en.png";
  EXPECT_EQ(body_of(held), json({{"ok", false}, {"error", "another program is holding the clipboard"},
                                 {"path", path}, {"name", "Tolmar_analysis_en.png"}}));
  desktop.has_clipboard = false;
  const json none = body_of(post("cardclip", {{"image", url_of(PNG)}}));
  EXPECT_EQ(none["ok"], false);
  EXPECT_EQ(none["path"], path);
}

// The routes exist for POST alone; a GET gets the same 404 as an unknown path, not a 405.
TEST_F(ShotRoutes, NoRouteAnswersAGet) {
  for (const char* route : {"shot", "card", "cardclip"}) {
    const test::Answer a = srv.ask("GET", std::string("/api/") + route);
    EXPECT_EQ(a.status, 404) << route;
    EXPECT_EQ(body_of(a), json({{"error", "not found"}})) << route;
  }
}

}  // namespace
}  // namespace tolmar
