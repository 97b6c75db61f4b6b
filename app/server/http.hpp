// The loopback server's own HTTP/1.1 layer, over POSIX sockets.
//
// One listening socket, one thread and one handler object per accepted
// connection, request-line and header parsing, status lines with `Server` and
// `Date`, persistent connections, a time-out on every single receive and
// send, and a total time for sending each answer, scaled by its size. Bodies are framed by
// Content-Length only; reading them, and every rule about which request is answered how, belongs to
// the handler above this layer (app/server/server.hpp). Outbound requests never come here: they go
// through `net`.
//
// Limits of the request head (this layer refuses beyond them, then closes):
//   request line          MAX_REQUEST_LINE bytes, without its line end  -> 414
//   head in all           MAX_HEAD bytes: request line, header lines,
//                         blank lines before the request line           -> 431
//   header lines          MAX_HEADERS                                   -> 431
// and a head that is not HTTP/1.x of the usual shape                    -> 400
// (a major version above 1: 505). Lines may end with CR LF or LF alone; a
// line folded onto the next, a blank or a control character where none may
// stand, and a header without a name are refused with 400, so that no two
// readers of the same bytes can disagree about where a header ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/errors.hpp"

namespace tolmar::http {

inline constexpr std::size_t MAX_REQUEST_LINE = 8192;
inline constexpr std::size_t MAX_HEAD = 65536;
inline constexpr std::size_t MAX_HEADERS = 100;

// ---- Faults of a connection ----------------------------------------------

// One receive or send waited longer than the connection's time-out, or a body
// came too slowly. Kind "TimedOut".
class TimedOut : public OsError {
 public:
  explicit TimedOut(const std::string& what);
};

// The caller went away while its request was read or its answer written: the
// connection was reset ("ConnectionReset"), its reading end closed
// ("BrokenPipe") or it ended in the middle of a request ("ConnectionAborted").
class ConnectionLost : public OsError {
 public:
  ConnectionLost(int err, const std::string& what);
};

// The fault of a failed socket call, by `errno`: TimedOut, ConnectionLost or
// a plain OsError.
[[noreturn]] void throw_socket_error(const std::string& what);

// ---- The request head ----------------------------------------------------

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request line and its headers as they came: names as written, values with
// the blanks around them taken off, in their order.
struct Head {
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"
  int minor = 1;        // of HTTP/1.x
  Headers headers;
};

// The value of the first header called `name` (in any case), or nullopt.
std::optional<std::string> header(const Headers& headers, std::string_view name);
// The same value where it is kept, or nullptr: nothing is copied.
const std::string* find_header(const Headers& headers, std::string_view name);
// The values of every header called `name`, in their order.
std::vector<std::string> header_all(const Headers& headers, std::string_view name);
// Whether `a` and `b` are the same but for the case of ASCII letters.
bool same_name(std::string_view a, std::string_view b);

// Reads a request head from bytes as they arrive, in pieces of any size.
class HeadParser {
 public:
  enum class State { More, Done, Failed };

  HeadParser() = default;
  // Reads into `room`, emptied first: the head of a connection's last
  // request, whose strings and list keep their room for the next one.
  explicit HeadParser(Head&& room);

  // Takes bytes from the start of `data` up to the end of the head at most and
  // answers how many it took; the bytes after the head (a body, the next
  // request) are left to the caller. Takes nothing once Done or Failed.
  std::size_t feed(std::string_view data);

  State state() const { return state_; }
  // Whether any byte of a request line has come (blank lines do not count).
  bool started() const { return started_; }
  // With Failed: the status to answer (400, 414, 431, 505) and why, in words.
  int status() const { return status_; }
  const std::string& problem() const { return problem_; }
  // With Failed in the request line: its first bytes, for the logs.
  const std::string& raw_request_line() const { return raw_request_line_; }
  // With Done: the head.
  const Head& head() const { return head_; }
  Head& head() { return head_; }

 private:
  void line_done();
  void fail(int status, std::string problem);

  State state_ = State::More;
  bool started_ = false;
  bool in_request_line_ = true;
  std::size_t total_ = 0;
  std::string line_;          // a line's pieces while it comes in parts
  std::string_view current_;  // the line being read, in line_ or in the fed bytes
  int status_ = 0;
  std::string problem_;
  std::string raw_request_line_;
  Head head_;
};

// The length a Content-Length value (already trimmed) spells: the number when
// it is ASCII digits alone (leading zeros allowed, any size: past INT64_MAX it
// stays at INT64_MAX), 0 when it is empty, -1 for anything else.
std::int64_t content_length(std::string_view value);

// ---- Sockets -------------------------------------------------------------

// An accepted connection's socket. Any thread may shut it down; only the
// connection's own thread closes it, and a shutdown after the close does
// nothing, so a number the system has handed out again is never touched.
//
// It also tells whether a request is in progress on it: from the moment its
// head is whole until its answer is written (or the connection is to close
// after it). Between requests, and before the first, the connection is idle,
// and the server may cut it to make room for a newcomer (cut_if_idle); the
// connection's thread and the server settle which comes first without a lock.
class Socket {
 public:
  // Idle from now on.
  explicit Socket(int fd) noexcept;
  ~Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const noexcept { return fd_.load(); }
  // Shuts the socket down for reading and writing (it stays open): a receive
  // waiting on it ends. Errors (already reset, already closed) are ignored.
  void shutdown() noexcept;
  void close() noexcept;

  // A request's head is whole: the request is in progress. False when the
  // server has cut the connection first; the request is then not served.
  bool begin_request() noexcept;
  // The request is over and the connection waits for the next: idle again, from now.
  void end_request() noexcept;
  // Shuts the socket down when no request is in progress on it, and marks it
  // cut; whether it did.
  bool cut_if_idle() noexcept;
  // Whether no request is in progress (and it is not cut), and since when
  // (monotonic seconds).
  bool idle() const noexcept { return phase_.load() == IDLE; }
  double idle_since() const noexcept { return since_.load(); }
  bool cut() const noexcept { return phase_.load() == CUT; }

 private:
  enum Phase { IDLE, BUSY, CUT };
  std::mutex lock_;
  std::atomic<int> fd_;
  std::atomic<int> phase_{IDLE};
  std::atomic<double> since_;
};

struct Endpoint {
  std::string host;
  int port = 0;
};

// What a handler is made with: the connection's socket and both ends of it.
struct Connection {
  std::shared_ptr<Socket> socket;
  Endpoint client;
  Endpoint server;
};

// The reason phrase of a status ("OK", "Not Found"); empty for one it does not know.
std::string_view reason(int code);
// `t` (unix seconds) as an HTTP date: "Tue, 14 Nov 2023 22:13:20 GMT".
std::string http_date(double t);
// The same text, spelled once a second on each thread: it holds until this
// thread asks for another second's.
std::string_view spelled_date(double t);

// A run of an open file's bytes, as the body of an answer: `length` bytes
// of `fd` from `offset` on. The caller keeps the file open until the answer
// has been sent.
struct FileBytes {
  int fd = -1;
  std::int64_t offset = 0;
  std::int64_t length = 0;
};

// Sending an answer may take SEND_TIME seconds and one more for every
// SEND_RATE bytes of it, all its writes together, beside the wait of each
// single write: a caller that stops reading is cut within that, and what its
// answer held is freed. The page reads its answers over loopback at memory
// speed, thousands of times that rate; the minute on top is what a single
// write could always wait, so a page held up on a busy machine loses nothing
// it had before (the largest bars answer, 5.6 MB, gets 81 s).
inline constexpr double SEND_TIME = 60;
inline constexpr double SEND_RATE = 262144;

// A file's bytes up to this many go out with their answer's head in one write.
inline constexpr std::int64_t SMALL_FILE_ANSWER = 64 * 1024;

// ---- The request handler -------------------------------------------------

// Serves one connection: reads each request head, calls do_get, do_head or
// do_post, and reads the next request unless the request or the handler
// asked to close. Any other method is answered 501 here, and a head that
// cannot be read is answered with its status here, both before any method
// operation runs and both closing the connection.
class RequestHandler {
 public:
  explicit RequestHandler(Connection connection);
  virtual ~RequestHandler() = default;
  RequestHandler(const RequestHandler&) = delete;
  RequestHandler& operator=(const RequestHandler&) = delete;

  // Every request of the connection; the faults that end it are dealt with here.
  void handle();
  // One request: its head, then its method operation. A TimedOut ends the
  // connection with "Request timed out" to log_message and no answer.
  virtual void handle_one_request();

  // The request as it came.
  const std::string& command() const { return head_.method; }
  const std::string& target() const { return head_.target; }
  const std::string& request_version() const { return head_.version; }
  const std::string& request_line() const { return request_line_; }
  const Headers& headers() const { return head_.headers; }
  std::optional<std::string> header(std::string_view name) const {
    return http::header(head_.headers, name);
  }
  const std::string* find_header(std::string_view name) const {
    return http::find_header(head_.headers, name);
  }
  std::vector<std::string> header_all(std::string_view name) const {
    return http::header_all(head_.headers, name);
  }
  const Endpoint& client_address() const { return connection_.client; }
  const Endpoint& server_address() const { return connection_.server; }
  const std::shared_ptr<Socket>& socket() const { return connection_.socket; }

  // Close the connection once this request is done. Set from the request's
  // version and Connection header before its method operation runs.
  bool close_connection() const { return close_connection_; }
  void set_close_connection(bool close) { close_connection_ = close; }

  // At most `max` bytes in one receive, bytes already buffered first; empty
  // when the caller's stream has ended. Throws TimedOut, ConnectionLost, OsError.
  std::string recv_some(std::size_t max);
  // The same into `into`, which holds at least `max` bytes: how many came.
  std::size_t recv_into(char* into, std::size_t max);

  // The status line with `Server` and `Date`, and the access line to
  // log_message. The headers are held until end_headers.
  void send_response(int code);
  // One header line. A name or value holding a line break or a NUL is
  // refused (Error "HeaderError"): nothing from outside may add headers.
  void send_header(std::string_view name, std::string_view value);
  // Ends the headers and writes them, with `body` after them in the same pass.
  void end_headers(std::string_view body = {});
  // Ends the headers and writes them, then the bytes of `body`, which the
  // system sends straight from the file (up to SMALL_FILE_ANSWER bytes are
  // read first and go with the head in one write). A file that holds fewer bytes than
  // `body` says ends the connection with its answer cut short (OsError EIO):
  // its head has already promised them.
  void end_headers(const FileBytes& body);
  // More of the body.
  void write(std::string_view bytes);
  // This layer's own answer to a request it will not serve: the status, a
  // short text body (none for HEAD), `Connection: close`; the connection closes.
  void send_error(int code, std::string_view message = {});
  // "HTTP/1.1 100 Continue" when the caller asked to be told before it sends a body.
  void continue_if_asked();
  // The request is answered with its body left unread: the connection closes
  // after this answer, and before it does, what the caller still sends is
  // read and thrown away (see LINGER), so that closing on unread bytes does
  // not reset the answer away.
  void leave_body_unread();
  // Whether at most `seconds` from now a byte can be taken (one already
  // buffered counts): a receive after a true answer does not wait.
  bool readable_within(double seconds);
  // Each answer's total time from its first write: `seconds`, and one more
  // for every `rate` bytes of it (SEND_TIME and SEND_RATE unless set). Past
  // it a write throws TimedOut, and so does every write after it on the
  // connection, which closes.
  void limit_sending(double seconds, double rate);

  // Every line this layer logs: access lines and its error lines. Nothing by default.
  virtual void log_message(std::string_view message);
  // Whether log_message keeps anything now: when it does not, the access
  // lines are not even spelled.
  virtual bool logging() const { return true; }

 protected:
  virtual void do_get();
  virtual void do_head();
  virtual void do_post();
  // The product token at the head of the `Server` header.
  virtual std::string_view server_version() const { return "tolmar-http"; }
  // Told once a request, when the first byte of its head is there.
  virtual void head_begins() {}

 private:
  // The drain of leave_body_unread, before the connection closes.
  void linger();
  // Reads the next head into head_; false when the caller's stream ended first.
  bool read_head();
  // Writes `a` and `b` whole; with `more`, tells the system that more of
  // the answer follows at once, so that the two go out together.
  void send_all(std::string_view a, std::string_view b = {}, bool more = false);
  void send_file(const FileBytes& file);
  void end_headers_read(const FileBytes& body);
  // Starts the answer's clock at its first write and adds `bytes` to its time.
  void budget(std::int64_t bytes);
  // Before a write that may wait: the wait of the socket bounded by what
  // is left of the answer's time. Throws TimedOut when nothing is left.
  void bound_wait();
  // A write failed: nothing more goes out on this connection.
  void broke() noexcept;

  Connection connection_;
  Head head_;
  std::string request_line_;
  bool close_connection_ = true;
  bool linger_ = false;     // leave_body_unread was asked
  std::string in_;          // bytes received and not yet used
  std::size_t in_pos_ = 0;  // where the unused bytes begin
  std::string out_;         // headers waiting for end_headers
  double send_time_ = SEND_TIME;
  double send_rate_ = SEND_RATE;
  bool sending_ = false;       // the answer's first write has been made
  double send_until_ = 0;      // monotonic seconds: the answer's time ends
  double socket_wait_ = -1;    // the socket's own send time-out (0: none), once read
  double wait_in_force_ = -1;  // the send time-out set on the socket now
  bool broken_ = false;        // a write failed or was cut: the connection is done
};

// ---- The server ----------------------------------------------------------

// Connections a server serves at once by default. The page opens a handful
// (a browser keeps six per host); every one holds a thread. When all of them
// are taken, a newcomer makes room: the connection idle the longest (silent
// since it came, or between requests, or with only part of a head read) is
// cut for it, so no number of connections that send nothing can keep the page
// out. Only when every one has a request in progress is the newcomer
// answered BUSY_ANSWER and closed at once: they wait in no queue.
inline constexpr std::size_t MOST_CONNECTIONS = 128;
// What a connection past the most gets, before it is closed.
inline constexpr std::string_view BUSY_ANSWER =
    "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain; "
    "charset=utf-8\r\nContent-Length: 22\r\n\r\n503 too many at once.\n";
// How long, and for how many bytes at most, a connection answered with its
// body unread is drained before it closes; a drain ends sooner once nothing
// has come for LINGER_QUIET seconds, as nothing is left then to reset the
// answer away.
inline constexpr double LINGER = 2.0;
inline constexpr double LINGER_QUIET = 0.5;
inline constexpr std::size_t LINGER_MOST = 1048576;

// The user id of the account holding the far end of an accepted connection
// (`fd`), or nullopt where it cannot be told: platform::peer_owner.
using PeerOwner = std::function<std::optional<unsigned>(int fd)>;

struct Options {
  double timeout = 60;  // seconds any single receive or send on a connection may wait
  int backlog = 64;     // the listen queue
  // Connections served at once; one past them makes room by cutting the one
  // idle the longest, or is answered BUSY_ANSWER and closed when none is idle.
  std::size_t most_connections = MOST_CONNECTIONS;
  // When set, asked of every connection as it is accepted: one whose far end
  // another account of this computer holds is reset there, before anything
  // of it is read, and takes no place and no thread. One it cannot tell the
  // owner of is served. Empty: every connection is served.
  PeerOwner peer_owner;
};

// How long close() waits for connection threads before it leaves them to end
// with the process.
inline constexpr double CLOSE_WAIT = 5.0;

using HandlerFactory = std::function<std::unique_ptr<RequestHandler>(Connection)>;

// A listening socket and its connection threads.
class Server {
 public:
  // Binds `host`:`port` (0: the system chooses) with SO_REUSEADDR, which here
  // only lets a restart take its port back out of TIME_WAIT and never lets a
  // second listener share it, and listens. Throws OsError.
  Server(const std::string& host, int port, HandlerFactory make, Options options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The address the socket is bound to (the port the system chose for 0).
  const Endpoint& address() const { return address_; }

  // Accepts connections on the calling thread, each served on a thread of
  // its own, until shutdown(). Returns at once when shutdown() came first.
  void serve_forever();
  // Asks serve_forever to stop and returns once it has stopped. Open
  // connections go on being served until close().
  void shutdown();
  // Stops the loop, closes the listening socket, cuts every open connection
  // and waits up to `wait` seconds for their threads; a thread still busy
  // in a handler after that is left to end with the process. Safe to call again.
  void close(double wait = CLOSE_WAIT);

  // Connection threads running now.
  std::size_t connections() const;

 private:
  struct Shared;
  void accept_one();
  // Whether options_.peer_owner names another account than this process's
  // as the holder of the accepted connection `fd`'s far end.
  bool foreign(int fd) const;
  // Cuts the connection idle the longest, passing over any whose next bytes
  // have come but are not read yet; whether one was cut.
  bool make_room();
  // Connections served now, those cut to make room not counted.
  std::size_t serving() const;
  void reap();

  std::shared_ptr<Shared> shared_;
  HandlerFactory make_;
  Options options_;
  Endpoint address_;
  unsigned own_account_ = 0;  // the user id this process's own sockets are owned by
  int listener_ = -1;
  int wake_[2] = {-1, -1};
};

}  // namespace tolmar::http
