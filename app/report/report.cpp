/*
 * Finds error rows in the recent log, removes personal details from them and posts each to the
 * report server as a fault report. The thread that start makes runs loop, which waits and then
 * calls send_now; that takes its reports from pending, posts them one by one and records the keys
 * of those accepted. The file sent.json carries the on/off switch, the installation number and the
 * recorded keys between runs, and its readers and writers here take state_lock first. The server
 * address and the timeout live apart from it, in Home.
 */
#include "app/report/report.hpp"

#include <curl/curl.h>
#include <openssl/rand.h>
#include <sys/utsname.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/log/log.hpp"
#include "app/log/threads.hpp"
#include "app/platform/folders.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::report {
namespace fs = std::filesystem;

namespace {

// Every read, change and write of sent.json holds this lock, so a pass's
// own write never loses a switch or a number stored meanwhile.
std::mutex& state_lock() {
  // Not recursive: a function that holds it must not call wanted, set_wanted, installation or
  // pending, which take it themselves and would deadlock.
  static std::mutex lock;
  return lock;
}

// The lock guards the address, which home fills in on first use. The timeout is atomic because
// post reads it without the lock.
struct Home {
  std::mutex lock;
  std::optional<std::string> address;
  std::atomic<double> timeout{TIMEOUT};
};
Home& home_state() {
  // Allocated and never deleted, so it is still valid for a thread that runs while the program's
  // static objects are being destroyed.
  static Home& h = *new Home;
  return h;
}

// The caller must already hold state_lock; nothing is locked here.
json read_locked() { return detail::read_state(); }

// A member as text: a text as it is, nothing as "", anything else in JSON.
std::string as_text(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "";
  return jsonio::dump(v);
}

// The whole seconds of a row's time; 0 without one.
long long whole_seconds(const json& row) {
  const auto t = row.find("t");
  if (t == row.end() || !t->is_number()) return 0;
  const double v = t->get<double>();
  // Casting a double outside the range of long long is undefined, and the limit of 9e18 lies just
  // below that range's end. Infinities and NaN are turned away too.
  if (!std::isfinite(v) || std::fabs(v) >= 9e18) return 0;
  // Drops the fraction, so 1700000000.9 gives 1700000000. The number goes into the key of a report
  // and must come out the same on each pass over the same row.
  return static_cast<long long>(std::trunc(v));
}

bool local_char(unsigned char c) {
  return std::isalnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool domain_char(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }

// name@domain.tld written as "<email>".
std::string without_addresses(const std::string& s) {
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + 1)) {
    if (at < copied) continue;
    std::size_t begin = at;
    while (begin > copied && local_char(static_cast<unsigned char>(s[begin - 1]))) --begin;
    std::size_t end = at + 1;
    while (end < s.size() && domain_char(static_cast<unsigned char>(s[end]))) ++end;
    // The domain ends at its last label of two letters or more.
    while (end > at + 1 && (s[end - 1] == '.' || s[end - 1] == '-')) --end;
    const std::size_t dot = s.rfind('.', end - 1);
    if (begin == at || dot == std::string::npos || dot <= at + 1 || end - dot - 1 < 2) continue;
    bool letters = true;
    for (std::size_t i = dot + 1; i < end; ++i) letters = letters && std::isalpha(static_cast<unsigned char>(s[i]));
    if (!letters) continue;
    out.append(s, copied, begin - copied);
    out += "<email>";
    copied = end;
    // The search goes on from the first character after the replaced address.
    at = end - 1;
  }
  out.append(s, copied, std::string::npos);
  return out;
}

// The home folder written as "~", where it stands as a whole folder name.
std::string without_home(const std::string& s) {
  std::string home = platform::home_folder();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  // With a home folder of "/" every slash in the text would match, so nothing is replaced then.
  if (home.empty() || home == "/") return s;
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = s.find(home); at != std::string::npos; at = s.find(home, at + 1)) {
    if (at < copied) continue;
    const std::size_t end = at + home.size();
    const unsigned char next = end < s.size() ? static_cast<unsigned char>(s[end]) : '/';
    // The match must end where the folder name ends: for the home "/home/me", "/home/me/x" becomes
    // "~/x" while "/home/me2" stays. A byte of 0x80 or more belongs to a non-ASCII character and
    // so counts as part of a longer name. The end of the text counts as a slash.
    if (std::isalnum(next) || next == '-' || next == '_' || next == '.' || next >= 0x80) continue;
    out.append(s, copied, at - copied);
    out += "~";
    copied = end;
    at = end - 1;
  }
  out.append(s, copied, std::string::npos);
  return out;
}

// Every text and member name of a row cleaned; its mark kept whole.
json clean_value(const json& v, bool is_row_data = false) {
  if (v.is_string()) return detail::clean(v.get_ref<const std::string&>());
  if (v.is_object()) {
    json out = json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The flag is not handed down, so only a mark directly inside the row's data is kept whole;
      // one nested deeper is cleaned like other text.
      if (is_row_data && it.key() == "mark") {
        out["mark"] = it.value();
      } else {
        out[detail::clean(it.key())] = clean_value(it.value());
      }
    }
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const json& item : v) out.push_back(clean_value(item));
    return out;
  }
  return v;
}

// The member "d" is the row's data and the only one passed with the flag that spares its mark. A
// row that is not an object is cleaned as a plain value.
json clean_row(const json& row) {
  if (!row.is_object()) return clean_value(row);
  json out = json::object();
  for (auto it = row.begin(); it != row.end(); ++it) {
    out[detail::clean(it.key())] = it.key() == "d" ? clean_value(it.value(), true) : clean_value(it.value());
  }
  return out;
}

void curl_ready() {
  // The static runs the library's global start once, even when threads arrive together. A failure
  // is remembered too, so later calls throw again without another try.
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!done) throw Error("LinkError", "the network library could not start");
}

// The answer's body is not used, but the full count must be returned or libcurl would end the
// transfer with a write error.
std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

// The failures that mean the server was not reached or did not take the
// report: the pass ends quietly.
bool unreached(CURLcode code) {
  // For these codes post answers false and send_now ends its pass normally; for other failures
  // post throws, and loop catches it. In both cases the next wait grows.
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace detail {

std::string state_path() { return (fs::path(log::folder()) / "sent.json").string(); }

// Anything that cannot be read as a JSON object, whether a missing file, broken UTF-8, bad JSON or
// a bare list, counts as an empty object. Callers can therefore look members up without checking
// first, and each has its own default for a missing one.
json read_state() {
  try {
    std::ifstream in(state_path(), std::ios::binary);
    if (!in) return json::object();
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string raw = bytes.str();
    if (!text::valid_utf8(raw)) return json::object();
    std::optional<json> state = jsonio::parse(raw);
    return state && state->is_object() ? *state : json::object();
  } catch (...) {
    return json::object();
  }
}

void write_state(const json& state) {
  try {
    paths::make_folder(log::folder());
    // The folder is made first, since it may not exist before the first write. A failed write is
    // swallowed, so callers carry on with a state that was not stored.
    paths::write_aside(state_path(), jsonio::dump(state));
  } catch (const OsError&) {
    // The file stays as it was.
  }
}

// Forgets the stored address, so the next call of home reads the environment again; the new
// timeout counts from the next post.
void restart(double timeout) {
  Home& h = home_state();
  std::lock_guard lock(h.lock);
  h.address.reset();
  h.timeout = timeout;
}

std::string language() {
  try {
    return text::cut(paths::language(), 8);
  } catch (...) {
    return "";
  }
}

std::string os() {
  utsname u{};
  if (::uname(&u) != 0) return "";
  // The system, its release and its version; never the machine's own name.
  return text::cut(std::string(u.sysname) + "-" + u.release + "-" + u.version, 64);
}

// The log's own scrubbing comes first, then addresses, then the home folder, each working on the
// result of the one before.
std::string clean(std::string_view raw) { return without_home(without_addresses(log::scrub(raw))); }

bool post(const json& payload) {
  curl_ready();
  const std::string address = home();
  // An empty address means no server is set: nothing is sent, and the answer is the same as for an
  // unreachable one.
  if (address.empty()) return false;
  const std::string url = address + std::string(PATH);
  // Must live until the transfer is done, because libcurl reads these bytes in place and does not
  // copy them.
  const std::string body = jsonio::dump(payload, jsonio::Style{-1, ", ", ": ", false});
  CURL* easy = curl_easy_init();
  if (!easy) throw Error("LinkError", "the network library could not make a request");
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, ("User-Agent: Tolmar/" + std::string(version::VERSION)).c_str());
  headers = curl_slist_append(headers, "Expect:");
  // To libcurl a timeout of 0 means no limit, so anything below a millisecond, such as 0.0004 s,
  // is raised to 1.
  const long ms = std::max(1L, static_cast<long>(home_state().timeout.load() * 1000));
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The address may come from the environment; any other scheme fails as an unsupported protocol,
  // which unreached counts as not sent.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_POST, 1L);
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, ms);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
  // No CURLOPT_PROXY: libcurl takes the machine's proxy variables, and the
  // proxy chosen in the program's settings never applies to reports.
  const CURLcode code = curl_easy_perform(easy);
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
  // Only a 2xx answer counts as taken. Redirects are not followed, so a 302 answers false and the
  // report stays pending.
  if (code == CURLE_OK) return status >= 200 && status <= 299;
  if (unreached(code)) return false;
  throw Error("NetError", std::string("the report could not be sent: ") + curl_easy_strerror(code));
}

void loop(std::stop_token stop) {
  double wait = FIRST_WAIT;
  while (!stop.stop_requested()) {
    // Sleeps before the first pass as well. A stop asked for meanwhile is noticed right after the
    // sleep, before anything is sent.
    clock::sleep(wait);
    if (stop.stop_requested()) return;
    try {
      // Once sending is switched off the thread ends; start has to be called again to get a new
      // one.
      if (!wanted()) return;
      // A pass that sent something goes back to the first wait. One that sent nothing doubles it,
      // so 40 s becomes 80 s, up to MAX_WAIT.
      wait = send_now() > 0 ? FIRST_WAIT : std::min(MAX_WAIT, std::floor(wait * 2));
    } catch (...) {
      wait = std::min(MAX_WAIT, std::floor(wait * 2));
    }
  }
}

}  // namespace detail

std::string home() {
  Home& h = home_state();
  std::lock_guard lock(h.lock);
  if (!h.address) {
    const char* given = std::getenv(std::string(HOME_VAR).c_str());
    // A variable that is set but empty counts as unset and gives way to the built-in address.
    // Trailing slashes go because post appends PATH directly.
    std::string address = given && *given ? given : detail::built_home();
    while (!address.empty() && address.back() == '/') address.pop_back();
    h.address = address;
  }
  return *h.address;
}

bool wanted() {
  std::lock_guard lock(state_lock());
  const json state = read_locked();
  const auto it = state.find("send");
  // Sending is on unless "send" is exactly the boolean false; a missing member, or one of another
  // type such as 0, leaves it on.
  return !(it != state.end() && it->is_boolean() && !it->get<bool>());
}

void set_wanted(bool on) {
  {
    std::lock_guard lock(state_lock());
    // Changes one member of the state just read, so the number and the keys stored beside it are
    // kept. The lock is let go before the log is written.
    json state = read_locked();
    state["send"] = on;
    detail::write_state(state);
  }
  log::info("report", std::string("sending faults was turned ") + (on ? "on" : "off"));
}

std::string installation() {
  std::lock_guard lock(state_lock());
  json state = read_locked();
  const auto it = state.find("install");
  // A stored number is reused if it is a text of at least 8 characters; anything else is replaced
  // by a new one.
  if (it != state.end() && it->is_string() && text::length(it->get<std::string>()) >= 8) {
    return it->get<std::string>();
  }
  // A random (version 4) UUID without its hyphens.
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version in the upper half of byte 6, so 0xAB becomes 0x4B, and the variant in the top
  // two bits of byte 8, so 0x3C becomes 0xBC. The other bits stay random, and the result has 32
  // digits.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string number;
  for (const unsigned char c : b) number += {HEX[c >> 4], HEX[c & 15]};
  state["install"] = number;
  detail::write_state(state);
  return number;
}

json pending() {
  std::set<std::string> done;
  {
    // Copies the keys and lets go of the lock at the end of this block; installation, called
    // further down, takes the same lock.
    std::lock_guard lock(state_lock());
    const json state = read_locked();
    const auto it = state.find("done");
    if (it != state.end() && it->is_array()) {
      for (const json& key : *it) {
        if (key.is_string()) done.insert(key.get<std::string>());
      }
    }
  }
  const json window = log::tail(WINDOW);
  json reports = json::array();
  // Stops at PER_RUN reports; error rows beyond that are left for a later pass, as long as they
  // are still within the window.
  for (std::size_t i = 0; i < window.size() && reports.size() < PER_RUN; ++i) {
    const json& row = window[i];
    if (!row.is_object()) continue;
    const auto lvl = row.find("lvl");
    if (lvl == row.end() || *lvl != "error") continue;
    const auto d = row.find("d");
    if (d == row.end() || !d->is_object()) continue;
    const auto mark_at = d->find("mark");
    const std::string mark = mark_at == d->end() ? "" : as_text(*mark_at);
    if (mark.empty()) continue;
    // Mark and whole second together name a fault, for example "abc@1700000000". The key must be
    // built the same way on each pass, or rows already sent would not be recognised.
    const std::string key = mark + "@" + std::to_string(whole_seconds(row));
    if (done.count(key)) continue;
    json events = json::array();
    // Takes up to BEFORE rows ahead of the error and the error row itself. Near the start of the
    // window it begins at row 0, since the unsigned subtraction would wrap around.
    for (std::size_t j = i >= BEFORE ? i - BEFORE : 0; j <= i; ++j) events.push_back(clean_row(window[j]));
    const auto msg = row.find("msg");
    json report = json::object();
    report["mark"] = mark;
    report["install"] = installation();
    report["version"] = std::string(version::VERSION);
    report["lang"] = detail::language();
    report["os"] = detail::os();
    // Cleaned before it is cut: a cut through the middle of an address or the home folder would
    // leave a piece that no longer matches.
    report["says"] = text::cut(detail::clean(msg == row.end() ? "" : as_text(*msg)), SAYS_CUT);
    report["events"] = std::move(events);
    // Only for send_now, which takes it out again before the report is posted.
    report["_key"] = key;
    reports.push_back(std::move(report));
  }
  return reports;
}

int send_now() {
  if (!wanted()) return 0;
  json reports = pending();
  if (reports.empty()) return 0;
  std::vector<std::string> sent;
  for (json& r : reports) {
    // A switch-off during the pass stops the posts after it.
    if (!wanted()) break;
    const std::string key = r["_key"].get<std::string>();
    r.erase("_key");
    // The first report not taken ends the pass. It and those after it are not recorded as done, so
    // the next pass can pick them up again.
    if (!detail::post(r)) break;
    sent.push_back(key);
  }
  if (sent.empty()) return 0;
  {
    // Read again under the lock and change only "done": a switch or a
    // number stored during the posts stays.
    std::lock_guard lock(state_lock());
    json state = read_locked();
    json done = json::array();
    if (const auto it = state.find("done"); it != state.end() && it->is_array()) done = *it;
    for (const std::string& key : sent) done.push_back(key);
    // New keys stand at the end, so the oldest go first: with five over the limit, the first five
    // are removed.
    if (done.size() > KEPT_KEYS) done.erase(done.begin(), done.end() - static_cast<std::ptrdiff_t>(KEPT_KEYS));
    state["done"] = std::move(done);
    detail::write_state(state);
  }
  const int count = static_cast<int>(sent.size());
  // Written at info level, and pending looks at error rows only, so this line never becomes a
  // report itself.
  log::info("report", std::to_string(count) + " fault(s) reported");
  return count;
}

std::optional<std::jthread> start() {
  // Gives no thread when sending is off or there is no address. The caller has to keep a returned
  // thread, because destroying a jthread asks it to stop and waits for it to end.
  if (!wanted() || home().empty()) return std::nullopt;
  return threads::start("fault-reports", detail::loop);
}

}  // namespace tolmar::report
