#include "app/platform/programs.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

// Starts `argv` as a child. The child gets the signals the launcher blocks
// or ignores for itself back in their ordinary state: a browser started by a
// copy that waits for its stop signals on a thread of its own would
// otherwise ignore the desktop's requests to close.
pid_t spawn(const std::vector<std::string>& argv,
            const posix_spawn_file_actions_t* actions = nullptr) {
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
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, argv[0].c_str(), actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (err != 0) throw OsError(err, "cannot start the program", argv[0]);
  return pid;
}

// Both ends of a pipe, closed on every way out.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (::pipe2(fd, O_CLOEXEC) != 0) throw OsError::from_errno("cannot make a pipe");
  }
  ~Pipe() {
    for (const int f : fd) {
      if (f >= 0) ::close(f);
    }
  }
  void close_end(int i) {
    ::close(fd[i]);
    fd[i] = -1;
  }
};

// Reads both pipes to their ends at once, so that a child filling one while
// the other is read never stalls.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* into[2] = {&out, &err};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::shared_ptr<Process> Programs::start(const std::vector<std::string>& argv) {
  return std::make_shared<Child>(spawn(argv));
}

Ran Programs::run(const std::vector<std::string>& argv) {
  Pipe out, err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  pid_t pid = 0;
  try {
    pid = spawn(argv, &actions);
  } catch (...) {
    posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  posix_spawn_file_actions_destroy(&actions);
  out.close_end(1);
  err.close_end(1);
  Ran ran;
  drain(out.fd[0], err.fd[0], ran.out, ran.err);
  ran.status = Child(pid).wait();
  return ran;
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
