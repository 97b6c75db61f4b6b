// The server's start: its chores, the bind, this run's window key and its file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/log/threads.hpp"
#include "app/profile/paths.hpp"
#include "app/server/server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::ScopedEnv;

// The chores are one object shared by the whole process, so each test starts from an empty set and
// puts the earlier one back. The profile and the environment setting are members, so they are in
// place before SetUp runs and last until after TearDown.
class ServerStart : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = server::chores();
    server::chores() = server::Chores{};
  }
  void TearDown() override {
    server::chores() = saved;
    // A key stays in memory after the test that issued it. Without this reset, a later test that
    // expects an empty key after a failed start would see the old one.
    server::detail::reset_key();
  }
  std::string key_file() const { return profile.profile() + "/window.key"; }

  test::TempProfile profile;
  // Unset counts as "key required", so a 0 in the developer's own shell cannot switch the key off
  // for these tests.
  ScopedEnv require{"QUORVANT_REQUIRE_KEY", std::nullopt};
  server::Chores saved;
};

mode_t mode_of(const std::string& path) {
  // Zeroed first: if stat fails the result is 0, which matches neither 0600 nor 0700, so a missing
  // file fails the check.
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Drops the file type bits: 0100600 for a regular file becomes 0600.
  return st.st_mode & 0777;
}

bool is_key(const std::string& key) {
  // The cast matters because isalnum is undefined for a negative char.
  return key.size() == 32 && std::all_of(key.begin(), key.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
         });
}

TEST_F(ServerStart, WritesTheKeyWithTheBoundPortForTheUserAlone) {
  // Port 0 lets the system pick a free one, so the real number has to be read back from the
  // address.
  auto srv = server::serve(0);
  const std::string key = server::api_key();
  EXPECT_TRUE(is_key(key)) << key;
  const int port = srv->address().port;
  EXPECT_GT(port, 0);
  EXPECT_EQ(srv->address().host, "127.0.0.1");
  EXPECT_EQ(test::read_file(key_file()), key + "\n" + std::to_string(port) + "\n");
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(mode_of(profile.profile()), 0700u);

  EXPECT_TRUE(server::key_matches(key));
  std::string wrong = key;
  // Swaps the last character for one that surely differs, at the same length, so a comparison that
  // stopped early would be caught.
  wrong[31] = wrong[31] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(server::key_matches(wrong));
  EXPECT_FALSE(server::key_matches(key.substr(0, 31)));
  EXPECT_FALSE(server::key_matches(""));

  // A second listener on the held port fails, and this run's file stands.
  EXPECT_THROW(server::serve(port), OsError);
  EXPECT_EQ(server::api_key(), key);
  EXPECT_EQ(test::read_file(key_file()), key + "\n" + std::to_string(port) + "\n");

  server::forget_key();
  EXPECT_FALSE(fs::exists(key_file()));
  server::forget_key();  // nothing left to do, and no fault
}

TEST_F(ServerStart, AnOlderLooserKeyFileIsReplacedForTheUserAlone) {
  test::put_file(key_file(), "old\n1\n");
  ::chmod(key_file().c_str(), 0644);
  // Called without a server: the port is just a number to be written on the second line.
  server::detail::issue_key(4321);
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(test::read_file(key_file()), server::api_key() + "\n4321\n");
}

TEST_F(ServerStart, EveryRunNeedsAKeyUnlessDevelopmentSaysZero) {
  // Just the exact text "0" lifts the requirement; an empty value or a 0 with a blank beside it
  // still asks for a key.
  const struct {
    std::optional<std::string> value;
    bool required;
  } cases[] = {{std::nullopt, true}, {"", true},   {"1", true}, {"true", true},
               {" 0", true},         {"0 ", true}, {"0", false}};
  for (const auto& c : cases) {
    ScopedEnv env("QUORVANT_REQUIRE_KEY", c.value);
    EXPECT_EQ(server::key_required(), c.required) << c.value.value_or("(unset)");
  }

  ScopedEnv off("QUORVANT_REQUIRE_KEY", "0");
  auto srv = server::serve(0);
  EXPECT_EQ(server::api_key(), "");
  EXPECT_FALSE(fs::exists(key_file()));
  EXPECT_FALSE(server::key_matches("")) << "no key in force admits nobody by key";
  // With no key of its own, this run has no claim on a file it finds there.
  test::put_file(key_file(), "another run's key\n1\n");
  server::forget_key();
  EXPECT_TRUE(fs::exists(key_file()));
}

TEST_F(ServerStart, KeysAreNewEachTime) {
  const std::string a = server::detail::new_key(), b = server::detail::new_key();
  EXPECT_TRUE(is_key(a)) << a;
  EXPECT_TRUE(is_key(b)) << b;
  EXPECT_NE(a, b);
}

TEST_F(ServerStart, OnlyItsOwnRunRemovesTheKeyFile) {
  const std::string mine = server::detail::issue_key(1111);
  // Another start wrote its own key over the file since.
  test::put_file(key_file(), "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n2222\n");
  server::forget_key();
  EXPECT_TRUE(fs::exists(key_file())) << "the later run's file is left in place";

  // This run's key with blanks and a CR around it is still this run's.
  test::put_file(key_file(), "  " + mine + " \r\n1111\r\n");
  // This works only if the refused removal above left the run's key in memory to compare with.
  server::forget_key();
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST_F(ServerStart, RunsTheChoresInOrderWithTheirOwnFailureRules) {
  std::vector<std::string> order;
  // Atomic because the refresh runs on its own thread, which is also why it is left out of the
  // order list.
  std::atomic<int> refreshed{0};
  std::string refresh_thread;
  server::chores().rename_old_folders = [&] {
    order.push_back("rename");
    return 3;
  };
  server::chores().apply_saved_proxy = [&] {
    order.push_back("proxy");
    throw std::runtime_error(std::string(500, 'p'));
  };
  server::chores().load_steps = [&] { order.push_back("steps"); };
  server::chores().refresh_news = [&] {
    // Stored before the counter goes up, so once the test sees 1 the name is complete and can be
    // read without a lock.
    refresh_thread = threads::current_name();
    ++refreshed;
  };
  server::chores().keep_news_current = [&] { order.push_back("keep"); };

  ::testing::internal::CaptureStdout();
  auto srv = server::serve(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "moved 3 instrument folder(s) to the new naming\n");
  EXPECT_EQ(order, (std::vector<std::string>{"rename", "proxy", "steps", "keep"}));
  // Waits at most 200 times 10 ms, two seconds, for the refresh thread.
  for (int i = 0; i < 200 && refreshed == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(refresh_thread, "news-once");

  const auto rows =
      test::log_rows_with("the saved proxy could not be applied; starting without it");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["lvl"], "warn");
  EXPECT_EQ(rows[0]["area"], "server");
  // The message of 500 characters is cut to its first 200 in the log row.
  EXPECT_EQ(rows[0]["d"]["error"], std::string(200, 'p'));
}

TEST_F(ServerStart, NothingMovedOrAFailedRenameSaysNothing) {
  // Zero folders moved and a rename that throws must look the same from outside: the start
  // succeeds and prints nothing.
  for (const auto& rename : std::vector<std::function<int()>>{
           [] { return 0; }, []() -> int { throw std::runtime_error("no store"); }}) {
    server::chores().rename_old_folders = rename;
    ::testing::internal::CaptureStdout();
    auto srv = server::serve(0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  }
}

TEST_F(ServerStart, PriceStepsOrTheNewsKeeperFailingFailsTheStartBeforeTheKey) {
  server::chores().load_steps = [] { throw std::runtime_error("price-steps.json is broken"); };
  EXPECT_THROW(server::serve(0), std::runtime_error);
  // Cleared so that the second start gets past this chore and fails in the news keeper instead.
  server::chores().load_steps = nullptr;
  server::chores().keep_news_current = [] { throw std::runtime_error("no thread"); };
  EXPECT_THROW(server::serve(0), std::runtime_error);
  EXPECT_EQ(server::api_key(), "");
  EXPECT_FALSE(fs::exists(key_file()));
}

}  // namespace
}  // namespace tolmar
