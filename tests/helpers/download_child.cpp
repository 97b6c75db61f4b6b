// A download in a process of its own, for the downloads' tests that kill it:
//   tolmar_download_child TABLES SYMBOL START END FLUSH_EVERY
// reads the catalogue's tables from TABLES, runs fetch::download of SYMBOL
// from START to END (YYYY-MM-DD) with a flush every FLUSH_EVERY units, and
// prints "ready" first and "done <minutes held>" at the end. The store and
// the archives come from the environment (QUORVANT_DATA, QUORVANT_ARCHIVES).
#include <cstdio>
#include <string>

#include "app/core/dates.hpp"
#include "app/downloads/fetch.hpp"
#include "app/store/catalog.hpp"

int main(int argc, char** argv) {
  using namespace tolmar;
  if (argc != 6) return 2;
  catalog::detail::use_tables_dir(argv[1]);
  catalog::load_steps();
  fetch::detail::set_flush_every(static_cast<std::size_t>(std::stoul(argv[5])));
  std::printf("ready\n");
  std::fflush(stdout);
  try {
    const json meta =
        fetch::download(argv[2], dates::parse_iso(argv[3]), dates::parse_iso(argv[4]));
    std::printf("done %lld\n", static_cast<long long>(meta.value("bars", 0LL)));
  } catch (const std::exception& e) {
    std::printf("failed %s\n", e.what());
    return 1;
  }
  return 0;
}
