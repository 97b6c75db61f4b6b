/*
 * Turns one command line into one operation on bundles of stored history, and its outcome into
 * text and an exit status. The words are first read into either a filled record or a usage
 * problem, so a line that cannot be read starts no work. A good line runs publish, export, info or
 * import; all but info get a callback that prints progress on the stream that later takes the
 * summary. Failures of the work arrive as exceptions and become status 1.
 */
#include "app/publisher/bundle_tool.hpp"

#include <cmath>
#include <cstdio>
#include <optional>
#include <variant>

#include "app/core/dates.hpp"
#include "app/downloads/trim.hpp"
#include "app/mirror/portable.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/publisher/publish.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace {

constexpr const char* USAGE = "usage: bundle [-h] {export,import,info,publish} ...";
constexpr const char* HELP =
    "Move downloaded history between machines.\n\n"
    "positional arguments:\n"
    "  {export,import,info,publish}\n"
    "    publish             build a folder of bundles to upload\n\n"
    "options:\n"
    "  -h, --help            show this help message and exit";

struct Command {
  const char* name;
  const char* usage;
  const char* help;
};
// The command names are also spelled out in USAGE, HELP and the invalid-choice message, and
// read_line tells commands apart by first letter, so a new row means a change in each of those
// places.
constexpr Command COMMANDS[] = {
    {"export", "usage: bundle export [-h] --to TO symbols [symbols ...]",
     "positional arguments:\n  symbols     symbols, or 'all'\n\noptions:\n  -h, --help  show this "
     "help message and exit\n  --to TO"},
    {"import", "usage: bundle import [-h] path",
     "positional arguments:\n  path\n\noptions:\n  -h, --help  show this help message and exit"},
    {"info", "usage: bundle info [-h] path",
     "positional arguments:\n  path\n\noptions:\n  -h, --help  show this help message and exit"},
    {"publish", "usage: bundle publish [-h] --to TO symbols [symbols ...]",
     "positional arguments:\n  symbols     symbols, or 'all'\n\noptions:\n  -h, --help  show this "
     "help message and exit\n  --to TO"},
};

// When `help` is unset, read_line has made sure of `command` and of the `to` and `words` that
// command needs, and bundle_cli dereferences them on that ground.
struct Line {
  const Command* command = nullptr;
  std::vector<std::string> words;
  std::optional<std::string> to;
  bool help = false;
};

// The command line read, or the usage and the error to print.
struct Problem {
  std::string usage, error;
};

// The first bad word ends the reading, even after a help flag: `export -h --bogus` is a Problem,
// while `export -h` passes without symbols or --to.
std::variant<Line, Problem> read_line(const std::vector<std::string>& args) {
  Line line;
  if (args.empty()) return Problem{USAGE, "the following arguments are required: command"};
  if (args[0] == "-h" || args[0] == "--help") {
    line.help = true;
    return line;
  }
  for (const Command& c : COMMANDS) {
    if (args[0] == c.name) line.command = &c;
  }
  if (!line.command) {
    return Problem{USAGE, "argument command: invalid choice: '" + detail::printable(args[0]) +
                              "' (choose from 'export', 'import', 'info', 'publish')"};
  }
  // True for export and publish. Import and info both begin with i, so for them --to ends up as an
  // unrecognized argument.
  const bool takes_to = line.command->name[0] == 'e' || line.command->name[0] == 'p';
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      line.help = true;
    } else if (takes_to && a == "--to") {
      if (i + 1 >= args.size())
        return Problem{line.command->usage, "argument --to: expected one argument"};
      // The next word is taken whatever it looks like, so `--to -h` gives the value -h and does
      // not ask for help. A repeated --to keeps the last value.
      line.to = args[++i];
    } else if (takes_to && a.starts_with("--to=")) {
      line.to = a.substr(5);
    } else if (a.size() > 1 && a[0] == '-') {
      return Problem{USAGE, "unrecognized arguments: " + detail::printable(a)};
    } else {
      line.words.push_back(a);
    }
  }
  if (line.help) return line;
  if (takes_to) {
    std::string missing;
    if (!line.to) missing = "--to";
    // Both gaps go into one message: with neither given, `missing` becomes `--to, symbols`.
    if (line.words.empty()) missing += std::string(missing.empty() ? "" : ", ") + "symbols";
    if (!missing.empty()) {
      return Problem{line.command->usage, "the following arguments are required: " + missing};
    }
  } else if (line.words.size() != 1) {
    return Problem{line.command->usage,
                   line.words.empty()
                       ? "the following arguments are required: path"
                       : "unrecognized arguments: " + detail::printable(line.words[1])};
  }
  return line;
}

// "all", exactly and alone, is every instrument with stored minutes.
std::vector<std::string> chosen(const std::vector<std::string>& words) {
  if (words.size() == 1 && words[0] == "all") return trim::downloaded();
  return words;
}

// A dash stands for a time that is absent, not a number or exactly 0, so a zero is not shown as a
// day in 1970.
std::string day(const json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_number() || it->get<double>() == 0) return "-";
  const store::DateTime d = store::from_unix(it->get<double>());
  return dates::iso({d.year, d.month, d.day});
}

// Text at or over the width comes back whole: a long name pushes its row out of line but is not
// cut.
std::string padded(std::string s, std::size_t width, bool right) {
  if (s.size() >= width) return s;
  const std::string fill(width - s.size(), ' ');
  return right ? fill + s : s + fill;
}

// The callback holds the stream by reference, so it must not be called once `out` is gone.
// Flushing each line lets progress show while the work is still going on.
OnProgress printer(std::ostream& out) {
  return [&out](std::int64_t n, std::int64_t total, const std::string& symbol) {
    out << "  " << n << "/" << total << "  " << detail::printable(symbol) << std::endl;
  };
}

}  // namespace

namespace detail {

std::string printable(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the test below and index
    // `digits` out of range. As unsigned values they are copied unchanged, which keeps UTF-8 text
    // whole.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      // High four bits first, then the low four: the escape character 0x1B becomes \x1B.
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string megabytes(std::int64_t bytes) {
  // Halves go to the even neighbour, whatever the rounding mode of the formatter.
  const double mb = static_cast<double>(bytes) / 1e6;
  // nearbyint follows the current floating-point rounding mode, by default to nearest even:
  // 2,500,000 bytes give 2, 3,500,000 give 4, and 500,000 give 0.
  return std::to_string(static_cast<std::int64_t>(std::nearbyint(mb)));
}

// Presence and type are checked before a field is used, so a damaged description gives dashes or
// fewer rows and does not end in an exception.
std::vector<std::string> info_lines(const json& description) {
  std::vector<std::string> lines;
  const auto created = description.find("created");
  lines.push_back("  created " + (created != description.end() && created->is_string()
                                      ? printable(created->get<std::string>())
                                      : std::string("-")));
  const auto list = description.find("instruments");
  if (list == description.end() || !list->is_array()) return lines;
  for (const json& e : *list) {
    if (!e.is_object()) continue;
    const auto symbol = e.find("symbol");
    const auto bars = e.find("bars");
    const std::string name =
        symbol != e.end() && symbol->is_string() ? printable(symbol->get<std::string>()) : "-";
    const std::string count = bars != e.end() && bars->is_number_integer()
                                  ? mirror_job::detail::grouped(bars->get<std::int64_t>())
                                  : "-";
    const auto spread = e.find("has_spread");
    // Columns line up for names of up to 9 bytes and counts of up to 11, which is enough for
    // 999,999,999 with its commas.
    lines.push_back(
        "  " + padded(name, 9, false) + " " + padded(count, 11, true) + " bars  " +
        day(e, "first") + " .. " + day(e, "last") +
        (spread != e.end() && spread->is_boolean() && spread->get<bool>() ? "  spread" : ""));
  }
  return lines;
}

}  // namespace detail

int bundle_cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto read = read_line(args);
  if (const auto* problem = std::get_if<Problem>(&read)) {
    err << problem->usage << "\nbundle: error: " << problem->error << "\n";
    return 2;
  }
  const Line& line = std::get<Line>(read);
  // Help has to be answered before the command's name is read, because `command` is null when help
  // was asked for without one.
  if (line.help) {
    if (line.command) {
      out << line.command->usage << "\n\n" << line.command->help << "\n";
    } else {
      out << USAGE << "\n\n" << HELP << "\n";
    }
    return 0;
  }
  const std::string name = line.command->name;
  try {
    if (name == "publish") {
      const json made = publish(chosen(line.words), *line.to, printer(out));
      out << "\n  wrote " << made["index"]["instruments"].size() << " bundles to "
          << made["dir"].get<std::string>() << "\n"
          << "  " << detail::megabytes(made["bytes"].get<std::int64_t>())
          << " MB in total \u2014 upload the whole folder\n";
    } else if (name == "export") {
      const Exported made = export_bundle(chosen(line.words), *line.to, printer(out));
      out << "\n  wrote " << made.path << "  (" << detail::megabytes(made.bytes) << " MB, "
          << made.instruments.size() << " instruments)\n";
    } else if (name == "info") {
      for (const std::string& l : detail::info_lines(info(line.words[0]))) out << l << "\n";
    } else {
      const json done = import_bundle(line.words[0], printer(out));
      std::int64_t bars = 0;
      // A row without `bars` adds 0 to the total.
      for (const json& row : done["instruments"]) bars += row.value("bars", std::int64_t{0});
      out << "\n  imported " << done["instruments"].size() << " instruments, "
          << mirror_job::detail::grouped(bars) << " bars\n";
    }
  } catch (const std::exception& e) {
    // Whatever is still buffered on `out` goes first, so that on a shared console the error comes
    // after it.
    out.flush();
    err << detail::printable(e.what()) << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tolmar::portable
