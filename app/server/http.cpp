#include "app/server/http.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <thread>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/platform/memory.hpp"
#include "app/platform/send_file.hpp"
#include "app/server/byte_scan.hpp"

namespace tolmar::http {
namespace {

// Empties an answer's head however its sending ends; the room stays for the
// next answer.
struct Emptied {
  std::string& head;
  ~Emptied() { head.clear(); }
};

std::string kind_of_lost(int err) {
  switch (err) {
    case EPIPE:
      return "BrokenPipe";
    case ECONNABORTED:
      return "ConnectionAborted";
    default:
      return "ConnectionReset";
  }
}

constexpr std::size_t RECEIVE_PIECE = 65536;

// What a socket's address says, as text and a port.
Endpoint endpoint_of(const sockaddr_storage& addr) {
  Endpoint out;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    out.port = ntohs(a.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
    ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    out.port = ntohs(a.sin6_port);
  }
  out.host = text;
  return out;
}

void set_timeout(int fd, double seconds) {
  timeval tv{};
  if (seconds > 0) {
    tv.tv_sec = static_cast<time_t>(seconds);
    tv.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Whether `s` holds a CR, an LF or a NUL: only words with a byte below 14
// are looked at closely.
bool holds_line_break(std::string_view s) {
  return detail::any_byte(
      s, [](std::uint64_t w) { return detail::below(w, 14) != 0; },
      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// A line for the logs: the request's bytes with control characters and
// broken UTF-8 made visible, never able to move a terminal's cursor.
std::string printable(std::string_view bytes) {
  std::string out;
  for (const char c : text::decode_lossy(bytes)) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static constexpr char HEX[] = "0123456789abcdef";
      out += "\\x";
      out.push_back(HEX[u >> 4]);
      out.push_back(HEX[u & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

// ---- Faults ----------------------------------------------------------------

TimedOut::TimedOut(const std::string& what)
    : OsError("TimedOut", ETIMEDOUT, what, std::nullopt, std::nullopt, 0) {}

ConnectionLost::ConnectionLost(int err, const std::string& what)
    : OsError(kind_of_lost(err), err, what, std::nullopt, std::nullopt, 0) {}

void throw_socket_error(const std::string& what) {
  const int err = errno;
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
      throw TimedOut("timed out");
    case ECONNRESET:
    case EPIPE:
    case ECONNABORTED:
    case ENOTCONN:
      throw ConnectionLost(err == ENOTCONN ? ECONNRESET : err, what);
    default:
      throw OsError(err, what);
  }
}

// ---- Sockets ---------------------------------------------------------------

Socket::Socket(int fd) noexcept : fd_(fd), since_(clock::monotonic()) {}

Socket::~Socket() { close(); }

bool Socket::begin_request() noexcept {
  int idle = IDLE;
  return phase_.compare_exchange_strong(idle, BUSY) || idle == BUSY;
}

void Socket::end_request() noexcept {
  since_.store(clock::monotonic());
  int busy = BUSY;
  phase_.compare_exchange_strong(busy, IDLE);
}

bool Socket::cut_if_idle() noexcept {
  int idle = IDLE;
  if (!phase_.compare_exchange_strong(idle, CUT)) return false;
  shutdown();
  return true;
}

void Socket::shutdown() noexcept {
  std::lock_guard l(lock_);
  const int fd = fd_.load();
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void Socket::close() noexcept {
  std::lock_guard l(lock_);
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::string_view reason(int code) {
  static constexpr std::pair<int, std::string_view> REASONS[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {411, "Length Required"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [c, text] : REASONS) {
    if (c == code) return text;
  }
  return "";
}

std::string http_date(double t) { return std::string(spelled_date(t)); }

std::string_view spelled_date(double t) {
  static constexpr const char* DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = static_cast<std::time_t>(std::floor(t));
  // Every answer of a second carries the same date: it is spelled once.
  thread_local std::time_t spelled_at = 0;
  thread_local std::string spelled;
  if (secs == spelled_at && !spelled.empty()) return spelled;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[tm.tm_wday % 7],
                tm.tm_mday, MONTHS[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  spelled_at = secs;
  spelled = buf;
  return spelled;
}

// ---- The request handler -------------------------------------------------

RequestHandler::RequestHandler(Connection connection) : connection_(std::move(connection)) {}

void RequestHandler::handle() {
  close_connection_ = true;
  try {
    handle_one_request();
    while (!close_connection_) {
      socket()->end_request();
      handle_one_request();
    }
  } catch (const ConnectionLost& e) {
    log_message(std::string("the connection ended: ") + e.what());
  } catch (const TimedOut& e) {
    log_message(std::string("Request timed out: ") + e.what());
  } catch (const std::exception& e) {
    const std::string line = "a request from " + client_address().host + ":" +
                             std::to_string(client_address().port) + " failed: " + kind_of(e) +
                             ": " + e.what();
    std::fputs((log::scrub(printable(line)) + "\n").c_str(), stderr);
  } catch (...) {
    std::fputs("a request failed with an unknown fault\n", stderr);
  }
  if (linger_) linger();
}

void RequestHandler::handle_one_request() {
  // The last head's room goes to the parser; head_ stays empty until a head is whole.
  HeadParser parser(std::move(head_));
  head_ = Head{};
  request_line_.clear();
  out_.clear();
  sending_ = false;
  try {
    bool ended = false;
    bool begun = false;
    while (parser.state() == HeadParser::State::More) {
      if (in_pos_ < in_.size()) {
        if (!begun) {
          begun = true;
          head_begins();
        }
        in_pos_ += parser.feed(std::string_view(in_).substr(in_pos_));
        if (in_pos_ == in_.size()) {
          in_.clear();
          in_pos_ = 0;
        }
        continue;
      }
      char buf[8192];
      ssize_t n;
      do {
        n = ::recv(socket()->fd(), buf, sizeof buf, 0);
      } while (n < 0 && errno == EINTR);
      if (n < 0) throw_socket_error("cannot read the request");
      if (n == 0) {
        ended = true;
        break;
      }
      in_.assign(buf, static_cast<std::size_t>(n));
      in_pos_ = 0;
    }
    if (ended) {
      // The caller closed its end. Half a head is never served: with no way
      // to know what the rest would have said, the connection just ends.
      if (parser.started()) log_message("the request ended before its headers did");
      close_connection_ = true;
      return;
    }
    if (!socket()->begin_request()) {
      // The server cut this idle connection to make room just as its head
      // came whole: it is not served, as though the cut had come first.
      close_connection_ = true;
      return;
    }
    if (parser.state() == HeadParser::State::Failed) {
      request_line_ = parser.raw_request_line();
      close_connection_ = true;
      send_error(parser.status(), parser.problem());
      return;
    }
    head_ = std::move(parser.head());
    request_line_.append(head_.method)
        .append(" ")
        .append(head_.target)
        .append(" ")
        .append(head_.version);

    close_connection_ = head_.minor < 1;
    if (const std::string* conn = find_header("Connection")) {
      bool close = false, keep = false;
      std::size_t start = 0;
      const std::string& v = *conn;
      while (start <= v.size()) {
        std::size_t comma = v.find(',', start);
        if (comma == std::string::npos) comma = v.size();
        const std::string token =
            text::lower(text::trim(std::string_view(v).substr(start, comma - start)));
        if (token == "close") close = true;
        if (token == "keep-alive") keep = true;
        start = comma + 1;
      }
      if (close) {
        close_connection_ = true;
      } else if (keep) {
        close_connection_ = false;
      }
    }

    if (head_.method == "GET") {
      do_get();
    } else if (head_.method == "HEAD") {
      do_head();
    } else if (head_.method == "POST") {
      do_post();
    } else {
      send_error(501, "Unsupported method ('" + head_.method + "')");
    }
  } catch (const TimedOut& e) {
    log_message(std::string("Request timed out: ") + e.what());
    close_connection_ = true;
  }
}

void RequestHandler::do_get() { send_error(501, "Unsupported method ('GET')"); }
void RequestHandler::do_head() { send_error(501, "Unsupported method ('HEAD')"); }
void RequestHandler::do_post() { send_error(501, "Unsupported method ('POST')"); }

void RequestHandler::log_message(std::string_view) {}

std::string RequestHandler::recv_some(std::size_t max) {
  if (max == 0) return {};
  if (in_pos_ < in_.size()) {
    const std::size_t n = std::min(max, in_.size() - in_pos_);
    std::string out = in_.substr(in_pos_, n);
    in_pos_ += n;
    if (in_pos_ == in_.size()) {
      in_.clear();
      in_pos_ = 0;
    }
    return out;
  }
  std::string out(std::min(max, RECEIVE_PIECE), '\0');
  ssize_t n;
  do {
    n = ::recv(socket()->fd(), out.data(), out.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw_socket_error("cannot read the request body");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::size_t RequestHandler::recv_into(char* into, std::size_t max) {
  if (max == 0) return 0;
  if (in_pos_ < in_.size()) {
    const std::size_t n = std::min(max, in_.size() - in_pos_);
    std::memcpy(into, in_.data() + in_pos_, n);
    in_pos_ += n;
    if (in_pos_ == in_.size()) {
      in_.clear();
      in_pos_ = 0;
    }
    return n;
  }
  ssize_t n;
  do {
    n = ::recv(socket()->fd(), into, max, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) throw_socket_error("cannot read the request body");
  return static_cast<std::size_t>(n);
}

void RequestHandler::send_response(int code) {
  sending_ = false;  // a new answer, with a time of its own
  if (logging()) log_message("\"" + printable(request_line_) + "\" " + std::to_string(code));
  // The head is put together in out_, which keeps its room from answer to answer.
  char number[16];
  out_.assign("HTTP/1.1 ");
  out_.append(number, std::to_chars(number, number + sizeof number, code).ptr);
  out_ += ' ';
  out_.append(reason(code));
  out_ += "\r\n";
  send_header("Server", server_version());
  send_header("Date", spelled_date(clock::now()));
}

void RequestHandler::send_header(std::string_view name, std::string_view value) {
  for (const std::string_view part : {name, value}) {
    if (holds_line_break(part)) {
      throw Error("HeaderError", "a header may not hold a line break: " + std::string(name));
    }
  }
  // The line in one piece at the end of the head, which keeps its room.
  const std::size_t at = out_.size();
  out_.resize(at + name.size() + value.size() + 4);
  char* p = out_.data() + at;
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = ':';
  *p++ = ' ';
  std::memcpy(p, value.data(), value.size());
  p += value.size();
  *p++ = '\r';
  *p = '\n';
  if (same_name(name, "Connection")) {
    const std::string v = text::lower(text::trim(value));
    if (v == "close") close_connection_ = true;
    if (v == "keep-alive") close_connection_ = false;
  }
}

void RequestHandler::end_headers(std::string_view body) {
  out_ += "\r\n";
  const Emptied emptied{out_};
  send_all(out_, body);
}

void RequestHandler::end_headers(const FileBytes& body) {
  if (body.length <= 0) return end_headers();
  if (body.length <= SMALL_FILE_ANSWER) return end_headers_read(body);
  out_ += "\r\n";
  const Emptied emptied{out_};
  // The answer's time counts the file's bytes from its first write on.
  budget(body.length);
  send_all(out_, {}, true);
  send_file(body);
}

void RequestHandler::end_headers_read(const FileBytes& body) {
  // Read into room this connection's thread keeps, then sent with the head
  // in one write: for so few bytes the file path's switches of the socket's
  // mode cost more than the copy.
  thread_local const std::unique_ptr<char[]> room(new char[SMALL_FILE_ANSWER]);
  std::int64_t got = 0;
  int failed = 0;
  while (got < body.length) {
    const ssize_t n =
        ::pread(body.fd, room.get() + got, static_cast<std::size_t>(body.length - got),
                static_cast<off_t>(body.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = errno;
    if (n <= 0) break;
    got += n;
  }
  const std::string_view bytes(room.get(), static_cast<std::size_t>(got));
  if (got == body.length) return end_headers(bytes);
  // The file is shorter than the head said, or could not be read: what
  // there is goes out and the connection ends, as the file path ends it, so
  // the caller never takes what came as whole.
  out_ += "\r\n";
  const Emptied emptied{out_};
  send_all(out_, bytes);
  broke();
  throw OsError(failed != 0 ? failed : EIO, failed != 0 ? "cannot read the answer's file"
                                                        : "the file ended before its answer did");
}

void RequestHandler::write(std::string_view bytes) { send_all(bytes); }

void RequestHandler::send_error(int code, std::string_view message) {
  if (logging()) log_message("code " + std::to_string(code) + ", message " + printable(message));
  close_connection_ = true;
  std::string body = std::to_string(code) + " " + std::string(reason(code));
  if (!message.empty()) body += ": " + printable(message);
  body += "\n";
  send_response(code);
  send_header("Connection", "close");
  send_header("Content-Type", "text/plain; charset=utf-8");
  send_header("Content-Length", std::to_string(body.size()));
  end_headers(head_.method == "HEAD" ? std::string_view() : std::string_view(body));
}

void RequestHandler::continue_if_asked() {
  const auto expect = header("Expect");
  if (head_.minor >= 1 && expect && text::lower(*expect) == "100-continue") {
    send_all("HTTP/1.1 100 Continue\r\n\r\n");
  }
}

void RequestHandler::leave_body_unread() {
  close_connection_ = true;
  linger_ = true;
}

bool RequestHandler::readable_within(double seconds) {
  if (in_pos_ < in_.size()) return true;
  pollfd p{socket()->fd(), POLLIN, 0};
  const int ms = static_cast<int>(std::ceil(std::max(0.0, seconds) * 1000));
  int n;
  do {
    n = ::poll(&p, 1, ms);
  } while (n < 0 && errno == EINTR);
  // An error or a hang-up is readable too: the receive after it tells which.
  return n > 0;
}

void RequestHandler::linger() {
  const int fd = socket()->fd();
  if (fd < 0) return;
  // The answer is sent; the end of the stream follows it at once.
  ::shutdown(fd, SHUT_WR);
  const double until = clock::monotonic() + LINGER;
  std::size_t drained = in_.size() - in_pos_;
  in_.clear();
  in_pos_ = 0;
  char sink[8192];
  while (drained < LINGER_MOST) {
    const double left = until - clock::monotonic();
    if (left <= 0 || !readable_within(std::min(left, LINGER_QUIET))) break;
    const ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

void RequestHandler::limit_sending(double seconds, double rate) {
  send_time_ = seconds;
  send_rate_ = rate;
}

// The answer's time is kept on the system's own steady clock, as the
// socket's waits are: a test's clock that jumps as its other threads sleep
// must not cut an answer whose writes took no time at all.
namespace {
double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void RequestHandler::budget(std::int64_t bytes) {
  if (!sending_) {
    sending_ = true;
    send_until_ = steady_seconds() + send_time_;
  }
  if (bytes > 0 && send_rate_ > 0) send_until_ += static_cast<double>(bytes) / send_rate_;
}

void RequestHandler::bound_wait() {
  const double left = send_until_ - steady_seconds();
  if (left <= 0) {
    broke();
    throw TimedOut("the answer was not taken in time");
  }
  const int fd = socket()->fd();
  if (socket_wait_ < 0) {
    timeval tv{};
    socklen_t len = sizeof tv;
    socket_wait_ = ::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, &len) == 0
                       ? static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6
                       : 0;
    wait_in_force_ = socket_wait_;
  }
  // Near the end of the answer's time a write waits only for what is left
  // of it; otherwise as long as the socket's own time-out says.
  const double wait = socket_wait_ > 0 && socket_wait_ <= left ? socket_wait_ : left;
  if (wait != wait_in_force_) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait);
    tv.tv_usec = static_cast<suseconds_t>((wait - std::floor(wait)) * 1e6);
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    wait_in_force_ = wait;
  }
}

void RequestHandler::broke() noexcept {
  broken_ = true;
  close_connection_ = true;
  linger_ = false;  // nothing more can be sent: no drain is owed
  // What the system still holds of the answer is dropped with the
  // connection when it closes (a reset), rather than kept for a reader that
  // has stopped: the cut gives back the socket's buffers too.
  const struct linger drop { 1, 0 };
  ::setsockopt(socket()->fd(), SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
}

void RequestHandler::send_all(std::string_view a, std::string_view b, bool more) {
  if (broken_) throw ConnectionLost(ECONNABORTED, "the answer before could not be finished");
  budget(static_cast<std::int64_t>(a.size() + b.size()));
  iovec parts[2] = {{const_cast<char*>(a.data()), a.size()},
                    {const_cast<char*>(b.data()), b.size()}};
  iovec* next = parts;
  int count = b.empty() ? 1 : 2;
  while (count > 0) {
    if (next->iov_len == 0) {
      ++next;
      --count;
      continue;
    }
    bound_wait();
    msghdr msg{};
    msg.msg_iov = next;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(socket()->fd(), &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      broke();
      errno = err;
      throw_socket_error("cannot write the answer");
    }
    auto left = static_cast<std::size_t>(n);
    while (count > 0 && left >= next->iov_len) {
      left -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + left;
      next->iov_len -= left;
    }
  }
}

void RequestHandler::send_file(const FileBytes& file) {
  const int fd = socket()->fd();
  // Sent without blocking, every wait a poll bounded by the answer's time: a
  // blocking sendfile waits afresh for each piece it moves, so a reader that
  // takes a little now and then would keep it going past any time-out.
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  struct Restored {
    int fd, flags;
    ~Restored() { ::fcntl(fd, F_SETFL, flags); }
  } restored{fd, flags};
  std::int64_t at = file.offset;
  std::int64_t left = file.length;
  while (left > 0) {
    const std::int64_t n = platform::send_file_piece(fd, file.fd, at, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        bound_wait();
        pollfd p{fd, POLLOUT, 0};
        int ready;
        do {
          ready = ::poll(&p, 1, static_cast<int>(std::ceil(wait_in_force_ * 1000)));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
          broke();
          throw TimedOut("timed out");
        }
        continue;  // writable, or a fault the next send tells
      }
      const int err = errno;
      broke();
      errno = err;
      throw_socket_error("cannot write the answer");
    }
    if (n == 0) {
      // The file is shorter than the head said: the answer cannot be
      // finished, and the caller must not take what came as whole.
      broke();
      throw OsError(EIO, "the file ended before its answer did");
    }
    at += n;
    left -= n;
  }
}

// ---- The server ----------------------------------------------------------

struct Server::Shared {
  struct Live {
    std::shared_ptr<Socket> socket;
    std::jthread thread;
    bool done = false;
  };
  mutable std::mutex lock;
  std::condition_variable changed;
  std::map<std::uint64_t, Live> live;
  std::uint64_t next_id = 1;
  bool running = false;
  bool stop = false;
  bool closed = false;
};

Server::Server(const std::string& host, int port, HandlerFactory make, Options options)
    : shared_(std::make_shared<Shared>()),
      make_(std::move(make)),
      options_(std::move(options)),
      own_account_(::geteuid()) {
  // Each connection has a thread of its own: what one of them reads must not
  // stay with that thread once the request is over.
  platform::give_large_blocks_back();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw OsError(EADDRNOTAVAIL, std::string("cannot find the address to listen on: ") +
                                     ::gai_strerror(rc) + " (" + host + ")");
  }
  const addrinfo ai = *found;
  sockaddr_storage want{};
  std::memcpy(&want, found->ai_addr, found->ai_addrlen);
  ::freeaddrinfo(found);

  listener_ = ::socket(ai.ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw OsError::from_errno("cannot make the listening socket");
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&want), ai.ai_addrlen) != 0 ||
      ::listen(listener_, options_.backlog) != 0) {
    const OsError e = OsError::from_errno("cannot listen on " + host + ":" + service);
    ::close(listener_);
    listener_ = -1;
    throw e;
  }
  ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &len);
  address_ = endpoint_of(bound);
  if (::pipe(wake_) != 0) {
    const OsError e = OsError::from_errno("cannot make the server's wake-up pipe");
    ::close(listener_);
    listener_ = -1;
    throw e;
  }
  for (const int fd : wake_) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
}

Server::~Server() {
  close();
  for (int& fd : wake_) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void Server::serve_forever() {
  {
    std::lock_guard l(shared_->lock);
    if (shared_->stop || shared_->closed || shared_->running) {
      shared_->stop = false;
      return;
    }
    shared_->running = true;
  }
  for (;;) {
    {
      std::lock_guard l(shared_->lock);
      if (shared_->stop) break;
    }
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, 500);
    reap();
    if (n <= 0) continue;
    if (fds[1].revents != 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) accept_one();
  }
  std::lock_guard l(shared_->lock);
  shared_->running = false;
  shared_->stop = false;
  shared_->changed.notify_all();
}

void Server::accept_one() {
  sockaddr_storage peer{};
  socklen_t len = sizeof peer;
  const int fd = ::accept(listener_, reinterpret_cast<sockaddr*>(&peer), &len);
  if (fd < 0) {
    // Nothing waiting after all, a connection reset in the queue, or out of
    // file numbers for the moment: the loop tries again at the next wake-up.
    if (errno == EMFILE || errno == ENFILE)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (foreign(fd)) {
    // Reset rather than closed in order: nothing of it was read, and
    // nothing is kept for it.
    const struct linger drop { 1, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &drop, sizeof drop);
    ::close(fd);
    return;
  }
  if (serving() >= options_.most_connections && !make_room()) {
    // No thread for it: the answer in one try without waiting, then the close.
    [[maybe_unused]] const ssize_t n =
        ::send(fd, BUSY_ANSWER.data(), BUSY_ANSWER.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(fd);
    return;
  }
  set_timeout(fd, options_.timeout);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  Connection connection{std::make_shared<Socket>(fd), endpoint_of(peer), address_};
  std::lock_guard l(shared_->lock);
  const std::uint64_t id = shared_->next_id++;
  Shared::Live& entry = shared_->live[id];
  entry.socket = connection.socket;
  entry.thread = threads::start(
      "http-conn", [shared = shared_, make = make_, connection, id](std::stop_token) mutable {
        try {
          std::unique_ptr<RequestHandler> handler = make(connection);
          handler->handle();
        } catch (...) {
          // Making the handler failed; the connection just ends.
        }
        connection.socket->shutdown();
        connection.socket->close();
        std::lock_guard done(shared->lock);
        if (auto it = shared->live.find(id); it != shared->live.end()) it->second.done = true;
        shared->changed.notify_all();
      });
}

// The places are the trader's own account's: any other account of this
// computer reaches the loopback port, and without the window key it is kept
// out of the answers but not out of the places, where connections that keep
// a request in progress without end (a slow reader of pipelined answers, a
// trickled body) would keep the page out. So a connection another account
// holds is turned away before it takes one. A process of the trader's own
// account needs no such rule: it can read the key and stop the program, so
// no cap is owed against it, and the page's idle and half-sent holders are
// cut for it as before.
bool Server::foreign(int fd) const {
  if (!options_.peer_owner) return false;
  const std::optional<unsigned> owner = options_.peer_owner(fd);
  return owner && *owner != own_account_;
}

std::size_t Server::serving() const {
  std::lock_guard l(shared_->lock);
  std::size_t n = 0;
  for (const auto& [id, live] : shared_->live) n += live.done || live.socket->cut() ? 0 : 1;
  return n;
}

bool Server::make_room() {
  std::vector<std::pair<double, std::shared_ptr<Socket>>> idle;
  {
    std::lock_guard l(shared_->lock);
    // Connections cut but not ended yet still hold their threads: past twice
    // the most, the newcomer waits for none of them and is turned away.
    if (shared_->live.size() >= 2 * options_.most_connections) return false;
    for (const auto& [id, live] : shared_->live) {
      if (!live.done && live.socket->idle())
        idle.emplace_back(live.socket->idle_since(), live.socket);
    }
  }
  std::sort(idle.begin(), idle.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [since, socket] : idle) {
    // Bytes that have come and wait for the connection's thread are a
    // request on its way (a thread held up by a busy machine): not idle.
    pollfd p{socket->fd(), POLLIN, 0};
    if (p.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0) continue;
    if (socket->cut_if_idle()) return true;
  }
  return false;
}

void Server::reap() {
  std::vector<std::jthread> finished;
  {
    std::lock_guard l(shared_->lock);
    for (auto it = shared_->live.begin(); it != shared_->live.end();) {
      if (it->second.done) {
        finished.push_back(std::move(it->second.thread));
        it = shared_->live.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : finished) {
    if (t.joinable()) t.join();
  }
}

void Server::shutdown() {
  std::unique_lock l(shared_->lock);
  shared_->stop = true;
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
  shared_->changed.wait(l, [&] { return !shared_->running; });
}

void Server::close(double wait) {
  {
    std::unique_lock l(shared_->lock);
    if (shared_->closed) return;
  }
  shutdown();
  std::vector<std::jthread> threads;
  {
    std::unique_lock l(shared_->lock);
    shared_->closed = true;
    shared_->stop = false;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    for (auto& [id, live] : shared_->live) live.socket->shutdown();
    shared_->changed.wait_for(l, std::chrono::duration<double>(std::max(0.0, wait)), [&] {
      for (const auto& [id, live] : shared_->live) {
        if (!live.done) return false;
      }
      return true;
    });
    for (auto& [id, live] : shared_->live) {
      if (live.done) {
        threads.push_back(std::move(live.thread));
      } else if (live.thread.joinable()) {
        // Still at work in a handler: it holds only what it shares with
        // nobody but this server's own record, which it keeps alive.
        live.thread.detach();
      }
    }
    shared_->live.clear();
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::size_t Server::connections() const {
  std::lock_guard l(shared_->lock);
  std::size_t n = 0;
  for (const auto& [id, live] : shared_->live) n += live.done ? 0 : 1;
  return n;
}

}  // namespace tolmar::http
