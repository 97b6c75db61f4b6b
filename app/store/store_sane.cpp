// Cleaning a run of minutes as they come from outside, apart from the merge
// so that the readers of outside files can use it without the store.
#include <algorithm>

#include "app/store/store.hpp"

namespace tolmar::store {

std::vector<BAR> sane(std::span<const BAR> bars) {
  std::vector<BAR> out;
  out.reserve(bars.size());
  for (const BAR& b : bars) {
    // A zero stamp or an exact zero price is a damaged line: nothing here
    // trades at zero and no minute of these markets is stamped 1970.
    if (b.t == 0 || b.o == 0 || b.h == 0 || b.l == 0 || b.c == 0) continue;
    BAR fixed = b;
    fixed.h = std::max({b.o, b.h, b.l, b.c});
    fixed.l = std::min({b.o, b.h, b.l, b.c});
    out.push_back(fixed);
  }
  return out;
}

}  // namespace tolmar::store
