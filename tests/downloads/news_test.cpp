// The news calendar: when a refresh fetches, what it stores and answers
// against scripted history servers on 127.0.0.1, the hourly check under a
// fixed clock, and /news.json as the page asks for it.
#include "app/downloads/news.hpp"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/profile/folders.hpp"
#include "app/server/web.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

const std::string CALENDAR =
    R"({"events": [{"time": 1700000000, "title": "CPI", "impact": "high", "full": "US CPI"},)"
    "\n  {\"time\": 1700003600, \"title\": \"NFP\"}], \"note\": \"kept as sent\"}\n";

// A calendar of `n` events of one value each, as small as events come.
std::string many_events(std::size_t n) {
  std::string out = R"({"events": [)";
  for (std::size_t i = 0; i < n; ++i) out += i ? ",{\"t\":0}" : "{\"t\":0}";
  return out + "]}";
}

class News : public ::testing::Test {
 protected:
  News() {
    news::detail::set_servers([this] {
      std::lock_guard l(lock_);
      return servers_;
    });
  }
  ~News() override {
    news::stop_checking();
    news::detail::set_servers(nullptr);
    news::detail::set_pause(nullptr);
  }
  void serve(std::vector<paths::MirrorEntry> servers) {
    std::lock_guard l(lock_);
    servers_ = std::move(servers);
  }
  // The held file, written `ago` seconds before the program's clock.
  void hold(const std::string& bytes, double ago) {
    std::filesystem::create_directories(paths::root());
    std::ofstream(news::path(), std::ios::binary) << bytes;
    const double t = clock_.now() - ago;
    timeval times[2];
    for (timeval& tv : times) {
      tv.tv_sec = static_cast<time_t>(t);
      tv.tv_usec = 0;
    }
    ASSERT_EQ(::utimes(news::path().c_str(), times), 0);
  }

  test::TempProfile profile_;
  // The files' times are the system's: the program's clock starts with it.
  test::FakeClock clock_{
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
  test::NetSandbox sandbox_;
  test::FakeHttp first_, second_;
  std::mutex lock_;
  std::vector<paths::MirrorEntry> servers_;
};

TEST_F(News, WithNoFileTheSecondServersCalendarIsStoredByteForByte) {
  EXPECT_TRUE(std::isinf(news::age()));
  EXPECT_EQ(news::held(), json({{"events", json::array()}}));
  first_.on("/base/news.json", test::HttpReply(503, "down"));
  second_.on("/news.json", test::HttpReply(200, CALENDAR));
  serve({{"one", "One", first_.url("/base//")}, {"two", "Two", second_.url("")}});

  EXPECT_EQ(news::refresh(),
            json({{"ok", true}, {"fetched", true}, {"events", 2}, {"from", "two"}}));
  EXPECT_EQ(test::read_file(news::path()), CALENDAR);
  EXPECT_EQ(news::held().at("note"), "kept as sent");
  EXPECT_EQ(first_.count("/base/news.json"), 1) << "one attempt, no retries";
  EXPECT_FALSE(std::filesystem::exists(news::path() + ".tmp"));
}

TEST_F(News, AFreshFileIsKeptUntilItIsFourHoursOld) {
  second_.on("/news.json", test::HttpReply(200, CALENDAR));
  serve({{"two", "Two", second_.url("")}});
  const json recent = {{"ok", true}, {"fetched", false}, {"reason", "recent enough"}};
  const struct {
    double ago;
    bool force;
    bool fetched;
  } cases[] = {
      {60, false, false},
      {news::STALE_AFTER - 60, false, false},
      {-3600, false, false},  // written in the future: recent until 4 hours after it
      {60, true, true},
      {news::STALE_AFTER, false, true},
      {news::STALE_AFTER * 10, false, true},
  };
  for (const auto& c : cases) {
    hold(R"({"events": []})", c.ago);
    const int before = second_.count("/news.json");
    const json got = news::refresh(c.force);
    EXPECT_EQ(got.at("fetched"), c.fetched) << c.ago << " " << got;
    if (!c.fetched) {
      EXPECT_EQ(got, recent);
    }
    EXPECT_EQ(second_.count("/news.json") - before, c.fetched ? 1 : 0);
  }
}

TEST_F(News, EachWrongAnswerIsThatServersProblem) {
  const struct {
    test::HttpReply reply;
    std::string problem;  // the start of it
  } wrong[] = {
      {{200, R"({"events": {}})"}, "one: that is not a calendar"},
      {{200, R"([{"events": []}])"}, "one: that is not a calendar"},
      {{200, "<html>hello</html>"}, "one: "},
      {{404, "gone"}, "one: "},
      // Past the bytes or the values any real calendar holds.
      {{200, R"({"events": [], "note": ")" + std::string(news::MOST_BYTES, 'x') + "\"}"},
       "one: that is far too large to be a calendar"},
      {{200, many_events(news::MOST_VALUES / 3)}, "one: that is far too large to be a calendar"},
  };
  serve({{"one", "One", first_.url("")}});
  hold(CALENDAR, news::STALE_AFTER * 2);
  for (const auto& w : wrong) {
    first_.on("/news.json", w.reply);
    const json got = news::refresh();
    EXPECT_EQ(got.at("ok"), false) << got;
    EXPECT_EQ(got.at("fetched"), false);
    EXPECT_TRUE(got.at("problem").get<std::string>().starts_with(w.problem)) << got;
    EXPECT_GT(got.at("problem").get<std::string>().size(), 5u) << got;
  }
  EXPECT_EQ(test::read_file(news::path()), CALENDAR) << "the held file is untouched";
  EXPECT_GE(news::age(), news::STALE_AFTER * 2 - 1) << "and keeps its time";

  // The first server's problem is the one reported.
  serve({{"one", "One", first_.url("")}, {"", "Nameless", second_.url("")}});
  second_.on("/news.json", test::HttpReply(200, "not json"));
  first_.on("/news.json", test::HttpReply(200, "[]"));
  EXPECT_EQ(news::refresh().at("problem"), "one: that is not a calendar");
  serve({{"", "Nameless", second_.url("")}});
  EXPECT_TRUE(news::refresh().at("problem").get<std::string>().starts_with("mirror: "));
  second_.on("/news.json", test::HttpReply(200, CALENDAR));
  EXPECT_EQ(news::refresh().at("from"), "");

  serve({});
  EXPECT_EQ(news::refresh(true),
            json({{"ok", false}, {"fetched", false}, {"problem", "no mirror is set"}}));
}

TEST_F(News, TheHourlyCheckFetchesOnceTheFileIsStale) {
  second_.on("/news.json", test::HttpReply(200, CALENDAR));
  serve({{"two", "Two", second_.url("")}});
  hold(R"({"events": []})", 0);
  std::atomic<int> pauses{0};
  std::vector<int> fetched;  // before each pause, the fetches so far
  news::detail::set_pause([&](std::stop_token stop, double seconds) {
    EXPECT_EQ(seconds, news::CHECK_EVERY);
    fetched.push_back(second_.count("/news.json"));
    if (++pauses > 5) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return false;
    }
    clock_.advance(seconds);
    return true;
  });
  news::keep_current();
  EXPECT_TRUE(test::eventually([&] { return pauses.load() > 5; }));
  news::stop_checking();
  // The first check comes an hour after the start; those at 1, 2 and 3
  // hours find the file recent, the one at 4 fetches.
  fetched.resize(5);
  EXPECT_EQ(fetched, (std::vector<int>{0, 0, 0, 0, 1}));
}

TEST_F(News, ThePageGetsTheHeldFileWithoutAKey) {
  test::RoutedServer srv;
  const test::Answer none = srv.ask("GET", "/news.json", "", "", false);
  EXPECT_EQ(none.status, 200) << "none held yet: an empty calendar";
  EXPECT_EQ(none.body, web::NO_NEWS);
  hold(CALENDAR, 0);
  const test::Answer a = srv.ask("GET", "/news.json", "", "", false);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, CALENDAR);
  EXPECT_EQ(a.header("Content-Type").value_or(""), "application/json; charset=utf-8");
}

// The page is sent the held file as it stands now, kept in memory between
// asks and read again whenever the file changes; a held file past the
// largest calendar is neither sent nor read, and the page gets the empty one.
TEST_F(News, ThePageGetsTheHeldFileAsItStandsWithinTheLargestCalendar) {
  test::RoutedServer srv;
  const std::string at_most =
      R"({"events": [], "note": ")" + std::string(news::MOST_BYTES - 26, 'x') + "\"}";
  ASSERT_EQ(at_most.size(), news::MOST_BYTES);
  const std::string past = at_most + " ";
  const std::string real = many_events(5000);
  std::string same_size = CALENDAR;
  same_size.replace(same_size.find("CPI"), 3, "PPI");
  struct Case {
    const char* name;
    std::string held;  // what the file holds; "-" for no file
    std::string sent;
    std::size_t events;  // in what held() gives
  };
  const Case cases[] = {
      {"a calendar", CALENDAR, CALENDAR, 2},
      {"asked again", CALENDAR, CALENDAR, 2},
      {"another of the same size", same_size, same_size, 2},
      {"no file", "-", std::string(web::NO_NEWS), 0},
      {"a calendar again", CALENDAR, CALENDAR, 2},
      {"five thousand events", real, real, 5000},
      {"the largest", at_most, at_most, 0},
      {"one byte past it", past, std::string(web::NO_NEWS), 0},
      {"a calendar after it", CALENDAR, CALENDAR, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.held == "-") {
      std::filesystem::remove(news::path());
    } else if (c.name != std::string_view("asked again")) {
      // Written aside and renamed over, as a refresh stores it.
      const std::string aside = news::path() + ".new";
      std::filesystem::create_directories(paths::root());
      std::ofstream(aside, std::ios::binary) << c.held;
      std::filesystem::rename(aside, news::path());
    }
    const test::Answer a = srv.ask("GET", "/news.json", "", "", false);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body.size(), c.sent.size());
    EXPECT_TRUE(a.body == c.sent);
    EXPECT_EQ(news::held().at("events").size(), c.events);
  }
}

}  // namespace
}  // namespace tolmar
