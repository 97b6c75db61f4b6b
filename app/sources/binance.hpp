// The exchange's public data archive: monthly and daily archives of one-minute
// klines of spot pairs and USD-margined perpetuals, and monthly archives of
// the perpetuals' funding rates.
//
// Addresses, under the base address (a setting, archive_settings.hpp), the
// code in upper case, months and days with two digits:
//   /data/spot/monthly/klines/<CODE>/1m/<CODE>-1m-<YYYY>-<MM>.zip
//   /data/spot/daily/klines/<CODE>/1m/<CODE>-1m-<YYYY>-<MM>-<DD>.zip
//   /data/futures/um/monthly/klines/<CODE>/1m/<CODE>-1m-<YYYY>-<MM>.zip       perpetuals
//   /data/futures/um/daily/klines/<CODE>/1m/<CODE>-1m-<YYYY>-<MM>-<DD>.zip    perpetuals
//   /data/futures/um/monthly/fundingRate/<CODE>/<CODE>-fundingRate-<YYYY>-<MM>.zip
// A file not published answers 404. Each archive holds one csv member, the
// file's name with ".csv":
//   klines:  open time, open, high, low, close, volume, close time, quote
//            volume, number of trades, taker buy base, taker buy quote, ignore
//   funding: calc_time, funding_interval_hours, last_funding_rate
// with a header line in some files and not in others (it is told per file by
// whether the first field is a number). Times are milliseconds since 1970,
// or microseconds (spot from 2025 on): a time above 1e14 is microseconds.
//
// The archive cannot be reached from where this reader was written: its
// tests prove it against archives made to this known layout by the tests
// themselves and served from 127.0.0.1, not against the live archive. No
// checksum file is asked for: the ZIP's own CRC and the length check of the
// network client catch a damaged body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/dates.hpp"
#include "app/store/store.hpp"

namespace tolmar::binance {

// A calendar month.
struct Month {
  int year = 1970, month = 1;
  auto operator<=>(const Month&) const = default;
};

// The months from that of `start` to that of `end`, both included, in order;
// none when start's month lies after end's.
std::vector<Month> months_in(const dates::Date& start, const dates::Date& end);

// A month of one-minute bars of the pair `code` on `market` ("spot" or
// "perp"; empty is spot): the monthly archive (3 tries), or, when that is not
// found, the month's daily archives up to today (4 at once, 2 tries each),
// days not found passed over. `v` is the number of trades, `sp` 0, prices in
// steps of `point`. Throws net::NotFound "<CODE> <YYYY-MM>: no monthly or
// daily files" when neither exists; net::WrongAnswer for an answer that is
// not a readable archive or holds a row that does not read or a price that
// does not fit; net::Blocked, net::Offline and the client's other errors.
std::vector<store::BAR> fetch_month(const std::string& code, int year, int month, double point,
                                    const std::string& market = "spot");

// The month's funding stamps of the perpetual `code`, sorted by time, from
// the monthly funding archive (2 tries); none when it is not found (not
// packaged yet, or the pair was listed later). Other failures leave it.
std::vector<store::FUNDING> fetch_funding(const std::string& code, int year, int month);

// The price step of a pair measured from one month of its archive (`month`
// "YYYY-MM"): 10 to the minus the most decimals any price text of the month
// shows, trailing zeros dropped. The download's errors pass on (net::NotFound
// when the month is not published); a month without a price, or with more
// than MOST_DECIMALS, is net::WrongAnswer.
double detect_point(const std::string& code, const std::string& month, const std::string& market);
inline constexpr int MOST_DECIMALS = 12;

std::string base_url();

namespace detail {

// The addresses of a month's and a day's kline archive and of a month's
// funding archive under `base`.
std::string month_url(std::string_view base, std::string_view code, const Month& m,
                      std::string_view market);
std::string day_url(std::string_view base, std::string_view code, const dates::Date& day,
                    std::string_view market);
std::string funding_url(std::string_view base, std::string_view code, const Month& m);
// The name of an archive's csv member: the last part of its address, ".csv"
// in place of ".zip".
std::string member_of(std::string_view url);

// Unix seconds of an archive's time: microseconds above 1e14, else milliseconds.
std::uint64_t seconds_of(std::uint64_t stamp);

// The bars of a kline csv. Throws net::WrongAnswer, its text `what`
// followed by ": a row of the csv does not read" or ": a price does not fit
// the instrument".
std::vector<store::BAR> read_klines(std::string_view csv, double point, const std::string& what);
// The most decimals of the price texts of a kline csv (trailing zeros
// dropped), or nullopt when it holds no row; rows are read as read_klines reads them.
std::optional<int> kline_decimals(std::string_view csv, const std::string& what);
// The stamps of a funding csv, sorted by time, exact duplicates dropped.
// Throws net::WrongAnswer "<what>: a row of the csv does not read".
std::vector<store::FUNDING> read_funding(std::string_view csv, const std::string& what);

}  // namespace detail
}  // namespace tolmar::binance
