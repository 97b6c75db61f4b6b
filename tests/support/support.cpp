/*
 * Gives tests a private world: their own folders and environment, a clock they move by hand, and
 * disk operations that fail on request. The fakes install themselves as the process-wide clock,
 * file operations or drives when made, and put nullptr back when destroyed, so only one of each
 * kind should live at a time and it must outlast the code that uses it. The clock and the file
 * fake guard their records with a mutex, as the code under test may call them from several
 * threads. The remaining functions start helper programs and read back files and log rows.
 */
#include "tests/support/support.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/log/log.hpp"
#include "app/profile/folders.hpp"

// Handed to posix_spawn in start_child, so a child also sees the variables a ScopedEnv or
// TempProfile has changed.
extern char** environ;

namespace tolmar::test {

namespace {

// The tests' event log lives where the program's would: under the data root
// of whatever profile a test set up.
const bool g_log_home = [] {
  log::set_home(paths::log_home());
  return true;
}();

}  // namespace

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, since the pointer getenv gives may not outlast it.
  // A variable that was not set stays apart from one set to nothing, and is unset again at the
  // end.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "tolmar-test-XXXXXX").string();
  // mkdtemp fills in the X's in the string's own buffer, so `pattern` holds the real name
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error code form keeps a file that cannot be removed from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

// The folder is declared before the variables, so it exists when their values are built. Members
// are destroyed in reverse, so the old environment is back before the folder is removed.
TempProfile::TempProfile()
    : local_("LOCALAPPDATA", dir_.path()),
      data_("QUORVANT_DATA", dir_.path() + "/data-root"),
      home_("HOME", dir_.path() + "/home"),
      user_profile_("USERPROFILE", std::nullopt),
      xdg_data_("XDG_DATA_HOME", dir_.path() + "/xdg-data"),
      xdg_config_("XDG_CONFIG_HOME", dir_.path() + "/xdg-config"),
      xdg_cache_("XDG_CACHE_HOME", dir_.path() + "/xdg-cache"),
      xdg_state_("XDG_STATE_HOME", dir_.path() + "/xdg-state") {}

// The two times start far apart, so a test can tell when code mixes up the date and the monotonic
// time.
FakeClock::FakeClock(double start) : wall_(start), mono_(1000.0) { clock::set_source(this); }
FakeClock::~FakeClock() { clock::set_source(nullptr); }

double FakeClock::now() {
  std::lock_guard l(lock_);
  return wall_;
}
double FakeClock::monotonic() {
  std::lock_guard l(lock_);
  return mono_;
}
// Returns at once and only moves both times: sleep(2.5) on a new clock takes the monotonic time
// from 1000 to 1002.5. The request is recorded for sleeps(), which advance() does not do.
void FakeClock::sleep(double seconds) {
  std::lock_guard l(lock_);
  sleeps_.push_back(seconds);
  wall_ += seconds;
  mono_ += seconds;
}
void FakeClock::advance(double seconds) {
  std::lock_guard l(lock_);
  wall_ += seconds;
  mono_ += seconds;
}
std::vector<double> FakeClock::sleeps() const {
  std::lock_guard l(lock_);
  return sleeps_;
}

FailingFiles::FailingFiles() { platform::set_files(this); }
FailingFiles::~FailingFiles() { platform::set_files(nullptr); }

// The target must be spelled exactly as the code under test will spell it. Asking again for the
// same target replaces the count instead of adding to it.
void FailingFiles::fail_renames_to(const std::string& to, int times, int err, int winerror) {
  std::lock_guard l(lock_);
  renames_to_[to] = {times, err, winerror};
}

void FailingFiles::fail_opens_of(const std::string& path, int times, int err, int winerror) {
  std::lock_guard l(lock_);
  opens_of_[path] = {times, err, winerror};
}

int FailingFiles::open(const std::string& path, int flags, unsigned mode) {
  {
    // The lock covers only the bookkeeping, so a slow real open does not hold up other threads.
    // With `times` 2, the first two opens throw and the third reaches the disk.
    std::lock_guard l(lock_);
    auto it = opens_of_.find(path);
    if (it != opens_of_.end() && it->second.left > 0) {
      --it->second.left;
      throw OsError(it->second.err, "cannot open the file", path, std::nullopt,
                    it->second.winerror);
    }
  }
  return FileOps::open(path, flags, mode);
}

void FailingFiles::fail_syncs(int times, int err) {
  std::lock_guard l(lock_);
  syncs_ = {times, err, 0};
}

void FailingFiles::sync(int fd, const std::string& path) {
  {
    std::lock_guard l(lock_);
    // Noted before the failure is decided, so steps() also shows the syncs that were refused.
    steps_.push_back("sync " + path);
    if (syncs_.left > 0) {
      --syncs_.left;
      throw OsError(syncs_.err, "cannot force the file to the disk", path);
    }
  }
  FileOps::sync(fd, path);
}

std::vector<std::string> FailingFiles::steps() {
  std::lock_guard l(lock_);
  return steps_;
}

void FailingFiles::rename(const std::string& from, const std::string& to) {
  // Counts refused tries too, so a test can see how often the code tried again: two refusals and a
  // success make 3.
  ++renames_;
  {
    std::lock_guard l(lock_);
    steps_.push_back("rename " + from + " " + to);
    auto it = renames_to_.find(to);
    if (it != renames_to_.end() && it->second.left > 0) {
      --it->second.left;
      throw OsError(it->second.err, "cannot replace the file", from, to, it->second.winerror);
    }
  }
  FileOps::rename(from, to);
}

FakeDrives::FakeDrives(std::set<std::string> present) : present_(std::move(present)) {
  platform::set_drives(this);
}
FakeDrives::~FakeDrives() { platform::set_drives(nullptr); }
std::string FakeDrives::drive_of(const std::string& path) { return platform::windows_drive(path); }
bool FakeDrives::root_exists(const std::string& drive) { return present_.count(drive) > 0; }

ReadyChild start_child(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  EXPECT_EQ(::pipe(pipe_fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child prints into the pipe through its standard output; the reading end is closed there,
  // as only this process reads.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into `words`, which must not grow or change until the child is started.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  ReadyChild child;
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0) << program;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  child.pid = pid;
  child.out = pipe_fds[0];
  char buf[16] = {};
  // Blocks until the child prints. This process has closed its own writing end, so a child that
  // ends silently gives 0 here and not an endless wait. Up to 15 bytes are taken and dropped, so
  // later reads of `out` start after them.
  EXPECT_GT(::read(child.out, buf, sizeof buf - 1), 0) << program << " did not get ready";
  return child;
}

// Call it once for a child: it also closes `out`. The result is the raw wait status, to be read
// with WIFEXITED and its like.
int wait_child(const ReadyChild& child) {
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
  return status;
}

std::vector<json> log_rows() {
  std::vector<json> out;
  for (const json& row : log::tail(100000)) out.push_back(row);
  return out;
}

std::vector<json> log_rows_with(const std::string& msg) {
  std::vector<json> out;
  for (const json& row : log_rows()) {
    // Rows that are not objects are passed over before their message is looked up.
    if (row.is_object() && row.value("msg", "") == msg) out.push_back(row);
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void put_file(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::vector<std::string> list_folder(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(path, ec))
    names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Uses the real steady clock, so a FakeClock neither shortens nor stretches the wait. `done` is
// tried before the time is checked, so it runs at least once even with `seconds` 0.
bool eventually(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::map<std::string, std::string> files_under(const std::string& folder) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // A missing folder sets `ec` at once and gives an empty map; an error further on ends the walk
  // with what was gathered so far.
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file()) out[it->path().string()] = read_file(it->path().string());
  }
  return out;
}

}  // namespace tolmar::test
