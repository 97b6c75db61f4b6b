// Shared fakes of the C++ tests: a temporary profile, a fake clock, file
// operations that fail as a Windows disk would, and a catcher of log rows.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"

namespace tolmar::test {

// Sets an environment variable for the life of the object, or unsets it
// when `value` is nullopt; puts the old value back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A fresh temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A temporary profile: LOCALAPPDATA and QUORVANT_DATA point into a fresh
// folder, and so do HOME and the desktop's XDG folders (the user's Pictures
// and Documents are found through them; USERPROFILE, read before HOME, is
// unset), so nothing touches the real home. The home folder itself is not
// made: what the program makes there, it makes itself.
class TempProfile {
 public:
  TempProfile();
  const std::string& base() const { return dir_.path(); }
  std::string profile() const { return dir_.path() + "/Quorvant"; }
  std::string data() const { return dir_.path() + "/data-root"; }
  std::string home() const { return dir_.path() + "/home"; }

 private:
  TempDir dir_;
  ScopedEnv local_, data_, home_, user_profile_, xdg_data_, xdg_config_, xdg_cache_, xdg_state_;
};

// A clock that stands still until told to move; sleeping moves it.
class FakeClock : public clock::Source {
 public:
  explicit FakeClock(double start = 1'700'000'000.0);
  ~FakeClock() override;
  double now() override;
  double monotonic() override;
  void sleep(double seconds) override;
  void advance(double seconds);
  std::vector<double> sleeps() const;

 private:
  mutable std::mutex lock_;
  double wall_, mono_;
  std::vector<double> sleeps_;
};

// File operations that refuse the next N opens or renames of a path, the
// way a Windows disk refuses while another program holds the file.
class FailingFiles : public platform::FileOps {
 public:
  FailingFiles();
  ~FailingFiles() override;
  // The next `times` renames whose target is `to` fail with `error` (by
  // default the access-denied refusal of a file held open elsewhere).
  void fail_renames_to(const std::string& to, int times, int err = EACCES,
                       int winerror = WIN_ACCESS_DENIED);
  // The next `times` opens of `path` fail with `error`.
  void fail_opens_of(const std::string& path, int times, int err = EACCES,
                     int winerror = WIN_SHARING_VIOLATION);
  // The next `times` forcings of a file to the disk fail with `err`.
  void fail_syncs(int times, int err = EIO);
  int open(const std::string& path, int flags, unsigned mode) override;
  void sync(int fd, const std::string& path) override;
  void rename(const std::string& from, const std::string& to) override;
  int rename_calls() const { return renames_.load(); }
  // Every sync and rename asked for, in order: "sync <path>", "rename <from> <to>".
  std::vector<std::string> steps();

 private:
  struct Failure {
    int left, err, winerror;
  };
  std::mutex lock_;
  std::map<std::string, Failure> renames_to_, opens_of_;
  Failure syncs_{0, 0, 0};
  std::vector<std::string> steps_;
  std::atomic<int> renames_{0};
};

// Drives as a Windows machine has them: paths are taken as written, and only
// the listed drive letters are there.
class FakeDrives : public platform::Drives {
 public:
  explicit FakeDrives(std::set<std::string> present);
  ~FakeDrives() override;
  std::string drive_of(const std::string& path) override;
  bool root_exists(const std::string& drive) override;

 private:
  std::set<std::string> present_;
};

// A helper program of the tests running as a child process, its standard
// output readable through `out`.
struct ReadyChild {
  int pid = -1;
  int out = -1;
};
// Starts `program` with `args` (the environment is this process's) and waits
// for the first thing it prints, its word that it is ready.
ReadyChild start_child(const std::string& program, const std::vector<std::string>& args);
// Waits for the child to end; its wait status.
int wait_child(const ReadyChild& child);

// The rows of the event log of the current (temporary) data root.
std::vector<json> log_rows();
// Those of them whose message is `msg`.
std::vector<json> log_rows_with(const std::string& msg);

// Waits, in real time, until `done` holds, at most `seconds`; whether it did.
bool eventually(const std::function<bool()>& done, double seconds = 10);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);
// Writes bytes to a file, making its folder.
void put_file(const std::string& path, const std::string& bytes);
// The names in a folder, sorted.
std::vector<std::string> list_folder(const std::string& path);
// Every regular file below a folder, by path, with its bytes; empty when
// there is no such folder.
std::map<std::string, std::string> files_under(const std::string& folder);

}  // namespace tolmar::test
