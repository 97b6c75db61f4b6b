// How fast a year of each public source is decoded and stored: the source's
// archives of one year, synthesised to its known layout and put on disk,
// read back, decoded by the source's reader and merged into a temporary
// store (store::merge_m1, then store::refresh_meta), as a download does once
// the bytes have arrived.
//
//   build/.../bench/sources_bench
//
// The counters are that time as a multiple of two baselines measured in the
// same run on the same files:
//   vs_read  reading the archive bytes from the disk;
//   vs_bare  reading them, decompressing them (inflate, or LZMA), and one
//            synced write of as many bar records as the files hold minutes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <lzma.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/core/dates.hpp"
#include "app/core/zip.hpp"
#include "app/profile/paths.hpp"
#include "app/sources/archive.hpp"
#include "app/sources/binance.hpp"
#include "app/sources/dukascopy.hpp"
#include "app/sources/histdata.hpp"
#include "app/store/store.hpp"
#include "bench/year_of_minutes.hpp"

namespace {
namespace fs = std::filesystem;
using namespace tolmar;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before anything reads it back.
void spill(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Encodes in a single lzma_code call, so the output buffer must hold the whole result at once: the
// raw size plus 64 KiB of room for input that hardly shrinks. The string is then cut to the bytes
// really written, and the encoder is freed before the result is checked, so a failed encoding
// releases it too.
std::string lzma_alone(const std::string& raw) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&s, &options) != LZMA_OK) throw std::runtime_error("no LZMA encoder");
  s.next_in = reinterpret_cast<const std::uint8_t*>(raw.data());
  s.avail_in = raw.size();
  std::string out(raw.size() + 65536, '\0');
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
  out.resize(out.size() - s.avail_out);
  lzma_end(&s);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("LZMA encoding failed");
  return out;
}

// Most significant byte first, whatever the machine's own order: 0x01020304 is appended as 01 02
// 03 04.
void put_be(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A repeatable price in whole points, from 108000 to 108499 for minutes from 0 up. Minute 1 gives
// 7919 % 500 = 419, so 108419; minute 2 gives 108338. Neighbouring minutes differ widely, and the
// pattern repeats after 500 minutes.
std::int32_t price_at(std::int64_t minute) {
  return static_cast<std::int32_t>(108000 + (minute * 7919) % 500);
}

// One source's year on disk, and how its bytes become bars.
struct Year {
  std::string symbol;
  std::vector<std::string> files;
  // Counts distinct minutes, not records: a bid and an ask candle of the same minute count once.
  // It sizes the bare write and the reserve before decoding.
  std::size_t minutes = 0;
  // The bare decompression of one file.
  std::function<std::string(const std::string&)> unpack;
  // The reader's decoding of one file.
  std::function<std::vector<store::BAR>(const std::string&, const std::string&)> decode;
};

std::string folder_for(const std::string& name) {
  const fs::path dir = fs::path(paths::data_dir()).parent_path() / ("files-" + name);
  fs::create_directories(dir);
  return dir.string();
}

const Year& histdata_year() {
  // Built once, on the first call, and kept for the whole program; later calls return the same
  // files and readers.
  static const Year year = [] {
    Year y;
    y.symbol = "EURUSD";
    std::string csv;
    char row[96];
    for (std::int64_t t = dates::to_unix({2023, 1, 1}); t < dates::to_unix({2024, 1, 1}); t += 60) {
      const int day = dates::weekday(dates::from_unix(static_cast<double>(t)));
      // Leaves one gap of 48 hours a week: 7 hours of day 5, all of day 6 and 17 hours of day 0.
      // Skipped minutes get no row and are not counted in minutes.
      if (day == 6 || (day == 0 && t % 86400 < 17 * 3600) || (day == 5 && t % 86400 >= 17 * 3600)) {
        continue;
      }
      const dates::Date d = dates::from_unix(static_cast<double>(t));
      // 108419 points become 1.08419. The reader below is given the same 0.00001, and the two must
      // stay equal for the prices to come back as the same points.
      const double p = price_at(t / 60) * 0.00001;
      std::snprintf(row, sizeof row, "%04d%02d%02d %02d%02d00;%.6f;%.6f;%.6f;%.6f;0\n", d.year,
                    d.month, d.day, static_cast<int>(t % 86400 / 3600),
                    static_cast<int>(t % 3600 / 60), p, p + 0.00005, p - 0.00005, p + 0.00001);
      csv += row;
      ++y.minutes;
    }
    zip::Writer w;
    w.add("DAT_ASCII_EURUSD_M1_2023.csv", csv);
    const std::string path = folder_for("histdata") + "/HISTDATA_COM_ASCII_EURUSD_M12023.zip";
    spill(path, w.finish());
    y.files = {path};
    // The member name must match the one added above, because the result of read is dereferenced
    // without a test.
    y.unpack = [](const std::string& bytes) {
      return *zip::Reader(bytes).read("DAT_ASCII_EURUSD_M1_2023.csv");
    };
    y.decode = [](const std::string&, const std::string& bytes) {
      const std::string text = archive::csv_member(bytes, "DAT_ASCII_EURUSD_M1_2023.csv", "bench");
      return histdata::detail::read_csv(text, 0.00001, archive::Clock::eu, "bench");
    };
    return y;
  }();
  return year;
}

const Year& binance_year() {
  static const Year year = [] {
    Year y;
    y.symbol = "BTCUSD";
    const std::string dir = folder_for("binance");
    for (int month = 1; month <= 12; ++month) {
      char name[64];
      std::snprintf(name, sizeof name, "BTCUSDT-1m-2024-%02d", month);
      const std::int64_t from = dates::to_unix({2024, month, 1});
      // Month 13 does not exist, so December ends at the first of January of the next year. The
      // end is exclusive, and the twelve files meet without a gap or a repeated minute.
      const std::int64_t to =
          month == 12 ? dates::to_unix({2025, 1, 1}) : dates::to_unix({2024, month + 1, 1});
      std::string csv;
      char row[256];
      for (std::int64_t t = from; t < to; t += 60) {
        const double p = price_at(t / 60) * 0.01 + 40000;
        // Times are in milliseconds: a row opens at t * 1000 and closes 59999 later, one
        // millisecond before the next row opens.
        std::snprintf(
            row, sizeof row,
            "%lld,%.8f,%.8f,%.8f,%.8f,12.34500000,%lld,500000.12345678,%d,6.1,250000.5,0\n",
            static_cast<long long>(t * 1000), p, p + 5, p - 5, p + 1,
            static_cast<long long>(t * 1000 + 59999), static_cast<int>(t / 60 % 900));
        csv += row;
        ++y.minutes;
      }
      zip::Writer w;
      w.add(std::string(name) + ".csv", csv);
      y.files.push_back(dir + "/" + name + ".zip");
      spill(y.files.back(), w.finish());
    }
    // Gets only the bytes, not the path, so it takes the first member by position; each archive
    // here holds just one. The decoder below works the name out from the path instead.
    y.unpack = [](const std::string& bytes) {
      const zip::Reader r(bytes);
      return *r.read(r.names().front());
    };
    y.decode = [](const std::string& path, const std::string& bytes) {
      const std::string text =
          archive::csv_member(bytes, binance::detail::member_of(path), "bench");
      return binance::detail::read_klines(text, 0.01, "bench");
    };
    return y;
  }();
  return year;
}

const Year& dukascopy_year() {
  static const Year year = [] {
    Year y;
    y.symbol = "US30";
    const std::string dir = folder_for("dukascopy");
    for (const dates::Date& day : dukascopy::days_in({2024, 1, 1}, {2024, 12, 31})) {
      const std::int64_t start = dates::to_unix(day);
      for (const char* side : {"BID", "ASK"}) {
        std::string raw;
        // Each record is six 4-byte fields: seconds since midnight, four prices and a volume. A
        // day is 1440 records of 24 bytes, 34560 bytes before compression.
        for (std::uint32_t s = 0; s < 86400; s += 60) {
          // The ask lies 2 points above the bid in every minute. For price_at of 108419 the bid is
          // 4336760 and the ask 4336762.
          const auto p = static_cast<std::uint32_t>(price_at((start + s) / 60) * 40 +
                                                    (side[0] == 'A' ? 2 : 0));
          put_be(raw, s);
          // The order is open, close, low, high, not the usual open, high, low, close: p - 3 is
          // the lowest and p + 4 the highest.
          for (const std::uint32_t v : {p, p + 1, p - 3, p + 4}) put_be(raw, v);
          // The float's bit pattern goes out as an integer, so it gets the same byte order: 1.5f
          // is 0x3FC00000, written 3F C0 00 00.
          put_be(raw, std::bit_cast<std::uint32_t>(1.5f));
        }
        const std::string path = dir + "/" + dates::iso(day) + "-" + side + ".bi5";
        spill(path, lzma_alone(raw));
        y.files.push_back(path);
      }
      y.minutes += 1440;
    }
    y.unpack = [](const std::string& bytes) {
      return dukascopy::detail::unpack(bytes, dukascopy::MOST_DAY_BYTES,
                                       dukascopy::detail::CANDLE_FILE);
    };
    // The bid file of a day, with the ask file beside it.
    y.decode = [](const std::string& path, const std::string& bytes) -> std::vector<store::BAR> {
      // An ask file yields no bars of its own, as its day was made with the bid file. Its bytes
      // are still read by the caller, so the timed work reads each ask file twice, while the
      // baselines read it once.
      if (path.ends_with("-ASK.bi5")) return {};
      std::string ask_path = path;
      // The last seven characters are "BID.bi5"; replacing the first three of them leaves the date
      // and the extension alone.
      ask_path.replace(ask_path.size() - 7, 3, "ASK");
      const auto candles = [](const std::string& b) {
        return dukascopy::detail::read_candles(dukascopy::detail::unpack(
            b, dukascopy::MOST_DAY_BYTES, dukascopy::detail::CANDLE_FILE));
      };
      const std::string name = fs::path(path).filename().string();
      // File names start with the ISO date, ten characters long, as in 2024-03-05-BID.bi5. The
      // candles hold only seconds within the day, so the date must come from here.
      const auto day = *dates::parse_iso(name.substr(0, 10));
      return dukascopy::detail::day_bars(candles(bytes), candles(slurp(ask_path)),
                                         dates::to_unix(day), 0.001, 1000);
    };
    return y;
  }();
  return year;
}

double read_all(const Year& y) {
  const auto start = Clock::now();
  std::size_t bytes = 0;
  for (const std::string& f : y.files) bytes += slurp(f).size();
  benchmark::DoNotOptimize(bytes);
  return seconds_since(start);
}

double bare(const Year& y) {
  const auto start = Clock::now();
  std::size_t out = 0;
  for (const std::string& f : y.files) out += y.unpack(slurp(f)).size();
  benchmark::DoNotOptimize(out);
  // The content does not matter, only the length: one bar record for each minute. Filling the
  // string and the fsync below both fall inside the measured time.
  const std::string records(y.minutes * sizeof(store::BAR), '\x01');
  const std::string path = fs::path(paths::data_dir()).parent_path() / "bare.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  paths::detail::write_all(fd, records, path);
  ::fsync(fd);
  ::close(fd);
  return seconds_since(start);
}

double decode_and_store(const Year& y) {
  std::error_code ec;
  // Done before the clock starts, so that each pass merges into a store without the last pass's
  // folder for this symbol and the removal is not timed.
  fs::remove_all(store::sym_dir(y.symbol), ec);
  const auto start = Clock::now();
  std::vector<store::BAR> bars;
  bars.reserve(y.minutes);
  for (const std::string& f : y.files) {
    const std::vector<store::BAR> got = y.decode(f, slurp(f));
    bars.insert(bars.end(), got.begin(), got.end());
  }
  // The bars of all files are gathered first and merged in one call, so the time holds a single
  // merge, not one for each file.
  store::merge_m1(y.symbol, bars);
  store::refresh_meta(y.symbol);
  return seconds_since(start);
}

// Runs both baselines once for every timed pass, so the totals cover equal numbers of passes and
// divide directly. Only the decoding and storing is reported as the iteration's time.
void run(benchmark::State& state, const Year& y) {
  double full = 0, read = 0, plain = 0;
  for (auto _ : state) {
    read += read_all(y);
    plain += bare(y);
    const double took = decode_and_store(y);
    full += took;
    state.SetIterationTime(took);
  }
  state.counters["minutes"] = static_cast<double>(y.minutes);
  state.counters["files"] = static_cast<double>(y.files.size());
  state.counters["vs_read"] = full / read;
  state.counters["vs_bare"] = full / plain;
}

// The year is made while the argument is evaluated, before run starts its loop, so writing the
// archives is not measured.
void BM_HistdataYear(benchmark::State& state) { run(state, histdata_year()); }
void BM_BinanceYear(benchmark::State& state) { run(state, binance_year()); }
void BM_DukascopyYear(benchmark::State& state) { run(state, dukascopy_year()); }
BENCHMARK(BM_HistdataYear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BinanceYear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DukascopyYear)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

// The years are built lazily inside the benchmarks, and so after the temporary store has set
// QUORVANT_DATA. Building them as globals would ask for the data folder too early.
int main(int argc, char** argv) { return tolmar::bench::run_in_temp_store(argc, argv); }
