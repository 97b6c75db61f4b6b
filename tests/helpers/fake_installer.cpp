// A stand-in for the program's installer, for the hand-over tests: started
// through a small script that execs it, it writes what it was started with
// as JSON into the record file (its arguments, its working folder, the
// descriptors open in it, whether it leads a session of its own), then, like
// the real installer, waits while the single-instance lock is held, and
// notes whether it got the lock in the end.
//
//   fake_installer --record FILE [--lock FILE] [--wait SECONDS] -- ARGUMENTS...
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
  std::string record, lock;
  double wait = 20;
  int i = 1;
  for (; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--")) {
      ++i;
      break;
    }
    if (i + 1 >= argc) return 2;
    if (!std::strcmp(argv[i], "--record")) record = argv[++i];
    else if (!std::strcmp(argv[i], "--lock")) lock = argv[++i];
    else if (!std::strcmp(argv[i], "--wait")) wait = std::atof(argv[++i]);
    else return 2;
  }
  nlohmann::ordered_json out;
  std::vector<std::string> args(argv + i, argv + argc);
  out["args"] = args;
  char cwd[4096] = {0};
  out["cwd"] = ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
  std::vector<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(d);
  }
  out["fds"] = fds;
  out["own_session"] = ::getsid(0) == ::getpid();
  bool locked = false;
  if (!lock.empty()) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    while (!locked && std::chrono::steady_clock::now() < until) {
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        locked = true;
        ::close(fd);
        break;
      }
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  out["locked"] = locked;
  const std::string tmp = record + ".tmp";
  std::ofstream(tmp) << out.dump() << "\n";
  std::rename(tmp.c_str(), record.c_str());
  return 0;
}
