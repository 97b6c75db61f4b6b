/*
 * Builds feed files in two steps: records are laid out as big-endian bytes, then the whole string
 * is packed by lzma_alone. Hour and day files differ only in their record layout and share the
 * packing. A liblzma failure is thrown as a runtime_error.
 */
#include "tests/support/hour_files.hpp"

#include <lzma.h>

#include <bit>
#include <cstring>
#include <stdexcept>

namespace tolmar::test {
namespace {

void put_be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

}  // namespace

std::string feed_records(const std::vector<FeedTick>& ticks) {
  std::string out;
  for (const FeedTick& t : ticks) {
    put_be(out, t.ms);
    put_be(out, t.ask);
    put_be(out, t.bid);
    // Keeps the float's bit pattern instead of converting its value: 1.5 is written as 3F C0 00
    // 00.
    put_be(out, std::bit_cast<std::uint32_t>(t.ask_volume));
    put_be(out, std::bit_cast<std::uint32_t>(t.bid_volume));
  }
  return out;
}

std::string lzma_alone(const std::string& raw, bool known_size) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 6) != 0) throw std::runtime_error("no LZMA preset");
  options.dict_size = 1u << 20;
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &options) != LZMA_OK) throw std::runtime_error("no LZMA encoder");
  s.next_in = reinterpret_cast<const std::uint8_t*>(raw.data());
  s.avail_in = raw.size();
  std::string out;
  char buf[4096];
  lzma_ret ret = LZMA_OK;
  while (ret == LZMA_OK) {
    s.next_out = reinterpret_cast<std::uint8_t*>(buf);
    s.avail_out = sizeof buf;
    ret = lzma_code(&s, LZMA_FINISH);
    // Runs for the final call too, so the bytes that come with LZMA_STREAM_END are kept.
    out.append(buf, sizeof buf - s.avail_out);
  }
  lzma_end(&s);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("LZMA encoding failed");
  if (known_size) {
    // The encoder writes the size as unknown, so it is patched in afterwards. It fills header
    // bytes 5 to 12, after one properties byte and four of dictionary size, low byte first: 300
    // becomes 2C 01 and six zeros.
    std::uint64_t size = raw.size();
    for (int i = 5; i < 13; ++i, size >>= 8)
      out[static_cast<std::size_t>(i)] = static_cast<char>(size & 0xFF);
  }
  return out;
}

std::string hour_file(const std::vector<FeedTick>& ticks, bool known_size) {
  return lzma_alone(feed_records(ticks), known_size);
}

std::string candle_records(const std::vector<FeedCandle>& candles) {
  std::string out;
  for (const FeedCandle& c : candles) {
    // The close comes straight after the open, before low and high; readers of the file depend on
    // this order.
    for (const std::uint32_t v : {c.seconds, c.open, c.close, c.low, c.high}) put_be(out, v);
    put_be(out, std::bit_cast<std::uint32_t>(c.volume));
  }
  return out;
}

std::string day_file(const std::vector<FeedCandle>& candles, bool known_size) {
  return lzma_alone(candle_records(candles), known_size);
}

}  // namespace tolmar::test
