// The instrument list with every instrument offered by the history servers,
// timed against the list with nothing offered in the same run: the counter
// vs_none is how many times longer the full offer takes.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/routes/market.hpp"
#include "app/store/catalog.hpp"
#include "bench/year_of_minutes.hpp"

namespace {

using namespace tolmar;

// Gives each catalog instrument one entry keyed by its symbol. Only the symbol and the file name
// differ between entries, so the offer's size follows the catalog's.
server::Offer every_instrument() {
  server::Offer offer;
  for (const catalog::Instrument& inst : catalog::instruments()) {
    offer[inst.symbol] = {{"symbol", inst.symbol},
                          {"bytes", 52428800},
                          {"bars", 3000000},
                          {"first", 1262304000},
                          {"last", 1767225600},
                          {"ticks_from", 1577836800},
                          {"parts", json::array({{{"file", inst.symbol + "-2025.qvdata"}}})}};
  }
  return offer;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InstrumentList(benchmark::State& state) {
  // The default-made offer stays empty and serves as the baseline. Both offers are made before the
  // loop, so their building is in neither time.
  const server::Offer full = every_instrument(), none;
  double offered = 0, bare = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(server::detail::catalog_payload(full));
    const double took = seconds_since(start);
    offered += took;
    // Only the full offer's call is reported as the iteration's time; the empty one is timed
    // separately and reaches the counter alone.
    state.SetIterationTime(took);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(server::detail::catalog_payload(none));
    bare += seconds_since(start);
  }
  // A ratio of totals over all iterations: 30 ms offered against 10 ms bare gives 3.
  state.counters["vs_none"] = offered / bare;
}
BENCHMARK(BM_InstrumentList)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  // Must come before the benchmarks and outlive them, since its destructor removes the folder they
  // run in.
  const tolmar::bench::TempStore temp;
  if (!temp.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
