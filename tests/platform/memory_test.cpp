// The buffers threads keep between requests: reused as they stand, and
// together never more than KEPT_MOST, the room coming back as threads end.
#include "app/platform/memory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tolmar {
namespace {
using platform::detail::kept_now;

TEST(Kept, ABufferIsReusedAndTheThreadsKeepNoMoreThanTheirTotal) {
  const std::size_t start = kept_now();
  constexpr std::size_t MiB = std::size_t{1} << 20;
  platform::Kept<char> kept;
  const char* first = nullptr;
  {
    auto lease = kept.lease();
    lease.items().resize(4 * MiB);
    first = lease.items().data();
  }
  EXPECT_EQ(kept_now() - start, kept.bytes());
  {
    auto lease = kept.lease();
    EXPECT_TRUE(lease.items().empty());
    lease.items().resize(2 * MiB);
    EXPECT_EQ(lease.items().data(), first) << "the kept room is used again";
  }
  // Other threads keep theirs until the total is reached; past it a buffer
  // is let go when its request ends, and a thread's room comes back when it ends.
  {
    std::vector<std::jthread> threads;
    std::vector<std::size_t> held(40);
    std::atomic<int> done{0};
    std::atomic<bool> leave{false};
    for (std::size_t i = 0; i < held.size(); ++i) {
      threads.emplace_back([&, i] {
        thread_local platform::Kept<char> mine;
        {
          auto lease = mine.lease();
          lease.items().resize(4 * MiB);
        }
        held[i] = mine.bytes();
        ++done;
        while (!leave) std::this_thread::yield();
      });
    }
    while (done < static_cast<int>(held.size())) std::this_thread::yield();
    EXPECT_LE(kept_now(), platform::KEPT_MOST);
    std::size_t kept_by_threads = 0, let_go = 0;
    for (const std::size_t h : held) {
      kept_by_threads += h;
      let_go += h == 0 ? 1 : 0;
    }
    EXPECT_EQ(kept_now(), start + kept.bytes() + kept_by_threads);
    EXPECT_GT(let_go, 0u);
    leave = true;
  }
  EXPECT_EQ(kept_now(), start + kept.bytes());
}

}  // namespace
}  // namespace tolmar
