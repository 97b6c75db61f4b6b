#include "app/launcher/runtime.hpp"

#include "app/profile/paths.hpp"

namespace tolmar::runtime {

void ensure_later(double) {
  // Nothing to install on this desktop, and no installer files to clear.
}

bool wanted() {
  const json config = paths::read_config();
  const auto it = config.find("runtime_fetch");
  return !(it != config.end() && it->is_boolean() && !it->get<bool>());
}

}  // namespace tolmar::runtime
