// A program of the build run to its end as a child process, for the tests of
// the command-line tools: its exit status and both of its streams.
#pragma once

#include <string>
#include <vector>

namespace tolmar::test {

struct Ended {
  int status;  // the exit status; -1 when a signal ended it
  std::string out, err;
};

// Runs `argv` (argv[0] a full path) with this process's environment and
// waits for it; its error stream goes through a file in `scratch`.
Ended run_program(const std::vector<std::string>& argv, const std::string& scratch);

}  // namespace tolmar::test
