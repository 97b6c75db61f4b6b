#include "tests/support/net_sandbox.hpp"

#include "app/net/certs.hpp"
#include "app/net/net.hpp"

namespace tolmar::test {

NetSandbox::NetSandbox() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    env_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
  }
  net::set_proxy("");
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

}  // namespace tolmar::test
