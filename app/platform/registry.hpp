// The system's settings registry, read only: the places where a web-view
// runtime and the framework its host needs say they are installed.
//
// This desktop keeps no such registry. Its stand-in answers the two
// questions the window asks with what is true here: the web-view runtime's
// version is the web engine's that the host module's loader finds, and the
// host needs no further framework, so that one always counts as present.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tolmar::platform {

enum class RegistryRoot { LOCAL_MACHINE, CURRENT_USER };

// A value's data: text, or a number.
using RegistryValue = std::variant<std::string, std::int64_t>;

class Registry {
 public:
  virtual ~Registry() = default;
  // The value `name` of the key `path` under `root`; nullopt when the key or
  // the value is not there. Throws OsError when the key cannot be read.
  virtual std::optional<RegistryValue> read(RegistryRoot root, const std::string& path,
                                            const std::string& name);
};

Registry& registry();
// Puts `r` in place of the real registry; nullptr puts it back.
void set_registry(Registry* r);

// Where the runtime and the framework stand in the stand-in registry.
inline constexpr const char* RUNTIME_PLACE = "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\";
inline constexpr const char* FRAMEWORK_KEY =
    "SOFTWARE\\Microsoft\\NET Framework Setup\\NDP\\v4\\Full";
// The framework release the stand-in reports.
inline constexpr std::int64_t FRAMEWORK_RELEASE = 528040;

}  // namespace tolmar::platform
