// Challenge texts: arbitrary text as a file's content, and seals of
// arbitrary plain text under a test key, opened as a challenge. Whatever
// opens is written back out, as the route would answer it, and what is
// written reads back as the same value in every style.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "app/challenges/challenge.hpp"
#include "app/challenges/crypt.hpp"
#include "app/core/base64.hpp"
#include "app/core/errors.hpp"
#include "app/store/portable.hpp"

namespace tolmar {

// The build settings the target would otherwise take from generated/key.cpp.
std::string portable::publisher_key() { return "fuzz key"; }
std::string_view crypt::detail::stream_label() noexcept { return "fuzz/stream/lab/1"; }
std::string_view crypt::detail::mac_label() noexcept { return "fuzz/mac/lab/1"; }

}  // namespace tolmar

namespace {

void open(const std::string& text) {
  try {
    const tolmar::json body = tolmar::challenge::open_(text);
    for (const tolmar::jsonio::Style& style :
         {tolmar::jsonio::LINE, tolmar::jsonio::FILE, tolmar::jsonio::Style{-1, ",", ":", false}}) {
      const std::optional<tolmar::json> again = tolmar::jsonio::parse(tolmar::jsonio::dump(body, style));
      if (!again || *again != body) std::abort();
    }
  } catch (const tolmar::Refusal&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  open(input);
  open(tolmar::base64::encode(tolmar::crypt::encrypt(input, tolmar::portable::publisher_key())));
  return 0;
}
