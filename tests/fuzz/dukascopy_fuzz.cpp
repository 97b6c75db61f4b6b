// Feeds outside bytes to the datafeed's hour-file decoder (LZMA-alone, then
// the 20-byte records) and checks that it either refuses them with one of
// its errors or hands on one row per record, in time order, inside the hour.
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
  if (size == 0) return 0;
  // The first byte picks the scale and the step; the rest is the file.
  constexpr int SCALES[] = {10, 1000, 10000, 100000};
  constexpr double POINTS[] = {0.00001, 0.001, 0.01, 1.0};
  const int scale = SCALES[data[0] & 3];
  const double point = POINTS[(data[0] >> 2) & 3];
  const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
  constexpr std::int64_t HOUR = 1709647200;
  try {
    const std::string raw = tolmar::dukascopy::detail::unpack(file);
    check(raw.size() <= tolmar::dukascopy::MOST_BYTES);
    const auto rows = tolmar::dukascopy::detail::read_records(raw, HOUR, point, scale);
    check(rows.size() * tolmar::dukascopy::RECORD == raw.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      check(rows[i].t >= HOUR && rows[i].t < HOUR + 4294968);
      if (i > 0) check(rows[i - 1].t <= rows[i].t);
    }
  } catch (const tolmar::net::WrongAnswer&) {
  } catch (const tolmar::Error& e) {
    check(e.kind() == "CutShort");
  }
  return 0;
}
