#include "app/core/jsonio.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "app/core/text.hpp"

namespace tolmar::jsonio {
namespace {

void put_escape(std::string& out, unsigned unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(HEX[(unit >> shift) & 15]);
}

// The bytes a text holds as they stand in every style: printable ASCII but
// the quote and the backslash. Runs of them are copied whole.
constexpr std::array<bool, 256> PLAIN = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7F; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

void put_string(std::string& out, std::string_view s, bool ascii) {
  out.push_back('"');
  const char* const start = s.data();
  const char* const end = start + s.size();
  const char* p = start;
  while (p < end) {
    const char* const run = p;
    while (p < end && PLAIN[static_cast<unsigned char>(*p)]) ++p;
    if (p > run) out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x80) {
      ++p;
      switch (byte) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
      }
      // A control character, or DEL, which only the ASCII form escapes.
      if (byte == 0x7F && !ascii) {
        out.push_back(static_cast<char>(byte));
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
        out.append(s.substr(from, pos - from));
      } else {
        text::append_utf8(out, cp);
      }
    } else if (cp < 0x10000) {
      put_escape(out, cp);
    } else {
      const char32_t v = cp - 0x10000;
      put_escape(out, 0xD800 + (v >> 10));
      put_escape(out, 0xDC00 + (v & 0x3FF));
    }
  }
  out.push_back('"');
}

// A float in its shortest form that reads back the same, written as the
// program's files have always held them: plain digits while the exponent is
// from -4 to 15 (with ".0" on whole numbers), else "d.ddde+XX".
void put_float(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  std::string_view exponent_text = sci.substr(e + 1);
  if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  char digit_buf[64];
  std::size_t count = 0;
  for (const char c : mantissa) {
    if (c != '.') digit_buf[count++] = c;
  }
  const std::string_view digits(digit_buf, count);
  if (negative) out.push_back('-');
  if (exponent < -4 || exponent >= 16) {
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits.substr(1));
    char exp[16];
    std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += exp;
  } else if (exponent < 0) {
    out.append("0.").append(static_cast<std::size_t>(-exponent - 1), '0').append(digits);
  } else if (digits.size() <= static_cast<std::size_t>(exponent) + 1) {
    out.append(digits).append(static_cast<std::size_t>(exponent) + 1 - digits.size(), '0').append(".0");
  } else {
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    out.append(digits.substr(0, whole)).append(".").append(digits.substr(whole));
  }
}

template <class Number>
void put_whole(std::string& out, Number n) {
  char buf[24];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void put_newline(std::string& out, const Style& style, int depth) {
  out.push_back('\n');
  out.append(static_cast<std::size_t>(style.indent * depth), ' ');
}

void put(std::string& out, const json& v, const Style& style, int depth) {
  switch (v.type()) {
    case json::value_t::object:
    case json::value_t::array: {
      const bool object = v.is_object();
      if (v.empty()) {
        out += object ? "{}" : "[]";
        return;
      }
      out.push_back(object ? '{' : '[');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += style.item_sep;
        first = false;
        if (style.indent >= 0) put_newline(out, style, depth + 1);
        if (object) {
          put_string(out, it.key(), style.ascii);
          out += style.key_sep;
        }
        put(out, it.value(), style, depth + 1);
      }
      if (style.indent >= 0) put_newline(out, style, depth);
      out.push_back(object ? '}' : ']');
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
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::null:
      out += "null";
      return;
    default:
      out += v.dump();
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
// that opens past MOST_LEVELS: a value too deep is never built whole, so
// nothing recursive ever meets one.
class Limited : public nlohmann::detail::json_sax_dom_parser<json> {
  using Base = nlohmann::detail::json_sax_dom_parser<json>;

 public:
  Limited(json& into, bool allow_exceptions) : Base(into, allow_exceptions) {}

  bool too_deep = false;
  std::string fault;

  template <class Exception>
  bool parse_error(std::size_t at, const std::string& token, const Exception& e) {
    if (fault.empty()) fault = e.what();
    return Base::parse_error(at, token, e);
  }

  bool start_object(std::size_t n) { return open() && Base::start_object(n); }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) { return open() && Base::start_array(n); }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  bool open() {
    if (++depth_ <= MOST_LEVELS) return true;
    too_deep = true;
    return false;
  }

  std::size_t depth_ = 0;
};

}  // namespace

std::string dump(const json& value, const Style& style) {
  std::string out;
  put(out, value, style, 0);
  return out;
}

std::optional<json> parse(std::string_view text, Why* why) {
  std::string mended;
  if (has_lone_surrogate(text)) {
    mended = without_lone_surrogates(text);
    text = mended;
  }
  json value;
  Limited reader(value, false);
  const bool read = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                    /*strict=*/true, /*ignore_comments=*/false);
  if (read && !reader.is_errored()) return value;
  if (why) {
    why->too_deep = reader.too_deep;
    why->fault = std::move(reader.fault);
  }
  return std::nullopt;
}

json parse_strictly(std::string_view text) {
  json value;
  Limited reader(value, true);
  json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, /*strict=*/true,
                  /*ignore_comments=*/false);
  if (reader.too_deep) {
    throw json::parse_error::create(101, 0, "nested deeper than " + std::to_string(MOST_LEVELS) + " levels",
                                    nullptr);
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
