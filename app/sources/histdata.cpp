#include "app/sources/histdata.hpp"

#include <algorithm>
#include <cstdio>

#include "app/core/text.hpp"
#include "app/net/net.hpp"
#include "app/sources/archive.hpp"
#include "app/sources/codes.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::histdata {
namespace {

// A year of minutes packed is a few MiB; the deadline leaves room for 32.
constexpr double ARCHIVE_DEADLINE = net::deadline_for(32 << 20);
// An archive past four times that room is no archive of minutes, and the
// form's page is a few tens of KiB: either past its most is refused as it
// comes rather than held whole.
constexpr std::uint64_t MOST_ARCHIVE = 128u << 20;
constexpr std::uint64_t MOST_PAGE = 2u << 20;

constexpr std::string_view PAGES =
    "/download-free-forex-historical-data/?/ascii/1-minute-bar-quotes/";

using text::lower;
std::string upper(std::string_view s) { return catalog::fold_symbol(s); }

std::string without_slash(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  return base;
}

// A period: a year (month 0) or one month of it.
struct Period {
  int year, month;
  // As the errors name it: "2019" or "2024-03".
  std::string shown() const {
    char buf[16];
    if (month == 0) return std::to_string(year);
    std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
    return buf;
  }
  // As the archive names it: "2019" or "202403".
  std::string packed() const {
    char buf[16];
    if (month == 0) return std::to_string(year);
    std::snprintf(buf, sizeof buf, "%04d%02d", year, month);
    return buf;
  }
};

// The period's bars through its page and its form; nullopt when the page
// carries no token.
std::optional<std::vector<store::BAR>> fetch_period(const std::string& code, const Period& p,
                                                    double point) {
  codes::check(code);
  const archive::Settings settings = archive::settings();
  const std::string base = without_slash(settings.histdata);
  const std::string page_url = p.month == 0 ? detail::year_url(base, code, p.year)
                                            : detail::month_url(base, code, p.year, p.month);
  net::CookieJar cookies;
  const std::string page = net::fetch(page_url, {.most = MOST_PAGE, .cookies = &cookies});
  const std::optional<detail::Form> form = detail::read_form(page);
  if (!form) return std::nullopt;
  std::string body = net::fetch(
      base + "/get.php",
      {.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Referer", page_url}},
       .data = detail::form_body(*form),
       .most = MOST_ARCHIVE,
       .deadline = ARCHIVE_DEADLINE,
       .cookies = &cookies});
  const std::string what = lower(code) + " " + p.shown();
  const std::string csv =
      archive::csv_member(std::move(body), detail::member_name(code, p.packed()), what);
  return detail::read_csv(csv, point, settings.histdata_clock, what);
}

}  // namespace

std::string base_url() { return archive::settings().histdata; }

std::vector<store::BAR> fetch_month(const std::string& code, int year, int month, double point) {
  const Period p{year, month};
  if (auto bars = fetch_period(code, p, point)) return std::move(*bars);
  if (detail::by_month(year, dates::today())) {
    throw net::NotFound(code + " " + p.shown() + ": not published");
  }
  throw net::WrongAnswer(std::string(NO_TOKEN));
}

std::vector<store::BAR> fetch_year(const std::string& code, int year, double point) {
  if (auto bars = fetch_period(code, {year, 0}, point)) return std::move(*bars);
  const dates::Date today = dates::today();
  // A page without a token means "not published" only while the year is
  // still published by month; for a finished year it is no answer at all (a
  // block page, a redesign), and must never be recorded as a year without data.
  if (!detail::by_month(year, today)) throw net::WrongAnswer(std::string(NO_TOKEN));
  const int last = year == today.year ? today.month : year < today.year ? 12 : 0;
  std::vector<store::BAR> all;
  for (int month = 1; month <= last; ++month) {
    try {
      const std::vector<store::BAR> bars = fetch_month(code, year, month, point);
      all.insert(all.end(), bars.begin(), bars.end());
    } catch (const net::NotFound&) {
    }
  }
  if (all.empty())
    throw net::NotFound(code + " " + std::to_string(year) + ": nothing published yet");
  return all;
}

namespace detail {

std::string year_url(std::string_view base, std::string_view code, int year) {
  return without_slash(std::string(base)) + std::string(PAGES) + lower(code) + "/" +
         std::to_string(year);
}

std::string month_url(std::string_view base, std::string_view code, int year, int month) {
  return year_url(base, code, year) + "/" + std::to_string(month);
}

std::string member_name(std::string_view code, std::string_view period) {
  return "DAT_ASCII_" + upper(code) + "_M1_" + std::string(period) + ".csv";
}

bool by_month(int year, const dates::Date& today) {
  return year >= today.year || (year == today.year - 1 && today < dates::Date{today.year, 2, 5});
}

}  // namespace detail
}  // namespace tolmar::histdata
