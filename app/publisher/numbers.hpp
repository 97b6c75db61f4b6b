// Reading the numbers of a published entry. The listing comes over the
// network, so a member of the wrong type counts as absent.
#pragma once

#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::mirror_job {

// The number under `key` of `entry`, else `fallback` (also for a member that
// is not a number).
inline double number(const json& entry, std::string_view key, double fallback) {
  if (!entry.is_object()) return fallback;
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return fallback;
  return it->get<double>();
}

}  // namespace tolmar::mirror_job
