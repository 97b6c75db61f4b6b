// A keyring for the tests: it puts itself in place of the desktop's for its
// life, so no test reaches a real keyring. It answers, refuses, or takes its
// time as told; a slow one gives up at the caller's limit, as the desktop's
// does, and then answers as none.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/platform/keyring.hpp"

namespace tolmar::test {

class FakeKeyring : public platform::Keyring {
 public:
  enum class Mode { answering, refusing, slow };
  explicit FakeKeyring(Mode mode = Mode::answering);
  // Waits for calls still running (a slow answer), then puts the real one back.
  ~FakeKeyring() override;
  FakeKeyring(const FakeKeyring&) = delete;
  FakeKeyring& operator=(const FakeKeyring&) = delete;

  std::optional<std::string> find(const std::string& name, double limit) override;
  bool keep(const std::string& name, const std::string& secret, double limit) override;

  void set_mode(Mode mode);
  // What it holds, by name.
  std::map<std::string, std::string> held() const;
  int calls() const;
  double slow_for = 30;  // seconds a slow answer would take

 private:
  void enter(double limit);
  mutable std::mutex lock_;
  std::condition_variable idle_;
  Mode mode_;
  std::map<std::string, std::string> held_;
  int running_ = 0, calls_ = 0;
};

}  // namespace tolmar::test
