#include "app/sessions/sessionfiles.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::sessionfiles {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view EXT = ".json";

// The fields of a closed trade that the journal copies, in its order.
constexpr std::array<std::string_view, 21> TRADE_FIELDS = {
    "symbol", "side",       "lots", "open",   "close",   "openTime", "closeTime",
    "profit", "reason",     "tag",  "note",   "mae",     "mfe",      "risk",
    "gross",  "commission", "swap", "ticket", "comment", "run",      "stopWidened"};

std::string folder_or_default(const std::string& folder) {
  return folder.empty() ? paths::sessions_dir() : folder;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::string join(const std::string& folder, const std::string& name) { return folder + "/" + name; }

// The names in `folder` ending in ".json", in code-point order (UTF-8 sorts
// so bytewise); none when it cannot be listed.
std::vector<std::string> run_files(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(EXT)) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string stem_of(const std::string& file_name) {
  return file_name.substr(0, file_name.size() - EXT.size());
}

// Values count as present but for false, null, zero, the empty text, the
// empty list and the empty object, as the page writes its runs.
bool present(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return false;
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_integer:
      return v.get<long long>() != 0;
    case json::value_t::number_unsigned:
      return v.get<unsigned long long>() != 0;
    case json::value_t::number_float:
      return v.get<double>() != 0.0;
    case json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case json::value_t::array:
    case json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

const json& member(const json& object, std::string_view key) {
  static const json none;
  if (!object.is_object()) return none;
  const auto it = object.find(key);
  return it == object.end() ? none : *it;
}

// The member `key` when present, else `fallback`.
json present_or(const json& object, std::string_view key, json fallback) {
  const json& v = member(object, key);
  return present(v) ? v : fallback;
}

// The run's account, an empty object when it has none.
json account_of(const json& run) { return present_or(run, "account", json::object()); }

// Whether a parsed file is a run: an object whose account is an object,
// with closed rows that are all objects and settings that are an object.
bool is_run(const json& run) {
  if (!run.is_object()) return false;
  const json account = account_of(run);
  if (!account.is_object()) return false;
  const json closed = present_or(account, "closed", json::array());
  if (!closed.is_array()) return false;
  if (!std::all_of(closed.begin(), closed.end(), [](const json& row) { return row.is_object(); }))
    return false;
  return present_or(account, "settings", json::object()).is_object();
}

// The run kept in `path`, or nothing when the file cannot be read, is not
// UTF-8 JSON or is not a run.
std::optional<json> read_run(const std::string& path) {
  std::string bytes;
  try {
    bytes = paths::read_whole(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!text::valid_utf8(bytes)) return std::nullopt;
  std::optional<json> run = jsonio::parse(bytes);
  if (!run || !is_run(*run)) return std::nullopt;
  return run;
}

void warn_skipped(const std::string& file_name) {
  log::warn("sessions", SKIPPED, {{"file", file_name}});
}

// One lock per file or folder, keyed by its absolute path case-folded, as a
// case-blind disk names it; made on first use, kept for the process's life.
std::mutex& lock_for(const std::string& path) {
  // Never destroyed: a request may still hold a lock while the process exits.
  static std::mutex& table_lock = *new std::mutex();
  static auto& table = *new std::map<std::string, std::unique_ptr<std::mutex>>();
  const std::string key = text::fold(fs::absolute(path).lexically_normal().string());
  std::lock_guard lock(table_lock);
  std::unique_ptr<std::mutex>& slot = table[key];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// The run name asked in a save body, as text.
std::string asked_name(const json& body) {
  const json& name = member(body, "name");
  if (!present(name)) return "";
  return name.is_string() ? name.get<std::string>() : jsonio::dump(name);
}

// Moves a file that is in the way of a save but is not a run to
// "<file>.bad-<unix seconds>", so the save never destroys what it cannot read.
void keep_aside(const std::string& file) {
  const std::string stamp = std::to_string(static_cast<long long>(clock::now()));
  for (int n = 0;; ++n) {
    const std::string aside =
        paths::name_beside(file, ".bad-" + stamp + (n ? "-" + std::to_string(n) : ""));
    try {
      platform::files().rename_new(file, aside);
      log::warn("sessions",
                "a saved run could not be read; it was kept aside before the save replaced it",
                {{"file", fs::path(file).filename().string()},
                 {"kept", fs::path(aside).filename().string()}});
      return;
    } catch (const OsError& e) {
      if (e.err() != EEXIST || n >= 99) throw;
    }
  }
}

void write_run(const std::string& file, const json& data) {
  std::lock_guard lock(lock_for(file));
  struct stat st;
  if (::lstat(file.c_str(), &st) == 0 && !read_run(file)) keep_aside(file);
  try {
    paths::write_aside(file, jsonio::dump(data, jsonio::LINE));
  } catch (const OsError& e) {
    // The replace of the temporary file onto the run was refused: another
    // program holds the run open.
    if (e.is_permission() && e.filename2()) throw Refusal(std::string(BUSY));
    throw;
  }
}

// The bytes of the folder's .json files but `except` (compared as a
// case-blind disk compares them).
std::uintmax_t used_bytes(const std::string& folder, const std::string& except) {
  const std::string skip = text::fold(fs::absolute(except).lexically_normal().string());
  std::uintmax_t used = 0;
  for (const std::string& name : run_files(folder)) {
    const std::string path = join(folder, name);
    if (text::fold(fs::absolute(path).lexically_normal().string()) == skip) continue;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec) used += size;
  }
  return used;
}

// A value as text, for counting positions: text as it is, anything else in
// its JSON form.
std::string as_text(const json& v) {
  return v.is_string() ? v.get<std::string>() : jsonio::dump(v);
}

double close_time_of(const json& row) {
  const json& t = member(row, "closeTime");
  return t.is_number() ? t.get<double>() : 0.0;
}

}  // namespace

namespace detail {

std::string mapped_name(std::string_view name) {
  std::string kept;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t from = pos;
    const auto cp = text::next_code_point(name, pos);
    if (!cp) continue;
    const bool keep = *cp == ' ' || *cp == '_' || *cp == '-' || text::letter_or_digit(*cp);
    if (keep) kept.append(name.substr(from, pos - from));
  }
  const std::size_t begin = kept.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return kept.substr(begin, kept.find_last_not_of(' ') - begin + 1);
}

std::string session_file(std::string_view name, const std::string& folder) {
  const std::string mapped = mapped_name(name);
  if (mapped.empty()) throw Refusal(std::string(NEEDS_NAME));
  const std::string wanted = mapped + std::string(EXT);
  const std::string exact = join(folder, wanted);
  // The mapping keeps no separator and no dot, so the file lies in the folder.
  if (fs::path(exact).lexically_normal().parent_path() != fs::path(folder).lexically_normal()) {
    throw Refusal(std::string(NEEDS_NAME));
  }
  struct stat st;
  if (::lstat(exact.c_str(), &st) == 0) return exact;
  const std::string folded = text::fold(wanted);
  for (const std::string& file_name : run_files(folder)) {
    if (text::fold(file_name) == folded) return join(folder, file_name);
  }
  return exact;
}

bool device_name(std::string_view mapped) {
  static const std::set<std::string> DEVICES = [] {
    std::set<std::string> names = {"CON", "PRN", "AUX", "NUL"};
    for (const char* head : {"COM", "LPT"}) {
      for (char d = '0'; d <= '9'; ++d) names.insert(std::string(head) + d);
      for (const char* sup : {"\xc2\xb9", "\xc2\xb2", "\xc2\xb3"})
        names.insert(std::string(head) + sup);
    }
    return names;
  }();
  return DEVICES.contains(text::upper(mapped));
}

std::size_t positions(const json& closed, const json& open) {
  std::size_t alone = 0;
  std::set<std::array<std::string, 3>> keys;
  for (const json* rows : {&closed, &open}) {
    if (!rows->is_array()) continue;
    for (const json& row : *rows) {
      const json& ticket = member(row, "ticket");
      if (!row.is_object() || ticket.is_null()) {
        ++alone;
      } else {
        keys.insert(
            {as_text(member(row, "symbol")), as_text(ticket), as_text(member(row, "openTime"))});
      }
    }
  }
  return alone + keys.size();
}

}  // namespace detail

json list_sessions(const std::string& given, std::vector<std::string>* skipped) {
  const std::string folder = folder_or_default(given);
  std::vector<json> rows;
  if (!is_folder(folder)) return json::array();
  for (const std::string& file_name : run_files(folder)) {
    const std::string path = join(folder, file_name);
    struct stat st;
    const std::optional<json> run = ::stat(path.c_str(), &st) == 0 ? read_run(path) : std::nullopt;
    if (!run) {
      warn_skipped(file_name);
      if (skipped) skipped->push_back(stem_of(file_name));
      continue;
    }
    const json account = account_of(*run);
    json row = json::object();
    row["name"] = stem_of(file_name);
    row["symbol"] = present_or(*run, "symbol", present_or(account, "symbol", "?"));
    row["time"] = member(account, "time");
    // What the run holds: its positions, closed or still open, the partial
    // closes of one and what is left open of it counting once.
    row["trades"] = detail::positions(present_or(account, "closed", json::array()),
                                      present_or(account, "open", json::array()));
    row["saved"] =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    row["bytes"] = static_cast<std::uintmax_t>(st.st_size);
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return a["saved"].get<double>() > b["saved"].get<double>();
  });
  json answer = json::array();
  for (json& row : rows) answer.push_back(std::move(row));
  return answer;
}

json save_session(const json& body, const std::string& given, std::optional<std::uintmax_t> room) {
  const std::string folder = folder_or_default(given);
  paths::make_folder(folder);
  const std::string name = asked_name(body);
  if (text::length(name) > NAME_MOST) throw Refusal(std::string(TOO_LONG));
  const std::string file = detail::session_file(name, folder);
  const std::string mapped = detail::mapped_name(name);
  if (mapped.size() + EXT.size() > FILE_NAME_MOST) throw Refusal(std::string(TOO_LONG));
  if (detail::device_name(mapped)) throw Refusal(std::string(DEVICE_NAME));
  const json data = body.is_object() && body.contains("data") ? body["data"] : json::object();
  if (!data.is_object()) throw Refusal(std::string(NOT_READABLE));

  std::unique_lock<std::mutex> held;
  if (room) {
    held = std::unique_lock(lock_for(folder));
    const std::uintmax_t size = jsonio::dump(data, jsonio::LINE).size();
    if (used_bytes(folder, file) + size > *room) throw Refusal(std::string(FULL));
  }
  write_run(file, data);
  return {{"ok", true}, {"name", mapped}};
}

json load_session(std::string_view name, const std::string& given) {
  const std::string file = detail::session_file(name, folder_or_default(given));
  const std::string bytes = paths::read_whole(file);
  if (!text::valid_utf8(bytes)) throw Refusal("That run's file is not UTF-8 text.");
  jsonio::Why why;
  if (std::optional<json> run = jsonio::parse(bytes, &why)) return std::move(*run);
  // Nested past what any run holds: not readable, like any file that is no run.
  if (why.too_deep) throw Refusal(std::string(NOT_READABLE));
  std::string words = why.fault.empty() ? std::string("That run's file is not JSON.") : why.fault;
  if (const std::size_t end = words.find("] ");
      words.starts_with("[json.exception") && end != std::string::npos) {
    words.erase(0, end + 2);
  }
  throw Refusal(words);
}

json delete_session(std::string_view name, const std::string& given) {
  const std::string file = detail::session_file(name, folder_or_default(given));
  try {
    platform::files().unlink(file);
  } catch (const OsError&) {
    return {{"ok", false}};
  }
  return {{"ok", true}};
}

json journal(const std::string& given) {
  const std::string folder = folder_or_default(given);
  json answer = {
      {"trades", json::array()}, {"orders", json::array()}, {"sessions", 0}, {"unreadable", 0}};
  if (!is_folder(folder)) return answer;
  std::vector<json> rows;
  int read = 0, unreadable = 0;
  for (const std::string& file_name : run_files(folder)) {
    const std::optional<json> run = read_run(join(folder, file_name));
    if (!run) {
      warn_skipped(file_name);
      ++unreadable;
      continue;
    }
    ++read;
    const json account = account_of(*run);
    const json settings = present_or(account, "settings", json::object());
    const json& money = member(account, "money");
    const json& currency = member(settings, "currency");
    // An ordinary account keeps `money` as "": that says nothing of its
    // money, so the settings' currency is read in its place.
    const bool has_money = money.is_string() && !money.get_ref<const std::string&>().empty();
    const std::string unit = text::upper(has_money              ? money.get<std::string>()
                                         : currency.is_string() ? currency.get<std::string>()
                                                                : "");
    const json symbol = present_or(account, "symbol", "?");
    for (const json& trade : present_or(account, "closed", json::array())) {
      json row = json::object();
      for (const std::string_view field : TRADE_FIELDS)
        row[std::string(field)] = member(trade, field);
      if (!present(row["symbol"])) row["symbol"] = symbol;
      row["session"] = stem_of(file_name);
      row["currency"] = unit;
      row["startBalance"] = member(settings, "balance");
      rows.push_back(std::move(row));
    }
    // The orders the run holds still waiting, each whole as it was saved, so
    // the page can tell an order it holds now from one since moved.
    const json pending = present_or(account, "pending", json::array());
    if (!pending.is_array()) continue;
    for (const json& order : pending) {
      if (!order.is_object()) continue;
      json row = order;
      row["session"] = stem_of(file_name);
      answer["orders"].push_back(std::move(row));
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    return close_time_of(a) < close_time_of(b);
  });
  for (json& row : rows) answer["trades"].push_back(std::move(row));
  answer["sessions"] = read;
  answer["unreadable"] = unreadable;
  return answer;
}

}  // namespace tolmar::sessionfiles
