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

}  // namespace tolmar::test
