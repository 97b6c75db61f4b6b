// How long the roll-up of a year of minute bars into every derived timeframe
// takes, against reading the same minute file once in the same run.
//
//   build/.../bench/rollup_bench
//
// "vs_read" is the roll-up's time as a multiple of one read of M1.bin: for
// BM_RollUpYear the seven roll-ups in memory (store::roll_up), for BM_RebuildYear the whole
// rebuild of the seven files (roll-ups and writes, each forced to the disk).
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/store/store.hpp"
#include "bench/year_of_minutes.hpp"

namespace {
using tolmar::store::BAR;
namespace store = tolmar::store;

constexpr const char* SYMBOL = "EURUSD";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double read_once() {
  const auto start = std::chrono::steady_clock::now();
  const std::vector<BAR> m1 = store::load(SYMBOL, "M1");
  benchmark::DoNotOptimize(m1.data());
  return seconds_since(start);
}

void put_year() {
  const std::vector<BAR>& bars = tolmar::bench::year_of_minutes();
  store::detail::write_bars(store::bar_path(SYMBOL, "M1"), bars, SYMBOL);
}

void BM_RollUpYear(benchmark::State& state) {
  put_year();
  const std::vector<BAR> m1 = store::load(SYMBOL, "M1");
  const std::int64_t shift = store::week_shift(SYMBOL);
  double rolled = 0, read = 0;
  for (auto _ : state) {
    read += read_once();
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::vector<BAR>> out = store::roll_up(m1, shift);
    benchmark::DoNotOptimize(out.data());
    const double took = seconds_since(start);
    rolled += took;
    state.SetIterationTime(took);
  }
  state.counters["bars"] = static_cast<double>(m1.size());
  state.counters["vs_read"] = rolled / read;
}
BENCHMARK(BM_RollUpYear)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RebuildYear(benchmark::State& state) {
  put_year();
  const std::vector<BAR> m1 = store::load(SYMBOL, "M1");
  double rebuilt = 0, read = 0;
  for (auto _ : state) {
    read += read_once();
    const auto start = std::chrono::steady_clock::now();
    const store::Counts counts = store::rebuild_timeframes(SYMBOL, m1);
    benchmark::DoNotOptimize(counts.data());
    const double took = seconds_since(start);
    rebuilt += took;
    state.SetIterationTime(took);
  }
  state.counters["vs_read"] = rebuilt / read;
}
BENCHMARK(BM_RebuildYear)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const tolmar::bench::TempStore temp;  // a store of its own, removed at the end
  if (!temp.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
