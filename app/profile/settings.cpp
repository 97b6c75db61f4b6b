#include "app/paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <openssl/rand.h>

#include "app/clock.hpp"
#include "app/errors.hpp"
#include "app/log.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"
#include "app/sources/net.hpp"
#include "app/text.hpp"

#ifndef TOLMAR_BUILT_COPY
#define TOLMAR_BUILT_COPY 0
#endif

namespace tolmar::paths {
namespace fs = std::filesystem;

const bool FROZEN = TOLMAR_BUILT_COPY != 0;

namespace {

std::string env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string join(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(std::string(name))).string();
}

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

// ---- Folders -------------------------------------------------------------

std::string app_dir() { return FROZEN ? platform::executable_folder() : TOLMAR_SOURCE_DIR; }

std::string profile_root() {
  std::string base = env("LOCALAPPDATA");
  if (base.empty()) {
    // The desktop's data folder; a relative XDG_DATA_HOME is to be ignored.
    base = env("XDG_DATA_HOME");
    if (base.empty() || !fs::path(base).is_absolute()) base = platform::home_folder() + "/.local/share";
  }
  return join(base, PROFILE_NAME);
}

std::string config_file() { return join(profile_root(), CONFIG_NAME); }

bool has_content(const std::string& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec) || ec) return false;
  fs::directory_iterator it(path, ec);
  return !ec && it != fs::directory_iterator();
}

namespace detail {

std::vector<std::string> root_candidates(bool frozen) {
  if (frozen) return {profile_root(), platform::executable_folder()};
  return {app_dir(), profile_root()};
}

std::string pick_root(const std::vector<std::string>& candidates, const std::string& fallback) {
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    for (std::string_view name : store_names()) {
      if (has_content(join(candidate, name))) return candidate;
    }
  }
  return fallback;
}

}  // namespace detail

std::string root() {
  if (std::string v = env(ENV_VAR); !v.empty()) return v;
  return detail::pick_root(detail::root_candidates(FROZEN), FROZEN ? profile_root() : app_dir());
}

void migrate_store(const std::string& base) {
  const std::string fresh = join(base, STORE_DIR), old = join(base, OLD_STORE_DIR);
  if (has_content(fresh) || !has_content(old)) return;
  // On this system a rename over an empty folder replaces it, so history
  // kept under the former name is carried over even when an empty store
  // folder was made meanwhile.
  try {
    platform::files().rename(old, fresh);
  } catch (const std::exception&) {
    // tried again at the next call
  }
}

std::string data_dir() {
  if (std::string v = env(ENV_VAR); !v.empty()) return v;
  if (std::string set = detail::text("data_dir"); !set.empty()) return set;
  const std::string base = root();
  migrate_store(base);
  std::string store = join(base, STORE_DIR);
  platform::set_hidden(store);
  return store;
}

namespace detail {

std::string expand_path(std::string_view raw) {
  std::string path = text::trim(raw);
  if (path == "~" || path.starts_with("~/")) path = platform::home_folder() + path.substr(1);
  std::string out;
  const auto is_name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (std::size_t i = 0; i < path.size();) {
    const char c = path[i];
    std::size_t end = std::string::npos;
    std::string name;
    if (c == '%') {
      end = path.find('%', i + 1);
      if (end != std::string::npos) name = path.substr(i + 1, end - i - 1), ++end;
    } else if (c == '$' && i + 1 < path.size() && path[i + 1] == '{') {
      end = path.find('}', i + 2);
      if (end != std::string::npos) name = path.substr(i + 2, end - i - 2), ++end;
    } else if (c == '$') {
      end = i + 1;
      while (end < path.size() && is_name(path[end])) ++end;
      name = path.substr(i + 1, end - i - 1);
    }
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value) {
      out += value;
      i = end;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(out, ec);
  if (ec) absolute = fs::path(out);
  std::string normal = absolute.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

}  // namespace detail

void make_folder(const std::string& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  const fs::path parent = fs::path(path).parent_path();
  if (!parent.empty() && parent != fs::path(path)) make_folder(parent.string());
  if (::mkdir(path.c_str(), 0700) != 0 && !(errno == EEXIST && fs::is_directory(path, ec))) {
    throw OsError::from_errno("cannot make the folder", path);
  }
}

std::string set_data_dir(const std::string& path) {
  const std::string folder = detail::expand_path(path);
  make_folder(folder);
  std::lock_guard lock(config_lock());
  json config = config_to_change();
  config["data_dir"] = folder;
  write_config(config);
  return folder;
}

std::string sessions_dir() { return join(root(), "sessions"); }
std::string share_dir() { return join(profile_root(), "share"); }
std::string web_dir() { return join(app_dir(), "web"); }

std::string read_bytes(const std::string& path, std::string_view what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw OsError::from_errno(std::string(what), path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) throw OsError::from_errno(std::string(what), path);
  return bytes.str();
}
std::string default_indicators_dir() { return join(profile_root(), "indicators"); }
std::string indicators_dir() {
  const std::string set = detail::text("indicators_dir");
  return set.empty() ? default_indicators_dir() : set;
}

// ---- The safe writer -----------------------------------------------------

namespace detail {

std::string temporary_name(const std::string& path) {
  unsigned char random[6];
  if (RAND_bytes(random, sizeof random) != 1) {
    // Never expected; the time still tells this call from the last one.
    const auto t = static_cast<unsigned long long>(clock::monotonic() * 1e9);
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string name = path + "." + std::to_string(::getpid()) + "-";
  for (const unsigned char b : random) {
    name.push_back(HEX[b >> 4]);
    name.push_back(HEX[b & 15]);
  }
  return name + ".tmp";
}

void write_all(int fd, std::string_view text, const std::string& name) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError::from_errno("cannot write the file", name);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace detail

void sync_folder_of(const std::string& path) noexcept {
  const std::string folder = fs::path(path).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void write_aside(const std::string& path, std::string_view text) {
  if (!text::valid_utf8(text)) {
    throw Error("EncodeError", "the text to be written is not valid UTF-8: " + path);
  }
  // A new file is the user's alone; a replaced one keeps the mode it had.
  mode_t mode = 0600;
  if (struct stat st; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  const std::string tmp = detail::temporary_name(path);
  bool created = false;
  try {
    Fd file{platform::files().open(tmp, O_WRONLY | O_CREAT | O_EXCL, mode)};
    created = true;
    if (::fchmod(file.fd, mode) != 0) throw OsError::from_errno("cannot set the file's mode", tmp);
    detail::write_all(file.fd, text, tmp);
    if (::fsync(file.fd) != 0) throw OsError::from_errno("cannot force the file to the disk", tmp);
    if (::close(file.release()) != 0) throw OsError::from_errno("cannot close the file", tmp);

    constexpr int TRIES = 8;
    for (int attempt = 1;; ++attempt) {
      try {
        platform::files().rename(tmp, path);
        break;
      } catch (const OsError& e) {
        if (!e.is_permission() || attempt == TRIES) throw;
        clock::sleep(0.05 * attempt);
      }
    }
  } catch (...) {
    if (created) ::unlink(tmp.c_str());
    throw;
  }
  sync_folder_of(path);
}

std::string read_whole(const std::string& path) {
  Fd file{platform::files().open(path, O_RDONLY, 0)};
  std::string bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError::from_errno("cannot read the file", path);
    }
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// ---- Settings ------------------------------------------------------------

namespace {

std::set<std::string, std::less<>> g_odd_said;
std::mutex g_odd_said_lock;

struct Watchers {
  std::mutex lock;
  int next = 1;
  std::vector<std::pair<int, ThemeWatcher>> list;
};
Watchers& watchers() {
  static Watchers w;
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

void change_member(std::string_view name, const json& value) {
  std::lock_guard lock(config_lock());
  json config = config_to_change();
  config[std::string(name)] = value;
  write_config(config);
}

std::string normalised(std::string_view value) { return text::lower(text::trim(value)); }

}  // namespace

std::recursive_mutex& config_lock() {
  static std::recursive_mutex lock;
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
  const json config = read_config();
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
  net::set_proxy(value);
  return value;
}

std::string apply_saved_proxy() {
  const std::string saved = proxy();
  net::set_proxy(saved);
  return saved;
}

std::string mirror() {
  // The list of history servers comes with the mirror client; until then
  // only an address typed into config.json is known.
  return detail::text("mirror");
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

// ---- Disk trouble --------------------------------------------------------

bool drive_gone(const std::string& path) noexcept {
  try {
    if (path.find('\0') != std::string::npos) return false;
    const std::string drive = platform::drives().drive_of(path);
    return drive.size() == 2 && drive[1] == ':' && !platform::drives().root_exists(drive);
  } catch (...) {
    return false;
  }
}

std::optional<std::string> disk_said(const std::exception& e, bool writing) noexcept {
  const auto* os = dynamic_cast<const OsError*>(&e);
  if (!os) return std::nullopt;
  const int win = os->winerror();
  if (os->err() == ENOSPC || win == WIN_DISK_FULL || win == WIN_HANDLE_DISK_FULL) {
    return std::string(CANNOT_SAVE);
  }
  if (!os->filename()) return std::nullopt;
  if (drive_gone(*os->filename())) return std::string(NO_DRIVE);
  if (win == WIN_SHARING_VIOLATION || win == WIN_LOCK_VIOLATION) return std::string(FILE_BUSY);
  if (win == WIN_ACCESS_DENIED && os->filename2()) return std::string(FILE_BUSY);
  if (writing) return std::string(CANNOT_SAVE);
  if (os->is_permission()) return std::string(FILE_BUSY);
  return std::nullopt;
}

std::optional<std::string> disk_said(const std::exception_ptr& e, bool writing) noexcept {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& caught) {
    return disk_said(caught, writing);
  } catch (...) {
  }
  return std::nullopt;
}

bool is_disk_trouble(const std::exception& e, bool writing) noexcept {
  return disk_said(e, writing).has_value();
}

}  // namespace tolmar::paths
