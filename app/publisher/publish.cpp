/*
 * Cuts an instrument's stored bars into pieces by time span, exports each piece as a bundle and
 * builds the index entry that describes them. publish_one loads the bars once, turns each span
 * into two positions in that list, and exports a span only when bars fall in it. publish does this
 * for a list of symbols, passes over those without bars, and writes the index last, so an
 * exception from one symbol leaves the index unwritten.
 */
#include "app/publisher/publish.hpp"

#include <algorithm>
#include <filesystem>

#include "app/core/clock.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/parts.hpp"
#include "app/profile/folders.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace {

bool has_bars(const json& meta) {
  return meta.contains("bars") && meta["bars"].is_number() && meta["bars"].get<double>() != 0;
}

}  // namespace

// Used both for the check and for the export, so the name that was tested is the name that is
// written.
std::string piece_file(const std::string& symbol, const std::string& label) {
  return symbol + "-" + label + std::string(SUFFIX);
}

json publish_one(const std::string& symbol, const std::string& out_dir, std::optional<double> now) {
  const Split split = now ? part_bounds(*now) : part_bounds();
  // The symbol becomes part of a file name: one that would not make a bare
  // name could put a piece outside its folder.
  for (const Piece& piece : split) {
    // Every name is checked before the first export, so a refusal leaves no pieces behind.
    if (!plain_name(piece_file(symbol, piece.label))) {
      throw Refusal(symbol + " cannot be published: its name would not make a plain file name");
    }
  }
  const json meta = store::read_meta(symbol);
  const std::vector<store::BAR> bars = store::load(symbol);
  if (bars.empty()) throw Refusal(symbol + " has no bars to publish");

  // The number of bars earlier than t, found by binary search, so the bars must be in time order.
  // For times 10, 20 and 30, below(20) is 1 and below(31) is 3.
  const auto below = [&](std::int64_t t) {
    return static_cast<std::int64_t>(std::lower_bound(bars.begin(), bars.end(), t,
                                                      [](const store::BAR& b, std::int64_t x) {
                                                        return static_cast<std::int64_t>(b.t) < x;
                                                      }) -
                                     bars.begin());
  };
  json parts = json::array();
  std::int64_t bytes = 0, count = 0, newest = 0;
  for (const Piece& piece : split) {
    // The start belongs to the span and the end does not, so a bar on the border of two adjoining
    // spans is counted once.
    const std::int64_t lo = below(piece.span.start), hi = below(piece.span.end);
    if (hi <= lo) continue;
    const std::string file = piece_file(symbol, piece.label);
    const Exported made = export_bundle({symbol}, out_dir + "/" + file, {}, piece.span);
    json record = json::object();
    record["part"] = piece.label;
    record["file"] = file;
    record["bytes"] = made.bytes;
    record["bars"] = hi - lo;
    record["sha"] = made.sha;
    parts.push_back(std::move(record));
    bytes += made.bytes;
    count += hi - lo;
    // The bar at hi - 1 is the last one inside the span.
    newest = std::max<std::int64_t>(newest, bars[static_cast<std::size_t>(hi - 1)].t);
  }
  json entry = json::object();
  entry["symbol"] = symbol;
  entry["parts"] = std::move(parts);
  entry["bytes"] = bytes;
  entry["bars"] = count;
  entry["first"] = meta.contains("first") ? meta["first"] : json(nullptr);
  // Taken from the exported bars; the stored value serves only when no piece was made.
  entry["last"] =
      newest != 0 ? json(newest) : (meta.contains("last") ? meta["last"] : json(nullptr));
  entry["has_spread"] = meta.contains("has_spread") && meta["has_spread"].is_boolean()
                            ? meta["has_spread"].get<bool>()
                            : false;
  return entry;
}

json publish(const std::vector<std::string>& symbols, const std::string& out_dir,
             const OnProgress& progress) {
  paths::make_folder(out_dir);
  json entries = json::array();
  std::int64_t bytes = 0;
  const auto total = static_cast<std::int64_t>(symbols.size());
  for (std::int64_t i = 0; i < total; ++i) {
    const std::string symbol = catalog::fold_symbol(symbols[static_cast<std::size_t>(i)]);
    // Skipped here because publish_one would refuse a symbol without bars and end the whole call.
    // Skipped symbols are not reported, so the progress count can jump.
    if (!has_bars(store::read_meta(symbol))) continue;
    json entry = publish_one(symbol, out_dir);
    bytes += entry["bytes"].get<std::int64_t>();
    entries.push_back(std::move(entry));
    if (progress) progress(i + 1, total, symbol);
  }
  json result = json::object();
  result["dir"] = std::filesystem::absolute(out_dir).lexically_normal().string();
  result["index"] = write_index(entries, out_dir);
  result["bytes"] = bytes;
  return result;
}

}  // namespace tolmar::portable
