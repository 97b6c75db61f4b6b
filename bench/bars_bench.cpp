// How fast /api/bars serves over loopback, against reading the same bytes
// from the bar file in the same run: a year of H1 (the whole H1 file of a
// year of minutes) and 200,000 M1 records (the most one answer holds).
//
//   build/.../bench/bars_bench
//
// Each benchmark prints requests/s and bytes/s of the route, and the same
// two as ratios to the file read ("req_vs_file", "bytes_vs_file": 1 would be
// as fast as the read alone).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/routes/routes.hpp"
#include "app/server/server.hpp"
#include "app/store/store.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/support.hpp"

namespace {
using tolmar::store::BAR;

constexpr std::uint32_t START = 1704067200;  // 2024-01-01
constexpr std::int64_t MOST = 200000;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The store and the server, made once for every benchmark of the run.
struct Stage {
  tolmar::test::TempProfile profile;
  std::unique_ptr<tolmar::test::LoopbackServer> server;
  std::string key;

  Stage() {
    std::vector<BAR> minutes;
    for (std::uint32_t i = 0; i < 365u * 1440u; ++i) {
      const auto p = static_cast<std::int32_t>(108000 + (i * 7919u) % 500u);
      minutes.push_back({START + 60 * i, p, p + 5, p - 5, p + 1, 2, 1 + i % 90});
    }
    tolmar::store::merge_m1("EURUSD", minutes);
    tolmar::store::refresh_meta("EURUSD");
    tolmar::server::install_routes();
    server = std::make_unique<tolmar::test::LoopbackServer>();
    key = tolmar::server::api_key();
  }
};
Stage& stage() {
  static Stage s;
  return s;
}

// The bytes of `records` records of a bar file ending at its end, read with
// one open and one read, as the route's reader would see them.
std::string read_tail(const std::string& path, std::int64_t records) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const off_t want = std::min<off_t>(size - size % 28, static_cast<off_t>(records) * 28);
  std::string out(static_cast<std::size_t>(want), '\0');
  const ssize_t got = ::pread(fd, out.data(), out.size(), size - size % 28 - want);
  ::close(fd);
  if (got != want) throw std::runtime_error("short read of " + path);
  return out;
}

void serve_bars(benchmark::State& state, const std::string& tf, std::int64_t limit) {
  Stage& s = stage();
  const std::string target = "/api/bars?symbol=EURUSD&tf=" + tf + "&limit=" + std::to_string(limit);
  const std::string request = "GET " + target +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server->port()) +
                              "\r\nX-Tolmar-Key: " + s.key + "\r\n\r\n";
  const std::string path = tolmar::store::bar_path("EURUSD", tf);
  tolmar::test::RawClient client(s.server->port());  // one connection, kept alive
  double route_total = 0, file_total = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string read = read_tail(path, limit);
    file_total += seconds_since(start);
    start = std::chrono::steady_clock::now();
    client.send(request);
    const auto answer = client.answer(30);
    const double took = seconds_since(start);
    if (!answer || answer->status != 200 || answer->body.size() != read.size()) {
      state.SkipWithError("the route did not answer the file's bytes");
      return;
    }
    route_total += took;
    bytes = answer->body.size();
    state.SetIterationTime(took);
  }
  const double n = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes));
  state.counters["bars"] = static_cast<double>(bytes / 28);
  state.counters["req_per_s"] = n / route_total;
  state.counters["bytes_per_s"] = n * static_cast<double>(bytes) / route_total;
  state.counters["req_vs_file"] = (n / route_total) / (n / file_total);
  state.counters["bytes_vs_file"] = (n * static_cast<double>(bytes) / route_total) /
                                    (n * static_cast<double>(bytes) / file_total);
}

void BM_BarsYearOfH1(benchmark::State& state) { serve_bars(state, "H1", 24 * 366); }
void BM_BarsMostM1(benchmark::State& state) { serve_bars(state, "M1", MOST); }

BENCHMARK(BM_BarsYearOfH1)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsMostM1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
