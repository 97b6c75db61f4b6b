// Archives the program's writer would never make: any method, flags, sizes
// and CRC in the headers, names twice, names that lead anywhere. The tests
// of the readers build their hostile fixtures with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tolmar::test {

struct RawMember {
  std::string name;
  std::string data;          // the member's bytes before packing
  std::uint16_t method = 8;  // 8: `data` is deflated; anything else stores it as it is
  std::uint16_t flags = 0;
  // Header values in place of the true ones (the local header and the
  // central directory say the same).
  std::optional<std::uint32_t> crc{};
  std::optional<std::uint32_t> size{};
  std::optional<std::uint32_t> packed{};
};

// A plain single-disk archive of the members, in order.
std::string raw_zip(const std::vector<RawMember>& members);

}  // namespace tolmar::test
