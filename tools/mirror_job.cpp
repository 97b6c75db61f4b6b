// The mirror job: keeps the published mirror current, one instrument at a
// time (see app/publisher/mirror_job.hpp). Started by the maker's scheduled
// job, whose log is this program's standard output.
//
//   mirror_job --base-url https://<host>/<owner>/<repo>/releases/download/history
//   mirror_job forex --minutes 120 --no-upload --base-url ...
#include "app/publisher/mirror_job.hpp"

#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "app/store/catalog.hpp"

namespace {

// An interrupt or a termination cancels the running download; the run then
// removes the instrument's folder and ends.
void on_stop(int) { tolmar::mirror_job::request_stop(); }

}  // namespace

int main(int argc, char** argv) {
  struct sigaction stop {};
  stop.sa_handler = on_stop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  tolmar::catalog::load_steps();
  return tolmar::mirror_job::cli(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                                 std::cerr);
}
