// The tick record: what the store's tick files, the ticks answer and the
// page's reader share. The tick cache above the store and the sources that
// read ticks both speak it.
#pragma once

#include <cstdint>
#include <type_traits>

namespace tolmar::ticks {

// One tick, 12 bytes little-endian: the same in the hour files, in the ticks
// answer and in the page's reader.
struct TICK {
  std::uint32_t t;   // unix seconds UTC; several ticks may share a second
  std::int32_t bid;  // in price steps
  std::int32_t ask;  // in price steps

  bool operator==(const TICK&) const = default;
};
static_assert(sizeof(TICK) == 12 && alignof(TICK) == 4);
static_assert(std::is_trivially_copyable_v<TICK>);

}  // namespace tolmar::ticks
