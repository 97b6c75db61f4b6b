// How fast the page's documents take a write, and how the drawings line
// merge grows with the lines of a market.
//
//   build/.../bench/documents_bench
//
// BM_WriteOneEntry writes one changed market into a drawings document near
// its 4 MiB limit; "vs_parse_dump" is its time as a multiple of one parse and
// one dump of the same document in the same run (a write loads, merges,
// measures and writes the whole document, so a few times that is right).
// BM_LineMerge lays a page's entry over a kept one of 1,000 and of 10,000
// lines; "ratio_10k_to_1k" is how much longer the larger takes. The merge
// finds lines by name through hash maps and is linear in them; what the
// ratio shows beyond ten is memory (the larger entries no longer stay in
// the caches, and the allocator works harder), not the algorithm.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/profile/documents.hpp"

namespace {
namespace fs = std::filesystem;
using tolmar::json;
namespace documents = tolmar::documents;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// "<prefix><n>", built by appending (GCC 12 warns wrongly on "L" + to_string).
std::string named(char prefix, int n) {
  std::string out(1, prefix);
  out += std::to_string(n);
  return out;
}

json line(int id, int at) {
  return {{"id", named('L', id)},
          {"type", "trend"},
          {"p", json::array({json{{"t", 1700000000 + id}, {"price", 1.08125 + id * 1e-5}},
                             json{{"t", 1700003600 + id}, {"price", 1.08325}}})},
          {"style", {{"color", "#f0b90b"}, {"width", 2}, {"dash", false}}},
          {"at", at}};
}

json market(int lines, int at) {
  json items = json::array();
  for (int i = 0; i < lines; ++i) items.push_back(line(i, at));
  return {{"items", items}, {"at", at}};
}

// The folder of the benchmark's documents, removed at the end.
struct Folder {
  Folder() {
    path = (fs::temp_directory_path() / "tolmar-docs-bench-XXXXXX").string();
    ok = ::mkdtemp(path.data()) != nullptr;
  }
  ~Folder() {
    std::error_code ec;
    if (ok) fs::remove_all(path, ec);
  }
  std::string path;
  bool ok = false;
};

void BM_WriteOneEntry(benchmark::State& state) {
  Folder folder;
  if (!folder.ok) {
    state.SkipWithError("no temporary folder");
    return;
  }
  // Markets of 40 lines each, as many as stay under the limit.
  json doc = json::object();
  const std::size_t each = documents::detail::size(market(40, 1000)) + 16;
  for (std::size_t m = 0, size = 2; size + each < documents::KINDS[1].limit - 40000; ++m, size += each) {
    doc[named('M', static_cast<int>(m))] = market(40, 1000);
  }
  documents::write("drawings", doc, folder.path);
  const std::string text = documents::detail::text_of(documents::read("drawings", folder.path));

  double write_total = 0, plain_total = 0;
  int round = 0;
  for (auto _ : state) {
    const auto plain = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(documents::detail::text_of(*tolmar::jsonio::parse(text)));
    plain_total += seconds_since(plain);

    json sent = market(40, 2000 + round);
    sent["items"][3]["at"] = 3000 + round++;
    sent["base"] = json::array();
    for (int i = 0; i < 40; ++i) sent["base"].push_back(named('L', i));
    json value = json::object();
    value["M7"] = std::move(sent);
    const auto start = std::chrono::steady_clock::now();
    documents::write("drawings", value, folder.path);
    const double took = seconds_since(start);
    write_total += took;
    state.SetIterationTime(took);
  }
  state.counters["bytes"] = static_cast<double>(text.size());
  state.counters["vs_parse_dump"] = write_total / plain_total;
}
BENCHMARK(BM_WriteOneEntry)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

double merge_seconds(int lines, int rounds) {
  const json kept = market(lines, 1000);
  json sent = market(lines, 2000);
  sent["base"] = json::array();
  for (int i = 0; i < lines; ++i) sent["base"].push_back(named('L', i));
  sent["items"][lines / 2]["at"] = 5000;
  double total = 0;
  for (int r = 0; r < rounds; ++r) {
    json v = sent;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(documents::detail::lay_lines(&kept, std::move(v)));
    total += seconds_since(start);
  }
  return total / rounds;
}

void BM_LineMerge(benchmark::State& state) {
  double small = 0, large = 0;
  for (auto _ : state) {
    small += merge_seconds(1000, 10);
    const double took = merge_seconds(10000, 1);
    large += took;
    state.SetIterationTime(took);
  }
  state.counters["ratio_10k_to_1k"] = large / small;
}
BENCHMARK(BM_LineMerge)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
