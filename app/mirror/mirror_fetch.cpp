#include "app/mirror/mirror_fetch.hpp"

#include "app/core/errors.hpp"

namespace tolmar::portable {

json mirror_fetch(const std::string&, const std::string&, const OnBytes&, const OnStage&) {
  throw Error("Fault", "fetching history from a history server is not built yet");
}

}  // namespace tolmar::portable
