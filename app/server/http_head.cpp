// Reading a request head: the part of the HTTP layer that reads outside
// bytes, kept apart from the sockets so that its fuzz target builds alone.
#include <array>
#include <cstdint>
#include <limits>

#include "app/server/byte_scan.hpp"
#include "app/server/http.hpp"

namespace tolmar::http {
namespace {

// How much of a request line that could not be read is kept for the logs.
constexpr std::size_t RAW_LINE_KEPT = 200;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// What each byte is to a head: a character of a token (a method, a header
// name), a control character, or neither; looked up once a byte.
constexpr unsigned char TCHAR = 1, CONTROL = 2;
constexpr std::array<unsigned char, 256> CLASSES = [] {
  std::array<unsigned char, 256> out{};
  for (int c = 0; c < 256; ++c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) out[c] = TCHAR;
    if (c < 0x20 || c == 0x7f) out[c] = CONTROL;
  }
  for (const char c : std::string_view("!#$%&'*+-.^_`|~")) out[static_cast<unsigned char>(c)] = TCHAR;
  return out;
}();

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!(CLASSES[static_cast<unsigned char>(c)] & TCHAR)) return false;
  }
  return true;
}

bool is_control(unsigned char c) { return CLASSES[c] & CONTROL; }

// Whether `s` holds a control character, a tab aside with `tab_allowed`:
// only words with a byte below 0x20 or equal to 0x7f are looked at closely.
bool holds_control(std::string_view s, bool tab_allowed) {
  using detail::ONES, detail::below;
  return detail::any_byte(
      s, [](std::uint64_t w) { return (below(w, 0x20) | below(w ^ (ONES * 0x7f), 1)) != 0; },
      [tab_allowed](char c) {
        const auto u = static_cast<unsigned char>(c);
        return is_control(u) && !(tab_allowed && u == '\t');
      });
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) return &v;
  }
  return nullptr;
}

std::optional<std::string> header(const Headers& headers, std::string_view name) {
  if (const std::string* v = find_header(headers, name)) return *v;
  return std::nullopt;
}

std::vector<std::string> header_all(const Headers& headers, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) out.push_back(v);
  }
  return out;
}

HeadParser::HeadParser(Head&& room) : head_(std::move(room)) {
  head_.method.clear();
  head_.target.clear();
  head_.version.clear();
  head_.minor = 1;
  head_.headers.clear();
}

void HeadParser::fail(int status, std::string problem) {
  if (in_request_line_ && raw_request_line_.empty()) {
    std::string_view line = current_;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    raw_request_line_ = std::string(line.substr(0, RAW_LINE_KEPT));
  }
  state_ = State::Failed;
  status_ = status;
  problem_ = std::move(problem);
  line_.clear();
}

std::size_t HeadParser::feed(std::string_view data) {
  std::size_t used = 0;
  while (state_ == State::More && used < data.size()) {
    const std::size_t nl = data.find('\n', used);
    const std::size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
    const std::string_view piece = data.substr(used, end - used);
    used = end;
    total_ += piece.size();
    const bool complete = nl != std::string_view::npos;
    // A line that came whole is read where it lies; the pieces of one that
    // did not are gathered first.
    if (complete && line_.empty()) {
      current_ = piece;
    } else {
      line_.append(piece);
      current_ = line_;
    }
    if (in_request_line_) {
      if (!started_ && piece.find_first_not_of("\r\n") != std::string_view::npos) started_ = true;
      // The line without its end; an incomplete line may still end in the
      // CR of its CR LF.
      std::size_t length = current_.size();
      if (complete) {
        --length;
        if (length > 0 && current_[length - 1] == '\r') --length;
      } else if (length > 0 && current_.back() == '\r') {
        --length;
      }
      if (length > MAX_REQUEST_LINE) {
        fail(414, "the request line is too long");
        break;
      }
    }
    if (total_ > MAX_HEAD) {
      fail(431, "the request's headers are too large");
      break;
    }
    if (complete) line_done();
  }
  current_ = {};
  return used;
}

void HeadParser::line_done() {
  std::string_view line = current_;
  line.remove_suffix(1);  // the LF
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

  if (in_request_line_) {
    if (line.empty()) {  // blank lines before a request are passed over
      line_.clear();
      return;
    }
    if (holds_control(line, false)) return fail(400, "Bad request syntax");
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
      return fail(400, "Bad request syntax");
    }
    const std::string_view method = line.substr(0, sp1);
    const std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    if (!is_token(method) || target.empty()) return fail(400, "Bad request syntax");
    if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' ||
        version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9') {
      return fail(400, "Bad request version");
    }
    if (version[5] >= '2') return fail(505, "Invalid HTTP version");
    if (version[5] != '1') return fail(400, "Bad request version");
    head_.method.assign(method);
    head_.target.assign(target);
    head_.version.assign(version);
    head_.minor = version[7] - '0';
    in_request_line_ = false;
    line_.clear();
    return;
  }

  if (line.empty()) {
    state_ = State::Done;
    line_.clear();
    return;
  }
  if (line.front() == ' ' || line.front() == '\t')
    return fail(400, "a header is folded onto the next line");
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return fail(400, "a header line has no colon");
  const std::string_view name = line.substr(0, colon);
  if (!is_token(name)) return fail(400, "a header's name is not a plain word");
  const std::string_view value = trim_blanks(line.substr(colon + 1));
  if (holds_control(value, true)) return fail(400, "a header's value holds a control character");
  if (head_.headers.size() >= MAX_HEADERS) return fail(431, "the request has too many headers");
  head_.headers.emplace_back(std::string(name), std::string(value));
  line_.clear();
}

std::int64_t content_length(std::string_view value) {
  if (value.empty()) return 0;
  std::int64_t n = 0;
  constexpr std::int64_t TOP = std::numeric_limits<std::int64_t>::max();
  for (const char c : value) {
    if (c < '0' || c > '9') return -1;
    const int d = c - '0';
    n = n > (TOP - d) / 10 ? TOP : n * 10 + d;
  }
  return n;
}

}  // namespace tolmar::http
