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
//
// The same for 50 clients each asking at once for the largest bars answer
// (200,000 minutes), each on a connection of its own that stays open after
// its answer, read and dropped as it comes: "rss_open" is what the
// connections' threads keep of their answers for the next one (at most
// platform::KEPT_MOST together), "rss_closed" what is left once they end.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/routes/routes.hpp"
#include "app/server/server.hpp"
#include "app/store/store.hpp"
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

constexpr std::int64_t MOST = 200000;

// A connection to the stage's server, kept open by its owner.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends `request` and reads its answer, dropping the bytes as they come;
// whether it was a 200 of `size` body bytes.
bool answered(int fd, const std::string& request, std::size_t size) {
  const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  if (sent != static_cast<ssize_t>(request.size())) return false;
  std::string head;
  std::size_t body = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (head.find("\r\n\r\n") == std::string::npos) {
      head.append(buf, static_cast<std::size_t>(n));
      const std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      body = head.size() - end - 4;
      head.resize(end + 4);
    } else {
      body += static_cast<std::size_t>(n);
    }
    if (body >= size) return body == size && head.starts_with("HTTP/1.1 200");
  }
}

void BM_LargestBarsAtOnce(benchmark::State& state) {
  Stage& s = stage();
  static const bool filled = [] {
    std::vector<tolmar::store::BAR> minutes;
    for (std::uint32_t i = 0; i < MOST; ++i) {
      const auto p = static_cast<std::int32_t>(108000 + (i * 7919u) % 500u);
      minutes.push_back({1704067200 + 60 * i, p, p + 5, p - 5, p + 1, 2, 1 + i % 90});
    }
    tolmar::store::merge_m1("EURUSD", minutes);
    return true;
  }();
  benchmark::DoNotOptimize(filled);
  const std::string request = "GET /api/bars?symbol=EURUSD&tf=M1&limit=" + std::to_string(MOST) +
                              " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.server.port()) +
                              "\r\nX-Tolmar-Key: " + s.server.key() + "\r\n\r\n";
  const std::size_t size = MOST * sizeof(tolmar::store::BAR);
  for (auto _ : state) {
    const double before = status_mb("VmRSS");
    std::vector<int> fds;
    for (int i = 0; i < CLIENTS; ++i) fds.push_back(connect_to(s.server.port()));
    reset_peak();
    std::vector<int> got(CLIENTS, 0);
    {
      std::vector<std::jthread> clients;
      for (int i = 0; i < CLIENTS; ++i) {
        clients.emplace_back([&, i] { got[i] = fds[i] >= 0 && answered(fds[i], request, size); });
      }
    }
    const double peak = status_mb("VmHWM");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double open = status_mb("VmRSS");
    for (const int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int all = 0;
    for (const int g : got) all += g;
    state.counters["rss_before"] = before;
    state.counters["rss_peak"] = peak;
    state.counters["rss_open"] = open;
    state.counters["rss_closed"] = status_mb("VmRSS");
    state.counters["answered"] = all;
  }
}
BENCHMARK(BM_LargestBarsAtOnce)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
