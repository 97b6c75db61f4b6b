/*
 * Turns a console command line into a series of downloads, one instrument after another. cli has
 * read_line fill a Line, answers help, errors and the listing at once, and otherwise expands the
 * words with chosen and runs download for each symbol, with one deadline shared among them. While
 * download runs, a Printer thread reads the same Progress and writes a progress line; its scope
 * closes before the summary goes to the same stream. An exception ends the whole run with status
 * 1, whereas failed units are only reported and the run goes on.
 */
#include "app/downloads/cli.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <variant>

#include "app/core/clock.hpp"
#include "app/core/dates.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/downloads/fetch.hpp"
#include "app/downloads/manifest.hpp"
#include "app/downloads/trim.hpp"
#include "app/log/threads.hpp"
#include "app/sources/csv.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::fetch {
namespace {

constexpr const char* USAGE =
    "usage: download [-h] [--from FROM] [--to TO] [--years YEARS] [--workers WORKERS]\n"
    "                [--minutes MINUTES] [--list]\n"
    "                [symbols ...]";
constexpr const char* HELP =
    "Download market history.\n\n"
    "positional arguments:\n"
    "  symbols            instrument symbols, or a group name, or 'all'\n\n"
    "options:\n"
    "  -h, --help         show this help message and exit\n"
    "  --from FROM        YYYY-MM-DD\n"
    "  --to TO            YYYY-MM-DD\n"
    "  --years YEARS      just the last N years\n"
    "  --workers WORKERS  override the per-source default\n"
    "  --minutes MINUTES  stop starting new work after this long, keeping everything fetched so\n"
    "                     far. A scheduled run needs this: the whole catalogue does not fit in\n"
    "                     one go, and a run killed by a timeout publishes nothing.\n"
    "  --list             show the catalog and exit";

// Width counts bytes. Text at or over the width comes back whole, so a long name pushes the later
// columns right instead of being cut.
std::string pad(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// A key that is missing, not a number or 0 gives "-", so a time of 0 is not shown as 1970-01-01.
std::string day_of(const json& meta, const char* key) {
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_number() || it->get<double>() == 0) return "-";
  const store::DateTime d = store::from_unix(it->get<double>());
  return dates::iso({d.year, d.month, d.day});
}

// Anything but a number counts as 0. A float loses its fraction: 1234.9 gives 1234.
std::int64_t whole_of(const json& meta, const char* key) {
  const auto it = meta.find(key);
  if (it == meta.end() || !it->is_number()) return 0;
  return it->is_number_float() ? static_cast<std::int64_t>(it->get<double>())
                               : it->get<std::int64_t>();
}

// An empty optional means the option was not given. minutes has no such state: 0 there means no
// time limit.
struct Line {
  std::vector<std::string> words;
  std::optional<std::string> from, to;
  std::optional<std::int64_t> years, workers;
  double minutes = 0;
  bool list = false;
  bool help = false;
};

// The command line read; a text for the parser's error otherwise.
std::variant<Line, std::string> read_line(const std::vector<std::string>& args) {
  Line line;
  // Reads left to right and stops at the first error. An option given twice keeps its last value.
  // Help only sets a flag, so a mistake later on the line still wins over -h.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      line.help = true;
      continue;
    }
    if (a == "--list") {
      line.list = true;
      continue;
    }
    // valued moves i past a separate value, so the loop does not read that value again as a word.
    const words::Valued option =
        words::valued(args, i, {"--from", "--to", "--years", "--workers", "--minutes"});
    if (!option.error.empty()) return option.error;
    const std::string& name = option.name;
    const std::string& value = option.value;
    if (name.empty()) {
      if (std::string unknown = words::unknown_option(a); !unknown.empty()) return unknown;
      line.words.push_back(a);
      continue;
    }
    if (name == "--from") {
      line.from = value;
    } else if (name == "--to") {
      line.to = value;
    } else if (name == "--minutes") {
      const auto m = words::minutes(value);
      if (const auto* problem = std::get_if<std::string>(&m)) return *problem;
      line.minutes = std::get<double>(m);
    } else {
      const std::string& v = value;
      // At most 18 characters, so stoll cannot overflow: the largest 64-bit value has 19 digits.
      // "-5" is checked from its second character; a lone "-" has nothing left to check there and
      // is refused by itself. "+5" and "1.5" are refused too.
      const bool whole =
          !v.empty() && v.size() < 19 &&
          v.find_first_not_of("0123456789", v[0] == '-' ? 1 : 0) == std::string::npos && v != "-";
      if (!whole) return "argument " + name + ": invalid int value: '" + v + "'";
      (name == "--years" ? line.years : line.workers) = std::stoll(v);
    }
  }
  return line;
}

void print_listing(std::ostream& out) {
  // Walks the catalogue once per group, so groups come in the order of GROUPS and instruments in
  // catalogue order within them. A group without instruments still gets its heading, with (0).
  for (const std::string_view group : catalog::GROUPS) {
    std::vector<const catalog::Instrument*> rows;
    for (const catalog::Instrument& inst : catalog::instruments()) {
      if (inst.group == group) rows.push_back(&inst);
    }
    out << "\n" << group << " (" << rows.size() << ")\n";
    for (const catalog::Instrument* inst : rows) {
      out << "  " << pad(inst->symbol, 9) << " " << pad(inst->name, 34) << " "
          << pad(inst->source, 10) << " from " << inst->first_year << "\n";
    }
  }
}

// No text is no date. A text that does not parse is thrown, so a mistyped date ends the run rather
// than fetching an open range.
std::optional<dates::Date> date_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (auto d = dates::parse_iso_date(*text)) return d;
  throw Refusal("Invalid isoformat string: '" + *text + "'");
}

// The symbols the words name: each once, most wanted first.
std::vector<std::string> chosen(const std::vector<std::string>& words) {
  std::vector<std::string> symbols;
  for (const std::string& word : words) {
    // Compared in lower case, so "ALL" works as "all". A word that is neither "all" nor a group is
    // taken for a symbol.
    const std::string w = text::lower(word);
    const bool group =
        std::find(catalog::GROUPS.begin(), catalog::GROUPS.end(), w) != catalog::GROUPS.end();
    if (w == "all" || group) {
      for (const catalog::Instrument& inst : catalog::instruments()) {
        if (w == "all" || inst.group == w) symbols.push_back(inst.symbol);
      }
    } else {
      symbols.push_back(catalog::fold_symbol(w));
    }
  }
  // Words may overlap, as a symbol and "all" do; this drops the repeats and sets the order of the
  // run.
  return words::once_by_priority(symbols);
}

// Prints the run's progress every 2 seconds on one console line until told to stop.
class Printer {
 public:
  Printer(const Progress& prog, std::ostream& out) : prog_(prog), out_(out) {
    // Started in the body, when the lock, the condition variable and the flags already exist,
    // since loop uses them at once.
    thread_ = threads::start("download-progress", [this](std::stop_token) { loop(); });
  }
  ~Printer() {
    {
      // Set under the lock, so the loop cannot miss the notice between testing stop_ and going to
      // sleep.
      std::lock_guard l(lock_);
      stop_ = true;
    }
    cv_.notify_all();
    // At most a second for the printer; it is left to end by itself after.
    std::unique_lock l(lock_);
    if (cv_.wait_for(l, std::chrono::seconds(1), [&] { return ended_; })) {
      l.unlock();
      thread_.join();
    } else {
      l.unlock();
      thread_.detach();
    }
  }
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;

 private:
  void loop() {
    std::unique_lock l(lock_);
    // The first line appears after 2 seconds, so a shorter download prints none. Setting stop_
    // ends the wait early, without sitting out the interval.
    while (!cv_.wait_for(l, std::chrono::seconds(2), [&] { return stop_; })) {
      // Unlocked while it reads and prints, so a slow console does not keep the destructor from
      // setting stop_.
      l.unlock();
      const json s = prog_.snapshot();
      const std::string left =
          s.at("eta").is_null() ? "?" : std::to_string(s.at("eta").get<std::int64_t>()) + "s";
      // The closing carriage return puts the cursor back at the start, so the next print goes over
      // this one.
      out_ << "  " << s.at("done").get<std::int64_t>() << "/" << s.at("total").get<std::int64_t>()
           << "  bars=" << trim::detail::thousands(s.at("bars").get<std::int64_t>()) << "  eta "
           << left << "\r" << std::flush;
      l.lock();
    }
    ended_ = true;
    cv_.notify_all();
  }

  const Progress& prog_;
  std::ostream& out_;
  std::mutex lock_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool ended_ = false;
  std::jthread thread_;
};

}  // namespace

std::pair<int, std::int64_t> priority(std::string_view symbol) {
  // Built on the first call; other threads calling meanwhile wait for it. EURUSD gets 0, XAUUSD 1
  // and so on.
  static const std::map<std::string, std::int64_t, std::less<>> first = [] {
    std::map<std::string, std::int64_t, std::less<>> m;
    for (std::size_t i = 0; i < PRIORITY.size(); ++i) m.emplace(std::string(PRIORITY[i]), i);
    return m;
  }();
  static const std::map<std::string, std::int64_t, std::less<>> rank = [] {
    std::map<std::string, std::int64_t, std::less<>> m;
    const auto& all = catalog::instruments();
    for (std::size_t i = 0; i < all.size(); ++i) m.emplace(all[i].symbol, i);
    return m;
  }();
  // The first number outranks the second: USDJPY is {0, 3} and comes before the head of the
  // catalogue at {1, 0}, if that is not itself in PRIORITY. A symbol in neither table sorts last.
  if (const auto it = first.find(symbol); it != first.end()) return {0, it->second};
  if (const auto it = rank.find(symbol); it != rank.end()) return {1, it->second};
  return {1, 1000000000};
}

namespace words {

std::vector<std::string> once_by_priority(const std::vector<std::string>& symbols) {
  std::vector<std::string> once;
  std::set<std::string> seen;
  for (const std::string& s : symbols) {
    if (seen.insert(s).second) once.push_back(s);
  }
  // Symbols in neither table share one key, so the sort must be stable to leave them in the order
  // they were named.
  std::stable_sort(once.begin(), once.end(), [](const std::string& a, const std::string& b) {
    return priority(a) < priority(b);
  });
  return once;
}

Valued valued(const std::vector<std::string>& args, std::size_t& i,
              std::initializer_list<std::string_view> names) {
  const std::string& a = args[i];
  for (const std::string_view n : names) {
    const std::string option(n);
    if (a == option) {
      if (i + 1 >= args.size())
        return {option, "", "argument " + option + ": expected one argument"};
      // The next argument is taken whatever it looks like: "--years -1" gives "-1", and "--from
      // --list" gives "--list".
      return {option, args[++i], ""};
    }
    // The "=" is part of the test, so "--fromage" does not match "--from". "--from=" gives an
    // empty value and no error here.
    if (a.starts_with(option + "=")) return {option, a.substr(option.size() + 1), ""};
  }
  return {};
}

std::string unknown_option(const std::string& word) {
  // A lone "-" and a negative number such as "-5" count as words.
  if (word.size() > 1 && word[0] == '-' && !csv::decimal(word)) {
    return "unrecognized arguments: " + word;
  }
  return "";
}

std::variant<double, std::string> minutes(const std::string& value) {
  if (const std::optional<double> m = csv::decimal(value)) return *m;
  return "argument --minutes: invalid float value: '" + value + "'";
}

}  // namespace words

int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto read = read_line(args);
  if (const auto done = words::refused_or_help(read, "download", USAGE, HELP, out, err))
    return *done;
  const Line& line = std::get<Line>(read);
  // Naming no symbol shows the catalogue, so a bare call downloads nothing. The dates are not
  // looked at on this path.
  if (line.list || line.words.empty()) {
    print_listing(out);
    return 0;
  }
  try {
    const std::vector<std::string> symbols = chosen(line.words);
    std::optional<dates::Date> start = date_of(line.from);
    const std::optional<dates::Date> end = date_of(line.to);
    // Replaces whatever --from said, with a year taken as 365 days flat: 2 gives today less 730
    // days. 0 leaves --from in force.
    if (line.years && *line.years != 0) start = dates::add_days(dates::today(), -365 * *line.years);
    // One deadline for the whole run, on the scale of clock::now; 0 stands for none. 90 minutes
    // puts it 5400 seconds ahead.
    const double deadline = line.minutes != 0 ? clock::now() + 60 * line.minutes : 0;
    // 0 leaves the choice to download, which then asks workers_for; a negative number is treated
    // the same.
    const std::size_t workers =
        line.workers && *line.workers > 0 ? static_cast<std::size_t>(*line.workers) : 0;

    for (const std::string& symbol : symbols) {
      // Checked between instruments; download gets the same deadline to stop inside one. Running
      // out of time still ends with status 0.
      if (deadline != 0 && clock::now() > deadline) {
        out << "\n=== out of time; " << symbol
            << " and the rest are left for the next run ===" << std::endl;
        return 0;
      }
      std::size_t units;
      // The count is only for the heading and the Progress, as download works out its own list. A
      // KeyError becomes a Refusal and ends the run: later symbols are not tried.
      try {
        units = pending(symbol, plan(symbol, start, end)).size();
      } catch (const catalog::KeyError& e) {
        throw Refusal(e.what());
      }
      out << "\n=== " << symbol << ": " << units << " units to fetch ===" << std::endl;
      Progress prog(symbol, static_cast<std::int64_t>(units));
      json meta;
      {
        Printer printer(prog, out);
        meta = download(symbol, start, end, workers, &prog, deadline);
      }
      char size[32];
      // Millions of bytes, not MiB: 12345678 shows as 12.3.
      std::snprintf(size, sizeof size, "%.1f", static_cast<double>(whole_of(meta, "bytes")) / 1e6);
      const auto spread = meta.find("has_spread");
      out << "  " << trim::detail::thousands(whole_of(meta, "bars")) << " M1 bars  "
          << day_of(meta, "first") << " .. " << day_of(meta, "last") << "  " << size
          << " MB  spread="
          << (spread != meta.end() && spread->is_boolean() && spread->get<bool>() ? "yes" : "no")
          << "\n";
      std::lock_guard l(prog.lock);
      if (!prog.failed.empty())
        out << "  " << prog.failed.size() << " failed, first: " << prog.failed.front() << "\n";
    }
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    out.flush();
    err << "download: " << kind_of(e) << ": " << e.what() << "\n";
    return 1;
  }
}

}  // namespace tolmar::fetch
