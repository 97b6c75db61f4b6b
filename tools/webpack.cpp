// Packs the page folder into the generated source the product build links:
//   tolmar_webpack WEB_FOLDER OUTPUT.cpp
// It refuses a folder that lacks a typeface its style sheet names, which the
// packed page would answer with 404.
#include "app/server/webpack.hpp"

#include <cstdio>
#include <exception>
#include <string>

#include "app/profile/paths.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WEB_FOLDER OUTPUT.cpp\n", argv[0]);
    return 2;
  }
  try {
    const std::vector<std::string> missing = tolmar::webpack::missing_faces(argv[1]);
    if (!missing.empty()) {
      std::string names;
      for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
      std::fprintf(stderr,
                   "%s: the page was not packed: the typefaces its style sheet names are "
                   "missing from %s: %s (scripts/setup copies them in from the npm packages)\n",
                   argv[0], argv[1], names.c_str());
      return 1;
    }
    const std::string archive = tolmar::webpack::archive_of(argv[1]);
    tolmar::paths::write_aside(argv[2],
                               tolmar::webpack::source_of(tolmar::webpack::blob_of(archive)));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: the page could not be packed: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
