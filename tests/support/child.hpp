// A program of the tests' own run as a child process: its standard input and
// output are pipes of the test, it inherits the environment (with the
// test's changes), and it is killed at the end if it is still running.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tolmar::test {

class Child {
 public:
  // Starts `argv[0]` with the arguments; throws when it cannot be started.
  explicit Child(const std::vector<std::string>& argv);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line the child printed, without its line end; nullopt once its
  // output has ended.
  std::optional<std::string> read_line();
  // Closes the child's standard input.
  void close_input();
  // Sends `signal` to the child.
  void kill(int signal);
  // Waits for the child to end and answers its wait status.
  int wait();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string held_;
  std::optional<int> status_;
};

}  // namespace tolmar::test
