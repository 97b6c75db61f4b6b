/*
 * Reads and changes config.json, which holds one JSON object. Under config_lock, a change reads
 * the file through config_to_change, sets one member and has write_config replace the whole file.
 * Plain getters read the disk through read_config or detail::text, while kept_text reuses a parsed
 * copy as long as the file's stat and the counter g_written both match. Code that needs
 * config_lock and the kept copy's lock together takes config_lock first.
 */
#include "app/profile/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/platform/file_seen.hpp"
#include "app/platform/files.hpp"
#include "app/profile/disk.hpp"
#include "app/profile/profile_folder.hpp"
#include "app/profile/safe_write.hpp"

namespace tolmar::paths {
namespace fs = std::filesystem;

namespace {

// Never destroyed, as the watchers and the config lock: a request may still
// read a setting while the process exits.
std::set<std::string, std::less<>>& g_odd_said = *new std::set<std::string, std::less<>>();
std::mutex g_odd_said_lock;

// Theme watchers in the order they registered. `next` only grows, so the handle of a removed
// watcher is not given out again and a late off_theme_change cannot hit another one.
struct Watchers {
  std::mutex lock;
  int next = 1;
  std::vector<std::pair<int, ThemeWatcher>> list;
};
Watchers& watchers() {
  static Watchers& w = *new Watchers();
  return w;
}

// True for empty input too, so a file of no bytes counts as no settings; a JSON parser would
// refuse it and the file would be set aside as broken.
bool is_blank(std::string_view raw) {
  return std::all_of(raw.begin(), raw.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  });
}

const char* kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "int";
    case json::value_t::number_float: return "float";
    case json::value_t::boolean: return "bool";
    case json::value_t::array: return "list";
    case json::value_t::object: return "dict";
    default: return "other";
  }
}

using platform::FileSeen;
using platform::seen_of;

// The settings as last read for kept_text, and the file they came from.
struct KeptConfig {
  // Guards the fields below, not the JSON object itself: that one is const and shared, so a reader
  // copies the pointer under the lock and may go on using it after another thread has kept a newer
  // one.
  std::mutex lock;
  std::string path;
  FileSeen seen{};
  std::uint64_t written = 0;  // g_written when it was read
  std::shared_ptr<const json> settings;
};
KeptConfig& kept_config() {
  static KeptConfig& k = *new KeptConfig();
  return k;
}
// Counts this process's writes of config.json: each one drops what is kept.
std::atomic<std::uint64_t> g_written{0};

// The value of the text setting `name` in `config`, as detail::text answers it.
std::string text_in(const json& config, std::string_view name, std::string_view fallback) {
  const auto it = config.find(name);
  if (it == config.end() || it->is_null()) return std::string(fallback);
  if (it->is_string()) return it->get<std::string>();
  bool first = false;
  {
    std::lock_guard lock(g_odd_said_lock);
    // emplace answers true only to the thread that adds the name, so two threads meeting the same
    // odd setting give one warning. The lock is let go before the log is called.
    first = g_odd_said.emplace(name).second;
  }
  if (first) {
    log::warn("paths", "a setting in config.json is not text; the default is used",
              {{"setting", name}, {"kind", kind_name(*it)}});
  }
  return std::string(fallback);
}

// The lock spans the read and the write, so two setters at once cannot each write back a copy that
// lacks the other's change. config_to_change and write_config lock it again, which works because
// it is recursive.
void change_member(std::string_view name, const json& value) {
  std::lock_guard lock(config_lock());
  json config = config_to_change();
  config[std::string(name)] = value;
  write_config(config);
}

std::string normalised(std::string_view value) { return text::lower(text::trim(value)); }

}  // namespace

std::recursive_mutex& config_lock() {
  static std::recursive_mutex& lock = *new std::recursive_mutex();
  return lock;
}

namespace detail {

std::optional<json> decode_config(std::string_view raw) {
  if (is_blank(raw)) return json::object();
  const std::optional<std::string> decoded = jsonio::decode_bytes(raw);
  if (!decoded) return std::nullopt;
  std::optional<json> value = jsonio::parse(*decoded);
  // Valid JSON that is no object, such as [1], counts as unreadable too: there are no members to
  // look up or change.
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

ConfigOnDisk read_config_raw() {
  ConfigOnDisk found;
  std::string bytes;
  try {
    bytes = read_whole(config_file());
  } catch (const OsError& e) {
    // No file at all is no settings; any other refusal is told apart, so a
    // setter does not take a file held open by another program for none.
    const bool missing = e.err() == ENOENT || e.err() == ENOTDIR;
    found.state = missing ? ConfigOnDisk::State::Missing : ConfigOnDisk::State::Unopenable;
    if (!missing) found.error = std::current_exception();
    return found;
  }
  if (std::optional<json> settings = decode_config(bytes)) {
    found.state = ConfigOnDisk::State::Settings;
    found.settings = std::move(*settings);
  } else {
    found.state = ConfigOnDisk::State::Unreadable;
  }
  return found;
}

std::string text(std::string_view name, std::string_view fallback) {
  return text_in(read_config(), name, fallback);
}

std::string kept_text(std::string_view name, std::string_view fallback) {
  const std::string path = config_file();
  KeptConfig& kept = kept_config();
  // A stat of the path each time, through whatever links and folders lead to
  // it now: a watch set on the file and its folder would miss a folder
  // further up renamed away with another put in its place.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string(fallback);  // no settings
    return text(name, fallback);
  }
  std::shared_ptr<const json> settings;
  {
    std::lock_guard lock(kept.lock);
    // write_config raises the counter before it touches the file, so a copy read before that write
    // stops matching even where the stat would not show the change.
    if (kept.settings && kept.path == path && kept.seen == seen_of(st) &&
        kept.written == g_written.load()) {
      settings = kept.settings;
    }
  }
  if (settings) return text_in(*settings, name, fallback);
  // Read through one handle, so that what is kept is the file its times describe.
  std::lock_guard config(config_lock());
  // Taken under config_lock, so no write_config of this process can fall between this number and
  // the bytes read below.
  const std::uint64_t written = g_written.load();
  int fd = -1;
  try {
    fd = platform::files().open(path, O_RDONLY | O_CLOEXEC, 0);
  } catch (const OsError&) {
    return std::string(fallback);  // gone or held: no settings to read now
  }
  std::string bytes;
  struct stat held;
  // The stat comes before the reading: a change during the loop then leaves the file with newer
  // times than those held here, and the next call reads again. Taken afterwards, it could pair new
  // times with old bytes.
  bool read = ::fstat(fd, &held) == 0;
  for (char buf[8192]; read;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      read = n == 0;
      break;
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!read) return text(name, fallback);
  std::optional<json> decoded = decode_config(bytes);
  // A file that cannot be decoded is kept as an empty object, so it gives the fallback without
  // being parsed again until it changes.
  settings = std::make_shared<const json>(decoded ? std::move(*decoded) : json::object());
  const FileSeen seen = seen_of(held);
  if (platform::settled(seen)) {
    std::lock_guard lock(kept.lock);
    kept.path = path;
    kept.seen = seen;
    kept.written = written;
    kept.settings = settings;
  }
  return text_in(*settings, name, fallback);
}

void forget_odd_said() {
  std::lock_guard lock(g_odd_said_lock);
  g_odd_said.clear();
}

void set_aside_unreadable() {
  if (read_config_raw().state != ConfigOnDisk::State::Unreadable) return;
  const std::string here = config_file();
  std::string aside = here + ".bad";
  std::error_code ec;
  // symlink_status looks at the name itself, so a dangling link counts as taken and the rename
  // does not replace it.
  if (fs::exists(fs::symlink_status(aside, ec))) {
    aside = here + ".bad-" + std::to_string(static_cast<long long>(clock::now()));
  }
  platform::files().rename(here, aside);
  log::warn("paths", "config.json could not be read; it was kept aside and a new one started",
            {{"kept", fs::path(aside).filename().string()}});
}

}  // namespace detail

json read_config() {
  std::lock_guard lock(config_lock());
  detail::ConfigOnDisk found = detail::read_config_raw();
  // Every other state ends as an empty object, so a getter cannot tell a busy file from a missing
  // one; code that writes back must start from config_to_change.
  return found.state == detail::ConfigOnDisk::State::Settings ? std::move(found.settings)
                                                              : json::object();
}

json config_to_change() {
  std::lock_guard lock(config_lock());
  detail::ConfigOnDisk found = detail::read_config_raw();
  switch (found.state) {
    case detail::ConfigOnDisk::State::Settings: return std::move(found.settings);
    case detail::ConfigOnDisk::State::Unopenable: throw Refusal(std::string(FILE_BUSY), found.error);
    // Missing or Unreadable: the change starts from nothing. An unreadable file is not lost by
    // this, since write_config moves it aside before it writes.
    default: return json::object();
  }
}

void write_config(const json& config) {
  std::lock_guard lock(config_lock());
  // Whatever happens to the file now, what kept_text holds of it is old.
  g_written.fetch_add(1);
  // The order matters: write_aside creates no folder, and it would replace an unreadable file for
  // good if that were not moved away first.
  make_folder(profile_root());
  detail::set_aside_unreadable();
  write_aside(config_file(), jsonio::dump(config, jsonio::FILE));
}

std::string language() { return detail::text("language"); }
std::string theme() { return detail::text("theme", "dark"); }
std::string proxy() { return detail::text("proxy"); }

std::string window_mode() {
  const std::string mode = detail::text("window", "auto");
  // The match is exact, so a hand-edited "Browser" answers "auto"; set_window_mode lower-cases its
  // argument before it stores it.
  const bool known = std::find(WINDOW_MODES.begin(), WINDOW_MODES.end(), mode) != WINDOW_MODES.end();
  return known ? mode : "auto";
}

json window_box() {
  const json config = read_config();
  const auto it = config.find("window_box");
  return it != config.end() && it->is_object() ? *it : json::object();
}

std::string set_language(std::string_view code) {
  const std::string value = normalised(code);
  if (value != "en" && value != "fa") throw Refusal("unknown language " + text::quote_literal(value));
  change_member("language", value);
  return value;
}

std::string set_theme(std::string_view mode) {
  const std::string value = normalised(mode);
  if (value != "dark" && value != "light") throw Refusal("unknown theme " + text::quote_literal(value));
  change_member("theme", value);
  std::vector<std::pair<int, ThemeWatcher>> walk;
  {
    // The watchers are called from a copy with the lock released: the mutex is not recursive, so a
    // watcher that adds or removes one would otherwise hang. One removed during the walk may still
    // be called.
    std::lock_guard lock(watchers().lock);
    walk = watchers().list;
  }
  for (const auto& [handle, watcher] : walk) {
    try {
      watcher(value);
    } catch (...) {
      // a failing watcher is skipped
    }
  }
  return value;
}

std::string set_window_mode(std::string_view mode) {
  const std::string value = normalised(mode);
  if (std::find(WINDOW_MODES.begin(), WINDOW_MODES.end(), value) == WINDOW_MODES.end()) {
    throw Refusal("unknown window mode " + text::quote_literal(value));
  }
  change_member("window", value);
  return value;
}

void set_window_box(const json& box) { change_member("window_box", box); }

std::string set_proxy(std::string_view url) {
  // Trimmed but not lower-cased, since parts of a proxy address, such as a password, can depend on
  // case.
  const std::string value = text::trim(url);
  change_member("proxy", value);
  return value;
}

json prefs() {
  const json config = read_config();
  const auto it = config.find("prefs");
  return it != config.end() && it->is_object() ? *it : json::object();
}

json set_prefs(const json& values) {
  if (!values.is_object()) return {{"ok", false}, {"why", "not a set of settings"}};
  // The text pairs, names cut; names equal once cut end as one, in the
  // first's place with the last's value.
  std::vector<std::pair<std::string, const json*>> pairs;
  // From a cut name to its index in `pairs`; an index stays good when the vector grows and moves
  // its elements, where a pointer into it would not.
  std::unordered_map<std::string, std::size_t> where;
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!it->is_string()) continue;
    std::string name = text::cut(it.key(), PREF_NAME);
    const auto [slot, fresh] = where.emplace(name, pairs.size());
    if (fresh) {
      pairs.emplace_back(std::move(name), &*it);
    } else {
      pairs[slot->second].second = &*it;
    }
  }
  // The counted text: one line, ", " and ": ", ASCII escapes.
  std::size_t counted = 2 + (pairs.empty() ? 0 : 2 * (pairs.size() - 1));
  // Adds each pair to the braces and separators counted above: {"a": "b"} is 2 + 3 + 2 + 3 = 10,
  // and a second pair of that size adds 8 and its ", " for 20. Testing inside the loop stops at
  // the first pair past the limit.
  for (const auto& [name, value] : pairs) {
    counted += jsonio::dump(json(name)).size() + 2 + jsonio::dump(*value).size();
    if (counted > PREFS_LIMIT) return {{"ok", false}, {"why", "too big to mirror"}};
  }
  json clean = json::object();
  auto& members = clean.get_ref<json::object_t&>();
  // Appends straight to the container under the object, past the lookup that would compare each
  // new name with the earlier ones. This is right only because `where` has already made the names
  // distinct.
  static_cast<json::object_t::Container&>(members).reserve(pairs.size());
  for (auto& [name, value] : pairs) static_cast<json::object_t::Container&>(members).emplace_back(std::move(name), *value);
  {
    std::lock_guard lock(config_lock());
    json config = config_to_change();
    config["prefs"] = std::move(clean);
    write_config(config);
  }
  return {{"ok", true}, {"kept", pairs.size()}};
}

int on_theme_change(ThemeWatcher watcher) {
  std::lock_guard lock(watchers().lock);
  const int handle = watchers().next++;
  watchers().list.emplace_back(handle, std::move(watcher));
  return handle;
}

void off_theme_change(int handle) {
  std::lock_guard lock(watchers().lock);
  auto& list = watchers().list;
  const auto it = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.first == handle; });
  if (it != list.end()) list.erase(it);
}

}  // namespace tolmar::paths
