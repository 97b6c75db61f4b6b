// How fast ten years of one instrument come down from a history server into
// an empty store, against the bare work of the same files in the same run:
//
//   build/.../bench/mirror_bench
//
// "vs_bare" is mirror_fetch's time as a multiple of plain net::downloads of
// the same piece files from the same fake server plus one import_bundle of
// each into an empty store: what the download adds for the listing, the
// held pieces, the checks and the records.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/clock.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/mirror_fetch.hpp"
#include "app/mirror/parts.hpp"
#include "app/net/net.hpp"
#include "app/store/store.hpp"
#include "bench/year_of_minutes.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/still_clock.hpp"
#include "tests/support/support.hpp"

namespace {
namespace fs = std::filesystem;
namespace store = tolmar::store;
namespace portable = tolmar::portable;
namespace test = tolmar::test;
using store::BAR;
using tolmar::json;

constexpr const char* SYMBOL = "EURUSD";
// The ten years from 2024 end here; the pieces are cut a week later.
constexpr double NOW = 1704067200.0 + (3650 + 7) * 86400.0;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_TenYearsFromAHistoryServer(benchmark::State& state) {
  const test::StillClock still(NOW);
  const test::NetSandbox sandbox;
  test::FakeHistoryServer server("/history");
  const std::string base = ::getenv("QUORVANT_DATA");
  const std::string folder = base + "-published";
  std::vector<std::string> files;
  json entry = json::object();
  {
    const test::ScopedEnv publisher("QUORVANT_DATA", base + "-publisher");
    store::merge_m1(SYMBOL, tolmar::bench::ten_years_of_minutes());
    store::refresh_meta(SYMBOL);
    json parts = json::array();
    for (const portable::Piece& piece : portable::part_bounds()) {
      const std::int64_t bars = store::count_between(SYMBOL, piece.span.start, piece.span.end);
      if (bars == 0) continue;
      const std::string file = std::string(SYMBOL) + "-" + piece.label + ".qvdata";
      const portable::Exported made =
          portable::export_bundle({SYMBOL}, folder + "/" + file, {}, piece.span);
      parts.push_back({{"part", piece.label},
                       {"file", file},
                       {"bytes", made.bytes},
                       {"bars", bars},
                       {"sha", made.sha}});
      server.on(file, test::HttpReply(200, test::read_file(made.path)));
      files.push_back(file);
    }
    entry = {{"symbol", SYMBOL}, {"parts", parts}};
  }
  server.on("index.json", test::HttpReply(200, tolmar::jsonio::dump(portable::write_index(
                                                   json::array({entry}), folder))));

  double mirror = 0, bare = 0;
  for (auto _ : state) {
    {
      const test::ScopedEnv fresh("QUORVANT_DATA", base + "-mirror");
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(portable::mirror_fetch(server.url(), SYMBOL));
      mirror += seconds_since(start);
    }
    fs::remove_all(base + "-mirror");
    {
      const test::ScopedEnv fresh("QUORVANT_DATA", base + "-bare");
      fs::create_directories(base + "-bare");
      const auto start = std::chrono::steady_clock::now();
      for (const std::string& file : files) {
        const std::string scratch = base + "-bare/" + file;
        tolmar::net::download(server.url_of(file), scratch);
        benchmark::DoNotOptimize(portable::import_bundle(scratch, {}, SYMBOL, true));
        fs::remove(scratch);
      }
      bare += seconds_since(start);
    }
    fs::remove_all(base + "-bare");
  }
  for (const char* left : {"-publisher", "-published"}) fs::remove_all(base + left);
  state.counters["pieces"] = static_cast<double>(files.size());
  state.counters["vs_bare"] = mirror / bare;
  state.counters["mirror_s"] = mirror / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TenYearsFromAHistoryServer)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return tolmar::bench::run_in_temp_store(argc, argv); }
