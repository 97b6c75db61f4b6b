// Files on the clipboard over a recording clipboard: the list made, the
// refusals before and after opening, the retries and their pauses, the one
// close, refused formats, and the payloads' bytes.
#include "app/desktop/clipfile.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/clock.hpp"
#include "tests/desktop/fakes.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {
namespace {
namespace fs = std::filesystem;

// Runs `copy_files` against a fake clipboard and a fake clock, then checks the JSON answer, the
// payload stored under each format, and how often the clipboard was opened and closed. A fixture
// supplies a real picture file in a temporary folder, because the paths have to exist. Tests set
// the board's refusals first, make the call, and read the board's counters afterwards. Two tests
// without the fixture check the payload builders byte by byte.
class Clip : public ::testing::Test {
 protected:
  void SetUp() override {
    clock::set_source(&clock_);
    put_file(picture, "\x89PNG....");
  }
  // `clock_` dies with the fixture, so the global clock must stop pointing at it first.
  void TearDown() override { clock::set_source(nullptr); }
  FakeClipboard& board() { return desktop.board; }

  TempDir dir;
  FakeClock clock_;
  FakeDesktop desktop;
  std::string picture = dir / "card 1.png";
};

TEST_F(Clip, PlacesTheFilesTheirEffectAndThePicture) {
  // The empty path is skipped, and a folder is taken just like a file.
  const json got = clipfile::copy_files({"", picture, dir.path()}, 6, std::string("PNGBYTES"));
  EXPECT_EQ(got, (json{{"ok", true}, {"files", {picture, dir.path()}}, {"picture", true}}));
  const std::string a = "file://" + dir.path() + "/card%201.png", b = "file://" + dir.path();
  // Each address in the list ends with \r\n, while the effect payload below begins with "copy" and
  // has no newline after its last address.
  EXPECT_EQ(board().set_now.at(platform::CF_HDROP), a + "\r\n" + b + "\r\n");
  EXPECT_EQ(board().set_now.at(board().numbers.at("Preferred DropEffect")),
            "copy\n" + a + "\n" + b);
  EXPECT_EQ(board().set_now.at(board().numbers.at("PNG")), "PNGBYTES");
  EXPECT_EQ(board().opens, 1);
  EXPECT_EQ(board().closes, 1);
  EXPECT_TRUE(clock_.sleeps().empty());
}

TEST_F(Clip, RelativePathsAreMadeAbsolute) {
  const fs::path here = fs::current_path();
  fs::current_path(dir.path());
  const json got = clipfile::copy_files({"./card 1.png"});
  // The working folder belongs to the whole process, so it is put back before anything is checked.
  fs::current_path(here);
  EXPECT_EQ(got["files"], json::array({picture}));
  EXPECT_EQ(got["picture"], false);
}

TEST_F(Clip, RefusalsBeforeTheClipboardIsTouched) {
  struct Case {
    std::vector<std::string> paths;
    std::string_view error;
  };
  // Empty paths count as no paths, and one missing file refuses the whole list, even beside a file
  // that exists.
  const Case cases[] = {
      {{}, clipfile::NOTHING},
      {{"", ""}, clipfile::NOTHING},
      {{picture, dir / "missing.png"}, clipfile::GONE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clipfile::copy_files(c.paths), (json{{"ok", false}, {"error", c.error}}));
  }
  desktop.has_clipboard = false;
  EXPECT_EQ(clipfile::copy_files({picture})["error"], clipfile::NO_CLIPBOARD);
  EXPECT_EQ(board().opens, 0);
}

TEST_F(Clip, OpeningIsRetriedWithGrowingPauses) {
  board().busy_for = 3;
  EXPECT_EQ(clipfile::copy_files({picture})["ok"], true);
  // The pause grows by 0.05 with each failed try. The vectors are compared exactly, and 3 * 0.05
  // in doubles is 0.15000000000000002, not 0.15.
  EXPECT_EQ(clock_.sleeps(), (std::vector<double>{0.05, 0.1, 0.15000000000000002}));

  // From here on the pauses are recorded by `fresh`, so the three from the first part are not
  // counted again.
  FakeClock fresh;
  board() = FakeClipboard{};
  board().busy_for = 100;
  EXPECT_EQ(clipfile::copy_files({picture})["error"], clipfile::HELD);
  // The call names no number of tries, so this pins the default at 6.
  EXPECT_EQ(board().opens, 6);
  EXPECT_EQ(board().closes, 0) << "never opened, never closed";
  EXPECT_EQ(fresh.sleeps().size(), 6u) << "a pause after the last failure too";

  board() = FakeClipboard{};
  FakeClock none;
  // With 0 tries the answer is the same as for a held clipboard, though no opening is attempted.
  EXPECT_EQ(clipfile::copy_files({picture}, 0)["error"], clipfile::HELD);
  EXPECT_EQ(board().opens, 0);
  EXPECT_TRUE(none.sleeps().empty());
}

TEST_F(Clip, ARefusedListLeavesTheClipboardEmptyAndClosed) {
  // Content from before the call shows that the clipboard is emptied before the list is offered: a
  // refused list loses it.
  board().set_now[1] = "earlier";
  board().refuse_formats = {platform::CF_HDROP};
  EXPECT_EQ(clipfile::copy_files({picture}, 6, std::string("P")),
            (json{{"ok", false}, {"error", clipfile::LIST_REFUSED}}));
  EXPECT_TRUE(board().set_now.empty());
  EXPECT_EQ(board().closes, 1);
}

TEST_F(Clip, TheEffectAndThePictureNeverMakeAFailure) {
  board().refuse_names = {"Preferred DropEffect"};
  json got = clipfile::copy_files({picture}, 6, std::string("P"));
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["picture"], true);

  board() = FakeClipboard{};
  board().refuse_names = {"PNG"};
  got = clipfile::copy_files({picture}, 6, std::string("P"));
  EXPECT_EQ(got["ok"], true);
  EXPECT_EQ(got["picture"], false);

  board() = FakeClipboard{};
  // Giving the name its number beforehand lets registration succeed and the later `set` fail,
  // where the case above fails at registration.
  board().numbers["PNG"] = 0xC0FE;
  board().refuse_formats = {0xC0FE};
  EXPECT_EQ(clipfile::copy_files({picture}, 6, std::string("P"))["picture"], false);
  EXPECT_EQ(clipfile::copy_files({picture}, 6, std::string(""))["picture"], false);
  // Both calls ran on this same board, one close each.
  EXPECT_EQ(board().closes, 2);
}

TEST_F(Clip, AnyOtherFailureWhileOpenIsToldAndTheClipboardClosed) {
  // The exception leaves `set` while the clipboard is open, so the single close below has to
  // happen on the way out.
  board().throw_on_set = platform::CF_HDROP;
  EXPECT_EQ(clipfile::copy_files({picture}),
            (json{{"ok", false}, {"error", "Fault: the payload went wrong"}}));
  EXPECT_EQ(board().closes, 1);
}

TEST(ClipPayloads, TheFileListOfOnePath) {
  const std::string bytes = clipfile::detail::hdrop_bytes({"C:\\a"});
  // A 20-byte header comes first, and its first field, 0x14, is the offset of the names. Then come
  // 8 bytes for the four UTF-16 units of "C:\a", 2 to end the name and 2 to end the list: 32 in
  // all. The length is passed because the literal holds zero bytes, where a plain string would
  // stop.
  const std::string want(
      "\x14\0\0\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "\0\0\0\0"
      "\x01\0\0\0"
      "C\0:\0\\\0a\0"
      "\0\0\0\0",
      32);
  EXPECT_EQ(bytes, want);
  // Names beyond ASCII take their UTF-16 units, a pair past the first plane.
  const std::string wide = clipfile::detail::hdrop_bytes({"\xd8\xa7", "\xf0\x9f\x98\x80"});
  // U+0627 becomes 27 06, low byte first, and U+1F600 becomes the pair D83D DE00. With a two-byte
  // end for each name and one for the list, that is 4 + 6 + 2 = 12 bytes.
  EXPECT_EQ(wide.substr(20), std::string("\x27\x06\0\0"
                                         "\x3d\xd8\x00\xde\0\0"
                                         "\0\0",
                                         12));
}

TEST(ClipPayloads, AddressesEscapeWhatCouldBreakTheList) {
  // A raw newline in a name would split one address into two. Bytes outside ASCII are escaped one
  // by one, while / ~ _ - and . stay as they are.
  const std::vector<std::string> got =
      clipfile::detail::file_addresses({"/tmp/a b#1%\n\r.png", "/home/\xd9\x85/x~y_z-1.png"});
  EXPECT_EQ(got, (std::vector<std::string>{"file:///tmp/a%20b%231%25%0A%0D.png",
                                           "file:///home/%D9%85/x~y_z-1.png"}));
}

}  // namespace
}  // namespace tolmar::test
