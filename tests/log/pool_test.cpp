#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/log/threads.hpp"

namespace tolmar {
namespace {

TEST(Pool, RunsEachTaskOnceAtMostSizeAtOnceBatchAfterBatch) {
  threads::Pool pool("test pool", 3);
  EXPECT_EQ(pool.size(), 3u);
  for (int batch = 0; batch < 3; ++batch) {
    std::mutex lock;
    std::multiset<std::size_t> ran;
    std::set<std::string> names;
    std::atomic<int> now{0}, most{0};
    pool.run(40, [&](std::size_t i) {
      const int in = ++now;
      for (int seen = most.load(); in > seen && !most.compare_exchange_weak(seen, in);) {
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --now;
      std::lock_guard hold(lock);
      ran.insert(i);
      names.insert(threads::current_name());
    });
    EXPECT_EQ(ran.size(), 40u);
    for (std::size_t i = 0; i < 40; ++i) EXPECT_EQ(ran.count(i), 1u);
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(names, std::set<std::string>{"test pool"});
  }
  pool.run(0, [](std::size_t) { FAIL(); });
}

TEST(Pool, TheFirstErrorStopsWhatHasNotStartedAndComesOut) {
  std::atomic<int> started{0};
  try {
    threads::for_each("test pool", 2, 1000, [&](std::size_t i) {
      ++started;
      if (i == 3) throw std::runtime_error("task 3 failed");
      // Tasks that take a moment, so that the other worker cannot run
      // through all of them while the failing one is still on its way out.
      if (i > 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    FAIL() << "nothing thrown";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task 3 failed");
  }
  EXPECT_LT(started.load(), 1000);
  // A pool of more threads than tasks: each task still once.
  std::atomic<int> count{0};
  threads::for_each("test pool", 16, 2, [&](std::size_t) { ++count; });
  EXPECT_EQ(count.load(), 2);
}

}  // namespace
}  // namespace tolmar
