/*
 * Checks the writer lock of an instrument against nested entries, other threads and other
 * processes. The store is entered through store::writer, while the lock on writer.lock is probed
 * from outside with a descriptor of the test's own or held by a forked process. Counting the opens
 * of that file shows when an entry is settled inside the process without touching it. Each test
 * works in a temporary profile.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/clock.hpp"
#include "app/store/store.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// Counts the opens of writer.lock files.
class CountingFiles : public platform::FileOps {
 public:
  // Takes effect for the whole process. The destructor installs nullptr, not an earlier object, so
  // two of these must not be nested.
  CountingFiles() { platform::set_files(this); }
  ~CountingFiles() override { platform::set_files(nullptr); }
  int open(const std::string& path, int flags, unsigned mode) override {
    if (path.ends_with("/writer.lock")) ++lock_opens;
    return FileOps::open(path, flags, mode);
  }
  // Atomic because the threads of a test may open lock files while another reads the count.
  std::atomic<int> lock_opens{0};
};

// Whether a handle of its own could lock `path` right now (the lock is
// per handle, so this sees this process's writer too).
bool lockable(const std::string& path) {
  // The folder must exist: when the open fails, the lock call fails too and the answer is false. A
  // missing file is created by the probe.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
  // The empty braces matter: F_OFD_SETLK requires l_pid to be 0.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_len = 1;
  // F_OFD_SETLK answers at once instead of waiting. Closing the descriptor afterwards drops a lock
  // that was gained.
  const bool free = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
  ::close(fd);
  return free;
}

// Another process that holds the lock on `path` until it is killed.
class OtherProcess {
 public:
  // Returns only after the child has reported that it holds the lock, so a test can rely on it
  // from the next line on.
  explicit OtherProcess(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      struct flock lock {};
      lock.l_type = F_WRLCK;
      lock.l_whence = SEEK_SET;
      lock.l_len = 1;
      const char ok = ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(1);
      // The child keeps its descriptor open here; the lock ends with the process.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    // The parent has closed its own write end, so a child that dies before reporting gives end of
    // file here instead of a read that never returns.
    const bool told = ::read(ready[0], &ok, 1) == 1;
    ::close(ready[0]);
    if (!told || ok != 'y') throw std::runtime_error("the other process did not get the lock");
  }
  ~OtherProcess() { kill(); }
  void kill() {
    // Makes a second call do nothing, as when the destructor follows an explicit kill. Waiting for
    // the child below ensures that its lock is gone on return.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

class WriterTest : public ::testing::Test {
 protected:
  std::string lock_file(const std::string& symbol) const {
    return store::sym_dir(symbol) + "/writer.lock";
  }
  test::TempProfile profile;
};

TEST_F(WriterTest, TheHolderReentersFreelyAndOnlyTheOutermostExitLetsGo) {
  CountingFiles files;
  const std::string lock = lock_file("EURUSD");
  {
    const auto outer = store::writer("EURUSD");
    EXPECT_EQ(files.lock_opens, 1);
    EXPECT_TRUE(store::detail::writer_held("eurusd"));
    {
      const auto inner = store::writer("eurusd");
      // Even without waiting the holder gets in, and the spelling of the symbol does not matter.
      const auto without_waiting = store::writer("EurUsd", false);
      EXPECT_EQ(files.lock_opens, 1) << "a nested entry opens nothing";
    }
    EXPECT_TRUE(store::detail::writer_held("EURUSD"));
    EXPECT_FALSE(lockable(lock)) << "the inner exits leave the file locked";
  }
  EXPECT_FALSE(store::detail::writer_held("EURUSD"));
  EXPECT_TRUE(lockable(lock));
  EXPECT_EQ(fs::file_size(lock), 0u) << "writer.lock stays empty";
}

TEST_F(WriterTest, AnotherThreadWaitsOrIsToldBusy) {
  CountingFiles files;
  std::atomic<bool> held{false}, released{false};
  std::thread holder([&] {
    const auto w = store::writer("ETHBTC");
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
  });
  while (!held) std::this_thread::yield();

  try {
    const auto w = store::writer("ethbtc", false);
    FAIL() << "not busy";
  } catch (const store::WriterBusy& e) {
    // The message is the symbol in upper case, though it was asked for in lower case.
    EXPECT_STREQ(e.what(), "ETHBTC");
    EXPECT_TRUE(dynamic_cast<const std::runtime_error*>(&e));
  }
  EXPECT_EQ(files.lock_opens, 1) << "a busy answer within the process opens no file";

  {
    const auto w = store::writer("ETHBTC");
    // The holder sets this flag while it still has the writer, so false here would mean two
    // threads inside together.
    EXPECT_TRUE(released) << "the waiting thread came in only after the holder left";
    EXPECT_TRUE(store::detail::writer_held("ETHBTC"));
    EXPECT_EQ(files.lock_opens, 2) << "and took the file lock itself";
  }
  holder.join();
  // Different instruments never wait for each other.
  const auto a = store::writer("EURUSD");
  // An exception that leaves a thread's function ends the program, so a busy answer here cannot go
  // unnoticed.
  std::thread other([] { const auto b = store::writer("GBPUSD", false); });
  other.join();
}

TEST_F(WriterTest, AnotherProcessMakesItBusyUntilItLetsGoOrDies) {
  // The child creates the lock file but not its folder.
  fs::create_directories(store::sym_dir("EURUSD"));
  OtherProcess other(lock_file("EURUSD"));
  {
    // Pauses are recorded rather than slept, so the hour passes at once. The block ends before the
    // part below, which needs real time.
    test::FakeClock clock;
    EXPECT_THROW((void)store::writer("EURUSD", false), store::WriterBusy);
    EXPECT_TRUE(clock.sleeps().empty()) << "one try, no pause";
    try {
      const auto w = store::writer("eurusd");
      FAIL() << "taken";
    } catch (const store::WriterBusy&) {
      FAIL() << "a writer that waited is not told busy";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "EURUSD: another writer has held it for an hour");
      const std::vector<double> pauses = clock.sleeps();
      // 72001 pauses of 0.05 s make 3600.05 s, just past the hour.
      EXPECT_EQ(pauses.size(), 72001u);
      EXPECT_EQ(pauses.front(), 0.05);
    }
    EXPECT_FALSE(store::detail::writer_held("EURUSD"));
  }
  // The other process is killed while this one waits: the writer comes in.
  std::thread killer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.kill();
  });
  const double start = clock::monotonic();
  {
    const auto w = store::writer("EURUSD");
    // The killer thread may start its 300 ms before the start time is taken, so the bound is a
    // little lower.
    EXPECT_GE(clock::monotonic() - start, 0.25);
    EXPECT_TRUE(store::detail::writer_held("EURUSD"));
  }
  killer.join();
}

TEST_F(WriterTest, OtherProcessesSeeTheWriter) {
  const std::string lock = lock_file("XAUUSD");
  const auto child_can_lock = [&] {
    const pid_t pid = ::fork();
    // The child inherits the writer's descriptor, but lockable opens its own and so meets the
    // lock. _exit keeps the child from running the test program's exit handlers.
    if (pid == 0) ::_exit(lockable(lock) ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  {
    const auto w = store::writer("XAUUSD");
    EXPECT_FALSE(child_can_lock());
  }
  EXPECT_TRUE(child_can_lock());
}

TEST_F(WriterTest, AFailureLeavesTheInstrumentFree) {
  // A type of the test's own, so an error from store::writer cannot satisfy the check.
  struct Boom : std::runtime_error {
    Boom() : std::runtime_error("boom") {}
  };
  EXPECT_THROW(
      {
        const auto w = store::writer("EURUSD");
        throw Boom();
      },
      Boom);
  EXPECT_FALSE(store::detail::writer_held("EURUSD"));
  EXPECT_TRUE(lockable(lock_file("EURUSD")));
  // Needs another thread: this one would simply re-enter if it still held the writer.
  std::thread([] { const auto w = store::writer("EURUSD", false); }).join();

  // writer.lock cannot be opened: the error passes on, and nothing stays taken.
  test::FailingFiles files;
  // Just one open fails, so the second entry shows that the failed one left nothing taken.
  files.fail_opens_of(lock_file("GBPUSD"), 1);
  EXPECT_THROW((void)store::writer("GBPUSD"), OsError);
  std::thread([] { const auto w = store::writer("GBPUSD", false); }).join();

  // A lock file left from an earlier run is used as it is.
  test::put_file(lock_file("USDJPY"), "left over");
  { const auto w = store::writer("USDJPY", false); }
  EXPECT_EQ(test::read_file(lock_file("USDJPY")), "left over");
}

}  // namespace
}  // namespace tolmar
