// The hand-over to a checked installer: the arguments it is given, its
// detached start in its own folder, the single-instance name around it, and
// the end of the process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "app/log/log.hpp"
#include "app/platform/programs.hpp"
#include "app/update/update.hpp"
#include "tests/support/installer_script.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;

// The result is one "/DIR=" argument with the running copy's folder, or nothing. An earlier
// program name counts only inside the Programs folder of LOCALAPPDATA: "Programs/Quorvant" gives
// no argument, while "mine/quorvant" is passed on.
TEST(SetupArguments, TheInstallFolderOrNone) {
  test::TempDir dir;
  const std::string local = dir / "local";
  for (const std::string& d :
       {local + "/Programs/Quorvant", local + "/Programs/BREVANT", local + "/Programs/Other",
        dir / "mine/with blanks", dir / "mine/quorvant"}) {
    // Made beforehand because a folder that does not exist yields no argument, as the "gone" case
    // shows.
    fs::create_directories(d);
  }
  struct Case {
    const char* name;
    bool frozen;
    std::string exe;
    std::optional<std::string> local;
    std::vector<std::string> want;
  };
  // "mine/./x/../with blanks" must come out as "mine/with blanks" although no folder x exists.
  // Without LOCALAPPDATA the Programs folder cannot be recognised, so even an earlier name is
  // passed on.
  const Case cases[] = {
      {"a folder of the user's own", true, dir / "mine/with blanks/tolmar", local,
       {"/DIR=" + (dir / "mine/with blanks")}},
      {"the path is made normal", true, dir / "mine/./x/../with blanks/tolmar", local,
       {"/DIR=" + (dir / "mine/with blanks")}},
      {"an earlier name in the programs folder", true, local + "/Programs/Quorvant/tolmar", local,
       {}},
      {"either earlier name, any case", true, local + "/Programs/BREVANT/tolmar", local, {}},
      {"another name in the programs folder", true, local + "/Programs/Other/tolmar", local,
       {"/DIR=" + local + "/Programs/Other"}},
      {"an earlier name anywhere else", true, dir / "mine/quorvant/tolmar", local,
       {"/DIR=" + (dir / "mine/quorvant")}},
      {"no LOCALAPPDATA", true, local + "/Programs/Quorvant/tolmar", std::nullopt,
       {"/DIR=" + local + "/Programs/Quorvant"}},
      {"from source", false, dir / "mine/with blanks/tolmar", local, {}},
      {"a folder that is not there", true, dir / "gone/tolmar", local, {}},
      {"no executable path", true, "", local, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update::detail::setup_arguments(c.frozen, c.exe, c.local), c.want) << c.name;
  }
  // This copy runs from its build folder, not as a built copy.
  EXPECT_TRUE(update::setup_arguments().empty());
}

class Handover : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both hooks answer true, as if the name changed hands as asked; the counts show which steps a
    // hand-over took.
    update::use_name_hooks(
        [this] {
          ++released;
          return true;
        },
        [this] {
          ++reclaimed;
          return true;
        });
  }
  // The hooks point into this fixture, which is destroyed after its test, so they must be gone
  // before that.
  void TearDown() override { update::use_name_hooks(nullptr, nullptr); }
  // An installer script in a folder whose name has a blank.
  std::string script(const std::string& record) {
    const std::string path = dir / "down load/Setup.sh";
    test::put_file(path, test::installer_script(TOLMAR_FAKE_INSTALLER, record));
    ::chmod(path.c_str(), 0700);
    return path;
  }
  json wait_for(const std::string& record) {
    json got;
    // The installer writes its record in its own time, so the record is polled. The last reading
    // stays in `got`; null means that none came in time.
    test::eventually([&] { return !(got = test::installer_record(record)).is_null(); });
    return got;
  }

  test::TempProfile profile;
  test::TempDir dir;
  std::atomic<int> released{0}, reclaimed{0};
};

TEST_F(Handover, TheInstallerStartsDetachedInItsFolderWithOnlyTheStandardStreams) {
  const std::string record = dir / "record.json";
  ASSERT_TRUE(update::start_installer(script(record)));
  json got = wait_for(record);
  ASSERT_FALSE(got.is_null());
  // No "/DIR=" is expected, since setup_arguments is empty for a copy run from its build folder.
  EXPECT_EQ(got["args"], json::array());
  // Resolved first, because a temporary folder may lie behind a symbolic link and the paths would
  // then differ as text.
  EXPECT_EQ(got["cwd"], fs::canonical(dir / "down load").string());
  EXPECT_EQ(got["fds"], json({0, 1, 2}));
  EXPECT_EQ(got["own_session"], true);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(reclaimed, 0);
}

TEST_F(Handover, AFolderWithBlanksIsOneArgument) {
  const std::string record = dir / "record.json";
  const std::string installer = script(record);
  // Started directly, so that a folder argument can be given. Splitting at the blank would show as
  // two entries in "args".
  platform::programs().start_detached({installer, "/DIR=" + (dir / "my programs/Tolmar")},
                                      dir.path());
  json got = wait_for(record);
  EXPECT_EQ(got["args"], json({"/DIR=" + (dir / "my programs/Tolmar")}));
  EXPECT_EQ(got["cwd"], fs::canonical(dir.path()).string());
}

TEST_F(Handover, AnInstallerThatCannotStart) {
  EXPECT_FALSE(update::start_installer(dir / "missing.sh"));
  EXPECT_FALSE(update::start_installer(dir.path())) << "a folder is no installer";
  EXPECT_EQ(released, 0) << "nothing to start: the name stays held";

  // A script without the execute bit is neither missing nor a folder, so it fails at the start
  // itself. By then the name has been released and has to be reclaimed.
  const std::string plain = dir / "plain.sh";
  test::put_file(plain, "#!/bin/sh\n");
  ::chmod(plain.c_str(), 0600);
  EXPECT_FALSE(update::start_installer(plain));
  EXPECT_EQ(released, 1);
  EXPECT_EQ(reclaimed, 1) << "the name is taken back";
}

TEST_F(Handover, WithoutTheLauncherTheNameOperationsAnswerFalse) {
  // A hook that is not set and a hook that throws both come out as false; the exception must not
  // reach the caller.
  update::use_name_hooks(nullptr, [] () -> bool { throw std::runtime_error("broken"); });
  EXPECT_FALSE(update::release_the_name());
  EXPECT_FALSE(update::claim_the_name_again());
}

TEST_F(Handover, StandingDownEndsTheProcessWithZeroAndClosesTheLog) {
  // Forked, so that the child writes into this test's own profile.
  GTEST_FLAG_SET(death_test_style, "fast");
  // The endless loop leaves stand_down as the one thing that can end the child with code 0.
  EXPECT_EXIT(
      {
        update::stand_down(0.05);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(test::log_rows_with("the application closed").empty());
}

}  // namespace
}  // namespace tolmar
