// The two-second rule behind every kept file identity, in each place that
// keeps what it read of a file or folder between two looks: what was read of
// one changed a moment ago is read again at the next look, and what was read
// of one left alone for longer is kept.
#include "app/platform/file_seen.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

TEST(Settled, EachKeptIdentityWaitsOutTheFileSystemsClock) {
  test::TempProfile profile;
  test::ScopedEnv data("QUORVANT_DATA", std::nullopt);
  const std::string dir = profile.base() + "/looks", store = dir + "/store";
  fs::create_directories(dir);
  test::put_file(paths::config_file(), "{\"data_dir\": \"" + store + "\"}");
  test::put_bars("EURUSD", "M1", test::minutes(1704067200, 50));
  test::put_bars("EURUSD", "H1", test::minutes(1704067200, 50));
  test::put_file(dir + "/a/cache/EURUSD/M1.bin", "x");
  test::put_file(dir + "/b/cache/x", "1");
  test::put_file(dir + "/b/data/y", "2");

  // Each use, looked at twice: whether the second look took what the first kept.
  const auto reads = [] { return store::detail::read_tally().reads; };
  struct Use {
    const char* name;
    std::function<bool()> second_look_kept;
  };
  const Use uses[] = {
      {"the store's setting in config.json",
       [&] {
         EXPECT_EQ(paths::data_dir(), store);
         test::FailingFiles failing;  // config.json cannot be opened again
         failing.fail_opens_of(paths::config_file(), 1);
         return paths::data_dir() == store;
       }},
      {"the store search's folders",
       [&] {
         EXPECT_EQ(paths::detail::pick_root({dir + "/a"}, "none"), dir + "/a");
         return paths::detail::content_kept(dir + "/a/cache");
       }},
      {"the carry-over's folders",
       [&] {
         paths::migrate_store(dir + "/b");
         return paths::detail::content_kept(dir + "/b/cache");
       }},
      {"a bar file's leading bytes, for its count",
       [&] {
         EXPECT_EQ(store::bar_count("EURUSD"), 50);
         const auto before = reads();
         EXPECT_EQ(store::bar_count("EURUSD"), 50);
         return reads() == before;
       }},
      {"a bar file's leading bytes, for a window",
       [&] {
         const auto first = reads();
         EXPECT_EQ(store::window("EURUSD", "H1", 0, 1LL << 31, 10).size(), 10u);
         const auto second = reads();
         EXPECT_EQ(store::window("EURUSD", "H1", 0, 1LL << 31, 10).size(), 10u);
         return reads() - second < second - first;
       }},
  };
  for (const Use& use : uses)
    EXPECT_FALSE(use.second_look_kept()) << "changed a moment ago: " << use.name;
  std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));
  for (const Use& use : uses) EXPECT_TRUE(use.second_look_kept()) << "left alone: " << use.name;
}

}  // namespace
}  // namespace tolmar
