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
#include <chrono>
#include <cstdlib>
#include <string_view>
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
  explicit Child(pid_t pid, bool own_group = false) : pid_(pid), own_group_(own_group) {}

  void kill() override {
    if (done_) return;
    ::kill(own_group_ ? -pid_ : pid_, SIGKILL);
    wait();
  }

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
  bool own_group_;
  bool done_ = false;
  int status_ = 0;
};

// Starts `argv` as a child. The child gets the signals the launcher blocks
// or ignores for itself back in their ordinary state: a browser started by a
// copy that waits for its stop signals on a thread of its own would
// otherwise ignore the desktop's requests to close.
// `output`, when given, is the write end of a pipe for the child's standard
// output, and `error` one for its error stream; a quiet child gets the null
// device for every stream not given.
pid_t spawn(const std::vector<std::string>& argv, const StartOptions& options = {},
            int output = -1, int error = -1) {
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
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  if (options.own_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawn_file_actions_t streams;
  posix_spawn_file_actions_init(&streams);
  if (options.quiet || output >= 0) {
    posix_spawn_file_actions_addopen(&streams, 0, "/dev/null", O_RDONLY, 0);
    if (error >= 0) {
      posix_spawn_file_actions_adddup2(&streams, error, 2);
    } else {
      posix_spawn_file_actions_addopen(&streams, 2, "/dev/null", O_WRONLY, 0);
    }
    if (output >= 0) {
      posix_spawn_file_actions_adddup2(&streams, output, 1);
    } else {
      posix_spawn_file_actions_addopen(&streams, 1, "/dev/null", O_WRONLY, 0);
    }
  }
  // The listening socket, the single-instance lock and every other
  // descriptor stay in this process.
  if (options.close_others) posix_spawn_file_actions_addclosefrom_np(&streams, 3);
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&streams, options.folder.c_str());
  // The environment: this process's, with the given entries in place of
  // those of the same name.
  std::vector<char*> env;
  if (!options.environment.empty()) {
    for (char** e = environ; *e; ++e) {
      const std::string_view have(*e);
      const std::string_view name = have.substr(0, have.find('='));
      bool replaced = false;
      for (const std::string& set : options.environment) {
        if (std::string_view(set).substr(0, set.find('=')) == name) replaced = true;
      }
      if (!replaced) env.push_back(*e);
    }
    for (const std::string& set : options.environment) env.push_back(const_cast<char*>(set.c_str()));
    env.push_back(nullptr);
  }
  pid_t pid = 0;
  const int err = ::posix_spawn(&pid, argv[0].c_str(), &streams, &attr, args.data(),
                                env.empty() ? environ : env.data());
  posix_spawn_file_actions_destroy(&streams);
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

// Waits on real time: the thing waited for is another process, which no
// replacement clock moves.
std::optional<int> Process::wait_for(double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!ended()) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return wait();
}

std::shared_ptr<Process> Programs::start(const std::vector<std::string>& argv) {
  return std::make_shared<Child>(spawn(argv));
}

void Programs::start_detached(const std::vector<std::string>& argv, const std::string& folder) {
  StartOptions options;
  options.quiet = true;
  options.own_session = true;
  options.close_others = true;
  options.folder = folder;
  spawn(argv, options);
}

std::shared_ptr<Process> Programs::start_with(const std::vector<std::string>& argv,
                                              const StartOptions& options) {
  return std::make_shared<Child>(spawn(argv, options), options.own_group);
}

Captured Programs::run_captured(const std::vector<std::string>& argv, double limit) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw OsError::from_errno("cannot make a pipe");
  pid_t pid = 0;
  try {
    pid = spawn(argv, {.quiet = true, .own_group = true}, ends[1]);
  } catch (...) {
    ::close(ends[0]);
    ::close(ends[1]);
    throw;
  }
  ::close(ends[1]);
  Child child(pid, true);
  Captured got;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
  char block[4096];
  for (;;) {
    int wait_ms = -1;
    if (limit > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        got.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p{ends[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the limit is tested at the top
    const ssize_t n = ::read(ends[0], block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.out.append(block, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  if (got.timed_out) {
    child.kill();
  } else {
    got.status = child.wait();
  }
  return got;
}

Ran Programs::run(const std::vector<std::string>& argv) {
  Pipe out, err;
  const pid_t pid = spawn(argv, {.quiet = true}, out.fd[1], err.fd[1]);
  out.close_end(1);
  err.close_end(1);
  Ran ran;
  drain(out.fd[0], err.fd[0], ran.out, ran.err);
  ran.status = Child(pid).wait();
  return ran;
}

bool Programs::open_address(const std::string& address) {
  const std::optional<std::string> opener = find_on_path("xdg-open");
  if (!opener) return false;
  std::shared_ptr<Process> started;
  try {
    started = start({*opener, address});
  } catch (const OsError&) {
    return false;
  }
  if (const std::optional<int> status = started->wait_for(OPEN_GRACE)) return *status == 0;
  // The opener may stay until the browser it started has gone; it is
  // collected in the background so that it leaves nothing behind.
  std::thread([started] { started->wait(); }).detach();
  return true;
}

bool process_alive(long pid) noexcept {
  if (pid <= 0 || pid != static_cast<long>(static_cast<pid_t>(pid))) return false;
  // Signal 0 sends nothing; a process that is there but not ours refuses it.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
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
