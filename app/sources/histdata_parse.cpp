// Reading what HistData sends: the download form of its pages and the rows
// of its csv files. Everything here reads outside bytes and has a fuzz
// target of its own (tests/fuzz).
#include <algorithm>
#include <array>
#include <tuple>

#include "app/core/dates.hpp"
#include "app/net/net.hpp"
#include "app/sources/csv.hpp"
#include "app/sources/histdata.hpp"

namespace tolmar::histdata::detail {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

// Appends cp as UTF-8. Zero, surrogates and values past 0x10FFFF become U+FFFD first, so the four
// branches cover all that is left. 0xE9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give the
// bytes C3 A9.
void append_code_point(std::string& out, std::uint32_t cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// An attribute value with its character references decoded: the five named
// ones a page writes in values, and numeric ones.
std::string decode_references(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, char>, 6> NAMED = {
      {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t semi = s[i] == '&' ? s.find(';', i) : std::string_view::npos;
    // At most nine characters may stand between '&' and ';'. That bound also keeps the number
    // below from overflowing 32 bits: after "#x" at most seven hex digits remain, after "#" eight
    // decimal ones. A '&' without a near ';' is plain text.
    if (semi == std::string_view::npos || semi - i > 10) {
      out += s[i++];
      continue;
    }
    const std::string_view ref = s.substr(i + 1, semi - i - 1);
    bool done = false;
    if (ref.size() >= 2 && ref[0] == '#') {
      const bool hex = ref[1] == 'x' || ref[1] == 'X';
      const std::string_view digits = ref.substr(hex ? 2 : 1);
      std::uint32_t cp = 0;
      bool ok = !digits.empty();
      for (const char c : digits) {
        const int v = c >= '0' && c <= '9'                        ? c - '0'
                      : hex && lower(c) >= 'a' && lower(c) <= 'f' ? lower(c) - 'a' + 10
                                                                  : -1;
        if (v < 0) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
      }
      if (ok) {
        append_code_point(out, cp);
        done = true;
      }
    } else {
      for (const auto& [name, c] : NAMED) {
        if (ref == name) {
          out += c;
          done = true;
        }
      }
    }
    // An unknown or malformed reference stays as written: its '&' is copied and the scan goes on
    // behind it. Decoded output is not read again, so "&amp;lt;" gives "&lt;" and is not decoded a
    // second time.
    if (done) {
      i = semi + 1;
    } else {
      out += s[i++];
    }
  }
  return out;
}

struct Tag {
  std::string name;  // lower case; "/form" for a closing tag
  std::vector<std::pair<std::string, std::string>> attributes;
};

// The tag that opens at `page[at]` (a '<'); moves `at` past it.
Tag read_tag(std::string_view page, std::size_t& at) {
  Tag tag;
  std::size_t i = at + 1;
  const std::size_t n = page.size();
  const std::size_t name_start = i;
  // A closing tag keeps its slash in the name, which is how read_form tells "/form" from "form";
  // any later slash ends the name.
  if (i < n && page[i] == '/') ++i;
  while (i < n && !is_blank(page[i]) && page[i] != '>' && page[i] != '/') ++i;
  tag.name = lowered(page.substr(name_start, i - name_start));
  for (;;) {
    while (i < n && (is_blank(page[i]) || page[i] == '/')) ++i;
    if (i >= n || page[i] == '>') break;
    // Each round moves forward even on a stray '=': the key is then empty, its value is read past,
    // and the pair is dropped at the end of the round.
    const std::size_t key_start = i;
    while (i < n && !is_blank(page[i]) && page[i] != '=' && page[i] != '>' && page[i] != '/') ++i;
    std::string key = lowered(page.substr(key_start, i - key_start));
    while (i < n && is_blank(page[i])) ++i;
    std::string value;
    if (i < n && page[i] == '=') {
      ++i;
      while (i < n && is_blank(page[i])) ++i;
      if (i < n && (page[i] == '"' || page[i] == '\'')) {
        const char quote = page[i++];
        // A quoted value may hold '>' and blanks. Without its closing quote find gives npos, and
        // min makes the value run to the end of the page.
        const std::size_t end = std::min(page.find(quote, i), n);
        value = decode_references(page.substr(i, end - i));
        i = end < n ? end + 1 : n;
      } else {
        const std::size_t value_start = i;
        while (i < n && !is_blank(page[i]) && page[i] != '>') ++i;
        value = decode_references(page.substr(value_start, i - value_start));
      }
    }
    if (!key.empty()) tag.attributes.emplace_back(std::move(key), std::move(value));
  }
  // Lands behind the '>' or at the end of the page, in both cases past the '<' it began at, so the
  // loop in read_form cannot stall.
  at = i < n ? i + 1 : n;
  return tag;
}

const std::string* attribute(const Tag& tag, std::string_view key) {
  for (const auto& [k, v] : tag.attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

bool is_url_safe(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The number of the digits s[from, from + count), which are digits.
int number(std::string_view s, std::size_t from, std::size_t count) {
  // Nothing is checked here: file_time has made sure of the length and the digits, and four digits
  // at most cannot overflow an int.
  int v = 0;
  for (std::size_t i = from; i < from + count; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The file time of a stamp "YYYYMMDD HHMMSS", as if it were UTC.
std::optional<std::int64_t> file_time(std::string_view stamp) {
  // The size test comes first, as the fixed positions read below need all 15 characters. "20190304
  // 170500" gives 2019-03-04 and 17:05:00.
  if (stamp.size() != 15 || stamp[8] != ' ') return std::nullopt;
  if (!csv::all_digits(stamp.substr(0, 8)) || !csv::all_digits(stamp.substr(9))) {
    return std::nullopt;
  }
  const dates::Date day{number(stamp, 0, 4), number(stamp, 4, 2), number(stamp, 6, 2)};
  const int hour = number(stamp, 9, 2), minute = number(stamp, 11, 2),
            second = number(stamp, 13, 2);
  if (!dates::valid(day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  return dates::to_unix(day) + hour * 3600 + minute * 60 + second;
}

// BAR has no order of its own, so read_csv compares these tuples. They hold references into `b`,
// which must outlive them.
auto fields(const store::BAR& b) { return std::tie(b.t, b.o, b.h, b.l, b.c, b.sp, b.v); }

}  // namespace

std::optional<Form> read_form(std::string_view page) {
  bool in_form = false;
  Form found;
  for (std::size_t at = page.find('<'); at != std::string_view::npos; at = page.find('<', at)) {
    // Forms and fields inside a comment do not count; a comment that is not closed ends the search
    // with what was found so far.
    if (page.substr(at, 4) == "<!--") {
      const std::size_t end = page.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const Tag tag = read_tag(page, at);
    if (!in_form) {
      const std::string* id = tag.name == "form" ? attribute(tag, "id") : nullptr;
      in_form = id && *id == "file_down";
      continue;
    }
    if (tag.name == "/form" || tag.name == "form") break;
    if (tag.name != "input") continue;
    const std::string* name = attribute(tag, "name");
    if (!name) continue;
    const bool wanted =
        std::find(std::begin(FORM_FIELDS), std::end(FORM_FIELDS), *name) != std::end(FORM_FIELDS);
    // The first input of a name counts and a repeated one is ignored.
    const bool seen = std::any_of(found.begin(), found.end(),
                                  [&](const auto& field) { return field.first == *name; });
    if (!wanted || seen) continue;
    const std::string* value = attribute(tag, "value");
    found.emplace_back(*name, value ? *value : "");
  }
  // Puts the fields in FORM_FIELDS order, whatever the page's order. "tk" stands first there, so a
  // page without the form answers nullopt before another missing field could throw.
  Form form;
  for (const std::string_view name : FORM_FIELDS) {
    const auto it = std::find_if(found.begin(), found.end(),
                                 [&](const auto& field) { return field.first == name; });
    if (it == found.end() || (name == "tk" && it->second.empty())) {
      if (name == "tk") return std::nullopt;
      throw net::WrongAnswer("histdata: the download form has no " + std::string(name) + " field");
    }
    form.push_back(*it);
  }
  return form;
}

std::string form_body(const Form& form) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&name, &value}) {
      for (const char c : *part) {
        if (is_url_safe(c)) {
          out += c;
        } else if (c == ' ') {
          out += '+';
        } else {
          out += '%';
          // The cast keeps bytes above 0x7F from being negative in the shift: byte C3 gives "%C3".
          // A value "a/b c" goes out as "a%2Fb+c".
          out += HEX[static_cast<unsigned char>(c) >> 4];
          out += HEX[static_cast<unsigned char>(c) & 15];
        }
      }
      if (part == &name) out += '=';
    }
  }
  return out;
}

std::int64_t to_utc(std::int64_t file_time, archive::Clock clock) {
  constexpr std::int64_t HOUR = 3600;
  if (clock == archive::Clock::est) return file_time + 5 * HOUR;
  // Floor division, so a time before 1970 falls on its own day: -1 gives day -1, where plain
  // division would give 0.
  const int year = dates::civil_from_days(file_time >= 0 ? file_time / dates::DAY
                                                         : (file_time + 1) / dates::DAY - 1)
                       .year;
  // The bounds are in the file's own clock: from 19:00 on the last Sunday of March up to 19:00 on
  // the last Sunday of October the offset is 4 hours, else 5. Noon on 1 July becomes 16:00 UTC,
  // noon on 1 January 17:00. A file time has one answer, so an hour the file writes twice gives
  // bars with equal t.
  const std::int64_t summer = dates::to_unix(dates::last_sunday(year, 3)) + 19 * HOUR;
  const std::int64_t winter = dates::to_unix(dates::last_sunday(year, 10)) + 19 * HOUR;
  return file_time + (file_time >= summer && file_time < winter ? 4 : 5) * HOUR;
}

std::vector<store::BAR> read_csv(std::string_view csv, double point, archive::Clock clock,
                                 const std::string& what) {
  std::vector<store::BAR> out;
  out.reserve(csv.size() / 54 + 1);
  csv::each_line(csv, [&](std::string_view line) {
    std::array<std::string_view, 6> f;
    // split must report six fields before f is read. A bad stamp leaves the prices empty too, so
    // each of these failures ends in the one throw below.
    const std::optional<std::int64_t> at =
        csv::split(line, ';', f) == f.size() ? file_time(f[0]) : std::nullopt;
    std::array<std::optional<double>, 4> prices;
    for (std::size_t i = 0; i < 4; ++i) prices[i] = at ? csv::decimal(f[i + 1]) : std::nullopt;
    const bool read = at && prices[0] && prices[1] && prices[2] && prices[3] && csv::whole(f[5]);
    // A row that did not read gets 0 and is refused. A time must lie in 1 to 0xFFFFFFFF, so the
    // later cast to the 32-bit t loses nothing.
    const std::int64_t t = read ? to_utc(*at, clock) : 0;
    if (!read || t <= 0 || t > 0xFFFFFFFFLL) {
      throw net::WrongAnswer(what + ": a row of the csv does not read");
    }
    std::array<std::int32_t, 4> steps{};
    for (std::size_t i = 0; i < 4; ++i) {
      const std::optional<std::int32_t> n = csv::steps(*prices[i], point);
      if (!n) throw net::WrongAnswer(what + ": a price does not fit the instrument");
      steps[i] = *n;
    }
    out.push_back({static_cast<std::uint32_t>(t), steps[0], steps[1], steps[2], steps[3], 0, 0});
    return true;
  });
  // The files are not always in time order (the clock goes back an hour in
  // October, and that hour is written twice), though nearly so.
  const auto by_time = [](const store::BAR& a, const store::BAR& b) { return a.t < b.t; };
  if (!std::is_sorted(out.begin(), out.end(), by_time)) {
    std::stable_sort(out.begin(), out.end(), by_time);
  }
  // Exact duplicates go; rows of one minute that differ are all handed on.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size();) {
    std::size_t j = i + 1;
    while (j < out.size() && out[j].t == out[i].t) ++j;
    if (j - i > 1) {
      // Sorting by all fields brings equal rows of one minute together, so comparing with the last
      // kept row finds each duplicate: A, B, A becomes A, A, B and then A, B.
      std::sort(out.begin() + static_cast<std::ptrdiff_t>(i),
                out.begin() + static_cast<std::ptrdiff_t>(j),
                [](const store::BAR& a, const store::BAR& b) { return fields(a) < fields(b); });
    }
    for (std::size_t k = i; k < j; ++k) {
      // kept is never ahead of k, so writing in place spoils no unread row. The test k == i also
      // guards kept - 1 while nothing is kept yet.
      if (k == i || !(out[k] == out[kept - 1])) out[kept++] = out[k];
    }
    i = j;
  }
  out.resize(kept);
  return out;
}

}  // namespace tolmar::histdata::detail
