// Files of the tick feed made by the tests, packed as LZMA-alone the way the
// feed publishes them: hour files of 20-byte big-endian records
// (milliseconds into the hour, ask, bid, two volumes), and day files of
// 24-byte candles (seconds into the day, open, close, low, high, volume).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolmar::test {

// One record as the feed writes it: prices in the feed's own integers.
struct FeedTick {
  std::uint32_t ms;
  std::uint32_t ask, bid;
  float ask_volume = 1.5f, bid_volume = 2.25f;
};

// The decompressed records.
std::string feed_records(const std::vector<FeedTick>& ticks);
// `raw` packed as LZMA-alone. With `known_size` the header carries the
// uncompressed size, as the feed's own files do; without it the size is
// all FF and an end marker closes the stream.
std::string lzma_alone(const std::string& raw, bool known_size = true);
// Both at once: a whole hour file.
std::string hour_file(const std::vector<FeedTick>& ticks, bool known_size = true);

// One candle as the feed writes it, prices in its own integers.
struct FeedCandle {
  std::uint32_t seconds;
  std::uint32_t open, close, low, high;
  float volume = 1.0f;
};
std::string candle_records(const std::vector<FeedCandle>& candles);
// A whole day file of candles.
std::string day_file(const std::vector<FeedCandle>& candles, bool known_size = true);

}  // namespace tolmar::test
