// The network client as a test wants it: no proxy from the environment or
// the settings, no local proxy ports tried after a refusal (so nothing that
// listens on this machine is ever asked), and the carried trust roots, to
// which `trust` can add a certificate made by the test. Everything is put
// back at the end.
#pragma once

#include <memory>
#include <vector>

#include "tests/support/fake_http.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

class NetSandbox {
 public:
  NetSandbox();
  ~NetSandbox();
  NetSandbox(const NetSandbox&) = delete;
  NetSandbox& operator=(const NetSandbox&) = delete;

  // Trusts `cert` (and only it besides the system's roots) from now on.
  void trust(const TestCert& cert);

 private:
  TempDir dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

// Every call's whole-call deadline multiplied by `factor` while it lives, so
// that a test sees a drip cut in seconds, not minutes.
class ShortDeadlines {
 public:
  explicit ShortDeadlines(double factor);
  ~ShortDeadlines();
  ShortDeadlines(const ShortDeadlines&) = delete;
  ShortDeadlines& operator=(const ShortDeadlines&) = delete;
};

// How many connections of this machine to 127.0.0.1:`port` are open from the
// client's side (established, as /proc/net/tcp shows them): what a client
// holds, whatever the server on that port has noticed yet.
int connections_to(int port);

}  // namespace tolmar::test
