// The nearest monitor, chosen as the desktop chooses it. Built into the
// program and into the web-view host module alike.
#include <algorithm>
#include <limits>

#include "app/platform/windowops.hpp"

namespace tolmar::platform {
namespace {

// The gap between two spans along one axis: 0 when they meet or overlap.
std::int64_t gap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

int nearest_monitor(const std::vector<win::RECT>& monitors, const win::RECT& rect) {
  int best = -1;
  std::int64_t best_area = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const win::RECT& m = monitors[i];
    const std::int64_t area = overlap(rect.left, rect.right, m.left, m.right) *
                              overlap(rect.top, rect.bottom, m.top, m.bottom);
    if (area > best_area) {
      best = static_cast<int>(i);
      best_area = area;
    }
  }
  if (best >= 0) return best;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const win::RECT& m = monitors[i];
    const std::int64_t dx = gap(rect.left, rect.right, m.left, m.right);
    const std::int64_t dy = gap(rect.top, rect.bottom, m.top, m.bottom);
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best_distance) {
      best = static_cast<int>(i);
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace tolmar::platform
