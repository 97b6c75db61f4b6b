// The hand-over to a checked installer: let go of the single-instance name,
// start the installer detached in its own folder, and end this process a
// moment later so that the installer can replace it.
//
// The installer waits while the single-instance name is held, and installs
// into the folder its "/DIR=" argument names; without one it offers its own
// default folder.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/platform/folders.hpp"
#include "app/platform/programs.hpp"
#include "app/profile/paths.hpp"
#include "app/update/update.hpp"

namespace tolmar::update {
namespace {

namespace fs = std::filesystem;

// The program's install folder had these names before; a copy still in one
// of them inside the per-user programs folder goes to the installer's own
// default folder, which is the point of moving it.
constexpr std::string_view EARLIER_NAMES[] = {"quorvant", "brevant"};
constexpr std::string_view PROGRAMS = "Programs";

std::mutex g_lock;
std::function<bool()> g_release, g_reclaim;
std::function<void()> g_exit;

bool call(const std::function<bool()>& hook) noexcept {
  try {
    return hook ? hook() : false;
  } catch (...) {
    return false;
  }
}

// A copy of one of the hooks, taken under the lock.
std::function<bool()> hook(const std::function<bool()>& which) {
  std::lock_guard hold(g_lock);
  return which;
}

// A path compared the way this system compares paths: as written.
std::string as_compared(const fs::path& p) { return p.lexically_normal().string(); }

}  // namespace

namespace detail {

std::vector<std::string> setup_arguments(bool frozen, const std::string& exe,
                                         const std::optional<std::string>& local_app_data) {
  if (!frozen || exe.empty()) return {};
  std::error_code ec;
  fs::path here = fs::absolute(fs::path(exe), ec).lexically_normal().parent_path();
  if (ec || here.empty()) return {};
  if (!fs::is_directory(here, ec)) return {};
  const fs::path programs = fs::path(local_app_data.value_or("")) / PROGRAMS;
  const std::string last = text::lower(here.filename().string());
  const bool earlier = std::find(std::begin(EARLIER_NAMES), std::end(EARLIER_NAMES), last) !=
                       std::end(EARLIER_NAMES);
  if (earlier && as_compared(here.parent_path()) == as_compared(programs)) return {};
  return {"/DIR=" + here.string()};
}

void use_exit(std::function<void()> exit) {
  std::lock_guard hold(g_lock);
  g_exit = std::move(exit);
}

}  // namespace detail

void use_name_hooks(std::function<bool()> release, std::function<bool()> reclaim) {
  std::lock_guard hold(g_lock);
  g_release = std::move(release);
  g_reclaim = std::move(reclaim);
}

bool release_the_name() noexcept {
  try {
    return call(hook(g_release));
  } catch (...) {
    return false;
  }
}

bool claim_the_name_again() noexcept {
  try {
    return call(hook(g_reclaim));
  } catch (...) {
    return false;
  }
}

std::vector<std::string> setup_arguments() {
  const char* local = std::getenv("LOCALAPPDATA");
  std::string exe;
  std::error_code ec;
  exe = fs::read_symlink("/proc/self/exe", ec).string();
  return detail::setup_arguments(paths::FROZEN, ec ? std::string() : exe,
                                 local ? std::optional<std::string>(local) : std::nullopt);
}

bool start_installer(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
  release_the_name();
  std::vector<std::string> argv = {path};
  for (std::string& a : setup_arguments()) argv.push_back(std::move(a));
  std::string folder = fs::path(path).parent_path().string();
  try {
    platform::programs().start_detached(argv, folder);
  } catch (...) {
    claim_the_name_again();
    return false;
  }
  return true;
}

void stand_down(double after) {
  std::function<void()> exit;
  {
    std::lock_guard hold(g_lock);
    exit = g_exit;
  }
  // Let go of at once: nothing waits for it or stops it, since ending
  // everything is its whole job.
  threads::start("stand-down", [after, exit](std::stop_token) {
    std::this_thread::sleep_for(std::chrono::duration<double>(after));
    if (exit) {
      exit();
      return;
    }
    // No exit handlers, no other thread waited for: the window's own thread
    // never ends while the window is up. The event log is closed first, so
    // the next start does not take this run for one that broke off.
    log::mark_closed();
    ::_exit(0);
  }).detach();
}

}  // namespace tolmar::update
