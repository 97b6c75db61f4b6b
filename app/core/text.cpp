/*
 * Walks UTF-8 one code point at a time and builds measuring, cutting, trimming, case mapping and
 * lossy decoding on that walk. next_code_point is the strict decoder under it: it moves `pos` on
 * by at least one byte even when it answers nullopt, so the loops here end on broken input too,
 * and the caller decides what a broken piece becomes. append_utf8 is the matching encoder. The
 * functions share no state of their own; case and category data come from utf8proc.
 */
#include "app/core/text.hpp"

#include <utf8proc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tolmar::text {

void append_utf8(std::string& out, char32_t cp) {
  // Replaced before the length is chosen, so a bad value takes the three-byte branch and comes out
  // as EF BF BD.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = REPLACEMENT;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // The top 4 bits, then 6, then 6: U+20AC gives E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Needs `pos` < s.size(), since the first byte is read without a check.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // the allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    // F0 80 to F0 8F would spell values below U+10000, which have shorter forms.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    ++pos;
    return std::nullopt;
  }
  std::size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    const unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
    if (i >= s.size() || byte(i) < lo_k || byte(i) > hi_k) {
      // The byte that did not fit is left unread, as it may begin the next character: E2 82 41
      // gives one broken piece, then "A". ED A0 80 already fails at its second byte, so it makes
      // three pieces.
      pos = i;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return cp;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    // Plain ASCII, the bulk of every body and file, eight bytes at a time.
    while (pos + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      // The mask tests the top bit of all eight bytes at once, so the machine's byte order does
      // not matter.
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    // Reads a single code point, then the outer loop tries the fast path again. The fast path may
    // have used up the text, hence the bound.
    if (pos < s.size() && !next_code_point(s, pos)) return false;
  }
  return true;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t from = pos;
    if (next_code_point(bytes, pos)) {
      out.append(bytes.substr(from, pos - from));
    } else {
      append_utf8(out, REPLACEMENT);
    }
  }
  return out;
}

std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return little_endian ? (b << 8 | a) : (a << 8 | b);
  };
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    char32_t u = unit(i);
    // A proper pair is consumed whole below, so a low half met here has no high half before it.
    if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 2 >= bytes.size()) return std::nullopt;
      const char32_t v = unit(i + 2);
      if (v < 0xDC00 || v > 0xDFFF) return std::nullopt;
      // Each half carries 10 bits: D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hex.
      u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
      i += 2;
    }
    append_utf8(out, u);
  }
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_code_point(s, pos);
  return n;
}

std::string cut(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < n && pos < s.size(); ++k) next_code_point(s, pos);
  return std::string(s.substr(0, pos));
}

bool is_space(char32_t cp) {
  // U+0085 and 1C to 1F are listed by hand because Unicode files them as control characters, so
  // the category test below would miss them.
  if ((cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85) return true;
  if (cp < 0x80) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

bool letter_or_digit(char32_t cp) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

std::string trim(std::string_view s) {
  // Nothing to take off when both ends are ASCII other than blanks, as a
  // header's value or a number's text is as a rule: a character of several
  // bytes never ends in an ASCII byte.
  if (!s.empty() && static_cast<unsigned char>(s.front()) < 0x80 &&
      static_cast<unsigned char>(s.back()) < 0x80 && !is_space(static_cast<unsigned char>(s.front())) &&
      !is_space(static_cast<unsigned char>(s.back()))) {
    return std::string(s);
  }
  // `begin` at s.size() means nothing kept yet. Text of blanks alone leaves `end` at 0, which
  // gives the empty string.
  std::size_t begin = s.size(), end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t from = pos;
    const auto cp = next_code_point(s, pos);
    // A broken piece counts as text, so it is kept even at an end.
    if (!cp || !is_space(*cp)) {
      if (begin == s.size()) begin = from;
      end = pos;
    }
  }
  return begin < end ? std::string(s.substr(begin, end - begin)) : std::string();
}

namespace {

// `s` with each code point mapped by `map`; broken pieces pass unchanged.
template <typename Map>
std::string mapped(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const std::size_t from = pos;
    if (auto cp = next_code_point(s, pos)) {
      map(out, *cp);
    } else {
      out.append(s.substr(from, pos - from));
    }
  }
  return out;
}

}  // namespace

std::string lower(std::string_view s) {
  return mapped(s, [](std::string& out, char32_t cp) {
    append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
  });
}

std::string upper(std::string_view s) {
  return mapped(s, [](std::string& out, char32_t cp) {
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(cp))));
  });
}

// One code point may become several ("ß" gives "ss"), so the result can hold more code points than
// `s`.
std::string fold(std::string_view s) {
  return mapped(s, [](std::string& out, char32_t cp) {
    utf8proc_int32_t folded[8];
    int boundclass = 0;
    const utf8proc_ssize_t n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(cp), folded, 8,
                                                       UTF8PROC_CASEFOLD, &boundclass);
    // A negative count is an error and one above 8 means the buffer was too small; either way the
    // code point is kept as it was.
    if (n <= 0 || n > 8) {
      append_utf8(out, cp);
      return;
    }
    for (utf8proc_ssize_t i = 0; i < n; ++i) append_utf8(out, static_cast<char32_t>(folded[i]));
  });
}

std::string cut_bytes(std::string_view s, std::size_t most) {
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    next_code_point(s, pos);
    // "aé" with `most` 2 gives "a", because "é" would end at byte 3.
    if (pos > most) break;
    end = pos;
  }
  return std::string(s.substr(0, end));
}

std::string quote_literal(std::string_view s) {
  const bool has_single = s.find('\'') != std::string_view::npos;
  const bool has_double = s.find('"') != std::string_view::npos;
  // Text with both kinds of quote gets single quotes, and its own single quotes are escaped below.
  const char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == quote) {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      // Bytes from 80 up also land here, so UTF-8 sequences pass through whole.
      out.push_back(c);
    }
  }
  out.push_back(quote);
  return out;
}

}  // namespace tolmar::text
