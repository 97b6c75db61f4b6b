// Decoding the datafeed's hour files: LZMA-alone through liblzma, then the
// fixed 20-byte big-endian records. Everything here reads outside bytes and
// has a fuzz target of its own (tests/fuzz), so it uses nothing but liblzma.
#include <lzma.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/net/net.hpp"
#include "app/sources/dukascopy.hpp"

namespace tolmar::dukascopy::detail {
namespace {

constexpr std::string_view CUT_SHORT = "the tick file arrived cut short";
constexpr std::string_view NO_TICK_FILE = "the answer is no tick file";
// Room for the largest dictionary a sane encoder picks.
constexpr std::uint64_t DECODER_MEMORY = 256u << 20;
constexpr std::size_t HEADER = 13;

std::uint32_t big_endian(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

struct Stream {
  lzma_stream s = LZMA_STREAM_INIT;
  ~Stream() { lzma_end(&s); }
};

}  // namespace

std::string unpack(std::string_view file) {
  if (file.size() < HEADER) throw net::WrongAnswer(std::string(NO_TICK_FILE));
  // The header's uncompressed size, when it gives one, must be that of an hour.
  std::uint64_t announced = 0;
  for (int i = 12; i >= 5; --i) announced = (announced << 8) | static_cast<unsigned char>(file[i]);
  if (announced != UINT64_MAX && announced > MOST_BYTES) {
    throw net::WrongAnswer(std::string(NO_TICK_FILE));
  }

  Stream z;
  if (lzma_alone_decoder(&z.s, DECODER_MEMORY) != LZMA_OK) {
    throw Error("Fault", "the tick decoder could not start");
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
    if (out.size() > MOST_BYTES) throw net::WrongAnswer(std::string(NO_TICK_FILE));
    if (ret == LZMA_STREAM_END) return out;
    if (ret == LZMA_OK) continue;
    // All input given and more output expected: the stream stopped early.
    if (ret == LZMA_BUF_ERROR) throw Error("CutShort", std::string(CUT_SHORT));
    // A header or stream that is not LZMA-alone (a block page, say), damaged
    // data, or a dictionary larger than any tick file needs.
    throw net::WrongAnswer(std::string(NO_TICK_FILE));
  }
}

std::vector<ticks::TICK> read_records(std::string_view raw, std::int64_t hour_start, double point,
                                      int scale) {
  if (raw.size() % RECORD != 0) throw Error("CutShort", std::string(CUT_SHORT));
  const auto steps = [&](std::uint32_t value) {
    const double price = static_cast<double>(value) / scale;
    const double n = std::nearbyint(price / point);
    if (!(n >= std::numeric_limits<std::int32_t>::min() &&
          n <= std::numeric_limits<std::int32_t>::max())) {
      throw net::WrongAnswer("a price of the tick file does not fit the instrument");
    }
    return static_cast<std::int32_t>(n);
  };
  std::vector<ticks::TICK> out;
  out.reserve(raw.size() / RECORD);
  const auto* p = reinterpret_cast<const unsigned char*>(raw.data());
  for (std::size_t at = 0; at < raw.size(); at += RECORD) {
    const std::uint32_t ms = big_endian(p + at);
    const std::uint32_t ask = big_endian(p + at + 4);
    const std::uint32_t bid = big_endian(p + at + 8);
    out.push_back({static_cast<std::uint32_t>(hour_start + ms / 1000), steps(bid), steps(ask)});
  }
  // The feed writes its ticks in order; a file that does not still comes out in time order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ticks::TICK& a, const ticks::TICK& b) { return a.t < b.t; });
  return out;
}

}  // namespace tolmar::dukascopy::detail
