// The piece split and the record of held pieces.
#include "app/mirror/parts.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "app/core/clock.hpp"
#include "app/mirror/listing.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace fs = std::filesystem;

namespace {

// Truncation goes toward zero, so -0.5 becomes second 0, not -1.
std::int64_t whole_seconds(double now) { return static_cast<std::int64_t>(std::trunc(now)); }

std::string month_label(int year, int month) {
  char text[16];
  // Zero padding fixes the layout at seven characters, which `month_of` relies on when it cuts by
  // position and `label_form` when it tests the size.
  std::snprintf(text, sizeof text, "%04d-%02d", year, month);
  return text;
}

// The year and month of a label YYYY-MM.
std::pair<int, int> month_of(std::string_view label) {
  // Checks nothing itself: `std::stoi` throws on text without digits, so only labels built by
  // `month_label` belong here.
  return {std::stoi(std::string(label.substr(0, 4))), std::stoi(std::string(label.substr(5, 2)))};
}

std::optional<json> read_record_at(const std::string& path) {
  // An empty path is how `legacy_parts_path` says there is no legacy place to look.
  if (path.empty()) return std::nullopt;
  try {
    return jsonio::parse(paths::read_whole(path));
  } catch (const OsError&) {
    return std::nullopt;
  }
}

}  // namespace

// ---- The split ----------------------------------------------------------------

namespace detail {

std::int64_t at(int year, int month) { return store::to_unix({year, month, 1}); }

}  // namespace detail

std::vector<std::string> month_labels(double now) {
  const store::DateTime date = store::from_unix(static_cast<double>(whole_seconds(now)));
  int y = date.year, m = date.month;
  std::vector<std::string> labels;
  for (int i = 0; i < MONTHLY; ++i) {
    labels.push_back(month_label(y, m));
    // Stepping back from January lands in December of the year before: from March 2024 the labels
    // run 2024-03, 2024-02, 2024-01, 2023-12 and on to 2023-09, then get reversed.
    if (--m == 0) {
      m = 12;
      --y;
    }
  }
  std::reverse(labels.begin(), labels.end());
  return labels;
}

std::int64_t day_start(double now) {
  const std::int64_t t = whole_seconds(now);
  // In C++ `%` keeps the sign of the dividend, so the second modulo brings the remainder into 0 to
  // 86399. For t = -1 it is 86399, giving -86400, the midnight before.
  return t - ((t % 86400) + 86400) % 86400;
}

Split part_bounds(double now) {
  const int y = store::from_unix(static_cast<double>(whole_seconds(now))).year;
  const std::int64_t today = day_start(now);
  const std::vector<std::string> labels = month_labels(now);
  std::vector<std::int64_t> starts;
  for (const std::string& label : labels) {
    const auto [year, month] = month_of(label);
    starts.push_back(detail::at(year, month));
  }
  const std::int64_t first = starts.front();
  // The months may reach into last year, and the coarse pieces must then end where they begin. In
  // March 2024 the first month is 2023-09, so "this-year" is empty and "last-year" runs from
  // January to September 2023. In October 2024 "this-year" runs from January to April.
  const std::int64_t this_start = std::min(detail::at(y), first);
  const std::int64_t last_start = std::min(detail::at(y - 1), first);
  Split out = {{"archive", {0, last_start}},
               {"last-year", {last_start, this_start}},
               {"this-year", {this_start, first}}};
  for (std::size_t i = 0; i + 1 < labels.size(); ++i)
    out.push_back({labels[i], {starts[i], starts[i + 1]}});
  // On the first day of a month today's midnight equals the month's start, so the newest piece is
  // empty.
  out.push_back({labels.back(), {starts.back(), std::max(starts.back(), today)}});
  return out;
}

Split part_bounds() { return part_bounds(clock::now()); }

// The pointer goes into `split` itself, so it must not outlive that vector or a change to it.
const Span* span_of(const Split& split, std::string_view label) {
  for (const Piece& p : split) {
    if (p.label == label) return &p.span;
  }
  return nullptr;
}

// Judges form only: "1999-01" passes even though the current split has no such piece; `span_of`
// tells that.
bool label_form(std::string_view label) {
  if (label == "archive" || label == "last-year" || label == "this-year") return true;
  if (label.size() != 7 || label[4] != '-') return false;
  for (const std::size_t i : {0, 1, 2, 3, 5, 6}) {
    if (label[i] < '0' || label[i] > '9') return false;
  }
  const int month = (label[5] - '0') * 10 + (label[6] - '0');
  return month >= 1 && month <= 12;
}

// ---- Held pieces --------------------------------------------------------------

std::string parts_path(std::string_view symbol) {
  return store::sym_dir(symbol) + "/" + std::string(PARTS_NAME);
}

json parts_held(std::string_view symbol) {
  for (const std::string& path : {parts_path(symbol), detail::legacy_parts_path(symbol)}) {
    // The first file that reads decides: if it holds something other than an object the result is
    // empty, and the legacy copy is not consulted.
    if (const auto parsed = read_record_at(path))
      return parsed->is_object() ? *parsed : json::object();
  }
  return json::object();
}

// Labels absent from `record` are lost from the file, so a caller changing one piece must start
// from `parts_held`.
void write_parts(std::string_view symbol, const json& record) {
  std::map<std::string, json> sorted;
  for (const auto& [key, value] : record.items()) sorted.emplace(key, value);
  json out = json::object();
  for (auto& [key, value] : sorted) out[key] = std::move(value);
  paths::make_folder(store::sym_dir(symbol));
  paths::write_aside(parts_path(symbol), jsonio::dump(out, jsonio::FILE));
}

namespace detail {

std::string legacy_parts_path(std::string_view symbol) {
  const std::string folder = catalog::fold_symbol(symbol);
  if (!plain_name(folder)) return {};
  return paths::data_dir() + "/" + folder + "/" + std::string(PARTS_NAME);
}

void remember_part(std::string_view symbol, std::string_view part, std::string_view sha,
                   std::string_view created) {
  // This may read the legacy copy, so the write below carries its labels into the new file before
  // that copy is deleted.
  json held = parts_held(symbol);
  held[std::string(part)] = sha;
  const std::string key(NEWEST_INDEX);
  const std::string newest =
      held.contains(key) && held[key].is_string() ? held[key].get<std::string>() : "";
  // Stamps are compared as text, which follows time only while they share one fixed-width layout.
  // A held value that is not text counts as empty and gives way.
  if (!created.empty() && created > newest) held[key] = created;
  write_parts(symbol, held);

  const std::string legacy = legacy_parts_path(symbol);
  std::error_code ec;
  // When both paths name the same file, deleting the legacy one would remove the record just
  // written.
  if (legacy.empty() || fs::absolute(legacy, ec).lexically_normal() ==
                            fs::absolute(parts_path(symbol), ec).lexically_normal()) {
    return;
  }
  if (::unlink(legacy.c_str()) != 0) return;
  ::rmdir(fs::path(legacy).parent_path().c_str());  // fails, as it should, when it holds more
}

json still_held(std::string_view symbol, const json& have, const json& entry) {
  json out = have.is_object() ? have : json::object();
  if (!entry.is_object() || !entry.contains("parts") || !entry["parts"].is_array()) return out;
  const Split bounds = part_bounds();
  for (const json& piece : entry["parts"]) {
    if (!piece.is_object() || !piece.contains("part") || !piece["part"].is_string()) continue;
    const std::string name = piece["part"].get<std::string>();
    const std::int64_t want = listed_count(piece, "bars").value_or(0);
    const Span* span = span_of(bounds, name);
    // A piece without a usable count, or a label outside today's split, cannot be measured and
    // stays as held.
    if (!out.contains(name) || span == nullptr || want == 0) continue;
    const std::int64_t count = store::count_between(symbol, span->start, span->end);
    // With 1000 bars listed, 900 in the store keep the piece and 899 drop it. Only the returned
    // copy changes, not parts.json.
    if (static_cast<double>(count) < static_cast<double>(want) * HELD_SHARE) out.erase(name);
  }
  return out;
}

}  // namespace detail
}  // namespace tolmar::portable
