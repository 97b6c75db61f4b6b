// Feeds outside bytes to the JSON reader and holds it to the library's own
// parser: whatever comes, it never crashes, and a text within the depth
// limit and without a surrogate escape reads as the library reads it,
// members in the same order and a name given twice kept the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace {
// Whether `text` holds the escape of a surrogate, which the reader mends
// where it stands alone and the library refuses.
bool has_surrogate_escape(std::string_view text) {
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (at + 2 < text.size() && (text[at + 2] == 'd' || text[at + 2] == 'D')) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolmar::json;
  namespace jsonio = tolmar::jsonio;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  jsonio::Why why;
  const std::optional<json> ours = jsonio::parse(text, &why);
  if (why.too_deep || has_surrogate_escape(text)) return 0;
  const json theirs = json::parse(text.begin(), text.end(), nullptr, false);
  if (theirs.is_discarded() != !ours.has_value()) __builtin_trap();
  // Compared by their written bytes, which keep the members' order.
  if (ours && jsonio::dump(*ours) != jsonio::dump(theirs)) __builtin_trap();
  return 0;
}
