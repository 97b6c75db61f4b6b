#include "app/server/server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"
#include "app/platform/peer_owner.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::server {
namespace fs = std::filesystem;

static_assert(Settings{}.quiet == Handler::QUIET && Settings{}.timeout == Handler::TIMEOUT &&
              Settings{}.body_rate == Handler::BODY_RATE && Settings{}.head == Handler::HEAD_TIME &&
              Settings{}.first == Handler::FIRST_WAIT &&
              Settings{}.body_floor == Handler::BODY_FLOOR &&
              Settings{}.floor_window == Handler::FLOOR_WINDOW &&
              Settings{}.body_time == Handler::BODY_TIME &&
              Settings{}.room_wait == Handler::ROOM_WAIT);

namespace {

// How long a file-busy fault of one path stays written down.
constexpr double BUSY_WINDOW = 60.0;
// How often the watcher looks at the connections it holds.
constexpr auto WATCH_PASS = std::chrono::milliseconds(500);

std::string trim_ascii(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// ---- The pipeline ----

// Never destroyed, as the key below: a stop signal ends the process with
// exit() while connection threads may still be dispatching, and a pointer
// destroyed among the statics would then be copied after it was freed.
struct PipelineSlot {
  std::mutex lock;
  std::shared_ptr<const Pipeline> pipeline;
};
PipelineSlot& pipeline_slot() {
  static PipelineSlot& s = *new PipelineSlot();
  return s;
}

std::shared_ptr<const Pipeline> current_pipeline() {
  PipelineSlot& s = pipeline_slot();
  std::lock_guard l(s.lock);
  return s.pipeline;
}

// ---- The key ----

struct KeySlot {
  std::mutex lock;
  std::string key;
};
KeySlot& key_slot() {
  static KeySlot& s = *new KeySlot();
  return s;
}

void set_api_key(std::string key) {
  KeySlot& s = key_slot();
  std::lock_guard l(s.lock);
  s.key = std::move(key);
}

// ---- The file-busy notes ----

struct BusyNotes {
  std::mutex lock;
  std::map<std::string, std::pair<double, std::string>, std::less<>> noted;
};
BusyNotes& busy_notes() {
  static BusyNotes& notes = *new BusyNotes();
  return notes;
}

// ---- The connection watcher ----

struct Watcher {
  std::mutex lock;
  // In the order the connections were first registered.
  std::vector<std::pair<std::shared_ptr<http::Socket>, double>> waiting;
  std::set<std::shared_ptr<http::Socket>> late;
  bool started = false;
};
// Never destroyed: the watcher's thread runs until the process ends.
Watcher& watcher() {
  static Watcher& w = *new Watcher();
  return w;
}

void watching(std::stop_token stop) {
  Watcher& w = watcher();
  while (!stop.stop_requested()) {
    std::this_thread::sleep_for(WATCH_PASS);
    const double now = clock::monotonic();
    std::vector<std::shared_ptr<http::Socket>> cut;
    {
      std::lock_guard l(w.lock);
      for (auto it = w.waiting.begin(); it != w.waiting.end();) {
        if (it->second < now) {
          cut.push_back(it->first);
          w.late.insert(it->first);
          it = w.waiting.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Outside the lock: a slow shutdown holds up no connection thread. The
    // watcher never closes a socket, so it never closes one still in use.
    for (const auto& conn : cut) conn->shutdown();
  }
}

}  // namespace

// ---- Query ---------------------------------------------------------------

Query::Query(std::initializer_list<std::pair<std::string, std::string>> items) {
  for (const auto& [k, v] : items) add(k, v);
}

void Query::add(std::string key, std::string value) {
  if (!has(key)) items_.emplace_back(std::move(key), std::move(value));
}

const std::string* Query::find(std::string_view key) const {
  for (const auto& [k, v] : items_) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string Query::get(std::string_view key, std::string_view fallback) const {
  const std::string* v = find(key);
  return v ? *v : std::string(fallback);
}

std::vector<std::string> Query::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : items_) out.push_back(k);
  return out;
}

// ---- The room of bodies in flight -------------------------------------------

namespace {

struct BodyRoom {
  std::mutex lock;
  std::condition_variable freed;
  std::size_t used = 0;
};
BodyRoom& body_room() {
  // Never destroyed: a connection thread may still hand room back at exit.
  static BodyRoom& r = *new BodyRoom();
  return r;
}

// Takes `n` bytes of the room, waiting until `deadline` (monotonic) at most;
// a body alone always fits. False, with nothing taken, past the deadline.
bool take_room(std::size_t n, double deadline) {
  BodyRoom& r = body_room();
  std::unique_lock l(r.lock);
  while (r.used != 0 && r.used + n > Handler::BODIES_MOST) {
    const double left = deadline - clock::monotonic();
    if (left <= 0) return false;
    r.freed.wait_for(l, std::chrono::duration<double>(std::min(left, 0.5)));
  }
  r.used += n;
  return true;
}

void give_room(std::size_t n) {
  if (n == 0) return;
  BodyRoom& r = body_room();
  {
    std::lock_guard l(r.lock);
    r.used -= std::min(n, r.used);
  }
  r.freed.notify_all();
}

}  // namespace

// ---- The handler -----------------------------------------------------------

Handler::Handler(http::Connection connection, Settings settings)
    : http::RequestHandler(std::move(connection)), settings_(settings) {
  limit_sending(settings_.send_time, settings_.send_rate);
  const char* on = std::getenv("QUORVANT_LOG");
  logging_ = on && *on;
}

void Handler::handle_one_request() {
  const std::shared_ptr<http::Socket> conn = socket();
  detail::watch(conn, not_first_ ? settings_.quiet : settings_.first);
  not_first_ = true;
  // Whatever happens: the watch ends, and the connection leaves the late set.
  struct EndOfRequest {
    Handler& h;
    const std::shared_ptr<http::Socket>& conn;
    ~EndOfRequest() {
      detail::unwatch(conn);
      detail::forget_late(conn);
      h.drop_body();
    }
  } end{*this, conn};
  unreadable_ = too_large_ = over_limit_ = no_room_ = false;
  drop_body();
  try {
    http::RequestHandler::handle_one_request();
  } catch (const OsError&) {
    // A socket fault on a connection the watcher cut is the watcher's doing.
    if (!detail::is_late(conn)) throw;
    set_close_connection(true);
  }
}

void Handler::head_begins() { detail::watch(socket(), settings_.head); }

void Handler::do_get() { dispatch("GET"); }
void Handler::do_head() { dispatch("GET"); }
void Handler::do_post() { dispatch("POST"); }

void Handler::dispatch(const std::string& method) {
  if (!detail::unwatch(socket())) {
    // The watcher gave up on this connection while its head came in.
    set_close_connection(true);
    return;
  }
  const std::shared_ptr<const Pipeline> pipeline = current_pipeline();
  if (!pipeline || !*pipeline) {
    send_error(503, "the server takes no requests yet");
    return;
  }
  (*pipeline)(*this, method);
}

Handler::~Handler() { drop_body(); }

void Handler::drop_body() {
  // Let go of the memory itself: a connection kept open would otherwise hold
  // its largest body's bytes for as long as it stays.
  std::string().swap(raw_body_);
  give_room(held_);
  held_ = 0;
}

void Handler::read_body(std::size_t most) {
  unreadable_ = too_large_ = over_limit_ = no_room_ = false;
  drop_body();
  if (const auto te = header("Transfer-Encoding"); te && !trim_ascii(*te).empty()) {
    leave_body_unread();
    unreadable_ = true;
    return;
  }
  // Content-Length lines that disagree leave no length to trust: refused as
  // a length that is not a plain number.
  const std::vector<std::string> lengths = header_all("Content-Length");
  const std::string first = lengths.empty() ? std::string() : trim_ascii(lengths.front());
  std::int64_t n = http::content_length(first);
  for (std::size_t i = 1; i < lengths.size(); ++i) {
    if (trim_ascii(lengths[i]) != first) n = -1;
  }
  if (n < 0 || n > static_cast<std::int64_t>(MAX_BODY)) {
    leave_body_unread();
    unreadable_ = n < 0;
    too_large_ = n > static_cast<std::int64_t>(MAX_BODY);
    return;
  }
  if (n > static_cast<std::int64_t>(most)) {
    leave_body_unread();
    over_limit_ = true;
    return;
  }
  if (n == 0) return;
  const auto want = static_cast<std::size_t>(n);
  if (want > BODY_PIECE) {
    if (!take_room(want, clock::monotonic() + settings_.room_wait)) {
      leave_body_unread();
      no_room_ = true;
      return;
    }
    held_ = want;
  }
  continue_if_asked();
  raw_body_ = take(want);
  if (raw_body_.size() < want) {
    // The caller closed before the body was whole: what came is not the
    // request it meant, so nothing runs on it and no answer goes back.
    set_close_connection(true);
    throw http::ConnectionLost(ECONNABORTED, "the body ended before its Content-Length");
  }
}

std::string Handler::take(std::size_t n) {
  const double start = clock::monotonic();
  // A body that holds room keeps to the floor in every window and ends
  // within its total time; any other has the budget of its length.
  const bool floored = held_ > 0;
  const double deadline =
      start + (floored ? settings_.body_time
                       : settings_.quiet + static_cast<double>(n) / settings_.body_rate);
  double window_end = floored ? start + settings_.floor_window : deadline;
  const auto window_need = static_cast<std::size_t>(settings_.body_floor * settings_.floor_window);
  std::size_t window_from = 0;  // bytes that had come when the window began
  // Received straight into the body's own bytes, grown a piece at a time, so
  // a length announced but never sent takes no memory ahead of its bytes.
  std::string out;
  std::size_t got = 0;
  while (got < n) {
    const double now = clock::monotonic();
    if (now > deadline) throw http::TimedOut("the body came too slowly");
    if (floored && now >= window_end) {
      if (got - window_from < std::min(window_need, n - window_from)) {
        // Bytes already waiting were sent in time: this thread was the slow one.
        if (!readable_within(0)) throw http::TimedOut("the body came more slowly than its floor");
      } else {
        window_from = got;
        window_end = now + settings_.floor_window;
      }
    }
    if (floored && !readable_within(std::min(window_end, deadline) - now)) continue;
    const std::size_t want = std::min(n - got, BODY_PIECE);
    if (out.size() < got + want) out.resize(std::min(n, std::max(got + want, 2 * out.size())));
    const std::size_t piece = recv_into(out.data() + got, want);
    if (piece == 0) break;
    got += piece;
  }
  out.resize(got);
  return out;
}

::tolmar::json Handler::body() const { return detail::parse_body(raw_body_); }

void Handler::send(int code, std::string_view body, std::string_view ctype,
                   std::string_view cache) {
  send_response(code);
  send_header("Content-Type", ctype);
  send_header("Content-Length", std::to_string(body.size()));
  send_header("Cache-Control", cache);
  end_headers(is_head() ? std::string_view() : body);
}

void Handler::json(const ::tolmar::json& obj, int code) {
  send(code, jsonio::dump(obj, jsonio::LINE), JSON_TYPE);
}

bool Handler::logging() const { return logging_; }

void Handler::log_message(std::string_view message) {
  if (!logging()) return;
  const std::string line = client_address().host + "  " + log::scrub(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void set_pipeline(Pipeline pipeline) {
  std::shared_ptr<const Pipeline> fresh =
      pipeline ? std::make_shared<const Pipeline>(std::move(pipeline)) : nullptr;
  PipelineSlot& s = pipeline_slot();
  std::lock_guard l(s.lock);
  s.pipeline.swap(fresh);
}

std::string text(const json& body, std::string_view key) {
  const auto it = body.find(std::string(key));
  if (it == body.end() || it->is_null()) return "";
  if (!it->is_string()) throw Refusal(std::string(NOT_READABLE));
  return it->get<std::string>();
}

std::string written_down(std::exception_ptr e, const std::optional<std::string>& said,
                         std::string_view method, std::string_view path, const Query& q) {
  const json data = {{"method", method}, {"path", path}, {"query", q.keys()}};
  if (!said || *said != paths::FILE_BUSY) return log::blew_up("api", e, data);

  BusyNotes& notes = busy_notes();
  const double now = clock::monotonic();
  {
    std::lock_guard l(notes.lock);
    const auto it = notes.noted.find(path);
    if (it != notes.noted.end() && now - it->second.first < BUSY_WINDOW) return it->second.second;
  }
  // The row is written outside the lock: the event log keeps its own.
  const std::string mark = log::blew_up("api", e, data);
  std::lock_guard l(notes.lock);
  notes.noted[std::string(path)] = {now, mark};
  return mark;
}

// ---- The key -------------------------------------------------------------

std::string api_key() {
  KeySlot& s = key_slot();
  std::lock_guard l(s.lock);
  return s.key;
}

bool key_in_force() {
  KeySlot& s = key_slot();
  std::lock_guard l(s.lock);
  return !s.key.empty();
}

bool key_required() {
  if (paths::FROZEN) return true;
  const char* v = std::getenv("QUORVANT_REQUIRE_KEY");
  return !(v && std::string_view(v) == "0");
}

bool key_matches(std::string_view given) {
  // Compared where the key is kept, under its lock: no copy of it is made.
  KeySlot& s = key_slot();
  std::lock_guard l(s.lock);
  const std::string& key = s.key;
  if (key.empty()) return false;
  // The key's length is no secret; its bytes are compared without stopping
  // at the first that differs.
  if (given.size() != key.size()) {
    CRYPTO_memcmp(key.data(), key.data(), key.size());
    return false;
  }
  return CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

void forget_key() {
  const std::string key = api_key();
  if (key.empty()) return;
  try {
    const std::string path = detail::key_path();
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::ostringstream all;
    all << in.rdbuf();
    const std::string content = all.str();
    const std::string first = text::trim(std::string_view(content).substr(0, content.find('\n')));
    in.close();
    if (first == key) ::unlink(path.c_str());
  } catch (...) {
    // Another run's file, or one that cannot be read or removed: left alone.
  }
}

Chores& chores() {
  static Chores& c = *new Chores{{}, [] { net::apply_saved_proxy(); }, {}, {}, {}};
  return c;
}

std::unique_ptr<http::Server> serve(int port, const std::string& host, const Settings& settings) {
  const Chores c = chores();

  try {
    if (c.rename_old_folders) {
      if (const int moved = c.rename_old_folders(); moved != 0) {
        std::printf("moved %d instrument folder(s) to the new naming\n", moved);
        std::fflush(stdout);
      }
    }
  } catch (...) {
    // Old folder names still work where they are; the next start tries again.
  }

  if (c.apply_saved_proxy) {
    std::string failure;
    try {
      c.apply_saved_proxy();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "an unknown fault";
    }
    if (!failure.empty()) {
      log::warn("server", "the saved proxy could not be applied; starting without it",
                {{"error", text::cut(failure, 200)}});
    }
  }

  if (c.load_steps) c.load_steps();
  if (c.refresh_news) {
    threads::start("news-once", [refresh = c.refresh_news](std::stop_token) {
      refresh();
    }).detach();
  }
  if (c.keep_news_current) c.keep_news_current();

  http::Options options;
  options.timeout = settings.timeout;
  options.most_connections = settings.connections;
  // The program's own server serves the trader's own account alone.
  options.peer_owner = platform::peer_owner;
  auto server = std::make_unique<http::Server>(
      host, port,
      [settings](http::Connection connection) -> std::unique_ptr<http::RequestHandler> {
        return std::make_unique<Handler>(std::move(connection), settings);
      },
      options);
  detail::issue_key(server->address().port);
  return server;
}

// ---- detail ----------------------------------------------------------------

namespace detail {

std::size_t bodies_held() {
  BodyRoom& r = body_room();
  std::lock_guard l(r.lock);
  return r.used;
}

json parse_body(std::string_view raw) {
  if (raw.substr(0, 3) == "\xEF\xBB\xBF") raw.remove_prefix(3);
  if (raw.empty() || !text::valid_utf8(raw)) return json::object();
  jsonio::Why why;
  std::optional<json> value = jsonio::parse(raw, &why);
  // Nested past what the program reads, it is refused rather than taken as
  // an empty body: a route must not act on what it could not read.
  if (why.too_deep) throw Refusal(std::string(NOT_READABLE));
  if (!value) return json::object();
  if (!value->is_object()) throw Refusal(std::string(NOT_READABLE));
  return std::move(*value);
}

std::string key_path() {
  return (fs::path(paths::config_file()).parent_path() / std::string(KEY_FILE)).string();
}

std::string new_key() {
  unsigned char random[24];
  if (RAND_bytes(random, sizeof random) != 1) {
    throw Error("RandomError", "the system's random source would not give a window key");
  }
  static constexpr char ALPHABET[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string key;
  for (std::size_t i = 0; i < sizeof random; i += 3) {
    const unsigned v = (random[i] << 16) | (random[i + 1] << 8) | random[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) key.push_back(ALPHABET[(v >> shift) & 63]);
  }
  return key;
}

std::string issue_key(int port) {
  const std::string key = key_required() ? new_key() : std::string();
  set_api_key(key);
  if (!key.empty()) {
    try {
      const std::string path = key_path();
      paths::make_folder(fs::path(path).parent_path().string());
      // The key is the user's alone, also when an older file was not.
      ::chmod(path.c_str(), 0600);
      paths::write_aside(path, key + "\n" + std::to_string(port) + "\n");
    } catch (...) {
      // The key holds for this run; only a second launch's search lacks it.
    }
  }
  return key;
}

void reset_key() { set_api_key({}); }

void watch(const std::shared_ptr<http::Socket>& conn, double seconds) {
  Watcher& w = watcher();
  std::lock_guard l(w.lock);
  const double deadline = clock::monotonic() + seconds;
  bool found = false;
  for (auto& [c, d] : w.waiting) {
    if (c == conn) {
      d = deadline;
      found = true;
    }
  }
  if (!found) w.waiting.emplace_back(conn, deadline);
  if (!w.started) {
    w.started = true;
    threads::start("header-watch", watching).detach();
  }
}

bool unwatch(const std::shared_ptr<http::Socket>& conn) {
  Watcher& w = watcher();
  std::lock_guard l(w.lock);
  for (auto it = w.waiting.begin(); it != w.waiting.end(); ++it) {
    if (it->first == conn) {
      w.waiting.erase(it);
      return true;
    }
  }
  return false;
}

bool is_late(const std::shared_ptr<http::Socket>& conn) {
  Watcher& w = watcher();
  std::lock_guard l(w.lock);
  return w.late.count(conn) > 0;
}

void forget_late(const std::shared_ptr<http::Socket>& conn) {
  Watcher& w = watcher();
  std::lock_guard l(w.lock);
  w.late.erase(conn);
}

std::size_t waiting_count() {
  Watcher& w = watcher();
  std::lock_guard l(w.lock);
  return w.waiting.size();
}

std::size_t late_count() {
  Watcher& w = watcher();
  std::lock_guard l(w.lock);
  return w.late.size();
}

bool watcher_started() {
  Watcher& w = watcher();
  std::lock_guard l(w.lock);
  return w.started;
}

}  // namespace detail
}  // namespace tolmar::server
