// The file operations whose refusals the program must live with: opening a
// file and replacing one by a rename. Everything that a test must be able to
// make fail goes through here; a fake subclass overrides what it refuses and
// leaves the rest to these real ones.
#pragma once

#include <string>

namespace tolmar::platform {

class FileOps {
 public:
  virtual ~FileOps() = default;
  // open(2) of `path`; throws OsError naming the file.
  virtual int open(const std::string& path, int flags, unsigned mode);
  // rename(2) of `from` over `to`; throws OsError naming both files.
  virtual void rename(const std::string& from, const std::string& to);
};

FileOps& files();
// Puts `ops` in place of the real operations; nullptr puts them back.
void set_files(FileOps* ops);

}  // namespace tolmar::platform
