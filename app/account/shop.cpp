/*
 * Sends one HTTP request and turns the outcome into JSON, raw bytes or a thrown Refusal. Both
 * `call` and `call_raw` run through `exchange`, which resolves the base address, attaches the
 * stored session, sets the time limit, sends, and sorts the answer by status before it keeps a new
 * session. The base address is memoised behind a lock, while the outage stamp and the limit cap
 * are process-wide atomics. An answer of whatever status clears the outage stamp; setting it is
 * left to the caller.
 */
#include "app/account/shop.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "app/account/file.hpp"
#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/net/once.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::account {
namespace {

constexpr std::string_view USER_AGENT = "quorvant-app/1";
constexpr std::string_view COOKIE_NAME = "qv_session";

// An unset `value` means not worked out yet. An empty string is a finished result, no usable
// address, and is not worked out again.
struct Home {
  std::mutex lock;
  std::optional<std::string> value;
};

// Allocated once and never freed, so a thread still running during program exit can use the lock.
Home& home_state() {
  static Home& h = *new Home();
  return h;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::atomic<double> unreachable_stamp{0.0};
std::atomic<double> limit_cap{0.0};  // 0: no cap
// Per thread, so a reader sees the limit of its own last request and not one set by a concurrent
// caller.
thread_local double last = 0;

std::string version_text() noexcept {
  try {
    return std::string(version::VERSION);
  } catch (...) {
    return "";
  }
}

// The shop's words in a refused answer: the `error` text of its JSON body.
std::string words_of(const std::string& body) {
  // The depth is checked before parsing, so an over-nested body never reaches the parser. A body
  // that cannot be read yields no words, and `refused` then falls back to its own sentence.
  if (detail::nests_deeper(body, MOST_DEPTH)) return "";
  const std::string_view trimmed = body;
  if (trimmed.find_first_not_of(" \t\r\n") == std::string_view::npos) return "";
  auto v = jsonio::parse(body, nullptr, {MOST_VALUES});
  if (!v || !v->is_object()) return "";
  auto at = v->find("error");
  if (at == v->end() || !at->is_string()) return "";
  return *at;
}

// Only a 401 or 403 that carries words becomes Unauthorised, which makes `look` forget the
// session. A 401 with an empty body ends as a plain Refusal, "the server refused that (401)", and
// the session stays.
[[noreturn]] void refused(int status, const std::string& body) {
  const std::string words = words_of(body);
  if ((status == 401 || status == 403) && !words.empty()) throw Unauthorised(words);
  if (status == 404) throw NoSuchRoute(words.empty() ? "that server does not have this yet" : words);
  throw Refusal(words.empty() ? "the server refused that (" + std::to_string(status) + ")" : words);
}

// The shop's new sessions among the Set-Cookie values, kept in turn.
void take_sessions(const std::vector<std::string>& cookies) {
  for (const std::string& cookie : cookies) {
    const std::size_t eq = cookie.find('=');
    if (eq == std::string::npos) continue;
    // Only the name before the first "=" is compared, and the value ends at the first ";". So
    // "qv_session=abc; Path=/" gives "abc".
    if (text::trim(std::string_view(cookie).substr(0, eq)) != COOKIE_NAME) continue;
    std::string value = cookie.substr(eq + 1);
    if (const std::size_t semi = value.find(';'); semi != std::string::npos) value.resize(semi);
    // An empty value clears the session at the shop's end only; a value with
    // a control character could never be sent back.
    if (!fit_session(value)) continue;
    keep_session(value);
  }
}

net::OnceAnswer exchange(std::string_view path, const std::optional<json>& body, int timeout,
                         std::string_view method) {
  const std::string base = home();
  if (base.empty()) throw Offline(std::string(NO_SHOP));
  std::string url = base;
  while (!url.empty() && url.back() == '/') url.pop_back();
  url += path;

  net::OnceRequest request;
  if (body) request.data = jsonio::dump(*body, jsonio::COMPACT);
  request.method = !method.empty() ? std::string(method) : (body ? "POST" : "GET");
  request.headers.emplace_back("User-Agent", std::string(USER_AGENT));
  request.headers.emplace_back("X-Tolmar-Version", version_text());
  if (body) request.headers.emplace_back("Content-Type", "application/json");
  const json file = held();
  if (auto at = file.find("token"); at != file.end() && at->is_string()) {
    const std::string& token = at->get_ref<const std::string&>();
    // A stored token that is not fit is left out, and the request goes without a session instead
    // of failing.
    if (fit_session(token)) request.headers.emplace_back("Cookie", std::string(COOKIE_NAME) + "=" + token);
  }
  // The cap can only shorten a limit. With a timeout of 6, a cap of 2 gives 2 and a cap of 30
  // leaves 6; a timeout of 0 starts from TIMEOUT, 25.
  double limit = timeout > 0 ? timeout : TIMEOUT;
  if (const double cap = limit_cap.load(); cap > 0 && cap < limit) limit = cap;
  // Recorded before sending, so the limit can be read back even when the request throws.
  last = limit;
  request.timeout = limit;
  request.most = MOST_BODY;

  net::OnceAnswer answer;
  try {
    answer = net::send_once(url, request);
  } catch (const net::TooLarge&) {
    // A body over the size limit still proves that something answered, so the outage stamp is
    // cleared although the call fails.
    reachable();
    throw Refusal(std::string(UNREADABLE));
  } catch (const net::LinkError&) {
    throw Offline();
  }
  reachable();
  if (answer.status >= 400) refused(answer.status, answer.body);
  // Redirects are not followed, so a 302 lands here as a refusal, as does any other status outside
  // 200 to 299.
  if (answer.status < 200 || answer.status >= 300) {
    throw Refusal("the server refused that (" + std::to_string(answer.status) + ")");
  }
  // Reached only for a 2xx answer, so a refused request cannot replace the stored session. It runs
  // before `call` parses the body, so a new session is kept even if that body proves unreadable.
  take_sessions(answer.set_cookies);
  return answer;
}

}  // namespace

json call(std::string_view path, const std::optional<json>& body, int timeout, std::string_view method) {
  const net::OnceAnswer answer = exchange(path, body, timeout, method);
  if (answer.body.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  if (detail::nests_deeper(answer.body, MOST_DEPTH)) throw Refusal(std::string(UNREADABLE));
  auto v = jsonio::parse(answer.body, nullptr, {MOST_VALUES});
  if (!v || !v->is_object()) throw Refusal(std::string(UNREADABLE));
  return std::move(*v);
}

// Status checks and session keeping still apply; only the blank, depth and JSON checks of `call`
// are skipped.
std::string call_raw(std::string_view path, const std::optional<json>& body, int timeout,
                     std::string_view method) {
  return exchange(path, body, timeout, method).body;
}

std::string home() {
  Home& h = home_state();
  std::lock_guard hold(h.lock);
  // Worked out under the lock on first use, so concurrent first callers agree on one address.
  // Later changes to the environment are not seen until `rework_home`.
  if (!h.value) h.value = detail::home_for(paths::FROZEN, env("QUORVANT_HOME"), detail::built_in_home());
  return *h.value;
}

double unreachable_at() { return unreachable_stamp.load(); }
void reachable() { unreachable_stamp.store(0.0); }
void unreachable() { unreachable_stamp.store(clock::now()); }

bool fit_address(std::string_view address) {
  for (unsigned char c : address) {
    if (c <= 0x20 || c == 0x7f || c == '"' || c == '\\') return false;
  }
  const std::string low = text::lower(address);
  const bool secure = low.starts_with("https://");
  if (!secure && !low.starts_with("http://")) return false;
  const std::string_view rest = std::string_view(low).substr(secure ? 8 : 7);
  // The authority ends at the first "/", "?" or "#", so an "@" later in the path is not mistaken
  // for a user part.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with("[")) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(":")) return false;
    host = host.substr(1, close - 1);
  } else if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  return secure || host == "127.0.0.1" || host == "localhost" || host == "::1";
}

namespace detail {

std::string home_for(bool frozen, const std::optional<std::string>& env_value, std::string_view built) {
  std::string chosen(built);
  if (!frozen && env_value && !env_value->empty()) chosen = *env_value;
  return fit_address(chosen) ? chosen : std::string();
}

void rework_home() {
  Home& h = home_state();
  std::lock_guard hold(h.lock);
  h.value.reset();
}

double last_limit() { return last; }

void cap_limits(std::optional<double> seconds) { limit_cap.store(seconds.value_or(0.0)); }

// Brackets inside strings do not count, and a backslash hides the next character, so an escaped
// quote does not end the string. With `most` 1, "[[" gives true at the second bracket, while
// `["[["]` gives false.
bool nests_deeper(std::string_view text, int most) {
  int depth = 0;
  bool in_text = false, escaped = false;
  for (char c : text) {
    if (in_text) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_text = false;
      continue;
    }
    if (c == '"') in_text = true;
    else if (c == '[' || c == '{') {
      if (++depth > most) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace detail
}  // namespace tolmar::account
