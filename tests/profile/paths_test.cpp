#include "app/profile/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/core/text.hpp"
#include "app/platform/file_seen.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(Folders, ProfileFollowsTheEnvironment) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path());
  {
    ScopedEnv local("LOCALAPPDATA", dir / "local");
    EXPECT_EQ(paths::profile_root(), dir / "local/Quorvant");
    EXPECT_EQ(paths::config_file(), dir / "local/Quorvant/config.json");
  }
  ScopedEnv local("LOCALAPPDATA", "");
  {
    ScopedEnv xdg("XDG_DATA_HOME", dir / "xdg");
    EXPECT_EQ(paths::profile_root(), dir / "xdg/Quorvant");
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(paths::profile_root(), dir / ".local/share/Quorvant");
  EXPECT_EQ(paths::share_dir(), dir / ".local/share/Quorvant/share");
  EXPECT_FALSE(fs::exists(dir / ".local")) << "a lookup creates nothing";
}

TEST(Folders, DataVariableIsRootAndStoreAsWritten) {
  test::TempProfile profile;
  ScopedEnv data("QUORVANT_DATA", "relative/../not-there/");
  EXPECT_EQ(paths::root(), "relative/../not-there/");
  EXPECT_EQ(paths::data_dir(), "relative/../not-there/");
  EXPECT_EQ(paths::sessions_dir(), "relative/../not-there/sessions");
}

TEST(Folders, DataRootIsTheFirstCandidateHoldingHistory) {
  TempDir dir;
  const std::string profile = dir / "profile", exe = dir / "exe";
  fs::create_directories(profile + "/cache");
  fs::create_directories(exe + "/data");
  // Only an empty cache in the profile, history under the old name beside the program.
  test::put_file(exe + "/data/EURUSD/M1.bin", "x");
  EXPECT_EQ(paths::detail::pick_root({profile, exe}, profile), exe);
  // Both hold history: the first candidate wins.
  test::put_file(profile + "/cache/a", "x");
  EXPECT_EQ(paths::detail::pick_root({profile, exe}, profile), profile);
  // No history anywhere: the fallback. A file named cache is no store.
  TempDir other;
  test::put_file(other / "cache", "x");
  EXPECT_EQ(paths::detail::pick_root({other.path()}, "fallback"), "fallback");
  // An empty cache beside a data folder with content passes on the data folder.
  fs::create_directories(other / "b/cache");
  test::put_file(other / "b/data/x", "x");
  EXPECT_EQ(paths::detail::pick_root({other / "b"}, "fallback"), other / "b");
}

// The search's answers are kept between lookups while the folders' times
// stay the same, yet a store made, emptied or moved while the program runs
// is found at the next lookup as before.
TEST(Folders, TheSearchFollowsAStoreMadeEmptiedOrMovedAfterItWasKept) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  fs::create_directories(a);
  test::put_file(b + "/cache/EURUSD/M1.bin", "x");
  // Older than a second change could be without moving the folders' times.
  std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));
  EXPECT_EQ(paths::detail::pick_root({a, b}, "fallback"), b);
  EXPECT_EQ(paths::detail::pick_root({a, b}, "fallback"), b);

  test::put_file(a + "/cache/GBPUSD/M1.bin", "x");  // made in the first candidate
  EXPECT_EQ(paths::detail::pick_root({a, b}, "fallback"), a);
  fs::remove_all(a + "/cache/GBPUSD");  // emptied again
  EXPECT_EQ(paths::detail::pick_root({a, b}, "fallback"), b);
  fs::remove_all(b + "/cache/EURUSD");  // the kept folder emptied
  EXPECT_EQ(paths::detail::pick_root({a, b}, "fallback"), "fallback");
  test::put_file(b + "/moved/EURUSD/M1.bin", "x");
  fs::remove(b + "/cache");
  fs::rename(b + "/moved", b + "/data");  // history moved in under the former name
  EXPECT_EQ(paths::detail::pick_root({a, b}, "fallback"), b);
  EXPECT_TRUE(paths::has_content(b + "/data"));
  EXPECT_FALSE(paths::has_content(b + "/cache"));
}

TEST(Folders, CandidatesOfABuiltCopyAndADevelopmentRun) {
  test::TempProfile profile;
  EXPECT_EQ(paths::detail::root_candidates(true).front(), profile.profile());
  EXPECT_EQ(paths::detail::root_candidates(false),
            (std::vector<std::string>{paths::app_dir(), profile.profile()}));
}

TEST(Folders, StoreRenamesTheFormerFolderOnce) {
  TempDir dir;
  // History under the old name only: it becomes the store, and the next call does nothing.
  test::put_file(dir / "a/data/EURUSD/M1.bin", "bars");
  paths::migrate_store(dir / "a");
  EXPECT_EQ(test::read_file(dir / "a/cache/EURUSD/M1.bin"), "bars");
  EXPECT_FALSE(fs::exists(dir / "a/data"));
  paths::migrate_store(dir / "a");
  EXPECT_EQ(test::list_folder(dir / "a"), std::vector<std::string>{"cache"});
  // Both folders with content: nothing moves.
  test::put_file(dir / "b/cache/a", "1");
  test::put_file(dir / "b/data/b", "2");
  paths::migrate_store(dir / "b");
  EXPECT_TRUE(fs::exists(dir / "b/data/b"));
  // An empty cache beside data with content: the history is carried over.
  fs::create_directories(dir / "c/cache");
  test::put_file(dir / "c/data/b", "2");
  paths::migrate_store(dir / "c");
  EXPECT_EQ(test::read_file(dir / "c/cache/b"), "2");
  // Nothing under either name: nothing is made.
  fs::create_directories(dir / "d");
  paths::migrate_store(dir / "d");
  EXPECT_TRUE(test::list_folder(dir / "d").empty());
}

// The program asks for its store through data_dir(): history found only
// under the former name is carried over then, and shows where it is asked for.
TEST(Folders, TheStoreAskedForCarriesOverTheFormerFolder) {
  test::TempProfile profile;
  ScopedEnv data("QUORVANT_DATA", std::nullopt);
  const std::string base = paths::profile_root();
  test::put_file(base + "/data/EURUSD/M1.bin", "bars");
  ASSERT_EQ(paths::root(), base);
  EXPECT_EQ(paths::data_dir(), base + "/cache");
  EXPECT_EQ(test::read_file(base + "/cache/EURUSD/M1.bin"), "bars");
  EXPECT_FALSE(fs::exists(base + "/data"));
  EXPECT_EQ(paths::data_dir(), base + "/cache");
}

TEST(Folders, SettingPointsTheStoreElsewhere) {
  test::TempProfile profile;
  ScopedEnv data("QUORVANT_DATA", std::nullopt);
  ScopedEnv home("HOME", profile.base() + "/home");
  ScopedEnv var("TOLMAR_TEST_PART", "part");
  const std::string set = paths::set_data_dir("  ~/History/$TOLMAR_TEST_PART/%TOLMAR_TEST_PART%/./x/../${NOPE_UNSET} ");
  EXPECT_EQ(set, profile.base() + "/home/History/part/part/${NOPE_UNSET}");
  EXPECT_TRUE(fs::is_directory(set));
  EXPECT_EQ(paths::data_dir(), set);
  EXPECT_EQ(paths::read_config()["data_dir"], set);

  // Null or empty: the default store under the data root. (A value that is
  // not text counts the same; its warning is tested with the settings.)
  for (const char* raw : {"{\"data_dir\": null}", "{\"data_dir\": \"\"}"}) {
    test::put_file(paths::config_file(), raw);
    EXPECT_EQ(paths::data_dir(), (fs::path(paths::root()) / "cache").string()) << raw;
  }
}

// The store folder's setting is kept parsed between lookups, and every kind
// of change to config.json still counts from the next lookup.
TEST(Folders, AKeptStoreSettingGivesWayToEveryChange) {
  test::TempProfile profile;
  ScopedEnv data("QUORVANT_DATA", std::nullopt);
  const std::string a = profile.base() + "/store-a", b = profile.base() + "/store-b";
  const std::string config = paths::config_file();
  fs::create_directories(fs::path(config).parent_path());
  test::put_file(config, "{\"data_dir\": \"" + a + "\"}");
  // Older than a second change could be without moving the file's times.
  std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));
  EXPECT_EQ(paths::data_dir(), a);
  EXPECT_EQ(paths::data_dir(), a);

  {  // edited in place by another program, to the same size
    std::fstream f(config, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << "{\"data_dir\": \"" + b + "\"}";
  }
  EXPECT_EQ(paths::data_dir(), b);

  const std::string set = paths::set_data_dir(profile.base() + "/store-c");
  EXPECT_EQ(paths::data_dir(), set);

  test::put_file(config + ".new", "{\"data_dir\": \"" + a + "\", \"theme\": \"light\"}");
  ASSERT_EQ(::rename((config + ".new").c_str(), config.c_str()), 0);
  EXPECT_EQ(paths::data_dir(), a);

  fs::remove(config);
  EXPECT_EQ(paths::data_dir(), (fs::path(paths::root()) / "cache").string());
}

// Kept while nothing touches it, the setting still follows a change that
// leaves the file's own folder entry alone: one made through another link to
// the file, one to the file a link in its place points to, and a profile
// folder moved away with another put in its place, and the folder holding
// the profile folder swapped for a copy by two renames, which touches neither
// the file nor its own folder.
TEST(Folders, AKeptStoreSettingFollowsChangesFromElsewhere) {
  test::TempProfile profile;
  ScopedEnv data("QUORVANT_DATA", std::nullopt);
  const std::string local = profile.base() + "/local";
  ScopedEnv local_env("LOCALAPPDATA", local);
  const std::string config = paths::config_file();
  const std::string folder = fs::path(config).parent_path().string();
  const std::string a = profile.base() + "/store-a", b = profile.base() + "/store-b";
  const std::string elsewhere = profile.base() + "/elsewhere";
  const auto setting = [](const std::string& store) { return "{\"data_dir\": \"" + store + "\"}"; };
  const auto rewrite = [&](const std::string& path) {  // in place, to the same size
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f << setting(b);
  };
  struct Case {
    const char* name;
    std::function<void()> make, change;
  };
  const Case cases[] = {
      {"through another link to the file",
       [&] {
         test::put_file(config, setting(a));
         ASSERT_EQ(::link(config.c_str(), (elsewhere + "/link.json").c_str()), 0);
       },
       [&] { rewrite(elsewhere + "/link.json"); }},
      {"the file a link in its place points to",
       [&] {
         test::put_file(elsewhere + "/target.json", setting(a));
         fs::create_symlink(elsewhere + "/target.json", config);
       },
       [&] { rewrite(elsewhere + "/target.json"); }},
      {"another profile folder in its place", [&] { test::put_file(config, setting(a)); },
       [&] {
         fs::rename(folder, elsewhere + "/moved");
         test::put_file(config, setting(b));
       }},
      {"the folder above it swapped for a copy naming another store",
       [&] { test::put_file(config, setting(a)); },
       [&] {
         const std::string copy = profile.base() + "/copy";
         fs::remove_all(copy);
         fs::copy(local, copy, fs::copy_options::recursive);
         test::put_file((fs::path(copy) / fs::path(config).lexically_relative(local)).string(),
                        setting(b));
         fs::rename(local, elsewhere + "/old");
         fs::rename(copy, local);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::remove_all(elsewhere);
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    c.make();
    std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));
    EXPECT_EQ(paths::data_dir(), a);
    EXPECT_EQ(paths::data_dir(), a);
    c.change();
    EXPECT_EQ(paths::data_dir(), b);
  }
}

// The same when the profile is reached through a link further up that is
// pointed at another folder: the path stays, the folder it names changes.
TEST(Folders, AKeptStoreSettingFollowsALinkAboveTheProfilePointedElsewhere) {
  test::TempProfile profile;
  ScopedEnv data("QUORVANT_DATA", std::nullopt);
  const std::string via = profile.base() + "/via";
  ScopedEnv local("LOCALAPPDATA", via);
  const std::string a = profile.base() + "/store-a", b = profile.base() + "/store-b";
  for (const auto& [real, store] : {std::pair{"/one", a}, std::pair{"/two", b}}) {
    const fs::path inside = fs::path(paths::config_file()).lexically_relative(via);
    const std::string config = fs::path(profile.base() + real) / inside;
    test::put_file(config, "{\"data_dir\": \"" + store + "\"}");
  }
  fs::create_directory_symlink(profile.base() + "/one", via);
  std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));
  EXPECT_EQ(paths::data_dir(), a);
  EXPECT_EQ(paths::data_dir(), a);
  fs::remove(via);
  fs::create_directory_symlink(profile.base() + "/two", via);
  EXPECT_EQ(paths::data_dir(), b);
}

// ---- The safe writer ----

// Several files replaced together: all of them or, when a write fails, none;
// a refused rename leaves the files before it in place. Never a temporary file left.
TEST(SafeWriter, ReplacesSeveralFilesTogether) {
  TempDir dir;
  const std::string one = dir / "one.csv", two = dir / "two.mq5";
  const auto bytes = [](std::string text) {
    return [text](const paths::Append& append) {
      append(text.substr(0, 2));
      append(text.substr(2));
    };
  };
  paths::write_all_aside({{one, bytes("first one")}, {two, bytes("first two")}});
  EXPECT_EQ(test::read_file(one), "first one");
  EXPECT_EQ(test::read_file(two), "first two");

  EXPECT_THROW(paths::write_all_aside({{one, bytes("second one")},
                                       {two, [](const paths::Append&) { throw std::runtime_error("no"); }}}),
               std::runtime_error);
  EXPECT_EQ(test::read_file(one), "first one");
  EXPECT_EQ(test::read_file(two), "first two");
  EXPECT_EQ(test::list_folder(dir.path()), (std::vector<std::string>{"one.csv", "two.mq5"}));

  {
    test::FailingFiles files;
    files.fail_renames_to(two, 1, EIO);
    EXPECT_THROW(paths::write_all_aside({{one, bytes("third one")}, {two, bytes("third two")}}), OsError);
  }
  EXPECT_EQ(test::read_file(one), "third one");
  EXPECT_EQ(test::read_file(two), "first two");
  EXPECT_EQ(test::list_folder(dir.path()), (std::vector<std::string>{"one.csv", "two.mq5"}));
}

TEST(SafeWriter, ReplacesWholeAndLeavesNothingBehind) {
  TempDir dir;
  const std::string target = dir / "f.json";
  paths::write_aside(target, "a\nb");
  EXPECT_EQ(test::read_file(target), "a\nb");  // no mark, the platform's line end
  paths::write_aside(target, "");
  EXPECT_EQ(test::read_file(target), "");
  EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{"f.json"});
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file that already has another mode keeps it.
  ::chmod(target.c_str(), 0644);
  paths::write_aside(target, "x");
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(SafeWriter, TemporaryNamesDifferFromCallToCall) {
  const std::string a = paths::detail::temporary_name("/x/f.json");
  const std::string b = paths::detail::temporary_name("/x/f.json");
  EXPECT_NE(a, b);
  const std::string prefix = "/x/f.json." + std::to_string(::getpid()) + "-";
  ASSERT_EQ(a.rfind(prefix, 0), 0u);
  const std::string hex = a.substr(prefix.size(), a.size() - prefix.size() - 4);
  EXPECT_EQ(hex.size(), 12u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(a.ends_with(".tmp"));
}

TEST(SafeWriter, WritesATargetWhoseNameLeavesNoRoomForTheTemporarySuffix) {
  TempDir dir;
  // 80 three-byte letters and ".json": 245 bytes, a name this system takes,
  // though not with a 25-byte temporary suffix after it.
  std::string long_name;
  for (int i = 0; i < 80; ++i) long_name += "\xd8\xb3";
  long_name += ".json";
  const std::string target = dir / long_name;
  paths::write_aside(target, "new");
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{long_name});

  const std::string tmp = paths::detail::temporary_name(target);
  const std::string name = tmp.substr(dir.path().size() + 1);
  EXPECT_LE(name.size(), paths::NAME_BYTES);
  EXPECT_TRUE(text::valid_utf8(name)) << "cut inside a letter";
  EXPECT_TRUE(name.ends_with(".tmp"));
  EXPECT_EQ(paths::name_beside("/x/short.json", ".bad-1"), "/x/short.json.bad-1");
}

TEST(SafeWriter, RetriesAMoveWhileTheTargetIsHeld) {
  TempDir dir;
  test::FakeClock clock;
  test::FailingFiles files;
  const std::string target = dir / "f.json";
  test::put_file(target, "old");
  files.fail_renames_to(target, 3);
  paths::write_aside(target, "new");
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(files.rename_calls(), 4);
  EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.05, 0.10, 0.15000000000000002}));
}

TEST(SafeWriter, GivesUpAfterEightTriesAndKeepsTheOldFile) {
  TempDir dir;
  test::FakeClock clock;
  test::FailingFiles files;
  const std::string target = dir / "f.json";
  test::put_file(target, "old");
  files.fail_renames_to(target, 100);
  try {
    paths::write_aside(target, "new");
    FAIL() << "the write went through";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EACCES);
    EXPECT_EQ(e.filename2(), target);
    EXPECT_EQ(paths::disk_said(e), std::string(paths::FILE_BUSY));
  }
  EXPECT_EQ(files.rename_calls(), 8);
  double waited = 0;
  for (double s : clock.sleeps()) waited += s;
  EXPECT_NEAR(waited, 1.4, 1e-9);
  EXPECT_EQ(test::read_file(target), "old");
  EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{"f.json"});
}

TEST(SafeWriter, TheTemporaryFileReachesTheDiskBeforeItTakesTheName) {
  TempDir dir;
  test::FailingFiles files;
  const std::string target = dir / "f.json";
  test::put_file(target, "old");
  paths::write_aside(target, "new");
  const std::vector<std::string> steps = files.steps();
  ASSERT_EQ(steps.size(), 2u);
  const std::string tmp = steps[0].substr(5);
  EXPECT_EQ(steps[0], "sync " + tmp);
  EXPECT_TRUE(tmp.starts_with(target + ".") && tmp.ends_with(".tmp")) << tmp;
  EXPECT_EQ(steps[1], "rename " + tmp + " " + target);

  // A file that cannot be forced to the disk never replaces the old one.
  files.fail_syncs(1);
  try {
    paths::write_aside(target, "newer");
    FAIL() << "the write went through";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EIO);
  }
  EXPECT_EQ(files.rename_calls(), 1);
  EXPECT_EQ(test::read_file(target), "new");
  EXPECT_EQ(test::list_folder(dir.path()), std::vector<std::string>{"f.json"});
}

TEST(SafeWriter, OtherFailuresEndAtOnce) {
  TempDir dir;
  test::FakeClock clock;
  test::FailingFiles files;
  // A missing folder: no wait, no temporary file.
  EXPECT_THROW(paths::write_aside(dir / "missing/f.json", "x"), OsError);
  // A refusal that is not of the permission kind: one try only.
  const std::string target = dir / "f.json";
  files.fail_renames_to(target, 5, EXDEV, 0);
  EXPECT_THROW(paths::write_aside(target, "x"), OsError);
  EXPECT_EQ(files.rename_calls(), 1);
  EXPECT_TRUE(clock.sleeps().empty());
  // Text that is not UTF-8 fails before anything is made.
  EXPECT_THROW(paths::write_aside(target, "\xff"), Error);
  EXPECT_TRUE(test::list_folder(dir.path()).empty());
}

TEST(SafeWriter, AReaderSeesTheOldFileOrTheNewOne) {
  TempDir dir;
  const std::string target = dir / "f.json";
  const std::string a(200000, 'a'), b(300000, 'b');
  paths::write_aside(target, a);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const std::string seen = test::read_file(target);
      ASSERT_TRUE(seen == a || seen == b) << "a mixture of " << seen.size() << " bytes";
    }
  });
  for (int i = 0; i < 30; ++i) paths::write_aside(target, i % 2 ? a : b);
  done = true;
  reader.join();
}

// ---- Disk trouble sentences ----

TEST(DiskSaid, ChoosesTheSentenceByNumbersAndNames) {
  test::FakeDrives drives({"C:"});
  const std::string cannot(paths::CANNOT_SAVE), busy(paths::FILE_BUSY), drive(paths::NO_DRIVE),
      too_long(paths::NAME_TOO_LONG);
  struct Case {
    const char* name;
    OsError error;
    std::optional<std::string> writing, reading;
  };
  const Case cases[] = {
      {"full disk, no file", OsError(ENOSPC, "full"), cannot, cannot},
      {"windows full disk", OsError(0, "full", "C:\\x", std::nullopt, WIN_DISK_FULL), cannot, cannot},
      {"handle disk full", OsError(0, "full", std::nullopt, std::nullopt, WIN_HANDLE_DISK_FULL), cannot, cannot},
      {"other, no file", OsError(EIO, "io"), std::nullopt, std::nullopt},
      {"unplugged drive", OsError(ENOENT, "gone", "E:\\history\\x"), drive, drive},
      {"sharing violation", OsError(EACCES, "held", "C:\\x", std::nullopt, WIN_SHARING_VIOLATION), busy, busy},
      {"lock violation", OsError(EACCES, "held", "C:\\x", std::nullopt, WIN_LOCK_VIOLATION), busy, busy},
      {"denied on a rename", OsError(EACCES, "denied", "C:\\a", "C:\\b", WIN_ACCESS_DENIED), busy, busy},
      {"denied on one file", OsError(EACCES, "denied", "C:\\a", std::nullopt, WIN_ACCESS_DENIED), cannot, busy},
      {"not found, present drive", OsError(ENOENT, "nf", "C:\\a"), cannot, std::nullopt},
      {"network path", OsError(ENOENT, "nf", "\\\\server\\share\\a"), cannot, std::nullopt},
      {"eperm", OsError(EPERM, "perm", "/home/x"), cannot, busy},
      // A name past what the file system takes is the name's fault, named as such.
      {"name too long", OsError(ENAMETOOLONG, "long", "/home/x/" + std::string(300, 'a')), too_long, too_long},
      {"name too long on a rename", OsError(ENAMETOOLONG, "long", "/home/x/a", "/home/x/" + std::string(300, 'b')),
       too_long, too_long},
      {"name too long, no file", OsError(ENAMETOOLONG, "long"), too_long, too_long},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(paths::disk_said(c.error, true), c.writing) << c.name;
    EXPECT_EQ(paths::disk_said(c.error, false), c.reading) << c.name;
    EXPECT_EQ(paths::is_disk_trouble(c.error), c.writing.has_value()) << c.name;
  }
  EXPECT_EQ(paths::disk_said(Refusal("no")), std::nullopt);
  EXPECT_EQ(paths::disk_said(std::logic_error("bug")), std::nullopt);
  EXPECT_EQ(paths::disk_said(Denied("not yours")), std::nullopt);
  EXPECT_EQ(paths::disk_said(std::make_exception_ptr(OsError(ENOSPC, "full"))), cannot);
}

TEST(DiskSaid, DrivesAsThisSystemHasThem) {
  // No path made absolute here lies on a drive letter: none is ever gone.
  EXPECT_FALSE(paths::drive_gone("Z:\\history"));
  EXPECT_FALSE(paths::drive_gone("/mnt/usb"));
  EXPECT_FALSE(paths::drive_gone(std::string("a\0b", 3)));
  test::FakeDrives drives({"C:"});
  EXPECT_TRUE(paths::drive_gone("E:\\history"));
  EXPECT_FALSE(paths::drive_gone("C:\\history"));
  EXPECT_FALSE(paths::drive_gone("\\\\server\\share\\x"));
}

TEST(DiskSaid, ReadsTheDriveOfWindowsPaths) {
  struct Case {
    const char* path;
    const char* drive;
  };
  const Case cases[] = {
      {"C:\\x\\y", "C:"},           {"c:x", "c:"},
      {"\\\\server\\share\\x", "\\\\server\\share"},
      {"//server/share", "//server/share"},
      {"\\\\server", ""},           {"\\\\\\x", ""},
      {"\\x", ""},                  {"relative", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::windows_drive(c.path), c.drive) << c.path;
}

TEST(KnownFolders, ReadTheUserDirsFile) {
  TempDir dir;
  ScopedEnv home("HOME", dir / "home");
  ScopedEnv config("XDG_CONFIG_HOME", dir / "config");
  test::put_file(dir / "config/user-dirs.dirs",
                 "# written by xdg-user-dirs-update\r\n"
                 "XDG_PICTURES_DIR=\"$HOME/Bilder\"\r\n"
                 "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n"
                 "XDG_MUSIC_DIR=relative\n");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Pictures), dir / "home/Bilder");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Documents), "/srv/docs");
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Music), std::nullopt);
  EXPECT_EQ(platform::known_folder(platform::KnownFolder::Videos), std::nullopt);
}

}  // namespace
}  // namespace tolmar
