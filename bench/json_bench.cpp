// How the back end's JSON keeps up with a large body: sealing a challenge of
// a year of trades (about 359 KB) against reading the same body and
// refusing it, in the same run.
//
//   build/.../bench/json_bench --benchmark_repetitions=5
//
// BM_SealAgainstRefusal times, in each iteration, one read of the body as
// the pipeline reads it followed by the seal (write, cipher, base64), and
// one read of the same body whose dates run backwards, which the seal
// refuses before writing anything. "seal_vs_refusal" is the first as a
// multiple of the second; "MB_per_s_read" is the speed of reading alone.
// BM_Read and BM_Write time the reader and the writer on their own.
// BM_WideObject reads one object of 50,000 members and one of 200,000
// (1.2 and 4.9 MB); "wide_vs_narrow" is the second's time over the first's,
// about 4 where reading grows with the members, 16 where with their square.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/challenges/challenge.hpp"
#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"
#include "app/server/server.hpp"

namespace {
using tolmar::json;
namespace jsonio = tolmar::jsonio;

// A year of trades, a few a day, as the page puts them in a challenge.
std::string year_of_trades(bool forwards) {
  json trades = json::array();
  for (int i = 0; i < 1700; ++i) {
    const long long open = 1704067200LL + i * 18000LL;
    trades.push_back({{"symbol", "EURUSD"},
                      {"side", i % 3 ? "buy" : "sell"},
                      {"lots", 0.1 + (i % 7) * 0.05},
                      {"open", 1.08123 + (i % 97) * 1e-4},
                      {"close", 1.08456 - (i % 89) * 1e-4},
                      {"openTime", open},
                      {"closeTime", open + 3600 + i % 600},
                      {"profit", (i % 13 - 6) * 12.34},
                      {"reason", i % 2 ? "tp" : "sl"},
                      {"tag", i % 5 ? "" : "breakout"},
                      {"note", i % 4 ? "" : "waited for the retest — held through the news"}});
  }
  json body = {{"symbol", "EURUSD"},
               {"from", forwards ? 1704067200 : 1735689600},
               {"to", forwards ? 1735689600 : 1704067200},
               {"author", "Trader"},
               {"title", "A year of EURUSD"},
               {"settings", {{"balance", 10000}, {"leverage", 100}, {"tf", "M15"}}},
               {"rules", {{"dailyLoss", 0.05}, {"maxLoss", 0.1}}},
               {"runs", json::array({{{"who", "Trader"}, {"trades", trades}}})}};
  // As the page sends it: compact, text as it stands.
  return jsonio::dump(body, {-1, ",", ":", false});
}

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SealAgainstRefusal(benchmark::State& state) {
  const std::string sealed_body = year_of_trades(true);
  const std::string refused_body = year_of_trades(false);
  double seal = 0, refusal = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const json body = tolmar::server::detail::parse_body(sealed_body);
    benchmark::DoNotOptimize(tolmar::challenge::make(body));
    seal += since(start);

    start = std::chrono::steady_clock::now();
    try {
      tolmar::challenge::make(tolmar::server::detail::parse_body(refused_body));
    } catch (const tolmar::Refusal&) {
    }
    refusal += since(start);
  }
  state.counters["body_KB"] = static_cast<double>(sealed_body.size()) / 1000;
  state.counters["seal_vs_refusal"] = seal / refusal;
  state.counters["MB_per_s_read"] =
      static_cast<double>(refused_body.size()) * static_cast<double>(state.iterations()) / refusal / 1e6;
}
BENCHMARK(BM_SealAgainstRefusal)->Unit(benchmark::kMillisecond);

void BM_Read(benchmark::State& state) {
  const std::string text = year_of_trades(true);
  for (auto _ : state) benchmark::DoNotOptimize(jsonio::parse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);

void BM_Write(benchmark::State& state) {
  const json value = *jsonio::parse(year_of_trades(true));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string out = jsonio::dump(value, jsonio::LINE);
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);

// One object of `members` members, each an empty object, as a listing of
// one instrument per name would hold them.
std::string wide_object(int members) {
  std::string text = "{";
  for (int i = 0; i < members; ++i)
    text += (i ? ",\"EURUSD" : "\"EURUSD") + std::to_string(i) + "\":{}";
  return text + "}";
}

void BM_WideObject(benchmark::State& state) {
  const std::string narrow = wide_object(50'000);
  const std::string wide = wide_object(200'000);
  double narrow_s = 0, wide_s = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(jsonio::parse(narrow));
    narrow_s += since(start);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(jsonio::parse(wide));
    wide_s += since(start);
  }
  state.counters["narrow_ms"] = narrow_s * 1000 / static_cast<double>(state.iterations());
  state.counters["wide_ms"] = wide_s * 1000 / static_cast<double>(state.iterations());
  state.counters["wide_vs_narrow"] = wide_s / narrow_s;
}
BENCHMARK(BM_WideObject)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
