// One request, exactly as asked: the call of a client that speaks to one
// service of its own and wants every failure to itself.
//
// Unlike `fetch`, it tries once, never follows a redirect, keeps no cookie of
// its own (a caller sets the Cookie header by hand and reads the Set-Cookie
// values it is handed back), and goes through the machine's own proxy
// environment (http_proxy, https_proxy, no_proxy), not the proxy the person
// set for downloads. TLS is verified against `certs::context`'s roots.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/net/net.hpp"

namespace tolmar::net {

struct OnceRequest {
  std::string method = "GET";  // GET, POST, or any other verb
  Headers headers{};           // sent as given; a User-Agent here is the one sent
  std::optional<std::string> data{};  // the request body, when there is one
  // Seconds the whole exchange may take, the connection included: a server
  // that keeps sending a byte now and then is cut off at it all the same.
  double timeout = 25;
  std::size_t most = 0;  // the most bytes of the body read (0: any); past it, TooLarge
};

struct OnceAnswer {
  int status = 0;
  std::vector<std::string> set_cookies;  // the values of every Set-Cookie header, in order
  std::string body;
};

// Sends the request to `url` (http or https) and reads the whole answer,
// whatever its status. Throws LinkError (TlsError for TLS) when nothing
// answered or the exchange broke, a body cut short or a head that is not
// HTTP included, past `timeout` in all (a TimeoutError), and for an address
// that is not http or https; TooLarge,
// with nothing more read, for a body past `most`.
OnceAnswer send_once(const std::string& url, const OnceRequest& request);

}  // namespace tolmar::net
