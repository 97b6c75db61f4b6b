/*
 * Turns a command line into either a listing or a run of trims. cli reads all arguments before it
 * acts, takes the instruments on disk from downloaded, then prints their sizes or calls trim
 * symbol by symbol. Each trim fixes one moment as its cut and uses it in two forms: as a date
 * against the download units, and as a second against the held pieces and the minute bars. The
 * records are rewritten first, then the bars, then the meta, and the folder is measured at both
 * ends.
 */
#include "app/downloads/trim.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/downloads/manifest.hpp"
#include "app/mirror/parts.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "app/sources/csv.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::trim {
namespace fs = std::filesystem;
namespace {

// A text longer than `width` is not cut: it pushes the rest of its line along rather than losing
// letters. The same holds for right.
std::string left(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string right(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// A number of bytes as megabytes or gigabytes, ties to even.
std::string in_units(std::int64_t bytes, double unit, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(bytes) / unit);
  return buf;
}

// A missing, non-numeric or zero stamp gives "-", so the listing never shows 1970-01-01 for a
// stamp of 0.
std::string day_of(const json& meta, const char* key) {
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_number() || it->get<double>() == 0) return "-";
  const store::DateTime d = store::from_unix(it->get<double>());
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::vector<std::string> texts_of(const json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const json& k : list) {
    if (k.is_string()) out.push_back(k.get<std::string>());
  }
  return out;
}

const char* const USAGE = "usage: trim [-h] [--years YEARS] [--list] [symbols ...]";

}  // namespace

namespace detail {

// Commas go in from the right, so the positions still to come do not shift: 1234567 becomes
// 1234,567 at 4, then 1,234,567 at 1. Stopping at 0 keeps 123 from becoming ,123, and the sign is
// put back last so that it is not counted as a digit.
std::string thousands(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
    digits.insert(static_cast<std::size_t>(at), ",");
  }
  return n < 0 ? "-" + digits : digits;
}

// An instrument without a folder counts as 0. Subfolders such as ticks are skipped, and a file
// whose size cannot be read adds nothing.
std::int64_t size_of(std::string_view symbol) {
  std::error_code ec;
  const fs::path dir = store::sym_dir(symbol);
  if (!fs::is_directory(dir, ec)) return 0;
  std::int64_t total = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (e.is_directory(ec)) continue;
    const std::uintmax_t size = e.file_size(ec);
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

void forget_before(std::string_view symbol, const dates::Date& cutoff) {
  const std::string source = catalog::get(symbol).source;
  const json m = fetch::read_manifest(symbol);
  // A unit is judged by its first day alone: with a cutoff of 15 March, one beginning on 1 March
  // goes even if it reaches past the cutoff, and is downloaded again whole.
  const auto stale = [&](const std::string& unit) {
    const std::optional<dates::Date> first = fetch::detail::unit_start(source, unit);
    return first && *first < cutoff;
  };
  const auto survivors = [&](const json& list) {
    // The set both sorts the names and drops duplicates.
    std::set<std::string> kept;
    for (const std::string& u : texts_of(list)) {
      if (!stale(u)) kept.insert(u);
    }
    return json(std::vector<std::string>(kept.begin(), kept.end()));
  };
  json at = json::object();
  for (const auto& [unit, stamp] : m.at("at").items()) {
    if (!stale(unit)) at[unit] = stamp;
  }
  json record = json::object();
  record["done"] = survivors(m.at("done"));
  record["empty"] = survivors(m.at("empty"));
  record["at"] = std::move(at);
  fetch::write_manifest(symbol, record);
}

void forget_pieces_before(std::string_view symbol, std::int64_t cut) {
  const json held = portable::parts_held(symbol);
  if (held.empty()) return;
  const portable::Split bounds = portable::part_bounds();
  std::vector<std::string> kept;
  bool forgot = false;
  for (const auto& [label, digest] : held.items()) {
    // A named copy: clang 14 cannot capture a structured binding.
    const std::string& name = label;
    // Held labels are looked up in the present split. One the split does not know has no start to
    // compare, so it is kept, like a unit whose name cannot be read.
    const auto piece =
        std::find_if(bounds.begin(), bounds.end(), [&](const auto& b) { return b.label == name; });
    if (piece == bounds.end() || piece->span.start >= cut) {
      kept.push_back(label);
    } else {
      forgot = true;
    }
  }
  if (!forgot) return;
  std::sort(kept.begin(), kept.end());
  json out = json::object();
  for (const std::string& label : kept) out[label] = held.at(label);
  const std::string path = portable::parts_path(symbol);
  // Written beside the record and renamed over it, so a write that fails leaves the old parts.json
  // in place. A leftover .tmp is emptied by O_TRUNC next time.
  const std::string tmp = path + ".tmp";
  paths::make_folder(store::sym_dir(symbol));
  const int fd = platform::files().open(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  try {
    paths::detail::write_all(fd, jsonio::dump(out, jsonio::FILE), tmp);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  platform::files().rename(tmp, path);
}

}  // namespace detail

json trim(std::string_view symbol_as_given, double years) {
  const std::string symbol = catalog::fold_symbol(symbol_as_given);
  const std::int64_t before = detail::size_of(symbol);
  // The cut to the microsecond, its second with the fraction dropped, and its date.
  const std::int64_t now_us = std::llround(clock::now() * 1e6);
  const std::int64_t cut_us = now_us - std::llround(years * YEAR * 1e6);
  const std::int64_t cut = cut_us / 1000000;
  // Integer division rounds towards zero, so a moment before 1970 is first lowered by one
  // microsecond less than a day: -1 becomes -86400000000, which divides to day -1, 31 December
  // 1969, and not to day 0.
  const dates::Date cut_date =
      dates::civil_from_days((cut_us >= 0 ? cut_us : cut_us - 86399999999) / 86400000000);

  json out = json::object();
  out["symbol"] = symbol;
  out["before"] = before;
  // Taken before the load and kept until the return, so the bars read here are the ones cut and
  // written back under the same hold.
  const auto hold = store::writer(symbol);
  const std::vector<store::BAR> bars = store::load(symbol, "M1");
  if (bars.empty()) {
    out["after"] = before;
    out["bars"] = 0;
    return out;
  }
  // Everything from the first bar at or after the cut is kept, which relies on the bars being in
  // time order. When no bar is that late, this is end() and `kept` is empty.
  const auto first_kept = std::find_if(bars.begin(), bars.end(), [&](const store::BAR& b) {
    return static_cast<std::int64_t>(b.t) >= cut;
  });
  if (first_kept == bars.begin()) {
    out["after"] = before;
    out["bars"] = static_cast<std::int64_t>(bars.size());
    out["unchanged"] = true;
    return out;
  }
  // The records first: a trim that dies after this costs a needless
  // download, never cut years counted as held.
  detail::forget_before(symbol, cut_date);
  detail::forget_pieces_before(symbol, cut);
  const std::vector<store::BAR> kept(first_kept, bars.end());
  store::detail::write_bars(store::bar_path(symbol, "M1"), kept, symbol);
  store::refresh_meta(symbol);
  // Measured only after the bars and the meta are rewritten, so that it counts the files as the
  // trim leaves them.
  out["after"] = detail::size_of(symbol);
  out["bars"] = static_cast<std::int64_t>(kept.size());
  out["dropped"] = static_cast<std::int64_t>(bars.size() - kept.size());
  return out;
}

std::vector<std::string> downloaded() {
  std::error_code ec;
  const fs::path data = paths::data_dir();
  if (!fs::is_directory(data, ec)) return {};
  std::vector<std::string> out;
  for (const fs::directory_entry& e : fs::directory_iterator(data, ec)) {
    if (!fs::is_regular_file(e.path() / "M1.bin", ec)) continue;
    const std::string name = e.path().filename().string();
    const std::string symbol = store::symbol_for_folder(name);
    out.push_back(symbol.empty() ? name : symbol);
  }
  // Sorted after the translation, because a symbol may sort differently from its folder's name.
  std::sort(out.begin(), out.end());
  return out;
}

int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> words;
  double years = 2;
  bool list = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << USAGE << "\n\n"
          << DESCRIPTION << "\n\n"
          << "positional arguments:\n  symbols        symbols, or 'all'\n\n"
          << "options:\n  -h, --help     show this help message and exit\n"
          << "  --years YEARS  the years of history to keep (default 2)\n"
          << "  --list         list the downloaded instruments instead of trimming\n";
      return 0;
    }
    if (a == "--list") {
      list = true;
    } else if (a == "--years" || a.starts_with("--years=")) {
      // The separate form consumes the next word, so in `--years 3 all` the 3 does not become a
      // symbol. The joined form skips the 8 characters of `--years=`.
      const std::string value =
          a == "--years" ? (i + 1 < args.size() ? args[++i] : "") : a.substr(8);
      const std::optional<double> v = csv::decimal(value);
      if (!v) {
        err << USAGE << "\ntrim: error: argument --years: invalid number: '" << value << "'\n";
        return 2;
      }
      years = *v;
    } else if (a.starts_with("-") && a.size() > 1) {
      err << USAGE << "\ntrim: error: unrecognized arguments: " << a << "\n";
      return 2;
    } else {
      words.push_back(a);
    }
  }
  const std::vector<std::string> have = downloaded();
  // With --list, symbols are ignored and all downloaded instruments are shown; with no symbols,
  // nothing is trimmed.
  if (list || words.empty()) {
    std::int64_t total = 0;
    for (const std::string& entry : have) {
      const std::int64_t size = detail::size_of(entry);
      total += size;
      const json meta = store::read_meta(entry);
      const std::int64_t bars =
          meta.contains("bars") && meta["bars"].is_number() ? meta["bars"].get<std::int64_t>() : 0;
      out << "  " << left(entry, 9) << " " << right(in_units(size, 1e6, 0), 7) << " MB  "
          << right(detail::thousands(bars), 11) << " bars  " << day_of(meta, "first") << " .. "
          << day_of(meta, "last") << "\n";
    }
    out << "\n  " << have.size() << " instruments, " << in_units(total, 1e9, 2) << " GB\n";
    return 0;
  }
  // Only a lone, lower-case `all` means all instruments; beside other words it is folded and tried
  // as a symbol.
  const std::vector<std::string> chosen = words.size() == 1 && words[0] == "all" ? have : [&] {
    std::vector<std::string> up;
    for (const std::string& w : words) up.push_back(catalog::fold_symbol(w));
    return up;
  }();
  std::int64_t freed = 0;
  for (const std::string& symbol : chosen) {
    json r;
    try {
      r = trim(symbol, years);
    } catch (const std::exception& e) {
      // The first failure ends the run: instruments already trimmed stay trimmed, and no total is
      // printed. The flush puts their lines ahead of the error.
      out.flush();
      err << "trim: " << symbol << ": " << e.what() << "\n";
      return 1;
    }
    const std::int64_t before = r["before"].get<std::int64_t>(),
                       after = r["after"].get<std::int64_t>();
    freed += before - after;
    // An instrument without minutes answers neither "unchanged" nor "dropped", so its line reads
    // "dropped 0 bars".
    out << "  " << left(r["symbol"].get<std::string>(), 9) << " "
        << right(in_units(before, 1e6, 0), 7) << " -> " << right(in_units(after, 1e6, 0), 6)
        << " MB  "
        << (r.contains("unchanged")
                ? std::string("unchanged")
                : "dropped " + detail::thousands(r.value("dropped", std::int64_t{0})) + " bars")
        << "\n";
  }
  out << "\n  freed " << in_units(freed, 1e9, 2) << " GB\n";
  return 0;
}

}  // namespace tolmar::trim
