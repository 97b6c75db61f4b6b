#include "app/net/net.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/net/certs.hpp"
#include "app/platform/files.hpp"
#include "app/profile/settings.hpp"

namespace tolmar::net {
namespace {

// ---- Proxy state ---------------------------------------------------------

struct ProxyState {
  std::mutex lock;
  std::string set;    // as the person gave it
  std::string found;  // a local proxy that carried a refused request, as libcurl takes it
  std::optional<std::vector<std::pair<int, std::string>>> local_ports;  // tests' own list
};

// Never destroyed: requests may still run while the process exits.
ProxyState& proxies() {
  static ProxyState& s = *new ProxyState();
  return s;
}

// The proxy of the next try as libcurl takes it; empty for the machine's own.
std::string route() {
  ProxyState& s = proxies();
  std::lock_guard lock(s.lock);
  if (!s.set.empty()) return detail::curl_proxy(s.set);
  return s.found;
}

std::vector<std::pair<int, std::string>> local_ports() {
  ProxyState& s = proxies();
  std::lock_guard lock(s.lock);
  if (s.local_ports) return *s.local_ports;
  std::vector<std::pair<int, std::string>> out;
  for (const LocalProxy& p : LOCAL_PROXIES) out.emplace_back(p.port, std::string(p.scheme));
  return out;
}

void replace_all(std::string& text, const std::string& word, std::string_view by) {
  if (word.empty()) return;
  for (std::size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + by.size())) {
    text.replace(at, word.size(), by);
  }
}

std::string decoded(const std::string& s) {
  int n = 0;
  char* out = curl_easy_unescape(nullptr, s.data(), static_cast<int>(s.size()), &n);
  if (!out) return s;
  std::string result(out, static_cast<std::size_t>(n));
  curl_free(out);
  return result;
}

// `text` with the credentials of the proxy set hidden, in case a failure's
// words ever repeat them.
std::string hide_secrets(std::string text) {
  std::string proxy;
  {
    ProxyState& s = proxies();
    std::lock_guard lock(s.lock);
    proxy = s.set;
  }
  const std::size_t start = proxy.find("://") == std::string::npos ? 0 : proxy.find("://") + 3;
  const std::size_t at = proxy.rfind('@');
  if (at == std::string::npos || at < start) return text;
  const std::string userinfo = proxy.substr(start, at - start);
  const std::size_t colon = userinfo.find(':');
  const std::string password = colon == std::string::npos ? "" : userinfo.substr(colon + 1);
  for (const std::string& word : {userinfo, decoded(userinfo)}) replace_all(text, word, "***");
  // A short password would match ordinary words; the whole user part above covers it.
  if (password.size() >= 4) {
    for (const std::string& word : {password, decoded(password)}) replace_all(text, word, "***");
  }
  return text;
}

// ---- Deadlines and stops ------------------------------------------------

using Steady = std::chrono::steady_clock;

std::atomic<double>& deadline_scale() {
  static std::atomic<double> factor{1.0};
  return factor;
}

// The cancel flag of the StopOn in force on this thread.
thread_local const std::atomic<bool>* stop_flag = nullptr;

bool stopped() { return stop_flag && stop_flag->load(); }

// Seconds from now to `until`; 0 or less once it has passed.
double left_until(Steady::time_point until) {
  return std::chrono::duration<double>(until - Steady::now()).count();
}

// Whether the call's time is up. libcurl keeps its own clock in whole
// milliseconds and may end a transfer a little before ours says so.
bool past(Steady::time_point until) { return left_until(until) < 0.05; }

// "60" for 60 s, "2.5" for 2.5 s.
std::string seconds_text(double seconds) {
  char out[32];
  std::snprintf(out, sizeof out, "%.1f", seconds);
  std::string said = out;
  if (said.ends_with(".0")) said.resize(said.size() - 2);
  return said;
}

TooSlow too_slow(double deadline) {
  return TooSlow("no whole answer in " + seconds_text(deadline) + " s");
}

// The pause before the next try, cut short by a stop; the real clock's slices
// only when a stop could come, so that the pause stays one wait otherwise.
void pause_for(double seconds) {
  if (!stop_flag) {
    clock::sleep(seconds);
    return;
  }
  const Steady::time_point until = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                       std::chrono::duration<double>(seconds));
  for (double left = seconds; left > 0 && !stopped(); left = left_until(until)) {
    clock::sleep(std::min(left, 0.1));
  }
  if (stopped()) throw Cancelled();
}

// ---- Addresses -----------------------------------------------------------

struct Address {
  std::string scheme, host;
};

// The scheme and host of a web address; nullopt for anything else.
std::optional<Address> web_address(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Address out;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) {
    out.scheme = text::lower(part);
    curl_free(part);
  }
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) {
    out.host = part;
    curl_free(part);
  }
  if ((out.scheme != "http" && out.scheme != "https") || out.host.empty()) return std::nullopt;
  return out;
}

// A redirect the client will not follow, or one too many.
class RedirectError : public Error {
 public:
  explicit RedirectError(const std::string& what) : Error("RedirectError", what) {}
};

// ---- One exchange --------------------------------------------------------

// Where the body of a successful answer goes.
class Sink {
 public:
  virtual ~Sink() = default;
  // Before every exchange: the headers it adds (a range to resume).
  virtual Headers before_try() { return {}; }
  // A successful answer's headers arrived; `length` is -1 when none was announced.
  virtual void begin(int status, std::int64_t length) = 0;
  virtual void take(const char* data, std::size_t n) = 0;
  // The body ended, whole or not: put away what is held.
  virtual void end() = 0;
  // The words for a body that stopped after `got` of `announced` bytes.
  virtual std::string cut_short(std::int64_t got, std::int64_t announced) {
    return "connection closed after " + std::to_string(got) + " of " + std::to_string(announced) +
           " bytes";
  }
};

struct Request {
  const Headers* headers = nullptr;
  const std::optional<std::string>* data = nullptr;
  double timeout = 60;
  CookieJar* cookies = nullptr;
  double deadline = 300;       // seconds the whole call may take, as the caller gave it
  Steady::time_point until{};  // when it is up
};

struct Answer {
  int status = 0;
  std::string reason, host;
};

void global_init() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!done) throw Error("LinkError", "the network library could not start");
}

// One libcurl handle per thread, reused so that its connections are too.
class Handle {
 public:
  Handle() {
    global_init();
    easy_ = curl_easy_init();
    if (!easy_) throw Error("LinkError", "the network library could not make a request");
  }
  ~Handle() { curl_easy_cleanup(easy_); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  CURL* get() const { return easy_; }

 private:
  CURL* easy_;
};

struct Transfer {
  Sink* sink = nullptr;
  CURL* easy = nullptr;
  bool in_body = false;  // the answer is a success and its body goes to the sink
  int status = 0;
  std::string reason;
  std::int64_t got = 0, announced = -1;
  std::exception_ptr failed;  // what the sink threw
};

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  if (t->in_body) return size * n;  // trailers after a chunked body
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": the reason phrase after the code, if any.
    const std::size_t code_at = line.find(' ');
    const std::size_t reason_at =
        code_at == std::string_view::npos ? code_at : line.find(' ', code_at + 1);
    t->reason = reason_at == std::string_view::npos ? "" : text::trim(line.substr(reason_at + 1));
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    t->status = static_cast<int>(code);
    if (code >= 200 && code < 300) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t->announced = length;
      t->in_body = true;
      try {
        t->sink->begin(t->status, length);
      } catch (...) {
        t->failed = std::current_exception();
        return 0;
      }
    }
  }
  return size * n;
}

// Called by libcurl while a transfer runs (about once a second when nothing
// moves): a non-zero answer ends it.
int on_xfer(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stopped() ? 1 : 0; }

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->in_body) return size * n;  // the body of an error answer or a redirect
  try {
    t->sink->take(data, size * n);
  } catch (...) {
    t->failed = std::current_exception();
    return 0;
  }
  t->got += static_cast<std::int64_t>(size * n);
  return size * n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    if (curl_slist* more = curl_slist_append(list, line.c_str())) list = more;
  }
};

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One hop: the request sent to `url` through `proxy`, the answer read.
Answer hop(CURL* easy, const std::string& url, const Request& req, bool post, const Headers& extra,
           const std::string& proxy, Transfer& t) {
  curl_easy_reset(easy);
  // The handle outlives the request: no cookie of an earlier one may ride along.
  curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
  if (req.cookies) {
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    for (const std::string& line : req.cookies->lines()) {
      curl_easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    }
  }
  char said[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  bool own_agent = false;
  for (const Headers* list : {req.headers, &extra}) {
    if (!list) continue;
    for (const auto& [name, value] : *list) {
      own_agent = own_agent || text::lower(name) == "user-agent";
      headers.add(name + ": " + value);
    }
  }
  headers.add("Expect:");  // no 100-continue round trip before a POST body
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
  if (!own_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
  if (post) {
    const std::string& data = **req.data;
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(data.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data.data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // Each wait on the network: the connection (with its TLS handshake), then
  // any stretch in which nothing moves; and what is left of the whole call's
  // time, so that a server sending a byte now and then is cut all the same.
  const double left = left_until(req.until);
  if (left <= 0) throw too_slow(req.deadline);
  const double wait = std::max(req.timeout, 0.001);
  const auto left_ms = static_cast<long>(std::ceil(left * 1000));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   std::min(left_ms, static_cast<long>(std::ceil(wait * 1000))));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, left_ms);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(wait))));
  // A stop ends the transfer at once; libcurl closes a connection left in
  // the middle of an answer.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_xfer);
  if (!proxy.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  }
  certs::apply(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, said);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);

  const CURLcode code = curl_easy_perform(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (req.cookies) {
    curl_slist* kept = nullptr;
    std::vector<std::string> lines;
    if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &kept) == CURLE_OK) {
      for (curl_slist* at = kept; at; at = at->next) lines.emplace_back(at->data);
    }
    curl_slist_free_all(kept);
    req.cookies->keep(std::move(lines));
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, "ALL");
    // A reset does not free the list of cookie files the engine was started
    // with; clearing it does.
    curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char*>(nullptr));
  }
  if (t.failed) std::rethrow_exception(t.failed);
  if (t.in_body) t.sink->end();  // what arrived is kept, also from a body cut short
  if (code == CURLE_ABORTED_BY_CALLBACK && stopped()) throw Cancelled();
  if (code == CURLE_OPERATION_TIMEDOUT) {
    long head = 0;
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &head);
    if (head > 0 && past(req.until)) throw too_slow(req.deadline);
    // Connected (the request sent, or at least the connection made), and
    // not a byte of an answer before the wait ran out.
    long sent = 0;
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &sent);
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    if (head == 0 && (sent > 0 || connected > 0)) {
      throw NoAnswer(hide_secrets(said[0] ? said : curl_easy_strerror(code)), code);
    }
  }
  if (code != CURLE_OK) {
    if (t.in_body && t.announced >= 0 && t.got < t.announced &&
        (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR)) {
      throw LinkError("ConnectionError", t.sink->cut_short(t.got, t.announced), true, code);
    }
    const std::string words = said[0] ? said : curl_easy_strerror(code);
    std::rethrow_exception(detail::link_failure(code, hide_secrets(words)));
  }
  Answer a;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  a.status = static_cast<int>(status);
  a.reason = t.reason;
  char* effective = nullptr;
  curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
  if (auto where = web_address(effective ? effective : url)) a.host = where->host;
  return a;
}

// One try: the request and the redirects it leads to.
Answer exchange(const std::string& url, const Request& req, const std::string& proxy, Sink& sink) {
  thread_local bool busy = false;
  thread_local std::unique_ptr<Handle> kept;
  std::unique_ptr<Handle> own;
  Handle* handle = nullptr;
  if (busy) {  // a request made from inside another one's progress call
    own = std::make_unique<Handle>();
    handle = own.get();
  } else {
    if (!kept) kept = std::make_unique<Handle>();
    handle = kept.get();
  }
  struct Mark {
    bool* flag;
    bool before;
    ~Mark() { *flag = before; }
  } mark{&busy, busy};
  busy = true;

  const Headers extra = sink.before_try();
  std::string at = url;
  bool post = req.data && req.data->has_value();
  for (int hops = 0;; ++hops) {
    Transfer t;
    t.sink = &sink;
    t.easy = handle->get();
    const Answer a = hop(handle->get(), at, req, post, extra, proxy, t);
    if (!is_redirect(a.status)) return a;
    char* next = nullptr;
    curl_easy_getinfo(handle->get(), CURLINFO_REDIRECT_URL, &next);
    if (!next) return a;
    if (hops >= MAX_REDIRECTS) {
      throw RedirectError("more than " + std::to_string(MAX_REDIRECTS) + " redirects");
    }
    const auto from = web_address(at);
    const auto to = web_address(next);
    if (!to) throw RedirectError("refused a redirect to an address that is not http or https");
    if (from && from->scheme == "https" && to->scheme == "http") {
      throw RedirectError("refused a redirect from https to http");
    }
    if (a.status == 301 || a.status == 302 || a.status == 303) post = false;
    at = next;
  }
}

std::string text_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "an unknown failure";
  }
}

bool succeeded(const Answer& a) { return a.status >= 200 && a.status < 300; }

// After a refusal: the local proxy ports in turn, skipping the one just used.
// The first that carries the request with success is kept for later requests.
bool through_local_proxy(const std::string& url, const Request& req, const std::string& used,
                         Sink& sink) {
  for (const auto& [port, scheme] : local_ports()) {
    const std::string proxy = scheme + "://127.0.0.1:" + std::to_string(port);
    if (proxy == used) continue;
    try {
      if (!succeeded(exchange(url, req, proxy, sink))) continue;
    } catch (const TooSlow&) {
      throw;
    } catch (const LinkError&) {
      continue;
    } catch (const RedirectError&) {
      continue;
    }
    ProxyState& s = proxies();
    std::lock_guard lock(s.lock);
    if (s.set.empty()) {
      s.found = proxy;
      log::info("net", "a local proxy carries the requests a server refused", {{"proxy", proxy}});
    }
    return true;
  }
  return false;
}

double pause_after(int n) { return std::min(std::pow(2.0, n), LONGEST_PAUSE); }

// The tries of one call, as the header comment tells.
void run(const std::string& url, const Request& req, int attempts, Sink& sink) {
  if (!web_address(url)) throw Refusal("only http:// and https:// addresses can be fetched");
  attempts = std::max(attempts, 1);
  std::exception_ptr last;
  for (int n = 0; n < attempts; ++n) {
    if (stopped()) throw Cancelled();
    if (n > 0 && past(req.until)) break;
    if (n > 0) {
      // No time left for another try after the pause: the call ends as when
      // the tries run out.
      const double pause = pause_after(n - 1);
      if (pause >= left_until(req.until)) break;
      pause_for(pause);
    }
    const std::string proxy = route();
    Answer a;
    try {
      a = exchange(url, req, proxy, sink);
    } catch (const TooSlow&) {
      throw;
    } catch (const LinkError&) {
      last = std::current_exception();
      continue;
    } catch (const RedirectError&) {
      last = std::current_exception();
      continue;
    }
    if (succeeded(a)) return;
    const auto answer = std::make_exception_ptr(HttpError(a.status, a.reason, a.host));
    if (a.status == 404) throw NotFound("not found: " + url, answer);
    if (a.status == 403 || a.status == 451) {
      if (get_proxy().empty() && through_local_proxy(url, req, proxy, sink)) return;
      throw Blocked("HTTP " + std::to_string(a.status) + " from " + a.host, answer);
    }
    last = answer;
  }
  if (is_offline(last)) throw Offline(std::string(OFFLINE_TEXT), last);
  throw GaveUp("giving up on " + url + ": " + text_of(last), last);
}

// ---- Sinks ---------------------------------------------------------------

class BytesSink : public Sink {
 public:
  explicit BytesSink(std::uint64_t most) : most_(most) {}
  void begin(int, std::int64_t length) override {
    body.clear();
    if (length > 0) too_large(static_cast<std::uint64_t>(length));
    if (length > 0) body.reserve(static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 26)));
  }
  void take(const char* data, std::size_t n) override {
    too_large(body.size() + n);
    body.append(data, n);
  }
  void end() override {}
  std::string body;

 private:
  void too_large(std::uint64_t size) const {
    if (most_ > 0 && size > most_)
      throw TooLarge("the answer is larger than " + std::to_string(most_) + " bytes");
  }
  std::uint64_t most_;
};

std::int64_t size_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

class FileSink : public Sink {
 public:
  FileSink(const std::string& dest, const DownloadOptions& o) : dest_(dest), o_(o) {
    if (o_.chunk == 0) o_.chunk = 1;
  }
  ~FileSink() override { close_file(); }

  Headers before_try() override {
    close_file();
    kept_ = o_.resume ? size_of(dest_) : 0;
    if (kept_ <= 0) return {};
    return {{"Range", "bytes=" + std::to_string(kept_) + "-"}};
  }

  void begin(int status, std::int64_t length) override {
    close_file();
    const bool append = status == 206 && kept_ > 0;
    base_ = append ? kept_ : 0;
    written_ = 0;
    held_.clear();
    total_ = length >= 0 ? length + base_ : 0;
    fd_ = platform::files().open(
        dest_, O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
  }

  void take(const char* data, std::size_t n) override {
    held_.append(data, n);
    std::size_t at = 0;
    while (held_.size() - at >= o_.chunk) {
      write_block(held_.data() + at, o_.chunk);
      at += o_.chunk;
    }
    held_.erase(0, at);
  }

  void end() override {
    if (!held_.empty()) write_block(held_.data(), held_.size());
    held_.clear();
    close_file();
  }

  std::string cut_short(std::int64_t got, std::int64_t announced) override {
    return Sink::cut_short(base_ + got, base_ + announced);
  }

  std::int64_t size() const { return base_ + written_; }

 private:
  void write_block(const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t w = ::write(fd_, data + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw OsError::from_errno("cannot write the download", dest_);
      done += static_cast<std::size_t>(w);
    }
    written_ += static_cast<std::int64_t>(n);
    if (o_.on_progress) o_.on_progress(base_ + written_, total_);
  }

  void close_file() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string dest_;
  DownloadOptions o_;
  int fd_ = -1;
  std::int64_t kept_ = 0, base_ = 0, written_ = 0, total_ = 0;
  std::string held_;
};

// ---- Offline test --------------------------------------------------------

// 1: means nothing could be reached; 0: an answer, so not; -1: look further.
int judge(const std::exception& e) {
  if (dynamic_cast<const HttpError*>(&e)) return 0;
  if (dynamic_cast<const Offline*>(&e)) return 1;
  if (auto* link = dynamic_cast<const LinkError*>(&e)) return link->reached_nothing() ? 1 : -1;
  if (auto* os = dynamic_cast<const OsError*>(&e)) {
    switch (os->err()) {
      case ECONNREFUSED:
      case ECONNRESET:
      case ECONNABORTED:
      case ETIMEDOUT:
      case EHOSTUNREACH:
      case ENETUNREACH:
      case ENETDOWN:
      case EPIPE:
        return 1;
      default:
        return -1;
    }
  }
  return -1;
}

}  // namespace

// ---- Errors --------------------------------------------------------------

HttpError::HttpError(int status, const std::string& reason, std::string host)
    : Error("HTTPError", "HTTP " + std::to_string(status) + (reason.empty() ? "" : " " + reason)),
      status_(status),
      host_(std::move(host)) {}

bool is_offline(const std::exception_ptr& e) noexcept {
  try {
    std::set<const void*> seen;
    std::exception_ptr at = e;
    while (at) {
      std::exception_ptr next;
      try {
        std::rethrow_exception(at);
      } catch (const std::exception& x) {
        if (!seen.insert(&x).second) return false;
        if (const int verdict = judge(x); verdict >= 0) return verdict == 1;
        if (auto* own = dynamic_cast<const Error*>(&x)) next = own->cause();
      } catch (...) {
        return false;
      }
      at = next;
    }
  } catch (...) {
  }
  return false;
}

bool is_offline(const std::exception& e) noexcept {
  try {
    if (const int verdict = judge(e); verdict >= 0) return verdict == 1;
    if (auto* own = dynamic_cast<const Error*>(&e)) return is_offline(own->cause());
  } catch (...) {
  }
  return false;
}

// ---- Requests ------------------------------------------------------------

std::vector<std::string> CookieJar::lines() const {
  std::lock_guard hold(lock_);
  return lines_;
}

void CookieJar::keep(std::vector<std::string> lines) {
  std::lock_guard hold(lock_);
  lines_ = std::move(lines);
}

namespace {

// The request's whole-call time, scaled for tests, starting now.
void start_clock(Request& req, double deadline) {
  req.deadline = std::max(deadline * deadline_scale().load(), 0.001);
  req.until = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                  std::chrono::duration<double>(req.deadline));
}

}  // namespace

std::string fetch(const std::string& url, const FetchOptions& options) {
  BytesSink sink(options.most);
  Request req{&options.headers, &options.data, options.timeout, options.cookies};
  start_clock(req, options.deadline);
  run(url, req, options.attempts, sink);
  return std::move(sink.body);
}

std::int64_t download(const std::string& url, const std::string& dest,
                      const DownloadOptions& options) {
  FileSink sink(dest, options);
  static const std::optional<std::string> no_data;
  Request req{nullptr, &no_data, options.timeout};
  start_clock(req, options.deadline);
  run(url, req, options.attempts, sink);
  return sink.size();
}

StopOn::StopOn(const std::atomic<bool>& flag) : before_(stop_flag) { stop_flag = &flag; }
StopOn::~StopOn() { stop_flag = before_; }

// ---- Proxies -------------------------------------------------------------

void set_proxy(const std::string& url) {
  const std::string value = text::trim(url);
  {
    ProxyState& s = proxies();
    std::lock_guard lock(s.lock);
    s.set = value;
    s.found.clear();
  }
  log::info("net", "proxy set",
            {{"proxy", value.empty() ? "the machine's own settings" : shown(value)}});
}

std::string get_proxy() {
  ProxyState& s = proxies();
  std::lock_guard lock(s.lock);
  return s.set;
}

std::string apply_saved_proxy() {
  const std::string saved = paths::proxy();
  set_proxy(saved);
  return saved;
}

std::string proxy_in_force() {
  ProxyState& s = proxies();
  std::lock_guard lock(s.lock);
  return s.set.empty() ? s.found : s.set;
}

std::string shown(std::string_view url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = url.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(url);
  return std::string(url.substr(0, start)) + "***" + std::string(url.substr(at));
}

namespace detail {

std::string curl_proxy(std::string_view url) {
  const std::string value = text::trim(url);
  if (value.empty()) return value;
  const std::size_t scheme_end = value.find("://");
  if (scheme_end == std::string::npos) return "http://" + value;
  const std::string scheme = text::lower(value.substr(0, scheme_end));
  return (scheme == "socks" ? "socks5h" : scheme) + value.substr(scheme_end);
}

std::exception_ptr link_failure(int code, const std::string& said) {
  const std::string low = text::lower(said);
  const auto holds = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return low.find(w) != std::string::npos; });
  };
  // A secure stream that was cut off, or answered by something that does not
  // speak TLS at all, reached nothing that would talk.
  const bool cut_off =
      holds({"wrong version number", "unexpected eof", "ssl_error_syscall", "connection reset",
             "reset by peer", "broken pipe", "connection was reset", "connection closed"});
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return std::make_exception_ptr(LinkError("NameError", said, true, code));
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return std::make_exception_ptr(LinkError("ConnectionError", said, true, code));
    case CURLE_OPERATION_TIMEDOUT:
      return std::make_exception_ptr(LinkError("TimeoutError", said, true, code));
    case CURLE_PEER_FAILED_VERIFICATION:
      return std::make_exception_ptr(
          TlsError("[SSL: CERTIFICATE_VERIFY_FAILED] " + said, false, code));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return std::make_exception_ptr(TlsError("[SSL] " + said, cut_off, code));
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      // A stream broken in the middle; through TLS it is a secure stream cut off.
      if (holds({"ssl", "tls"}))
        return std::make_exception_ptr(TlsError("[SSL] " + said, true, code));
      return std::make_exception_ptr(LinkError("ConnectionError", said, true, code));
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return std::make_exception_ptr(LinkError("ProtocolError", said, true, code));
    default:
      return std::make_exception_ptr(LinkError("LinkError", said, false, code));
  }
}

void scale_deadlines(std::optional<double> factor) { deadline_scale() = factor.value_or(1.0); }

void use_local_proxies(std::optional<std::vector<std::pair<int, std::string>>> ports) {
  ProxyState& s = proxies();
  std::lock_guard lock(s.lock);
  s.local_ports = std::move(ports);
}

}  // namespace detail
}  // namespace tolmar::net
