// Reading a bundle from outside, as far as the bytes alone decide it: the
// central directory, the description, the member names and each
// instrument's members. Nothing here touches the store or any file but the
// bundle, so a fuzzer can run all of it.
#include <algorithm>
#include <cmath>
#include <set>
#include <span>

#include "app/mirror/portable.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace {

[[noreturn]] void damaged(const std::string& what) {
  throw BadBundle(std::string(DAMAGED_FILE_SAID) + what + ".");
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool usable_symbol(const json& symbol) {
  if (!symbol.is_string()) return false;
  const auto& s = symbol.get_ref<const std::string&>();
  if (s.empty() || s.size() > MOST_SYMBOL) return false;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return false;
  }
  return true;
}

// A path as its components, "/" and "\" both separators, "." and empty
// components dropped and ".." taking one back (never above the root).
void walk(std::vector<std::string_view>& at, std::string_view path) {
  std::size_t from = 0;
  while (from <= path.size()) {
    std::size_t to = path.find_first_of("/\\", from);
    if (to == std::string_view::npos) to = path.size();
    const std::string_view part = path.substr(from, to - from);
    if (part == "..") {
      if (!at.empty()) at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    from = to + 1;
  }
}

// The drive letter a path begins with ("C:"), upper-cased, or 0.
char drive_of(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return static_cast<char>(path[0] & ~0x20);
  }
  return 0;
}

// The member's bytes, read to its declared size and no further.
std::string inflated(const zip::Reader& bundle, const std::string& name, std::uint64_t most) {
  try {
    return bundle.read(name, most).value();
  } catch (const zip::Damaged&) {
    damaged(detail::shown_name(name) + " does not read whole");
  }
}

// A member's declared size against its limit, and against how tightly its
// bytes may pack, before any of it is inflated. The reader never reads past
// the declared size, so a member that passes here cannot take more.
void held_to(const zip::Entry& e, std::uint64_t most) {
  if (e.size > most) damaged(detail::shown_name(e.name) + " is larger than a history file may hold");
  if (e.size > RATIO_FREE && e.size / MOST_RATIO > e.packed)
    damaged(detail::shown_name(e.name) + " is packed tighter than a history file can be");
}

// How many distinct minutes a merge would keep of the records.
std::int64_t usable_minutes(std::string_view bytes) {
  const std::span<const store::BAR> bars(reinterpret_cast<const store::BAR*>(bytes.data()),
                                         bytes.size() / sizeof(store::BAR));
  std::vector<std::uint32_t> stamps;
  for (const store::BAR& b : store::sane(bars)) stamps.push_back(b.t);
  std::sort(stamps.begin(), stamps.end());
  return std::unique(stamps.begin(), stamps.end()) - stamps.begin();
}

// A description's or a record's text read as JSON, held to what either may
// build; nullopt when it is no JSON, `too_much` set when it holds more.
std::optional<json> read_described(std::string text, bool& too_much) {
  jsonio::Why why;
  auto parsed = jsonio::parse(text, &why, {MOST_DESCRIPTION_VALUES});
  too_much = why.too_much;
  return parsed;
}

json description_of(const zip::Reader& bundle, std::uint64_t most = MOST_DESCRIPTION) {
  const zip::Entry* entry = bundle.find(MANIFEST);
  if (entry == nullptr) throw Refusal(std::string(NOT_OURS_SAID));
  held_to(*entry, most);
  bool too_much = false;
  const auto parsed = read_described(inflated(bundle, std::string(MANIFEST), most), too_much);
  if (too_much) damaged("bundle.json holds more than a description can");
  if (!parsed || !parsed->is_object())
    damaged("bundle.json is not a description this copy can read");
  return *parsed;
}

}  // namespace

json info(const Source& source) { return description_of(*detail::open(source)); }

namespace detail {

bool worth_sending(std::string_view name) {
  for (const std::string_view s : SENDABLE) {
    if (name == s) return true;
  }
  return false;
}

std::unique_ptr<const zip::Reader> open(const Source& source) {
  if (const auto* path = std::get_if<std::string>(&source)) {
    return std::make_unique<const zip::Reader>(zip::Reader::File{*path});
  }
  return std::make_unique<const zip::Reader>(
      zip::Reader::Borrowed{std::get<InMemory>(source).bytes});
}

bool inside(std::string_view store, std::string_view name) {
  std::vector<std::string_view> base;
  walk(base, store.substr(drive_of(store) ? 2 : 0));
  std::vector<std::string_view> joined;
  std::string_view rest = name;
  if (const char drive = drive_of(name)) {
    // Another drive than the store's can never lie inside it.
    if (drive != drive_of(store)) return false;
    rest.remove_prefix(2);
  }
  const bool absolute = !rest.empty() && (rest[0] == '/' || rest[0] == '\\');
  if (!absolute) joined = base;
  walk(joined, rest);
  return joined.size() >= base.size() && std::equal(base.begin(), base.end(), joined.begin());
}

std::string shown_name(std::string_view name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7f) {
      out += "\\x";
      out += HEX[b >> 4];
      out += HEX[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

Survey survey(const zip::Reader& bundle, std::string_view store, std::string_view symbol,
              bool only, const Bounds& bounds) {
  if (bundle.find(MANIFEST) == nullptr) throw Refusal(std::string(NOT_OURS_SAID));

  // The central directory, before anything is inflated.
  const std::vector<zip::Entry>& entries = bundle.entries();
  if (entries.size() > MOST_MEMBERS) damaged("it holds more than 65535 members");
  std::set<std::string_view> seen;
  for (const zip::Entry& e : entries) {
    if (!seen.insert(e.name).second) damaged("it holds " + shown_name(e.name) + " twice");
    if (e.method != 0 && e.method != 8)
      damaged(shown_name(e.name) + " is packed in a way this copy cannot read");
    if (e.encrypted) damaged(shown_name(e.name) + " is locked with a password");
  }

  Survey out;
  out.description = description_of(bundle, bounds.description);
  if (out.description.contains("instruments")) {
    const json& listed = out.description["instruments"];
    if (!listed.is_array()) damaged("its list of instruments is not a list");
    if (listed.size() > MOST_INSTRUMENTS) damaged("it lists more than 65535 instruments");
    const std::string wanted_upper = ascii_upper(symbol);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const json& item = listed[i];
      if (!item.is_object() || !item.contains("symbol") || !usable_symbol(item["symbol"])) {
        damaged("instrument " + std::to_string(i + 1) + " of its list has no usable symbol");
      }
      const auto& sym = item["symbol"].get_ref<const std::string&>();
      if (!only || ascii_upper(sym) == wanted_upper) out.wanted.push_back(sym);
    }
  }

  for (const zip::Entry& e : entries) {
    if (e.name != MANIFEST && !inside(store, e.name))
      throw Refusal(std::string(ESCAPES_SAID) + shown_name(e.name));
  }
  if (bounds.least_bars > 0 && out.wanted.empty())
    damaged("it holds none of the instruments asked for");

  for (const std::string& sym : out.wanted) {
    if (const zip::Entry* m = bundle.find(sym + "/" + std::string(MINUTES_NAME))) {
      held_to(*m, bounds.minutes);
      if (m->size % sizeof(store::BAR) != 0)
        damaged(shown_name(m->name) + " does not hold whole bars");
    }
    if (const zip::Entry* r = bundle.find(sym + "/" + std::string(RECORD_NAME))) {
      held_to(*r, bounds.description);
    }
  }
  return out;
}

Parcel unpack(const zip::Reader& bundle, std::string_view symbol, const Bounds& bounds) {
  Parcel out;
  const std::string minutes = std::string(symbol) + "/" + std::string(MINUTES_NAME);
  if (const zip::Entry* m = bundle.find(minutes)) {
    held_to(*m, bounds.minutes);
    out.minutes = inflated(bundle, minutes, bounds.minutes);
    if (out.minutes->size() % sizeof(store::BAR) != 0)
      damaged(shown_name(minutes) + " does not hold whole bars");
  }
  if (bounds.least_bars > 0 &&
      (!out.minutes || usable_minutes(*out.minutes) < bounds.least_bars)) {
    damaged(shown_name(minutes) + " holds fewer bars than it should");
  }
  const std::string record = std::string(symbol) + "/" + std::string(RECORD_NAME);
  if (const zip::Entry* r = bundle.find(record)) {
    held_to(*r, bounds.description);
    bool too_much = false;
    out.record = read_described(inflated(bundle, record, bounds.description), too_much);
    if (too_much) damaged(shown_name(record) + " holds more than a download record can");
    if (!out.record) damaged(shown_name(record) + " is not readable JSON");
  }
  return out;
}

json folded_record(const json& current, const json& incoming) {
  const auto texts = [](std::set<std::string>& into, const json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_array()) return;
    for (const json& unit : record[key]) {
      if (unit.is_string()) into.insert(unit.get<std::string>());
    }
  };
  const auto stamps = [](const json& record) {
    std::vector<std::pair<std::string, double>> out;
    if (!record.is_object() || !record.contains("at") || !record["at"].is_object()) return out;
    for (const auto& [unit, stamp] : record["at"].items()) {
      if (stamp.is_number() && std::isfinite(stamp.get<double>()))
        out.emplace_back(unit, stamp.get<double>());
    }
    return out;
  };

  json out = json::object();
  for (const char* key : {"done", "empty"}) {
    std::set<std::string> units;
    texts(units, current, key);
    texts(units, incoming, key);
    out[key] = json(units);
  }
  // Each unit's larger stamp, in the order first met: the current record's
  // units, then the incoming record's new ones.
  json at = json::object();
  for (const auto* side : {&current, &incoming}) {
    for (const auto& [unit, stamp] : stamps(*side)) {
      const double held = at.contains(unit) ? at[unit].get<double>() : 0.0;
      at[unit] = std::max({held, stamp, 0.0});
    }
  }
  out["at"] = std::move(at);
  return out;
}

}  // namespace detail
}  // namespace tolmar::portable
