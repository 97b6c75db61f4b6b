// A year of minute bars for the store's benchmarks, every minute held (the
// largest a year's file gets), and a store of its own in a temporary folder
// to run a benchmark program in.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/store/store.hpp"

namespace tolmar::bench {

inline const std::vector<store::BAR>& year_of_minutes() {
  static const std::vector<store::BAR> bars = [] {
    std::vector<store::BAR> out;
    const std::uint32_t start = 1704067200;  // 2024-01-01
    for (std::uint32_t i = 0; i < 365u * 1440u; ++i) {
      const auto p = static_cast<std::int32_t>(108000 + (i * 7919u) % 500u);
      out.push_back({start + 60 * i, p, p + 5, p - 5, p + 1, 2, i % 90});
    }
    return out;
  }();
  return bars;
}

// Ten years of every minute: the year of minutes repeated year after year
// from 2024 on.
inline std::vector<store::BAR> ten_years_of_minutes() {
  const std::vector<store::BAR>& year = year_of_minutes();
  std::vector<store::BAR> out;
  out.reserve(year.size() * 10);
  for (std::uint32_t y = 0; y < 10; ++y) {
    for (store::BAR b : year) {
      b.t += y * 365u * 86400u;
      out.push_back(b);
    }
  }
  return out;
}

// Points QUORVANT_DATA at a fresh temporary folder for the life of the object.
class TempStore {
 public:
  TempStore() {
    folder_ = (std::filesystem::temp_directory_path() / "tolmar-bench-XXXXXX").string();
    ok_ = ::mkdtemp(folder_.data()) != nullptr;
    if (ok_) ::setenv("QUORVANT_DATA", folder_.c_str(), 1);
  }
  ~TempStore() {
    std::error_code ec;
    if (ok_) std::filesystem::remove_all(folder_, ec);
  }
  bool ok() const { return ok_; }

 private:
  std::string folder_;
  bool ok_ = false;
};

// A benchmark program's main: its benchmarks run in a store of their own,
// removed at the end; 1 where no such store could be made.
inline int run_in_temp_store(int argc, char** argv) {
  const TempStore store;
  if (!store.ok()) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace tolmar::bench
