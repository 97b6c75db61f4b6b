/*
 * Downloads one-minute bars and funding rates from the exchange's archive and measures a pair's
 * price step. Bars and step both go through month_files, which tries the monthly archive and falls
 * back to daily ones; the csv texts then go to the parsers in detail. The address builders there
 * also name the member that csv_at asks for. A net::NotFound steers the fallback, while other
 * failures of the monthly download end the call. No state is kept here between calls.
 */
#include "app/sources/binance.hpp"

#include <algorithm>
#include <cstdio>

#include "app/core/errors.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"
#include "app/sources/archive.hpp"
#include "app/sources/archive_settings.hpp"
#include "app/sources/codes.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::binance {
namespace {

constexpr int MONTH_ATTEMPTS = 3;
constexpr int DAY_ATTEMPTS = 2;
constexpr int FUNDING_ATTEMPTS = 2;
// A month of minutes packed is a few MiB; the deadline leaves room for 16.
constexpr double ARCHIVE_DEADLINE = net::deadline_for(16 << 20);
// An archive past four times that room is no archive of minutes: it is
// refused as it comes rather than held whole.
constexpr std::uint64_t MOST_ARCHIVE = 64u << 20;
constexpr std::size_t DAY_WORKERS = 4;

std::string upper(std::string_view s) { return catalog::fold_symbol(s); }

// Pads to two digits, so 3 becomes "03"; the addresses need this form. The buffer has room for any
// 32-bit int.
std::string two(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string shown(const Month& m) { return std::to_string(m.year) + "-" + two(m.month); }

// The address builders add "/data/..." themselves, so trailing slashes are dropped to avoid a
// double one.
std::string base() {
  std::string b = archive::settings().binance;
  while (b.ends_with('/')) b.pop_back();
  return b;
}

// The folder of a market's klines: "spot" or "futures/um".
std::string_view market_folder(std::string_view market) {
  // An empty market counts as spot. An unknown one throws before a request is made, with at most
  // 20 characters of it in the message.
  if (market.empty() || market == "spot") return "spot";
  if (market == "perp") return "futures/um";
  throw Error("BadMarket",
              "not a market of the archive: '" + std::string(market.substr(0, 20)) + "'");
}

// The csv text of the archive at `url`.
std::string csv_at(const std::string& url, int attempts, const std::string& what) {
  // Packed and inflated sizes have separate limits: MOST_ARCHIVE bounds the download, and
  // csv_member's default bounds the text. A net::NotFound from the fetch passes through, and the
  // callers depend on it.
  return archive::csv_member(
      net::fetch(url, {.most = MOST_ARCHIVE, .deadline = ARCHIVE_DEADLINE, .attempts = attempts}),
      detail::member_of(url), what);
}

// The csv texts of a month: the monthly archive, else its daily archives up
// to today in day order.
std::vector<std::string> month_files(const std::string& code, const Month& m,
                                     const std::string& market) {
  // The code becomes part of an address, so it is checked before one is built.
  codes::check(code);
  const std::string at = base(), sym = upper(code), what = sym + " " + shown(m);
  const std::string monthly = detail::month_url(at, sym, m, market);
  try {
    return {csv_at(monthly, MONTH_ATTEMPTS, what)};
  } catch (const net::NotFound&) {
  }
  const dates::Date today = dates::today();
  std::vector<dates::Date> days;
  for (int d = 1; d <= dates::days_in_month(m.year, m.month); ++d) {
    const dates::Date day{m.year, m.month, d};
    // The days rise, so the first one after today ends the list. A month wholly in the future
    // leaves it empty and ends in the net::NotFound below.
    if (day > today) break;
    days.push_back(day);
  }
  // Each task writes its own slot, so the workers need no lock and the texts stay in day order
  // whichever download ends first. A day that is not found leaves its slot empty.
  std::vector<std::optional<std::string>> got(days.size());
  threads::for_each("daily klines", DAY_WORKERS, days.size(), [&](std::size_t i) {
    try {
      got[i] = csv_at(detail::day_url(at, sym, days[i], market), DAY_ATTEMPTS,
                      sym + " " + dates::iso(days[i]));
    } catch (const net::NotFound&) {
    }
  });
  std::vector<std::string> out;
  for (auto& text : got) {
    if (text) out.push_back(std::move(*text));
  }
  if (out.empty()) throw net::NotFound(what + ": no monthly or daily files");
  return out;
}

}  // namespace

std::string base_url() { return archive::settings().binance; }

// Days are ignored: 2023-11-20 to 2024-01-05 gives 2023-11, 2023-12 and 2024-01. The comparison
// goes by year and then month, following the order of Month's members.
std::vector<Month> months_in(const dates::Date& start, const dates::Date& end) {
  std::vector<Month> out;
  for (Month m{start.year, start.month}; m <= Month{end.year, end.month};) {
    out.push_back(m);
    m = m.month == 12 ? Month{m.year + 1, 1} : Month{m.year, m.month + 1};
  }
  return out;
}

std::vector<store::BAR> fetch_month(const std::string& code, int year, int month, double point,
                                    const std::string& market) {
  const Month m{year, month};
  const std::string what = upper(code) + " " + shown(m);
  std::vector<store::BAR> out;
  // The files come in day order and are appended as they stand, without sorting or removing
  // duplicates. One unreadable file throws, so no partly read month is returned.
  for (const std::string& csv : month_files(code, m, market)) {
    const std::vector<store::BAR> bars = detail::read_klines(csv, point, what);
    out.insert(out.end(), bars.begin(), bars.end());
  }
  return out;
}

std::vector<store::FUNDING> fetch_funding(const std::string& code, int year, int month) {
  codes::check(code);
  const Month m{year, month};
  const std::string sym = upper(code), what = sym + " funding " + shown(m);
  std::string csv;
  try {
    csv = csv_at(detail::funding_url(base(), sym, m), FUNDING_ATTEMPTS, what);
  } catch (const net::NotFound&) {
    return {};
  }
  return detail::read_funding(csv, what);
}

// Takes the largest count of decimals over the month's files, since one price alone may show fewer
// than the step has. With "61234.50" and "61234.12" the counts are 1 and 2, which gives 0.01. A
// month of whole prices gives 1.
double detect_point(const std::string& code, const std::string& month, const std::string& market) {
  const std::optional<dates::Date> first = dates::parse_iso(month + "-01");
  if (!first) throw Error("BadMonth", "not a month: '" + month.substr(0, 20) + "'");
  const Month m{first->year, first->month};
  const std::string what = upper(code) + " " + shown(m);
  std::optional<int> most;
  for (const std::string& csv : month_files(code, m, market)) {
    // A file without rows has no count and must not pass for one with 0 decimals, so it is
    // skipped.
    if (const std::optional<int> d = detail::kline_decimals(csv, what)) {
      most = std::max(most.value_or(0), *d);
    }
  }
  if (!most) throw net::WrongAnswer(what + ": no price to measure the step by");
  if (*most > MOST_DECIMALS)
    throw net::WrongAnswer(what + ": prices with more decimals than any step");
  // Read from its decimal text, so that the step is the same double the
  // catalogue writes as a literal (0.00001, not 10 to the power -5 computed).
  return std::stod("1e-" + std::to_string(*most));
}

namespace detail {

std::string month_url(std::string_view base, std::string_view code, const Month& m,
                      std::string_view market) {
  const std::string c(code);
  return std::string(base) + "/data/" + std::string(market_folder(market)) + "/monthly/klines/" +
         c + "/1m/" + c + "-1m-" + shown(m) + ".zip";
}

std::string day_url(std::string_view base, std::string_view code, const dates::Date& day,
                    std::string_view market) {
  const std::string c(code);
  return std::string(base) + "/data/" + std::string(market_folder(market)) + "/daily/klines/" + c +
         "/1m/" + c + "-1m-" + dates::iso(day) + ".zip";
}

// Takes no market because the futures folder is fixed in the path; unlike the klines, there is no
// "1m" folder.
std::string funding_url(std::string_view base, std::string_view code, const Month& m) {
  const std::string c(code);
  return std::string(base) + "/data/futures/um/monthly/fundingRate/" + c + "/" + c +
         "-fundingRate-" + shown(m) + ".zip";
}

std::string member_of(std::string_view url) {
  // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole text is taken.
  // ".../BTCUSDT-1m-2024-03.zip" gives "BTCUSDT-1m-2024-03.csv".
  std::string name(url.substr(url.rfind('/') + 1));
  if (name.ends_with(".zip")) name.resize(name.size() - 4);
  return name + ".csv";
}

}  // namespace detail
}  // namespace tolmar::binance
