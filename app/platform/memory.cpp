#include "app/platform/memory.hpp"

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

}  // namespace tolmar::platform
