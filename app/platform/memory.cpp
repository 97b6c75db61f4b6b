#include "app/platform/memory.hpp"

#include <atomic>
#include <cstddef>  // brings in the C library's own marks (__GLIBC__)

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolmar::platform {

void give_large_blocks_back() noexcept {
#if defined(__GLIBC__)
  // Setting the threshold also stops glibc from raising it by itself after a
  // large block is freed, which is what lets such blocks pile up in the pools.
  constexpr int LARGE = 256 * 1024;
  ::mallopt(M_MMAP_THRESHOLD, LARGE);
#endif
}

namespace {
std::atomic<std::size_t> g_kept{0};
}  // namespace

namespace detail {

bool take_kept(std::size_t bytes) noexcept {
  std::size_t now = g_kept.load(std::memory_order_relaxed);
  do {
    if (bytes > KEPT_MOST - now) return false;
  } while (!g_kept.compare_exchange_weak(now, now + bytes, std::memory_order_relaxed));
  return true;
}

void give_kept(std::size_t bytes) noexcept { g_kept.fetch_sub(bytes, std::memory_order_relaxed); }

std::size_t kept_now() noexcept { return g_kept.load(std::memory_order_relaxed); }

}  // namespace detail

}  // namespace tolmar::platform
