#include "app/log/log.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <cxxabi.h>
#include <fcntl.h>
#include <pcre2.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/core/trace.hpp"

#ifndef TOLMAR_BUILT_COPY
#define TOLMAR_BUILT_COPY 0
#endif

namespace tolmar::log {
namespace fs = std::filesystem;

namespace detail {
json clean(const json& value, bool scrub_names = false, int depth = 0);
}  // namespace detail

namespace {

std::mutex& home_lock() {
  static std::mutex lock;
  return lock;
}

// Set once at start; copied under home_lock, called outside it. Never
// destroyed: a thread may still log while the process exits.
Home& home() {
  static Home& h = *new Home();
  return h;
}

Home current_home() {
  std::lock_guard lock(home_lock());
  return home();
}

// The logs folder, made; empty when the log has no home yet.
std::string made_folder() {
  const Home h = current_home();
  const std::string dir = h.folder ? h.folder() : std::string();
  if (dir.empty() || !h.make_folder) return {};
  h.make_folder(dir);
  return dir;
}

// How deep cleaning follows nested values before the row is given up.
constexpr int CLEAN_DEPTH = 64;
// Items kept of every object and list in a row's data.
constexpr std::size_t CLEAN_ITEMS = 40;
// Seconds between two refreshes of the run marker asked for by rows.
constexpr double MARKER_EVERY = 20.0;

struct State {
  std::mutex row_lock;  // numbering, building and appending one row
  long long seq = 0;
  double started = clock::now();
  std::atomic<double> touched{0.0};
  std::mutex marker_lock;  // the closing flag and every write or removal of the marker
  bool closing = false;
};

// Never destroyed: rows are still written while the process exits.
State& state() {
  static State& s = *new State();
  return s;
}

double round_to(double v, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(v * scale) / scale;
}

// Rows: one line, ", " and ": ", characters outside ASCII as themselves.
constexpr jsonio::Style ROW{-1, ", ", ": ", false};

// ---- Scrubbing ----

struct Secret {
  pcre2_code* code;
  const char* replacement;
};

pcre2_code* compile(const char* pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (!code) std::abort();  // a pattern of our own that does not compile is a build fault
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

// The shapes of secrets, in the order they are replaced. A word character
// is a letter or digit of any script, or an underscore.
const std::vector<Secret>& secrets() {
  static const std::vector<Secret>& all = *new std::vector<Secret>{
      // Keys written in four to eight groups of four capitals or digits.
      {compile(R"re(\b[A-Z0-9]{4}(?:-[A-Z0-9]{4}){3,7}\b)re"), "<key>"},
      // Web tokens by their openings: a signed JSON token's header, the
      // personal and OAuth access tokens of the code host, secret API keys.
      {compile(R"re(\b(?:eyJ|ghp_|gho_|sk-)[A-Za-z0-9_.\-]{16,})re"), "<token>"},
      // A JSON member whose name says it holds a secret.
      {compile(R"re(("(?i:pass|password|secret|token|key|proof)"\s*:\s*)"[^"]*")re"),
       "${1}\"<hidden>\""},
      // Hashes and other long hexadecimal secrets.
      {compile(R"re(\b(?i:[0-9a-f]{64})\b)re"), "<hash>"},
      // Secret values in a query string.
      {compile(R"re(\b(proof|k)=[^&\s"']+)re"), "${1}=<hidden>"},
      // The user's name in a profile path: a Windows profile folder, or a
      // home folder of this system.
      {compile(
           R"re(((?i:\b[a-z]:(?:\\{1,2}|/)(?:users|documents and settings)(?:\\{1,2}|/))|/home/)[^\\/"'\r\n]+)re"),
       "${1}<user>"},
  };
  return all;
}

std::string substitute(const Secret& secret, const std::string& text) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  const auto* replacement = reinterpret_cast<PCRE2_SPTR>(secret.replacement);
  std::string out(text.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE size = out.size();
    const int rc = pcre2_substitute(
        secret.code, subject, text.size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_EXTENDED,
        nullptr, nullptr, replacement, PCRE2_ZERO_TERMINATED,
        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &size);
    if (rc >= 0) {
      out.resize(size);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(size + 1, '\0');  // `size` is now the length needed
  }
  return text;
}

// ---- Files ----

// Rolls app.log when it has reached MAX_BYTES; a rename that fails is passed over.
void roll_if_needed(const std::string& current, off_t size) {
  if (size < static_cast<off_t>(MAX_BYTES)) return;
  for (int i = KEEP - 1; i >= 1; --i) {
    const std::string from = current + "." + std::to_string(i);
    std::error_code ec;
    if (fs::exists(from, ec))
      ::rename(from.c_str(), (current + "." + std::to_string(i + 1)).c_str());
  }
  ::rename(current.c_str(), (current + ".1").c_str());
}

// Whether the file's last byte is a line end; a row cut short by a power
// failure must not swallow the next one.
bool ends_with_line_end(int fd, off_t size) {
  if (size <= 0) return true;
  char last = 0;
  return ::pread(fd, &last, 1, size - 1) == 1 && last == '\n';
}

void append_row(const std::string& line) {
  const std::string dir = made_folder();
  if (dir.empty()) return;
  const std::string current = (fs::path(dir) / "app.log").string();
  struct stat st {};
  if (::stat(current.c_str(), &st) == 0) roll_if_needed(current, st.st_size);
  const int fd = ::open(current.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::fstat(fd, &st) != 0) st.st_size = 0;
  const std::string bytes = ends_with_line_end(fd, st.st_size) ? line : "\n" + line;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::string running_path() { return (fs::path(folder()) / "running.json").string(); }

void write_whole(const std::string& file, const std::string& bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, bytes.data(), bytes.size());
  ::close(fd);
}

// Rewrites this run's marker, unless the run is closing.
void touch_running() noexcept {
  try {
    State& s = state();
    std::lock_guard lock(s.marker_lock);
    if (s.closing) return;
    if (made_folder().empty()) return;
    const double now = clock::now();
    json marker = json::object();
    marker["pid"] = ::getpid();
    marker["began"] = round_to(s.started, 1);
    marker["up"] = round_to(now - s.started, 1);
    marker["seen"] = round_to(now, 1);
    write_whole(running_path(), jsonio::dump(marker, ROW));
  } catch (...) {
    // The run goes on without its marker; the next refresh tries again.
  }
}

json last_run() {
  std::error_code ec;
  if (!fs::is_regular_file(running_path(), ec)) return json();
  std::string bytes;
  if (std::FILE* f = std::fopen(running_path().c_str(), "rb")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
  }
  if (!text::valid_utf8(bytes)) return json();
  std::optional<json> v = jsonio::parse(bytes);
  return v && v->is_object() ? *v : json();
}

// ---- Faults ----

// Whether a frame lies in the program's own code: its file is in the back
// end's folder, or under a folder bearing the profile's name.
bool own(const trace::Frame& f) {
  if (f.file.empty()) return false;
  return text::lower(f.file).find("quorvant") != std::string::npos ||
         f.file.find("/app/") != std::string::npos || f.file.find("\\app\\") != std::string::npos;
}

struct Fault {
  std::string type, text;
  trace::Trace frames;
  std::exception_ptr cause;
};

Fault read_fault(const std::exception_ptr& fault) {
  Fault f;
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    f.type = given_name(e).value_or(trace::type_name(typeid(e)));
    f.text = e.what();
    f.frames = trace::of_thrown(&e);
    if (auto* own_error = dynamic_cast<const Error*>(&e)) f.cause = own_error->cause();
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    f.type = type ? trace::type_name(*type) : "?";
  }
  return f;
}

std::string render(const Fault& f, int depth = 0) {
  std::string out;
  if (f.cause && depth < 8) {
    out = render(read_fault(f.cause), depth + 1) +
          "\nThe above exception was the direct cause of the following exception:\n\n";
  }
  out += "Traceback (most recent call last):\n";
  for (const trace::Frame& frame : f.frames) {
    out += "  File \"" + (frame.file.empty() ? std::string("?") : frame.file) + "\", line " +
           std::to_string(frame.line) + ", in " + frame.function + "\n";
  }
  return out + f.type + ": " + f.text + "\n";
}

std::atomic<bool> g_uncaught_said{false};
std::terminate_handler g_previous_terminate = nullptr;

// A fault that nothing caught: it is written down, the run is closed as a
// normal end would close it, and the runtime's own handling goes on.
void on_terminate() {
  if (std::exception_ptr fault = std::current_exception();
      fault && !g_uncaught_said.exchange(true)) {
    try {
      blew_up("uncaught", fault);
    } catch (...) {
    }
    mark_closed();
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

std::mutex g_stop_lock;
std::function<bool()> g_stop_hook;  // under g_stop_lock

std::function<bool()> stop_hook() {
  const std::lock_guard<std::mutex> hold(g_stop_lock);
  return g_stop_hook;
}

// The stop signals wait on a thread of their own: the row of the goodbye
// takes the log's lock, which a handler interrupting its holder must not.
void watch_stop_signals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return;
  std::thread([stops] {
    int sig = 0;
    while (::sigwait(&stops, &sig) == 0) {
      // A window that can close the ordinary way ends the run itself; a
      // second signal ends it here.
      if (std::function<bool()> hook = stop_hook(); hook && hook()) {
        set_stop_hook(nullptr);
        continue;
      }
      mark_closed();
      std::exit(0);
    }
  }).detach();
}

// NaN, Infinity and -Infinity outside strings read as null, so rows written
// by older copies with non-finite numbers still read back.
std::optional<json> parse_row(const std::string& line) {
  if (auto v = jsonio::parse(line)) return v;
  std::string mended;
  bool in_string = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (in_string) {
      mended.push_back(c);
      if (c == '\\' && i + 1 < line.size()) mended.push_back(line[++i]);
      if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') in_string = true;
    bool replaced = false;
    for (std::string_view word : {"-Infinity", "Infinity", "NaN"}) {
      if (line.compare(i, word.size(), word) == 0) {
        mended += "null";
        i += word.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced) mended.push_back(c);
  }
  return mended == line ? std::nullopt : jsonio::parse(mended);
}

json placeholder_row() {
  return {{"lvl", "warn"}, {"area", "log"}, {"msg", "a line that would not parse"}};
}

}  // namespace

namespace detail {

json clean(const json& value, bool scrub_names, int depth) {
  if (depth > CLEAN_DEPTH) throw Error("TooDeep", "a value nested too deeply to be logged");
  switch (value.type()) {
    case json::value_t::string:
      return scrub(text::cut(value.get_ref<const std::string&>(), MAX_FIELD));
    case json::value_t::object: {
      json out = json::object();
      std::size_t kept = 0;
      for (auto it = value.begin(); it != value.end() && kept < CLEAN_ITEMS; ++it, ++kept) {
        const std::string name = scrub_names ? scrub(text::cut(it.key(), MAX_FIELD)) : it.key();
        out[name] = clean(it.value(), scrub_names, depth + 1);
      }
      return out;
    }
    case json::value_t::array: {
      json out = json::array();
      for (std::size_t i = 0; i < value.size() && i < CLEAN_ITEMS; ++i) {
        out.push_back(clean(value[i], scrub_names, depth + 1));
      }
      return out;
    }
    case json::value_t::binary:
      return scrub(
          text::cut("<" + std::to_string(value.get_binary().size()) + " bytes>", MAX_FIELD));
    default:
      return value;  // numbers, true, false, null
  }
}

// The frame a fault is known by: the innermost of the program's own, else
// the innermost of all; nullptr when there are none.
const trace::Frame* chosen_frame(const trace::Trace& frames) {
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (own(*it)) return &*it;
  }
  return frames.empty() ? nullptr : &frames.back();
}

std::string mark_of(const std::string& type, const trace::Trace& frames) {
  const trace::Frame* f = chosen_frame(frames);
  if (!f) return type + "@?:?";
  // The base name, whichever separator the path was written with.
  const std::size_t cut = f->file.find_last_of("/\\");
  const std::string file =
      f->file.empty() ? "?" : f->file.substr(cut == std::string::npos ? 0 : cut + 1);
  return type + "@" + file + ":" + trace::bare_name(f->function);
}

}  // namespace detail

void set_home(Home given) {
  std::lock_guard lock(home_lock());
  home() = std::move(given);
}

std::string folder() {
  const Home h = current_home();
  return h.folder ? h.folder() : std::string();
}

std::string path() {
  const std::string dir = folder();
  return dir.empty() ? dir : (fs::path(dir) / "app.log").string();
}

std::string scrub(std::string_view raw) {
  std::string text = text::decode_lossy(raw);
  for (const Secret& secret : secrets()) text = substitute(secret, text);
  return text;
}

void record(std::string_view source, std::string_view level, std::string_view area,
            std::string_view msg, const json& data) noexcept {
  State& s = state();
  bool written = false;
  try {
    std::lock_guard lock(s.row_lock);
    const long long n = ++s.seq;
    // What the page sends may leave the machine in a fault report: its
    // level, area and member names are cut and scrubbed like any text.
    const bool page = source == "page";
    const auto outside = [&](std::string_view v) {
      return page ? scrub(text::cut(v, MAX_FIELD)) : std::string(v);
    };
    json row = json::object();
    row["n"] = n;
    row["t"] = round_to(clock::now(), 3);
    row["up"] = round_to(clock::now() - s.started, 1);
    row["src"] = source;
    row["lvl"] = outside(level);
    row["area"] = outside(area);
    row["msg"] = text::cut(scrub(msg), MAX_FIELD);
    if (data.is_object() && !data.empty()) row["d"] = detail::clean(data, page);
    append_row(jsonio::dump(row, ROW) + "\n");
    written = true;
  } catch (...) {
    // The row is lost; its number stays used. Logging never fails its caller.
  }
  if (!written) return;
  const double now = clock::now();
  double touched = s.touched.load();
  if (now - touched > MARKER_EVERY && s.touched.compare_exchange_strong(touched, now))
    touch_running();
}

void info(std::string_view area, std::string_view msg, const json& data) noexcept {
  record("app", "info", area, msg, data);
}
void warn(std::string_view area, std::string_view msg, const json& data) noexcept {
  record("app", "warn", area, msg, data);
}
void error(std::string_view area, std::string_view msg, const json& data) noexcept {
  record("app", "error", area, msg, data);
}

std::string blew_up(std::string_view area, std::exception_ptr fault, const json& data) {
  for (const char* barred : {"mark", "stack", "source", "level", "area", "msg"}) {
    if (data.is_object() && data.contains(barred)) {
      throw Error("BadName", std::string("a fault row cannot carry a value named ") + barred);
    }
  }
  Fault f = fault ? read_fault(fault) : Fault{"?", "", {}, nullptr};
  // A fault thrown where no stack was recorded (inside a library built
  // elsewhere) is known by the frames that caught it.
  if (f.frames.empty()) f.frames = trace::here(1);
  const std::string mark = detail::mark_of(f.type, f.frames);
  // The row keeps the end of the stack, where the innermost frames and the
  // fault's own line stand.
  const std::string stack = render(f);
  const std::size_t chars = text::length(stack);
  std::string end = stack;
  if (chars > MAX_FIELD) {
    std::size_t pos = 0;
    for (std::size_t k = 0; k < chars - MAX_FIELD; ++k) text::next_code_point(stack, pos);
    end = stack.substr(pos);
  }
  json d = {{"mark", mark}, {"stack", scrub(end)}};
  for (auto it = data.begin(); data.is_object() && it != data.end(); ++it) d[it.key()] = it.value();
  record("app", "error", area, f.type + ": " + f.text, d);
  return mark;
}

std::string stack_text(std::exception_ptr fault) {
  if (!fault) return {};
  Fault f = read_fault(fault);
  if (f.frames.empty()) f.frames = trace::here(1);
  return render(f);
}

void install() {
  State& s = state();
  g_previous_terminate = std::set_terminate(on_terminate);
  watch_stop_signals();
  const json previous = last_run();
  info("start", "the application started",
       {{"pid", ::getpid()}, {"frozen", TOLMAR_BUILT_COPY != 0}});
  if (previous.is_object() && !previous.empty()) {
    const auto member = [&](const char* name) {
      return previous.contains(name) ? previous[name] : json();
    };
    warn("start",
         "the run before this one did not close; it was killed, frozen or the machine went off",
         {{"was_pid", member("pid")},
          {"ran_for", member("up")},
          {"last_seen", member("seen")},
          {"mark", "DidNotClose@run:0"}});
  }
  s.touched = clock::now();
  touch_running();
  std::atexit([] { mark_closed(); });
}

void mark_closed() {
  info("stop", "the application closed");
  State& s = state();
  std::lock_guard lock(s.marker_lock);
  s.closing = true;
  ::unlink(running_path().c_str());
}

json tail(std::size_t lines) {
  json rows = json::array();
  const std::string current = path();
  for (int i = KEEP; i >= 0; --i) {
    const std::string file = i ? current + "." + std::to_string(i) : current;
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) continue;
    std::string bytes;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
    std::fclose(f);
    const std::string decoded = text::decode_lossy(bytes);
    for (std::size_t start = 0; start < decoded.size();) {
      std::size_t end = decoded.find('\n', start);
      if (end == std::string::npos) end = decoded.size();
      const std::string line = text::trim(std::string_view(decoded).substr(start, end - start));
      start = end + 1;
      if (line.empty()) continue;
      std::optional<json> row = parse_row(line);
      rows.push_back(row ? std::move(*row) : placeholder_row());
    }
  }
  if (rows.size() > lines)
    rows.erase(rows.begin(), rows.end() - static_cast<std::ptrdiff_t>(lines));
  return rows;
}

std::string write_report(std::string_view text) {
  const Home h = current_home();
  const std::string dir = made_folder();
  if (dir.empty() || !h.write_whole) throw Error("Error", "the event log has no folder yet");
  const std::time_t now = static_cast<std::time_t>(clock::now());
  std::tm local{};
  ::localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "report-%Y%m%d-%H%M%S.txt", &local);
  const std::string file = (fs::path(dir) / name).string();
  h.write_whole(file, scrub(text));
  info("report", "a report was written", {{"file", name}});
  return file;
}

int wipe() {
  const std::string current = path();
  int gone = 0;
  for (int i = 0; i <= KEEP; ++i) {
    const std::string file = i ? current + "." + std::to_string(i) : current;
    if (::unlink(file.c_str()) == 0) ++gone;
  }
  return gone;
}

void set_stop_hook(std::function<bool()> hook) {
  const std::lock_guard<std::mutex> hold(g_stop_lock);
  g_stop_hook = std::move(hook);
}

}  // namespace tolmar::log
