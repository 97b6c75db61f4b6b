// Feeds outside bytes to the exchange archive's csv readers: klines (bars
// and the decimals the step is measured by) and funding rates. Each either
// refuses the bytes with a wrong answer or hands on rows that keep the
// readers' promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/net/net.hpp"
#include "app/sources/binance.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolmar;
  if (size == 0) return 0;
  const std::uint8_t pick = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (pick % 3) {
      case 0: {
        constexpr double POINTS[] = {0.00000001, 0.0001, 0.01, 1.0};
        const auto bars = binance::detail::read_klines(text, POINTS[(pick >> 2) & 3], "fuzz");
        for (const auto& b : bars) check(b.t > 0 && b.sp == 0);
        break;
      }
      case 1: {
        const auto most = binance::detail::kline_decimals(text, "fuzz");
        if (most) check(*most >= 0);
        break;
      }
      default: {
        const auto stamps = binance::detail::read_funding(text, "fuzz");
        for (std::size_t i = 0; i < stamps.size(); ++i) {
          check(stamps[i].t > 0 && stamps[i].rate == stamps[i].rate);
          if (i > 0) check(stamps[i - 1].t <= stamps[i].t);
        }
      }
    }
  } catch (const net::WrongAnswer&) {
  }
  return 0;
}
