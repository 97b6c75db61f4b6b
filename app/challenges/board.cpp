/*
 * Puts sealed challenges on the shop's board, opens them again by code and posts runs to them.
 * Each of the four public calls builds a small JSON request, whose key make, join, began or post
 * names the operation, and sends it through ask. create seals its body first; join opens what
 * comes back and then merges the board's runs with the sealed ones. That merge compares people by
 * detail::plain, which normalizes a name, drops unseen characters, swaps look-alike letters, trims
 * and lowers, in that order. Nothing is kept between calls.
 */
#include "app/challenges/board.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "app/account/shop.hpp"
#include "app/challenges/challenge.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"

namespace tolmar::board {
namespace {

// The characters nobody sees, which folding removes.
constexpr std::pair<char32_t, char32_t> IGNORED[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160}, {0x17B4, 0x17B5},
    {0x180B, 0x180F}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F}, {0x2800, 0x2800},
    {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
};

// Cyrillic and Greek letters that look like Latin ones, and their Latin letters.
constexpr std::pair<char32_t, char> LOOK[] = {
    // Cyrillic capitals
    {0x0410, 'A'}, {0x0412, 'B'}, {0x0415, 'E'}, {0x041A, 'K'}, {0x041C, 'M'}, {0x041D, 'H'},
    {0x041E, 'O'}, {0x0420, 'P'}, {0x0421, 'C'}, {0x0422, 'T'}, {0x0425, 'X'}, {0x0423, 'Y'},
    {0x0406, 'I'}, {0x0408, 'J'}, {0x0405, 'S'}, {0x051A, 'Q'}, {0x051C, 'W'},
    // Cyrillic small letters
    {0x0430, 'a'}, {0x0435, 'e'}, {0x043E, 'o'}, {0x0440, 'p'}, {0x0441, 'c'}, {0x0443, 'y'},
    {0x0445, 'x'}, {0x0456, 'i'}, {0x0458, 'j'}, {0x0455, 's'}, {0x0501, 'd'}, {0x04BB, 'h'},
    {0x04CF, 'l'}, {0x051B, 'q'}, {0x051D, 'w'}, {0x04AF, 'y'},
    // Greek capitals
    {0x0391, 'A'}, {0x0392, 'B'}, {0x0395, 'E'}, {0x0396, 'Z'}, {0x0397, 'H'}, {0x0399, 'I'},
    {0x039A, 'K'}, {0x039C, 'M'}, {0x039D, 'N'}, {0x039F, 'O'}, {0x03A1, 'P'}, {0x03A4, 'T'},
    {0x03A5, 'Y'}, {0x03A7, 'X'},
    // Greek small letters
    {0x03BF, 'o'}, {0x03BD, 'v'},
};

bool ignored(char32_t cp) {
  // Both ends of a range count, so a single character is written as a pair with itself.
  return std::any_of(std::begin(IGNORED), std::end(IGNORED),
                     [cp](const auto& range) { return cp >= range.first && cp <= range.second; });
}

utf8proc_category_t category(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

// The category decides first. The table then catches characters that show nothing although their
// category says otherwise, such as U+3164, which is classed as a letter. Tabs and newlines are
// controls, so they vanish instead of acting as spaces: a, tab, b folds to "ab".
bool unseen(char32_t cp) {
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_CS: return true;
    default: return ignored(cp);
  }
}

// Unicode's Case_Ignorable: marks, format characters, modifiers, and the
// apostrophes, dots and colons that may stand inside a word.
bool case_ignorable(char32_t cp) {
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_SK: return true;
    default: break;
  }
  static constexpr char32_t INSIDE_WORDS[] = {0x0027, 0x002E, 0x003A, 0x00B7, 0x0387, 0x055F,
                                              0x05F4, 0x2018, 0x2019, 0x2024, 0x2027, 0xFE13,
                                              0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
  return std::find(std::begin(INSIDE_WORDS), std::end(INSIDE_WORDS), cp) != std::end(INSIDE_WORDS);
}

// Unicode's Cased, as far as a text already in NFKC can hold it: the letters
// with a case, and the negative circled and squared capitals.
bool cased(char32_t cp) {
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT: return true;
    default: break;
  }
  // These capitals are symbols by category, so the switch above passes them by and they need their
  // own ranges.
  if ((cp >= 0x1F150 && cp <= 0x1F169) || (cp >= 0x1F170 && cp <= 0x1F189)) return true;
  const auto c = static_cast<utf8proc_int32_t>(cp);
  return utf8proc_tolower(c) != c || utf8proc_toupper(c) != c;
}

// A capital sigma is final when a cased letter stands before it and none
// after it, not counting the case-ignorable characters between.
bool final_sigma(const std::vector<char32_t>& s, std::size_t at) {
  // Both walks skip a whole run of ignorable characters, so a sigma followed by an apostrophe and
  // then a letter is not final. A sigma standing alone has no cased letter before it and becomes
  // U+03C3, while one that closes a word becomes U+03C2.
  std::size_t before = at;
  while (before > 0 && case_ignorable(s[before - 1])) --before;
  if (before == 0 || !cased(s[before - 1])) return false;
  std::size_t after = at + 1;
  while (after < s.size() && case_ignorable(s[after])) ++after;
  return after == s.size() || !cased(s[after]);
}

// `s` in lower case with the full mapping: the per-code-point mapping, and
// the two places where the full one differs from it.
std::string lower_fully(const std::vector<char32_t>& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 0x0130) {  // capital I with a dot: i and the combining dot
      out += "i\xcc\x87";
    } else if (s[i] == 0x03A3) {
      text::append_utf8(out, final_sigma(s, i) ? 0x03C2 : 0x03C3);
    } else {
      text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(s[i]))));
    }
  }
  return out;
}

// A number as the page writes it: whole numbers in plain digits, others in
// their shortest form.
std::string number_text(const json& n) {
  if (!n.is_number_float()) return jsonio::dump(n);
  const double d = n.get<double>();
  char buf[64];
  // A whole double below 1e21 is written without point or exponent, so 3.0 gives "3", the same
  // text as the integer 3. That is at most 21 digits and a sign, well within buf. 1e21 itself
  // takes the shortest form, "1e+21".
  const bool whole = std::abs(d) < 1e21 && d == std::trunc(d);
  const auto [end, ec] = whole ? std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0)
                               : std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, end);
}

std::string as_text(const json& value) {
  // Null, false, zero, empty text and empty containers all become the empty name, so runs carrying
  // any of them count as one person's.
  if (challenge::falsy(value)) return "";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return number_text(value);
  return jsonio::dump(value);
}

std::string nfkc(const std::string& s) {
  utf8proc_uint8_t* out = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()), static_cast<utf8proc_ssize_t>(s.size()),
                   &out, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  // utf8proc_map allocates its result with malloc, so it is released with free, also when building
  // the returned string throws.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> held(out, &std::free);
  // A negative count is an error, such as invalid UTF-8. The text is mended and tried again; when
  // mending changes nothing, it is returned as it stands, which ends the recursion.
  if (n < 0) {
    const std::string mended = text::decode_lossy(s);
    return mended == s ? s : nfkc(mended);
  }
  return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

// A holder that is not an object, or has no array under `runs`, gives an empty list, and elements
// that are not objects are left out. Callers can therefore loop without checks and call find on
// each run.
json objects_of(const json& holder) {
  json list = json::array();
  if (!holder.is_object()) return list;
  const auto runs = holder.find("runs");
  if (runs == holder.end() || !runs->is_array()) return list;
  for (const json& run : *runs) {
    if (run.is_object()) list.push_back(run);
  }
  return list;
}

std::string who_of(const json& run) {
  const auto who = run.find("who");
  // A run without `who` is folded as null and so has the empty name.
  return detail::plain(who == run.end() ? json() : *who);
}

json ask(const json& request) { return account::call(PATH, request); }

}  // namespace

namespace detail {

std::string plain(const json& name) {
  const std::string folded = nfkc(as_text(name));
  std::vector<char32_t> kept;
  for (std::size_t pos = 0; pos < folded.size();) {
    const char32_t cp = text::next_code_point(folded, pos).value_or(text::REPLACEMENT);
    if (unseen(cp)) continue;
    // Look-alikes are swapped while letters still have their case, because some match only as
    // capitals: U+0412 is in the table as B, but its small form U+0432 is not. U+0412 followed by
    // "OB" becomes "BOB" here and "bob" below; lowering first would miss it.
    const auto look = std::find_if(std::begin(LOOK), std::end(LOOK), [cp](const auto& l) { return l.first == cp; });
    kept.push_back(look == std::end(LOOK) ? cp : static_cast<char32_t>(look->second));
  }
  // Trimming waits until unseen characters are gone, so a space that stood before a trailing
  // zero-width character is now last and goes too.
  std::size_t from = 0, to = kept.size();
  while (from < to && text::is_space(kept[from])) ++from;
  while (to > from && text::is_space(kept[to - 1])) --to;
  return lower_fully(std::vector<char32_t>(kept.begin() + static_cast<std::ptrdiff_t>(from),
                                           kept.begin() + static_cast<std::ptrdiff_t>(to)));
}

json runs(const json& got, const json& body) {
  const json board = objects_of(got);
  const json sealed = objects_of(body);
  // One run with the key `maker`, whatever its value, puts the whole board under the marked rules.
  // A run with `maker` false thus switches them on without counting as the maker's own.
  const bool marked = std::any_of(board.begin(), board.end(), [](const json& run) { return run.contains("maker"); });
  json merged = json::array();
  if (marked) {
    const auto author = body.is_object() ? body.find("author") : body.end();
    // A missing author, or one that folds to nothing, leaves maker empty, and then no run is
    // dropped for its name.
    const std::string maker = plain(body.is_object() && author != body.end() ? *author : json());
    bool maker_kept = false;
    for (const json& run : board) {
      const auto mark = run.find("maker");
      const bool is_maker = mark != run.end() && !challenge::falsy(*mark);
      // A run under the maker's name that the shop does not mark as the
      // maker's is somebody else's, however the name was disguised.
      if (is_maker || maker.empty() || who_of(run) != maker) {
        merged.push_back(run);
        maker_kept = maker_kept || is_maker;
      }
    }
    // The sealed runs stand in when the board holds no run marked as the maker's. With author
    // "Zed", a marked run and an unmarked one by "zed", the marked run stays, the unmarked one
    // goes and the sealed runs stay out.
    if (!maker_kept) {
      for (const json& run : sealed) merged.push_back(run);
    }
    return merged;
  }
  std::set<std::string> names;
  for (const json& run : board) {
    names.insert(who_of(run));
    merged.push_back(run);
  }
  // names holds the board's people and does not grow here, so two sealed runs by one person both
  // stay if the board lacks that name.
  for (const json& run : sealed) {
    if (!names.count(who_of(run))) merged.push_back(run);
  }
  return merged;
}

std::string clean(const json& code) {
  if (!code.is_null() && !code.is_string()) throw Refusal(std::string(NOT_A_CODE));
  // " ab1 " becomes "AB1". Empty text passes; join tests for it itself.
  return text::upper(text::trim(code.is_null() ? std::string() : code.get<std::string>()));
}

}  // namespace detail

json create(const json& body) {
  // A body that make refuses never reaches the shop.
  const std::string sealed = challenge::make(body);
  const json got = ask({{"make", sealed}});
  const auto code = got.find("code");
  return {{"code", code == got.end() ? json("") : *code}};
}

json join(const json& code) {
  const std::string cleaned = detail::clean(code);
  // Refused before the shop is asked.
  if (cleaned.empty()) throw Refusal(std::string(NOT_A_CODE));
  const json got = ask({{"join", cleaned}});
  const auto data = got.find("data");
  json body = challenge::open_(data == got.end() ? json("") : *data);
  // open_ finds `kind` in an object or refuses, so keys can be set on body. The merge reads the
  // sealed runs before its result replaces them; `code` and `played` likewise overwrite whatever
  // the seal held under those names.
  body["runs"] = detail::runs(got, body);
  body["code"] = cleaned;
  const auto played = got.find("played");
  // Just a boolean true counts as played; a missing value, 1 or the text "true" gives false.
  body["played"] = played != got.end() && played->is_boolean() && played->get<bool>();
  return body;
}

json began(const std::string& code) { return ask({{"began", detail::clean(code)}}); }

json post(const json& code, const json& who, const json& trades, bool begun) {
  json request = json::object();
  // The code is checked before the name, so when both are bad the refusal is NOT_A_CODE.
  request["post"] = detail::clean(code);
  // A name is text, as the page sends it; anything else is not readable.
  if (!who.is_null() && !who.is_string()) throw Refusal(std::string(challenge::NOT_READABLE));
  request["who"] = text::cut(who.is_null() ? std::string() : who.get<std::string>(), NAME_POINTS);
  request["trades"] = challenge::falsy(trades) ? json::array() : trades;
  if (begun) request["begun"] = true;
  const json got = ask(request);
  json answer = json::object();
  const auto runs = got.find("runs");
  answer["runs"] = runs == got.end() ? json::array() : *runs;
  const auto kept = got.find("kept");
  // A run counts as kept unless the shop answers with a boolean false; a missing or oddly typed
  // value gives true.
  answer["kept"] = !(kept != got.end() && kept->is_boolean() && !kept->get<bool>());
  const auto why = got.find("why");
  // Null and empty reasons are left out, and one that is not text is written as JSON, so `why` is
  // text whenever it is present.
  if (why != got.end() && !why->is_null() && *why != "") answer["why"] = why->is_string() ? *why : json(jsonio::dump(*why));
  return answer;
}

}  // namespace tolmar::board
