// The sweep at start: which names are a write's temporary file and whose,
// what is removed (a dead writer's) and what stays (a live writer's, this
// process's, anything else), and the folders it looks in.
#include "app/profile/sweep.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A process of this test that runs until it is killed: a live writer.
class LiveChild {
 public:
  LiveChild() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~LiveChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  long pid() const { return pid_; }

 private:
  pid_t pid_;
};

// The number of a process that has ended and been collected: a dead writer.
long dead_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

std::string temporary(const std::string& target, long pid) {
  return target + "." + std::to_string(pid) + "-0123456789ab.tmp";
}

TEST(Sweep, TheNamesThatCarryAWriter) {
  struct Row {
    const char* name;
    std::optional<long> writer;
  } rows[] = {
      {"config.json.4242-0123456789ab.tmp", 4242},
      {".picture.7-abcdefabcdef.tmp", 7},
      {"a.b.c.99-000000000000.tmp", 99},
      {"config.json.4242-0123456789AB.tmp", std::nullopt},   // capitals are not the writer's
      {"config.json.4242-0123456789a.tmp", std::nullopt},    // 11 digits
      {"config.json.4242-0123456789abc.tmp", std::nullopt},  // 13 digits
      {"config.json.4242_0123456789ab.tmp", std::nullopt},
      {"config.json.-0123456789ab.tmp", std::nullopt},
      {"config.json.0042-0123456789ab.tmp", std::nullopt},
      {"config.json.42x-0123456789ab.tmp", std::nullopt},
      {".4242-0123456789ab.tmp", std::nullopt},  // no target before it
      {"config.json.4242-0123456789ab.part", std::nullopt},
      {"funding.bin.tmp", std::nullopt},
      {"M1.bin.tmp", std::nullopt},
      {"diary.json.0123456789abcdef0123456789abcdef.tmp", std::nullopt},
      {"config.json", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) EXPECT_EQ(paths::writer_of(r.name), r.writer) << r.name;
  // Every write's own temporary name carries this process.
  const std::string made =
      fs::path(paths::detail::temporary_name("/x/config.json")).filename().string();
  EXPECT_EQ(paths::writer_of(made), static_cast<long>(::getpid())) << made;
}

TEST(Sweep, RemovesADeadWritersTemporaryAndKeepsALiveWritersAndItsOwn) {
  test::TempProfile profile;  // the event log's
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  fs::create_directories(a);
  fs::create_directories(b + "/below");
  const LiveChild live;
  ASSERT_GT(live.pid(), 0);
  const long dead = dead_pid();
  const long self = ::getpid();

  test::put_file(temporary(a + "/config.json", dead), std::string(1000, 'x'));
  test::put_file(temporary(b + "/diary.json", dead), "yy");
  test::put_file(temporary(a + "/config.json", live.pid()), "live");
  test::put_file(temporary(a + "/drawings.json", self), "mine");
  test::put_file(a + "/config.json", "{}");
  test::put_file(a + "/M1.bin.tmp", "fixed name");
  // Below a folder looked in, and names that are no file of a write.
  test::put_file(temporary(b + "/below/x.json", dead), "below");
  fs::create_directories(temporary(b + "/folder", dead));
  fs::create_symlink(a + "/config.json", temporary(b + "/link", dead));

  const paths::Swept swept = paths::sweep_dead_writers({a, b, dir / "missing"});
  EXPECT_EQ(swept.files, 2);
  EXPECT_EQ(swept.bytes, 1002u);
  EXPECT_FALSE(fs::exists(temporary(a + "/config.json", dead)));
  EXPECT_FALSE(fs::exists(temporary(b + "/diary.json", dead)));
  EXPECT_EQ(test::read_file(temporary(a + "/config.json", live.pid())), "live");
  EXPECT_EQ(test::read_file(temporary(a + "/drawings.json", self)), "mine");
  EXPECT_EQ(test::read_file(a + "/config.json"), "{}");
  EXPECT_EQ(test::read_file(a + "/M1.bin.tmp"), "fixed name");
  EXPECT_EQ(test::read_file(temporary(b + "/below/x.json", dead)), "below");
  EXPECT_TRUE(fs::is_directory(temporary(b + "/folder", dead)));
  EXPECT_TRUE(fs::is_symlink(temporary(b + "/link", dead)));
  EXPECT_EQ(test::log_rows_with("temporary files of writes cut short were removed").size(), 1u);

  // Nothing left to sweep: nothing removed, nothing written down.
  EXPECT_EQ(paths::sweep_dead_writers({a, b}).files, 0);
}

TEST(Sweep, LooksInEveryFolderTheProgramWritesIn) {
  test::TempProfile profile;
  const test::ScopedEnv home("HOME", profile.base() + "/home");  // the export folder's
  const std::string shots = profile.base() + "/Shots";
  paths::set_shot_dir(shots);
  const std::vector<std::string> wanted = {
      paths::profile_root(),
      paths::root(),
      paths::root() + "/logs",
      paths::sessions_dir(),
      paths::data_dir(),
      store::sym_dir("EURUSD"),
      shots,
      paths::indicators_dir(),
      paths::export_dir(),
  };
  for (const std::string& folder : wanted) fs::create_directories(folder);
  const std::vector<std::string> got = paths::written_folders();
  for (const std::string& folder : wanted) {
    EXPECT_NE(std::find(got.begin(), got.end(), folder), got.end()) << folder;
  }
  // Each once, though the data root is the store too here.
  std::vector<std::string> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

}  // namespace
}  // namespace tolmar
