// The loopback server the page talks to: its start, this run's window key,
// the request handler with its body reader and answers, the connection
// watcher, and the event-log row of a route's fault.
//
// A request goes: the HTTP layer (app/server/http.hpp) reads its head; the handler
// ends the head watch; the request pipeline installed with set_pipeline runs
// (the door, the key, the body, the dispatch to a route). Routes read their
// body only through Handler::body and server::text and answer only through
// Handler::json and Handler::send (or send_response/send_header/end_headers
// for raw answers); they refuse by throwing, and the pipeline answers.
#pragma once

#include <array>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/server/http.hpp"

namespace tolmar::server {

// ---- Settings ----------------------------------------------------------------

// The sentence of a body or member that cannot be taken.
inline constexpr std::string_view NOT_READABLE = "That was not readable.";
inline constexpr std::string_view JSON_TYPE = "application/json; charset=utf-8";
// The key file, beside config.json in the profile folder.
inline constexpr std::string_view KEY_FILE = "window.key";

// The timings of a server's connections. Tests shorten them; the program
// keeps the handler's own values.
struct Settings {
  double quiet =
      60;  // how long a connection may wait for a request head; the fixed part of a body's budget
  double timeout = 60;  // the longest any single receive or send waits
  double body_rate =
      1024;  // bytes per second: a body of n bytes gets quiet + n / body_rate seconds
  double head = 10;  // how long a request head may take from its first byte to its end
  double first = 10;  // how long a new connection may wait before the first byte of its first head
  // A body that holds room (see Handler::BODIES_MOST) instead: at least
  // body_floor bytes in every floor_window seconds (or the rest of it), all
  // of it within body_time seconds, and room found within room_wait seconds.
  double body_floor = 262144;
  double floor_window = 2;
  double body_time = 30;
  double room_wait = 5;
  std::size_t connections = http::MOST_CONNECTIONS;  // served at once
};

// ---- The query of a request ----------------------------------------------

// Each key of a request's query with its first value, the keys in the order
// they first came.
class Query {
 public:
  Query() = default;
  Query(std::initializer_list<std::pair<std::string, std::string>> items);

  // Adds `key` unless it is there already: the first value counts.
  void add(std::string key, std::string value);
  // Room for `n` keys, so that adding them moves none.
  void reserve(std::size_t n) { items_.reserve(n); }
  const std::string* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }
  // The value of `key`, or `fallback` when it is not there.
  std::string get(std::string_view key, std::string_view fallback = {}) const;
  // The keys, in their order (never the values: what a fault row records).
  std::vector<std::string> keys() const;

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

// ---- The request handler ---------------------------------------------------

// One per connection, for every request that arrives on it.
class Handler : public http::RequestHandler {
 public:
  static constexpr std::string_view SERVER_VERSION = "Quorvant/1.0";
  static constexpr std::string_view PROTOCOL_VERSION = "HTTP/1.1";
  static constexpr double QUIET = 60;
  static constexpr double TIMEOUT = QUIET;
  static constexpr double BODY_RATE = 1024;
  static constexpr std::size_t MAX_BODY = 16777216;
  static constexpr std::array<std::string_view, 3> LOCAL_NAMES = {"127.0.0.1", "localhost", "::1"};
  // Reading a body: pieces of at most this many bytes, each one receive.
  static constexpr std::size_t BODY_PIECE = 65536;
  // The bytes that the bodies of all connections may hold at once, from the
  // start of their reading to the end of their request; a body that would
  // pass it waits (up to ROOM_WAIT) for others to end. Bodies of at
  // most BODY_PIECE bytes, the page's everyday requests, are not counted.
  static constexpr std::size_t BODIES_MOST = 2 * MAX_BODY;
  // A head that has begun to come: 10 s for the few hundred bytes the page
  // sends in one write leaves a machine at full load time to spare, and a
  // half-sent head holds its thread no longer.
  static constexpr double HEAD_TIME = 10;
  // A connection that has sent nothing since it came: 10 s for its first
  // byte. A browser writes its request as soon as it has connected, and
  // drops a connection it opened ahead and has not used after 10 s of its
  // own; one that sends nothing longer only holds a thread. A kept-alive
  // connection that has been answered waits QUIET for its next request.
  static constexpr double FIRST_WAIT = 10;
  // A body that holds room keeps coming at 256 KiB/s in every window of 2 s
  // (the page's bodies come over loopback hundreds of times faster), or it
  // is cut: a caller that trickles gives its room back within seconds.
  static constexpr double BODY_FLOOR = 262144;
  static constexpr double FLOOR_WINDOW = 2;
  // All of it within 30 s, however it comes: the room a 16 MiB body holds is
  // free again within that.
  static constexpr double BODY_TIME = 30;
  // A body that finds no room within 5 s is answered NO_ROOM (503) unread:
  // a save waits that long at most before it is told to try again.
  static constexpr double ROOM_WAIT = 5;
  static constexpr std::string_view NO_ROOM =
      "Tolmar is busy taking in other data, so nothing was saved. Try again in a moment.";

  Handler(http::Connection connection, Settings settings);
  ~Handler() override;

  // The watch of the request head around the base's reading of one request:
  // a connection the watcher cut ends quietly.
  void handle_one_request() override;

  // ---- The body ----
  // Takes the whole body off the connection (Content-Length only) and sets
  // unreadable(), too_large() and raw_body(); marks the connection to close
  // when it cannot be trusted. Throws http::TimedOut ("the body came too
  // slowly") and http::ConnectionLost when the caller ends its stream before
  // the body is whole: such a request is never answered.
  // `most` is the route's own largest body: a Content-Length over it (and
  // not over MAX_BODY) sets over_limit() and reads nothing. A body that
  // finds no room within Settings::room_wait sets no_room() and reads nothing.
  // Whatever is refused unread leaves the body to the close (leave_body_unread).
  void read_body(std::size_t most = MAX_BODY);
  // The next `n` bytes of the body within the time budget (the floor's, for
  // a body that holds room); fewer when the caller's stream ends first.
  // Throws http::TimedOut.
  std::string take(std::size_t n);
  bool unreadable() const { return unreadable_; }
  bool too_large() const { return too_large_; }
  bool over_limit() const { return over_limit_; }
  bool no_room() const { return no_room_; }
  const std::string& raw_body() const { return raw_body_; }
  // The body read as a JSON object, anew at each call: an empty object when
  // there is none or it is not JSON; Refusal NOT_READABLE when it is JSON but
  // not an object, or nests deeper than jsonio::MOST_LEVELS.
  ::tolmar::json body() const;

  // ---- Answers ----
  // Status `code`, then Content-Type, Content-Length and Cache-Control, then
  // `body` (left out for HEAD: the headers stay those of the GET answer).
  void send(int code, std::string_view body, std::string_view ctype,
            std::string_view cache = "no-store");
  // `obj` as the JSON answer: one line, ", " and ": ", ASCII with \u escapes.
  void json(const ::tolmar::json& obj, int code = 200);
  // Whether the request came as HEAD (routes that write raw answers leave the body out).
  bool is_head() const { return command() == "HEAD"; }

  // With QUORVANT_LOG set (not empty) when the connection came: the
  // client's address, two blanks and the line, scrubbed, on the error
  // stream. Nothing otherwise. The environment is read once a connection,
  // not at every answer.
  void log_message(std::string_view message) override;
  bool logging() const override;

  const Settings& settings() const { return settings_; }

 protected:
  void do_get() override;
  void do_head() override;
  void do_post() override;
  std::string_view server_version() const override { return SERVER_VERSION; }
  // The head's own, shorter watch from its first byte.
  void head_begins() override;

 private:
  void dispatch(const std::string& method);
  // Lets go of the body and of its share of BODIES_MOST.
  void drop_body();

  Settings settings_;
  bool logging_ = false;  // QUORVANT_LOG as the connection found it
  bool unreadable_ = false;
  bool too_large_ = false;
  bool over_limit_ = false;
  bool no_room_ = false;
  bool not_first_ = false;  // the connection's first request has been awaited
  std::string raw_body_;
  std::size_t held_ = 0;  // this body's share of BODIES_MOST
};

// The request pipeline: called once for each request whose head has come
// whole while the watcher still held its connection (the watch is over by
// then), with `method` "GET" for GET and HEAD and "POST" for POST. It answers
// the request through the handler, or leaves it unanswered with the
// connection marked to close. What it throws ends the connection unanswered.
using Pipeline = std::function<void(Handler&, const std::string& method)>;
// Installs the pipeline of every later request; nullptr takes it away (a
// request is then answered 503 by the HTTP layer).
void set_pipeline(Pipeline pipeline);

// `key` of a body object as text: "" when missing or null, a text unchanged,
// anything else Refusal NOT_READABLE.
std::string text(const json& body, std::string_view key);

// Writes the fault `e` of a request to the event log (area "api", with
// `method`, `path` and the names of the query's keys) and answers its mark.
// A fault whose sentence `said` is paths::FILE_BUSY writes one row per path
// and minute: within 60 s of the last row for that path it answers that
// row's mark and writes nothing.
std::string written_down(std::exception_ptr e, const std::optional<std::string>& said,
                         std::string_view method, std::string_view path, const Query& q);

// ---- The window key and the start ----------------------------------------

// This run's window key; empty before serve and when no key is required.
// Read at each use.
std::string api_key();
// Whether a key is in force now (api_key is not empty), with no copy of it.
bool key_in_force();
// Whether this run needs a key: always in a built copy; in a development run
// unless QUORVANT_REQUIRE_KEY is exactly "0".
bool key_required();
// Whether `given` is this run's key, compared in constant time. False when
// no key is in force.
bool key_matches(std::string_view given);
// Removes the key file while its first line is still this run's key. Never
// throws; safe to call again.
void forget_key();

// The start-up chores of other subsystems, filled in by them before serve
// runs; an empty one is skipped. Each has its own rule for a failure.
struct Chores {
  // Moves old instrument folders to the current naming and answers how many
  // moved. Any failure is ignored.
  std::function<int()> rename_old_folders;
  // Puts the saved proxy in force. A failure is a warning; the start goes on.
  std::function<void()> apply_saved_proxy;
  // Loads the remembered price steps. A failure fails serve.
  std::function<void()> load_steps;
  // Refreshes the news calendar once, on a background thread of its own; its
  // answer and failures are dropped.
  std::function<void()> refresh_news;
  // Starts the hourly news refresh. A failure fails serve.
  std::function<void()> keep_news_current;
};
// The chores serve runs; apply_saved_proxy is paths::apply_saved_proxy at first.
Chores& chores();

// Does the start-up chores, binds `host`:`port` (0: the system chooses) and
// issues this run's key, written with the bound port to window.key. Answers
// the listening server, whose loop is not running yet: the caller runs
// serve_forever on a thread of its choice, and shutdown and close at the end.
// Throws when the port cannot be bound or a chore that may not fail fails.
std::unique_ptr<http::Server> serve(int port = 8777, const std::string& host = "127.0.0.1",
                                    const Settings& settings = {});

namespace detail {

// The bytes of Handler::BODIES_MOST that bodies hold now.
std::size_t bodies_held();

// The body bytes read as a JSON object, as Handler::body does.
json parse_body(std::string_view raw);

// The key file's path: beside config.json.
std::string key_path();
// A new window key: 24 random bytes in URL-safe base64, 32 characters.
std::string new_key();
// Makes and records this run's key (or the empty text) and writes the key
// file when there is a key; answers the key.
std::string issue_key(int port);
// Puts api_key back to empty (between tests).
void reset_key();

// The connection watcher.
void watch(const std::shared_ptr<http::Socket>& conn, double seconds);
bool unwatch(const std::shared_ptr<http::Socket>& conn);
bool is_late(const std::shared_ptr<http::Socket>& conn);
void forget_late(const std::shared_ptr<http::Socket>& conn);
// What the watcher holds now, and whether its thread has been started.
std::size_t waiting_count();
std::size_t late_count();
bool watcher_started();

}  // namespace detail
}  // namespace tolmar::server
