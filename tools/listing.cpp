/*
 * Turns a listing of archive entries into sorted rows of spot pairs or perpetuals and writes them
 * to a file. run_generator takes the entries from a text file or by walking a server's listing
 * page by page, passes them to spot_table or perp_table, and writes the text the catalogue formats
 * from the rows. Both tables rest on months_by_code, which reduces the entries to a first and last
 * month per code, and on split_code, which finds base and quote. Pages come through a Fetch passed
 * in as an argument, so the walk itself is not tied to the network client. Failures travel as
 * exceptions up to run_generator, which prints them and answers 1.
 */
#include "tools/listing.hpp"

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "app/net/net.hpp"

namespace tolmar::tools {
namespace {

using catalog::detail::PairRow;
using catalog::detail::PerpRow;

// Compares plain character ranges, so the locale has no say. BTCUSDT passes; BTCUSDT_240329 fails
// on the underscore.
bool is_code(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool is_digits(std::string_view s) {
  // all_of is true for an empty range, hence the separate test for emptiness.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string trim(std::string_view s) {
  // The carriage return is included so that a listing with Windows line ends reads the same.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The code and month of a monthly minute file below `prefix`:
// <prefix><CODE>/1m/<CODE>-1m-<YYYY>-<MM>.zip.
std::optional<std::pair<std::string, std::string>> month_file(std::string_view entry,
                                                              std::string_view prefix) {
  if (entry.substr(0, prefix.size()) != prefix) return std::nullopt;
  entry.remove_prefix(prefix.size());
  const std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string code(entry.substr(0, slash));
  // The code has to stand twice, as folder and in the file name: BTCUSDT/1m/BTCUSDT-1m-2021-03.zip
  // leaves 2021-03.zip for the checks below.
  const std::string want = code + "/1m/" + code + "-1m-";
  if (entry.substr(0, want.size()) != want) return std::nullopt;
  entry.remove_prefix(want.size());
  // Four digits, a dash, two digits and ".zip" make 11 characters. The length is tested first, so
  // the fixed positions after it are in range, and a longer name such as 2021-03.zip.CHECKSUM
  // drops out here.
  if (entry.size() != 11 || entry.substr(7) != ".zip" || entry[4] != '-') return std::nullopt;
  const std::string_view year = entry.substr(0, 4), month = entry.substr(5, 2);
  if (!is_digits(year) || !is_digits(month)) return std::nullopt;
  const int m = (month[0] - '0') * 10 + (month[1] - '0');
  if (m < 1 || m > 12) return std::nullopt;
  // The month goes out as "2021-03". Its fixed width makes text order the same as time order,
  // which months_by_code relies on.
  return std::make_pair(code, std::string(entry.substr(0, 7)));
}

// First and last month of every code that has monthly minute files.
std::map<std::string, std::pair<std::string, std::string>> months_by_code(
    const std::vector<std::string>& entries, std::string_view prefix) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const std::string& entry : entries) {
    const auto found = month_file(entry, prefix);
    if (!found) continue;
    const auto& [code, month] = *found;
    // The first file of a code sets both ends; each later one can only widen them, so entries may
    // come in any order. 2021-03, 2020-11 and 2022-01 give 2020-11 to 2022-01, and gaps between
    // them leave no trace.
    auto [it, fresh] = out.try_emplace(code, month, month);
    if (!fresh) {
      it->second.first = std::min(it->second.first, month);
      it->second.second = std::max(it->second.second, month);
    }
  }
  return out;
}

// Decodes in a single pass and never reads its own output again, so "&amp;lt;" becomes "&lt;" and
// not "<".
std::string decode_entities(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    const std::size_t end = s.find(';', i);
    if (end == std::string_view::npos) throw std::runtime_error("a broken entity in the listing");
    const std::string_view name = s.substr(i + 1, end - i - 1);
    if (name == "amp") {
      out.push_back('&');
    } else if (name == "lt") {
      out.push_back('<');
    } else if (name == "gt") {
      out.push_back('>');
    } else if (name == "quot") {
      out.push_back('"');
    } else if (name == "apos") {
      out.push_back('\'');
    } else if (name.size() > 1 && name[0] == '#') {
      // "&#x2F;" gives the name "#x2F"; skipping two characters leaves "2F", which is 47 in base
      // 16, a slash. The decimal form "&#47;" skips only the "#".
      const bool hex = name[1] == 'x' || name[1] == 'X';
      const unsigned long cp =
          std::stoul(std::string(name.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10);
      // The output takes one byte per reference, and a character above 0x7f needs more than one in
      // UTF-8.
      if (cp > 0x7f) throw std::runtime_error("a character in the listing that no code holds");
      out.push_back(static_cast<char>(cp));
    } else {
      throw std::runtime_error("an unknown entity in the listing");
    }
    // Stops on the semicolon; the loop's own step then moves past it.
    i = end;
  }
  return out;
}

// "<name>", or "</name>" when closing.
std::string tag(std::string_view name, bool closing) {
  std::string out(closing ? "</" : "<");
  out.append(name);
  out.push_back('>');
  return out;
}

// The text of every <tag>…</tag> inside each <block>…</block> of `xml`.
std::vector<std::string> texts_in(std::string_view xml, std::string_view block,
                                  std::string_view name) {
  std::vector<std::string> out;
  // Tags are matched as exact text, so an element written with attributes is not found.
  const std::string open_block = tag(block, false), close_block = tag(block, true);
  const std::string open_tag = tag(name, false), close_tag = tag(name, true);
  for (std::size_t at = xml.find(open_block); at != std::string_view::npos;
       at = xml.find(open_block, at)) {
    // A block that never closes means the page was cut off; throwing keeps a partial page from
    // passing as a whole one.
    const std::size_t end = xml.find(close_block, at);
    if (end == std::string_view::npos) throw std::runtime_error("a cut listing page");
    // Searching only within the block keeps a block that lacks the tag from borrowing the text of
    // the next one. Such a block adds nothing to the result.
    const std::string_view inside = xml.substr(at, end - at);
    const std::size_t a = inside.find(open_tag);
    const std::size_t b = inside.find(close_tag);
    if (a != std::string_view::npos && b != std::string_view::npos && b > a) {
      out.push_back(decode_entities(inside.substr(a + open_tag.size(), b - a - open_tag.size())));
    }
    at = end + close_block.size();
  }
  return out;
}

// The text of the first <tag>…</tag> outside any block, or empty.
std::string top_text(std::string_view xml, std::string_view name) {
  // Takes the first match in the whole text. An absent element answers an empty string, while one
  // that opens and never closes throws.
  const std::string open_tag = tag(name, false), close_tag = tag(name, true);
  const std::size_t a = xml.find(open_tag);
  if (a == std::string_view::npos) return "";
  const std::size_t b = xml.find(close_tag, a);
  if (b == std::string_view::npos) throw std::runtime_error("a cut listing page");
  return decode_entities(xml.substr(a + open_tag.size(), b - a - open_tag.size()));
}

std::string url_encode(std::string_view s) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    // isalnum needs a non-negative value, and the shift below must not see a sign bit. A slash,
    // 0x2F, comes out as %2F.
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HEX[c >> 4]);
      out.push_back(HEX[c & 15]);
    }
  }
  return out;
}

template <typename Row>
bool code_less(const Row& a, const Row& b) {
  return a.code < b.code;  // std::string compares bytes: digits before letters
}

}  // namespace

// The order carries no meaning, since split_code picks by length.
std::vector<std::string> default_quotes() {
  return {"USDT", "BTC",  "BNB",  "BUSD", "TRY", "USDC", "ETH",  "FDUSD", "TUSD", "EUR",
          "BRL",  "PAX",  "BIDR", "JPY",  "AUD", "RUB",  "GBP",  "NGN",   "AEUR", "UAH",
          "MXN",  "USD",  "ARS",  "DAI",  "ZAR", "PLN",  "RON",  "IDRT",  "USDP", "VAI",
          "TRX",  "BVND", "XRP",  "CZK",  "DOT", "SOL",  "DOGE", "COP"};
}

std::vector<std::string> parse_quotes(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    // Without a comma left, substr runs to the end of the text. "USDT, BTC,,EUR" gives three
    // names; case and duplicates stay as typed.
    const std::string name = trim(text.substr(0, comma));
    if (!name.empty()) out.push_back(name);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> split_code(
    std::string_view code, const std::vector<std::string>& quotes) {
  std::string_view best;
  for (const std::string& q : quotes) {
    // The quote must be shorter than the code, so a base always remains, and longer than the best
    // so far, so an empty quote never wins. With USD and FDUSD both listed, BTCFDUSD splits into
    // BTC and FDUSD whichever comes first.
    if (q.size() < code.size() && q.size() > best.size() &&
        code.substr(code.size() - q.size()) == q) {
      best = q;
    }
  }
  if (best.empty()) return std::nullopt;
  return std::make_pair(std::string(code.substr(0, code.size() - best.size())), std::string(best));
}

std::vector<std::string> entries_from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the listing " + path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    std::string entry = trim(line);
    // Tested after trimming, so an indented '#' line is skipped too.
    if (!entry.empty() && entry[0] != '#') out.push_back(std::move(entry));
  }
  // getline stops the same way at the end of the file and on a read error; bad() tells them apart,
  // so half a listing is not taken for all of it.
  if (in.bad()) throw std::runtime_error("cannot read the listing " + path);
  return out;
}

Page parse_page(std::string_view xml) {
  // Searched without the closing ">" because the root element may carry attributes. An error page
  // in some other format is refused here instead of passing as an empty listing.
  if (xml.find("<ListBucketResult") == std::string_view::npos) {
    throw std::runtime_error("the answer is not a bucket listing");
  }
  Page page;
  page.keys = texts_in(xml, "Contents", "Key");
  page.prefixes = texts_in(xml, "CommonPrefixes", "Prefix");
  // Anything but the exact text "true", an absent element included, marks the last page.
  page.truncated = top_text(xml, "IsTruncated") == "true";
  page.next_marker = top_text(xml, "NextMarker");
  return page;
}

Fetch http_fetch() {
  return [](const std::string& url) { return net::fetch(url); };
}

std::vector<std::string> list_level(const Fetch& fetch, const std::string& server,
                                    const std::string& prefix) {
  std::vector<std::string> out;
  std::string marker;
  // A server address that already has a query is extended with '&'.
  const char sep = server.find('?') == std::string::npos ? '?' : '&';
  for (;;) {
    // The delimiter makes the server fold everything below the next slash into CommonPrefixes,
    // which keeps the walk to one level.
    std::string url = server + sep + "delimiter=%2F&prefix=" + url_encode(prefix);
    if (!marker.empty()) url += "&marker=" + url_encode(marker);
    const Page page = parse_page(fetch(url));
    out.insert(out.end(), page.keys.begin(), page.keys.end());
    out.insert(out.end(), page.prefixes.begin(), page.prefixes.end());
    if (!page.truncated) return out;
    std::string next = page.next_marker;
    if (next.empty()) {
      // When the page names no next marker, the greater of its last key and last prefix serves:
      // with "a/b.zip" and "a/c/" the walk goes on from "a/c/".
      for (const std::string& last : {page.keys.empty() ? "" : page.keys.back(),
                                      page.prefixes.empty() ? "" : page.prefixes.back()}) {
        next = std::max(next, last);
      }
    }
    // The marker has to grow with every page; a server that repeats itself would otherwise keep
    // this loop running forever.
    if (next.empty() || next <= marker)
      throw std::runtime_error("the listing of " + prefix + " does not move on");
    marker = next;
  }
}

std::vector<std::string> entries_from_server(const Fetch& fetch, const std::string& server,
                                             bool spot,
                                             const std::function<void(std::size_t)>& progress) {
  const std::string root(spot ? SPOT_PREFIX : PERP_PREFIX);
  std::vector<std::string> out;
  std::size_t listed = 0;
  for (const std::string& folder : list_level(fetch, server, root)) {
    // The level can also hold loose files or the root itself; only longer entries ending in a
    // slash are code folders. Those passed over are not counted in the progress.
    if (folder.size() <= root.size() || folder.back() != '/') continue;
    const std::vector<std::string> months = list_level(fetch, server, folder + "1m/");
    out.insert(out.end(), months.begin(), months.end());
    if (progress) progress(++listed);
  }
  if (!spot) {
    // The folder names alone tell which codes have funding, so there is no descent into them.
    const std::vector<std::string> funding = list_level(fetch, server, std::string(FUNDING_PREFIX));
    out.insert(out.end(), funding.begin(), funding.end());
  }
  return out;
}

std::vector<PairRow> spot_table(const std::vector<std::string>& entries,
                                const std::vector<std::string>& quotes,
                                const std::vector<std::string>& skip_codes,
                                const std::function<void(const std::string&)>& left_out) {
  const std::set<std::string> skip(skip_codes.begin(), skip_codes.end());
  std::vector<PairRow> rows;
  for (const auto& [code, months] : months_by_code(entries, SPOT_PREFIX)) {
    // Skipped codes leave before the split, so left_out does not hear of them.
    if (skip.count(code)) continue;
    const auto split = is_code(code) ? split_code(code, quotes) : std::nullopt;
    if (!split) {
      if (left_out) left_out(code);
      continue;
    }
    rows.push_back({code, split->first, split->second, months.first, months.second});
  }
  std::sort(rows.begin(), rows.end(), code_less<PairRow>);
  return rows;
}

std::vector<PerpRow> perp_table(const std::vector<std::string>& entries,
                                const std::vector<std::string>& quotes,
                                const std::function<void(const std::string&)>& left_out) {
  // Gathered in a pass of its own, because funding entries may follow the minute files, as they do
  // from entries_from_server. A folder and the files below it collapse into one name, and a code
  // with funding but no monthly minute file gets no row.
  std::set<std::string> funded;
  for (const std::string& entry : entries) {
    if (entry.compare(0, FUNDING_PREFIX.size(), FUNDING_PREFIX) != 0) continue;
    const std::string rest = entry.substr(FUNDING_PREFIX.size());
    const std::size_t slash = rest.find('/');
    if (slash != std::string::npos && slash > 0) funded.insert(rest.substr(0, slash));
  }
  std::vector<PerpRow> rows;
  for (const auto& [code, months] : months_by_code(entries, PERP_PREFIX)) {
    const auto split = is_code(code) ? split_code(code, quotes) : std::nullopt;
    if (!split) {
      if (left_out) left_out(code);
      continue;
    }
    rows.push_back(
        {code, split->first, split->second, months.first, months.second, funded.count(code) > 0});
  }
  std::sort(rows.begin(), rows.end(), code_less<PerpRow>);
  return rows;
}

// Answers 0 when the table is written, 1 when reading, fetching or writing fails, and 2 for a
// wrong command line.
int run_generator(int argc, char** argv, bool spot) {
  const std::string usage = std::string("usage: ") + (argc > 0 ? argv[0] : "make_list") +
                            " (--listing FILE | --server URL) --out FILE [--quotes A,B,C]";
  std::string listing, server, out;
  std::vector<std::string> quotes = default_quotes();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option takes a value, so an argument standing last without one is a usage error
    // whatever its name. A repeated option keeps its last value.
    if (i + 1 >= argc) {
      std::cerr << usage << "\n";
      return 2;
    }
    const std::string value = argv[++i];
    if (arg == "--listing") {
      listing = value;
    } else if (arg == "--server") {
      server = value;
    } else if (arg == "--out") {
      out = value;
    } else if (arg == "--quotes") {
      quotes = parse_quotes(value);
    } else {
      std::cerr << usage << "\n";
      return 2;
    }
  }
  // The two emptiness tests are equal when both sources are given or neither is; exactly one is
  // required. "--quotes ," parses to an empty list and is refused as well.
  if (out.empty() || listing.empty() == server.empty() || quotes.empty()) {
    std::cerr << usage << "\n";
    return 2;
  }
  try {
    std::vector<std::string> entries;
    if (!listing.empty()) {
      entries = entries_from_file(listing);
    } else {
      entries = entries_from_server(http_fetch(), server, spot, [](std::size_t n) {
        if (n % 200 == 0) std::cerr << "listed " << n << " codes\n";
      });
    }
    const auto note = [](const std::string& code) {
      std::cerr << "left out " << code << ": no quote currency it ends in, or not a plain code\n";
    };
    std::string text;
    std::size_t count = 0;
    if (spot) {
      std::vector<std::string> own;
      // The catalogue's own coins go in as the codes to skip, so the spot table does not list them
      // a second time.
      for (const auto& coin : catalog::detail::CRYPTO) own.emplace_back(coin.code);
      const auto rows = spot_table(entries, quotes, own, note);
      text = catalog::detail::format_pairs(rows);
      count = rows.size();
    } else {
      const auto rows = perp_table(entries, quotes, note);
      text = catalog::detail::format_perps(rows);
      count = rows.size();
    }
    // Opened only once the whole table is ready, since trunc empties the old file: a failed fetch
    // or a broken page leaves the earlier table in place.
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes what is still buffered, so the test after it also catches a write that fails
    // only then, as well as a file that never opened.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + out);
    std::cout << "wrote " << count << " rows to " << out << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}

}  // namespace tolmar::tools
