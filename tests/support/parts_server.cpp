/*
 * Exports instruments from the store as piece files with an index, and loads such a folder into a
 * fake history server. For each symbol the store's bar count decides which spans become files, and
 * their sizes and counts are summed into the symbol's entry. Serving reads the files there and
 * then, so a folder must be published before it is served.
 */
#include "tests/support/parts_server.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/mirror/listing.hpp"
#include "app/mirror/parts.hpp"
#include "app/store/store.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar::test {
namespace fs = std::filesystem;

json publish_pieces(const std::vector<std::string>& symbols, const std::string& folder) {
  json entries = json::array();
  for (const std::string& symbol : symbols) {
    json parts = json::array();
    std::int64_t bytes = 0, bars = 0;
    // Overwritten by each piece made, so it ends as the value from the last one exported, or null
    // when no span has bars.
    json last = nullptr;
    for (const portable::Piece& piece : portable::part_bounds()) {
      const std::int64_t count = store::count_between(symbol, piece.span.start, piece.span.end);
      // An empty span leaves neither file nor record: counts of 120, 0 and 30 give two parts and
      // 150 bars.
      if (count == 0) continue;
      const std::string file = symbol + "-" + piece.label + ".qvdata";
      const portable::Exported made =
          portable::export_bundle({symbol}, folder + "/" + file, {}, piece.span);
      json record = json::object();
      record["part"] = piece.label;
      record["file"] = file;
      record["bytes"] = made.bytes;
      record["bars"] = count;
      record["sha"] = made.sha;
      parts.push_back(record);
      bytes += made.bytes;
      bars += count;
      // The export was given a single symbol, so its instrument is at index 0.
      last = made.instruments[0]["last"];
    }
    const json meta = store::read_meta(symbol);
    json entry = json::object();
    entry["symbol"] = symbol;
    entry["parts"] = parts;
    entry["bytes"] = bytes;
    entry["bars"] = bars;
    // Taken from the store's own metadata, unlike `last`, which comes from the exported pieces.
    entry["first"] = meta.value("first", json(nullptr));
    entry["last"] = last;
    entry["has_spread"] = meta.value("has_spread", false);
    entries.push_back(entry);
  }
  return portable::write_index(entries, folder);
}

void serve_folder(FakeHistoryServer& server, const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".qvdata") {
      // A failed expectation marks the test as failed but does not stop it, so the file is still
      // served.
      EXPECT_TRUE(readable_archive(entry.path().string()));
    }
    server.on(name, HttpReply(200, read_file(entry.path().string())));
  }
}

}  // namespace tolmar::test
