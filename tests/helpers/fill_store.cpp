// A small program for the browser tests: folds minute bars into the store
// the way a download does, so the store's folders, meta.json and derived
// timeframes are the program's own.
//
//   tolmar_fill_store SYMBOL FILE [--step POINT] [--funding FILE]
//
// FILE holds raw 28-byte bar records. The store is the one the environment
// names (QUORVANT_DATA). `--step` remembers the instrument's price step
// first (for pairs whose step the catalogue learns from a download), and
// `--funding` folds a file of raw 12-byte funding stamps into the store.
// Prints the minutes the instrument now holds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "app/store/store_funding.hpp"

namespace {

std::optional<std::vector<char>> slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<char>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Record>
std::optional<std::vector<Record>> records_of(const char* path) {
  const std::optional<std::vector<char>> bytes = slurp(path);
  if (!bytes) {
    std::fprintf(stderr, "%s: cannot be read\n", path);
    return std::nullopt;
  }
  if (bytes->size() % sizeof(Record) != 0) {
    std::fprintf(stderr, "%s: not a file of whole records\n", path);
    return std::nullopt;
  }
  std::vector<Record> out(bytes->size() / sizeof(Record));
  std::memcpy(out.data(), bytes->data(), bytes->size());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (argc - 3) % 2 != 0) {
    std::fprintf(stderr, "usage: %s SYMBOL FILE [--step POINT] [--funding FILE]\n", argv[0]);
    return 2;
  }
  const char* symbol = argv[1];
  double step = 0;
  const char* funding = nullptr;
  for (int i = 3; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--step") {
      step = std::strtod(argv[i + 1], nullptr);
    } else if (name == "--funding") {
      funding = argv[i + 1];
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  const auto bars = records_of<tolmar::store::BAR>(argv[2]);
  if (!bars) return 1;
  std::optional<std::vector<tolmar::store::FUNDING>> stamps;
  if (funding) {
    stamps = records_of<tolmar::store::FUNDING>(funding);
    if (!stamps) return 1;
  }
  try {
    if (step > 0) tolmar::catalog::remember_step(symbol, step);
    const std::int64_t held = tolmar::store::merge_m1(symbol, *bars);
    tolmar::store::refresh_meta(symbol);
    if (stamps) tolmar::store::merge_funding(symbol, *stamps);
    std::printf("%lld\n", static_cast<long long>(held));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
