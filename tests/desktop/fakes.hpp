// A desktop for the folder picker's and the clipboard's tests: a scripted
// folder dialog that records every call in order, and a clipboard that
// refuses what a test says and records what it was given.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/dialogs.hpp"

namespace tolmar::test {

// What the scripted dialog does, shared by the dialogs it makes.
struct DialogScript {
  // Guards the fields below once a dialog runs on a worker thread while the test looks on.
  std::mutex lock;
  std::vector<std::string> calls;  // "options", "set_options 2080", "title x", ...
  std::uint32_t own_options = 0;
  // Compared with the first word of a call, so "title" matches "title x". An empty string makes no
  // call fail.
  std::string fails_at;  // the call that throws, e.g. "show"
  bool cancel = false;
  std::string choice;
  // A show waits until `go` is set (with `held` true), then answers.
  bool held = false, go = false;
  std::condition_variable released;
  int made = 0, freed = 0;

  void note(const std::string& call) {
    const std::lock_guard hold(lock);
    calls.push_back(call);
  }
  void let_go() {
    // `go` changes under the lock, so a `show` between testing it and falling asleep cannot miss
    // the wake-up.
    const std::lock_guard hold(lock);
    go = true;
    released.notify_all();
  }
  // Returns a copy, which the caller can walk through while a dialog goes on adding calls.
  std::vector<std::string> seen() {
    const std::lock_guard hold(lock);
    return calls;
  }
};

// Plays one dialog by the shared script. It co-owns the script, so a dialog left open on a worker
// thread can outlive the FakeDesktop that made it.
class ScriptedDialog : public platform::FolderDialog {
 public:
  explicit ScriptedDialog(std::shared_ptr<DialogScript> s) : s_(std::move(s)) {}
  std::uint32_t options() override {
    step("options");
    return s_->own_options;
  }
  void set_options(std::uint32_t o) override { step("set_options " + std::to_string(o)); }
  void set_title(const std::string& t) override { step("title " + t); }
  void set_ok_label(const std::string& l) override { step("ok " + l); }
  void set_folder(const std::string& p) override { step("folder " + p); }
  bool show(platform::WindowHandle owner) override {
    step("show " + std::to_string(owner));
    // Taken after `step` has returned, because `step` locks the same mutex and it is not
    // recursive.
    std::unique_lock hold(s_->lock);
    if (s_->held) s_->released.wait(hold, [&] { return s_->go; });
    return !s_->cancel;
  }
  std::string result() override {
    step("result");
    return s_->choice;
  }
  void release() noexcept override {
    // Uses `note` and not `step`: a release is recorded but cannot be scripted to throw, which
    // `noexcept` would turn into termination.
    s_->note("release");
    const std::lock_guard hold(s_->lock);
    ++s_->freed;
  }

 private:
  void step(const std::string& call) {
    // Recorded before the check, so a call that throws still appears in the list.
    s_->note(call);
    // "title x" gives "title". "options" has no space, so `find` answers npos and the whole string
    // is taken.
    const std::string name = call.substr(0, call.find(' '));
    const std::lock_guard hold(s_->lock);
    if (name == s_->fails_at)
      throw platform::DialogError("the dialog refused " + name, -2147467259);
  }
  std::shared_ptr<DialogScript> s_;
};

class FakeClipboard : public platform::Clipboard {
 public:
  bool open() override {
    ++opens;
    // Failed tries count too: with `busy_for` at 3, the fourth open is the first to succeed.
    if (opens <= busy_for) return false;
    is_open = true;
    return true;
  }
  bool empty() override {
    ++empties;
    set_now.clear();
    return true;
  }
  std::uint32_t register_format(const std::string& name) override {
    // 0 stands for a refused name, and no number is stored for it.
    if (refuse_names.count(name)) return 0;
    if (name == "explode") throw std::runtime_error("no");
    const auto it = numbers.find(name);
    if (it != numbers.end()) return it->second;
    // The right side is evaluated before the new entry exists, so on a fresh board the first name
    // gets 0xC000 and the second 0xC001. A name asked for again keeps its number.
    return numbers[name] = 0xC000 + static_cast<std::uint32_t>(numbers.size());
  }
  bool set(std::uint32_t format, std::string payload) override {
    if (throw_on_set == format) throw std::logic_error("the payload went wrong");
    if (refuse_formats.count(format)) return false;
    set_now[format] = std::move(payload);
    return true;
  }
  void close() override {
    ++closes;
    is_open = false;
  }
  int busy_for = 0;  // the first this many opens fail
  int opens = 0, empties = 0, closes = 0;
  bool is_open = false;
  std::set<std::string> refuse_names;
  std::set<std::uint32_t> refuse_formats;
  std::uint32_t throw_on_set = 0xFFFFFFFF;
  std::map<std::string, std::uint32_t> numbers;
  std::map<std::uint32_t, std::string> set_now;
};

class FakeDesktop : public platform::Desktop {
 public:
  // The registration is a raw pointer, taken back in the destructor. Keep one FakeDesktop alive at
  // a time, since the end of either one clears the registration.
  FakeDesktop() { platform::set_desktop(this); }
  ~FakeDesktop() override { platform::set_desktop(nullptr); }
  bool can_pick() override { return picks; }
  std::unique_ptr<platform::FolderDialog> folder_dialog() override {
    {
      const std::lock_guard hold(script->lock);
      // Counted before the null answer below, so `made` also includes requests that got no dialog.
      ++script->made;
    }
    if (no_dialog) return nullptr;
    return std::make_unique<ScriptedDialog>(script);
  }
  platform::Clipboard* clipboard() override { return has_clipboard ? &board : nullptr; }

  bool picks = true, no_dialog = false, has_clipboard = true;
  std::shared_ptr<DialogScript> script = std::make_shared<DialogScript>();
  FakeClipboard board;
};

}  // namespace tolmar::test
