// The user's movable folders on a temporary profile and home: defaults and
// the trust rule, the refusal sentences, the write check, the setters, and
// the copying of indicators on a move.
#include "app/profile/user_folders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/profile/paths.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// File operations that count every call and can be told to fail or act.
class WatchedFiles : public platform::FileOps {
 public:
  WatchedFiles() { platform::set_files(this); }
  ~WatchedFiles() override { platform::set_files(nullptr); }
  int open(const std::string& path, int flags, unsigned mode) override {
    // Each override counts first and forwards afterwards, so a call that ends in an exception is
    // counted too.
    ++calls;
    return FileOps::open(path, flags, mode);
  }
  void rename(const std::string& from, const std::string& to) override {
    ++calls;
    FileOps::rename(from, to);
  }
  void mkdir(const std::string& path, unsigned mode) override {
    ++calls;
    // Throws before the real mkdir runs, so a simulated failure leaves no folder behind.
    if (mkdir_fails) throw OsError(mkdir_fails, "cannot make the folder", path);
    FileOps::mkdir(path, mode);
  }
  void unlink(const std::string& path) override {
    ++calls;
    FileOps::unlink(path);
  }
  void rename_new(const std::string& from, const std::string& to) override {
    ++calls;
    FileOps::rename_new(from, to);
  }
  void copy_file(const std::string& from, const std::string& to) override {
    ++calls;
    ++copies;
    // The hook runs before the real copy. It can put something at the destination first, or throw,
    // and then FileOps::copy_file is never reached.
    if (during_copy) during_copy(from, to);
    FileOps::copy_file(from, to);
  }
  std::atomic<int> calls{0}, copies{0};
  // An errno value for mkdir to fail with, such as ENOSPC; 0 lets the real call through.
  int mkdir_fails = 0;
  // Receives the source and the destination of the copy; while it is empty, copies run
  // undisturbed.
  std::function<void(const std::string&, const std::string&)> during_copy;
};

// Writes the desktop's own list of user folders, with lines of the form XDG_PICTURES_DIR="/path".
// The first argument has to be the configuration folder the temporary profile uses, or the list is
// not found.
void put_dirs_file(const std::string& xdg_config, const std::string& lines) {
  test::put_file(xdg_config + "/user-dirs.dirs", lines);
}

class UserFolders : public ::testing::Test {
 protected:
  std::string home() const { return profile.base() + "/home"; }
  std::string config() const { return paths::config_file(); }
  test::TempProfile profile;
  // Must stay below profile, because its initialiser reads profile.base() and members are built in
  // the order they are declared. The folder itself is not created here, so tests start with a HOME
  // that need not exist.
  test::ScopedEnv home_{"HOME", profile.base() + "/home"};
};

// A test that sets no home of its own still finds the user's folders inside
// its temporary profile, never in the home of the account running the tests.
TEST(BareProfile, KeepsTheUsersFoldersInsideIt) {
  test::TempProfile profile;
  const char* home = std::getenv("HOME");
  // Has to stop the test here: building a std::string from a null pointer on the next line would
  // be undefined.
  ASSERT_NE(home, nullptr);
  EXPECT_EQ(std::string(home), profile.home());
  const std::pair<const char*, std::string> folders[] = {
      {"screenshots", paths::default_shot_dir()},
      {"export", paths::default_export_dir()},
      {"screenshots in use", paths::shot_dir()},
      {"export in use", paths::export_dir()},
      {"pictures", paths::user_folder("pictures", "Pictures")},
      {"profile", paths::profile_root()},
  };
  // rfind with position 0 tests for a prefix. The added slash matters: with a base of /tmp/a, the
  // path /tmp/ab/x would pass without it.
  for (const auto& [what, dir] : folders)
    EXPECT_EQ(dir.rfind(profile.base() + "/", 0), 0u) << what << ": " << dir;
}

TEST_F(UserFolders, DefaultsFollowTheFolderTreesAndCreateNothing) {
  const std::string pictures = home() + "/Pictures", documents = home() + "/Documents";
  struct Tree {
    const char* what;
    std::vector<std::string> folders;
    std::string shots, exports;
  };
  // The older folder name is kept only while it stands alone. With Pictures/Quorvant present the
  // default is that folder; once Pictures/Tolmar exists beside it, Tolmar wins, and with neither
  // the answer is Tolmar as well.
  const Tree trees[] = {
      {"fresh", {}, pictures + "/Tolmar", documents + "/Tolmar MT5 Export"},
      {"the older name", {pictures + "/Quorvant"}, pictures + "/Quorvant", documents + "/Tolmar MT5 Export"},
      {"both names", {pictures + "/Quorvant", pictures + "/Tolmar"}, pictures + "/Tolmar",
       documents + "/Tolmar MT5 Export"},
      {"the export made before", {documents + "/Tolmar MT5 Export"}, pictures + "/Tolmar",
       documents + "/Tolmar MT5 Export"},
  };
  // The desktop names a Pictures elsewhere, but HOME is not the account's
  // own, so it is not trusted.
  put_dirs_file(profile.base() + "/xdg-config", "XDG_PICTURES_DIR=\"" + profile.base() + "/elsewhere\"\n");
  // The redirected folder really exists and even holds a Tolmar folder, so being missing cannot be
  // the reason it is passed over. Only the trust rule keeps it out of the results.
  fs::create_directories(profile.base() + "/elsewhere/Tolmar");
  for (const Tree& t : trees) {
    // Each row needs a home without the folders of the row before, or the older name would still
    // be found in later rows.
    fs::remove_all(home());
    for (const std::string& f : t.folders) fs::create_directories(f);
    EXPECT_EQ(paths::default_shot_dir(), t.shots) << t.what;
    EXPECT_EQ(paths::default_export_dir(), t.exports) << t.what;
    EXPECT_EQ(paths::shot_dir(), t.shots) << t.what;
    EXPECT_EQ(paths::default_indicators_dir(), paths::profile_root() + "/indicators") << t.what;
    // Counts everything below home to show that asking for a default creates no folder. The
    // existence check is needed because recursive_directory_iterator throws on a missing folder,
    // which is the case in the fresh row.
    std::size_t count = 0;
    if (fs::exists(home())) {
      for (auto it = fs::recursive_directory_iterator(home()); it != fs::recursive_directory_iterator(); ++it) ++count;
    }
    // The folders of a row share one parent, which create_directories makes along with them. Both
    // names gives Pictures, Pictures/Quorvant and Pictures/Tolmar, so 2 + 1 = 3; the fresh row
    // gives 0.
    EXPECT_EQ(count, t.folders.size() + (t.folders.empty() ? 0 : 1)) << t.what << ": the getters made nothing";
  }
  // Also covers default_indicators_dir, whose answer lies under the profile root: naming the path
  // did not make the root.
  EXPECT_FALSE(fs::exists(paths::profile_root()));
}

TEST_F(UserFolders, TheDesktopsFoldersAreTrustedOnlyInTheAccountsOwnHome) {
  // The password database gives the account's home whatever HOME says, and that is what HOME is
  // measured against here. known_folder reports the desktop's entry in either case; user_folder is
  // the one that applies the trust rule.
  const passwd* pw = ::getpwuid(::getuid());
  ASSERT_TRUE(pw && pw->pw_dir);
  const std::string account_home = pw->pw_dir;
  const std::string redirected = profile.base() + "/Redirected Pictures";
  put_dirs_file(profile.base() + "/xdg-config", "XDG_PICTURES_DIR=\"" + redirected + "\"\n");
  EXPECT_EQ(paths::known_folder("profile"), account_home);
  EXPECT_EQ(paths::known_folder("pictures"), redirected);
  EXPECT_EQ(paths::known_folder("desktop"), "");
  // A HOME of a test's own: the home folder's Pictures, never the desktop's.
  EXPECT_EQ(paths::user_folder("pictures", "Pictures"), home() + "/Pictures");
  {
    // The account's own home: the desktop's folder while it is there.
    test::ScopedEnv own("HOME", account_home);
    // HOME now matches the account, but the redirected folder has not been made yet, so the answer
    // falls back to Pictures in the home. This only computes a path and writes nothing in the real
    // home.
    EXPECT_EQ(paths::user_folder("pictures", "Pictures"), account_home + "/Pictures") << "redirected but missing";
    // Creating the subfolder creates the redirected folder too, which is what switches user_folder
    // over to it. The choice between the older and the newer name then works there as it does in
    // the home.
    fs::create_directories(redirected + "/Quorvant");
    EXPECT_EQ(paths::user_folder("pictures", "Pictures"), redirected);
    EXPECT_EQ(paths::default_shot_dir(), redirected + "/Quorvant");
    fs::create_directories(redirected + "/Tolmar");
    EXPECT_EQ(paths::default_shot_dir(), redirected + "/Tolmar");
  }
}

TEST_F(UserFolders, RefusalsAreToldByTheirNumbers) {
  // Rows with errno 0 carry a system error number as the fifth argument instead, and why_not has
  // to read both. So 3 and 67 give the same sentence as ENOENT, 19 the same as EACCES, and 112 the
  // same as ENOSPC.
  const std::pair<OsError, std::string_view> cases[] = {
      {OsError(ENOENT, "gone", "x"), paths::NO_DRIVE},
      {OsError(0, "path not found", "x", std::nullopt, 3), paths::NO_DRIVE},
      {OsError(0, "network name not found", "x", std::nullopt, 67), paths::NO_DRIVE},
      {OsError(EACCES, "no", "x"), paths::NOT_ALLOWED},
      {OsError(EPERM, "no", "x"), paths::NOT_ALLOWED},
      {OsError(EROFS, "no", "x"), paths::NOT_ALLOWED},
      {OsError(0, "write protected", "x", std::nullopt, 19), paths::NOT_ALLOWED},
      {OsError(ENOSPC, "full", "x"), paths::NO_ROOM},
      {OsError(0, "full", "x", std::nullopt, 112), paths::NO_ROOM},
      {OsError(EEXIST, "a file is there", "x"), paths::NO_GOOD},
      {OsError(ENOTDIR, "a file on the way", "x"), paths::NO_GOOD},
      {OsError(EINVAL, "a bad name", "x"), paths::NO_GOOD},
  };
  for (const auto& [e, said] : cases) EXPECT_EQ(paths::why_not(e), said) << e.what();
  // An exception without a file system number still gets a sentence, the general one.
  EXPECT_EQ(paths::why_not(Refusal("not the file system")), paths::NO_GOOD);

  // In these rows two leading separators make a network place, in either slash or a mix of both. A
  // drive letter, a single slash or a relative path does not.
  const std::pair<const char*, bool> places[] = {
      {"\\\\host\\share\\pictures", true}, {"//host/share/pictures", true}, {"\\\\?\\C:\\pictures", true},
      {"\\/host/share", true},            {"/home/u/Pictures", false},      {"C:\\Users\\u", false},
      {"relative/folder", false},         {"/", false},                     {"", false},
  };
  for (const auto& [place, network] : places) EXPECT_EQ(paths::is_network(place), network) << place;
}

TEST_F(UserFolders, ANetworkPlaceIsRefusedBeforeAnythingIsTouched) {
  // Written before the counter is installed, so that preparing the file cannot add to the calls
  // that must stay at zero.
  test::put_file(config(), "{\"language\": \"fa\"}");
  WatchedFiles files;
  for (const std::string place : {"\\\\host\\share\\x", "//host/share/x", "\\\\?\\UNC\\host\\share"}) {
    // The padded spelling shows that blanks are dropped before the place is judged; otherwise
    // leading spaces would hide the two separators.
    for (const std::string& given : {place, "  " + place + " "}) {
      try {
        paths::set_shot_dir(given);
        ADD_FAILURE() << given;
      } catch (const OsError& e) {
        EXPECT_EQ(paths::why_not(e), paths::NOT_ALLOWED) << given;
      }
      // Bringing is asked for as well, so a copy started before the check would show up in the
      // count.
      EXPECT_THROW(paths::set_indicators_dir(given, true), OsError) << given;
    }
    EXPECT_THROW(paths::usable(place), OsError) << place;
  }
  // Zero calls means the refusal comes from the spelling alone. Touching such a path first could
  // wait on a remote host, and here not even the settings file was opened through these
  // operations.
  EXPECT_EQ(files.calls.load(), 0);
  EXPECT_EQ(test::read_file(config()), "{\"language\": \"fa\"}");
}

TEST_F(UserFolders, TheWriteCheckLeavesNoProbeAndFollowsNoLink) {
  const std::string folder = profile.base() + "/chosen";
  // A probe left behind by a run that died.
  test::put_file(folder + "/.tolmar-can-write", "left");
  // The stale probe must neither make the check fail nor survive it.
  EXPECT_EQ(paths::usable(folder), folder);
  EXPECT_FALSE(fs::exists(folder + "/.tolmar-can-write"));
  // A probe name linked to a file elsewhere: the link goes, the file stays.
  test::put_file(profile.base() + "/precious", "keep me");
  fs::create_symlink(profile.base() + "/precious", folder + "/.tolmar-can-write");
  EXPECT_EQ(paths::usable(folder), folder);
  EXPECT_EQ(test::read_file(profile.base() + "/precious"), "keep me");
  // symlink_status looks at the link itself. A plain exists on the path would follow the link and
  // answer for the file it leads to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/.tolmar-can-write")));
  // A file where a folder is asked for.
  test::put_file(profile.base() + "/a-file", "x");
  try {
    paths::usable(profile.base() + "/a-file");
    // Reached only when usable does not throw; without it a missing exception would let the test
    // pass.
    ADD_FAILURE() << "a file was taken for a folder";
  } catch (const OsError& e) {
    EXPECT_EQ(paths::why_not(e), paths::NO_GOOD);
  }
}

TEST_F(UserFolders, SettersExpandThePathAndStoreItAbsolute) {
  // Stored first so that the last check can show that the folder setters change their own key and
  // keep the rest of the file.
  paths::set_language("fa");
  // Blank: the default, made and stored as an absolute path.
  EXPECT_EQ(paths::set_export_dir("   "), home() + "/Documents/Tolmar MT5 Export");
  EXPECT_TRUE(fs::is_directory(home() + "/Documents/Tolmar MT5 Export"));
  EXPECT_EQ(paths::read_config()["export_dir"], home() + "/Documents/Tolmar MT5 Export");

  test::ScopedEnv var("TOLMAR_TEST_PLACE", profile.base() + "/by-variable");
  // Covers the home sign, three spellings of a variable, outer blanks, a trailing slash and a
  // dot-dot step. In the %NAME% row the backslash is not turned into a separator, so by-variable\b
  // is a single folder name.
  const std::pair<std::string, std::string> spellings[] = {
      {"~/pics", home() + "/pics"},
      {" $HOME/pics2/ ", home() + "/pics2"},
      {"${TOLMAR_TEST_PLACE}/a", profile.base() + "/by-variable/a"},
      {"%TOLMAR_TEST_PLACE%\\b", profile.base() + "/by-variable\\b"},
      {profile.base() + "/x/../y", profile.base() + "/y"},
  };
  for (const auto& [given, stored] : spellings) {
    EXPECT_EQ(paths::set_shot_dir(given), stored) << given;
    EXPECT_EQ(paths::shot_dir(), stored) << given;
    EXPECT_TRUE(fs::is_directory(stored)) << given;
  }
  // No shell reads the path: a command in it stays letters.
  const std::string literal = profile.base() + "/$(touch made-by-shell)`touch also`";
  EXPECT_EQ(paths::set_shot_dir(literal), literal);
  EXPECT_TRUE(fs::is_directory(literal));
  // Relative names, because a shell started by the setter would have run touch in this process's
  // working folder.
  EXPECT_FALSE(fs::exists("made-by-shell"));
  EXPECT_FALSE(fs::exists("also"));
  EXPECT_EQ(paths::language(), "fa");
}

TEST_F(UserFolders, ARefusedFolderOrABusySettingsFileStoresNothing) {
  paths::set_theme("light");
  const std::string before = test::read_file(config());
  test::put_file(profile.base() + "/a-file", "x");
  EXPECT_THROW(paths::set_shot_dir(profile.base() + "/a-file"), OsError);
  {
    WatchedFiles files;
    files.mkdir_fails = ENOSPC;
    try {
      // The path does not exist, so the setter has to call mkdir and meets the simulated full
      // disk.
      paths::set_export_dir(profile.base() + "/new/place");
      ADD_FAILURE() << "a full disk took the folder";
    } catch (const OsError& e) {
      EXPECT_EQ(paths::why_not(e), paths::NO_ROOM);
    }
  }
  EXPECT_EQ(test::read_file(config()), before);
  // A settings file another program holds: refused, the others kept.
  test::FailingFiles held;
  held.fail_opens_of(config(), 1);
  // Here the folder itself is acceptable and only the settings file cannot be opened. That comes
  // out as a Refusal, unlike the OsError for a bad folder.
  EXPECT_THROW(paths::set_shot_dir(profile.base() + "/fine"), Refusal);
  EXPECT_EQ(test::read_file(config()), before);
}

TEST_F(UserFolders, TwoFoldersMovedAtOnceBothLand) {
  // Both setters read the one settings file, change their own key and write it back, so without
  // mutual exclusion the later write could drop the earlier key. Repeating gives the threads more
  // chances to collide, and new names each round keep a value from the last round from passing.
  for (int round = 0; round < 5; ++round) {
    const std::string n = std::to_string(round);
    std::thread a([&] { paths::set_shot_dir(profile.base() + "/shots" + n); });
    std::thread b([&] { paths::set_export_dir(profile.base() + "/export" + n); });
    // Both joins belong inside the loop, since the lambdas hold n by reference and it ends with
    // the round.
    a.join();
    b.join();
    EXPECT_EQ(paths::shot_dir(), profile.base() + "/shots" + n);
    EXPECT_EQ(paths::export_dir(), profile.base() + "/export" + n);
  }
}

TEST_F(UserFolders, TheIndicatorsMayNotLieWhereOthersCanWrite) {
  const std::string shared = profile.base() + "/shared";
  fs::create_directories(shared);
  const std::string before = test::read_file(config());
  // Either write bit is enough for a refusal. 0720 has only the group's bit (0720 & 022 = 020),
  // 0702 only the others' (002), and 0777 has both. The modes are set with chmod because the umask
  // would trim them at creation.
  for (const mode_t mode : {0777, 0775, 0757, 0702, 0720}) {
    ::chmod(shared.c_str(), mode);
    try {
      paths::set_indicators_dir(shared);
      ADD_FAILURE() << std::oct << mode << ": a folder others can write took the indicators";
    } catch (const Refusal& e) {
      EXPECT_EQ(e.what(), paths::SHARED_FOLDER) << std::oct << mode;
    }
  }
  EXPECT_EQ(test::read_file(config()), before);
  // Screenshots may go there; the indicators to a folder of the user's own.
  EXPECT_EQ(paths::set_shot_dir(shared), shared);
  ::chmod(shared.c_str(), 0755);
  // 0755 & 022 is 0, so the very folder refused above is now accepted; it was the mode that
  // counted, not the path.
  EXPECT_EQ(paths::set_indicators_dir(shared), shared);
}

TEST_F(UserFolders, TheIndicatorsMayNotLieOnAWayOthersCanChange) {
  // A private folder inside one others may write: they could rename it away
  // and put their own in its place. A sticky one guards the user's folders
  // in it, as /tmp does; a link is judged by where it leads too.
  const std::string outer = profile.base() + "/outer", inner = outer + "/mine/indicators";
  // Makes outer, mine and indicators in one go. The two inner ones are then closed to everyone
  // else, so the mode of outer alone decides each row.
  fs::create_directories(inner);
  ::chmod((outer + "/mine").c_str(), 0700);
  ::chmod(inner.c_str(), 0700);
  const std::string link = profile.base() + "/link";
  fs::create_directory_symlink(inner, link);
  // The path is a reference to inner or link, both of which outlive the rows.
  struct Row {
    mode_t outer;
    const std::string& path;
    bool taken;
  };
  // 01777 has the same write bits as 0777, but the sticky bit lets only owners rename or remove
  // entries, so it is accepted. The link stands outside outer yet leads through it, so the last
  // row is refused.
  const Row rows[] = {
      {0755, inner, true},  {01777, inner, true}, {0777, inner, false},
      {0757, inner, false}, {0775, inner, false}, {0777, link, false},
  };
  for (const Row& r : rows) {
    ::chmod(outer.c_str(), r.outer);
    // Read anew for each row, because the accepted rows change the settings file.
    const std::string before = test::read_file(config());
    try {
      EXPECT_EQ(paths::set_indicators_dir(r.path), r.path);
      // Runs only when nothing was thrown, and so reports a row that should have been refused; the
      // catch branch reports the opposite mistake.
      EXPECT_TRUE(r.taken) << std::oct << r.outer << " " << r.path << ": taken";
    } catch (const Refusal& e) {
      EXPECT_FALSE(r.taken) << std::oct << r.outer << " " << r.path << ": refused";
      EXPECT_EQ(e.what(), paths::SHARED_FOLDER);
      EXPECT_EQ(test::read_file(config()), before);
    }
  }
  ::chmod(outer.c_str(), 0755);
}

// Starts with an old folder in use as the indicators' place and a new one that already holds its
// own a.js. Of the old files only B.JS is both an indicator and absent from the new folder, so it
// is the one a move should copy.
class Bring : public UserFolders {
 protected:
  void SetUp() override {
    test::put_file(old_dir + "/a.js", "old a");
    // The ending in capitals checks that indicators are recognised whatever the case; notes.txt is
    // there to be left behind.
    test::put_file(old_dir + "/B.JS", "old B");
    test::put_file(old_dir + "/notes.txt", "notes");
    ::chmod((old_dir + "/B.JS").c_str(), 0640);
    // The first entry is the access time, the second the modification time. They are set after the
    // file is written, since writing would move them on, and the copy is later expected to carry
    // the same time.
    const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimensat(AT_FDCWD, (old_dir + "/B.JS").c_str(), times, 0);
    ::chmod(old_dir.c_str(), 0700);
    // The folder is closed to others just before this, because a loose umask could otherwise make
    // the setter refuse it.
    paths::set_indicators_dir(old_dir);
    test::put_file(new_dir + "/a.js", "mine already");
    ::chmod(new_dir.c_str(), 0700);
  }
  std::string old_dir = profile.base() + "/old", new_dir = profile.base() + "/new";
};

TEST_F(Bring, OnlyWhatTheNewFolderLacksIsCopiedAndNothingLeavesTheOld) {
  EXPECT_EQ(paths::set_indicators_dir(new_dir, true), new_dir);
  // Capitals sort before small letters in byte order, which is why B.JS comes first. The missing
  // notes.txt shows that other files are not brought.
  EXPECT_EQ(test::list_folder(new_dir), (std::vector<std::string>{"B.JS", "a.js"}));
  EXPECT_EQ(test::read_file(new_dir + "/a.js"), "mine already");
  EXPECT_EQ(test::read_file(new_dir + "/B.JS"), "old B");
  struct stat st {};
  ASSERT_EQ(::stat((new_dir + "/B.JS").c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(test::list_folder(old_dir), (std::vector<std::string>{"B.JS", "a.js", "notes.txt"}));
  EXPECT_EQ(paths::indicators_dir(), new_dir);
}

TEST_F(Bring, WithoutBringOrToTheSameFolderNothingIsCopied) {
  WatchedFiles files;
  // Both this spelling and the link below lead to the folder already in use, so bringing has
  // nothing to do. Comparing the raw text would take them for different folders.
  paths::set_indicators_dir(old_dir + "/./", true);
  fs::create_directory_symlink(old_dir, profile.base() + "/link");
  paths::set_indicators_dir(profile.base() + "/link", true);
  paths::set_indicators_dir(new_dir, false);
  EXPECT_EQ(files.copies.load(), 0);
  EXPECT_EQ(test::list_folder(new_dir), std::vector<std::string>{"a.js"});
}

TEST_F(Bring, ACopyThatFailsLeavesNothingHalfMadeAndTheMoveStillLands) {
  WatchedFiles files;
  // Imitates a disk that fills up in the middle of a copy: part of the file is at the destination
  // when the error comes.
  files.during_copy = [](const std::string&, const std::string& to) {
    test::put_file(to, "half of");
    throw OsError(ENOSPC, "no space left", to);
  };
  // Returns normally: a failed copy costs that one indicator, not the change of folder.
  EXPECT_EQ(paths::set_indicators_dir(new_dir, true), new_dir);
  EXPECT_EQ(test::list_folder(new_dir), std::vector<std::string>{"a.js"});
  EXPECT_EQ(paths::indicators_dir(), new_dir);
}

TEST_F(Bring, ANameThatAppearsDuringTheCopyIsKept) {
  WatchedFiles files;
  // The name was free when the copy was chosen and is taken by the time it ends. Putting the
  // finished copy in place must therefore not replace an existing file.
  files.during_copy = [&](const std::string&, const std::string&) {
    test::put_file(new_dir + "/B.JS", "written meanwhile");
  };
  paths::set_indicators_dir(new_dir, true);
  EXPECT_EQ(test::read_file(new_dir + "/B.JS"), "written meanwhile");
  EXPECT_EQ(test::list_folder(new_dir), (std::vector<std::string>{"B.JS", "a.js"}));
  // A dangling link under a name counts as taken too.
  const std::string third = profile.base() + "/third";
  fs::create_directories(third);
  ::chmod(third.c_str(), 0700);
  // A check that follows links would call this name free, since the target does not exist.
  fs::create_symlink(profile.base() + "/nowhere", third + "/B.JS");
  files.during_copy = nullptr;
  // Makes the old folder the current one again, because a move brings files from the folder in
  // use.
  paths::set_indicators_dir(old_dir);
  paths::set_indicators_dir(third, true);
  EXPECT_TRUE(fs::is_symlink(third + "/B.JS"));
  EXPECT_EQ(test::read_file(third + "/a.js"), "old a");
}

// The mover in a child process, killed after each of its file operations in
// turn: the old folder stays as it was, every indicator in the new one is
// whole or absent, and config.json names the old folder or the new one.
TEST_F(Bring, AMoveKilledAtAnyStepLeavesEveryFileWholeOrAbsent) {
  // The settings as SetUp left them, naming the old folder. They are put back before each step
  // along with the new folder, so every child starts from the same state.
  const std::string before = test::read_file(config());
  bool finished = false;
  // The bound keeps a child that never completes from looping for ever; the check after the loop
  // then fails.
  for (int step = 1; step < 200 && !finished; ++step) {
    fs::remove_all(new_dir);
    test::put_file(new_dir + "/a.js", "mine already");
    ::chmod(new_dir.c_str(), 0700);
    test::put_file(config(), before);
    const int status =
        test::wait_child(test::start_child(TOLMAR_PROFILE_CHILD, {"move", new_dir, std::to_string(step)}));
    // The child ends by exit code even when it is stopped on purpose, so an end by signal is a
    // real crash. The exit code has no meaning in that case, hence the hard stop.
    ASSERT_TRUE(WIFEXITED(status)) << step;
    // Exit code 0 means the move completed before its step count was reached, so every earlier
    // stopping point has been tried. A child stopped on the way exits with 9.
    finished = WEXITSTATUS(status) == 0;
    if (!finished) {
      ASSERT_EQ(WEXITSTATUS(status), 9) << step;
    }
    EXPECT_EQ(test::read_file(old_dir + "/a.js"), "old a") << step;
    EXPECT_EQ(test::read_file(old_dir + "/B.JS"), "old B") << step;
    EXPECT_EQ(test::list_folder(old_dir).size(), 3u) << step;
    EXPECT_EQ(test::read_file(new_dir + "/a.js"), "mine already") << step;
    if (fs::exists(new_dir + "/B.JS")) {
      EXPECT_EQ(test::read_file(new_dir + "/B.JS"), "old B") << step;
    }
    for (const std::string& name : test::list_folder(new_dir)) {
      // Names beginning with a dot are let through, since a child killed in mid-copy has no chance
      // to tidy up.
      EXPECT_TRUE(name == "a.js" || name == "B.JS" || name.starts_with(".")) << step << ": " << name;
    }
    // Parsing shows that the settings file is never left cut off; it has to hold a full object at
    // every step.
    const auto settings = jsonio::parse(test::read_file(config()));
    ASSERT_TRUE(settings && settings->is_object()) << step;
    const std::string kept = settings->value("indicators_dir", "");
    EXPECT_TRUE(kept == old_dir || kept == new_dir) << step << ": " << kept;
    if (finished) {
      EXPECT_EQ(kept, new_dir);
      EXPECT_EQ(test::read_file(new_dir + "/B.JS"), "old B");
    }
  }
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace tolmar
