// A listening socket on 127.0.0.1 (a free port chosen by the system) that
// hands each connection to its own thread: the ground the fake servers of the
// tests stand on.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolmar::test {

class Loopback {
 public:
  // `serve` runs once per connection, on a thread of its own, and owns the
  // socket it is given (it closes it with close_connection).
  using Serve = std::function<void(Loopback& self, int fd)>;
  explicit Loopback(Serve serve);
  // Stops listening, cuts the connections still open and waits for their threads.
  ~Loopback();
  Loopback(const Loopback&) = delete;
  Loopback& operator=(const Loopback&) = delete;

  int port() const { return port_; }
  bool stopping() const { return stopping_.load(); }
  // Sleeps `seconds`, in short steps, ending early when the server stops.
  void nap(double seconds) const;
  // Closes a connection `serve` was given.
  void close_connection(int fd);

 private:
  void accept_loop();

  Serve serve_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::set<int> open_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 that nothing listens on (taken and let go at once).
int closed_port();

// Reads exactly `n` bytes; false when the peer closed first.
bool read_exactly(int fd, void* into, std::size_t n);
// Writes all of `data`; false when the peer went away.
bool write_all(int fd, const void* data, std::size_t n);

}  // namespace tolmar::test
