// The folder picker over a scripted dialog: the calls and their order, the
// options kept and added, title and label, a start folder that is gone, the
// dialog released whatever happens, and `ask`'s worker with its wait.
#include "app/desktop/folders.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/desktop/fakes.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {
namespace {

using platform::FOS_FORCEFILESYSTEM;
using platform::FOS_PATHMUSTEXIST;
using platform::FOS_PICKFOLDERS;

// Checks the folder picker at three levels. `detail::open` is called directly to see which dialog
// calls it makes and in what order, with failures scripted at each step. `ask` is called to see
// how a worker's answer, failure or lateness reaches the caller. Last, the dialog that runs an
// outside program is tried with small shell scripts in place of the real ones. The fixture's tests
// share one script per test, so its call list must be cleared between cases that look at it.
class Picker : public ::testing::Test {
 protected:
  std::vector<std::string> calls() { return desktop.script->seen(); }
  TempDir dir;
  FakeDesktop desktop;
};

TEST_F(Picker, SetsTheDialogUpInOrderAndAnswersTheChoice) {
  // Two bits the dialog already has. They must come back in `set_options` beside the three the
  // picker adds, so the options are merged and not replaced.
  desktop.script->own_options = 0x8 | 0x1000;
  desktop.script->choice = "/home/me/Pictures";
  EXPECT_EQ(folders::detail::open(dir.path(), "Where should this go?", "Keep it here", 77),
            "/home/me/Pictures");
  const std::uint32_t sent =
      0x8 | 0x1000 | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"options", "set_options " + std::to_string(sent),
                                      "title Where should this go?", "ok Keep it here",
                                      "folder " + dir.path(), "show 77", "result", "release"}));
}

TEST_F(Picker, TitleAndLabelRules) {
  struct Case {
    std::string title, label;
    std::vector<std::string> set;  // the title and label calls made
  };
  // The title decides: without one, neither title nor label is set, even if a label was given.
  // With a title and no label, the button takes the title's text.
  const Case cases[] = {
      {"", "Keep it here", {}},
      {"Choose", "", {"title Choose", "ok Choose"}},
      {"Choose", "Here", {"title Choose", "ok Here"}},
  };
  for (const Case& c : cases) {
    desktop.script->calls.clear();
    folders::detail::open("", c.title, c.label, 0);
    std::vector<std::string> made;
    for (const std::string& call : calls()) {
      if (call.rfind("title ", 0) == 0 || call.rfind("ok ", 0) == 0) made.push_back(call);
    }
    EXPECT_EQ(made, c.set) << c.title << "/" << c.label;
    EXPECT_EQ(calls().back(), "release");
  }
}

TEST_F(Picker, AStartFolderThatIsGoneOpensWhereTheDialogLikes) {
  folders::detail::open(dir / "gone", "", "", 0);
  put_file(dir / "a-file", "x");
  folders::detail::open(dir / "a-file", "", "", 0);
  // `rfind` with position 0 answers 0 just when the call begins with "folder". Neither a missing
  // path nor a plain file may lead to such a call.
  for (const std::string& call : calls()) EXPECT_NE(call.rfind("folder", 0), 0u) << call;
}

TEST_F(Picker, CancelAnswersEmptyAndEveryFailureStillReleases) {
  desktop.script->cancel = true;
  desktop.script->choice = "/not/this";
  EXPECT_EQ(folders::detail::open("", "", "", 0), "");
  const std::vector<std::string> cancelled = calls();
  EXPECT_EQ(cancelled.back(), "release");
  // `choice` was set above, yet after a cancel it is never asked for.
  EXPECT_EQ(std::count(cancelled.begin(), cancelled.end(), "result"), 0);
  desktop.script->cancel = false;

  for (const std::string at :
       {"options", "set_options", "title", "ok", "folder", "show", "result"}) {
    desktop.script->calls.clear();
    desktop.script->fails_at = at;
    // The arguments must make the picker reach each step: an existing folder for "folder", and a
    // title for both "title" and "ok", since the label is empty.
    EXPECT_THROW(folders::detail::open(dir.path(), "T", "", 0), platform::DialogError) << at;
    EXPECT_EQ(calls().back(), "release") << at;
  }
  // One cancelled dialog and seven failed ones, each released once.
  EXPECT_EQ(desktop.script->made, desktop.script->freed);
}

TEST_F(Picker, AskRunsTheDialogOnAThreadOfItsOwn) {
  desktop.script->choice = "/picked";
  EXPECT_EQ(folders::ask("", "", "", 0, 10), "/picked");

  desktop.script->fails_at = "show";
  try {
    folders::ask("", "", "", 0, 10);
    // Reached if nothing was thrown. Without it, an `ask` that hides the failure would pass.
    ADD_FAILURE() << "a failing dialog fails ask";
  } catch (const folders::PickerFailed& e) {
    EXPECT_EQ(e.what(), folders::CANNOT_ASK);
    EXPECT_EQ(e.kind(), "RuntimeError");
    EXPECT_TRUE(e.cause());
  }
  desktop.script->fails_at.clear();

  desktop.no_dialog = true;
  // Here the desktop answers null instead of a dialog, which has to fail like a dialog that
  // throws.
  EXPECT_THROW(folders::ask(), folders::PickerFailed);
  desktop.no_dialog = false;

  desktop.picks = false;
  // Read beforehand because the earlier calls have already raised the count.
  const int made = desktop.script->made;
  EXPECT_THROW(folders::ask(), folders::PickerFailed);
  EXPECT_EQ(desktop.script->made, made) << "no dialog when the picker is not available";
}

TEST_F(Picker, AWaitThatEndsLeavesTheDialogOpenAndItsChoiceIsDropped) {
  // Keeps `show` blocked on the worker, so the wait of 0.2 runs out first.
  desktop.script->held = true;
  desktop.script->choice = "/too/late";
  try {
    folders::ask("", "", "", 0, 0.2);
    ADD_FAILURE() << "the wait ends";
  } catch (const folders::PickerTimedOut& e) {
    // The text is the same as for a failed dialog, so a caller tells the two apart by type or by
    // `kind`.
    EXPECT_EQ(e.what(), folders::CANNOT_ASK);
    EXPECT_EQ(e.kind(), "TimeoutError");
  }
  // The worker sleeps in `show` until this call. Waiting for `freed` then lets it finish with the
  // dialog before the fixture is taken down.
  desktop.script->let_go();
  ASSERT_TRUE(eventually([&] { return desktop.script->freed == 1; }));
}

}  // namespace
}  // namespace tolmar::test

namespace tolmar::test {
namespace {

namespace fs = std::filesystem;

// The dialog program's form over a stand-in script that notes its
// arguments and answers as it is told.
TEST(ProgramDialog, ArgumentsAndAnswers) {
  TempDir dir;
  const std::string args = dir / "args", zenity = dir / "zenity", kdialog = dir / "kdialog";
  // Writes a script that stores its arguments, each followed by |, and then runs `answer`. Each
  // run overwrites the arguments file, so read it before the next `show`.
  const auto script = [&](const std::string& path, const std::string& answer) {
    put_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done > '" + args + "'\n" +
                       answer);
    fs::permissions(path, fs::perms::owner_all);
  };
  script(zenity, "printf '/home/me/a b\\n'\n");
  auto dialog = platform::program_dialog(zenity);
  dialog->set_title("-Where?");
  dialog->set_ok_label("Keep");
  dialog->set_folder(dir.path());
  EXPECT_TRUE(dialog->show(0));
  // The newline the program prints at the end is cut off, while the space inside the path stays.
  EXPECT_EQ(dialog->result(), "/home/me/a b");
  // The title is joined to its option with =, so its leading dash cannot be read as another
  // option. The folder gets a slash at its end.
  EXPECT_EQ(read_file(args),
            "--file-selection|--directory|--title=-Where?|--ok-label=Keep|--filename=" +
                dir.path() + "/|");

  script(kdialog, "exit 1\n");
  dialog = platform::program_dialog(kdialog);
  dialog->set_title("Where?");
  // A relative folder is dropped, so it is absent from the arguments below.
  dialog->set_folder("relative/not/passed");
  EXPECT_FALSE(dialog->show(0)) << "1 is a cancel";
  EXPECT_EQ(read_file(args), "--getexistingdirectory|--title=Where?|");

  script(zenity, "exit 5\n");
  // Status 1 means cancelled, but 5 is a failure and throws.
  EXPECT_THROW(platform::program_dialog(zenity)->show(0), platform::DialogError);
}

}  // namespace
}  // namespace tolmar::test
