// The mirror piece download: the listing, the held pieces, and each changed
// piece downloaded, checked, imported and recorded in turn.
#include "app/mirror/mirror_fetch.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "app/core/text.hpp"
#include "app/core/zip.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/parts.hpp"
#include "app/mirror/servers.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace {

// One piece to take, as the listing gives it.
struct Wanted {
  bool labelled = true;  // false: the old form, one file for the whole instrument
  std::string label;     // the piece's `part` when it is text
  json file;             // as listed
  std::optional<std::int64_t> bytes;
  std::optional<std::int64_t> bars;
  std::string sha;  // empty when the listing gives none as text
};

std::string text_at(const json& record, const char* key) {
  return record.is_object() && record.contains(key) && record[key].is_string()
             ? record[key].get<std::string>()
             : std::string();
}

Wanted wanted_of(const json& piece) {
  Wanted w;
  w.label = text_at(piece, "part");
  w.file = piece.is_object() && piece.contains("file") ? piece["file"] : json(nullptr);
  w.bytes = listed_count(piece, "bytes");
  w.bars = listed_count(piece, "bars");
  w.sha = text_at(piece, "sha");
  return w;
}

// What the import of a piece may take: a labelled piece whose listing
// names its minutes holds exactly those bar records and brings every one of
// them, and its descriptions are small. Anything else keeps a bundle's limits.
Bounds bounds_of(const Wanted& w) {
  Bounds out;
  if (!w.labelled || !w.bars || *w.bars == 0) return out;
  const auto most_bars = static_cast<std::int64_t>(MOST_MINUTES / sizeof(store::BAR));
  out.minutes = static_cast<std::uint64_t>(std::min(*w.bars, most_bars)) * sizeof(store::BAR);
  out.description = MOST_PIECE_RECORD;
  out.least_bars = *w.bars;
  return out;
}

// Thrown from the download's progress when a piece runs past its size.
struct PastItsSize {};
// Thrown from the download's progress when the drive runs down to the
// reserve: the bytes it was short by.
struct NoRoom {
  std::int64_t short_by;
};

[[noreturn]] void no_room(std::int64_t short_by) { throw Refusal(detail::room_said(short_by)); }

// The scratch file of one piece, removed when this goes, whatever happened.
struct Scratch {
  std::string path;
  ~Scratch() { ::unlink(path.c_str()); }
};

json untaken(std::string_view symbol, bool behind) {
  json out = json::object();
  out["symbol"] = symbol;
  out["bytes"] = 0;
  out["instruments"] = json::array();
  out["already"] = true;
  if (behind) out["behind"] = true;
  return out;
}

// Whether the bundle reader refused the bytes as a bundle: such a piece
// counts as damaged, and what the bytes said never reaches the user.
bool refused_as_bundle(const Refusal& r) {
  if (dynamic_cast<const BadBundle*>(&r)) return true;
  const std::string_view said = r.what();
  return said == NOT_OURS_SAID || said.starts_with(ESCAPES_SAID);
}

// The rows of every import, one per symbol in order of first appearance:
// the last row reported, with `added` summed over all of them.
json merged(const json& rows) {
  json out = json::array();
  for (const json& row : rows) {
    const std::string symbol = text_at(row, "symbol");
    const auto added = [](const json& r) {
      return r.contains("added") && r["added"].is_number_integer() ? r["added"].get<std::int64_t>()
                                                                   : 0;
    };
    auto found =
        std::find_if(out.begin(), out.end(), [&](const json& o) { return o["symbol"] == symbol; });
    if (found == out.end()) {
      out.push_back(row);
      out.back()["added"] = added(row);
    } else {
      const std::int64_t sum = added(*found) + added(row);
      *found = row;
      (*found)["added"] = sum;
    }
  }
  return out;
}

// The pieces to take, in listing order; `behind` when the listing is older
// than the newest taken from and offers only older versions of held pieces.
std::vector<Wanted> choose(const json& have, const json& index, const json& entry, bool& behind) {
  std::vector<Wanted> wanted;
  const bool pieces =
      entry.contains("parts") && entry["parts"].is_array() && !entry["parts"].empty();
  if (!pieces) {
    // The old form: one file, no label, no digest.
    if (text_at(entry, "file").empty()) throw Refusal(std::string(NOT_ON_SERVER));
    Wanted one;
    one.labelled = false;
    one.file = entry["file"];
    one.bytes = listed_count(entry, "bytes");
    wanted.push_back(std::move(one));
    return wanted;
  }
  const auto held_at = [&](const std::string& label) -> std::optional<std::string> {
    if (label == NEWEST_INDEX || !have.contains(label) || !have[label].is_string())
      return std::nullopt;
    return have[label].get<std::string>();
  };
  for (const json& piece : entry["parts"]) {
    Wanted w = wanted_of(piece);
    if (held_at(w.label) != std::optional(w.sha) || w.sha.empty()) wanted.push_back(std::move(w));
  }
  std::string created = text_at(index, "created");
  std::string newest = text_at(have, std::string(NEWEST_INDEX).c_str());
  if (created_form(created) && created_form(newest) && created < newest) {
    std::vector<Wanted> fresh;
    bool older = false;
    for (Wanted& w : wanted) {
      if (held_at(w.label)) {
        older = true;
      } else {
        fresh.push_back(std::move(w));
      }
    }
    wanted = std::move(fresh);
    behind = older && wanted.empty();
  }
  return wanted;
}

json fetch_pieces(const std::string& base, std::string_view symbol, const json& index,
                  const json& entry, const OnProgress& progress, const OnBytes& on_bytes,
                  const OnStage& on_stage) {
  const json have = detail::still_held(symbol, parts_held(symbol), entry);
  bool behind = false;
  const std::vector<Wanted> wanted = choose(have, index, entry, behind);
  if (wanted.empty()) {
    if (on_stage) on_stage(std::string(UP_TO_DATE));
    return untaken(symbol, behind);
  }

  const std::string incoming = paths::root() + "/" + std::string(INCOMING);
  paths::make_folder(incoming);
  std::int64_t total = 0;
  for (const Wanted& w : wanted) total += w.bytes.value_or(0);
  std::string created = text_at(index, "created");
  if (!created_form(created)) created.clear();
  std::int64_t got = 0;
  json kept = json::array();
  bool damaged = false;

  for (const Wanted& w : wanted) {
    // A label that is no label of the split would be recorded under any key
    // a server likes ("@index" among them): never taken.
    if ((w.labelled && !label_form(w.label)) || !plain_name(w.file)) {
      damaged = true;
      continue;
    }
    const std::string file = w.file.get<std::string>();
    const Scratch scratch{incoming + "/" + file};
    const bool sized = w.labelled && w.bytes && *w.bytes != 0;
    const std::int64_t most = sized ? *w.bytes : MOST_PIECE;
    // A piece that would not leave the reserve free is not begun, and one
    // is stopped before what is still to come of it would not fit (the rest
    // of a sized one, the next block of an unsized one; the drive may fill
    // from elsewhere meanwhile): the reserve is never written into.
    const std::int64_t reserve = detail::reserve_for(w.bars, sized ? *w.bytes : 0);
    const std::int64_t block = static_cast<std::int64_t>(net::DownloadOptions{}.chunk);
    // What the drive lacks for the rest of the piece and its reserve; 0 when it fits.
    const auto lacking = [&](std::int64_t received) {
      const std::int64_t to_come = sized ? *w.bytes - received : block;
      return std::max<std::int64_t>(0, reserve + to_come - paths::free_space(incoming));
    };
    if (const std::int64_t short_by = lacking(0)) no_room(short_by);
    std::optional<std::string> accepted;
    for (int attempt = 0; attempt < PIECE_TRIES && !accepted; ++attempt) {
      if (on_stage) on_stage(std::string(DOWNLOADING));
      net::DownloadOptions options;
      options.timeout = 120;
      // A piece of a known size has the time that size takes at the slowest
      // fair rate; one listed without a size has the client's own hour.
      if (sized) options.deadline = net::deadline_for(*w.bytes);
      options.attempts = 3;
      options.on_progress = [&](std::int64_t received, std::int64_t) {
        if (received > most) throw PastItsSize{};
        if (const std::int64_t short_by = lacking(received)) throw NoRoom{short_by};
        if (on_bytes) on_bytes(got + received, total);
      };
      try {
        net::download(base + "/" + file, scratch.path, options);
      } catch (const PastItsSize&) {
        continue;  // cut off where it ran past its size: a wrong size
      } catch (const NoRoom& stop) {
        no_room(stop.short_by);  // the scratch file goes with the throw
      }
      std::string bytes = paths::read_whole(scratch.path);
      if (sized && static_cast<std::int64_t>(bytes.size()) != *w.bytes) continue;
      if (!w.sha.empty() && digest_of(bytes) != w.sha) continue;
      accepted = std::move(bytes);
    }
    if (!accepted) {
      damaged = true;
      continue;
    }
    got += static_cast<std::int64_t>(accepted->size());
    if (on_stage) on_stage(std::string(ADDING_IT));
    json imported;
    try {
      imported = import_bundle(InMemory{*accepted}, progress, symbol, true, bounds_of(w));
    } catch (const zip::Damaged&) {
      damaged = true;
      continue;
    } catch (const Refusal& r) {
      if (!refused_as_bundle(r)) throw;
      damaged = true;
      continue;
    }
    // A piece is cut for its instrument: one whose description does not
    // list it brought nothing, whatever it holds.
    const json rows = imported.value("instruments", json::array());
    if (rows.empty()) {
      damaged = true;
      continue;
    }
    for (const json& row : rows) kept.push_back(row);
    // A piece listed without a digest cannot be told from its next version: not recorded.
    if (w.labelled && !w.sha.empty()) detail::remember_part(symbol, w.label, w.sha, created);
  }
  if (damaged) throw Damaged();
  json out = json::object();
  out["symbol"] = symbol;
  out["bytes"] = got;
  out["instruments"] = merged(kept);
  return out;
}

}  // namespace

namespace detail {

std::string room_said(std::int64_t short_by) {
  constexpr std::int64_t MB = 1000000;
  const std::int64_t mb = std::max<std::int64_t>(1, (short_by + MB - 1) / MB);
  std::string figure;
  std::string_view said = ROOM_MB_SAID;
  if (mb < 1000) {
    figure = std::to_string(mb);
  } else {
    const std::int64_t tenths = (short_by + 100 * MB - 1) / (100 * MB);
    figure = std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
    said = ROOM_GB_SAID;
  }
  std::string out(said);
  out.replace(out.find("{n}"), 3, figure);
  return out;
}

std::int64_t reserve_for(std::optional<std::int64_t> bars, std::int64_t size) {
  return reserve_for(bars, size, paths::min_free_bytes());
}

std::int64_t reserve_for(std::optional<std::int64_t> bars, std::int64_t size, std::int64_t most) {
  constexpr std::int64_t MARGIN = 512ll << 20;
  const std::int64_t minutes =
      bars ? std::min(*bars, most) * static_cast<std::int64_t>(sizeof(store::BAR)) : size;
  if (minutes >= (most - MARGIN) / 2) return most;
  return std::min(most, MARGIN + 2 * minutes);
}

}  // namespace detail

json mirror_fetch(const std::string& base_url, const std::string& symbol, const OnBytes& on_bytes,
                  const OnStage& on_stage, const OnProgress& progress) {
  const std::string base = paths::clean_address(base_url);
  if (on_stage) on_stage(std::string(FINDING_IT));
  const json index = mirror_index(base);
  const json& listed = index["instruments"];
  if (!listed.is_array()) throw Refusal(std::string(BAD_INDEX_SAID));
  const std::string wanted = catalog::fold_symbol(symbol);
  const json* entry = nullptr;
  for (const json& e : listed) {
    if (!e.is_object() || !e.contains("symbol")) throw MissingKey("symbol");
    if (e["symbol"].is_string() && catalog::fold_symbol(e["symbol"].get<std::string>()) == wanted) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) throw Refusal(std::string(NOT_ON_SERVER));
  const auto hold = store::writer(symbol);
  return fetch_pieces(base, symbol, index, *entry, progress, on_bytes, on_stage);
}

}  // namespace tolmar::portable
