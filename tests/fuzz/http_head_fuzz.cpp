// Feeds outside bytes to the loopback server's request head parser, whole
// and in pieces of changing sizes, and checks that the two readings agree
// and that what the parser hands on is well formed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/server/http.hpp"

namespace {

using tolmar::http::HeadParser;

// Traps in every build, where assert would vanish under NDEBUG, so the fuzzer keeps the input as a
// crash.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

// Only CR, LF and NUL are refused; other control bytes pass, and so does an empty string.
bool clean(std::string_view s) {
  for (const char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the sizes of the pieces the rest arrives in.
  unsigned step = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  HeadParser whole;
  // A finished head may leave bytes unread, so `used` can be less than the whole text.
  const std::size_t used = whole.feed(bytes);
  check(used <= bytes.size());
  switch (whole.state()) {
    case HeadParser::State::More:
      check(used == bytes.size());
      break;
    case HeadParser::State::Done: {
      const auto& head = whole.head();
      check(!head.method.empty() && !head.target.empty() && head.version.size() == 8);
      check(clean(head.method) && clean(head.target) &&
            head.target.find(' ') == std::string_view::npos);
      check(head.headers.size() <= tolmar::http::MAX_HEADERS);
      check(used <= tolmar::http::MAX_HEAD);
      for (const auto& [name, value] : head.headers) {
        check(!name.empty() && clean(name) && clean(value));
        check(name.find(':') == std::string::npos);
        // The empty test comes first because front() and back() are undefined on an empty string.
        check(value.empty() || (value.front() != ' ' && value.back() != ' '));
        // Run on every header's value, whatever its name, so the number reader meets arbitrary
        // text too; -1 is the lowest answer allowed.
        check(tolmar::http::content_length(value) >= -1);
      }
      break;
    }
    case HeadParser::State::Failed: {
      const int s = whole.status();
      check(s == 400 || s == 414 || s == 431 || s == 505);
      check(whole.raw_request_line().size() <= 200);
      break;
    }
  }

  HeadParser pieces;
  std::size_t fed = 0;
  while (fed < bytes.size() && pieces.state() == HeadParser::State::More) {
    // Between 1 and 97 bytes, never 0, so the loop moves on. A first byte of 0 gives a piece of 1,
    // then step 12345 gives 12345 % 97 + 1 = 27.
    std::size_t n = 1 + step % 97;
    // Unsigned wraparound is defined, and the sizes depend on the input alone, so a crash replays
    // exactly.
    step = step * 1103515245u + 12345u;
    if (n > bytes.size() - fed) n = bytes.size() - fed;
    const std::size_t took = pieces.feed(bytes.substr(fed, n));
    check(took <= n);
    if (pieces.state() == HeadParser::State::More) check(took == n);
    fed += took;
  }
  check(pieces.state() == whole.state());
  if (whole.state() == HeadParser::State::Done) {
    // Both readings must end the head at the same byte, however it was cut.
    check(fed == used);
    check(pieces.head().method == whole.head().method);
    check(pieces.head().target == whole.head().target);
    check(pieces.head().version == whole.head().version);
    check(pieces.head().headers == whole.head().headers);
  }
  if (whole.state() == HeadParser::State::Failed) check(pieces.status() == whole.status());
  return 0;
}
