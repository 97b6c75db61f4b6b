// What one stat of a file or folder tells of it, for whoever keeps what it
// read of it between two looks: while a later stat gives the same device,
// inode, size and change times, the file is as it was. A file replaced by a
// rename has a new inode; one changed in place, or a folder whose entries
// came or went, has new times.
//
// Times are only as fine as the file system's clock: a second change within
// the same tick leaves them as they were. So nothing read of a file whose
// times lie within RACY_SECONDS of now is to be kept (`settled`).
#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace tolmar::platform {

struct FileSeen {
  dev_t dev;
  ino_t ino;
  off_t size;
  std::int64_t mtime_ns, ctime_ns;
  bool operator==(const FileSeen&) const = default;
};

FileSeen seen_of(const struct stat& st);

inline constexpr double RACY_SECONDS = 2.0;
// Whether both times lie more than RACY_SECONDS before now, by the system's
// own clock (which stamps them), so what was read beside them may be kept.
bool settled(const FileSeen& seen);

}  // namespace tolmar::platform
