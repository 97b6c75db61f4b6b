#include "app/routes/routes.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"
#include "app/server/heartbeat.hpp"
#include "app/server/web.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::server {
namespace {

struct Branch {
  Group group;
  int rank;
  bool prefix;
  std::size_t added;
  std::string path;
  Methods methods;
  Route route;
};

// A POST route's own largest body and its refusal of a longer one.
struct BodyLimit {
  std::string path;
  std::size_t most;
  std::string sentence;
};

// The kinds of request a branch tells apart by its Methods.
enum MethodKind { GET_KIND, POST_KIND, OTHER_KIND, METHOD_KINDS };

MethodKind kind_of_method(const std::string& method) {
  if (method == "GET") return GET_KIND;
  if (method == "POST") return POST_KIND;
  return OTHER_KIND;
}

bool takes(const Branch& b, MethodKind kind) {
  if (b.methods == Methods::Post) return kind == POST_KIND;
  if (b.methods == Methods::Get) return kind == GET_KIND;
  return true;
}

bool matches(const Branch& b, const std::string& route_path) {
  return b.prefix ? route_path.starts_with(b.path) : route_path == b.path;
}

struct Chain {
  std::mutex lock;  // filling the chain; dispatching reads a finished chain
  std::vector<Branch> branches;
  std::vector<BodyLimit> limits;
  bool installed = false;
  // For each path an exact branch names: the branch the walk down the chain
  // would stop at for each kind of method (-1: none), worked out once after
  // the chain last changed. A path no exact branch names is walked.
  std::unordered_map<std::string, std::array<int, METHOD_KINDS>> first_for;
  std::atomic<bool> indexed{false};
};

void index_chain(Chain& c) {
  std::lock_guard lock(c.lock);
  if (c.indexed.load(std::memory_order_relaxed)) return;
  c.first_for.clear();
  for (const Branch& exact : c.branches) {
    if (exact.prefix || c.first_for.count(exact.path)) continue;
    std::array<int, METHOD_KINDS> first;
    first.fill(-1);
    for (int kind = 0; kind < METHOD_KINDS; ++kind) {
      for (std::size_t i = 0; i < c.branches.size(); ++i) {
        if (takes(c.branches[i], static_cast<MethodKind>(kind)) && matches(c.branches[i], exact.path)) {
          first[static_cast<std::size_t>(kind)] = static_cast<int>(i);
          break;
        }
      }
    }
    c.first_for.emplace(exact.path, first);
  }
  c.indexed.store(true, std::memory_order_release);
}

Chain& chain() {
  static Chain& c = *new Chain();
  return c;
}

const BodyLimit* limit_of(const std::string& method, const std::string& path) {
  if (method != "POST" || !path.starts_with("/api/")) return nullptr;
  const std::string_view route = std::string_view(path).substr(5);
  for (const BodyLimit& l : chain().limits) {
    if (l.path == route) return &l;
  }
  return nullptr;
}
// The answer to a body sent where nothing takes one.
constexpr std::string_view NO_BODY_HERE = "This address takes no body; nothing was read.";
constexpr std::string_view GENERAL_FAULT =
    "Something went wrong inside Tolmar. It has been written down; try again.";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded as UTF-8 (a broken sequence becomes U+FFFD);
// with `plus_is_blank`, "+" reads as a blank.
std::string unquote(std::string_view s, bool plus_is_blank) {
  // Plain ASCII with nothing to decode, as most of every request is, stays as it is.
  bool plain = true;
  for (const char c : s) {
    if (c == '%' || (plus_is_blank && c == '+') || static_cast<unsigned char>(c) >= 0x80) {
      plain = false;
      break;
    }
  }
  if (plain) return std::string(s);
  std::string bytes;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else if (plus_is_blank && s[i] == '+') {
      bytes.push_back(' ');
    } else {
      bytes.push_back(s[i]);
    }
  }
  return text::decode_lossy(bytes);
}

// text::lower, with plain ASCII (what the door's headers hold, as a rule)
// lowered in place.
std::string lowered(std::string s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::lower(s);
  }
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trimmed_lower(const std::optional<std::string>& v) {
  return v ? lowered(text::trim(*v)) : std::string();
}

bool local_name(std::string name) {
  while (!name.empty() && (name.front() == '[' || name.front() == ']')) name.erase(0, 1);
  while (!name.empty() && (name.back() == '[' || name.back() == ']')) name.pop_back();
  name = lowered(std::move(name));
  return std::find(Handler::LOCAL_NAMES.begin(), Handler::LOCAL_NAMES.end(), name) !=
         Handler::LOCAL_NAMES.end();
}

// The host part of a Host header: before the last "]" of a bracketed
// address, else before the last ":".
std::string host_part(const std::string& host) {
  const std::size_t bracket = host.rfind(']');
  if (bracket != std::string::npos) return host.substr(0, bracket);
  const std::size_t colon = host.rfind(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

// An Origin's host name and port; false when it cannot be read as an address
// with a host and a port in range.
bool origin_parts(const std::string& origin, std::string& host, long& port) {
  const std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string::npos) return false;
  std::string netloc = origin.substr(scheme_end + 3);
  netloc = netloc.substr(0, netloc.find_first_of("/?#"));
  if (const std::size_t at = netloc.rfind('@'); at != std::string::npos) netloc = netloc.substr(at + 1);
  std::string port_text;
  if (!netloc.empty() && netloc.front() == '[') {
    const std::size_t close = netloc.find(']');
    if (close == std::string::npos) return false;
    host = netloc.substr(1, close - 1);
    const std::string after = netloc.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
    }
  } else {
    const std::size_t colon = netloc.rfind(':');
    host = colon == std::string::npos ? netloc : netloc.substr(0, colon);
    if (colon != std::string::npos) port_text = netloc.substr(colon + 1);
  }
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  port = std::stol(port_text);
  return port <= 65535 && !host.empty();
}

std::string quoted_or_none(const std::optional<std::string>& v) {
  return v ? text::quote_literal(*v) : "None";
}

// The window key the request offers: the header when it is not empty, else
// the query's `k`.
std::string_view given_key(const Handler& h, const Query& q) {
  if (const std::string* header = h.find_header("X-Tolmar-Key"); header && !header->empty()) {
    return *header;
  }
  const std::string* k = q.find("k");
  return k ? std::string_view(*k) : std::string_view();
}

void warn_refused(const std::string& method, const std::string& path, const std::string& what,
                  const std::exception& e) {
  log::warn("api", method + " " + path + " refused: " + what, {{"kind", given_name(e).value_or("")}});
}

// Counts the request in flight for as long as it runs, however it ends.
struct InFlight {
  InFlight() { enter_request(); }
  ~InFlight() { leave_request(); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
};

// Answers what the dispatch raised, by its kind.
void answer_fault(Handler& h, const std::string& method, const std::string& path, const Query& q) {
  const bool writing = method != "GET";
  const std::exception_ptr fault = std::current_exception();
  try {
    throw;
  } catch (const http::ConnectionLost& e) {
    log::info("api", method + " " + path + ": the caller went away (" + given_name(e).value_or("") + ")");
    return;
  } catch (const OsError& e) {
    if (e.is_not_found()) {
      h.json({{"error", "not found"}}, 404);
      return;
    }
    if (e.err() == ENAMETOOLONG) {
      // A name no file can have: nothing is kept under it, and nothing can be.
      if (!writing) {
        h.json({{"error", "not found"}}, 404);
      } else {
        warn_refused(method, path, e.what(), e);
        h.json({{"error", std::string(paths::NAME_TOO_LONG)}}, 400);
      }
      return;
    }
    if (e.is_permission()) {
      if (const auto said = paths::disk_said(e, writing)) {
        const std::string mark = written_down(fault, said, method, path, q);
        h.json({{"error", *said}, {"mark", mark}}, 500);
      } else {
        warn_refused(method, path, e.what(), e);
        h.json({{"error", e.what()}}, 400);
      }
      return;
    }
  } catch (const Refusal& e) {
    warn_refused(method, path, e.what(), e);
    h.json({{"error", e.what()}}, 400);
    return;
  } catch (const MissingKey& e) {
    const std::string what = text::quote_literal(e.what());
    warn_refused(method, path, what, e);
    h.json({{"error", "not found"}, {"what", text::cut(what, 80)}}, 400);
    return;
  } catch (...) {
  }
  // Any other fault: written down with its mark, its trace on the error stream.
  const std::optional<std::string> said = paths::disk_said(fault, writing);
  const std::string mark = written_down(fault, said, method, path, q);
  std::fprintf(stderr, "%s", log::stack_text(fault).c_str());
  std::fflush(stderr);
  h.json({{"error", said.value_or(std::string(GENERAL_FAULT))}, {"mark", mark}}, 500);
}

}  // namespace

bool truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return false;
    case json::value_t::boolean: return v.get<bool>();
    case json::value_t::number_integer: return v.get<long long>() != 0;
    case json::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
    case json::value_t::number_float: return v.get<double>() != 0.0;
    case json::value_t::string: return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object: return !v.empty();
    default: return true;
  }
}

namespace {

constexpr std::int64_t WHOLE_BOUND = 1'000'000'000'000'000'000LL;

// The text `raw` as a whole decimal number held at plus or minus 10^18; a
// Refusal naming `shown` when it is none.
std::int64_t whole_text(const std::string& raw, const std::string& shown) {
  const std::string s = text::trim(raw);
  const std::size_t digits = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
  if (digits >= s.size() || s.find_first_not_of("0123456789", digits) != std::string::npos) {
    throw Refusal(text::quote_literal(shown) + " is not a whole number.");
  }
  const std::size_t first = s.find_first_not_of('0', digits);
  if (first != std::string::npos && s.size() - first > 18) {
    return s[0] == '-' ? -WHOLE_BOUND : WHOLE_BOUND;
  }
  return std::stoll(s);
}

}  // namespace

std::optional<std::int64_t> whole(const Query& q, std::string_view key) {
  const std::string* raw = q.find(key);
  if (!raw) return std::nullopt;
  return whole_text(*raw, *raw);
}

std::int64_t whole_value(const json& v) {
  if (!truthy(v)) return 0;
  switch (v.type()) {
    case json::value_t::boolean: return 1;
    case json::value_t::number_integer:
      return std::clamp<std::int64_t>(v.get<std::int64_t>(), -WHOLE_BOUND, WHOLE_BOUND);
    case json::value_t::number_unsigned:
      return static_cast<std::int64_t>(std::min<std::uint64_t>(v.get<std::uint64_t>(), WHOLE_BOUND));
    case json::value_t::number_float: {
      const double d = std::trunc(v.get<double>());
      if (!(d > -1e18)) return -WHOLE_BOUND;
      if (!(d < 1e18)) return WHOLE_BOUND;
      return static_cast<std::int64_t>(d);
    }
    case json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      return whole_text(s, s);
    }
    default: {
      const std::string shown = jsonio::dump(v);
      throw Refusal(text::quote_literal(text::cut(shown, 60)) + " is not a whole number.");
    }
  }
}

void add_route(Group group, int rank, std::string path, Methods methods, Route route, bool prefix) {
  Chain& c = chain();
  std::lock_guard lock(c.lock);
  c.indexed.store(false);
  c.branches.push_back({group, rank, prefix, c.branches.size(), std::move(path), methods, std::move(route)});
  std::stable_sort(c.branches.begin(), c.branches.end(), [](const Branch& a, const Branch& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.prefix != b.prefix) return !a.prefix;
    return a.added < b.added;
  });
}

void limit_body(std::string path, std::size_t most, std::string sentence) {
  Chain& c = chain();
  std::lock_guard lock(c.lock);
  c.limits.push_back({std::move(path), std::min(most, Handler::MAX_BODY), std::move(sentence)});
}

void install_routes() {
  {
    Chain& c = chain();
    std::lock_guard lock(c.lock);
    if (c.installed) {
      set_pipeline(route);
      return;
    }
    c.installed = true;
  }
  // The start-up chores of the subsystems built so far.
  chores().rename_old_folders = [] { return store::rename_old_folders(); };
  chores().load_steps = [] { catalog::load_steps(); };
  add_log_routes();
  add_market_routes();
  add_heartbeat_routes();
  add_download_routes();
  add_diagnose_routes();
  add_config_routes();
  add_shot_routes();
  add_tick_routes();
  add_document_routes();
  add_indicator_routes();
  add_folder_routes();
  add_app_routes();
  add_mt5_routes();
  add_mirror_routes();
  add_update_routes();
  add_session_routes();
  add_account_routes();
  add_challenge_routes();
  set_pipeline(route);
}

void api(Handler& h, const std::string& method, const std::string& route_path, const Query& q) {
  Chain& c = chain();
  if (!c.indexed.load(std::memory_order_acquire)) index_chain(c);
  const MethodKind kind = kind_of_method(method);
  const Branch* found = nullptr;
  if (const auto it = c.first_for.find(route_path); it != c.first_for.end()) {
    const int at = it->second[static_cast<std::size_t>(kind)];
    if (at >= 0) found = &c.branches[static_cast<std::size_t>(at)];
  } else {
    for (const Branch& b : c.branches) {
      if (takes(b, kind) && matches(b, route_path)) {
        found = &b;
        break;
      }
    }
  }
  if (!found) throw NotFound("no route " + route_path);
  const Branch& b = *found;
  Call call{h, method, route_path, q, b.prefix ? route_path.substr(b.path.size()) : std::string()};
  b.route(call);
}

void route(Handler& h, const std::string& method) {
  // The system browser's return from a Google sign-in: answered before the
  // door, with no key, for a loopback Host only.
  // The headers the door reads, each looked up once.
  const std::optional<std::string> host = h.header("Host");
  if (method == "GET" && detail::is_return_page(h.target(), host)) {
    InFlight counted;
    try {
      came_back_from_google(h);
    } catch (...) {
      answer_fault(h, method, "/google-done", Query{});
    }
    return;
  }

  // The door: this machine, and the program's own page.
  const std::optional<std::string> origin = h.header("Origin");
  if (!detail::asked_from_here(host, h.header("Sec-Fetch-Site"), origin, h.server_address().port) &&
      !detail::opens_the_page(method, h.target(), host, h.header("Sec-Fetch-Mode"),
                              h.header("Sec-Fetch-Dest"))) {
    // Refused from the head alone: the body is never read and takes no room.
    h.leave_body_unread();
    const std::string line = "refused " + method + " " + h.target() + " from Host=" +
                             quoted_or_none(host) + " Origin=" + quoted_or_none(origin) + "\n";
    std::fprintf(stderr, "%s", log::scrub(line).c_str());
    std::fflush(stderr);
    h.json({{"error", "not for you"}}, 403);
    return;
  }

  const detail::Target target = detail::split_target(h.target());
  const std::string& path = target.path;

  // The window key, for the API and the user's modules.
  if (key_in_force() && (path.starts_with("/api/") || path.starts_with("/custom/")) &&
      !key_matches(given_key(h, target.q))) {
    h.leave_body_unread();
    h.json({{"error", "this program's window only"}}, 401);
    return;
  }

  // The whole body, before anything answers. A body that comes too slowly
  // throws, and the connection ends without an answer. One longer than its
  // route ever takes is not read at all: the route's own refusal answers it.
  // Nor is one that finds no room in time: it is told to come again.
  // Outside the paths that take the key no route reads a body: any sent there
  // is refused from the head like a body past its route's limit, unread and
  // holding no room.
  const bool keyed_path = path.starts_with("/api/") || path.starts_with("/custom/");
  const BodyLimit* limit = limit_of(method, path);
  h.read_body(!keyed_path ? 0 : limit ? limit->most : Handler::MAX_BODY);
  if (h.no_room()) {
    h.json({{"error", Handler::NO_ROOM}}, 503);
    return;
  }
  if (h.unreadable()) {
    h.json({{"error", "send the body with a Content-Length"}}, 411);
    return;
  }
  if (h.too_large()) {
    h.json({{"error", "That is too large to send."}}, 413);
    return;
  }
  if (h.over_limit() && !keyed_path) {
    h.json({{"error", std::string(NO_BODY_HERE)}}, 413);
    return;
  }

  InFlight counted;
  try {
    if (h.over_limit()) throw Refusal(limit->sentence);
    if (path.starts_with("/api/")) {
      api(h, method, path.substr(5), target.q);
    } else {
      web::static_file(h, path);
    }
  } catch (...) {
    answer_fault(h, method, path, target.q);
  }
}

namespace detail {

bool asked_from_here(const std::optional<std::string>& host_header,
                     const std::optional<std::string>& fetch_site,
                     const std::optional<std::string>& origin_header, int port) {
  const std::string host = host_header ? text::trim(*host_header) : "";
  if (!host.empty() && !local_name(host_part(host))) return false;
  const std::string site = trimmed_lower(fetch_site);
  if (!site.empty() && site != "same-origin" && site != "none") return false;
  const std::string origin = origin_header ? text::trim(*origin_header) : "";
  if (origin.empty()) return true;
  if (lowered(origin) == "null") return false;
  std::string origin_host;
  long origin_port = -1;
  if (!origin_parts(origin, origin_host, origin_port)) return false;
  return local_name(origin_host) && origin_port == port;
}

bool opens_the_page(const std::string& method, std::string_view target,
                    const std::optional<std::string>& host_header,
                    const std::optional<std::string>& fetch_mode,
                    const std::optional<std::string>& fetch_dest) {
  if (method != "GET" && method != "HEAD") return false;
  if (split_target(target).path != "/") return false;
  if (trimmed_lower(fetch_mode) != "navigate" || trimmed_lower(fetch_dest) != "document") return false;
  // With neither Sec-Fetch-Site nor Origin, the door tests the Host alone.
  return asked_from_here(host_header, std::nullopt, std::nullopt, 0);
}

Target split_target(std::string_view target) {
  Target out;
  std::string_view raw_path = target.substr(0, target.find_first_of("?#"));
  std::string_view query;
  if (const std::size_t mark = target.find('?'); mark != std::string_view::npos) {
    query = target.substr(mark + 1);
    query = query.substr(0, query.find('#'));
  }
  // Parameters of the last path segment (";...") are no part of the path.
  const std::size_t last_slash = raw_path.rfind('/');
  const std::size_t semicolon = raw_path.find(';', last_slash == std::string_view::npos ? 0 : last_slash);
  if (semicolon != std::string_view::npos) raw_path = raw_path.substr(0, semicolon);
  out.path = unquote(raw_path, false);
  if (!query.empty()) out.q.reserve(1 + static_cast<std::size_t>(std::count(query.begin(), query.end(), '&')));
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq + 1 == pair.size()) continue;
    out.q.add(unquote(pair.substr(0, eq), true), unquote(pair.substr(eq + 1), true));
    if (end == query.size()) break;
  }
  return out;
}

std::string form_decode(std::string_view s) { return unquote(s, true); }

void clear_routes() {
  Chain& c = chain();
  std::lock_guard lock(c.lock);
  c.branches.clear();
  c.limits.clear();
  c.installed = false;
  c.indexed.store(false);
}

}  // namespace detail
}  // namespace tolmar::server
