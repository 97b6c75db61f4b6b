/*
 * Stands in for the platform's keyring while an instance lives, keeping secrets in a map. Both
 * find and keep go through enter, which counts the call and waits out a slow mode, then take the
 * lock again to answer and count themselves out. The destructor first unhooks the object, then
 * waits until that running count is zero.
 */
#include "fake_keyring.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/account/file.hpp"

namespace tolmar::test {

FakeKeyring::FakeKeyring(Mode mode) : mode_(mode) {
  platform::set_keyring(this);
  account::detail::forget_key();
}

FakeKeyring::~FakeKeyring() {
  platform::set_keyring(nullptr);
  account::detail::forget_key();
  std::unique_lock hold(lock_);
  idle_.wait(hold, [this] { return running_ == 0; });
}

void FakeKeyring::enter(double limit) {
  Mode mode;
  {
    std::lock_guard hold(lock_);
    ++running_;
    ++calls_;
    mode = mode_;
  }
  // A keyring that takes its time gives up at the caller's limit.
  if (mode == Mode::slow) {
    // Sleeps without the lock, so other calls and set_mode can go on; with slow_for 30 and a limit
    // of 2 it lasts 2 seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(slow_for, limit)));
  }
}


std::optional<std::string> FakeKeyring::find(const std::string& name, double limit) {
  enter(limit);
  std::lock_guard hold(lock_);
  std::optional<std::string> out;
  // Reads the mode after the wait, so a switch to answering during a slow call takes effect for
  // it.
  if (mode_ == Mode::answering) {
    if (auto at = held_.find(name); at != held_.end()) out = at->second;
  }
  --running_;
  idle_.notify_all();
  return out;
}

bool FakeKeyring::keep(const std::string& name, const std::string& secret, double limit) {
  enter(limit);
  std::lock_guard hold(lock_);
  const bool ok = mode_ == Mode::answering;
  if (ok) held_[name] = secret;
  --running_;
  idle_.notify_all();
  return ok;
}

void FakeKeyring::set_mode(Mode mode) {
  {
    std::lock_guard hold(lock_);
    mode_ = mode;
  }
  account::detail::forget_key();
}

std::map<std::string, std::string> FakeKeyring::held() const {
  std::lock_guard hold(lock_);
  return held_;
}

int FakeKeyring::calls() const {
  std::lock_guard hold(lock_);
  return calls_;
}

}  // namespace tolmar::test
