// A scripted web server on 127.0.0.1 for the tests: every outside server the
// program talks to is played by one of these. Each path gets a scripted
// answer (status, headers, body, a delay, a connection cut in the middle of
// the body), a list of answers given in turn, or a handler that looks at the
// request. It counts requests by path and shows how many are being answered
// at once. The TLS variant shows a certificate made at test time.
//
// Requests are matched by their target without the query: "/a/b" for
// "GET /a/b?x=1". A request a proxy receives names the whole address
// ("GET http://127.0.0.1:5000/a"), so a FakeHttp scripted for the path
// "http://127.0.0.1:5000/a" plays an HTTP proxy. A path nothing was scripted
// for answers 404. Each connection carries one request and is then closed.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolmar::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server read it.
struct HttpRequest {
  std::string method, target, path, query, body;
  HeaderList headers;
  // The value of the header `name` (any case); empty when it was not sent.
  std::string header(std::string_view name) const;
};

// One scripted answer.
struct HttpReply {
  HttpReply() = default;
  HttpReply(int status_, std::string body_, HeaderList headers_ = {})
      : status(status_), body(std::move(body_)), headers(std::move(headers_)) {}

  int status = 200;
  std::string body;
  HeaderList headers;  // Content-Length is added unless given here or `no_length`
  double delay = 0;    // seconds of silence before the status line
  // Send only this many bytes of the body (the whole length still announced),
  // then close the connection.
  std::optional<std::size_t> cut_after;
  bool no_length = false;  // announce no length; the closed connection ends the body
  // Given: after the head, the body goes out one byte at a time, this many
  // seconds apart (a server or proxy that trickles), until the client leaves.
  double drip = 0;
};

// The answer of a server that honours "Range: bytes=<from>-" for `whole`:
// 206 with the rest, 416 for a start at or past the end, else 200 with all.
HttpReply range_reply(const std::string& whole, const HttpRequest& request);
// A redirect with the status `status` to `location`.
HttpReply redirect_to(const std::string& location, int status = 302);

// A certificate and its private key (PEM), self-signed, valid for `names`
// (IP addresses and host names), made at test time.
struct TestCert {
  std::string cert_pem, key_pem;
};
TestCert make_cert(const std::vector<std::string>& names = {"127.0.0.1", "localhost"});

class FakeHttp {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  FakeHttp();                              // http
  explicit FakeHttp(const TestCert& tls);  // https, showing `tls`
  ~FakeHttp();
  FakeHttp(const FakeHttp&) = delete;
  FakeHttp& operator=(const FakeHttp&) = delete;

  int port() const;
  // "http://127.0.0.1:<port>" (https for the TLS variant) followed by `path`.
  std::string url(std::string_view path = "/") const;

  // Every request of `path` gets `reply`.
  void on(const std::string& path, HttpReply reply);
  // The requests of `path` get the replies in turn; the last one repeats.
  void on(const std::string& path, std::vector<HttpReply> replies);
  void on(const std::string& path, Handler handler);
  // Every request of a path nothing else was scripted for goes to `handler`
  // (instead of the 404).
  void otherwise(Handler handler);

  // How many requests of `path` arrived (each counted as soon as it was read).
  int count(const std::string& path) const;
  int total() const;
  // How many requests are being answered now, and the most there were at once.
  int in_flight() const;
  int most_in_flight() const;
  std::vector<HttpRequest> requests() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::string scheme_;
  struct Server;
  std::unique_ptr<Server> server_;  // last: stopped first
};

}  // namespace tolmar::test
