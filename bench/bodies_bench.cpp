// What many large bodies at once do to the process's memory: 50 keyed
// clients each send a 16 MiB body at the same moment, over loopback, to a
// route that reads and parses it whole (the challenge route, whose body runs
// backwards and is refused before anything is sealed) and to a document
// route, whose limit refuses it from its Content-Length.
//
//   build/.../bench/bodies_bench
//
// Each benchmark reports the process's resident memory in MB: "rss_before"
// at the start, "rss_peak" (the kernel's high-water mark, reset before the
// clients start) and "rss_after" a moment after the last answer, with
// "peak_over_before" the growth at the peak. The clients share one copy of
// the body, so what grows is the server's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/routes/routes.hpp"
#include "app/server/server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace {
using tolmar::server::Handler;

constexpr int CLIENTS = 50;

// A line of /proc/self/status ("VmRSS", "VmHWM") in MB.
double status_mb(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stod(line.substr(name.size() + 1)) / 1024;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Stage {
  tolmar::test::TempProfile profile;
  tolmar::test::RoutedServer server;
};
Stage& stage() {
  static Stage& s = *new Stage();
  return s;
}

void many_bodies(benchmark::State& state, const std::string& route) {
  Stage& s = stage();
  // A body of exactly 16 MiB that the route reads whole.
  std::string body = R"({"symbol": "EURUSD", "from": 2, "to": 1, "pad": ")";
  body.append(Handler::MAX_BODY - body.size() - 2, 'x').append("\"}");
  const std::string head = "POST /api/" + route + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server.port()) +
                           "\r\nX-Tolmar-Key: " + s.server.key() + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  for (auto _ : state) {
    const double before = status_mb("VmRSS");
    reset_peak();
    int answered = 0;
    {
      std::vector<std::jthread> clients;
      std::vector<int> got(CLIENTS, 0);
      for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] {
          tolmar::test::RawClient c(s.server.port());
          if (c.send(head)) c.send(body);
          const auto a = c.answer(600);
          got[i] = a && a->status >= 400 && a->status < 500 ? 1 : 0;
        });
      }
      clients.clear();
      for (const int g : got) answered += g;
    }
    const double peak = status_mb("VmHWM");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    state.counters["rss_before"] = before;
    state.counters["rss_peak"] = peak;
    state.counters["rss_after"] = status_mb("VmRSS");
    state.counters["peak_over_before"] = peak - before;
    state.counters["refused"] = answered;
  }
}

void BM_ReadWhole(benchmark::State& state) { many_bodies(state, "challenge"); }
BENCHMARK(BM_ReadWhole)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RefusedFromTheirLength(benchmark::State& state) { many_bodies(state, "diary"); }
BENCHMARK(BM_RefusedFromTheirLength)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
