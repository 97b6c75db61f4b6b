// Feeds outside bytes to the day feed's candle decoder (LZMA-alone, then the
// 24-byte candles, then the bars of a day with or without an ask file) and
// checks that it either refuses them with one of its errors or hands on one
// bar per candle, in time order, inside the day, spreads never below 0.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/net/net.hpp"
#include "app/sources/dukascopy.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolmar;
  if (size < 2) return 0;
  // The first byte picks the scale and the step, and where the bid file ends
  // and the ask file begins; the rest is the two files.
  constexpr int SCALES[] = {10, 1000, 10000, 100000};
  constexpr double POINTS[] = {0.00001, 0.001, 0.01, 1.0};
  const int scale = SCALES[data[0] & 3];
  const double point = POINTS[(data[0] >> 2) & 3];
  const std::string_view files(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = files.size() * ((data[0] >> 4) & 15) / 16;
  constexpr std::int64_t DAY = 1709596800;
  try {
    const std::string raw = dukascopy::detail::unpack(
        files.substr(0, cut), dukascopy::MOST_DAY_BYTES, dukascopy::detail::CANDLE_FILE);
    check(raw.size() <= dukascopy::MOST_DAY_BYTES);
    const auto bid = dukascopy::detail::read_candles(raw);
    std::optional<std::vector<dukascopy::detail::Candle>> ask;
    if (cut < files.size()) {
      ask = dukascopy::detail::read_candles(files.substr(cut));
    }
    const auto bars = dukascopy::detail::day_bars(bid, ask, DAY, point, scale);
    check(bars.size() == bid.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
      check(bars[i].t >= DAY && bars[i].t < DAY + 86400);
      check(bars[i].sp < 0x80000000u);
      if (i > 0) check(bars[i - 1].t <= bars[i].t);
    }
  } catch (const net::WrongAnswer&) {
  } catch (const dukascopy::CutShort&) {
  }
  return 0;
}
