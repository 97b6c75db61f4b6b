/*
 * Talks HTTP/1.1 from the client's side at the level of bytes, and runs the server under test on a
 * background thread. Received bytes pass through fill into one buffer, from which answer cuts one
 * response at a time, so the start of a following response stays for the next call. The end of the
 * stream and a reset are kept in flags that the closing checks read.
 */
#include "tests/support/loopback.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>

namespace tolmar::test {
namespace {

// Real time, whatever clock the program under test is given.
double seconds_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

RawClient::RawClient(int port, const std::string& host) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("cannot make a socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot connect to port " + std::to_string(port));
  }
  // With Nagle's algorithm off, a small write does not wait for earlier bytes to be acknowledged,
  // so trickle's single bytes go out as they are written.
  const int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EPIPE counts as a reset too, so after such a send closed_cleanly answers false even if the
      // receiving side saw an orderly end.
      reset_ = reset_ || errno == ECONNRESET || errno == EPIPE;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool RawClient::trickle(std::string_view bytes, double gap) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::duration<double>(gap));
    if (!send(bytes.substr(i, 1))) return false;
  }
  return true;
}

void RawClient::end_sending() { ::shutdown(fd_, SHUT_WR); }

bool RawClient::fill(double until) {
  if (ended_) return false;
  const double left = until - seconds_now();
  if (left <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  // One millisecond is added because the cast rounds down: with 0.0004 s left, poll waits 1 ms
  // instead of returning at once.
  if (::poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) return false;
  char buf[65536];
  const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) {
    reset_ = reset_ || (n < 0 && errno == ECONNRESET);
    // Set for an orderly end and for a receive error alike. Later calls return at once, while
    // bytes already in buf_ can still be taken.
    ended_ = true;
    return false;
  }
  buf_.append(buf, static_cast<std::size_t>(n));
  return true;
}

std::optional<Answer> RawClient::answer(double wait, bool head_only) {
  const double until = seconds_now() + wait;
  std::size_t end;
  while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(until)) return std::nullopt;
  }
  Answer a;
  a.head = buf_.substr(0, end + 4);
  std::size_t line_end = a.head.find("\r\n");
  a.status_line = a.head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code is the three characters from offset 9, so 12 is the least length
  // that holds it; a shorter line leaves the status 0.
  if (a.status_line.size() >= 12) a.status = std::stoi(a.status_line.substr(9, 3));
  // `end` is where the last header's own line break begins, so each find here succeeds. Without
  // headers line_end equals `end` and the loop does not run.
  for (std::size_t pos = line_end + 2; pos < end;) {
    const std::size_t next = a.head.find("\r\n", pos);
    const std::string line = a.head.substr(pos, next - pos);
    const std::size_t colon = line.find(':');
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.erase(0, 1);
    a.headers.emplace_back(line.substr(0, colon), value);
    pos = next + 2;
  }
  buf_.erase(0, end + 4);
  // The interim head is already out of buf_, so the call reads the head after it, with the full
  // `wait` counted anew.
  if (a.status < 200 && a.status >= 100) return answer(wait, head_only);  // an interim answer
  if (head_only) return a;
  if (const auto length = a.header("Content-Length")) {
    const std::size_t n = std::stoul(*length);
    while (buf_.size() < n) {
      // The head has left buf_ by now, so after a timeout here a second call cannot return this
      // same answer.
      if (!fill(until)) return std::nullopt;
    }
    a.body = buf_.substr(0, n);
    buf_.erase(0, n);
  } else {
    // Without a length the body ends with the stream or when the wait runs out, and what has come
    // by then is the body.
    while (fill(until)) {
    }
    a.body.swap(buf_);
  }
  return a;
}

bool RawClient::wait_for(std::string_view text, double wait) {
  const double until = seconds_now() + wait;
  while (buf_.find(text) == std::string::npos) {
    if (!fill(until)) return false;
  }
  return true;
}

bool RawClient::closed(double wait) {
  const double until = seconds_now() + wait;
  while (!ended_) {
    // A false fill means either a timeout or the end of the stream; ended_ tells which.
    if (!fill(until) && !ended_) return false;
  }
  return true;
}

bool RawClient::closed_cleanly(double wait) { return closed(wait) && !reset_; }

// server_ is declared before loop_, so it is set before the thread starts to use it.
LoopbackServer::LoopbackServer(const server::Settings& settings)
    : server_(server::serve(0, "127.0.0.1", settings)),
      loop_([this] { server_->serve_forever(); }) {}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::stop() {
  // A joined thread is no longer joinable, which makes a second stop, or the destructor after one,
  // do nothing.
  if (!loop_.joinable()) return;
  server_->shutdown();
  loop_.join();
  // Closed after the join, so the loop is not still running on the server being closed.
  server_->close();
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    // A thread may end between the listing and this open; it then adds an empty name.
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tolmar::test
