// The tick cache: hour files beside the history, one fetch per hour however
// many requests wait, remembered misses; and the ticks route over sockets.
#include "app/downloads/ticks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/platform/files.hpp"
#include "app/sources/dukascopy.hpp"
#include "app/store/store.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/hour_files.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::HttpReply;
using ticks::TICK;

// 2024-03-05 14:00 UTC, and the feed's file of that hour for EURUSD.
constexpr std::int64_t HOUR = 1709647200;
// The feed counts months from 0, so March is 02 here; the day and the hour are written as they
// are.
constexpr const char* FEED_PATH = "/feed/EURUSD/2024/02/05/14h_ticks.bi5";
// The feed gives milliseconds into the hour, the cache whole seconds since 1970: 1500 becomes HOUR
// + 1 and 2500 becomes HOUR + 2, with the fraction dropped. The two prices also change places,
// 108125, 108123 being stored as 108123, 108125.
const std::vector<test::FeedTick> FEED = {{1500, 108125, 108123}, {2500, 108126, 108124}};
const std::vector<TICK> ROWS = {{HOUR + 1, 108123, 108125}, {HOUR + 2, 108124, 108126}};

std::string bytes_of(const std::vector<TICK>& rows) {
  return std::string(store::bytes_of<TICK>(rows));
}

// Waits (real time, at most 10 s) until `ready` holds.
template <class Ready>
bool eventually(Ready ready) {
  // 1000 rounds of 10 ms make the 10 s. The check after the loop covers a condition that comes
  // true during the last sleep.
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ready();
}

// Remembers every open and rename and leaves them to the real operations.
// Requests on several threads open files at once, so the record is locked.
class RecordingFiles : public platform::FileOps {
 public:
  // Takes the place of the process's file operations for as long as the object lives, so it must
  // outlive the threads that use them.
  RecordingFiles() { platform::set_files(this); }
  ~RecordingFiles() override { platform::set_files(nullptr); }
  int open(const std::string& path, int flags, unsigned mode) override {
    {
      // The lock covers the list alone and is released before the real open, so requests on other
      // threads are not held up by the disk.
      std::lock_guard held(lock);
      opened.push_back(path);
    }
    return FileOps::open(path, flags, mode);
  }
  void rename(const std::string& from, const std::string& to) override {
    {
      std::lock_guard held(lock);
      // Noted before the rename is carried out, so a rename that failed would be listed as well.
      renamed.emplace_back(from, to);
    }
    FileOps::rename(from, to);
  }
  std::mutex lock;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> renamed;
};

class TickCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache's state belongs to the process, not to the fixture. It is cleared on both sides of
    // a test, so that a remembered miss does not answer for another test's hour.
    ticks::detail::reset();
    dukascopy::set_base_url(http.url("/feed/"));
  }
  void TearDown() override {
    dukascopy::set_base_url("");
    ticks::detail::reset();
  }

  // The feed's file of the hour answers `reply`; how often it was asked.
  void feed_answers(HttpReply reply) { http.on(FEED_PATH, std::move(reply)); }
  int asked() const { return http.count(FEED_PATH); }

  // The hour's answer after `waiters` other requests are waiting on its fetch.
  test::HttpReply after_waiters(int waiters, HttpReply reply) {
    // Runs inside the fake server while the fetch is open: the reply is held back until exactly
    // that many requests wait on the same hour. This fixes the order of events without guessing at
    // sleeps. If they do not come within 10 s the check fails, but the reply is still sent.
    EXPECT_TRUE(eventually([&] { return ticks::detail::waiting("EURUSD", HOUR) == waiters; }));
    return reply;
  }

  test::TempProfile profile;
  test::NetSandbox sandbox;
  test::FakeClock clock;
  test::FakeHttp http;
};

TEST_F(TickCache, HoursAndTheirFiles) {
  EXPECT_EQ(ticks::hour_of(HOUR + 1799), HOUR);
  EXPECT_EQ(ticks::hour_of(HOUR), HOUR);
  EXPECT_EQ(ticks::hour_of(0), 0);
  // The last second accepted still rounds down to a whole hour: 8589931200 is 2386092 * 3600.
  EXPECT_EQ(ticks::hour_of(ticks::WHEN_LIMIT - 1), 8589931200);
  // The range takes in 0 and leaves out WHEN_LIMIT itself.
  for (const std::int64_t bad : {std::int64_t{-1}, ticks::WHEN_LIMIT}) {
    try {
      ticks::hour_of(bad);
      ADD_FAILURE() << bad;
    } catch (const Refusal& e) {
      EXPECT_STREQ(e.what(), "That was not readable.");
    }
  }
  // The symbol is put in capitals for the folder. The month names a subfolder, and the day and
  // hour name the file: 5 March 2024, 14:00 becomes 2024-03/05-14.bin.
  EXPECT_EQ(ticks::path_for("eurusd", HOUR), store::sym_dir("EURUSD") + "/ticks/2024-03/05-14.bin");
  EXPECT_EQ(ticks::path_for("EURUSD", 0), store::sym_dir("EURUSD") + "/ticks/1970-01/01-00.bin");
}

TEST_F(TickCache, ACachedHourIsReadWithoutTheNetwork) {
  test::put_file(ticks::path_for("EURUSD", HOUR), bytes_of(ROWS));
  // Any second of the hour finds the file, and the reply carries the start of the hour and the
  // symbol in capitals.
  const ticks::Reply r = ticks::get("eurusd", HOUR + 1799);
  EXPECT_EQ(r.symbol, "EURUSD");
  EXPECT_EQ(r.hour, HOUR);
  EXPECT_EQ(r.how, "cache");
  EXPECT_EQ(r.ticks, 2u);
  EXPECT_EQ(r.rows, ROWS);
  EXPECT_EQ(http.total(), 0);
}

TEST_F(TickCache, ADamagedFileIsDeletedAndTheHourFetchedAgain) {
  feed_answers(HttpReply(200, test::hour_file(FEED)));
  const std::string path = ticks::path_for("EURUSD", HOUR);
  std::string zero_first = std::string(12, '\0') + bytes_of(ROWS);
  // Three kinds of damage. 25 bytes is no whole number of 12-byte records, and an empty file holds
  // none. The third has a fitting length of 36 bytes, but its first record has time 0, outside the
  // hour, so the length alone cannot expose it.
  const std::string damaged[] = {std::string(25, 'x'), "", zero_first};
  int fetches = 0;
  for (const std::string& bytes : damaged) {
    test::put_file(path, bytes);
    EXPECT_EQ(ticks::cached("EURUSD", HOUR), std::nullopt) << bytes.size();
    EXPECT_FALSE(fs::exists(path)) << bytes.size();
    // cached() has just deleted the file, so the damage is put back for get() to meet it on its
    // own.
    test::put_file(path, bytes);
    const ticks::Reply r = ticks::get("EURUSD", HOUR);
    EXPECT_EQ(r.how, "fetched") << bytes.size();
    EXPECT_EQ(r.rows, ROWS);
    // One request for each damaged file: the look through cached() did not ask the feed.
    EXPECT_EQ(asked(), ++fetches);
    EXPECT_EQ(test::read_file(path), bytes_of(ROWS));
  }
}

TEST_F(TickCache, AnUncachedHourIsFetchedOnceWhileOthersWaitThenServedFromTheCache) {
  constexpr int OTHERS = 3;
  // The feed answers when the three others are waiting, so one request must be the fetcher and the
  // rest must share its result.
  http.on(FEED_PATH, [&](const test::HttpRequest&) {
    return after_waiters(OTHERS, HttpReply(200, test::hour_file(FEED)));
  });
  // Declared before the futures, so it is destroyed after them; a future from std::async waits for
  // its thread, and no request is left using these file operations.
  RecordingFiles files;
  std::vector<std::future<ticks::Reply>> asks;
  // The loop runs to OTHERS inclusive, which makes four requests: the fetcher and three waiters.
  for (int i = 0; i <= OTHERS; ++i)
    asks.push_back(std::async(std::launch::async, [] { return ticks::get("EURUSD", HOUR + 60); }));
  int fetched = 0, shared = 0;
  for (auto& a : asks) {
    const ticks::Reply r = a.get();
    EXPECT_EQ(r.rows, ROWS);
    fetched += r.how == "fetched";
    shared += r.how == "cache";
  }
  EXPECT_EQ(fetched, 1);
  EXPECT_EQ(shared, OTHERS);
  EXPECT_EQ(asked(), 1);

  // Written beside the file and moved over it by one rename.
  const std::string path = ticks::path_for("EURUSD", HOUR);
  EXPECT_NE(std::find(files.opened.begin(), files.opened.end(), path + ".part"),
            files.opened.end());
  // One rename for four requests: the waiters write nothing. Readers of the path see either no
  // file or a whole one, since the bytes are gathered under the .part name.
  ASSERT_EQ(files.renamed.size(), 1u);
  EXPECT_EQ(files.renamed[0], std::make_pair(path + ".part", path));
  EXPECT_FALSE(fs::exists(path + ".part"));
  EXPECT_EQ(test::read_file(path), bytes_of(ROWS));

  const ticks::Reply later = ticks::get("EURUSD", HOUR + 3599);
  EXPECT_EQ(later.how, "cache");
  EXPECT_EQ(later.rows, ROWS);
  EXPECT_EQ(asked(), 1);
}

TEST_F(TickCache, HoursWithoutTicksAreRememberedUntilForgotten) {
  struct Case {
    const char* name;
    HttpReply reply;
    const char* how;
    std::optional<std::vector<TICK>> rows;
  };
  // rows tells the two cases apart: nullopt when the feed has no file, an empty list when it has
  // one without ticks. In both the hour is remembered as a miss and no file is written.
  const Case cases[] = {
      {"no file", HttpReply(404, "gone"), "no ticks published for this hour", std::nullopt},
      {"an empty hour", HttpReply(200, ""), "fetched", std::vector<TICK>{}},
  };
  for (const Case& c : cases) {
    // The case before left this same hour as a miss, which would be answered without asking the
    // feed.
    ticks::forget_misses();
    feed_answers(c.reply);
    const int before = asked();
    const ticks::Reply first = ticks::get("EURUSD", HOUR);
    EXPECT_EQ(first.how, c.how) << c.name;
    EXPECT_EQ(first.rows, c.rows) << c.name;
    EXPECT_EQ(first.ticks, 0u);
    EXPECT_FALSE(fs::exists(ticks::path_for("EURUSD", HOUR))) << c.name;
    EXPECT_TRUE(ticks::detail::is_missing("EURUSD", HOUR));
    EXPECT_EQ(ticks::get("EURUSD", HOUR + 5).how, "not available") << c.name;
    // Two calls to get() but one request: the second is answered from the remembered miss.
    EXPECT_EQ(asked(), before + 1) << c.name;
  }
  ticks::forget_misses();
  feed_answers(HttpReply(200, test::hour_file(FEED)));
  EXPECT_EQ(ticks::get("EURUSD", HOUR).how, "fetched");
}

TEST_F(TickCache, AnInstrumentWithoutATickSourceAsksNothing) {
  // The first reply gives the reason and the second just "not available", so this too is
  // remembered as a miss. An unknown symbol, below, throws instead.
  for (const char* symbol : {"USDX", "BTCUSD"}) {
    const ticks::Reply r = ticks::get(symbol, HOUR);
    EXPECT_EQ(r.how, "this instrument has no tick source") << symbol;
    EXPECT_EQ(r.rows, std::nullopt);
    EXPECT_EQ(ticks::get(symbol, HOUR).how, "not available") << symbol;
  }
  EXPECT_EQ(http.total(), 0);
  EXPECT_THROW(ticks::get("NOSUCH", HOUR), catalog::KeyError);
}

TEST_F(TickCache, ASourceFailureIsToldAndNotRemembered) {
  feed_answers(HttpReply(500, "busy"));
  const ticks::Reply r = ticks::get("EURUSD", HOUR);
  EXPECT_TRUE(r.how.starts_with("could not be fetched: giving up on " + http.url(FEED_PATH)))
      << r.how;
  EXPECT_EQ(r.rows, std::nullopt);
  EXPECT_FALSE(ticks::detail::is_missing("EURUSD", HOUR));
  // The count at this point includes the repeated tries after status 500. The unreadable answer
  // with status 200 adds exactly one, so it is not tried again.
  const int tries = asked();
  feed_answers(HttpReply(200, "<html>not a tick file</html>"));
  EXPECT_EQ(ticks::get("EURUSD", HOUR).how, "could not be fetched: the answer is no tick file");
  EXPECT_EQ(asked(), tries + 1);
}

TEST_F(TickCache, WaitersOfAFetchThatBroughtNoRows) {
  struct Case {
    const char* name;
    HttpReply reply;
    const char *fetcher, *waiter;
  };
  // The waiter gets less than the fetcher. After an empty hour it finds a miss and says "not
  // available" where the fetcher says "fetched"; after a failure it is told that the fetch failed,
  // without the cause.
  const Case cases[] = {
      {"no file", HttpReply(404, ""), "no ticks published for this hour", "not available"},
      {"an empty hour", HttpReply(200, ""), "fetched", "not available"},
      {"a failure", HttpReply(200, "junk junk junk"),
       "could not be fetched: the answer is no tick file", "could not be fetched"},
  };
  for (const Case& c : cases) {
    ticks::forget_misses();
    http.on(FEED_PATH, [&](const test::HttpRequest&) { return after_waiters(1, c.reply); });
    const int before = asked();
    auto first = std::async(std::launch::async, [] { return ticks::get("EURUSD", HOUR); });
    // Waits until the feed has the first request, which settles the roles: the thread started
    // above fetches, and the call below waits.
    ASSERT_TRUE(eventually([&] { return asked() > before; }));
    const ticks::Reply waited = ticks::get("EURUSD", HOUR);
    EXPECT_EQ(first.get().how, c.fetcher) << c.name;
    EXPECT_EQ(waited.how, c.waiter) << c.name;
    EXPECT_EQ(waited.rows, std::nullopt) << c.name;
  }
}

TEST_F(TickCache, AWaiterGivesUpWhenTheFetchTakesTooLong) {
  // Shortens the wait to 0.2 s, so the waiter gives up while the feed is still holding its answer.
  ticks::detail::set_wait(0.2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  http.on(FEED_PATH, [&](const test::HttpRequest&) {
    released.wait();
    return HttpReply(200, test::hour_file(FEED));
  });
  auto first = std::async(std::launch::async, [] { return ticks::get("EURUSD", HOUR); });
  ASSERT_TRUE(eventually([&] { return asked() > 0; }));
  const ticks::Reply waited = ticks::get("EURUSD", HOUR);
  // Must come after the waiter has returned, so that its reply is due to the time limit, and
  // before first.get(), which would otherwise block for good on a feed that waits for this
  // release.
  release.set_value();
  EXPECT_EQ(waited.how, "could not be fetched");
  EXPECT_EQ(first.get().how, "fetched");
}

TEST_F(TickCache, AFailedWriteFailsTheFetcherAndItsWaiters) {
  const std::string path = ticks::path_for("EURUSD", HOUR);
  test::FailingFiles files;
  // The first open of the .part file fails as if the disk were full; later opens work, which the
  // fetch at the end relies on.
  files.fail_opens_of(path + ".part", 1, ENOSPC, 0);
  http.on(FEED_PATH, [&](const test::HttpRequest&) {
    return after_waiters(1, HttpReply(200, test::hour_file(FEED)));
  });
  auto first = std::async(std::launch::async, [] { return ticks::get("EURUSD", HOUR); });
  ASSERT_TRUE(eventually([&] { return asked() > 0; }));
  const ticks::Reply waited = ticks::get("EURUSD", HOUR);
  // The fetcher receives the error itself, while its waiter gets an ordinary reply. The hour is
  // not remembered as a miss and neither file is left behind, so the next request can fetch it
  // again.
  EXPECT_THROW(first.get(), OsError);
  EXPECT_EQ(waited.how, "could not be fetched");
  EXPECT_FALSE(ticks::detail::is_missing("EURUSD", HOUR));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path + ".part"));
  feed_answers(HttpReply(200, test::hour_file(FEED)));
  EXPECT_EQ(ticks::get("EURUSD", HOUR).how, "fetched");
}

// ---- The route -------------------------------------------------------------

class TicksRoute : public TickCache {
 protected:
  // A body that is not JSON becomes a null value, so the comparison in the test fails instead of
  // the parser ending it.
  static json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }
  test::RoutedServer srv;
};

TEST_F(TicksRoute, RowsAnswerAsRawRecordsWithTheirCountAndHour) {
  // The hour is put in the cache first, so the route answers without the feed, as the count at the
  // end confirms.
  test::put_file(ticks::path_for("EURUSD", HOUR), bytes_of(ROWS));
  const std::string target = "/api/ticks?symbol=eurusd&at=" + std::to_string(HOUR + 1799);
  for (const char* method : {"GET", "POST", "HEAD"}) {
    const test::Answer a = srv.ask(method, target);
    EXPECT_EQ(a.status, 200) << method;
    EXPECT_EQ(a.header("Content-Type"), "application/octet-stream");
    // Two records of 12 bytes. HEAD reports the same length although its body is empty.
    EXPECT_EQ(a.header("Content-Length"), "24");
    EXPECT_EQ(a.header("X-Tick-Count"), "2");
    EXPECT_EQ(a.header("X-Tick-Hour"), std::to_string(HOUR));
    EXPECT_EQ(a.header("Cache-Control"), "no-store");
    // The order of the headers is checked too, by their positions in the raw head.
    const std::size_t type = a.head.find("Content-Type:"), length = a.head.find("Content-Length:"),
                      count = a.head.find("X-Tick-Count:"), hour = a.head.find("X-Tick-Hour:"),
                      cache = a.head.find("Cache-Control:");
    EXPECT_TRUE(type < length && length < count && count < hour && hour < cache) << a.head;
    EXPECT_EQ(a.body, std::string(method) == "HEAD" ? "" : bytes_of(ROWS)) << method;
  }
  EXPECT_EQ(http.total(), 0);
}

TEST_F(TicksRoute, AnHourWithoutRowsAnswersItsReasonAsJson) {
  // The time asked is 7 s into the hour; the reply names the start of the hour and the symbol in
  // capitals.
  const test::Answer none = srv.ask("GET", "/api/ticks?symbol=usdx&at=" + std::to_string(HOUR + 7));
  EXPECT_EQ(none.status, 200);
  EXPECT_EQ(none.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(none.body,
            "{\"symbol\": \"USDX\", \"hour\": " + std::to_string(HOUR) +
                ", \"ticks\": 0, \"how\": \"this instrument has no tick source\", \"bytes\": 0}");
  feed_answers(HttpReply(200, ""));
  const test::Answer empty = srv.ask("GET", "/api/ticks?symbol=EURUSD&at=" + std::to_string(HOUR));
  // An hour without ticks is answered as JSON and not as an empty raw body, so the caller can read
  // the reason. Asked again, it comes from the remembered miss.
  EXPECT_EQ(body_of(empty)["how"], "fetched");
  EXPECT_EQ(body_of(empty)["ticks"], 0);
  EXPECT_EQ(body_of(srv.ask("GET", "/api/ticks?symbol=EURUSD&at=" + std::to_string(HOUR)))["how"],
            "not available");
}

TEST_F(TicksRoute, RefusesWhatItCannotRead) {
  struct Case {
    std::string query;
    std::string body;
  };
  // 8589934592 lies just past the accepted range, and the 23-digit number, too large for 64 bits,
  // gets the same refusal instead of wrapping round. An empty value counts as a missing one and is
  // named in the reply. The text for an unknown symbol keeps its own double quotes, hence the
  // escaped pair inside the JSON string.
  const Case cases[] = {
      {"symbol=EURUSD&at=-1", "{\"error\": \"That was not readable.\"}"},
      {"symbol=EURUSD&at=8589934592", "{\"error\": \"That was not readable.\"}"},
      {"symbol=EURUSD&at=99999999999999999999999", "{\"error\": \"That was not readable.\"}"},
      {"symbol=EURUSD&at=1.5", "{\"error\": \"'1.5' is not a whole number.\"}"},
      {"symbol=EURUSD&at=", "{\"error\": \"not found\", \"what\": \"'at'\"}"},
      {"at=5", "{\"error\": \"not found\", \"what\": \"'symbol'\"}"},
      {"symbol=&at=5", "{\"error\": \"not found\", \"what\": \"'symbol'\"}"},
      {"symbol=nosuch&at=5",
       "{\"error\": \"not found\", \"what\": \"\\\"unknown instrument 'NOSUCH'\\\"\"}"},
  };
  for (const Case& c : cases) {
    const test::Answer a = srv.ask("GET", "/api/ticks?" + c.query);
    EXPECT_EQ(a.status, 400) << c.query;
    EXPECT_EQ(a.body, c.body) << c.query;
  }
  // The cases are turned down before the feed is asked, even those whose symbol is valid.
  EXPECT_EQ(http.total(), 0);
}

}  // namespace
}  // namespace tolmar
