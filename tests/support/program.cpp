/*
 * Goes through a shell so that the error stream lands in a file while the output is read line by
 * line, then turns the wait status into an exit status.
 */
#include "tests/support/program.hpp"

#include <sys/wait.h>

#include "tests/support/child.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

Ended run_program(const std::vector<std::string>& argv, const std::string& scratch) {
  const std::string err = scratch + "/program.err";
  // The command is $0 and its arguments $@, so they need no quoting; exec makes the status waited
  // for the command's own.
  std::vector<std::string> shell = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"" + err + "\""};
  shell.insert(shell.end(), argv.begin(), argv.end());
  Child child(shell);
  std::string out;
  while (const auto line = child.read_line()) out += *line + "\n";
  const int raw = child.wait();
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out, read_file(err)};
}

}  // namespace tolmar::test
