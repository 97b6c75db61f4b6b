// How fast an export to MetaTrader writes three years of EURUSD minutes
// (read from the store in slices, written as CSV through the safe writer),
// against writes of the same CSV bytes in the same run: a plain write,
// unsynced and forced to the disk, and a durable write through the safe
// writer (temporary file, fsync, rename, folder fsync), which is the floor
// the export stands on.
//
//   build/.../bench/mt5_bench
//
// The counters "vs_plain", "vs_plain_synced" and "vs_durable" are the
// export's time as a multiple of each write's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/mt5/mt5.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "bench/year_of_minutes.hpp"

namespace {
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

double durable_write(const std::string& path, std::string_view bytes) {
  const auto start = std::chrono::steady_clock::now();
  tolmar::paths::write_bytes_aside(path, bytes);
  return seconds_since(start);
}

std::vector<BAR> three_years() {
  const std::vector<BAR>& year = tolmar::bench::year_of_minutes();
  std::vector<BAR> out;
  out.reserve(year.size() * 3);
  for (std::uint32_t y = 0; y < 3; ++y) {
    for (BAR b : year) {
      b.t += y * 365u * 86400u;
      out.push_back(b);
    }
  }
  return out;
}

void BM_ExportThreeYears(benchmark::State& state) {
  const std::vector<BAR> bars = three_years();
  std::filesystem::create_directories(tolmar::store::sym_dir("EURUSD"));
  tolmar::store::detail::write_bars(tolmar::store::bar_path("EURUSD", "M1"), bars, "EURUSD");
  const std::string plain = tolmar::paths::data_dir() + "/plain.csv";
  const std::string durable = tolmar::paths::data_dir() + "/durable.csv";
  double export_total = 0, plain_total = 0, synced_total = 0, durable_total = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const tolmar::json got = tolmar::mt5::export_bars("EURUSD");
    const double took = seconds_since(start);
    export_total += took;
    state.SetIterationTime(took);
    const std::string csv = tolmar::paths::read_whole(got["dir"].get<std::string>() + "/" +
                                                      got["csv"].get<std::string>());
    bytes = static_cast<std::int64_t>(csv.size());
    plain_total += plain_write(plain, csv, false);
    synced_total += plain_write(plain, csv, true);
    durable_total += durable_write(durable, csv);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
  state.counters["bars"] = static_cast<double>(bars.size());
  state.counters["vs_plain"] = export_total / plain_total;
  state.counters["vs_plain_synced"] = export_total / synced_total;
  state.counters["vs_durable"] = export_total / durable_total;
}
BENCHMARK(BM_ExportThreeYears)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const tolmar::bench::TempStore store;  // a store of its own, removed at the end
  if (!store.ok()) return 1;
  // The profile, the settings and the export folder inside it too, never the real home.
  const std::string home = tolmar::paths::data_dir();
  for (const char* name : {"HOME", "LOCALAPPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    ::setenv(name, home.c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
