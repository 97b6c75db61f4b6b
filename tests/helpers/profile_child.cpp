// A second process for the profile's tests, on the test's own profile and
// home (through the inherited environment):
//
//   profile_child write <kind> <prefix> <count>   <count> writes of one document entry each
//   profile_child die <kind>                      one document write, killed before its rename
//   profile_child move <folder> <n>               moves the indicators to <folder>, bringing
//                                                 them, killed after its n-th file operation
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/platform/files.hpp"
#include "app/profile/documents.hpp"
#include "app/profile/user_folders.hpp"

namespace {

// Ends the process where the rename of a document would be.
class DieAtRename : public tolmar::platform::FileOps {
 public:
  void rename(const std::string& from, const std::string& to) override {
    if (from.ends_with(".tmp")) ::_exit(9);
    FileOps::rename(from, to);
  }
};

// Ends the process right after its n-th file operation.
class DieAfter : public tolmar::platform::FileOps {
 public:
  explicit DieAfter(int n) : left_(n) {}
  int open(const std::string& path, int flags, unsigned mode) override {
    const int fd = FileOps::open(path, flags, mode);
    done();
    return fd;
  }
  void rename(const std::string& from, const std::string& to) override { run([&] { FileOps::rename(from, to); }); }
  void mkdir(const std::string& path, unsigned mode) override { run([&] { FileOps::mkdir(path, mode); }); }
  void unlink(const std::string& path) override { run([&] { FileOps::unlink(path); }); }
  void rename_new(const std::string& from, const std::string& to) override {
    run([&] { FileOps::rename_new(from, to); });
  }
  void copy_file(const std::string& from, const std::string& to) override {
    run([&] { FileOps::copy_file(from, to); });
  }

 private:
  template <class Op>
  void run(Op&& op) {
    try {
      op();
    } catch (...) {
      done();
      throw;
    }
    done();
  }
  void done() {
    if (--left_ == 0) ::_exit(9);
  }
  int left_;
};

}  // namespace

int main(int argc, char** argv) {
  using tolmar::json;
  const std::string how = argc > 1 ? argv[1] : "";
  std::printf("ready\n");
  std::fflush(stdout);
  if (how == "write" && argc > 4) {
    const int count = std::stoi(argv[4]);
    for (int i = 0; i < count; ++i) {
      json value = json::object();
      value[std::string(argv[3]) + std::to_string(i)] = {{"n", i}, {"ed", 1}};
      tolmar::documents::write(argv[2], value);
    }
    return 0;
  }
  if (how == "die" && argc > 2) {
    static DieAtRename dying;
    tolmar::platform::set_files(&dying);
    tolmar::documents::write(argv[2], json{{"dying", {{"ed", 1}}}});
    return 0;  // never reached
  }
  if (how == "move" && argc > 3) {
    static DieAfter dying(std::stoi(argv[3]));
    tolmar::platform::set_files(&dying);
    tolmar::paths::set_indicators_dir(argv[2], true);
    return 0;
  }
  return 2;
}
