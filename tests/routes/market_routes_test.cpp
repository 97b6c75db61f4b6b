// The market-data routes over real sockets on 127.0.0.1, on a temporary
// store filled through the minute merge: the instrument list, bars of every
// kind of timeframe, the stored description and the funding stamps.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/core/clock.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/market.hpp"
#include "app/routes/routes.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "app/store/store_funding.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;

constexpr std::uint32_t START = 1704067200;  // 2024-01-01 00:00 UTC, a Monday
constexpr int MINUTES = 6000;                // more than the default 5000

std::vector<BAR> minutes(int n) {
  std::vector<BAR> out;
  for (int i = 0; i < n; ++i) {
    const std::int32_t p = 108000 + (i * 37) % 400;
    out.push_back({START + 60u * static_cast<std::uint32_t>(i), p, p + 9, p - 7, p + 2, 3,
                   static_cast<std::uint32_t>(1 + i % 50)});
  }
  return out;
}

std::string bytes_of(const std::vector<BAR>& bars) {
  return std::string(store::bytes_of(std::span<const BAR>(bars)));
}

class MarketRoutes : public ::testing::Test {
 protected:
  static void fill_store() {
    const std::vector<BAR> m1 = minutes(MINUTES);
    store::merge_m1("EURUSD", m1);
    store::refresh_meta("EURUSD");
  }

  test::Answer ask(const std::string& target, const std::string& method = "GET") {
    return srv.ask(method, target);
  }
  static json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }
  static std::int64_t count_of(const test::Answer& a) {
    return std::stoll(a.header("X-Bar-Count").value_or("-1"));
  }

  test::TempProfile profile;
  test::RoutedServer srv;
};

// ---- the instrument list ---------------------------------------------------

TEST_F(MarketRoutes, InstrumentsListEveryRowInOrderWithWhatIsOnDisk) {
  // Nothing downloaded, and no store folder yet: every row shows nothing held.
  fs::remove_all(paths::data_dir());
  const json empty = body_of(ask("/api/instruments"));
  for (const json& row : empty["instruments"]) {
    ASSERT_EQ(row["bars"], 0) << row["symbol"];
    ASSERT_TRUE(row["first"].is_null() && row["last"].is_null());
    ASSERT_EQ(row["has_spread"], false);
    ASSERT_EQ(row["bytes"], 0);
    ASSERT_EQ(row["counts"], json::object());
  }

  fill_store();
  // A folder whose name maps to no symbol counts for nothing.
  fs::create_directories(profile.data() + "/not-an-instrument");
  const test::Answer a = ask("/api/instruments");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.header("Content-Type"), "application/json; charset=utf-8");
  const json got = body_of(a);
  EXPECT_EQ(jsonio::dump(got["groups"], jsonio::LINE),
            R"(["forex", "metals", "indices", "energy", "crypto"])");
  EXPECT_EQ(jsonio::dump(got["timeframes"], jsonio::LINE),
            R"(["M1", "M5", "M15", "M30", "H1", "H4", "D1", "W1"])");
  std::vector<std::string> keys;
  for (auto it = got.begin(); it != got.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"instruments", "groups", "timeframes"}));

  const auto& catalogue = catalog::instruments();
  const json& rows = got["instruments"];
  ASSERT_EQ(rows.size(), catalogue.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    ASSERT_EQ(rows[i]["symbol"], catalogue[i].symbol) << i;

  const std::vector<std::string> order = {"offered",
                                          "direct",
                                          "offered_bytes",
                                          "offered_bars",
                                          "offered_first",
                                          "offered_last",
                                          "ticks_from",
                                          "mb_per_year",
                                          "seconds_per_year",
                                          "seconds_floor",
                                          "years_available",
                                          "symbol",
                                          "name",
                                          "group",
                                          "point",
                                          "digits",
                                          "contract",
                                          "quote",
                                          "market",
                                          "sibling",
                                          "funded",
                                          "first_year",
                                          "bars",
                                          "first",
                                          "last",
                                          "has_spread",
                                          "bytes",
                                          "counts"};
  int held = 0;
  for (const json& row : rows) {
    std::vector<std::string> members;
    for (auto it = row.begin(); it != row.end(); ++it) members.push_back(it.key());
    ASSERT_EQ(members, order) << row["symbol"];
    if (row["bars"] != 0) ++held;
  }
  EXPECT_EQ(held, 1) << "only EURUSD is on disk";

  const json meta = store::read_meta("EURUSD");
  const auto eurusd =
      std::find_if(rows.begin(), rows.end(), [](const json& r) { return r["symbol"] == "EURUSD"; });
  ASSERT_NE(eurusd, rows.end());
  EXPECT_EQ((*eurusd)["bars"], MINUTES);
  EXPECT_EQ((*eurusd)["first"], meta["first"]);
  EXPECT_EQ((*eurusd)["last"], meta["last"]);
  EXPECT_EQ((*eurusd)["bytes"], meta["bytes"]);
  EXPECT_EQ((*eurusd)["counts"], meta["counts"]);
  // Not offered (no history server answers yet), not direct; a forex cost class.
  EXPECT_EQ((*eurusd)["offered"], false);
  EXPECT_EQ((*eurusd)["direct"], false);
  EXPECT_EQ((*eurusd)["offered_bytes"], 0);
  EXPECT_TRUE((*eurusd)["offered_first"].is_null() && (*eurusd)["ticks_from"].is_null());
  EXPECT_EQ(jsonio::dump((*eurusd)["mb_per_year"], jsonio::LINE), "12.8");
  EXPECT_EQ((*eurusd)["seconds_per_year"], 5);
  EXPECT_EQ((*eurusd)["seconds_floor"], 25);

  // A coin is always offered, with the estimate of its class.
  const auto coin =
      std::find_if(rows.begin(), rows.end(), [](const json& r) { return r["group"] == "crypto"; });
  ASSERT_NE(coin, rows.end());
  EXPECT_EQ((*coin)["offered"], true);
  EXPECT_EQ((*coin)["direct"], true);
  EXPECT_EQ((*coin)["seconds_floor"], 20);
  EXPECT_TRUE((*coin)["ticks_from"].is_null());
  EXPECT_GT((*coin)["offered_bytes"].get<std::int64_t>(), 0);

  // GET, POST and HEAD answer alike, with the clock held still: the rows of
  // directly downloaded instruments carry the time of the answer.
  test::FakeClock still(clock::now());
  const test::Answer asked = ask("/api/instruments");
  const test::Answer posted = ask("/api/instruments", "POST");
  EXPECT_EQ(posted.body, asked.body);
  const test::Answer head = ask("/api/instruments", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Length"), std::to_string(asked.body.size()));
}

TEST_F(MarketRoutes, AnOfferedEntryFillsTheOfferFields) {
  const server::Offer offer = {{"EURUSD",
                                {{"symbol", "EURUSD"},
                                 {"bytes", 1234},
                                 {"bars", 99},
                                 {"first", 100},
                                 {"last", 200},
                                 {"ticks_from", 150},
                                 {"sha", "x"}}}};
  const json rows = server::detail::catalog_payload(offer);
  for (const json& row : rows) {
    if (row["symbol"] != "EURUSD") continue;
    EXPECT_EQ(row["offered"], true);
    EXPECT_EQ(row["offered_bytes"], 1234);
    EXPECT_EQ(row["offered_bars"], 99);
    EXPECT_EQ(row["offered_first"], 100);
    EXPECT_EQ(row["offered_last"], 200);
    EXPECT_EQ(row["ticks_from"], 150);
    return;
  }
  FAIL() << "no EURUSD row";
}

TEST_F(MarketRoutes, TheEstimateOfADirectInstrument) {
  test::FakeClock clock(store::to_unix({.year = 2026, .month = 5, .day = 10, .hour = 13}));
  catalog::Instrument inst = catalog::get("BTCUSD");
  inst.first_year = 2017;
  struct Case {
    std::string first_month, last_month;
    double years;
  };
  const double to_may = static_cast<double>((store::to_unix({.year = 2026, .month = 5, .day = 10}) -
                                             store::to_unix({.year = 2017, .month = 1, .day = 1})) /
                                            86400);
  const Case cases[] = {
      {"", "", to_may / 365.25},
      {"", "2024-03",
       (store::to_unix({.year = 2024, .month = 3, .day = 28}) -
        store::to_unix({.year = 2017, .month = 1, .day = 1})) /
           86400 / 365.25},
      {"2024-02", "2024-03", 56 / 365.25},  // 1 February to 28 March
      {"2024-01", "2024-02", 58 / 365.25},
      {"2024-02", "2024-02", 0.1},  // 27 days
  };
  for (const Case& c : cases) {
    inst.first_month = c.first_month;
    inst.last_month = c.last_month;
    const json e = server::detail::estimated(inst, 19.0);
    SCOPED_TRACE(c.first_month + " " + c.last_month);
    EXPECT_EQ(e["bytes"], static_cast<std::int64_t>(19.0 * 1000000 * c.years));
    EXPECT_EQ(e["bars"], static_cast<std::int64_t>(525600 * c.years));
    EXPECT_EQ(e["first"], store::to_unix({.year = 2017, .month = 1, .day = 1}))
        << "the first year, not the month";
    EXPECT_EQ(e["last"], store::to_unix({.year = 2026, .month = 5, .day = 10, .hour = 13}));
  }
  // 36 days or fewer count as a tenth of a year; 37 days as 37 / 365.25.
  inst.first_month = "";
  inst.last_month = "";
  test::FakeClock at36(store::to_unix({.year = 2017, .month = 2, .day = 6}));
  EXPECT_EQ(server::detail::estimated(inst, 10.0)["bars"], static_cast<std::int64_t>(525600 * 0.1));
  test::FakeClock at37(store::to_unix({.year = 2017, .month = 2, .day = 7}));
  EXPECT_EQ(server::detail::estimated(inst, 10.0)["bars"],
            static_cast<std::int64_t>(525600 * (37 / 365.25)));

  // Years available: this UTC year counts, and never fewer than one.
  test::FakeClock in2026(store::to_unix({.year = 2026, .month = 6, .day = 1}));
  for (const json& row : server::catalog_payload()) {
    const int first = row["first_year"].get<int>();
    ASSERT_EQ(row["years_available"], std::max(1, 2026 - first + 1)) << row["symbol"];
  }
}

// ---- bars --------------------------------------------------------------------

TEST_F(MarketRoutes, BarsPinTheEndTheyWereAskedFor) {
  fill_store();
  const std::vector<BAR> all = store::load("EURUSD");
  ASSERT_EQ(all.size(), static_cast<std::size_t>(MINUTES));
  const auto last = [&](std::size_t n) {
    return std::vector<BAR>(all.end() - static_cast<long>(n), all.end());
  };
  const auto first = [&](std::size_t n) {
    return std::vector<BAR>(all.begin(), all.begin() + static_cast<long>(n));
  };

  struct Case {
    std::string query;
    std::vector<BAR> want;
  };
  const std::uint32_t mid = all[3000].t;
  const Case cases[] = {
      {"symbol=eurusd", last(5000)},
      {"symbol=EURUSD&limit=", last(5000)},
      {"symbol=EURUSD&limit=3", last(3)},
      {"symbol=EURUSD&from=0&limit=3", first(3)},
      {"symbol=EURUSD&from=-5&limit=3", first(3)},
      {"symbol=EURUSD&limit=0", last(1)},
      {"symbol=EURUSD&limit=-7", last(1)},
      {"symbol=EURUSD&limit=999999", all},
      {"symbol=EURUSD&to=" + std::to_string(mid) + "&limit=2", {all[2998], all[2999]}},
      {"symbol=EURUSD&from=" + std::to_string(mid) + "&to=" + std::to_string(mid + 120),
       {all[3000], all[3001]}},
      {"symbol=EURUSD&from=100&to=50", {}},
      {"symbol=EURUSD&cut=nonsense&limit=4", last(4)},
      {"symbol=EURUSD&tf=M1&cut=0&limit=4", last(4)},
      {"symbol=GBPUSD", {}},  // in the catalogue, nothing on disk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const test::Answer a = ask("/api/bars?" + c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(count_of(a), static_cast<std::int64_t>(c.want.size()));
    EXPECT_EQ(a.header("Content-Length"), std::to_string(28 * c.want.size()));
    EXPECT_EQ(a.body, bytes_of(c.want));
  }
}

TEST_F(MarketRoutes, BarsOfStoredCustomAndClockCutTimeframes) {
  // Seven minutes across the EU clock's midnight of 2024-01-01 (22:00 UTC in
  // winter, the clock two hours ahead). Every candle below is worked by hand
  // from them: open of the first, close of the last, highest high, lowest
  // low, summed volume, the floor of the mean spread.
  const std::uint32_t at = START + 21 * 3600 + 57 * 60;  // 21:57 UTC
  const std::vector<BAR> m1 = {
      {at, 100, 105, 99, 101, 2, 1},        {at + 60, 101, 103, 100, 102, 4, 2},
      {at + 120, 102, 110, 101, 108, 3, 3}, {at + 180, 108, 109, 95, 96, 2, 4},
      {at + 240, 96, 98, 94, 97, 2, 5},     {at + 300, 97, 120, 96, 119, 5, 6},
      {at + 360, 119, 121, 90, 91, 1, 7}};
  store::merge_m1("EURUSD", m1);
  store::refresh_meta("EURUSD");
  const std::uint32_t h21 = START + 21 * 3600, h22 = START + 22 * 3600;
  const BAR before_midnight{0, 100, 110, 99, 108, 3, 6};  // 21:57 to 21:59
  const BAR after_midnight{0, 108, 121, 90, 91, 2, 22};   // 22:00 to 22:03
  const auto at_time = [](BAR b, std::uint32_t t) {
    b.t = t;
    return b;
  };
  struct Case {
    std::string query;
    std::vector<BAR> want;
  };
  const Case cases[] = {
      // M7 in UTC: the day's grid puts 21:56 and 22:03 on candle starts.
      {"tf=M7", {{h21 + 56 * 60, 100, 120, 94, 119, 3, 21}, {h22 + 180, 119, 121, 90, 91, 1, 7}}},
      // H5 in UTC, from H1: the 20:00 candle holds both hours.
      {"tf=H5&limit=3", {{START + 20 * 3600, 100, 121, 90, 91, 2, 28}}},
      // D1 on the EU clock, from H1: the days begin at 22:00 UTC.
      {"tf=D1&cut=120:eu", {at_time(before_midnight, START - 2 * 3600), at_time(after_midnight, h22)}},
      // M45 on the EU clock, from M15: 23:15 and 00:00 on the clock.
      {"tf=M45&cut=120%3Aeu&from=0&limit=5",
       {at_time(before_midnight, h21 + 15 * 60), at_time(after_midnight, h22)}},
      // M7 on the EU clock, from M1: the clock's day ends on a short candle
      // at 23:55, and a new grid starts at its midnight.
      {"tf=M7&cut=120:eu", {at_time(before_midnight, h21 + 55 * 60), at_time(after_midnight, h22)}},
      // Asked to end inside the 22:00 candle, the answer still gives it whole.
      {"tf=M7&cut=120:eu&to=" + std::to_string(h22 + 60),
       {at_time(before_midnight, h21 + 55 * 60), at_time(after_midnight, h22)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const test::Answer a = ask("/api/bars?symbol=EURUSD&" + c.query);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(count_of(a), static_cast<std::int64_t>(c.want.size()));
    EXPECT_EQ(a.body, bytes_of(c.want));
  }
}

TEST_F(MarketRoutes, BarsAnswerTheirHeadersInOrderAndHeadLeavesTheBodyOut) {
  fill_store();
  const test::Answer got = ask("/api/bars?symbol=EURUSD&limit=10");
  const test::Answer head = ask("/api/bars?symbol=EURUSD&limit=10", "HEAD");
  const test::Answer posted = ask("/api/bars?symbol=EURUSD&limit=10", "POST");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("X-Bar-Count"), "10");
  EXPECT_EQ(head.header("Content-Length"), "280");
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(posted.body, got.body);
  const std::size_t type = got.head.find("Content-Type: application/octet-stream\r\n");
  const std::size_t length = got.head.find("Content-Length: 280\r\n");
  const std::size_t count = got.head.find("X-Bar-Count: 10\r\n");
  const std::size_t cache = got.head.find("Cache-Control: no-store\r\n");
  ASSERT_NE(cache, std::string::npos) << got.head;
  EXPECT_TRUE(type < length && length < count && count < cache) << got.head;
}

TEST_F(MarketRoutes, BarsAnswerWhatTheStoreReadsByteForByteFromTheFileOrRolledUp) {
  fill_store();
  const std::vector<BAR> all = store::load("EURUSD");
  const auto at = [&](std::size_t i) { return std::to_string(all[i].t); };
  const std::string first = at(0), last = at(all.size() - 1);
  const std::string after = std::to_string(all.back().t + 60);
  struct Case {
    std::string query;
    bool from_file;  // a run of the stored file's own records
  };
  const Case cases[] = {
      {"symbol=EURUSD", true},               // the last 5000 minutes, a chart's first look
      {"symbol=EURUSD&limit=999999", true},  // the whole file
      {"symbol=EURUSD&tf=H1&limit=200000", true},
      {"symbol=EURUSD&tf=W1", true},
      {"symbol=EURUSD&tf=M30&cut=60", true},   // a clock that does not cut M30
      {"symbol=EURUSD&from=0&limit=1", true},  // the first record
      {"symbol=EURUSD&limit=1", true},         // the last
      {"symbol=EURUSD&from=" + last, true},    // from the last record on
      {"symbol=EURUSD&from=" + after, true},   // past the end: none
      {"symbol=EURUSD&to=" + first, true},     // before the first: none
      {"symbol=EURUSD&to=" + at(1), true},     // the first alone
      {"symbol=EURUSD&from=" + at(3000) + "&limit=7", true},
      {"symbol=EURUSD&to=" + at(3000) + "&limit=7", true},
      {"symbol=EURUSD&from=" + at(10) + "&to=" + at(20), true},
      {"symbol=EURUSD&from=100&to=50", true},  // an empty range, never read
      {"symbol=GBPUSD", true},                 // nothing on disk
      {"symbol=EURUSD&tf=M7", false},
      {"symbol=EURUSD&tf=H5&from=0&limit=3", false},
      {"symbol=EURUSD&tf=H4&cut=60", false},
      {"symbol=EURUSD&tf=D1&cut=120:eu", false},
      {"symbol=EURUSD&tf=M45&cut=120%3Aeu&from=0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const server::detail::BarsAsk read =
        server::detail::read_bars_ask(server::detail::split_target("/api/bars?" + c.query).q);
    ASSERT_EQ(store::read_straight(read.tf, read.cut, read.direct), c.from_file);
    // What the route answered when every answer was read into memory first.
    std::vector<BAR> want;
    if (read.t1 >= read.t0) {
      want = store::window_any(read.symbol, read.tf, read.t0, read.t1, read.cut,
                               read.head ? 0 : read.limit, read.head ? read.limit : 0, read.direct);
    }
    const test::Answer got = ask("/api/bars?" + c.query);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(count_of(got), static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(got.header("Content-Length"), std::to_string(28 * want.size()));
    EXPECT_TRUE(got.body == bytes_of(want)) << got.body.size() << " bytes";
    const test::Answer head = ask("/api/bars?" + c.query, "HEAD");
    EXPECT_EQ(head.head.substr(head.head.find("\r\nContent-Type")),
              got.head.substr(got.head.find("\r\nContent-Type")));
    EXPECT_TRUE(head.body.empty());
  }
}

TEST_F(MarketRoutes, ABarsAnswerSentFromItsFileIsTheFileAsItWasAsked) {
  constexpr std::size_t MOST = 200000;  // 5.6 MB: more than a stalled connection holds
  store::merge_m1("EURUSD", minutes(static_cast<int>(MOST) + 10000));
  const std::string request = srv.request("GET", "/api/bars?symbol=EURUSD&limit=200000");
  const auto last_most = [&] {
    const std::vector<BAR> held = store::load("EURUSD");
    return bytes_of(std::vector<BAR>(held.end() - static_cast<long>(MOST), held.end()));
  };
  {
    // Replaced whole while the answer is on its way (a download merging
    // minutes in): the merge does not wait for the reader, and the answer
    // is the file it began with, to the last byte.
    const std::string want = last_most();
    test::RawClient c(srv.port(), "127.0.0.1", 4096);
    ASSERT_TRUE(c.send(request));
    ASSERT_TRUE(c.wait_for("\r\n\r\n"));
    std::vector<BAR> later = minutes(static_cast<int>(MOST) + 10500);
    later.erase(later.begin(), later.end() - 500);
    store::merge_m1("EURUSD", later);
    ASSERT_NE(last_most(), want);
    const auto a = c.answer(60);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header("X-Bar-Count"), std::to_string(MOST));
    EXPECT_TRUE(a->body == want) << a->body.size() << " bytes";
  }
  {
    // Cut short in place under it (no writer of the program does that): the
    // answer cannot be what its head promised, so it ends short, what came
    // before the cut as it was.
    const std::string want = last_most();
    const std::uintmax_t size = fs::file_size(store::bar_path("EURUSD", "M1"));
    test::RawClient c(srv.port(), "127.0.0.1", 4096);
    ASSERT_TRUE(c.send(request));
    ASSERT_TRUE(c.wait_for("\r\n\r\n"));
    constexpr std::uintmax_t CUT = 1 << 20;
    fs::resize_file(store::bar_path("EURUSD", "M1"), CUT);
    // Ended, and seen ended well within the minute a connection kept open
    // would wait for its next request.
    EXPECT_FALSE(c.answer(30));
    EXPECT_TRUE(c.closed(0)) << "the connection was held open";
    const std::string& body = c.extra();  // what came of the body before the end
    EXPECT_LT(body.size(), want.size());
    const std::size_t sound = std::min<std::size_t>(body.size(), CUT - (size - want.size()));
    EXPECT_TRUE(body.compare(0, sound, want, 0, sound) == 0);
  }
  // The next ask is answered from the file as it now stands.
  const std::vector<BAR> held = store::load("EURUSD");
  const test::Answer a = ask("/api/bars?symbol=EURUSD&limit=3");
  EXPECT_EQ(a.body, bytes_of(std::vector<BAR>(held.end() - 3, held.end())));
}

TEST(BarsSending, ReadersThatStopAreCutWithinTheirTimeAndTheServerGoesOn) {
  test::TempProfile profile;
  store::merge_m1("EURUSD", minutes(200010));
  server::Settings quick;
  quick.send_time = 0.5;
  quick.send_rate = 1 << 20;  // the largest answer, 5.6 MB, gets 5.8 s in all
  test::RoutedServer srv(quick);
  std::vector<std::unique_ptr<test::RawClient>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::make_unique<test::RawClient>(srv.port(), "127.0.0.1", 4096));
    ASSERT_TRUE(readers.back()->send(srv.request("GET", "/api/bars?symbol=EURUSD&limit=200000")));
  }
  for (auto& r : readers) ASSERT_TRUE(r->wait_for("\r\n\r\n"));
  // They all but stop: 4 KiB each now and then, every read letting a little
  // more go. Every one is cut, long before the 60 s a single write may wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (srv.server().connections() > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    char piece[4096];
    for (auto& r : readers) (void)::recv(r->fd(), piece, sizeof piece, MSG_DONTWAIT);
  }
  EXPECT_EQ(srv.server().connections(), 0u);
  for (auto& r : readers) EXPECT_FALSE(r->answer(30)) << "an answer cut is never finished";
  const test::Answer a = srv.ask("GET", "/api/bars?symbol=EURUSD&limit=3");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("X-Bar-Count"), "3");
}

TEST_F(MarketRoutes, BarsRefuseWhatTheyCannotRead) {
  fill_store();
  struct Case {
    std::string query;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"", 400, R"({"error": "not found", "what": "'symbol'"})"},
      {"symbol=", 400, R"({"error": "not found", "what": "'symbol'"})"},
      {"symbol=NOSUCH", 404, R"({"error": "not found"})"},
      {"symbol=EURUSD&tf=M60", 404, R"({"error": "not found"})"},
      {"symbol=EURUSD&tf=m5", 404, R"({"error": "not found"})"},
      {"symbol=EURUSD&tf=M1440", 404, R"({"error": "not found"})"},
      {"symbol=EURUSD&tf=X1", 404, R"({"error": "not found"})"},
      {"symbol=EURUSD&limit=abc", 400, R"({"error": "'abc' is not a whole number."})"},
      {"symbol=EURUSD&to=1.5", 400, R"({"error": "'1.5' is not a whole number."})"},
      {"symbol=EURUSD&from=x", 400, R"({"error": "'x' is not a whole number."})"},
      // The symbol is looked at before the timeframe, the timeframe before the numbers.
      {"symbol=NOSUCH&tf=M60&limit=abc", 404, R"({"error": "not found"})"},
      {"symbol=EURUSD&tf=M60&limit=abc", 404, R"({"error": "not found"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const test::Answer a = ask("/api/bars?" + c.query);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
  }
}

TEST_F(MarketRoutes, TheBarsLimitIsClampedBeforeTheStoreIsRead) {
  struct Case {
    std::string limit;
    std::int64_t want;
  };
  const Case cases[] = {{"999999", 200000},
                        {"200000", 200000},
                        {"0", 1},
                        {"-5", 1},
                        {"99999999999999999999999", 200000},
                        {" 42 ", 42}};
  for (const Case& c : cases) {
    const server::Query q{{"symbol", "EURUSD"}, {"limit", c.limit}};
    EXPECT_EQ(server::detail::read_bars_ask(q).limit, c.want) << c.limit;
  }
  const server::Query none{{"symbol", "eurusd"}};
  const server::detail::BarsAsk ask = server::detail::read_bars_ask(none);
  EXPECT_EQ(ask.symbol, "EURUSD");
  EXPECT_EQ(ask.tf, "M1");
  EXPECT_EQ(ask.limit, 5000);
  EXPECT_EQ(ask.t0, 0);
  EXPECT_EQ(ask.t1, 2147483647);
  EXPECT_FALSE(ask.head);
  EXPECT_FALSE(ask.cut);
}

// ---- meta and funding ------------------------------------------------------

TEST_F(MarketRoutes, MetaAnswersTheStoredDescriptionAsItIs) {
  fill_store();
  const std::string stored = jsonio::dump(store::read_meta("EURUSD"), jsonio::LINE);
  EXPECT_EQ(ask("/api/meta?symbol=EURUSD").body, stored);
  EXPECT_EQ(ask("/api/meta?symbol=eurusd").body, stored)
      << "the store finds the folder whatever the case";
  EXPECT_EQ(ask("/api/meta?symbol=GBPUSD").body, "{}");
  EXPECT_EQ(ask("/api/meta?symbol=XYZ").body, "{}");
  const test::Answer missing = ask("/api/meta?symbol=");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, R"({"error": "not found", "what": "'symbol'"})");
}

TEST_F(MarketRoutes, FundingAnswersStampsOfACataloguePerpetualOnly) {
  const auto& rows = catalog::instruments();
  const auto perp = std::find_if(rows.begin(), rows.end(), [](const catalog::Instrument& r) {
    return r.market == "perp" && r.funded;
  });
  ASSERT_NE(perp, rows.end());
  // Two whole stamps and a trailing partial record, which is ignored.
  const std::vector<store::FUNDING> stamps = {{1704067200, 0.0001}, {1704096000, -0.000025}};
  std::string bytes(store::bytes_of(std::span<const store::FUNDING>(stamps)));
  bytes += "\x01\x02\x03";
  fs::create_directories(store::sym_dir(perp->symbol));
  test::put_file(store::funding_path(perp->symbol), bytes);
  fs::create_directories(store::sym_dir("NOSUCH"));
  test::put_file(store::funding_path("NOSUCH"), bytes);

  std::string lower = perp->symbol;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(ask("/api/funding?symbol=" + lower).body,
            R"({"symbol": ")" + perp->symbol +
                R"(", "market": "perp", "published": true, "stamps": )" +
                R"([[1704067200, 0.0001], [1704096000, -2.5e-05]]})");
  EXPECT_EQ(ask("/api/funding").body,
            R"({"symbol": "", "market": "", "published": false, "stamps": []})");
  EXPECT_EQ(ask("/api/funding?symbol=eurusd").body,
            R"({"symbol": "EURUSD", "market": "", "published": false, "stamps": []})");
  EXPECT_EQ(ask("/api/funding?symbol=nosuch").body,
            R"({"symbol": "NOSUCH", "market": "", "published": false, "stamps": []})");
  EXPECT_EQ(store::load_funding("EURUSD"), std::vector<store::FUNDING>{});
}

}  // namespace
}  // namespace tolmar
