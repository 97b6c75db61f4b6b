// The launcher's entry.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/version.hpp"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("Tolmar %s\n", std::string(tolmar::version::VERSION).c_str());
      return 0;
    }
  }
  // The server and the window come with the launcher; until then this copy
  // only says which version it is.
  std::printf("Tolmar %s\n", std::string(tolmar::version::VERSION).c_str());
  return 0;
}
