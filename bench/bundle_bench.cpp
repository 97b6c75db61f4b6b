// How fast ten years of one instrument travel through a bundle, against the
// bare work the same bytes need, measured in the same run:
//
//   build/.../bench/bundle_bench
//
// "export_vs_bare" is the export's time as a multiple of a bare level-6
// deflate of the minutes plus a SHA-256 of what it gives; "import_vs_bare"
// is the import's time into an empty store as a multiple of a bare inflate
// of those deflated minutes plus store::merge_m1 and refresh_meta into an
// empty store.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/zip.hpp"
#include "app/mirror/portable.hpp"
#include "app/store/store.hpp"
#include "bench/year_of_minutes.hpp"

namespace {
namespace fs = std::filesystem;
namespace store = tolmar::store;
namespace portable = tolmar::portable;
using store::BAR;

constexpr const char* SYMBOL = "EURUSD";

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Points the store at a fresh folder of its own for the life of the object.
class StoreAt {
 public:
  explicit StoreAt(const std::string& folder) : folder_(folder), old_(::getenv("QUORVANT_DATA")) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    ::setenv("QUORVANT_DATA", folder_.c_str(), 1);
  }
  ~StoreAt() {
    ::setenv("QUORVANT_DATA", old_.c_str(), 1);
    fs::remove_all(folder_);
  }

 private:
  std::string folder_, old_;
};

void BM_TenYearsThroughABundle(benchmark::State& state) {
  const std::string base = ::getenv("QUORVANT_DATA");
  const std::vector<BAR> bars = tolmar::bench::ten_years_of_minutes();
  const std::string_view bytes = store::bytes_of(std::span<const BAR>(bars));
  store::merge_m1(SYMBOL, bars);
  store::refresh_meta(SYMBOL);
  const std::string dest = base + "/../bundle-bench.qvdata";
  double exporting = 0, importing = 0, bare_out = 0, bare_in = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const portable::Exported made = portable::export_bundle({SYMBOL}, dest);
    exporting += seconds_since(start);

    start = std::chrono::steady_clock::now();
    const std::string packed = tolmar::zip::deflate_stream(bytes, 6);
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(packed.data(), packed.size(), sum, &length, EVP_sha256(), nullptr);
    bare_out += seconds_since(start);

    {
      const StoreAt empty(base + "-import");
      start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(portable::import_bundle(made.path));
      importing += seconds_since(start);
    }
    {
      const StoreAt empty(base + "-bare");
      start = std::chrono::steady_clock::now();
      const std::string raw = tolmar::zip::inflate_stream(packed);
      store::merge_m1(SYMBOL, store::records_of<BAR>(raw));
      store::refresh_meta(SYMBOL);
      bare_in += seconds_since(start);
    }
    state.counters["bundle_mb"] = static_cast<double>(made.bytes) / 1e6;
  }
  fs::remove(dest);
  state.counters["bars"] = static_cast<double>(bars.size());
  state.counters["export_vs_bare"] = exporting / bare_out;
  state.counters["import_vs_bare"] = importing / bare_in;
  state.counters["export_s"] = exporting / static_cast<double>(state.iterations());
  state.counters["import_s"] = importing / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TenYearsThroughABundle)->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return tolmar::bench::run_in_temp_store(argc, argv); }
