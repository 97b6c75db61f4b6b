// Import: a bundle's instruments folded into the bar store, one whole
// instrument at a time, after the bytes have been read and checked.
#include <filesystem>

#include "app/mirror/portable.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace fs = std::filesystem;

namespace {

// The sentence of a refusal met after some instruments were merged, naming them.
std::string with_stored(const std::string& sentence, const json& rows) {
  if (rows.empty()) return sentence;
  std::string names;
  for (const json& row : rows) {
    if (!names.empty()) names += ", ";
    names += detail::shown_name(row["symbol"].get<std::string>());
  }
  return sentence + " Added before it: " + names + ".";
}

}  // namespace

json import_bundle(const Source& source, const OnProgress& progress, std::string_view symbol,
                   bool only, const Bounds& bounds) {
  const auto bundle = detail::open(source);
  const std::string store_dir = paths::data_dir();
  const detail::Survey plan =
      detail::survey(*bundle, fs::absolute(store_dir).lexically_normal().string(), symbol, only,
                   bounds);
  paths::make_folder(store_dir);

  json rows = json::array();
  const auto total = static_cast<std::int64_t>(plan.wanted.size());
  for (std::size_t i = 0; i < plan.wanted.size(); ++i) {
    const std::string& sym = plan.wanted[i];
    detail::Parcel parcel;
    try {
      parcel = detail::unpack(*bundle, sym, bounds);
    } catch (const BadBundle& e) {
      throw BadBundle(with_stored(e.what(), rows), rows);
    }
    std::int64_t added = 0;
    std::int64_t known = 0;
    if (parcel.minutes) {
      const std::string& bytes = *parcel.minutes;
      // The records are used where they lie in the member's bytes.
      const std::span<const store::BAR> bars(reinterpret_cast<const store::BAR*>(bytes.data()),
                                             bytes.size() / sizeof(store::BAR));
      const std::int64_t before = store::bar_count(sym);
      known = store::merge_m1(sym, bars);
      added = known - before;
    } else {
      known = store::bar_count(sym);
    }
    if (parcel.record) detail::merge_manifest(sym, *parcel.record);
    const json meta = store::refresh_meta(sym);
    json row = json::object();
    row["symbol"] = sym;
    row["bars"] = meta.contains("bars") ? meta["bars"] : json(known);
    row["added"] = added;
    rows.push_back(std::move(row));
    if (progress) progress(static_cast<std::int64_t>(i + 1), total, sym);
  }
  json out = json::object();
  out["instruments"] = std::move(rows);
  return out;
}

namespace detail {

json read_record(std::string_view symbol) {
  json record = json::object();
  try {
    const auto parsed =
        jsonio::parse(paths::read_whole(store::sym_dir(symbol) + "/" + std::string(RECORD_NAME)));
    if (parsed && parsed->is_object()) record = *parsed;
  } catch (const OsError&) {
    // Missing or unreadable: an empty record.
  }
  if (!record.contains("done")) record["done"] = json::array();
  if (!record.contains("empty")) record["empty"] = json::array();
  if (!record.contains("at")) record["at"] = json::object();
  return record;
}

void write_record(std::string_view symbol, const json& record) {
  const std::string folder = store::sym_dir(symbol);
  paths::make_folder(folder);
  paths::write_aside(folder + "/" + std::string(RECORD_NAME), jsonio::dump(record, jsonio::LINE));
}

void merge_manifest(std::string_view symbol, const json& incoming) {
  // A download flushing its own record meanwhile would otherwise lose it.
  const auto hold = store::writer(symbol);
  write_record(symbol, folded_record(read_record(symbol), incoming));
}

}  // namespace detail
}  // namespace tolmar::portable
