// The MetaTrader 5 terminals of the user, placing an export into one of them
// and compiling its import script there, opening the export folder, and the
// one-press check of everything the export depends on.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/log/log.hpp"
#include "app/mt5/mt5.hpp"
#include "app/platform/programs.hpp"
#include "app/platform/wine.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::mt5 {
namespace fs = std::filesystem;

namespace {

// The folders that hold the terminals' data folders, with the wine prefix
// their programs run in.
std::vector<std::pair<std::string, std::string>> bases() {
  // Each base carries the prefix along, so that a terminal found below it can later be compiled
  // for in that same wine prefix.
  const std::string prefix = platform::wine::prefix();
  std::vector<std::pair<std::string, std::string>> out;
  // A non-empty APPDATA settles the search with a single base, and the roaming folders of wine are
  // then not looked at. An empty value counts as unset; taken as it is, it would give a path
  // relative to the working folder.
  if (const char* appdata = std::getenv("APPDATA"); appdata && *appdata) {
    out.emplace_back((fs::path(appdata) / "MetaQuotes" / "Terminal").string(), prefix);
    return out;
  }
  for (const std::string& roaming : platform::wine::roaming_folders(prefix)) {
    out.emplace_back((fs::path(roaming) / "MetaQuotes" / "Terminal").string(), prefix);
  }
  return out;
}

// Whole seconds, or 0 when stat fails, so a folder that cannot be examined sorts behind the others
// in terminals() instead of raising an error. compile() needs finer steps and uses stamp_of().
std::int64_t modified(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// The modification time at full precision, or nullopt when there is no file.
std::optional<fs::file_time_type> stamp_of(const std::string& path) {
  std::error_code ec;
  const fs::file_time_type t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return t;
}

// The last component of a path written with either separator.
std::string last_component(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // Backslashes do not separate components for std::filesystem on a POSIX system, hence the search
  // by hand. "C:\Apps\MT5\" has lost its last backslash above and yields "MT5" here; a path with
  // no separator comes back whole.
  const std::size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Drops the last four characters without looking at them, so the caller must pass a name with a
// four-character extension: "Import.mq5" gives "Import", to which compile() adds ".ex5" and
// ".compile.log". A shorter string comes back unchanged.
std::string without_mq5(const std::string& source) {
  return source.size() >= 4 ? source.substr(0, source.size() - 4) : source;
}

// Copies the file `from` over `to` through the safe writer, a block at a time.
void copy_over(const std::string& from, const std::string& to) {
  FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) throw OsError::from_errno("cannot read the file", from);
  try {
    paths::write_aside_streamed(to, [&](const paths::Append& append) {
      std::string block(paths::STREAM_BLOCK, '\0');
      for (;;) {
        const std::size_t n = std::fread(block.data(), 1, block.size(), in);
        if (n > 0) append(std::string_view(block.data(), n));
        // A short read means end of file or an error, and only ferror tells them apart; throwing
        // on an error keeps a cut-off copy from passing as complete. A file that fills its last
        // block exactly costs one more read, which returns 0 and ends the loop.
        if (n < block.size()) {
          if (std::ferror(in)) throw OsError(EIO, "cannot read the file", from);
          return;
        }
      }
    });
  } catch (...) {
    // A plain FILE pointer closes nothing by itself, so the failing path has to do it before the
    // exception travels on.
    std::fclose(in);
    throw;
  }
  std::fclose(in);
}

}  // namespace

namespace detail {

// Joins the kind, the message and, for an OsError, the paths involved into one line, such as
// "OSError: cannot read the file (Permission denied): /a/b". A name from given_name goes before
// the one from kind_of.
std::string kind_and_message(const std::exception& e) {
  const std::string kind = given_name(e).value_or(kind_of(e));
  std::string out = kind + ": " + e.what();
  if (const auto* os = dynamic_cast<const OsError*>(&e)) {
    // The kinds with a name of their own say what went wrong; a plain
    // OSError says it with the system's words.
    if (kind == "OSError" && os->err() != 0)
      out += std::string(" (") + std::strerror(os->err()) + ")";
    if (os->filename()) out += ": " + *os->filename();
    if (os->filename2()) out += " -> " + *os->filename2();
  }
  return out;
}

// Picks the encoding from the bytes: a UTF-16 mark decides first, then an even length with a zero
// byte inside counts as little-endian UTF-16 without a mark, and the rest must be valid UTF-8. The
// four bytes 41 00 42 00 thus give "AB". Bytes that are not valid UTF-8 in the last case give
// nullopt.
std::optional<std::string> decode_written(std::string_view b) {
  const auto has = [&](std::string_view mark) { return b.substr(0, mark.size()) == mark; };
  std::optional<std::string> out;
  if (has("\xFF\xFE")) {
    out = text::decode_utf16(b.substr(2), true);
  } else if (has("\xFE\xFF")) {
    out = text::decode_utf16(b.substr(2), false);
  } else if (b.size() % 2 == 0 && b.find('\0') != std::string_view::npos) {
    out = text::decode_utf16(b, true);
  } else {
    if (has("\xEF\xBB\xBF")) b.remove_prefix(3);
    if (text::valid_utf8(b)) out = std::string(b);
  }
  return out;
}

// Follows origin.txt in the data folder to the folder the terminal is installed in, as a path of
// this system. Every failure gives "" and leaves `*name` as it was; `name` may be null.
std::string read_origin(const std::string& data, const std::string& prefix, std::string* name) {
  std::string bytes;
  try {
    bytes = paths::read_bytes((fs::path(data) / "origin.txt").string());
  } catch (...) {
    return "";
  }
  const std::optional<std::string> decoded = decode_written(bytes);
  if (!decoded) return "";
  std::string s = text::trim(*decoded);
  const std::string_view BOM = "\xEF\xBB\xBF";
  while (s.starts_with(BOM)) s.erase(0, BOM.size());
  while (s.ends_with(BOM)) s.erase(s.size() - BOM.size());
  // Whitespace may have stood inside the marks just removed, so it is trimmed again. The loop
  // below then drops trailing separators but stops at three characters, which leaves a drive root
  // such as "C:\" intact.
  s = text::trim(s);
  while (s.size() > 3 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  const std::optional<std::string> host = platform::wine::host_path(s, prefix);
  if (!host) return "";
  if (name) *name = last_component(s);
  return *host;
}

// The order of EDITOR_NAMES is the order of preference: the first name that is a regular file
// wins. An error during the check counts as not found.
std::string editor_in(const std::string& install) {
  if (install.empty()) return "";
  for (const std::string_view name : EDITOR_NAMES) {
    const std::string path = (fs::path(install) / name).string();
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return path;
  }
  return "";
}

// Success is judged by the .ex5 alone: it must exist after the run and be newer than before it.
// The log only supplies the words for the result or the error. The call blocks until the editor
// ends or `limit` runs out.
json compile(const std::string& editor, const std::string& source, const std::string& prefix,
             double limit) {
  const std::string ex5 = without_mq5(source) + ".ex5";
  const std::string log_path = without_mq5(source) + ".compile.log";
  // An .ex5 left by an earlier compile must not pass for the output of this one, so its time has
  // to be taken before the editor starts.
  const std::optional<fs::file_time_type> before = stamp_of(ex5);
  try {
    const std::optional<std::string> wine = platform::programs().find_on_path("wine");
    if (!wine) throw OsError(ENOENT, "wine is not on this system, so MetaEditor cannot run");
    // One argument each and no shell: wine quotes them the Windows way.
    platform::StartOptions options;
    options.quiet = true;
    options.own_group = true;
    options.environment = {"WINEPREFIX=" + prefix};
    // MetaEditor is a Windows program, so its own path and both file arguments are translated to
    // the Windows form for this prefix, while wine itself is started by its host path.
    const std::shared_ptr<platform::Process> editor_run =
        platform::programs().start_with({*wine, platform::wine::windows_path(editor, prefix),
                                         "/compile:" + platform::wine::windows_path(source, prefix),
                                         "/log:" + platform::wine::windows_path(log_path, prefix)},
                                        options);
    // The exit code means nothing: a clean compile with one warning exits 1.
    if (!editor_run->wait_for(limit)) {
      // The editor is stopped before its log is removed, and the .ex5 is not consulted: a run past
      // the limit is a failure whatever it wrote.
      editor_run->kill();
      std::error_code ec;
      fs::remove(log_path, ec);
      return {{"ok", false}, {"error", COMPILE_TIMED_OUT}};
    }
  } catch (const std::exception& e) {
    return {{"ok", false}, {"error", kind_and_message(e)}};
  }

  std::string result;
  try {
    const std::string log_text = decode_written(paths::read_bytes(log_path)).value_or("");
    // A later "Result:" line replaces an earlier one. Trimming takes off the carriage return of
    // Windows line ends; on a last line without a newline `end` is npos, so substr takes all that
    // is left and the loop finishes.
    for (std::string_view rest = log_text; !rest.empty();) {
      const std::size_t end = rest.find('\n');
      const std::string line = text::trim(rest.substr(0, end));
      if (line.starts_with("Result:")) result = line;
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  } catch (...) {
    // a log that cannot be read counts as empty
  }
  std::error_code ec;
  fs::remove(log_path, ec);

  // With no .ex5 before, any .ex5 now is a success; otherwise its time must have moved forward. An
  // unchanged time means nothing was built, and the log's result line becomes the error, or NO_EX5
  // when there is none.
  const std::optional<fs::file_time_type> after = stamp_of(ex5);
  if (after && (!before || *after > *before)) {
    return {{"ok", true}, {"result", result}, {"ex5", fs::path(ex5).filename().string()}};
  }
  return {{"ok", false}, {"error", result.empty() ? std::string(NO_EX5) : result}};
}

}  // namespace detail

std::vector<Terminal> terminals() {
  std::vector<Terminal> found;
  try {
    for (const auto& [base, prefix] : bases()) {
      std::error_code ec;
      // The error_code form turns a base that is missing or unreadable into a skip, so the
      // remaining bases are still searched.
      fs::directory_iterator entries(base, ec);
      if (ec) continue;
      for (const fs::directory_entry& entry : entries) {
        std::error_code is;
        // MetaTrader 4's folders beside them hold MQL4 and are no use here.
        if (!fs::is_directory(entry.path() / "MQL5", is)) continue;
        Terminal t;
        t.id = entry.path().filename().string();
        t.data = entry.path().string();
        t.prefix = prefix;
        t.install = detail::read_origin(t.data, prefix, &t.name);
        if (t.install.empty()) t.name.clear();
        // Without a readable origin there is no folder name to show, so the id, cut to a limit of
        // 8, stands in. The full id stays in `id`, which is what send() matches.
        if (t.name.empty()) t.name = text::cut(t.id, 8);
        t.editor = detail::editor_in(t.install);
        t.files = (entry.path() / "MQL5" / "Files").string();
        t.scripts = (entry.path() / "MQL5" / "Scripts").string();
        t.touched = modified(t.data);
        found.push_back(std::move(t));
      }
    }
  } catch (const std::exception& e) {
    // An exception ends the listing early, but the terminals collected before it are still sorted
    // and returned.
    log::warn("mt5", "the MetaTrader folders could not be listed",
              {{"error", detail::kind_and_message(e)}});
  }
  // Most recently modified data folder first, which makes front() the default choice of send().
  // Equal times fall back to the id, so the order does not depend on how the directory was read.
  std::stable_sort(found.begin(), found.end(), [](const Terminal& a, const Terminal& b) {
    if (a.touched != b.touched) return a.touched > b.touched;
    return a.id < b.id;
  });
  return found;
}

json send(std::string_view symbol, std::string_view tf, std::int64_t t0, std::int64_t t1,
          std::string_view terminal) {
  // The export comes first, so its files and fields are in the answer even when a later step
  // refuses.
  json out = export_bars(symbol, tf, t0, t1);
  out["placed"] = json::array();
  const std::vector<Terminal> all = terminals();
  // Marks the shared `out` as not installed and returns a copy, keeping what was filled in so far,
  // such as the terminal or the placed files.
  const auto refused = [&](std::string_view why) {
    out["installed"] = false;
    out["why"] = why;
    return out;
  };
  if (all.empty()) return refused(NO_TERMINAL);
  // The id only chooses among the terminals just found; it never makes a path.
  const Terminal* chosen = &all.front();
  if (!terminal.empty()) {
    const auto it =
        std::find_if(all.begin(), all.end(), [&](const Terminal& t) { return t.id == terminal; });
    if (it == all.end()) return refused(TERMINAL_GONE);
    chosen = &*it;
  }
  out["terminal"] = chosen->name;
  out["terminalId"] = chosen->id;

  const std::string dir = out["dir"].get<std::string>();
  const std::string csv = out["csv"].get<std::string>(), script = out["script"].get<std::string>();
  try {
    // Both folders must exist before the copies. `placed` stays an empty array unless both copies
    // succeed.
    paths::make_folder(chosen->files);
    paths::make_folder(chosen->scripts);
    copy_over(dir + "/" + csv, chosen->files + "/" + csv);
    copy_over(dir + "/" + script, chosen->scripts + "/" + script);
  } catch (const std::exception& e) {
    log::warn("mt5", "the export could not be copied into MetaTrader",
              {{"error", text::cut(detail::kind_and_message(e), 300)}});
    return refused(COPY_REFUSED);
  }
  out["placed"] = json::array({csv, script});

  // The files are already in place here, so a missing editor only stops the compiling; the answer
  // still lists them as placed.
  if (chosen->editor.empty()) return refused(NO_EDITOR);
  const json compiled =
      detail::compile(chosen->editor, chosen->scripts + "/" + script, chosen->prefix);
  if (compiled.value("ok", false)) {
    out["installed"] = true;
    // compile() sets "ex5" whenever "ok" is true, which this lookup on a const json relies on.
    out["ex5"] = compiled["ex5"];
    return out;
  }
  const std::string error = compiled.value("error", std::string());
  return refused(error.empty() ? NOT_COMPILED : std::string_view(error));
}

json reveal() {
  const std::string dir = export_dir();
  // Made before opening, since there may have been no export yet. A failure here leaves as an
  // exception, while a failing opener is reported in the json.
  paths::make_folder(dir);
  if (!platform::can_open_paths()) return {{"ok", false}, {"dir", dir}, {"error", NO_OPENER}};
  try {
    platform::open_path(dir);
  } catch (const std::exception& e) {
    return {{"ok", false}, {"dir", dir}, {"error", detail::kind_and_message(e)}};
  }
  return {{"ok", true}, {"dir", dir}};
}

// Each part of the check handles its own failure, so one broken piece does not keep the rest out
// of the report.
json diagnose() {
  json out;
  std::string dir;
  try {
    dir = export_dir();
  } catch (...) {
    dir = "";
  }
  const std::string_view version = version::VERSION;
  out["version"] = version.empty() ? "?" : std::string(version);
  out["dir"] = dir;
  out["os"] = "posix";
  out["writable"] = false;
  try {
    paths::make_folder(dir);
    std::error_code ec;
    out["folder_exists"] = fs::is_directory(dir, ec);
    // Writing a small file and removing it again tests the folder in practice; `writable` turns
    // true only after both steps worked.
    const std::string probe = (fs::path(dir) / WRITE_TEST).string();
    paths::write_aside(probe, "ok");
    if (!fs::remove(probe, ec) || ec) throw OsError(ec.value(), "cannot remove the file", probe);
    out["writable"] = true;
  } catch (const std::exception& e) {
    out["error"] = detail::kind_and_message(e);
  }
  json files = json::array();
  try {
    std::vector<std::string> names;
    std::error_code ec;
    if (fs::is_directory(dir, ec)) {
      for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
      }
    }
    // Directory order is unspecified, so sorting gives the same report for the same files.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) files.push_back(n);
  } catch (...) {
    files = json::array();
  }
  out["files"] = files;
  json listed = json::array();
  for (const Terminal& t : terminals()) {
    listed.push_back({{"id", t.id}, {"name", t.name}, {"editor", !t.editor.empty()}});
  }
  out["terminals"] = listed;
  return out;
}

}  // namespace tolmar::mt5
