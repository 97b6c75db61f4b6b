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
  // Waits at most `seconds`; its exit status when it ended by then, else
  // nullopt. The base asks `ended` every 50 ms and then `wait`s.
  virtual std::optional<int> wait_for(double seconds);
  // Ends it and everything it started in its process group (a program
  // started with `own_group`), and collects it. The base does nothing.
  virtual void kill() {}
};

// How a program is started beyond its arguments.
struct StartOptions {
  // Its standard streams on the null device instead of this process's.
  bool quiet = false;
  // In a process group of its own, so that `kill` ends its children too.
  bool own_group = false;
  // In a session of its own, away from this process's terminal and group.
  bool own_session = false;
  // No descriptor of this process but the standard three reaches it.
  bool close_others = false;
  // Its working folder; empty for this process's own.
  std::string folder = {};
  // "NAME=value" entries put over this process's environment for it alone.
  std::vector<std::string> environment = {};
};

// What a program run to its end wrote on its standard output.
struct Captured {
  int status = 0;          // as Process::wait answers it
  std::string out;         // its standard output, whole
  bool timed_out = false;  // killed at the limit; `status` then means nothing
};

// What a program run to its end wrote and how it ended.
struct Ran {
  int status = 0;  // its exit status, 128 plus the signal's number when a signal ended it
  std::string out, err;
};

class Programs {
 public:
  virtual ~Programs() = default;
  // Starts the program `argv[0]` (a full path) with the arguments that
  // follow, each passed as one argument and never through a shell, with this
  // process's environment and standard streams, and answers it at once.
  // Throws OsError when it cannot be started.
  virtual std::shared_ptr<Process> start(const std::vector<std::string>& argv);
  // `start` with `options`.
  virtual std::shared_ptr<Process> start_with(const std::vector<std::string>& argv,
                                              const StartOptions& options);
  // Runs `argv` as `start` does, with no input, its errors on the null
  // device and its output read whole, in a group of its own; waits for its
  // end, at most `limit` seconds when `limit` > 0, and kills the group at
  // the limit. Throws OsError when it cannot be started.
  virtual Captured run_captured(const std::vector<std::string>& argv, double limit = 0);
  // Starts `argv` quiet, in a session of its own, in the folder `folder`,
  // with no other descriptor of this process open in it, and never waits
  // for it. Throws OsError when it cannot be started (not there, not a
  // program, not allowed).
  virtual void start_detached(const std::vector<std::string>& argv, const std::string& folder);
  // Hands `address` to the desktop's opener (xdg-open) as its one argument.
  // True when the opener ended with 0 or is still running after
  // OPEN_GRACE seconds (some desktops keep it until the program it started
  // ends; it is then collected in the background); false when there is no
  // opener, it cannot be started or it ended with another status.
  virtual bool open_address(const std::string& address);
  // Runs the program `argv[0]` (a full path) as `start` does, with its
  // input empty and its output and error streams captured through pipes,
  // and waits for it to end. Throws OsError when it cannot be started.
  virtual Ran run(const std::vector<std::string>& argv);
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

// Whether a process numbered `pid` runs on this computer now (one of another
// user's counts). A number that names no process cannot be told from one
// that ended. Never throws; false for a number no process can have.
bool process_alive(long pid) noexcept;

// How long open_address waits for the opener's verdict.
inline constexpr double OPEN_GRACE = 3;

Programs& programs();
// Puts `p` in place of the real programs; nullptr puts them back.
void set_programs(Programs* p);

}  // namespace tolmar::platform
