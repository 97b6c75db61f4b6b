// Loopback ports for tests that must not meet the program's own ports or
// each other: a run of ports free right now, and a port held by the test.
#pragma once

namespace tolmar::test {

// A socket bound to 127.0.0.1:`port` (listening when asked), holding the
// port for its life.
class HeldPort {
 public:
  explicit HeldPort(int port, bool listening = false);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  void release();
  bool ok() const { return ok_; }

 private:
  int fd_;
  bool ok_ = false;
};

// The first of `n` ports in a row that can all be bound now, between 30000
// and 59000.
int free_run(int n);

}  // namespace tolmar::test
