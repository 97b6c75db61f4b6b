// How fast /api/bars serves over loopback, against the fastest the machine
// moves the same bytes: a bare loopback transfer in the same run (a plain
// socket in this program that reads a request head and writes a minimal
// HTTP head and the bytes, on a kept-alive connection, read by the same
// client as the route). Reading the same bytes from the bar file is kept as
// a second baseline. Every case and floor is read by the same reader, into
// room it keeps, so no case pays the allocator for its answer's bytes and
// another not. Three answers: 10 H4 bars (a round trip), a year of H1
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
// The same answers once more from the product copy run as its own process,
// as a trader runs it (the *OwnProcess cases): scripts/build-product builds
// it (or TOLMAR_PRODUCT names it), started windowless on a profile of its
// own whose settings name the stage's store; without it those cases say so
// and are skipped.
//
// BM_BarsStalledReadersOwnProcess (with TOLMAR_BENCH_STALLED=1 set only: it
// takes about 90 s) has 40 readers ask the product for the largest answer and then read 4 KiB
// every 5 s, and prints how long until the product had cut every one of
// them ("cut_s", by its threads, one a connection; "first_cut_s" the first), its resident memory
// before, at the most while they hang on and after ("rss_*_mb"), and the
// machine's TCP buffers the same way ("tcp_*_mb", from /proc/net/sockstat:
// every process's, so only a guide on a busy machine).
//
// Each benchmark prints requests/s and bytes/s of the route, "vs_bare": the
// route's time as a multiple of the bare transfer's (1 would be as fast as
// the socket alone), "vs_file_and_bare": the route's time as a multiple of
// the file read's and the bare transfer's together (what the route cannot
// do without: read the bytes and move them), "vs_sendfile": the route's time
// as a multiple of a server that does nothing but send the same bytes from
// the bar file with sendfile (the system's own floor for an answer from a
// file), and "req_vs_file" / "bytes_vs_file": the route's speed as a
// fraction of the file read's. The three answers of a round are asked in
// turn, each first as often as the others; "med_vs_*" are the same ratios
// of the rounds' medians, which a busy machine's stalls sway less.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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

extern char** environ;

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
    for (int i = 0; i < 40; ++i)
      prefs["chart.setting." + std::to_string(i)] = "value " + std::to_string(i);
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
// one piece. Nothing is parsed, checked or read from a file. Made with a
// file instead, the body is `length` bytes of it from `offset`, sent with
// sendfile after the head: the least a server can do to answer from a file.
class BareServer {
 public:
  explicit BareServer(const std::string& body) : answer_(head_for(body.size()) + body) { listen(); }
  BareServer(const std::string& path, off_t offset, std::size_t length)
      : answer_(head_for(length)), offset_(offset), length_(length) {
    file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_ < 0) throw std::runtime_error("cannot open " + path);
    listen();
  }
  ~BareServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
    if (file_ >= 0) ::close(file_);
  }
  int port() const { return port_; }

 private:
  static std::string head_for(std::size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
  void listen() {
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
    thread_ = std::thread([this] { serve(); });
  }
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
    const int more = file_ >= 0 && length_ > 0 ? MSG_MORE : 0;
    for (std::string_view left = answer_; !left.empty();) {
      const ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL | more);
      if (n < 0) return false;
      left.remove_prefix(static_cast<std::size_t>(n));
    }
    if (file_ < 0) return true;
    off_t at = offset_;
    for (std::size_t left = length_; left > 0;) {
      const ssize_t n = ::sendfile(fd, file_, &at, left);
      if (n <= 0) return false;
      left -= static_cast<std::size_t>(n);
    }
    return true;
  }

  std::string answer_;  // the head and the body, in one piece (the head alone with a file)
  int file_ = -1;
  off_t offset_ = 0;
  std::size_t length_ = 0;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The product copy as its own process, started once for the run on a
// profile of its own (settings naming the stage's store) and ended with it.
class Product {
 public:
  // The product's executable: TOLMAR_PRODUCT, else scripts/build-product's.
  static std::string executable() {
    if (const char* named = std::getenv("TOLMAR_PRODUCT"); named && *named) return named;
    return tolmar::paths::app_dir() + "/build/release/tolmar";
  }

  explicit Product(const std::string& store) {
    const std::string profile = base_ / "Quorvant";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(base_ / "xdg-runtime");
    std::filesystem::permissions(base_ / "xdg-runtime", std::filesystem::perms::owner_all);
    tolmar::json config = tolmar::json::object();
    config["language"] = "en";
    config["data_dir"] = store;
    std::ofstream(profile + "/config.json") << tolmar::jsonio::dump(config);
    // Its own environment, as a trader's: no setting of the tests' left over.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string_view v = *e;
      bool dropped = false;
      for (const char* name :
           {"HOME=", "LOCALAPPDATA=", "QUORVANT_", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=",
            "XDG_RUNTIME_DIR=", "DBUS_SESSION_BUS_ADDRESS="}) {
        if (v.starts_with(name)) dropped = true;
      }
      if (!dropped) env.emplace_back(v);
    }
    env.push_back("HOME=" + base_.path());
    env.push_back("LOCALAPPDATA=" + base_.path());
    env.push_back("XDG_DATA_HOME=" + (base_ / "xdg-data"));
    env.push_back("XDG_CONFIG_HOME=" + (base_ / "xdg-config"));
    env.push_back("XDG_RUNTIME_DIR=" + (base_ / "xdg-runtime"));
    env.push_back("DBUS_SESSION_BUS_ADDRESS=disabled:");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string exe = executable();
    std::string a0 = exe, a1 = "--no-window", a2 = "--port", a3 = "0";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    const std::string out = base_ / "out.txt";
    posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    const int rc = ::posix_spawn(&pid_, exe.c_str(), &files, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) throw std::runtime_error("cannot start " + exe + ": " + std::strerror(rc));
    // Up once its key file names its port.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      std::ifstream in(profile + "/window.key");
      std::string port;
      if (std::getline(in, key_) && std::getline(in, port) && !port.empty()) {
        port_ = std::stoi(port);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("the product did not start: see " + out);
  }
  ~Product() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }
  const std::string& key() const { return key_; }
  pid_t pid() const { return pid_; }

 private:
  tolmar::test::TempDir base_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string key_;
};

// The product, started at its first use; nothing when it is not built.
Product* product() {
  static std::unique_ptr<Product> p = []() -> std::unique_ptr<Product> {
    if (!std::filesystem::exists(Product::executable())) return nullptr;
    stage();
    return std::make_unique<Product>(tolmar::paths::data_dir());
  }();
  return p.get();
}

std::string request_for(const std::string& target, int port, const std::string& key,
                        const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nX-Tolmar-Key: " + key + "\r\n\r\n";
}

// The client of every case and floor alike: one kept-alive connection whose
// answers are received into room it keeps from answer to answer, so taking
// an answer costs each server's case the same work and no memory of its own
// (an answer's bytes made afresh each time would be mapped, faulted in and
// given back by the allocator or not, by where they fall in its heap: one
// case and not another).
class Reader {
 public:
  // Room for an answer of `most` bytes and its head, touched once here.
  Reader(int port, std::size_t most) : client_(port) { room_.resize(most + 65536); }
  // The time of one request and its whole answer; negative when the answer
  // was not a 200 of `size` bytes (a head alone: no bytes).
  double one_answer(const std::string& request, std::size_t size, bool head_only = false) {
    const auto start = std::chrono::steady_clock::now();
    if (!client_.send(request)) return -1;
    std::size_t got = 0, head_end = std::string::npos;
    std::size_t length = 0;
    while (head_end == std::string::npos) {
      if (!take(got)) return -1;
      head_end = std::string_view(room_.data(), got).find("\r\n\r\n");
    }
    head_end += 4;
    const std::string_view head(room_.data(), head_end);
    if (!head.starts_with("HTTP/1.1 200 ")) return -1;
    constexpr std::string_view LENGTH = "\r\nContent-Length: ";
    const std::size_t at = head.find(LENGTH);
    if (at == std::string_view::npos) return -1;
    length = std::strtoull(head.data() + at + LENGTH.size(), nullptr, 10);
    const std::size_t body = head_only ? 0 : length;
    if (head_end + body > room_.size()) return -1;
    while (got < head_end + body) {
      if (!take(got)) return -1;
    }
    const double took = seconds_since(start);
    if (got != head_end + body || length != size) return -1;
    return took;
  }

 private:
  bool take(std::size_t& got) {
    const std::size_t want = std::min<std::size_t>(room_.size() - got, 65536);
    if (want == 0) return false;
    const ssize_t n = ::recv(client_.fd(), room_.data() + got, want, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
    return true;
  }

  tolmar::test::RawClient client_;
  std::string room_;
};

// The server a case asks: the stage's own in this process, or the product's.
struct Asked {
  int port;
  std::string key;
};

void serve_bars(benchmark::State& state, const std::string& tf, std::int64_t limit,
                bool head_only = false, std::optional<Asked> asked = std::nullopt) {
  Stage& s = stage();
  const Asked where = asked.value_or(Asked{s.server->port(), s.key});
  const std::string target = "/api/bars?symbol=EURUSD&tf=" + tf + "&limit=" + std::to_string(limit);
  const std::string method = head_only ? "HEAD" : "GET";
  const std::string request = request_for(target, where.port, where.key, method);
  const std::string path = tolmar::store::bar_path("EURUSD", tf);
  const std::string bytes = read_tail(path, limit);
  // A head alone is measured against a bare answer of a head alone.
  BareServer bare(head_only ? std::string() : bytes);
  const auto file_size = static_cast<off_t>(std::filesystem::file_size(path));
  BareServer from_file(path, file_size - file_size % 28 - static_cast<off_t>(bytes.size()),
                       head_only ? 0 : bytes.size());
  const std::string bare_request = request_for(target, bare.port(), where.key);
  const std::string file_request = request_for(target, from_file.port(), where.key);
  Reader client(where.port, bytes.size());             // one connection, kept alive
  Reader bare_client(bare.port(), bytes.size());       // and one to the bare socket
  Reader file_client(from_file.port(), bytes.size());  // and one to the sendfile server
  double route_total = 0, bare_total = 0, file_total = 0, sendfile_total = 0;
  std::vector<double> routes, bares, files, sendfiles;  // each round's times
  int round = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const std::string read = read_tail(path, limit);
    files.push_back(seconds_since(start));
    file_total += files.back();
    benchmark::DoNotOptimize(read.data());
    // The three answers in turn, each first as often as the others: the one
    // asked first of a round comes back faster on this machine.
    double plain = 0, sent = 0, took = 0;
    for (int k = 0; k < 3; ++k) {
      switch ((round + k) % 3) {
        case 0:
          plain = bare_client.one_answer(bare_request, head_only ? 0 : bytes.size());
          break;
        case 1:
          sent = file_client.one_answer(file_request, head_only ? 0 : bytes.size());
          break;
        default:
          took = client.one_answer(request, bytes.size(), head_only);
          break;
      }
    }
    ++round;
    if (plain < 0 || sent < 0 || took < 0) {
      state.SkipWithError("the route did not answer the file's bytes");
      return;
    }
    bare_total += plain;
    sendfile_total += sent;
    route_total += took;
    bares.push_back(plain);
    sendfiles.push_back(sent);
    routes.push_back(took);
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
  state.counters["vs_sendfile"] = route_total / sendfile_total;
  // The same as medians of the rounds: a round held up by the machine's
  // other work weighs no more than any other.
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double route_median = median(routes), bare_median = median(bares);
  state.counters["med_vs_bare"] = route_median / bare_median;
  state.counters["med_vs_file_and_bare"] = route_median / (median(files) + bare_median);
  state.counters["med_vs_sendfile"] = route_median / median(sendfiles);
  state.counters["req_vs_file"] = file_total / route_total;
  state.counters["bytes_vs_file"] = file_total / route_total;
}

// A figure of /proc/<pid>/status ("VmRSS", "Threads"), as a number.
double status_figure(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) return std::stod(line.substr(name.size() + 1));
  }
  return 0;
}

// The pages every TCP socket of the machine holds, in MB.
double tcp_mb() {
  std::ifstream in("/proc/net/sockstat");
  for (std::string line; std::getline(in, line);) {
    if (const std::size_t at = line.find(" mem ");
        line.starts_with("TCP:") && at != std::string::npos)
      return std::stod(line.substr(at + 5)) * 4096 / 1e6;
  }
  return 0;
}

void BM_BarsStalledReadersOwnProcess(benchmark::State& state) {
  if (!std::getenv("TOLMAR_BENCH_STALLED")) {
    state.SkipWithError("set TOLMAR_BENCH_STALLED=1 to run it (about 90 s)");
    return;
  }
  Product* p = product();
  if (!p) {
    state.SkipWithError("no product copy: build it with scripts/build-product");
    return;
  }
  constexpr int READERS = 40;
  const std::string request =
      request_for("/api/bars?symbol=EURUSD&tf=M1&limit=200000", p->port(), p->key());
  for (auto _ : state) {
    const double threads = status_figure(p->pid(), "Threads");
    const double rss_before = status_figure(p->pid(), "VmRSS") / 1024;
    const double tcp_before = tcp_mb();
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < READERS; ++i) {
      readers.emplace_back([&] {
        tolmar::test::RawClient c(p->port());
        c.send(request);
        c.wait_for("\r\n\r\n", 30);
        // Then 4 KiB every 5 s, as a reader that has all but stopped.
        char buf[4096];
        while (!done) {
          for (int k = 0; k < 50 && !done; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          (void)::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
        }
      });
    }
    double rss_most = rss_before, tcp_most = tcp_before, first_cut = -1, cut = -1;
    double most_threads = threads;
    while (seconds_since(start) < 300) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      rss_most = std::max(rss_most, status_figure(p->pid(), "VmRSS") / 1024);
      tcp_most = std::max(tcp_most, tcp_mb());
      // One thread a connection: the count falls back by the readers as
      // they are cut (the program's own threads come and go beside them).
      const double now_threads = status_figure(p->pid(), "Threads");
      most_threads = std::max(most_threads, now_threads);
      if (most_threads >= READERS && first_cut < 0 && now_threads < most_threads)
        first_cut = seconds_since(start);
      if (most_threads >= READERS && now_threads <= most_threads - READERS) {
        cut = seconds_since(start);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));
    state.counters["readers"] = READERS;
    state.counters["first_cut_s"] = first_cut;
    state.counters["cut_s"] = cut;
    state.counters["rss_before_mb"] = rss_before;
    state.counters["rss_most_mb"] = rss_most;
    state.counters["rss_after_mb"] = status_figure(p->pid(), "VmRSS") / 1024;
    state.counters["tcp_before_mb"] = tcp_before;
    state.counters["tcp_most_mb"] = tcp_most;
    state.counters["tcp_after_mb"] = tcp_mb();
    done = true;
    for (auto& t : readers) t.join();
    state.SetIterationTime(cut);
  }
}

// A case of the product run as its own process.
void serve_product(benchmark::State& state, const std::string& tf, std::int64_t limit,
                   bool head_only = false) {
  Product* p = product();
  if (!p) {
    state.SkipWithError(
        ("no product copy at " + Product::executable() + ": build it with scripts/build-product")
            .c_str());
    return;
  }
  serve_bars(state, tf, limit, head_only, Asked{p->port(), p->key()});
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

void BM_BarsRoundTripH4OwnProcess(benchmark::State& state) { serve_product(state, "H4", 10); }
void BM_BarsYearOfH1OwnProcess(benchmark::State& state) { serve_product(state, "H1", 24 * 366); }
void BM_BarsMostM1OwnProcess(benchmark::State& state) { serve_product(state, "M1", MOST); }
void BM_BarsMostM1HeadOwnProcess(benchmark::State& state) {
  serve_product(state, "M1", MOST, true);
}

BENCHMARK(BM_BarsRoundTripH4)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsRoundTripH4Product)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsRoundTripH4Searched)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsYearOfH1)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsMostM1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BarsMostM1Head)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BarsRoundTripH4OwnProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);
BENCHMARK(BM_BarsYearOfH1OwnProcess)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_BarsMostM1OwnProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BarsMostM1HeadOwnProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_BarsStalledReadersOwnProcess)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
