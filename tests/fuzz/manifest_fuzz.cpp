// Feeds outside bytes to the update manifest's reader, checked with the tests'
// public key: whatever comes, it refuses with an error and never crashes or
// hangs. Nobody without the tests' private key can make a manifest it opens,
// so opening anything here is a failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/log/log.hpp"
#include "app/update/ed25519.hpp"
#include "app/update/update.hpp"

std::string_view tolmar::ed25519::detail::public_key_hex() noexcept {
  return TOLMAR_TEST_PUBLIC_KEY;
}

// The reader logs a manifest of an odd shape; there is no event log here.
void tolmar::log::warn(std::string_view, std::string_view, const json&) noexcept {}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  try {
    tolmar::update::open_manifest(raw);
  } catch (...) {
    return 0;  // refused, as it must be
  }
  __builtin_trap();
}
