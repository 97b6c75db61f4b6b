// Talking to the loopback server in tests: a client that writes raw bytes on
// a real socket and reads answers back byte for byte, and a server started
// with serve on port 0 whose loop runs on a thread of the test.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/server/http.hpp"
#include "app/server/server.hpp"

namespace tolmar::test {

// One answer as it came: the head's bytes, the status line, the headers and
// the body (Content-Length bytes; to the end of the stream without one).
struct Answer {
  std::string head;  // status line and headers, up to and with the blank line
  std::string status_line;
  int status = 0;
  http::Headers headers;
  std::string body;
  std::optional<std::string> header(std::string_view name) const {
    return http::header(headers, name);
  }
};

class RawClient {
 public:
  explicit RawClient(int port, const std::string& host = "127.0.0.1");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Writes all of `bytes`; false when the server has closed the connection.
  bool send(std::string_view bytes);
  // Writes `bytes` one at a time with `gap` seconds between them; false once
  // a write fails.
  bool trickle(std::string_view bytes, double gap);
  // Ends the client's sending half; the server sees the end of the stream.
  void end_sending();

  // The next answer, waiting up to `wait` seconds for it; nullopt when the
  // connection ends or the wait runs out first. `head_only`: a HEAD answer,
  // whose Content-Length has no body behind it.
  std::optional<Answer> answer(double wait = 10, bool head_only = false);
  // Whether the server ends the connection within `wait` seconds, with
  // nothing more sent first (bytes that arrive are kept in `extra`).
  bool closed(double wait = 10);
  // The same, and the end was the server's orderly close, not a reset
  // (which can throw away what the server sent before it).
  bool closed_cleanly(double wait = 10);
  // Whether a reset ended the connection, seen by a receive or a send.
  bool was_reset() const { return reset_; }
  // Waits up to `wait` seconds until the bytes not yet taken hold `text`.
  bool wait_for(std::string_view text, double wait = 10);
  // Bytes that came after the last answer.
  const std::string& extra() const { return buf_; }

 private:
  // Reads more into buf_; false at the end of the stream or when `until`
  // (monotonic seconds) has passed.
  bool fill(double until);

  int fd_ = -1;
  bool ended_ = false;
  bool reset_ = false;
  std::string buf_;
};

// serve(0) with `settings`, its loop running on a thread of its own.
class LoopbackServer {
 public:
  explicit LoopbackServer(const server::Settings& settings = {});
  ~LoopbackServer();
  int port() const { return server_->address().port; }
  http::Server& server() { return *server_; }
  // Stops the loop, closes the server and waits for its thread.
  void stop();

 private:
  std::unique_ptr<http::Server> server_;
  std::thread loop_;
};

// Names of the threads of this process now.
std::vector<std::string> thread_names();

}  // namespace tolmar::test
