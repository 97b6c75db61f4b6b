// Other programs the launcher starts: a browser for the window, the desktop's
// opener of addresses for the default browser, and the lookup of programs on
// the search path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolmar::platform {

// A started program.
class Process {
 public:
  virtual ~Process() = default;
  // Whether it has ended (an ended child is collected here).
  virtual bool ended() = 0;
  // Waits until it has ended; answers its exit status (128 plus the signal's
  // number when a signal ended it).
  virtual int wait() = 0;
};

class Programs {
 public:
  virtual ~Programs() = default;
  // Starts the program `argv[0]` (a full path) with the arguments that
  // follow, each passed as one argument and never through a shell, with this
  // process's environment and standard streams, and answers it at once.
  // Throws OsError when it cannot be started.
  virtual std::shared_ptr<Process> start(const std::vector<std::string>& argv);
  // Starts the program `argv[0]` (a full path) with the arguments that
  // follow, each one argument and never through a shell, detached from this
  // process: in a session of its own, in the folder `folder`, its standard
  // streams on /dev/null and no other descriptor of this process open in
  // it. It is never waited for. Throws OsError when it cannot be started
  // (not there, not a program, not allowed).
  virtual void start_detached(const std::vector<std::string>& argv, const std::string& folder);
  // Hands `address` to the desktop's default browser (xdg-open) and returns
  // at once; whether it worked is not told.
  virtual void open_address(const std::string& address);
  // The full path of the program `name` on the search path, or nullopt.
  virtual std::optional<std::string> find_on_path(const std::string& name);
  // Whether `path` is a program that can be run: a file, not a folder.
  virtual bool is_program(const std::string& path);
  // Whether this process runs with the administrator's rights.
  virtual bool as_administrator();
};

// The desktop's open action on a file or folder (a file-manager window on a
// folder, a picture in its viewer): xdg-open from the search path. Whether
// this system has one.
bool can_open_paths();
// Starts the opener with the absolute `path` as its one argument and returns
// at once; the opener is collected in the background when it ends. Throws
// OsError when there is none or it cannot be started.
void open_path(const std::string& path);

Programs& programs();
// Puts `p` in place of the real programs; nullptr puts them back.
void set_programs(Programs* p);

}  // namespace tolmar::platform
