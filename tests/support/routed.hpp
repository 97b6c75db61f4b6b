// A loopback server with every route of the program in its chain, and one
// request at a time on a fresh connection with this run's key: for tests of
// the /api/ routes over real sockets.
#pragma once

#include <memory>
#include <string>

#include "tests/support/loopback.hpp"

namespace tolmar::test {

class RoutedServer {
 public:
  // Installs the routes and starts serving on a port of the system's choice,
  // with the connections' timings `settings`.
  explicit RoutedServer(const server::Settings& settings = {});
  // Stops serving, takes the pipeline away, drops the routes and the key.
  ~RoutedServer();
  RoutedServer(const RoutedServer&) = delete;
  RoutedServer& operator=(const RoutedServer&) = delete;

  int port() const { return server_->port(); }
  http::Server& server() { return server_->server(); }
  const std::string& key() const { return key_; }

  // `method` `target` with `body` (a Content-Length for every POST), the
  // header lines `headers` and, unless `with_key` is false, this run's key;
  // the answer, or an empty one after a failed expectation. A HEAD answer is
  // read without a body, and any bytes that follow it fail the test.
  Answer ask(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& headers = "", bool with_key = true);
  // The bytes of that request.
  std::string request(const std::string& method, const std::string& target,
                      const std::string& body = "", const std::string& headers = "",
                      bool with_key = true) const;

 private:
  std::unique_ptr<LoopbackServer> server_;
  std::string key_;
};

}  // namespace tolmar::test
