// Feeds outside bytes to the choice of an archive's csv member: the ZIP is
// opened in memory, its member chosen and read under a size limit. It
// either refuses the bytes with a wrong answer or hands on a text within the
// limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/net/net.hpp"
#include "app/sources/archive.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolmar;
  if (size == 0) return 0;
  // The first byte picks the limit; the rest is the answer.
  const std::size_t most = std::size_t{1} << (8 + (data[0] & 15));
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    const std::string text = archive::csv_member(std::move(body), "a.csv", "fuzz", most);
    check(text.size() <= most);
  } catch (const net::WrongAnswer&) {
  }
  return 0;
}
