// HistData's free one-minute archives (the "Generic ASCII" files).
//
// A period has a download page under the base address (a setting,
// archive_settings.hpp):
//   /download-free-forex-historical-data/?/ascii/1-minute-bar-quotes/<pair>/<YYYY>     a year
//   /download-free-forex-historical-data/?/ascii/1-minute-bar-quotes/<pair>/<YYYY>/<M> a month
// the pair in lower case and the month without a leading zero. The page's
// form "file_down" holds six hidden fields: tk (the download token), date,
// datemonth, platform, timeframe and fxpair. The archive comes from a POST
// of those six, form-encoded, to the base's /get.php (whatever the form's own
// action says), with the page as Referer and the page's cookies; the token
// is read afresh from a page before each POST. A page without a token holds
// nothing to download.
//
// Finished years come as one archive; the year in progress, and the year
// before it until 5 February, only by month. The archive's csv member
// (DAT_ASCII_<PAIR>_M1_<period>.csv) holds rows without a header:
//   YYYYMMDD HHMMSS;open;high;low;close;volume
// bid prices; the stamp opens the minute in the file's clock (a setting:
// see archive::Clock); volume is always 0.
//
// The site cannot be reached from where this reader was written: its tests
// prove it against pages and archives made to this known layout by the
// tests themselves and served from 127.0.0.1, not against the live site.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/dates.hpp"
#include "app/sources/archive_settings.hpp"
#include "app/store/store.hpp"

namespace tolmar::histdata {

// The six fields of the download form, in the order they are sent.
inline constexpr std::string_view FORM_FIELDS[] = {"tk",       "date",      "datemonth",
                                                   "platform", "timeframe", "fxpair"};
inline constexpr std::string_view NO_TOKEN = "histdata: no download token on the page";

// Every minute bar HistData holds for the pair `code` in `year`, converted to
// UTC, prices (bid) in steps of `point`, `sp` and `v` 0, in time order. A
// finished year is one page and one archive. A page without a token is the
// year in progress (while HistData still publishes it by month): then each
// of its months is fetched (January up to this UTC month, or all twelve for
// last year), months not found or without a token are passed over, and the
// rest joined; net::NotFound "<code> <year>: nothing published yet" when none
// gives bars. For an older year a page without a token is
// net::WrongAnswer NO_TOKEN. Other failures leave it: net::WrongAnswer
// ("...: the answer is not an archive", "...: the archive holds no csv",
// "...: the archive is damaged", "...: a row of the csv does not read",
// "...: a price does not fit the instrument", "histdata: ..."),
// net::Blocked, net::Offline and the network client's other errors.
std::vector<store::BAR> fetch_year(const std::string& code, int year, double point);

// One month through its own page and form, in the same form as fetch_year.
// A page without a token is net::NotFound "<code> <YYYY-MM>: not published"
// while HistData publishes that year by month, else net::WrongAnswer NO_TOKEN.
std::vector<store::BAR> fetch_month(const std::string& code, int year, int month, double point);

std::string base_url();

namespace detail {

// The download form of a page: its six fields in FORM_FIELDS order, as the
// page gives them (character references decoded).
using Form = std::vector<std::pair<std::string, std::string>>;
// The form "file_down" of `page`: nullopt when there is none or its token is
// empty. Throws net::WrongAnswer "histdata: the download form has no <name>
// field" when a field other than the token is missing.
std::optional<Form> read_form(std::string_view page);
// The form's fields as an application/x-www-form-urlencoded body.
std::string form_body(const Form& form);

// The addresses of a year's and of a month's download page under `base`.
std::string year_url(std::string_view base, std::string_view code, int year);
std::string month_url(std::string_view base, std::string_view code, int year, int month);
// The name of the csv member in the archive of a period ("2019" or "201903").
std::string member_name(std::string_view code, std::string_view period);

// Unix seconds of a file time (its fields read as if in UTC) in `clock`.
std::int64_t to_utc(std::int64_t file_time, archive::Clock clock);
// Whether HistData still publishes `year` by month on `today`.
bool by_month(int year, const dates::Date& today);

// The bars of a csv member: converted to UTC in `clock`, sorted by time,
// exact duplicates dropped. Throws net::WrongAnswer, its text `what`
// followed by ": a row of the csv does not read" or ": a price does not fit
// the instrument".
std::vector<store::BAR> read_csv(std::string_view csv, double point, archive::Clock clock,
                                 const std::string& what);

}  // namespace detail
}  // namespace tolmar::histdata
