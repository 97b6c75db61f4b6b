/*
 * Resolves the publisher key through a chain of fallbacks.
 */
#include "app/store/portable.hpp"

#include <cstdlib>

namespace tolmar::portable {

std::string publisher_key() {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* env = std::getenv(std::string(KEY_VAR).c_str());
  if (env && *env) return env;
  const std::string_view built = detail::build_key();
  if (!built.empty()) return std::string(built);
  return std::string(detail::default_key());
}

}  // namespace tolmar::portable
