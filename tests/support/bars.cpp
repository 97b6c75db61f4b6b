/*
 * Makes bars in memory, turns them into file bytes and loads JSON fixtures. The makers only return
 * vectors; put_bars is what sends bars to disk, through bar_bytes.
 */
#include "tests/support/bars.hpp"

#include <stdexcept>

#include "app/profile/paths.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

std::vector<store::BAR> minutes(std::uint32_t from, int count, std::int32_t price,
                                std::uint32_t sp) {
  std::vector<store::BAR> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // 101 is prime, so the offsets repeat only after 101 bars: index 1 adds 37, index 3 adds 111 %
    // 101 = 10. The high is 9 above the open, the low 7 below and the close 3 above, which keeps
    // each bar consistent.
    const std::int32_t p = price + (i * 37) % 101;
    out.push_back({from + 60u * static_cast<std::uint32_t>(i), p, p + 9, p - 7, p + 3, sp,
                   1u + static_cast<std::uint32_t>(i)});
  }
  return out;
}

std::vector<store::BAR> filler(std::uint32_t from, int count, std::int32_t price) {
  std::vector<store::BAR> out;
  for (int i = 0; i < count; ++i) {
    out.push_back({from + 60u * static_cast<std::uint32_t>(i), price, price, price, price, 0, 0});
  }
  return out;
}

std::vector<store::BAR> join(std::vector<store::BAR> a, const std::vector<store::BAR>& b) {
  // Nothing is sorted or merged, so a test can build overlapping or unordered bars.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string bar_bytes(const std::vector<store::BAR>& bars) {
  return std::string(store::bytes_of(std::span(bars)));
}

void put_bars(const std::string& symbol, const std::string& tf,
              const std::vector<store::BAR>& bars) {
  put_file(store::bar_path(symbol, tf), bar_bytes(bars));
}

store::BAR bar_of(const json& row) {
  // at() throws on a row that is too short.
  return {row.at(0).get<std::uint32_t>(), row.at(1).get<std::int32_t>(),
          row.at(2).get<std::int32_t>(),  row.at(3).get<std::int32_t>(),
          row.at(4).get<std::int32_t>(),  row.at(5).get<std::uint32_t>(),
          row.at(6).get<std::uint32_t>()};
}

json fixture(const std::string& name) {
  const std::string text = read_file(paths::app_dir() + "/tests/fixtures/" + name);
  const std::optional<json> doc = jsonio::parse(text);
  if (!doc) throw std::runtime_error("the fixture " + name + " does not parse");
  return *doc;
}

}  // namespace tolmar::test
