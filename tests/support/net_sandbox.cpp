/*
 * Puts the network client's process-wide settings into a known state for the life of an object,
 * and counts connections from the kernel's TCP table. The destructors set fixed values instead of
 * the ones found on entry, so when two sandboxes overlap, the first to end also undoes the other's
 * settings.
 */
#include "tests/support/net_sandbox.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include "app/net/certs.hpp"
#include "app/net/net.hpp"

namespace tolmar::test {

NetSandbox::NetSandbox() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  net::set_proxy("");
  // An empty list is not the same as nullopt: it overrides the local ports with none, while the
  // destructor's nullopt lifts the override.
  net::detail::use_local_proxies(std::vector<std::pair<int, std::string>>{});
  certs::detail::use_bundle(std::nullopt);
}

NetSandbox::~NetSandbox() {
  net::set_proxy("");
  net::detail::use_local_proxies(std::nullopt);
  certs::detail::use_bundle(std::nullopt);
}

void NetSandbox::trust(const TestCert& cert) {
  put_file(dir_ / "roots.pem", cert.cert_pem);
  certs::detail::use_bundle(dir_ / "roots.pem");
}

ShortDeadlines::ShortDeadlines(double factor) { net::detail::scale_deadlines(factor); }
ShortDeadlines::~ShortDeadlines() { net::detail::scale_deadlines(std::nullopt); }

int connections_to(int port) {
  // A row: "sl local_address rem_address st ...", addresses as HEX_IP:HEX_PORT,
  // the state 01 for an established connection.
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  int n = 0;
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state;
    row >> slot >> local >> remote >> state;
    const std::size_t colon = remote.find(':');
    if (colon == std::string::npos || state != "01") continue;
    // Ports are in hexadecimal: 1F90 is 8080. Comparing the remote side leaves out the server's
    // end of the same connection, which has the port as its local address.
    if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port) ++n;
  }
  return n;
}

}  // namespace tolmar::test
