// The test seam of the history-server download route.
#pragma once

#include <optional>

#include "app/mirror/mirror_job.hpp"

namespace tolmar::server::detail {

// The transfer and the sentence the jobs of /api/mirror/get use from now
// on; nothing puts the real ones back.
void set_mirror_seams(std::optional<mirror_job::Seams> seams);

}  // namespace tolmar::server::detail
