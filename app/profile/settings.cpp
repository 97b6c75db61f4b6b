#include "app/profile/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <filesystem>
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

struct Watchers {
  std::mutex lock;
  int next = 1;
  std::vector<std::pair<int, ThemeWatcher>> list;
};
Watchers& watchers() {
  static Watchers& w = *new Watchers();
  return w;
}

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
  std::mutex lock;
  std::string path;
  FileSeen seen{};
  std::uint64_t written = 0;  // g_written when it was read
  std::shared_ptr<const json> settings;
  // The system's watch of the file and of its folder, set before the stat
  // that last found the settings above current: while it has reported
  // nothing since, neither was touched and no stat need tell it again.
  int watch = -1;  // the watch's handle; WATCH_NONE when it cannot be had
  int folder_wd = -1, file_wd = -1;
  std::string watched;                // the file the watch is set on
  std::uint64_t watched_written = 0;  // g_written when it was set
  std::uint64_t stirred = 0;          // times the watch reported anything, or was set anew
  bool rearm = false;                 // it reported something: to be set anew
  bool current = false;               // the settings are current as of a look under a quiet watch
};
KeptConfig& kept_config() {
  static KeptConfig& k = *new KeptConfig();
  return k;
}
// Counts this process's writes of config.json: each one drops what is kept.
std::atomic<std::uint64_t> g_written{0};

constexpr int WATCH_NONE = -2;

#ifdef __linux__
// Whatever touches the file or its entry in the folder: a write, a change
// of its times or rights, a rename or removal of it or of the folder.
constexpr std::uint32_t FILE_EVENTS =
    IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
constexpr std::uint32_t FOLDER_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_ONLYDIR |
                                        IN_DONT_FOLLOW;

// Whether the folder lies on a file system of this machine's own disks or
// memory, whose every change the system reports (one shared over the network
// is changed by other machines unseen).
bool reports_every_change(const std::string& folder) {
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
      return true;
    default:
      return false;
  }
}

// Reads what the watch reported; true when it reported anything (or failed:
// then it is given up). Under kept.lock.
bool stirred_now(KeptConfig& kept) {
  if (kept.watch < 0) return true;
  bool any = false;
  alignas(struct inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(kept.watch, buf, sizeof buf);
    if (n > 0) {
      // Every report counts but the end of a watch this process let go of.
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (!(e->mask & IN_IGNORED) || e->wd == kept.folder_wd || e->wd == kept.file_wd) any = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    ::close(kept.watch);  // a watch that cannot be read is of no more use
    kept.watch = WATCH_NONE;
    any = true;
    break;
  }
  if (any) {
    ++kept.stirred;
    kept.current = false;
    kept.rearm = true;
  }
  return any;
}

// Sets the watch on `path` and its folder, afresh after anything it reported
// (the file or the folder may be another one now). Under kept.lock.
void watch_anew(KeptConfig& kept, const std::string& path) {
  if (kept.watch == WATCH_NONE) return;
  if (kept.watch >= 0) (void)stirred_now(kept);
  // Set anew after this process's own writes too: the first may have made the folder.
  if (kept.watched == path && kept.watched_written == g_written.load() && !kept.rearm) return;
  if (kept.watch == -1) {
    kept.watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (kept.watch < 0) {
      kept.watch = WATCH_NONE;
      return;
    }
  }
  ++kept.stirred;
  kept.current = false;
  kept.rearm = false;
  for (int* wd : {&kept.folder_wd, &kept.file_wd}) {
    if (*wd >= 0) ::inotify_rm_watch(kept.watch, *wd);
    *wd = -1;
  }
  kept.watched = path;
  kept.watched_written = g_written.load();
  // Only a plain file in a folder reached through no link: a watch follows
  // the folder it was set on, and a link anywhere on the way can be pointed
  // at another unseen. Anything else is told by a stat each time, until the
  // path changes.
  const fs::path folder = fs::path(path).parent_path();
  std::error_code ec;
  if (fs::canonical(folder, ec) != folder.lexically_normal() || ec ||
      !reports_every_change(folder.string()))
    return;
  kept.folder_wd = ::inotify_add_watch(kept.watch, folder.c_str(), FOLDER_EVENTS);
  if (kept.folder_wd < 0) {
    if (errno == ENOSPC || errno == ENOMEM) {  // the system's watches are spent: not again
      ::close(kept.watch);
      kept.watch = WATCH_NONE;
    }
    return;
  }
  // The file itself as well, for a change made through another link to it.
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    kept.file_wd = ::inotify_add_watch(kept.watch, path.c_str(), FILE_EVENTS);
}
#else
bool stirred_now(KeptConfig&) { return true; }
void watch_anew(KeptConfig&, const std::string&) {}
#endif

// Once a stat under the watch found the kept settings current: current until
// the watch reports anything.
void found_current(KeptConfig& kept, const std::string& path, const FileSeen& seen,
                   std::uint64_t stirred) {
  std::lock_guard lock(kept.lock);
  if (kept.stirred == stirred && kept.watched == path && kept.folder_wd >= 0 &&
      kept.file_wd >= 0 && kept.settings && kept.path == path && kept.seen == seen &&
      kept.written == g_written.load()) {
    kept.current = true;
  }
}

// The value of the text setting `name` in `config`, as detail::text answers it.
std::string text_in(const json& config, std::string_view name, std::string_view fallback) {
  const auto it = config.find(name);
  if (it == config.end() || it->is_null()) return std::string(fallback);
  if (it->is_string()) return it->get<std::string>();
  bool first = false;
  {
    std::lock_guard lock(g_odd_said_lock);
    first = g_odd_said.emplace(name).second;
  }
  if (first) {
    log::warn("paths", "a setting in config.json is not text; the default is used",
              {{"setting", name}, {"kind", kind_name(*it)}});
  }
  return std::string(fallback);
}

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
  std::shared_ptr<const json> settings;
  std::uint64_t stirred = 0;
  {
    std::lock_guard lock(kept.lock);
    if (kept.current && kept.settings && kept.path == path && kept.written == g_written.load() &&
        !stirred_now(kept)) {
      settings = kept.settings;
    } else {
      watch_anew(kept, path);
      stirred = kept.stirred;
    }
  }
  if (settings) return text_in(*settings, name, fallback);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::string(fallback);  // no settings
    return text(name, fallback);
  }
  {
    std::lock_guard lock(kept.lock);
    if (kept.settings && kept.path == path && kept.seen == seen_of(st) &&
        kept.written == g_written.load()) {
      settings = kept.settings;
    }
  }
  if (settings) {
    found_current(kept, path, seen_of(st), stirred);
    return text_in(*settings, name, fallback);
  }
  // Read through one handle, so that what is kept is the file its times describe.
  std::lock_guard config(config_lock());
  const std::uint64_t written = g_written.load();
  int fd = -1;
  try {
    fd = platform::files().open(path, O_RDONLY | O_CLOEXEC, 0);
  } catch (const OsError&) {
    return std::string(fallback);  // gone or held: no settings to read now
  }
  std::string bytes;
  struct stat held;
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
  settings = std::make_shared<const json>(decoded ? std::move(*decoded) : json::object());
  const FileSeen seen = seen_of(held);
  if (platform::settled(seen)) {
    {
      std::lock_guard lock(kept.lock);
      kept.path = path;
      kept.seen = seen;
      kept.written = written;
      kept.settings = settings;
      kept.current = false;
    }
    found_current(kept, path, seen, stirred);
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
  return found.state == detail::ConfigOnDisk::State::Settings ? std::move(found.settings)
                                                              : json::object();
}

json config_to_change() {
  std::lock_guard lock(config_lock());
  detail::ConfigOnDisk found = detail::read_config_raw();
  switch (found.state) {
    case detail::ConfigOnDisk::State::Settings: return std::move(found.settings);
    case detail::ConfigOnDisk::State::Unopenable: throw Refusal(std::string(FILE_BUSY), found.error);
    default: return json::object();
  }
}

void write_config(const json& config) {
  std::lock_guard lock(config_lock());
  // Whatever happens to the file now, what kept_text holds of it is old.
  g_written.fetch_add(1);
  make_folder(profile_root());
  detail::set_aside_unreadable();
  write_aside(config_file(), jsonio::dump(config, jsonio::FILE));
}

std::string language() { return detail::text("language"); }
std::string theme() { return detail::text("theme", "dark"); }
std::string proxy() { return detail::text("proxy"); }

std::string window_mode() {
  const std::string mode = detail::text("window", "auto");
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
  for (const auto& [name, value] : pairs) {
    counted += jsonio::dump(json(name)).size() + 2 + jsonio::dump(*value).size();
    if (counted > PREFS_LIMIT) return {{"ok", false}, {"why", "too big to mirror"}};
  }
  json clean = json::object();
  auto& members = clean.get_ref<json::object_t&>();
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
