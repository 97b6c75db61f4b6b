// The data form of the two generated tables of exchange pairs: what the
// generators in tools/ write and the catalogue build reads.
#include <fstream>
#include <sstream>

#include "app/core/jsonio.hpp"
#include "app/core/text.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::catalog::detail {
namespace {

// Plain ASCII ranges, so the result does not depend on the locale. "1INCHUSDT" passes, while
// "btcusdt", "BTC-USDT" and an empty string fail.
bool is_code(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool is_month(const std::string& s) {
  if (s.size() != 7 || s[4] != '-') return false;
  for (std::size_t i = 0; i < 7; ++i) {
    if (i != 4 && (s[i] < '0' || s[i] > '9')) return false;
  }
  // Both characters are known to be digits here, so the sum runs from 0 to 99: "2024-13" gives 13
  // and is refused, as is "2024-00".
  const int month = (s[5] - '0') * 10 + (s[6] - '0');
  return month >= 1 && month <= 12;
}

// The five text columns of a row, checked: a code that is its base followed
// by its quote, and two months.
template <typename Row>
bool take_columns(const json& cells, Row& row) {
  // The caller must have checked that `cells` is an array of at least five, since indexing a const
  // array past its end is undefined. The type check comes before `get`, which throws on a value
  // that is not a string.
  for (std::size_t i = 0; i < 5; ++i) {
    if (!cells[i].is_string()) return false;
  }
  row.code = cells[0].get<std::string>();
  row.base = cells[1].get<std::string>();
  row.quote = cells[2].get<std::string>();
  row.first = cells[3].get<std::string>();
  row.last = cells[4].get<std::string>();
  // Base and quote need no alphabet check of their own: joined they equal the code, as BTC and
  // USDT give BTCUSDT, so they hold only its characters.
  return is_code(row.code) && !row.base.empty() && !row.quote.empty() &&
         row.code == row.base + row.quote && is_month(row.first) && is_month(row.last);
}

// Checks the outer form only; the parsers check each row. An empty list passes and gives a table
// of no rows, which is not the same as nullopt.
std::optional<json> rows_of(std::string_view text) {
  if (!text::valid_utf8(text)) return std::nullopt;
  std::optional<json> doc = jsonio::parse(text);
  if (!doc || !doc->is_array()) return std::nullopt;
  return doc;
}

std::optional<std::string> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::string format_rows(const std::vector<json>& rows) {
  // Without this case an empty table would come out as two lines, "[" and "]".
  if (rows.empty()) return "[]\n";
  std::string out = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    out += "  " + jsonio::dump(rows[i], jsonio::LINE);
    // JSON allows no comma after the last element, so the last row gets only the line break.
    out += i + 1 < rows.size() ? ",\n" : "\n";
  }
  return out + "]\n";
}

}  // namespace

std::optional<std::vector<PairRow>> parse_pairs(std::string_view text) {
  const std::optional<json> doc = rows_of(text);
  if (!doc) return std::nullopt;
  std::vector<PairRow> rows;
  rows.reserve(doc->size());
  for (const json& cells : *doc) {
    PairRow row;
    // The order matters: the size is tested before `take_columns` indexes the cells. One bad row
    // discards the rows already taken.
    if (!cells.is_array() || cells.size() != 5 || !take_columns(cells, row)) return std::nullopt;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::vector<PerpRow>> parse_perps(std::string_view text) {
  const std::optional<json> doc = rows_of(text);
  if (!doc) return std::nullopt;
  std::vector<PerpRow> rows;
  rows.reserve(doc->size());
  for (const json& cells : *doc) {
    PerpRow row;
    // The flag must be a JSON true or false; 0, 1 or "true" refuses the table. A five-column spot
    // row fails on its size.
    if (!cells.is_array() || cells.size() != 6 || !take_columns(cells, row) ||
        !cells[5].is_boolean()) {
      return std::nullopt;
    }
    row.funded = cells[5].get<bool>();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::vector<PairRow>> read_pairs(const std::string& path) {
  const std::optional<std::string> text = slurp(path);
  return text ? parse_pairs(*text) : std::nullopt;
}

std::optional<std::vector<PerpRow>> read_perps(const std::string& path) {
  const std::optional<std::string> text = slurp(path);
  return text ? parse_perps(*text) : std::nullopt;
}

// The column order must match the one `take_columns` reads. Rows are written unchecked, so one
// that breaks its rules makes `parse_pairs` refuse the whole text.
std::string format_pairs(const std::vector<PairRow>& rows) {
  std::vector<json> out;
  for (const PairRow& r : rows)
    out.push_back(json::array({r.code, r.base, r.quote, r.first, r.last}));
  return format_rows(out);
}

std::string format_perps(const std::vector<PerpRow>& rows) {
  std::vector<json> out;
  for (const PerpRow& r : rows) {
    out.push_back(json::array({r.code, r.base, r.quote, r.first, r.last, r.funded}));
  }
  return format_rows(out);
}

}  // namespace tolmar::catalog::detail
