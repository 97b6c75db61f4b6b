// A small SOCKS5 proxy on 127.0.0.1 for the tests: it takes CONNECT requests
// (an IPv4 or IPv6 address, or a name it looks up itself), optionally asks
// for a user name and password first, and relays the bytes both ways.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolmar::test {

class FakeSocks5 {
 public:
  // With a login, only a client that names that user and password is carried.
  explicit FakeSocks5(std::optional<std::pair<std::string, std::string>> login = std::nullopt);
  ~FakeSocks5();
  FakeSocks5(const FakeSocks5&) = delete;
  FakeSocks5& operator=(const FakeSocks5&) = delete;

  int port() const;
  // "<scheme>://127.0.0.1:<port>".
  std::string url(std::string_view scheme = "socks5") const;
  // The targets carried so far, as "host:port" (a name as the client sent it).
  std::vector<std::string> targets() const;
  // How many clients were turned away for a wrong login.
  int refused() const;

  struct State;  // what the connections share

 private:
  std::shared_ptr<State> state_;
  struct Server;
  std::unique_ptr<Server> server_;  // last: stopped first
};

}  // namespace tolmar::test
