// How fast /api/bars serves over loopback, against the fastest the machine
// moves the same bytes: a bare loopback transfer in the same run (a plain
// socket in this program that reads a request head and writes a minimal
// HTTP head and the bytes, on a kept-alive connection, read by the same
// client as the route). Reading the same bytes from the bar file is kept as
// a second baseline. Three answers: 10 H4 bars (a round trip), a year of H1
// (the whole H1 file of a year of minutes) and 200,000 M1 records (the most
// one answer holds); and the head alone of the last (HEAD, which reads the
// records to count them), against a bare answer of a head alone.
//
//   build/.../bench/bars_bench
//
// The same round trip is timed once more as the product serves it, with no
// QUORVANT_DATA set: the store folder then comes from config.json; and once
// more with no store folder in config.json either, when it is searched for.
//
// Each benchmark prints requests/s and bytes/s of the route, "vs_bare": the
// route's time as a multiple of the bare transfer's (1 would be as fast as
// the socket alone), "vs_file_and_bare": the route's time as a multiple of
// the file read's and the bare transfer's together (what the route cannot
// do without: read the bytes and move them), and "req_vs_file" /
// "bytes_vs_file": the route's speed as a fraction of the file read's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/file_seen.hpp"
#include "app/profile/paths.hpp"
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
    // The settings a product run keeps, the store folder among them, for
    // the product's round trip.
    tolmar::json prefs = tolmar::json::object();
    for (int i = 0; i < 40; ++i) prefs["chart.setting." + std::to_string(i)] = "value " + std::to_string(i);
    tolmar::json config = tolmar::paths::read_config();
    config["language"] = "en";
    config["theme"] = "dark";
    config["window_box"] = {{"x", 40}, {"y", 40}, {"width", 1400}, {"height", 900}};
    config["prefs"] = std::move(prefs);
    config["data_dir"] = tolmar::paths::data_dir();
    tolmar::paths::write_config(config);
    // The files as a running program meets them: written a while ago, not a
    // moment before the first request (what is read of a file is only kept
    // once its times are old enough to tell a later change by).
    const auto written = std::chrono::steady_clock::now();
    const double wait = tolmar::platform::RACY_SECONDS + 0.5 - seconds_since(written);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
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

// The physical limit: one kept-alive loopback connection on which every
// request head is answered with a minimal HTTP head and `body`, written in
// one piece. Nothing is parsed, checked or read from a file.
class BareServer {
 public:
  explicit BareServer(const std::string& body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(addr.sin_port);
    answer_ =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    thread_ = std::thread([this] { serve(); });
  }
  ~BareServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    const int fd = ::accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string in;
    char buf[8192];
    for (;;) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      for (std::size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
        in.erase(0, end + 4);
        if (!send_answer(fd)) break;
      }
    }
    ::close(fd);
  }
  bool send_answer(int fd) {
    for (std::string_view left = answer_; !left.empty();) {
      const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
      if (n < 0) return false;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  std::string answer_;  // the head and the body, in one piece
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

std::string request_for(const std::string& target, int port, const std::string& key,
                        const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Tolmar-Key: " + key + "\r\n\r\n";
}

// The time of one request and its whole answer on `client`; negative when the
// answer was not a 200 of `size` bytes (a head alone: no bytes).
double one_answer(tolmar::test::RawClient& client, const std::string& request, std::size_t size,
                  bool head_only = false) {
  const auto start = std::chrono::steady_clock::now();
  client.send(request);
  const auto answer = client.answer(30, head_only);
  const double took = seconds_since(start);
  if (!answer || answer->status != 200 || answer->body.size() != (head_only ? 0 : size)) return -1;
  return took;
}

void serve_bars(benchmark::State& state, const std::string& tf, std::int64_t limit,
                bool head_only = false) {
  Stage& s = stage();
  const std::string target = "/api/bars?symbol=EURUSD&tf=" + tf + "&limit=" + std::to_string(limit);
  const std::string method = head_only ? "HEAD" : "GET";
  const std::string request = request_for(target, s.server->port(), s.key, method);
  const std::string path = tolmar::store::bar_path("EURUSD", tf);
  const std::string bytes = read_tail(path, limit);
  // A head alone is measured against a bare answer of a head alone.
  BareServer bare(head_only ? std::string() : bytes);
  const std::string bare_request = request_for(target, bare.port(), s.key);
  tolmar::test::RawClient client(s.server->port());  // one connection, kept alive
  tolmar::test::RawClient bare_client(bare.port());  // and one to the bare socket
  double route_total = 0, bare_total = 0, file_total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string read = read_tail(path, limit);
    file_total += seconds_since(start);
    benchmark::DoNotOptimize(read.data());
    const double plain = one_answer(bare_client, bare_request, head_only ? 0 : bytes.size());
    const double took = one_answer(client, request, bytes.size(), head_only);
    if (plain < 0 || took < 0) {
      state.SkipWithError("the route did not answer the file's bytes");
      return;
    }
    bare_total += plain;
    route_total += took;
    state.SetIterationTime(took);
  }
  const double n = static_cast<double>(state.iterations());
  const double size = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
  state.counters["bars"] = static_cast<double>(bytes.size() / 28);
  state.counters["req_per_s"] = n / route_total;
  state.counters["bytes_per_s"] = n * size / route_total;
  state.counters["vs_bare"] = route_total / bare_total;
  state.counters["vs_file_and_bare"] = route_total / (file_total + bare_total);
  state.counters["req_vs_file"] = file_total / route_total;
  state.counters["bytes_vs_file"] = file_total / route_total;
}

void BM_BarsRoundTripH4(benchmark::State& state) { serve_bars(state, "H4", 10); }
void BM_BarsRoundTripH4Product(benchmark::State& state) {
  stage();  // its settings file written a while ago, as the product meets it
  const tolmar::test::ScopedEnv product("QUORVANT_DATA", std::nullopt);
  serve_bars(state, "H4", 10);
}
// And as a product run serves it with no store folder in its settings: the
// store is then searched for beside the program and under the profile, where
// it lies (here a link to the stage's store).
void BM_BarsRoundTripH4Searched(benchmark::State& state) {
  static const bool unset = [] {
    stage();
    std::filesystem::create_symlink(tolmar::paths::data_dir(),
                                    tolmar::paths::profile_root() + "/cache");
    tolmar::json config = tolmar::paths::read_config();
    config.erase("data_dir");
    tolmar::paths::write_config(config);
    std::this_thread::sleep_for(
        std::chrono::duration<double>(tolmar::platform::RACY_SECONDS + 0.5));
    return true;
  }();
  benchmark::DoNotOptimize(unset);
  const tolmar::test::ScopedEnv product("QUORVANT_DATA", std::nullopt);
  serve_bars(state, "H4", 10);
}
void BM_BarsYearOfH1(benchmark::State& state) { serve_bars(state, "H1", 24 * 366); }
void BM_BarsMostM1(benchmark::State& state) { serve_bars(state, "M1", MOST); }
void BM_BarsMostM1Head(benchmark::State& state) { serve_bars(state, "M1", MOST, true); }

BENCHMARK(BM_BarsRoundTripH4)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsRoundTripH4Product)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsRoundTripH4Searched)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsYearOfH1)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsMostM1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BarsMostM1Head)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
