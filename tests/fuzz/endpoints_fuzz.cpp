// Feeds outside bytes to the server list's reader, checked with the tests'
// public key: whatever comes, it refuses with an error and never crashes.
// Nobody without the tests' private key can make a list it takes, so taking
// anything here is a failure.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/mirror/endpoints.hpp"
#include "app/update/ed25519.hpp"

// The verifier's build setting; the reader is handed the key itself below.
std::string_view tolmar::ed25519::detail::public_key_hex() noexcept {
  return TOLMAR_TEST_PUBLIC_KEY;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view blob(reinterpret_cast<const char*>(data), size);
  try {
    tolmar::endpoints::detail::parse(blob, tolmar::ed25519::public_key_bytes());
  } catch (...) {
    return 0;  // refused, as it must be
  }
  __builtin_trap();
}
