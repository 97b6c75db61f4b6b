/*
 * Runs a threaded TCP server on the loopback address and gives its connection handlers blocking
 * reads and writes of whole buffers. One thread accepts and starts a worker per connection; the
 * set of open sockets and the list of workers are shared under one mutex. Stopping has a fixed
 * order: the flag ends the accept loop, open sockets are shut down to wake blocked workers, and
 * then the workers are joined.
 */
#include "tests/support/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <stdexcept>

namespace tolmar::test {
namespace {

int listen_on_loopback(int& port) {
  // A peer that goes away must not end the test process by its signal.
  std::signal(SIGPIPE, SIG_IGN);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make a socket");
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 is a request for a free port; getsockname below writes the one given back into `addr`.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

Loopback::Loopback(Serve serve) : serve_(std::move(serve)) {
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

Loopback::~Loopback() {
  stopping_ = true;
  // Joined first, so that nothing is added to workers_ while the loop below walks it without the
  // lock.
  if (acceptor_.joinable()) acceptor_.join();
  {
    std::lock_guard lock(lock_);
    // Shut down but not closed: a blocked recv returns, and the worker still closes its own
    // descriptor. That takes this same lock in close_connection, so the joins must wait until it
    // is released.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread& t : workers_) {
    if (t.joinable()) t.join();
  }
  ::close(listen_fd_);
}

void Loopback::accept_loop() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop see stopping_ even when no client connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(lock_);
    // Entered while the lock is held, so a worker that finishes at once waits in close_connection
    // and then finds its descriptor here.
    open_.insert(fd);
    workers_.emplace_back([this, fd] { serve_(*this, fd); });
  }
}

void Loopback::close_connection(int fd) {
  {
    std::lock_guard lock(lock_);
    // Erased before the close: once closed, the number may be given to a new connection, and a
    // late erase would drop that one's entry.
    open_.erase(fd);
  }
  ::close(fd);
}

void Loopback::nap(double seconds) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int closed_port() {
  int port = 0;
  const int fd = listen_on_loopback(port);
  ::close(fd);
  return port;
}

bool read_exactly(int fd, void* into, std::size_t n) {
  auto* at = static_cast<char*>(into);
  while (n > 0) {
    const ssize_t got = ::recv(fd, at, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n) {
  const auto* at = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t put = ::send(fd, at, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    at += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace tolmar::test
