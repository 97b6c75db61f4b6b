#include "app/update/update.hpp"

#include "app/core/version.hpp"

namespace tolmar::update {

json standing() noexcept {
  try {
    return {{"state", "ok"}, {"current", std::string(version::VERSION)}};
  } catch (...) {
    return json::object();
  }
}

}  // namespace tolmar::update
