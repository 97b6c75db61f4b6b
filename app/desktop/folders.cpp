/*
 * Asks for a folder through the desktop's dialog without holding the caller longer than a set
 * time. ask starts a detached thread that runs detail::open and leaves the path or the exception
 * in a shared Answer. It then waits on the Answer's condition variable and turns what it finds
 * into a path, PickerFailed or PickerTimedOut.
 */
#include "app/desktop/folders.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/log/threads.hpp"

namespace tolmar::folders {
namespace {

// What the worker leaves for the waiter. Both hold it, so a worker that
// outlives an abandoned wait still writes into it harmlessly.
struct Answer {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  std::optional<std::string> path;
  std::exception_ptr error;
};

// Lets go of the dialog at the end of open, whatever happens.
struct Released {
  platform::FolderDialog& dialog;
  ~Released() { dialog.release(); }
};

std::mutex g_wait_lock;
std::optional<double> g_wait;

double default_wait() {
  const std::lock_guard hold(g_wait_lock);
  return g_wait.value_or(WAIT);
}

}  // namespace

bool available() { return platform::desktop().can_pick(); }

namespace detail {

std::string open(const std::string& start, const std::string& title, const std::string& ok_label,
                 std::int64_t owner) {
  std::unique_ptr<platform::FolderDialog> dialog = platform::desktop().folder_dialog();
  if (!dialog) throw platform::DialogError("no folder dialog can be made here", 0);
  // Declared after the pointer, so it is destroyed first: release runs while the dialog object
  // still exists.
  const Released release{*dialog};
  dialog->set_options(dialog->options() | platform::FOS_PICKFOLDERS |
                      platform::FOS_FORCEFILESYSTEM | platform::FOS_PATHMUSTEXIST);
  if (!title.empty()) {
    dialog->set_title(title);
    dialog->set_ok_label(ok_label.empty() ? title : ok_label);
  }
  // With an error code, a missing or unreadable start counts as no folder instead of throwing.
  std::error_code ec;
  if (!start.empty() && std::filesystem::is_directory(start, ec)) dialog->set_folder(start);
  if (!dialog->show(static_cast<platform::WindowHandle>(owner))) return "";
  return dialog->result();
}

void set_wait(std::optional<double> seconds) {
  const std::lock_guard hold(g_wait_lock);
  g_wait = seconds;
}

}  // namespace detail

std::string ask(const std::string& start, const std::string& title, const std::string& ok_label,
                std::int64_t owner, std::optional<double> seconds) {
  if (!available()) throw PickerFailed();
  auto answer = std::make_shared<Answer>();
  // Everything is captured by value: after a timeout the worker goes on without ask, whose
  // arguments may be gone by then.
  threads::start("folder-picker", [answer, start, title, ok_label, owner](std::stop_token) {
    std::optional<std::string> path;
    std::exception_ptr error;
    try {
      path = detail::open(start, title, ok_label, owner);
    } catch (...) {
      // An exception does not cross to the waiter by itself, so the Answer carries it.
      error = std::current_exception();
    }
    const std::lock_guard hold(answer->lock);
    answer->path = std::move(path);
    answer->error = error;
    answer->done = true;
    answer->finished.notify_all();
  }).detach();
  std::unique_lock hold(answer->lock);
  // The predicate covers a worker that finished before the wait began, and a wake without cause.
  if (!answer->finished.wait_for(hold,
                                 std::chrono::duration<double>(seconds.value_or(default_wait())),
                                 [&] { return answer->done; })) {
    throw PickerTimedOut();
  }
  if (answer->error) throw PickerFailed(answer->error);
  return answer->path.value_or("");
}

}  // namespace tolmar::folders
