#include "app/core/jsonio.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "app/core/text.hpp"

namespace tolmar::jsonio {

namespace detail {
thread_local std::uint64_t names_compared_now = 0;
std::uint64_t names_compared() { return names_compared_now; }
}  // namespace detail

namespace {

// The text being written: one buffer grown by doubling, written through a
// pointer. Bodies of hundreds of kilobytes are written piece by tiny piece,
// where a call and a check of room per character would cost more than the
// writing itself.
class Out {
 public:
  // Room for `n` more bytes at the end; commit what was written with `wrote`.
  char* room(std::size_t n) {
    if (buf_.size() - used_ < n) grow(n);
    return buf_.data() + used_;
  }
  void wrote(std::size_t n) { used_ += n; }

  void add(char c) {
    *room(1) = c;
    ++used_;
  }
  void add(const char* p, std::size_t n) {
    std::memcpy(room(n), p, n);
    used_ += n;
  }
  void add(std::string_view v) { add(v.data(), v.size()); }
  // A piece of a few bytes (a separator), copied without a call.
  void add_short(std::string_view v) {
    char* at = room(v.size());
    for (const char c : v) *at++ = c;
    used_ += v.size();
  }
  // `n` copies of `c`.
  void fill(std::size_t n, char c) {
    std::memset(room(n), c, n);
    used_ += n;
  }

  std::string done() && {
    buf_.resize(used_);
    return std::move(buf_);
  }

 private:
  void grow(std::size_t n) { buf_.resize(std::max(buf_.size() * 2, used_ + n + 64)); }

  std::string buf_;
  std::size_t used_ = 0;
};

constexpr char HEX[] = "0123456789abcdef";

void put_escape(Out& out, unsigned unit) {
  char* at = out.room(6);
  at[0] = '\\';
  at[1] = 'u';
  at[2] = HEX[(unit >> 12) & 15];
  at[3] = HEX[(unit >> 8) & 15];
  at[4] = HEX[(unit >> 4) & 15];
  at[5] = HEX[unit & 15];
  out.wrote(6);
}

// The bytes a text holds as they stand in every style: printable ASCII but
// the quote and the backslash. Runs of them are copied whole.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// The two-character escape of an ASCII byte, or 0 where it has none.
constexpr std::array<char, 128> SHORT_ESCAPE = [] {
  std::array<char, 128> e{};
  e['"'] = '"';
  e['\\'] = '\\';
  e['\n'] = 'n';
  e['\r'] = 'r';
  e['\t'] = 't';
  e['\b'] = 'b';
  e['\f'] = 'f';
  return e;
}();

void put_string(Out& out, std::string_view s, bool ascii) {
  const char* const start = s.data();
  const char* const end = start + s.size();
  // Most texts are plain throughout: copied while they are checked, quotes
  // and all, into room taken once.
  char* const first = out.room(s.size() + 2);
  first[0] = '"';
  std::size_t plain = 0;
  while (plain < s.size() && PLAIN[static_cast<unsigned char>(start[plain])]) {
    first[plain + 1] = start[plain];
    ++plain;
  }
  if (plain == s.size()) {
    first[plain + 1] = '"';
    out.wrote(plain + 2);
    return;
  }
  out.wrote(plain + 1);
  const char* p = start + plain;
  while (p < end) {
    const char* const run = p;
    while (p < end && PLAIN[static_cast<unsigned char>(*p)]) ++p;
    if (p > run) out.add(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      ++p;
      if (const char e = SHORT_ESCAPE[byte]) {
        char* at = out.room(2);
        at[0] = '\\';
        at[1] = e;
        out.wrote(2);
      } else if (byte == 0x7F && !ascii) {
        // A control character, or DEL, which only the ASCII form escapes.
        out.add(static_cast<char>(byte));
      } else {
        put_escape(out, byte);
      }
      continue;
    }
    std::size_t pos = static_cast<std::size_t>(p - start);
    const std::size_t from = pos;
    const auto read = text::next_code_point(s, pos);
    p = start + pos;
    const char32_t cp = read.value_or(text::REPLACEMENT);
    if (!ascii) {
      if (read) {
        out.add(s.substr(from, pos - from));
      } else {
        out.add("\xEF\xBF\xBD", 3);  // U+FFFD
      }
    } else if (cp < 0x10000) {
      put_escape(out, cp);
    } else {
      const char32_t v = cp - 0x10000;
      put_escape(out, 0xD800 + (v >> 10));
      put_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.add('"');
}

// The powers of ten a double holds exactly.
constexpr double POW10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The common float of a few decimals (a price, a size), found without the
// general shortest-digits search; false, having written nothing, where it
// cannot tell, and put_float searches.
//
// While |d|·10^k stays under 2^50, the one decimal of k places that can read
// back as d is the integer n nearest to |d|·10^k, over 10^k: the distance to d
// that reading back allows, and the rounding of the product, are each under an
// eighth there. The quotient n / 10^k rounds as reading the decimal does (both
// exact operands, both to nearest), so it says whether n reads back as d. The
// first k that does gives the decimal with the fewest places that reads back,
// which is the shortest one: no integer other than d itself reads back as d
// under 2^50, so every such decimal has as many digits before the point as d
// has, save a power of ten, which both ways find first.
bool put_short_float(Out& out, double d) {
  const double a = std::fabs(d);
  if (!(a >= 1e-4)) return false;  // zero, and what is written with an exponent
  constexpr double LIMIT = 0x1p50;
  for (std::size_t k = 0; k < std::size(POW10); ++k) {
    const double m = a * POW10[k];
    if (!(m < LIMIT)) return false;
    const auto whole = static_cast<std::int64_t>(m);
    const double fraction = m - static_cast<double>(whole);  // exact
    const std::int64_t n = fraction < 0.5 ? whole : whole + 1;
    // Far from every integer, no decimal of k places is near enough; the
    // bound is four times the largest distance allowed.
    if (std::fabs(m - static_cast<double>(n)) > m * 0x1p-50) continue;
    if (static_cast<double>(n) / POW10[k] != a) continue;
    if (k > 0 && n % 10 == 0) return false;  // cannot be: one place fewer would have read back
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
    const auto count = static_cast<std::size_t>(end - digits);
    char* const first = out.room(count + 8);
    char* at = first;
    if (d < 0) *at++ = '-';
    if (k == 0) {
      std::memcpy(at, digits, count);
      at += count;
      *at++ = '.';
      *at++ = '0';
    } else if (count > k) {
      std::memcpy(at, digits, count - k);
      at += count - k;
      *at++ = '.';
      std::memcpy(at, digits + count - k, k);
      at += k;
    } else {
      if (k - count > 3) return false;  // below 1e-4 after all: nothing was committed
      *at++ = '0';
      *at++ = '.';
      for (std::size_t i = count; i < k; ++i) *at++ = '0';
      std::memcpy(at, digits, count);
      at += count;
    }
    out.wrote(static_cast<std::size_t>(at - first));
    return true;
  }
  return false;
}

// A float in its shortest form that reads back the same, written as the
// program's files have always held them: plain digits while the exponent is
// from -4 to 15 (with ".0" on whole numbers), else "d.ddde+XX".
void put_float(Out& out, double d) {
  if (!std::isfinite(d)) {
    out.add("null", 4);
    return;
  }
  if (put_short_float(out, d)) return;
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  // "-d.ddde±XX": the sign, the digits without their point, the exponent.
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digit_buf[32];
  std::size_t count = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digit_buf[count++] = *p;
  }
  ++p;  // the 'e'
  const bool exponent_negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exponent = 0;
  for (; p < end; ++p) exponent = exponent * 10 + (*p - '0');
  if (exponent_negative) exponent = -exponent;
  // The longest form: a sign, "0.", four zeros and 17 digits, or 17 digits,
  // a point and an exponent of three.
  char* const first = out.room(40);
  char* at = first;
  if (negative) *at++ = '-';
  const auto put_digits = [&](std::size_t from, std::size_t to) {
    std::memcpy(at, digit_buf + from, to - from);
    at += to - from;
  };
  if (exponent < -4 || exponent >= 16) {
    *at++ = digit_buf[0];
    if (count > 1) {
      *at++ = '.';
      put_digits(1, count);
    }
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    const int magnitude = std::abs(exponent);
    if (magnitude >= 100) *at++ = static_cast<char>('0' + magnitude / 100);
    *at++ = static_cast<char>('0' + magnitude / 10 % 10);
    *at++ = static_cast<char>('0' + magnitude % 10);
  } else if (exponent < 0) {
    *at++ = '0';
    *at++ = '.';
    for (int i = -exponent - 1; i > 0; --i) *at++ = '0';
    put_digits(0, count);
  } else if (count <= static_cast<std::size_t>(exponent) + 1) {
    put_digits(0, count);
    for (std::size_t i = count; i < static_cast<std::size_t>(exponent) + 1; ++i) *at++ = '0';
    *at++ = '.';
    *at++ = '0';
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    put_digits(0, whole);
    *at++ = '.';
    put_digits(whole, count);
  }
  out.wrote(static_cast<std::size_t>(at - first));
}

template <class Number>
void put_whole(Out& out, Number n) {
  char* const at = out.room(24);
  const auto [end, ec] = std::to_chars(at, at + 24, n);
  out.wrote(static_cast<std::size_t>(end - at));
}

void put_newline(Out& out, const Style& style, int depth) {
  out.add('\n');
  out.fill(static_cast<std::size_t>(style.indent * depth), ' ');
}

void put(Out& out, const json& v, const Style& style, int depth) {
  switch (v.type()) {
    case json::value_t::object: {
      const auto& members = v.get_ref<const json::object_t&>();
      if (members.empty()) {
        out.add("{}", 2);
        return;
      }
      out.add('{');
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.add_short(style.item_sep);
        first = false;
        if (style.indent >= 0) put_newline(out, style, depth + 1);
        put_string(out, key, style.ascii);
        out.add_short(style.key_sep);
        put(out, value, style, depth + 1);
      }
      if (style.indent >= 0) put_newline(out, style, depth);
      out.add('}');
      return;
    }
    case json::value_t::array: {
      const auto& items = v.get_ref<const json::array_t&>();
      if (items.empty()) {
        out.add("[]", 2);
        return;
      }
      out.add('[');
      bool first = true;
      for (const json& item : items) {
        if (!first) out.add_short(style.item_sep);
        first = false;
        if (style.indent >= 0) put_newline(out, style, depth + 1);
        put(out, item, style, depth + 1);
      }
      if (style.indent >= 0) put_newline(out, style, depth);
      out.add(']');
      return;
    }
    case json::value_t::string:
      put_string(out, v.get_ref<const std::string&>(), style.ascii);
      return;
    case json::value_t::number_float:
      put_float(out, v.get<double>());
      return;
    case json::value_t::number_integer:
      put_whole(out, v.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      put_whole(out, v.get<std::uint64_t>());
      return;
    case json::value_t::boolean:
      if (v.get<bool>()) {
        out.add("true", 4);
      } else {
        out.add("false", 5);
      }
      return;
    case json::value_t::null:
      out.add("null", 4);
      return;
    default:
      out.add(v.dump());
      return;
  }
}

// The code unit of the escape "\uXXXX" at `at` (the backslash), or -1 when
// none stands there.
long escape_at(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = s[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Walks the escapes of `s`, calling `lone(at)` for each surrogate escape
// that is not half of a pair; stops when it answers true.
template <class Lone>
void walk_surrogates(std::string_view s, Lone&& lone) {
  for (std::size_t i = s.find('\\'); i != std::string_view::npos; i = s.find('\\', i)) {
    const long unit = escape_at(s, i);
    if (unit < 0) {
      i += 2;  // another escape; its second character is never a backslash of its own
      continue;
    }
    if (is_high(unit) && is_low(escape_at(s, i + 6))) {
      i += 12;
      continue;
    }
    if ((is_high(unit) || is_low(unit)) && lone(i)) return;
    i += 6;
  }
}

bool has_lone_surrogate(std::string_view s) {
  bool found = false;
  walk_surrogates(s, [&](std::size_t) { return found = true; });
  return found;
}

// `s` with every escape of a lone surrogate written as U+FFFD's instead:
// outside input mends such text, as the writer mends text that is not UTF-8.
std::string without_lone_surrogates(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  walk_surrogates(s, [&](std::size_t at) {
    out.append(s.substr(copied, at - copied)).append("\\ufffd");
    copied = at + 6;
    return false;
  });
  return out.append(s.substr(copied));
}

// The reader's DOM builder, stopping the read at the first list or object
// that opens past MOST_LEVELS, or at the first value past its Most: a value
// too deep or too large is never built whole, so nothing recursive ever
// meets one and no more memory is taken than the limit allows.
//
// An object's members are gathered as they come, each name appended with no
// look among the names before it, and the object is made when it closes: a
// name met twice keeps the place it was first met at and the value it was
// last given, as a lookup on every name would have. Objects of a few
// members are put together by a walk; larger ones sort their names once,
// so an object costs about n log n comparisons, never n squared, whatever
// its names are.
class Builder {
 public:
  Builder(json& root, bool allow_exceptions, const Most& most)
      : root_(root), allow_exceptions_(allow_exceptions), most_(most) {}

  bool too_deep = false;
  bool too_much = false;
  std::string fault;

  bool is_errored() const { return errored_; }

  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    if (fault.empty()) fault = e.what();
    errored_ = true;
    if (allow_exceptions_) throw e;
    return false;
  }

  bool null() { return counted() && (place(nullptr), true); }
  bool boolean(bool v) { return counted() && (place(v), true); }
  bool number_integer(json::number_integer_t v) { return counted() && (place(v), true); }
  bool number_unsigned(json::number_unsigned_t v) { return counted() && (place(v), true); }
  bool number_float(json::number_float_t v, const json::string_t&) {
    return counted() && (place(v), true);
  }
  bool string(json::string_t& v) { return counted() && (place(std::move(v)), true); }
  bool binary(json::binary_t& v) { return counted() && (place(std::move(v)), true); }
  bool key(json::string_t& v) {
    if (!counted()) return false;
    open_.back().members.emplace_back(std::move(v), nullptr);
    return true;
  }
  bool start_object(std::size_t) {
    if (!counted() || !deeper()) return false;
    open_.push_back({place(json::value_t::object), {}});
    return true;
  }
  bool end_object() {
    --depth_;
    Open done = std::move(open_.back());
    open_.pop_back();
    made(*done.value, done.members);
    return true;
  }
  bool start_array(std::size_t) {
    if (!counted() || !deeper()) return false;
    open_.push_back({place(json::value_t::array), {}});
    return true;
  }
  bool end_array() {
    --depth_;
    open_.pop_back();
    return true;
  }

 private:
  using Member = std::pair<std::string, json>;
  // A list or object being read: where it stands, and an object's members
  // so far, in the order met (a name met twice is there twice).
  struct Open {
    json* value;
    std::vector<Member> members;
  };

  // Puts a value read where the text has it: the root, the next item of
  // the list open, or the value of the object's last name. A list or object
  // placed is filled in place; what holds it takes no more items until it
  // closes, so the pointer answered stays good.
  template <class Value>
  json* place(Value&& v) {
    if (open_.empty()) {
      root_ = json(std::forward<Value>(v));
      return &root_;
    }
    Open& in = open_.back();
    if (in.value->is_array()) {
      auto& items = in.value->get_ref<json::array_t&>();
      items.emplace_back(std::forward<Value>(v));
      return &items.back();
    }
    json& slot = in.members.back().second;
    slot = json(std::forward<Value>(v));
    return &slot;
  }

  // Fills `object` with `members`, each name once.
  static void made(json& object, std::vector<Member>& members) {
    auto& into = static_cast<json::object_t::Container&>(object.get_ref<json::object_t&>());
    constexpr std::size_t WALKED = 16;
    if (members.size() <= WALKED) {
      into.reserve(members.size());
      for (Member& m : members) {
        auto same = std::find_if(into.begin(), into.end(), [&](const auto& had) {
          ++detail::names_compared_now;
          return had.first == m.first;
        });
        if (same == into.end()) {
          into.emplace_back(std::move(m.first), std::move(m.second));
        } else {
          same->second = std::move(m.second);
        }
      }
      return;
    }
    // The members in order of name, and of place among equal names: each
    // run of one name gives its last value to its first place.
    std::vector<std::uint32_t> order(members.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      ++detail::names_compared_now;
      const int c = members[a].first.compare(members[b].first);
      return c < 0 || (c == 0 && a < b);
    });
    std::vector<bool> dropped(members.size(), false);
    std::size_t kept = members.size();
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && members[order[j]].first == members[order[i]].first) ++j;
      if (j - i > 1) {
        members[order[i]].second = std::move(members[order[j - 1]].second);
        for (std::size_t k = i + 1; k < j; ++k) dropped[order[k]] = true;
        kept -= j - i - 1;
      }
      i = j;
    }
    into.reserve(kept);
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (!dropped[i]) into.emplace_back(std::move(members[i].first), std::move(members[i].second));
    }
  }

  bool deeper() {
    if (++depth_ <= MOST_LEVELS) return true;
    too_deep = true;
    return false;
  }
  bool counted() {
    if (++values_ <= most_.values) return true;
    too_much = true;
    return false;
  }

  json& root_;
  const bool allow_exceptions_;
  bool errored_ = false;
  Most most_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  // The lists and objects open, innermost last.
  std::vector<Open> open_;
};

}  // namespace

std::string dump(const json& value, const Style& style) {
  Out out;
  put(out, value, style, 0);
  return std::move(out).done();
}

std::optional<json> parse(std::string_view text, Why* why, const Most& most) {
  std::string mended;
  if (has_lone_surrogate(text)) {
    mended = without_lone_surrogates(text);
    text = mended;
  }
  detail::names_compared_now = 0;
  json value;
  Builder reader(value, false, most);
  const bool read = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
  if (read && !reader.is_errored()) return value;
  if (why) {
    why->too_deep = reader.too_deep;
    why->too_much = reader.too_much;
    why->fault = std::move(reader.fault);
  }
  return std::nullopt;
}

json parse_strictly(std::string_view text) {
  detail::names_compared_now = 0;
  json value;
  Builder reader(value, true, {});
  json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  if (reader.too_deep) {
    throw json::parse_error::create(
        101, 0, "nested deeper than " + std::to_string(MOST_LEVELS) + " levels", nullptr);
  }
  return value;
}

bool deeper_than(const json& value, std::size_t levels) {
  // Each entry: a container and how deep it stands.
  std::vector<std::pair<const json*, std::size_t>> open{{&value, 1}};
  while (!open.empty()) {
    const auto [at, depth] = open.back();
    open.pop_back();
    if (!at->is_structured()) continue;
    if (depth > levels) return true;
    for (const json& item : *at) {
      if (item.is_structured()) open.emplace_back(&item, depth + 1);
    }
  }
  return false;
}

std::optional<std::string> decode_bytes(std::string_view raw) {
  const auto at = [&](std::size_t i) {
    return i < raw.size() ? static_cast<unsigned char>(raw[i]) : 0x100u;
  };
  if (at(0) == 0xFF && at(1) == 0xFE) return text::decode_utf16(raw.substr(2), true);
  if (at(0) == 0xFE && at(1) == 0xFF) return text::decode_utf16(raw.substr(2), false);
  if (at(0) == 0x00 || at(1) == 0x00) return text::decode_utf16(raw, at(1) == 0x00);
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) raw.remove_prefix(3);
  if (!text::valid_utf8(raw)) return std::nullopt;
  return std::string(raw);
}

}  // namespace tolmar::jsonio
