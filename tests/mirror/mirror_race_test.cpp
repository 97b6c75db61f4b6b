// Two piece downloads of one instrument at once, in two threads and in two
// processes, end as one does; a download killed again and again at random
// moments never records a piece whose minutes are not stored, and run to its
// end leaves what one clean run leaves.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "tests/mirror/mirror_fixture.hpp"

extern char** environ;

namespace tolmar {
namespace {
using store::BAR;
using test::history;
using test::MirrorTest;
using test::NOW;

// A download in a process of its own, on the store QUORVANT_DATA names now.
struct Child {
  pid_t pid = -1;
  int out = -1;

  Child(const std::string& url, const std::string& symbol) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string now = std::to_string(NOW);
    char* argv[] = {const_cast<char*>(TOLMAR_MIRROR_CHILD), const_cast<char*>(url.c_str()),
                    const_cast<char*>(symbol.c_str()), const_cast<char*>(now.c_str()), nullptr};
    EXPECT_EQ(::posix_spawn(&pid, TOLMAR_MIRROR_CHILD, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out = fds[0];
  }
  // Waits for the line that says the download began.
  void started() {
    char c = 0;
    std::string line;
    while (::read(out, &c, 1) == 1 && c != '\n') line += c;
    EXPECT_EQ(line, "started");
  }
  // Waits for the end; answers what it printed after "started" and its status.
  std::pair<std::string, int> end() {
    std::string said;
    char buf[4096];
    ssize_t n = 0;
    while ((n = ::read(out, buf, sizeof buf)) > 0) said.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(out);
    return {said, status};
  }
};

class MirrorRaceTest : public MirrorTest {
 protected:
  // What one clean download leaves, in a store of its own.
  void clean_run() {
    const test::ScopedEnv own("QUORVANT_DATA", reference.path());
    portable::mirror_fetch(server.url(), "EURUSD");
    clean_m1 = test::read_file(store::bar_path("EURUSD", "M1"));
    clean_parts = portable::parts_held("EURUSD");
    clean_record = test::read_file(store::sym_dir("EURUSD") + "/manifest.json");
    for (std::size_t i = 0; i < parts().size(); ++i)
      requests_before[file_of(i)] = server.count(file_of(i));
  }
  void ends_as_the_clean_run(int downloads_of_each) {
    EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), clean_m1);
    EXPECT_EQ(portable::parts_held("EURUSD"), clean_parts);
    EXPECT_EQ(test::read_file(store::sym_dir("EURUSD") + "/manifest.json"), clean_record);
    if (downloads_of_each > 0) {
      for (std::size_t i = 0; i < parts().size(); ++i) {
        EXPECT_EQ(server.count(file_of(i)) - requests_before[file_of(i)], downloads_of_each)
            << file_of(i);
      }
    }
  }
  // Every piece answered after a pause, so that the downloads overlap.
  void slow_pieces(double pause) {
    for (std::size_t i = 0; i < parts().size(); ++i) {
      test::HttpReply reply(200, test::read_file(folder / file_of(i)));
      reply.delay = pause;
      server.on(file_of(i), reply);
    }
  }

  test::TempDir reference;
  std::string clean_m1, clean_record;
  json clean_parts;
  std::map<std::string, int> requests_before;
};

TEST_F(MirrorRaceTest, TwoThreadsAtOnceEndAsOneDoes) {
  publish(history());
  clean_run();
  slow_pieces(0.02);
  json first, second;
  std::thread a([&] { first = portable::mirror_fetch(server.url(), "EURUSD"); });
  std::thread b([&] { second = portable::mirror_fetch(server.url(), "eurusd"); });
  a.join();
  b.join();
  ends_as_the_clean_run(1);
  EXPECT_NE(first.contains("already"), second.contains("already")) << first << " " << second;
}

TEST_F(MirrorRaceTest, TwoProcessesAtOnceEndAsOneDoes) {
  publish(history());
  clean_run();
  slow_pieces(0.02);
  Child child(server.url(), "EURUSD");
  child.started();
  const json mine = portable::mirror_fetch(server.url(), "EURUSD");
  const auto [said, status] = child.end();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  ends_as_the_clean_run(1);
  EXPECT_NE(mine.contains("already"), said.find("\"already\": true") != std::string::npos)
      << mine << " " << said;
}

TEST_F(MirrorRaceTest, KilledAtRandomMomentsItNeverRecordsWhatIsNotStoredAndEndsAsOneCleanRun) {
  // Every minute of the last six weeks: their pieces take a while to merge,
  // so kills fall inside merges as well as inside downloads.
  std::vector<BAR> bars = history(test::utc(2024, 10, 1), test::utc(2026, 2, 1));
  for (std::int64_t t = test::utc(2026, 2, 1); t < NOW - test::DAY; t += 60) {
    const auto p = static_cast<std::int32_t>(108000 + t / 60 % 300);
    bars.push_back({static_cast<std::uint32_t>(t), p, p + 4, p - 3, p + 1, 1,
                    1 + static_cast<std::uint32_t>(t % 7)});
  }
  publish(bars);
  const auto began = std::chrono::steady_clock::now();
  clean_run();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
  const portable::Split split = portable::part_bounds(NOW);
  std::mt19937 random(20260315);
  // Each round gets a part of a whole run's time, so that rounds add up
  // and every stage meets a kill.
  std::uniform_int_distribution<int> moment(0, static_cast<int>(took.count()) / 2 + 100);
  int recorded_at_a_kill = 0;
  for (int round = 0; round < 16; ++round) {
    Child child(server.url(), "EURUSD");
    child.started();
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    ::kill(child.pid, SIGKILL);
    child.end();

    const std::string path = portable::parts_path("EURUSD");
    if (!std::filesystem::exists(path)) continue;
    const auto record = jsonio::parse(test::read_file(path));
    ASSERT_TRUE(record && record->is_object())
        << "round " << round << ": parts.json does not parse";
    for (const json& piece : parts()) {
      const std::string label = piece["part"];
      if (!record->contains(label)) continue;
      ++recorded_at_a_kill;
      const portable::Span* span = portable::span_of(split, label);
      ASSERT_NE(span, nullptr);
      EXPECT_EQ(store::count_between("EURUSD", span->start, span->end),
                piece["bars"].get<std::int64_t>())
          << "round " << round << ": " << label << " is recorded without its minutes";
      EXPECT_EQ((*record)[label], piece["sha"]);
    }
  }
  EXPECT_GT(recorded_at_a_kill, 0) << "no kill fell after a piece was recorded";
  Child last(server.url(), "EURUSD");
  last.started();
  const auto [said, status] = last.end();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  ends_as_the_clean_run(0);
}

}  // namespace
}  // namespace tolmar
