// A small program for the event log's tests: installs the log like the
// launcher does, then ends the way its first argument says.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/profile/folders.hpp"

int main(int argc, char** argv) {
  const std::string how = argc > 1 ? argv[1] : "exit";
  tolmar::log::set_home(tolmar::paths::log_home());
  tolmar::log::install();
  tolmar::log::info("child", "ready");
  std::printf("ready\n");
  std::fflush(stdout);
  if (how == "exit") return 0;
  if (how == "throw") throw std::runtime_error("nobody caught this");
  if (how == "thread") {
    auto worker = tolmar::threads::start("fault-reports", [](std::stop_token) {
      throw std::logic_error("the worker fell over");
    });
    worker.join();
    return 0;
  }
  // "wait": until a signal or a kill ends the process.
  for (;;) ::pause();
}
