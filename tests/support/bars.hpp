// Helpers of the bar store's tests: minute bars made to order, bar files put
// on disk byte for byte, and the shared cases of tests/fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/store/store.hpp"

namespace tolmar::test {

// `count` minute bars from `from` on, 60 s apart; the prices move with the
// index so that no two bars are alike, with spread `sp` and volume 1 + i.
std::vector<store::BAR> minutes(std::uint32_t from, int count, std::int32_t price = 100000,
                                std::uint32_t sp = 2);
// Flat minutes with no volume: what a source once wrote for a closed market.
std::vector<store::BAR> filler(std::uint32_t from, int count, std::int32_t price);
// Bar records joined in the order given.
std::vector<store::BAR> join(std::vector<store::BAR> a, const std::vector<store::BAR>& b);
// The bytes of `bars` as they lie in a bar file.
std::string bar_bytes(const std::vector<store::BAR>& bars);
// Writes `bars` straight to the file of `tf` (no writer, no rename).
void put_bars(const std::string& symbol, const std::string& tf,
              const std::vector<store::BAR>& bars);
// A bar from the fixtures' row form [t, o, h, l, c, sp, v].
store::BAR bar_of(const json& row);
// A file of tests/fixtures, parsed.
json fixture(const std::string& name);

}  // namespace tolmar::test
