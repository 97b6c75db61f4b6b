// The single-instance name: the one name a running copy holds for as long as
// its process lives, so that a second launch, and the installer, can tell
// that a copy is up. On this desktop the name is an exclusive lock on a lock
// file; the handle is the file's descriptor, and the lock goes when the
// process ends, however it ends.
#pragma once

#include <string>

namespace tolmar::platform {

// A handle on the name; 0 is no handle.
using NameHandle = long;

struct NameAnswer {
  NameHandle handle = 0;        // the handle now held, 0 when none
  bool already_exists = false;  // another process held the name already
};

class InstanceNames {
 public:
  virtual ~InstanceNames() = default;
  // Asks for the name `name` (here: the path of its lock file, whose folder
  // exists). Answers the handle now held and whether another process had the
  // name already; a handle is held in both cases. Throws OsError when the
  // name cannot be asked for at all.
  virtual NameAnswer open(const std::string& name);
  // Lets go of `handle`; false when the call failed.
  virtual bool close(NameHandle handle);
};

InstanceNames& instance_names();
// Puts `names` in place of the real ones; nullptr puts them back.
void set_instance_names(InstanceNames* names);

}  // namespace tolmar::platform
