#include "app/platform/programs.hpp"

#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "app/core/errors.hpp"

extern char** environ;

namespace tolmar::platform {
namespace {

Programs g_real;
std::atomic<Programs*> g_programs{nullptr};

int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return 0;
}

class Child : public Process {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}

  bool ended() override {
    if (done_) return true;
    int raw = 0;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got == pid_) {
      done_ = true;
      status_ = status_of(raw);
    } else if (got < 0 && errno == ECHILD) {
      done_ = true;
    }
    return done_;
  }

  int wait() override {
    while (!done_) {
      int raw = 0;
      const pid_t got = ::waitpid(pid_, &raw, 0);
      if (got == pid_) {
        done_ = true;
        status_ = status_of(raw);
      } else if (got < 0 && errno != EINTR) {
        done_ = true;
      }
    }
    return status_;
  }

 private:
  pid_t pid_;
  bool done_ = false;
  int status_ = 0;
};

// Starts `argv` as a child, with the file actions `actions` (none: this
// process's streams) and the spawn flags `flags` besides the signal ones.
// The child gets the signals the launcher blocks or ignores for itself back
// in their ordinary state: a browser started by a copy that waits for its
// stop signals on a thread of its own would otherwise ignore the desktop's
// requests to close.
pid_t spawn(const std::vector<std::string>& argv, const posix_spawn_file_actions_t* actions = nullptr,
            short flags = 0) {
  if (argv.empty()) throw OsError(EINVAL, "no program to start");
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | flags));
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, argv[0].c_str(), actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw OsError(err, "cannot start the program", argv[0]);
  return pid;
}

}  // namespace

void Programs::start_detached(const std::vector<std::string>& argv, const std::string& folder) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The listening socket, the name's lock file and every other descriptor
  // of this process stay here.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  try {
    spawn(argv, &actions, POSIX_SPAWN_SETSID);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
}

std::shared_ptr<Process> Programs::start(const std::vector<std::string>& argv) {
  return std::make_shared<Child>(spawn(argv));
}

void Programs::open_address(const std::string& address) {
  const std::optional<std::string> opener = find_on_path("xdg-open");
  if (!opener) return;
  pid_t pid = 0;
  try {
    pid = spawn({*opener, address});
  } catch (const OsError&) {
    return;
  }
  // The opener may stay until the browser it started has gone; it is
  // collected in the background so that it leaves nothing behind.
  std::thread([pid] {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool can_open_paths() { return programs().find_on_path("xdg-open").has_value(); }

void open_path(const std::string& path) {
  const std::optional<std::string> opener = programs().find_on_path("xdg-open");
  if (!opener) throw OsError(ENOENT, "no program opens folders on this system", path);
  std::shared_ptr<Process> started = programs().start({*opener, path});
  std::thread([started] { started->wait(); }).detach();
}

std::optional<std::string> Programs::find_on_path(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_program(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    // An empty entry would mean the working folder, which is no place to
    // look for a browser.
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + name;
      if (is_program(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

bool Programs::is_program(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool Programs::as_administrator() { return ::geteuid() == 0; }

Programs& programs() {
  Programs* p = g_programs.load();
  return p ? *p : g_real;
}

void set_programs(Programs* p) { g_programs.store(p); }

}  // namespace tolmar::platform
