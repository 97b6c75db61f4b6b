// How fast the store writes a year of minute bars, against a plain
// sequential write of the same bytes in the same run (and against that write
// forced to the disk, since a bar write syncs before its rename).
//
//   build/.../bench/store_bench
//
// The counters "vs_plain" and "vs_plain_synced" are the bar write's time as
// a multiple of the plain write's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "bench/year_of_minutes.hpp"

namespace {
namespace fs = std::filesystem;
using tolmar::bench::year_of_minutes;
using tolmar::store::BAR;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double plain_write(const std::string& path, std::string_view bytes, bool sync) {
  const auto start = std::chrono::steady_clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  tolmar::paths::detail::write_all(fd, bytes, path);
  if (sync) ::fsync(fd);
  ::close(fd);
  return seconds_since(start);
}

void BM_WriteYearOfMinutes(benchmark::State& state) {
  const std::vector<BAR>& bars = year_of_minutes();
  const std::string_view bytes = tolmar::store::bytes_of(std::span(bars));
  const std::string target = tolmar::store::bar_path("EURUSD", "M1");
  const std::string plain = tolmar::paths::data_dir() + "/plain.bin";
  fs::create_directories(tolmar::paths::data_dir());
  double store_total = 0, plain_total = 0, synced_total = 0;
  for (auto _ : state) {
    plain_total += plain_write(plain, bytes, false);
    synced_total += plain_write(plain, bytes, true);
    const auto start = std::chrono::steady_clock::now();
    tolmar::store::detail::write_bars(target, bars, "EURUSD");
    const double took = seconds_since(start);
    store_total += took;
    state.SetIterationTime(took);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["bars"] = static_cast<double>(bars.size());
  state.counters["vs_plain"] = store_total / plain_total;
  state.counters["vs_plain_synced"] = store_total / synced_total;
}
BENCHMARK(BM_WriteYearOfMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return tolmar::bench::run_in_temp_store(argc, argv); }
