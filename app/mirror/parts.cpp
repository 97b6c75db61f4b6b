#include "app/mirror/parts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/core/clock.hpp"
#include "app/core/dates.hpp"
#include "app/core/text.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace {

std::string label_of(int year, int month) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d", year, month);
  return buf;
}

dates::Date date_of(double now) { return dates::from_unix(std::trunc(now)); }

}  // namespace

std::int64_t month_start(int year, int month) { return dates::to_unix({year, month, 1}); }

std::vector<std::string> month_labels(double now) {
  const dates::Date d = date_of(now);
  int y = d.year, m = d.month;
  std::vector<std::string> out;
  for (int i = 0; i < MONTHLY; ++i) {
    out.push_back(label_of(y, m));
    if (--m == 0) m = 12, --y;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::int64_t day_start(double now) { return dates::to_unix(date_of(now)); }

Split part_bounds(std::optional<double> at) {
  const double now = at.value_or(clock::now());
  const int y = date_of(now).year;
  const std::int64_t today = day_start(now);
  const std::vector<std::string> labels = month_labels(now);
  std::vector<std::int64_t> starts;
  for (const std::string& l : labels) {
    starts.push_back(month_start(std::stoi(l.substr(0, 4)), std::stoi(l.substr(5))));
  }
  const std::int64_t first = starts.front();
  const std::int64_t this_start = std::min(month_start(y), first);
  const std::int64_t last_start = std::min(month_start(y - 1), first);
  Split out = {{"archive", {0, last_start}},
               {"last-year", {last_start, this_start}},
               {"this-year", {this_start, first}}};
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const std::int64_t end = i + 1 < labels.size() ? starts[i + 1] : std::max(starts[i], today);
    out.emplace_back(labels[i], Span{starts[i], end});
  }
  return out;
}

std::string parts_path(std::string_view symbol) {
  return store::sym_dir(symbol) + "/" + std::string(PARTS_NAME);
}

json parts_held(std::string_view symbol) {
  std::vector<std::string> places = {parts_path(symbol)};
  // The older place is a folder named by the symbol: only a plain one names
  // a folder inside the data folder.
  const std::string folded = catalog::fold_symbol(symbol);
  const bool plain =
      !folded.empty() && folded.find("..") == std::string::npos &&
      std::all_of(folded.begin(), folded.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
      });
  if (plain) places.push_back(paths::data_dir() + "/" + folded + "/" + std::string(PARTS_NAME));
  for (const std::string& path : places) {
    try {
      const std::string raw = paths::read_whole(path);
      if (!text::valid_utf8(raw)) continue;
      std::optional<json> parsed = jsonio::parse(raw);
      if (!parsed) continue;
      return parsed->is_object() ? std::move(*parsed) : json::object();
    } catch (...) {
    }
  }
  return json::object();
}

}  // namespace tolmar::portable
