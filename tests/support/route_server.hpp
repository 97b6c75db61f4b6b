// The whole route chain behind a loopback server on port 0, for tests of
// routes over real sockets: every request carries this run's window key.
// The chain, the pipeline and the key are taken away again at the end.
#pragma once

#include <memory>
#include <string>

#include "tests/support/loopback.hpp"

namespace tolmar::test {

class RouteServer {
 public:
  RouteServer();
  ~RouteServer();
  RouteServer(const RouteServer&) = delete;
  RouteServer& operator=(const RouteServer&) = delete;

  int port() const { return server_->port(); }
  // One request with the key on a fresh connection, and its answer (a
  // failed expectation and an empty answer when none came).
  Answer ask(const std::string& method, const std::string& target, const std::string& body = "");

 private:
  std::unique_ptr<LoopbackServer> server_;
  std::string key_;
};

}  // namespace tolmar::test
