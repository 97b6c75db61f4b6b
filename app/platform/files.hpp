// The file operations whose refusals the program must live with: opening a
// file, forcing one to the disk, replacing one by a rename, and the folder moves' making, removing,
// putting in place and copying. Everything that a test must be able to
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
  // fsync(2) of the open file `fd`, which is `path`; throws OsError naming it.
  virtual void sync(int fd, const std::string& path);
  // rename(2) of `from` over `to`; throws OsError naming both files.
  virtual void rename(const std::string& from, const std::string& to);
  // mkdir(2) of one folder; throws OsError naming it (EEXIST when something
  // of that name is there).
  virtual void mkdir(const std::string& path, unsigned mode);
  // unlink(2) of a file or link; throws OsError naming it.
  virtual void unlink(const std::string& path);
  // Puts `from` at `to` only when nothing is there: a rename that never
  // replaces (a link and an unlink where the file system has no such
  // rename). Throws OsError naming both, EEXIST when `to` is taken, a
  // dangling link included.
  virtual void rename_new(const std::string& from, const std::string& to);
  // Copies the file `from` to the new file `to` (made here, never through a
  // link): its bytes, its permission bits and its times, forced to the disk.
  // Throws OsError; what was made of `to` is then left for the caller.
  virtual void copy_file(const std::string& from, const std::string& to);
};

FileOps& files();
// Puts `ops` in place of the real operations; nullptr puts them back.
void set_files(FileOps* ops);

}  // namespace tolmar::platform
