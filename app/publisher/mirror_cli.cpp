// The mirror job's command line: the words naming instruments turned into
// an ordered list, the run, and how long it took.
#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/downloads/cli.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::mirror_job {
namespace {

constexpr const char* USAGE =
    "usage: mirror_job [-h] --base-url BASE_URL [--to TO] [--tag TAG] [--minutes MINUTES]\n"
    "                  [--no-upload] [--recut]\n"
    "                  [symbols ...]";
constexpr const char* HELP =
    "Keep the published mirror current \u2014 one instrument at a time.\n\n"
    "positional arguments:\n"
    "  symbols              symbols, a group name, or 'all'\n\n"
    "options:\n"
    "  -h, --help           show this help message and exit\n"
    "  --base-url BASE_URL  where the published bundles are readable from\n"
    "  --to TO              scratch folder for bundles\n"
    "  --tag TAG            the release tag\n"
    "  --minutes MINUTES\n"
    "  --no-upload          build everything but leave the release alone\n"
    "  --recut              re-publish the shape and do not backfill anything";

// `base_url` is optional so that an option left out can be told from one given. Without --minutes
// a run gets a budget of 45, not the unlimited 0 that RunSettings starts with.
struct Line {
  std::vector<std::string> words;
  std::optional<std::string> base_url;
  std::string to = "mirror", tag = "history";
  double minutes = 45;
  bool no_upload = false, recut = false, help = false;
};

// Answers a filled Line or the error sentence. Options and symbols may be mixed in any order, and
// the first error ends the reading, even after a help flag.
std::variant<Line, std::string> read_line(const std::vector<std::string>& args) {
  Line line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      line.help = true;
      continue;
    }
    if (a == "--no-upload" || a == "--recut") {
      (a == "--no-upload" ? line.no_upload : line.recut) = true;
      continue;
    }
    const fetch::words::Valued option =
        fetch::words::valued(args, i, {"--base-url", "--to", "--tag", "--minutes"});
    // Tested before the name, so a refused option is reported here whatever `name` holds.
    if (!option.error.empty()) return option.error;
    if (option.name.empty()) {
      // An empty name means that none of the four options above matched. Without this check a
      // mistyped option would be listed as a symbol.
      if (std::string unknown = fetch::words::unknown_option(a); !unknown.empty()) return unknown;
      line.words.push_back(a);
    } else if (option.name == "--base-url") {
      line.base_url = option.value;
    } else if (option.name == "--to") {
      line.to = option.value;
    } else if (option.name == "--tag") {
      line.tag = option.value;
    } else {
      // Only --minutes is left here; another name given to `valued` needs its own branch above, or
      // its value would be read as minutes.
      const auto m = fetch::words::minutes(option.value);
      if (const auto* problem = std::get_if<std::string>(&m)) return *problem;
      line.minutes = std::get<double>(m);
    }
  }
  // Symbols are not required, because `wanted` reads an empty list as `all`.
  if (!line.help && !line.base_url) return "the following arguments are required: --base-url";
  return line;
}

}  // namespace

namespace detail {

// Each word is tried as `all`, then as a group, both in lower case, and otherwise taken as a
// symbol; an unknown word is not refused at this step. The selections are simply joined, so a
// group named along with one of its members holds that member twice until the last call reduces
// the list.
std::vector<std::string> wanted(const std::vector<std::string>& words) {
  std::vector<std::string> picked;
  for (const std::string& word : words.empty() ? std::vector<std::string>{"all"} : words) {
    const std::string low = text::lower(word);
    if (low == "all") {
      for (const std::string& s : catalog::mirrored()) picked.push_back(s);
    } else if (std::find(catalog::GROUPS.begin(), catalog::GROUPS.end(), low) !=
               catalog::GROUPS.end()) {
      for (const catalog::Instrument& inst : catalog::instruments()) {
        if (inst.group == low) picked.push_back(inst.symbol);
      }
    } else {
      picked.push_back(catalog::fold_symbol(word));
    }
  }
  return fetch::words::once_by_priority(picked);
}

std::string elapsed_line(double seconds) {
  // Rounded down: 119 seconds print as 1 and 59 as 0.
  return "  " + std::to_string(static_cast<std::int64_t>(std::floor(seconds / 60))) + " minutes";
}

}  // namespace detail

int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  const auto read = read_line(args);
  if (const auto done = fetch::words::refused_or_help(read, "mirror_job", USAGE, HELP, out, err))
    return *done;
  // Refusals and help have returned by now, so `base_url` has a value and can be dereferenced
  // below.
  const Line& line = std::get<Line>(read);
  RunSettings settings;
  settings.base_url = *line.base_url;
  settings.out_dir = line.to;
  settings.symbols = detail::wanted(line.words);
  settings.minutes = line.minutes;
  settings.tag = line.tag;
  settings.do_upload = !line.no_upload;
  settings.recut_only = line.recut;
  const double started = clock::now();
  try {
    // Handlers are tried in order, so Stopped has to come before the general one to keep its own
    // status, 130. After either, the closing time line is not printed.
    run(settings, out);
  } catch (const Stopped&) {
    out.flush();
    return 130;
  } catch (const std::exception& e) {
    out.flush();
    err << e.what() << "\n";
    return 1;
  }
  out << "\n" << detail::elapsed_line(clock::now() - started) << std::endl;
  return 0;
}

}  // namespace tolmar::mirror_job
