// The download-job routes over real sockets: direct downloads against the
// fake archive on 127.0.0.1, the history-server download over a scripted
// transfer, and the job table they share.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/downloads/jobs.hpp"
#include "app/downloads/stops.hpp"
#include "app/mirror/mirror_job.hpp"
#include "app/net/net.hpp"
#include "app/routes/mirror_get.hpp"
#include "app/sources/archive_settings.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "tests/support/fake_archive.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

constexpr const char* PERP = "BTCUSD.P";

json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

// A gate a scripted job waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard l(lock_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock l(lock_);
    cv_.wait(l, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The test's fixed clock, whose sleeps take their time too. A job's pause
// before its next try waits on the real clock in slices of the program's
// clock: a clock that let each slice pass at once would run hours ahead
// within one pause, past every deadline the server keeps on it, and the
// head watch would cut the test's own requests, unanswered.
class PacedClock : public test::FakeClock {
 public:
  using FakeClock::FakeClock;
  void sleep(double seconds) override {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    FakeClock::sleep(seconds);
  }
};

class Jobs : public ::testing::Test {
 protected:
  Jobs() {
    jobs::detail::reset();
    catalog::remember_step(PERP, 0.1);
    fake_.add_binance("BTCUSDT", "perp", {2024, 1}, 0.1, true);
  }
  ~Jobs() override {
    released_.open();
    jobs::detail::reset();
    server::detail::set_mirror_seams(std::nullopt);
    catalog::detail::forget_steps();
  }
  test::Answer post(const std::string& route, const json& body) {
    return srv_.ask("POST", "/api/" + route, jsonio::dump(body));
  }
  json list() { return body_of(srv_.ask("GET", "/api/download")).at("jobs"); }
  // The snapshot of `symbol` once its job has finished.
  json finished(const std::string& symbol) {
    json found;
    EXPECT_TRUE(test::eventually(
        [&] {
          for (const json& job : list()) {
            if (job.at("symbol") == symbol && job.at("finished") == true) found = job;
          }
          return !found.is_null();
        },
        60));
    return found;
  }
  // Points the exchange's archive at a server that holds every request
  // until `released_` opens, then answers "not there": a job runs until then.
  void held_archive() {
    slow_.otherwise([this](const test::HttpRequest&) {
      released_.wait();
      return test::HttpReply(404, "");
    });
    archive::set_overrides({.binance = slow_.url("/binance")});
  }

  test::TempProfile profile_;
  PacedClock clock_{static_cast<double>(dates::to_unix({2024, 3, 20}))};
  test::NetSandbox sandbox_;
  test::FakeArchive fake_;
  Gate released_;
  test::FakeHttp slow_;
  test::RoutedServer srv_;
};

TEST_F(Jobs, ADownloadRunsInTheBackgroundAndStaysListedInItsPlace) {
  EXPECT_EQ(list(), json::array());

  test::Answer a =
      post("download", {{"symbol", "btcusd.p"}, {"from", "2024-01-01"}, {"to", "20240131"}});
  ASSERT_EQ(a.status, 200) << a.body;
  json first = body_of(a);
  EXPECT_EQ(first.at("symbol"), PERP);
  EXPECT_EQ(first.at("total"), 1);
  EXPECT_EQ(first.size(), 12u);
  json done = finished(PERP);
  EXPECT_EQ(done.at("ok"), true) << done;
  EXPECT_EQ(done.at("bars"), 31 * 1440);

  // A second instrument after it, then the first again: a fresh record in
  // the first one's place.
  ASSERT_EQ(post("download", {{"symbol", "ETHUSD.P"}}).status, 200);
  finished("ETHUSD.P");
  first = body_of(post("download", {{"symbol", PERP}, {"from", nullptr}, {"to", ""}}));
  EXPECT_EQ(first.at("finished"), false);
  done = finished(PERP);
  const json listed = list();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].at("symbol"), PERP);
  EXPECT_EQ(listed[1].at("symbol"), "ETHUSD.P");
  EXPECT_EQ(done.at("ok"), true) << done;
}

TEST_F(Jobs, ADownloadThatRaisesEndsWithItsKindAndItsSentence) {
  // No step remembered and nothing published to measure it from.
  ASSERT_EQ(post("download", {{"symbol", "ETHUSD.P"}}).status, 200);
  const json done = finished("ETHUSD.P");
  ASSERT_EQ(done.at("failed").size(), 1u) << done;
  const std::string line = done.at("failed")[0];
  // The kind's name, ": " and the error's text; the sentence for the user.
  EXPECT_TRUE(line.starts_with("NotFound: ETHUSDT ")) << line;
  EXPECT_EQ(done.at("message"), fetch::STOPPED_SAID);
  EXPECT_EQ(done.at("ok"), false);
}

TEST_F(Jobs, RefusalsMakeNoRecord) {
  const struct {
    std::string body;
    json answer;
  } refused[] = {
      {R"({"symbol": "EURUSD"})", {{"error", "That instrument comes from the history server."}}},
      {R"({"symbol": "EURUSD", "from": "nope"})",
       {{"error", "That instrument comes from the history server."}}},
      {R"({"symbol": "NOPE", "from": "nope"})",
       {{"error", "not found"}, {"what", "'unknown instrument \\'NOPE\\''"}}},
      {R"({})", {{"error", "not found"}, {"what", "'unknown instrument \\'\\''"}}},
      {R"({"symbol": 5})", {{"error", "not found"}, {"what", "'unknown instrument \\'\\''"}}},
      {R"({"symbol": "BTCUSD.P", "from": "2024-02-30"})",
       {{"error", "That is not a date: 2024-02-30"}}},
      {R"({"symbol": "BTCUSD.P", "to": "2024/01/01"})",
       {{"error", "That is not a date: 2024/01/01"}}},
      {R"({"symbol": "BTCUSD.P", "from": 20240101})", {{"error", "That was not readable."}}},
      {R"([1])", {{"error", "That was not readable."}}},
  };
  for (const auto& r : refused) {
    const test::Answer a = srv_.ask("POST", "/api/download", r.body);
    EXPECT_EQ(a.status, 400) << r.body;
    const json got = body_of(a);
    EXPECT_EQ(got.at("error"), r.answer.at("error")) << r.body << " " << a.body;
    if (r.answer.contains("what")) {
      EXPECT_TRUE(got.contains("what")) << a.body;
    }
  }
  EXPECT_EQ(list(), json::array());
}

TEST_F(Jobs, TwoStartsAtOnceStartOneJob) {
  held_archive();
  auto ask = [&] { return body_of(post("download", {{"symbol", PERP}, {"from", "2024-01-01"}})); };
  auto a = std::async(std::launch::async, ask);
  auto b = std::async(std::launch::async, ask);
  const json first = a.get(), second = b.get();
  EXPECT_EQ(first.at("symbol"), PERP);
  EXPECT_EQ(second.at("symbol"), PERP);
  EXPECT_EQ(list().size(), 1u);
  // Another start while it runs, with other dates, answers the same job.
  const json third = body_of(post("download", {{"symbol", PERP}, {"from", "2023-01-01"}}));
  EXPECT_EQ(third.at("total"), first.at("total"));
  EXPECT_EQ(third.at("finished"), false);
  EXPECT_LE(slow_.most_in_flight(), 4) << "one pool of unit workers";
  released_.open();
  finished(PERP);
}

TEST_F(Jobs, CancelAsksTheJobUnderTheUpperCaseKey) {
  EXPECT_EQ(body_of(post("download/cancel", {{"symbol", PERP}})), json({{"ok", false}}));
  EXPECT_EQ(srv_.ask("GET", "/api/download/cancel").status, 404);
  // The installer's record is never reached.
  const jobs::Claim installer =
      jobs::claim("__update__", [] { return std::make_shared<fetch::Progress>("update", 0); });
  EXPECT_EQ(body_of(post("download/cancel", {{"symbol", "__update__"}})), json({{"ok", false}}));
  EXPECT_FALSE(installer.record->cancelled);
  EXPECT_EQ(list().at(0).at("symbol"), "update");

  held_archive();
  const json started = body_of(post("download", {{"symbol", PERP}, {"from", "2022-01-01"}}));
  ASSERT_GT(started.at("total").get<int>(), 8);
  EXPECT_EQ(body_of(post("download/cancel", {{"symbol", "btcusd.p"}})), json({{"ok", true}}));
  released_.open();
  const json done = finished(PERP);
  EXPECT_EQ(done.at("cancelled"), true);
  EXPECT_LT(done.at("done").get<int>(), started.at("total").get<int>()) << done;

  // A finished job can be marked too; the next start replaces it.
  EXPECT_EQ(body_of(post("download/cancel", {{"symbol", PERP}})), json({{"ok", true}}));
  archive::set_overrides({});
  fake_.garbage(test::FakeArchive::Garbage::none);
  EXPECT_EQ(
      body_of(post("download", {{"symbol", PERP}, {"from", "2024-02-01"}, {"to", "2024-02-10"}}))
          .at("cancelled"),
      false);
  finished(PERP);
}

TEST_F(Jobs, ACancelEndsTheTransfersAndFreesTheirConnectionsAtOnce) {
  // The archive and the history server both send every answer a byte at a
  // time: a transfer that would hold its connection for 10 s.
  test::HttpReply dripping(200, std::string(200, 'd'));
  dripping.drip = 0.05;
  slow_.otherwise([dripping](const test::HttpRequest&) { return dripping; });
  archive::set_overrides({.binance = slow_.url("/binance")});
  const struct {
    const char* name;
    std::string route;
    json body;
    std::string key;
  } cases[] = {
      {"a direct download", "download", {{"symbol", PERP}, {"from", "2023-01-01"}}, PERP},
      {"a history-server download",
       "mirror/get",
       {{"symbol", "EURUSD"}, {"url", slow_.url("/history")}},
       "EURUSD"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(post(c.route, c.body).status, 200) << c.name;
    ASSERT_TRUE(test::eventually([&] { return test::connections_to(slow_.port()) > 0; })) << c.name;
    EXPECT_EQ(body_of(post("download/cancel", {{"symbol", c.key}})), json({{"ok", true}}));
    EXPECT_TRUE(test::eventually([&] { return test::connections_to(slow_.port()) == 0; }, 3))
        << c.name << ": " << test::connections_to(slow_.port()) << " still held";
    EXPECT_EQ(finished(c.key).at("cancelled"), true) << c.name;
  }
}

TEST_F(Jobs, ShutdownStopsRunningJobsAndLeavesAStuckOne) {
  held_archive();
  const json started = body_of(post("download", {{"symbol", PERP}, {"from", "2022-01-01"}}));
  ASSERT_GT(started.at("total").get<int>(), 8);
  const jobs::Record running = jobs::find(PERP);
  // The archive answers once the job has been asked to stop.
  std::jthread answer([&] {
    test::eventually([&] { return running->cancelled.load(); }, 60);
    released_.open();
  });

  // A job that honours nothing: shutdown gives it its time and leaves it.
  Gate gate;
  std::atomic<bool> ended{false};
  const jobs::Claim stuck =
      jobs::claim("STUCK", [] { return std::make_shared<fetch::Progress>("STUCK", 0); });
  jobs::launch("stuck", stuck.record, [&](std::stop_token) {
    gate.wait();
    ended = true;
  });

  jobs::stop_all(8);
  {
    std::lock_guard l(running->lock);
    EXPECT_TRUE(running->finished);
    EXPECT_TRUE(running->cancelled);
    EXPECT_LT(running->done, running->total) << "it stopped before its end";
  }
  EXPECT_TRUE(stuck.record->cancelled);
  EXPECT_FALSE(ended);
  gate.open();
  EXPECT_TRUE(test::eventually([&] { return ended.load(); }));
}

// ---- The history-server download -------------------------------------------

struct Scripted {
  std::mutex lock;
  std::vector<std::string> asked;  // the urls, in turn
  Gate gate;
  bool hold = false;
};

mirror_job::Seams scripted(Scripted& s) {
  return {[&s](const std::string& url, const std::string& symbol, const portable::OnBytes& on_bytes,
               const portable::OnStage& on_stage) -> json {
            {
              std::lock_guard l(s.lock);
              s.asked.push_back(url);
            }
            if (s.hold) s.gate.wait();
            if (url.ends_with("down")) throw net::Offline("nothing answers at " + url);
            on_stage(std::string(mirror_job::DOWNLOADING));
            on_bytes(50, 0);
            const store::BAR bar{
                static_cast<std::uint32_t>(dates::to_unix({2024, 1, 2})), 100, 105, 95, 101, 0, 3};
            store::merge_m1(symbol, std::span<const store::BAR>(&bar, 1));
            store::refresh_meta(symbol);
            return {{"symbol", symbol}, {"bytes", 50}};
          },
          mirror_job::stop_sentence};
}

TEST_F(Jobs, TheHistoryServerDownloadRunsInTheTable) {
  Scripted s;
  server::detail::set_mirror_seams(scripted(s));
  EXPECT_EQ(srv_.ask("GET", "/api/mirror/get").status, 404);

  const test::Answer a =
      post("mirror/get", {{"symbol", "eurusd"}, {"url", " http://127.0.0.1:9/ok// "}});
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(body_of(a).at("symbol"), "EURUSD");
  const json done = finished("EURUSD");
  EXPECT_EQ(done.at("message"), "");
  EXPECT_EQ(done.at("bars"), 1);
  EXPECT_EQ(done.at("done"), 50);
  EXPECT_EQ(done.at("total"), 50);
  EXPECT_EQ(done.at("ok"), true);
  EXPECT_EQ(s.asked, std::vector<std::string>{"http://127.0.0.1:9/ok"});

  // A server that cannot be reached: its sentence, the first error's text.
  post("mirror/get", {{"symbol", "GBPUSD"}, {"url", "http://127.0.0.1:9/down"}});
  const json failed = finished("GBPUSD");
  EXPECT_EQ(failed.at("message"), fetch::OFFLINE_SAID);
  ASSERT_EQ(failed.at("failed").size(), 1u);
  EXPECT_EQ(failed.at("ok"), false);
  EXPECT_EQ(list().size(), 2u);
}

TEST_F(Jobs, TheHistoryServerDownloadRefusesBeforeItStarts) {
  Scripted s;
  server::detail::set_mirror_seams(scripted(s));
  const struct {
    json body;
    std::string error;
  } refused[] = {
      {{{"symbol", "EURUSD"}, {"url", "ftp://x.example"}},
       "a mirror is a web address, starting http:// or https://"},
      {{{"symbol", " EURUSD"}, {"url", "http://127.0.0.1:9/ok"}}, "not found"},
      {{{"symbol", "NOPE"}}, "not found"},
      {{{"symbol", "EURUSD"}, {"url", " // "}}, "there is no history server address in this build"},
  };
  for (const auto& r : refused) {
    const test::Answer a = post("mirror/get", r.body);
    EXPECT_EQ(a.status, 400) << r.body;
    EXPECT_EQ(body_of(a).at("error"), r.error) << a.body;
  }
  EXPECT_EQ(list(), json::array());
  EXPECT_TRUE(s.asked.empty());
}

TEST_F(Jobs, OneJobPerInstrumentWhateverItsKind) {
  Scripted s;
  s.hold = true;
  server::detail::set_mirror_seams(scripted(s));
  auto ask = [&] {
    return body_of(post("mirror/get", {{"symbol", "EURUSD"}, {"url", "http://127.0.0.1:9/ok"}}));
  };
  auto a = std::async(std::launch::async, ask);
  auto b = std::async(std::launch::async, ask);
  EXPECT_EQ(a.get().at("symbol"), "EURUSD");
  EXPECT_EQ(b.get().at("symbol"), "EURUSD");
  EXPECT_TRUE(test::eventually([&] {
    std::lock_guard l(s.lock);
    return !s.asked.empty();
  }));
  const json polled = list();
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0].at("message"), "starting");
  // A direct download may not start beside it either.
  held_archive();
  const json running_direct = body_of(post("download", {{"symbol", PERP}, {"from", "2024-01-01"}}));
  const json mirror_over_direct =
      body_of(post("mirror/get", {{"symbol", PERP}, {"url", "http://127.0.0.1:9/ok"}}));
  EXPECT_EQ(mirror_over_direct.at("total"), running_direct.at("total"));
  EXPECT_NE(mirror_over_direct.at("message"), mirror_job::STARTING);
  s.gate.open();
  released_.open();
  finished("EURUSD");
  finished(PERP);
  std::lock_guard l(s.lock);
  EXPECT_EQ(s.asked.size(), 1u) << "the direct job was answered, not a second transfer";
}

}  // namespace
}  // namespace tolmar
