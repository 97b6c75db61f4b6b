/*
 * Starts a program with two pipes as its standard input and output, reads its output by lines and
 * collects its wait status once. That stored status also stops later signals, since the system may
 * reuse the number of a process already waited for.
 */
#include "tests/support/child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace tolmar::test {

Child::Child(const std::vector<std::string>& argv) {
  int to_child[2], from_child[2];
  // Without O_CLOEXEC the child would keep its own copy of the write end and never see its input
  // end. The copies made by dup2 stay open.
  if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
    throw std::runtime_error("no pipe for the child");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // The path is used as given, with no search of PATH.
  const int rc = ::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  if (rc != 0) {
    pid_ = -1;
    throw std::runtime_error("cannot start " + argv.front());
  }
}

Child::~Child() {
  close_input();
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait();
  }
}

std::optional<std::string> Child::read_line() {
  for (;;) {
    // One read may bring several lines, so the rest waits in held_ for later calls.
    const std::size_t end = held_.find('\n');
    if (end != std::string::npos) {
      std::string line = held_.substr(0, end);
      held_.erase(0, end + 1);
      return line;
    }
    char buf[4096];
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (held_.empty()) return std::nullopt;
      // A last line without a line end is still returned; the next call answers nullopt.
      return std::exchange(held_, std::string());
    }
    held_.append(buf, static_cast<std::size_t>(n));
  }
}

void Child::close_input() {
  if (in_ >= 0) ::close(in_);
  // Lets the destructor call this again without closing a reused descriptor.
  in_ = -1;
}

void Child::kill(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

int Child::wait() {
  // A second waitpid on the same child would fail, so the first status is kept.
  if (status_) return *status_;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = status;
  return status;
}

}  // namespace tolmar::test
