/*
 * Puts up the program's routes behind a loopback server and talks to it in hand-written HTTP over
 * a new socket for each request. The constructor and the destructor change state shared by the
 * whole process, so two of these objects cannot usefully live at once.
 */
#include "tests/support/routed.hpp"

#include <gtest/gtest.h>

#include "app/routes/routes.hpp"

namespace tolmar::test {

RoutedServer::RoutedServer(const server::Settings& settings) {
  server::install_routes();
  server_ = std::make_unique<LoopbackServer>(settings);
  key_ = server::api_key();
}

RoutedServer::~RoutedServer() {
  // The server goes first, so that it is not left serving while the pipeline, routes and key are
  // taken away.
  server_.reset();
  server::set_pipeline(nullptr);
  server::detail::clear_routes();
  server::detail::reset_key();
}

std::string RoutedServer::request(const std::string& method, const std::string& target,
                                  const std::string& body, const std::string& headers,
                                  bool with_key) const {
  // Lines in `headers` must each end in CRLF, because the key line or the blank line follows them
  // directly.
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                  "\r\n" + headers;
  if (with_key) r += "X-Tolmar-Key: " + key_ + "\r\n";
  // A POST without a body still says Content-Length: 0; a GET without one says nothing.
  if (!body.empty() || method == "POST")
    r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

Answer RoutedServer::ask(const std::string& method, const std::string& target,
                         const std::string& body, const std::string& headers, bool with_key) {
  RawClient c(port());
  c.send(request(method, target, body, headers, with_key));
  auto a = c.answer(20, method == "HEAD");
  EXPECT_TRUE(a) << method << " " << target;
  if (a && method == "HEAD") {
    c.closed(0.2);
    EXPECT_TRUE(c.extra().empty()) << "a HEAD answer carries no body: " << target;
  }
  return a ? *a : Answer{};
}

}  // namespace tolmar::test
