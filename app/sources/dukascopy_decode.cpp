// Decoding the datafeed's files: LZMA-alone through liblzma, then the fixed
// big-endian records of ticks and candles. Everything here reads outside
// bytes and has fuzz targets of its own (tests/fuzz), so it uses nothing
// but liblzma.
#include <lzma.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/net/net.hpp"
#include "app/sources/dukascopy.hpp"

namespace tolmar::dukascopy::detail {
namespace {

// Room for the largest dictionary a sane encoder picks.
constexpr std::uint64_t DECODER_MEMORY = 256u << 20;
constexpr std::size_t HEADER = 13;
constexpr std::uint32_t DAY_SECONDS = 86400;

std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

struct Stream {
  lzma_stream s = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&s); }
};

// A feed price (the price times `scale`) in steps of `point`.
std::int32_t steps(std::uint32_t value, double point, int scale, std::string_view what) {
  const double price = static_cast<double>(value) / scale;
  const double n = std::nearbyint(price / point);
  if (!(n >= std::numeric_limits<std::int32_t>::min() &&
        n <= std::numeric_limits<std::int32_t>::max())) {
    throw net::WrongAnswer("a price of the " + std::string(what) +
                           " file does not fit the instrument");
  }
  return static_cast<std::int32_t>(n);
}

}  // namespace

std::string unpack(std::string_view file, std::size_t most, const FileWords& words) {
  if (file.size() < HEADER) throw net::WrongAnswer(std::string(words.not_a_file));
  // The header's uncompressed size, when it gives one, must be within the limit.
  std::uint64_t announced = 0;
  for (int i = 12; i >= 5; --i) announced = (announced << 8) | static_cast<unsigned char>(file[i]);
  if (announced != UINT64_MAX && announced > most) {
    throw net::WrongAnswer(std::string(words.not_a_file));
  }

  Stream z;
  if (lzma_alone_decoder(&z.s, DECODER_MEMORY) != LZMA_OK) {
    throw Error("Fault", "the feed's decoder could not start");
  }
  z.s.next_in = reinterpret_cast<const std::uint8_t*>(file.data());
  z.s.avail_in = file.size();
  std::string out;
  char buf[65536];
  for (;;) {
    z.s.next_out = reinterpret_cast<std::uint8_t*>(buf);
    z.s.avail_out = sizeof buf;
    const lzma_ret ret = lzma_code(&z.s, LZMA_FINISH);
    out.append(buf, sizeof buf - z.s.avail_out);
    if (out.size() > most) throw net::WrongAnswer(std::string(words.not_a_file));
    if (ret == LZMA_STREAM_END) return out;
    if (ret == LZMA_OK) continue;
    // All input given and more output expected: the stream stopped early.
    if (ret == LZMA_BUF_ERROR) throw CutShort(std::string(words.cut_short));
    // A header or stream that is not LZMA-alone (a block page, say), damaged
    // data, or a dictionary larger than any feed file needs.
    throw net::WrongAnswer(std::string(words.not_a_file));
  }
}

std::vector<ticks::TICK> read_records(std::string_view raw, std::int64_t hour_start, double point,
                                      int scale) {
  if (raw.size() % RECORD != 0) throw CutShort(std::string(TICK_FILE.cut_short));
  std::vector<ticks::TICK> out;
  out.reserve(raw.size() / RECORD);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  for (std::size_t at = 0; at < raw.size(); at += RECORD) {
    const std::uint32_t ms = big_endian(p + at);
    const std::uint32_t ask = big_endian(p + at + 4);
    const std::uint32_t bid = big_endian(p + at + 8);
    out.push_back({static_cast<std::uint32_t>(hour_start + ms / 1000),
                   steps(bid, point, scale, "tick"), steps(ask, point, scale, "tick")});
  }
  // The feed writes its ticks in order; a file that does not still comes out in time order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ticks::TICK& a, const ticks::TICK& b) { return a.t < b.t; });
  return out;
}

std::vector<Candle> read_candles(std::string_view raw) {
  if (raw.size() % CANDLE != 0) throw CutShort(std::string(CANDLE_FILE.cut_short));
  std::vector<Candle> out;
  out.reserve(raw.size() / CANDLE);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  for (std::size_t at = 0; at < raw.size(); at += CANDLE) {
    Candle c{big_endian(p + at),      big_endian(p + at + 4),  big_endian(p + at + 8),
             big_endian(p + at + 12), big_endian(p + at + 16), 0.0f};
    c.volume = std::bit_cast<float>(big_endian(p + at + 20));
    if (c.seconds >= DAY_SECONDS)
      throw net::WrongAnswer("a candle of the day file lies past its day");
    out.push_back(c);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Candle& a, const Candle& b) { return a.seconds < b.seconds; });
  return out;
}

std::vector<store::BAR> day_bars(const std::vector<Candle>& bid,
                                 const std::optional<std::vector<Candle>>& ask,
                                 std::int64_t day_start, double point, int scale) {
  std::vector<store::BAR> out;
  out.reserve(bid.size());
  std::size_t a = 0;  // both sides are in time order: one walk finds each ask minute
  for (const Candle& b : bid) {
    store::BAR bar{};
    bar.t = static_cast<std::uint32_t>(day_start + b.seconds);
    bar.o = steps(b.open, point, scale, "candle");
    bar.h = steps(b.high, point, scale, "candle");
    bar.l = steps(b.low, point, scale, "candle");
    bar.c = steps(b.close, point, scale, "candle");
    if (ask) {
      while (a < ask->size() && (*ask)[a].seconds < b.seconds) ++a;
      if (a < ask->size() && (*ask)[a].seconds == b.seconds) {
        const std::int64_t spread =
            std::int64_t{steps((*ask)[a].close, point, scale, "candle")} - bar.c;
        bar.sp = spread > 0 ? static_cast<std::uint32_t>(spread) : 0;
      }
    }
    const double volume = std::nearbyint(static_cast<double>(b.volume));
    bar.v = volume >= 0 && volume <= std::numeric_limits<std::uint32_t>::max()
                ? static_cast<std::uint32_t>(volume)
                : (volume > 0 ? std::numeric_limits<std::uint32_t>::max() : 0);
    out.push_back(bar);
  }
  return out;
}

}  // namespace tolmar::dukascopy::detail
