/*
 * Answers archive requests from listings a test registers, building each file on demand from the
 * arithmetic in synth_minute and synth_rate, so equal questions get equal prices. The constructor
 * hangs State::answer on the HTTP server and points the archive overrides at it; route then picks
 * one of four handlers by path. A handler copies its listing and the garbage mode under the lock,
 * builds the file without it, and records the rows if the answer is a good one. Tests read those
 * records back through served and served_funding. State is shared between the test's thread and
 * the server's handlers, so its one mutex guards the maps and settings.
 */
#include "tests/support/fake_archive.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "app/core/zip.hpp"
#include "tests/support/hour_files.hpp"

namespace tolmar::test {
namespace {

using dates::Date;
constexpr std::int64_t MINUTE = 60, HOUR = 3600;
// Paths here begin with the "/histdata" that the constructor puts into the override, so the two
// must change together.
constexpr std::string_view PAGES = "/histdata/download-free-forex-historical-data/";
constexpr std::string_view PAGE_QUERY = "/ascii/1-minute-bar-quotes/";
// Sent with status 200, so a reader can tell it from an archive by its bytes and not by the
// status.
constexpr std::string_view WEB_PAGE =
    "<html><head><title>Just a moment...</title></head><body>Checking your browser</body></html>";
// 2025-01-01 00:00 UTC: the exchange's spot files count microseconds from here on.
constexpr std::uint32_t MICROSECONDS_FROM = 1735689600;
// 2022-05-01 00:00 UTC: the perpetuals' kline files carry a header from here on.
constexpr std::uint32_t HEADERS_FROM = 1651363200;

// Xor, then multiply, byte by byte; unsigned overflow wraps by definition. The result depends on
// the text alone, so a code has the same market in every run, which std::hash does not promise.
std::uint64_t hash_of(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return h;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The number of decimals one step needs: 0.0001 gives 4, 0.01 gives 2, and a point of 1 or more
// gives 0. Rounding rather than truncating keeps a logarithm of 3.9999999 from becoming 3.
int decimals_of(double point) {
  return std::max(0, static_cast<int>(std::lround(-std::log10(point))));
}

// Turns whole steps into a decimal price: 108500 steps of 0.00001 with 6 decimals read "1.085000".
std::string price_text(std::int64_t steps, double point, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(steps) * point);
  return buf;
}

// Pads to two digits, 3 to "03", for the month in a period such as "202503".
std::string two(int n) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// HistData's file time of the UTC moment `u`, in the EU reading of its clock.
std::int64_t file_time_of(std::int64_t u) {
  // Both switches are worked out from the Sundays of the moment's own year. Summer time holds from
  // the Monday 00:00 UTC after March's last Sunday until 23:00 UTC on October's last Sunday;
  // weekday_minute lets no Sunday minute through, so no served row lies next to a switch on that
  // day.
  const int year = dates::from_unix(static_cast<double>(u)).year;
  const std::int64_t summer = dates::to_unix(dates::last_sunday(year, 3)) + 24 * HOUR;
  const std::int64_t winter = dates::to_unix(dates::last_sunday(year, 10)) + 23 * HOUR;
  return u - (u >= summer && u < winter ? 4 : 5) * HOUR;
}

// Packs one text as the single member `name` of a zip.
std::string zip_of(const std::string& name, const std::string& text) {
  zip::Writer w;
  w.add(name, text);
  return w.finish();
}

// The numbers of the parts of `path` split at `sep`.
std::vector<std::string> parts_of(std::string_view path, char sep) {
  // Splitting with getline keeps empty parts in the middle but yields none after a trailing
  // separator: "a//b" gives three parts, "a/b/" gives two, and empty text gives none. The
  // handlers' checks on the number of parts rest on this.
  std::vector<std::string> out;
  std::string part;
  std::istringstream in{std::string(path)};
  while (std::getline(in, part, sep)) out.push_back(part);
  return out;
}

// Takes plain digits and nothing else, so signs, blanks and empty parts of a path are refused.
// Nine digits at most keep std::stoi below the int limit, so it cannot throw here.
std::optional<int> number(const std::string& s) {
  if (s.empty() || s.size() > 9) return std::nullopt;
  for (const char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::stoi(s);
}

// The value of `name` in a form-encoded body (no escapes are needed here).
std::string form_value(const std::string& body, const std::string& name) {
  // The "=" belongs to the comparison: without it a search for "date" would also accept
  // "datemonth=202503". The first match wins, and a missing field gives an empty string.
  for (const std::string& pair : parts_of(body, '&')) {
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
  }
  return "";
}

}  // namespace

// The price is a sawtooth around a base of 100000 to 149999 steps taken from the code's hash. A
// minute closes at wave(m + 1), which is the next minute's open, so neighbouring bars join. With h
// % 97 = 10 and m = 100, the open is base + 210 (3710 % 1000 - 500) and the close base + 247.
store::BAR synth_minute(std::string_view code, std::uint32_t t) {
  const std::uint64_t h = hash_of(code);
  const std::int64_t m = t / MINUTE;
  const std::int64_t base = 100000 + static_cast<std::int64_t>(h % 50000);
  const auto wave = [&](std::int64_t k) {
    // Stays within -500 to 499, so prices remain positive whatever the code. `k` is not negative,
    // as it comes from an unsigned time, and so the remainder is not either.
    return (k * 37 + static_cast<std::int64_t>(h % 97)) % 1000 - 500;
  };
  const std::int32_t o = static_cast<std::int32_t>(base + wave(m));
  const std::int32_t c = static_cast<std::int32_t>(base + wave(m + 1));
  return {t,
          o,
          static_cast<std::int32_t>(std::max(o, c) + m % 5),
          static_cast<std::int32_t>(std::min(o, c) - m % 3),
          c,
          static_cast<std::uint32_t>(1 + m % 3),
          static_cast<std::uint32_t>(1 + m % 50)};
}

double synth_rate(std::string_view code, std::uint32_t t) {
  // The remainder runs from 0 to 20, giving rates from -0.0001 to 0.0001 that change every 8 hours
  // (28800 seconds). The cast to a signed type must come before the subtraction, or remainders
  // below 10 would wrap to huge numbers.
  return static_cast<double>(static_cast<std::int64_t>((t / 28800 + hash_of(code)) % 21) - 10) *
         0.00001;
}

bool weekday_minute(std::uint32_t t) {
  // Works on UTC, not on file time: 13:04 on a Tuesday passes, 13:05 and 22:00 do not. The
  // HistData and day feed handlers both filter with it; the exchange handler does not and serves
  // every minute.
  const int day = dates::weekday(dates::from_unix(t));
  return day >= 1 && day <= 5 && (t % dates::DAY) < 22 * HOUR && (t % HOUR) < 5 * MINUTE;
}

// Everything the server's handler needs, kept apart from FakeArchive so that the handler can share
// its ownership. The methods that take `lock` must not be called with it held, as std::mutex is
// not recursive.
struct FakeArchive::State {
  struct Pair {
    int first_year;
    double point;
  };
  struct Feed {
    Date first;
    double point;
    int scale;
  };
  struct Listing {
    binance::Month first;
    double point;
    bool funding;
  };
  // What a download must bring back with its token: `page` is the full address expected as
  // Referer, `cookie` the pair expected in the Cookie header.
  struct Token {
    std::string page, cookie;
  };

  mutable std::mutex lock;
  std::string base;  // http://127.0.0.1:<port>
  std::map<std::string, Pair> histdata;
  std::map<std::string, Feed> feed;
  std::map<std::pair<std::string, std::string>, Listing> exchange;
  Garbage garbage = Garbage::none;
  double pace = 0;  // seconds of silence before every answer
  // Keyed by source, code and market, then by minute. A minute served twice, say in a daily and in
  // a monthly file, stays one entry, and the map's order gives the time order.
  std::map<std::string, std::map<std::uint32_t, store::BAR>> served;
  std::map<std::string, std::map<std::uint32_t, store::FUNDING>> funding;
  std::map<std::string, Token> tokens;  // single use
  int issued = 0;

  // Writing and reading must build the same key; with no market it ends in a slash, as in
  // "histdata/eurusd/".
  static std::string key(const std::string& source, const std::string& code,
                         const std::string& market) {
    return source + "/" + code + "/" + market;
  }

  // Takes the lock itself, so handlers call it after their own locked block has ended.
  void remember(const std::string& k, const std::vector<store::BAR>& bars) {
    std::lock_guard hold(lock);
    auto& into = served[k];
    for (const store::BAR& b : bars) into[b.t] = b;
  }

  // An archive answer, made garbage when the test asked for it; `spoil`
  // makes the bad-rows form of its text.
  HttpReply archive_reply(const std::string& name, std::string text, Garbage g) {
    // The web page replaces the archive altogether. The bad row goes into the text before zipping,
    // so that archive still unpacks; the cut comes after zipping and takes the zip's directory,
    // which sits at the end, with it.
    if (g == Garbage::html) return {200, std::string(WEB_PAGE)};
    if (g == Garbage::bad_rows) text += "this;is,not;a row\n";
    std::string bytes = zip_of(name, text);
    if (g == Garbage::cut) bytes.resize(bytes.size() / 2);
    return {200, bytes};
  }

  // ---- HistData -------------------------------------------------------------

  HttpReply page(const HttpRequest& r) {
    // ?/ascii/1-minute-bar-quotes/<pair>/<YYYY>[/<M>]
    if (r.query.rfind(PAGE_QUERY, 0) != 0) return {404, "no such page"};
    const std::vector<std::string> p = parts_of(r.query.substr(PAGE_QUERY.size()), '/');
    // A path of two parts asks for a whole year, which month 0 stands for from here on; a third
    // part names the month. Anything that is not a number ends in 404.
    const std::optional<int> year = p.size() >= 2 ? number(p[1]) : std::nullopt;
    const std::optional<int> month = p.size() == 3 ? number(p[2]) : std::optional<int>(0);
    if (!year || !month || p.size() > 3 || *month > 12) return {404, "no such page"};
    const std::string pair = p[0];
    const Date today = dates::today();
    bool published = false;
    {
      std::lock_guard hold(lock);
      const auto it = histdata.find(pair);
      if (it != histdata.end() && *year >= it->second.first_year && *year <= today.year) {
        // Whether this year is handed out by month. On 2025-02-04 the year 2024 still is; on
        // 2025-02-05 it has become one yearly archive, and its month pages stop offering a file.
        const bool by_month =
            *year == today.year || (*year == today.year - 1 && today < Date{today.year, 2, 5});
        // The two forms exclude each other: the year page offers a file when the year is not
        // split, a month page when it is and the month is over. For last year all twelve months
        // are over.
        published =
            *month == 0 ? !by_month : by_month && (*year < today.year || *month < today.month);
      }
    }
    // An unpublished period still gets status 200 and a page, just without the form, so a reader
    // has to look for the form.
    std::string html = "<html><head><title>HistData.com</title></head><body>\n<h1>Download</h1>\n";
    HttpReply reply{200, ""};
    if (published) {
      std::lock_guard hold(lock);
      // One counter feeds both token and cookie, so each page view has its own pair, such as
      // "t1x2024" with "hd_session=s1". The address is stored with its query because get_php
      // compares the Referer to it as a whole.
      const std::string token = "t" + std::to_string(++issued) + "x" + std::to_string(*year);
      const std::string cookie = "hd_session=s" + std::to_string(issued);
      tokens[token] = {base + r.path + "?" + r.query, cookie};
      const std::string period =
          *month == 0 ? std::to_string(*year) : std::to_string(*year) + two(*month);
      html +=
          "<form id=\"file_down\" name=\"file_down\" method=\"POST\" action=\"/old-get.php\">\n";
      // These names are the contract with get_php, which reads back "tk", "fxpair" and
      // "datemonth". The pair goes out in upper case and is lowered again there.
      const std::pair<const char*, std::string> fields[] = {
          {"tk", token},         {"date", std::to_string(*year)},
          {"datemonth", period}, {"platform", "ASCII"},
          {"timeframe", "M1"},   {"fxpair", upper(pair)}};
      for (const auto& [name, value] : fields) {
        html += "<input type=\"hidden\" name=\"" + std::string(name) + "\" id=\"" + name +
                "\" value=\"" + value + "\" />\n";
      }
      html += "</form>\n";
      reply.headers.emplace_back("Set-Cookie", cookie + "; Path=/");
    }
    reply.body = html + "</body></html>\n";
    return reply;
  }

  // Turns a form post into the archive. Refusals come as a 200 with a small web page, so a reader
  // sees them by the content.
  HttpReply get_php(const HttpRequest& r) {
    const std::string token = form_value(r.body, "tk");
    Token issued_for;
    Garbage g;
    Pair pair{};
    {
      std::lock_guard hold(lock);
      const auto it = tokens.find(token);
      if (it == tokens.end()) return {200, "<html><body>Bad request.</body></html>"};
      issued_for = it->second;
      // The token is spent as soon as it is found, before the headers are checked, so a post
      // refused further down cannot be repeated with it. A new page view is needed.
      tokens.erase(it);
      g = garbage;
      const auto found = histdata.find(lower(form_value(r.body, "fxpair")));
      if (found == histdata.end()) return {200, "<html><body>Bad request.</body></html>"};
      pair = found->second;
    }
    // The Referer must match exactly, while the cookie need only occur somewhere in its header,
    // since a client may send others beside it.
    if (r.method != "POST" || r.header("Referer") != issued_for.page ||
        r.header("Cookie").find(issued_for.cookie) == std::string::npos ||
        r.header("Content-Type") != "application/x-www-form-urlencoded") {
      return {200, "<html><body>Bad request.</body></html>"};
    }
    const std::string code = lower(form_value(r.body, "fxpair"));
    const std::string period = form_value(r.body, "datemonth");
    const int year = std::stoi(period.substr(0, 4));
    // "2024" is a whole year and gives month 0; "202503" gives March.
    const int month = period.size() == 6 ? std::stoi(period.substr(4)) : 0;
    // The file's rows: the minutes whose file time falls in the period.
    const std::int64_t from = dates::to_unix({year, month == 0 ? 1 : month, 1});
    const std::int64_t to = month == 0 || month == 12 ? dates::to_unix({year + 1, 1, 1})
                                                      : dates::to_unix({year, month + 1, 1});
    const double now = clock::now();
    // One decimal more than the point needs, so a point of 0.00001 is written with six.
    const int decimals = decimals_of(pair.point) + 1;
    std::string csv;
    std::vector<store::BAR> bars;
    // The loop counts UTC minutes while the period is in file time, 4 or 5 hours behind. January's
    // first file minute is 05:00 UTC on the 1st and its last lies before 05:00 UTC on 1 February,
    // so the loop runs 6 hours past the end and the test on `f` trims both sides.
    for (std::int64_t u = from; u < to + 6 * HOUR; u += MINUTE) {
      const std::int64_t f = file_time_of(u);
      // A minute must have ended by the program's clock before it is written, so none is served
      // half done.
      if (f < from || f >= to || u + MINUTE > now ||
          !weekday_minute(static_cast<std::uint32_t>(u))) {
        continue;
      }
      store::BAR b = synth_minute(code, static_cast<std::uint32_t>(u));
      // The csv has no spread and a volume of 0. Clearing both here keeps the remembered bar equal
      // to what a reader can learn from the file.
      b.sp = b.v = 0;
      bars.push_back(b);
      const Date d = dates::from_unix(static_cast<double>(f));
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d%02d00", d.year, d.month, d.day,
                    static_cast<int>(f % dates::DAY / HOUR), static_cast<int>(f % HOUR / MINUTE));
      csv += std::string(stamp) + ";" + price_text(b.o, pair.point, decimals) + ";" +
             price_text(b.h, pair.point, decimals) + ";" + price_text(b.l, pair.point, decimals) +
             ";" + price_text(b.c, pair.point, decimals) + ";0\n";
    }
    // Spoiled answers leave no record, because a test compares the store with what could be read.
    if (g == Garbage::none) remember(key("histdata", code, ""), bars);
    const std::string stem = "DAT_ASCII_" + upper(code) + "_M1_" + period;
    HttpReply reply = archive_reply(stem + ".csv", csv, g);
    // The download's name and the csv's name inside differ on purpose of layout:
    // "HISTDATA_COM_ASCII_EURUSD_M1202503.zip" has no underscore before the period,
    // "DAT_ASCII_EURUSD_M1_202503.csv" has one.
    reply.headers.emplace_back("Content-Disposition", "attachment; filename=HISTDATA_COM_ASCII_" +
                                                          upper(code) + "_M1" + period + ".zip");
    return reply;
  }

  // ---- The day feed -------------------------------------------------------------

  HttpReply feed_file(const HttpRequest& r) {
    // /datafeed/<CODE>/<YYYY>/<MM>/<DD>/<SIDE>_candles_min_1.bi5
    const std::vector<std::string> p =
        parts_of(r.path.substr(std::string("/datafeed/").size()), '/');
    if (p.size() != 5) return {404, "not found"};
    const std::optional<int> y = number(p[1]), m = number(p[2]), d = number(p[3]);
    const bool bid = p[4] == "BID_candles_min_1.bi5", ask = p[4] == "ASK_candles_min_1.bi5";
    if (!y || !m || !d || !(bid || ask)) return {404, "not found"};
    // Months in the feed's paths count from 0, so /2024/00/15/ is 15 January 2024. A month part of
    // 12 becomes 13 and fails the validity check below.
    const Date day{*y, *m + 1, *d};
    Feed f{};
    Garbage g;
    {
      std::lock_guard hold(lock);
      const auto it = feed.find(p[0]);
      if (it == feed.end()) return {404, "not found"};
      f = it->second;
      g = garbage;
    }
    // Validity is tested first, so the comparisons see real dates. Today is refused as well, since
    // its file is not finished.
    if (!dates::valid(day) || day < f.first || day >= dates::today()) return {404, "not found"};
    if (g == Garbage::html) return {200, std::string(WEB_PAGE)};
    const std::int64_t start = dates::to_unix(day);
    std::vector<FeedCandle> candles;
    std::vector<store::BAR> bars;
    // Steps to the feed's integers: 108500 steps with point 0.00001 and scale 100000 give 108500
    // again. Rounding is needed because the product in doubles may land just below the whole
    // number.
    const auto value = [&](std::int64_t steps) {
      return static_cast<std::uint32_t>(
          std::llround(static_cast<double>(steps) * f.point * f.scale));
    };
    for (std::int64_t u = start; u < start + dates::DAY; u += MINUTE) {
      if (!weekday_minute(static_cast<std::uint32_t>(u))) continue;
      const store::BAR b = synth_minute(p[0], static_cast<std::uint32_t>(u));
      bars.push_back(b);
      // The ask file is the bid file raised by each minute's spread, so a reader holding both
      // sides can get `sp` back as their difference.
      const std::int64_t lift = ask ? b.sp : 0;
      // The order is open, close, low, high, unlike the bar's own. In the bad-rows mode each
      // offset is moved on by 86400 seconds, which puts it outside the day's 0 to 86399.
      candles.push_back(
          {static_cast<std::uint32_t>(u - start) + (g == Garbage::bad_rows ? 86400u : 0u),
           value(b.o + lift), value(b.c + lift), value(b.l + lift), value(b.h + lift),
           static_cast<float>(b.v) + 0.25f});
    }
    // A weekend day has no candles and ends here with an empty body, also in the cut and bad-rows
    // modes; the web page was answered earlier.
    if (candles.empty()) return {200, ""};
    // The bid answer alone makes the record, and its bars already carry the spread. An ask file
    // asked for by itself leaves nothing in served().
    if (bid && g == Garbage::none) remember(key("dukascopy", p[0], ""), bars);
    std::string file = test::day_file(candles);
    if (g == Garbage::cut) file.resize(file.size() / 2);
    return {200, file};
  }

  // ---- The exchange ---------------------------------------------------------------

  HttpReply exchange_file(const HttpRequest& r) {
    const std::string path = r.path.substr(std::string("/binance/data/").size());
    const bool perp = path.rfind("futures/um/", 0) == 0;
    if (!perp && path.rfind("spot/", 0) != 0) return {404, "NoSuchKey"};
    // 11 and 5 are the lengths of "futures/um/" and "spot/", so the parts start at "monthly" or
    // "daily" for both markets.
    const std::vector<std::string> p = parts_of(path.substr(perp ? 11 : 5), '/');
    // monthly/klines/<CODE>/1m/<name>, daily/klines/<CODE>/1m/<name>,
    // monthly/fundingRate/<CODE>/<name>
    if (p.size() < 4) return {404, "NoSuchKey"};
    const std::string code = p[2], name = p.back();
    const std::string market = perp ? "perp" : "spot";
    Listing l{};
    Garbage g;
    {
      std::lock_guard hold(lock);
      // The market is part of the key, so one code can be listed as spot and as perpetual with
      // different points and first months.
      const auto it = exchange.find({code, market});
      if (it == exchange.end()) return {404, "NoSuchKey"};
      l = it->second;
      g = garbage;
    }
    const Date today = dates::today();
    // A month's archive appears on the 3rd of the next month: March 2025 on 2025-04-03, December
    // 2024 on 2025-01-03. Months before the listing's first do not appear at all.
    const auto monthly_out = [&](binance::Month m) {
      const binance::Month next =
          m.month == 12 ? binance::Month{m.year + 1, 1} : binance::Month{m.year, m.month + 1};
      return m >= l.first && today >= Date{next.year, next.month, 3};
    };
    if (p[0] == "monthly" && p[1] == "fundingRate" && p.size() == 4 && perp && l.funding) {
      const std::string stem = code + "-fundingRate-";
      // The 11 characters after the stem are a month and its ending, as in "2024-05.zip".
      if (name.rfind(stem, 0) != 0 || name.size() != stem.size() + 11) return {404, "NoSuchKey"};
      const std::optional<int> y = number(name.substr(stem.size(), 4));
      const std::optional<int> m = number(name.substr(stem.size() + 5, 2));
      if (!y || !m || !monthly_out({*y, *m})) return {404, "NoSuchKey"};
      const std::int64_t from = dates::to_unix({*y, *m, 1});
      const std::int64_t to =
          *m == 12 ? dates::to_unix({*y + 1, 1, 1}) : dates::to_unix({*y, *m + 1, 1});
      std::string csv = "calc_time,funding_interval_hours,last_funding_rate\n";
      std::vector<store::FUNDING> stamps;
      for (std::int64_t t = from; t < to; t += 8 * HOUR) {
        char rate[32], row[96];
        std::snprintf(rate, sizeof rate, "%.8f", synth_rate(code, static_cast<std::uint32_t>(t)));
        // What is served is the rate as written.
        stamps.push_back({static_cast<std::uint32_t>(t), std::strtod(rate, nullptr)});
        // The csv's time is in milliseconds and 15 of them past the stamp, while the remembered
        // stamp is the whole second; a reader has to drop the rest to match it.
        std::snprintf(row, sizeof row, "%lld,8,%s\n", static_cast<long long>(t * 1000 + 15), rate);
        csv += row;
      }
      if (g == Garbage::none) {
        std::lock_guard hold(lock);
        for (const store::FUNDING& s : stamps) funding[code][s.t] = s;
      }
      return archive_reply(name.substr(0, name.size() - 4) + ".csv", csv, g);
    }
    // Funding requests for a code listed without funding, or on spot, fall through to here and get
    // their 404 from the count of parts.
    if (p.size() != 5 || p[1] != "klines" || p[2] != code || p[3] != "1m")
      return {404, "NoSuchKey"};
    const std::string stem = code + "-1m-";
    const bool daily = p[0] == "daily";
    // After the stem come 14 characters for a day, "2024-05-17.zip", or 11 for a month,
    // "2024-05.zip". Fixing the length first keeps the substr calls below inside the name.
    if (name.rfind(stem, 0) != 0 || name.size() != stem.size() + (daily ? 14 : 11)) {
      return {404, "NoSuchKey"};
    }
    const std::optional<int> y = number(name.substr(stem.size(), 4));
    const std::optional<int> m = number(name.substr(stem.size() + 5, 2));
    // A monthly name stands for its first day, so one validity check serves both kinds.
    const std::optional<int> d =
        daily ? number(name.substr(stem.size() + 8, 2)) : std::optional<int>(1);
    if (!y || !m || !d || !dates::valid({*y, *m, *d})) return {404, "NoSuchKey"};
    std::int64_t from, to;
    if (daily) {
      const Date day{*y, *m, *d};
      // Days are compared with the listing by month, so every day of the first month is there.
      // Daily files stay available after the monthly one is out.
      if (binance::Month{*y, *m} < l.first || day >= today) return {404, "NoSuchKey"};
      from = dates::to_unix(day);
      to = from + dates::DAY;
    } else {
      if (!monthly_out({*y, *m})) return {404, "NoSuchKey"};
      from = dates::to_unix({*y, *m, 1});
      to = *m == 12 ? dates::to_unix({*y + 1, 1, 1}) : dates::to_unix({*y, *m + 1, 1});
    }
    std::string csv;
    // Decided once per file from its first minute, and for perpetuals alone; spot files start with
    // a row.
    if (perp && from >= HEADERS_FROM) {
      csv =
          "open_time,open,high,low,close,volume,close_time,quote_volume,count,taker_buy_volume,"
          "taker_buy_quote_volume,ignore\n";
    }
    std::vector<store::BAR> bars;
    for (std::int64_t t = from; t < to; t += MINUTE) {
      store::BAR b = synth_minute(code, static_cast<std::uint32_t>(t));
      // Klines carry no spread, so the record must not either. The volume stays, as it is written
      // in the count column.
      b.sp = 0;
      bars.push_back(b);
      const bool micro = !perp && t >= MICROSECONDS_FROM;
      // The unit is chosen for each row. In microseconds the minute 1735689600 opens at
      // 1735689600000000 and closes at 1735689659999999, the last unit before the next minute; in
      // milliseconds the close is 59999 after the open.
      const long long open = micro ? t * 1000000 : t * 1000;
      const long long close = open + (micro ? 59999999 : 59999);
      csv += std::to_string(open) + "," + price_text(b.o, l.point, 8) + "," +
             price_text(b.h, l.point, 8) + "," + price_text(b.l, l.point, 8) + "," +
             price_text(b.c, l.point, 8) + ",12.5," + std::to_string(close) + ",1000.0," +
             std::to_string(b.v) + ",6.25,500.0,0\n";
    }
    if (g == Garbage::none) remember(key("binance", code, market), bars);
    return archive_reply(name.substr(0, name.size() - 4) + ".csv", csv, g);
  }

  HttpReply answer(const HttpRequest& r) {
    // route runs before the lock is taken, because the handlers lock for themselves. The delay is
    // set on whatever came back, a 404 included.
    HttpReply reply = route(r);
    std::lock_guard hold(lock);
    reply.delay = pace;
    return reply;
  }

  HttpReply route(const HttpRequest& r) {
    // The page's path must match in full, as its variable part sits in the query; the file
    // archives carry theirs in the path and match by prefix.
    if (r.path == PAGES) return page(r);
    if (r.path == "/histdata/get.php") return get_php(r);
    if (r.path.rfind("/datafeed/", 0) == 0) return feed_file(r);
    if (r.path.rfind("/binance/data/", 0) == 0) return exchange_file(r);
    return {404, "not found"};
  }
};

FakeArchive::FakeArchive() : state_(std::make_shared<State>()) {
  state_->base = http_.url("");
  // The handler holds its own shared pointer to the state and no pointer to this object. It is
  // installed before the overrides are set, so the first reader sent here finds it.
  http_.otherwise([state = state_](const HttpRequest& r) { return state->answer(r); });
  before_ = archive::overrides();
  // Starts from the overrides in force, so settings not replaced below keep their values. The
  // slashes matter: the feed's address ends in one, the other two do not.
  archive::Overrides mine = before_;
  mine.histdata = state_->base + "/histdata";
  mine.dukascopy = state_->base + "/datafeed/";
  mine.binance = state_->base + "/binance";
  archive::set_overrides(mine);
}

// Runs before the members are destroyed, so the readers are turned away while the server still
// exists. Several fakes alive at once must end in reverse order of creation, or an older address
// is put back.
FakeArchive::~FakeArchive() { archive::set_overrides(before_); }

void FakeArchive::add_histdata(const std::string& code, int first_year, double point) {
  std::lock_guard hold(state_->lock);
  // Stored in lower case because get_php lowers the posted pair. The page handler looks the pair
  // up as the query spells it. Adding a code again replaces its entry.
  state_->histdata[lower(code)] = {first_year, point};
}

void FakeArchive::add_dukascopy(const std::string& code, dates::Date first, double point,
                                int scale) {
  std::lock_guard hold(state_->lock);
  // The code is kept as given and must match the path's spelling exactly.
  state_->feed[code] = {first, point, scale};
}

void FakeArchive::add_binance(const std::string& code, const std::string& market,
                              binance::Month first, double point, bool funding) {
  std::lock_guard hold(state_->lock);
  state_->exchange[{code, market}] = {first, point, funding};
}

void FakeArchive::garbage(Garbage g) {
  std::lock_guard hold(state_->lock);
  // Handlers copy the mode when they look up the listing, so an answer already being built keeps
  // the old one.
  state_->garbage = g;
}

void FakeArchive::pace(double seconds) {
  std::lock_guard hold(state_->lock);
  state_->pace = seconds;
}

std::vector<store::BAR> FakeArchive::served(const std::string& source, const std::string& code,
                                            const std::string& market) const {
  std::lock_guard hold(state_->lock);
  std::vector<store::BAR> out;
  // Looks up with find, so asking for an unknown key adds nothing and returns an empty list.
  // HistData codes are recorded in lower case and must be asked for that way.
  const auto it = state_->served.find(State::key(source, code, market));
  if (it == state_->served.end()) return out;
  for (const auto& [t, b] : it->second) out.push_back(b);
  return out;
}

std::vector<store::FUNDING> FakeArchive::served_funding(const std::string& code) const {
  std::lock_guard hold(state_->lock);
  std::vector<store::FUNDING> out;
  const auto it = state_->funding.find(code);
  if (it == state_->funding.end()) return out;
  for (const auto& [t, s] : it->second) out.push_back(s);
  return out;
}

// Names the same three addresses the constructor sets, for a reader that takes them as text
// instead of through the overrides.
std::string FakeArchive::settings() const {
  return "histdata=" + state_->base + "/histdata dukascopy=" + state_->base +
         "/datafeed/ binance=" + state_->base + "/binance";
}

}  // namespace tolmar::test
