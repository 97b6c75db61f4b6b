// A program for the piece download's tests: runs one mirror piece download
// in a process of its own, on a clock held at the time given, then says how
// it ended.
//
//   tolmar_mirror_child BASE_URL SYMBOL NOW
//
// The store is the one QUORVANT_DATA names. Prints "started" once the
// download begins and the answer (or the failure) at the end; exits 0 after
// an answer, 1 after a failure.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/mirror/mirror_fetch.hpp"
#include "tests/support/still_clock.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tolmar_mirror_child BASE_URL SYMBOL NOW\n");
    return 2;
  }
  const tolmar::test::StillClock clock(std::strtod(argv[3], nullptr));
  std::printf("started\n");
  std::fflush(stdout);
  try {
    const tolmar::json got = tolmar::portable::mirror_fetch(argv[1], argv[2]);
    std::printf("%s\n", tolmar::jsonio::dump(got).c_str());
    return 0;
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
    return 1;
  }
}
