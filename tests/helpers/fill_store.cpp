// A small program for the browser tests: folds minute bars into the store
// the way a download does, so the store's folders, meta.json and derived
// timeframes are the program's own.
//
//   tolmar_fill_store SYMBOL FILE
//
// FILE holds raw 28-byte bar records. The store is the one the environment
// names (QUORVANT_DATA). Prints the minutes the instrument now holds.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/store/store.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SYMBOL FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[2]);
    return 1;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  if (bytes.size() % sizeof(tolmar::store::BAR) != 0) {
    std::fprintf(stderr, "%s: not a file of whole bar records\n", argv[2]);
    return 1;
  }
  std::vector<tolmar::store::BAR> bars(bytes.size() / sizeof(tolmar::store::BAR));
  std::memcpy(bars.data(), bytes.data(), bytes.size());
  try {
    const std::int64_t held = tolmar::store::merge_m1(argv[1], bars);
    tolmar::store::refresh_meta(argv[1]);
    std::printf("%lld\n", static_cast<long long>(held));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
