// A second process for the documents' tests: writes entries of a document
// alongside the test's own process, or dies between its temporary file and
// the rename. Its profile is the test's, through the inherited environment.
//
//   docs_child write <kind> <prefix> <count>   <count> writes of one entry each
//   docs_child die <kind>                      one write, killed before its rename
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/platform/files.hpp"
#include "app/profile/documents.hpp"

namespace {

// Ends the process where the rename of a document would be.
class DieAtRename : public tolmar::platform::FileOps {
 public:
  void rename(const std::string& from, const std::string& to) override {
    if (from.ends_with(".tmp")) ::_exit(9);
    FileOps::rename(from, to);
  }
};

}  // namespace

int main(int argc, char** argv) {
  using tolmar::json;
  const std::string how = argc > 1 ? argv[1] : "";
  const std::string kind = argc > 2 ? argv[2] : "diary";
  std::printf("ready\n");
  std::fflush(stdout);
  if (how == "write" && argc > 4) {
    const int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      json value = json::object();
      value[std::string(argv[3]) + std::to_string(i)] = {{"n", i}, {"ed", 1}};
      tolmar::documents::write(kind, value);
    }
    return 0;
  }
  if (how == "die") {
    static DieAtRename dying;
    tolmar::platform::set_files(&dying);
    tolmar::documents::write(kind, json{{"dying", {{"ed", 1}}}});
    return 0;  // never reached
  }
  return 2;
}
