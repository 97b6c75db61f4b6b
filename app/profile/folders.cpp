#include "app/profile/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_map>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/platform/file_seen.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"
#include "app/profile/safe_write.hpp"
#include "app/profile/settings.hpp"

#ifndef TOLMAR_BUILT_COPY
#define TOLMAR_BUILT_COPY 0
#endif

namespace tolmar::paths {
namespace fs = std::filesystem;

const bool FROZEN = TOLMAR_BUILT_COPY != 0;

namespace {

// The data variable's value; null when it is not set or empty.
const char* data_variable() {
  const char* v = std::getenv(ENV_VAR.data());  // a view of a literal: it ends in a NUL
  return v && *v ? v : nullptr;
}

// What has_content last found in a folder, beside what a stat said of the
// folder when it looked: a folder gets new times whenever an entry comes or
// goes, so while they stay as they were so does the answer. The store's
// search asks the same few folders on every bars request.
struct ContentSeen {
  platform::FileSeen seen;
  bool has;
};

// More folders than any search asks are never held: past this the memory is let go.
constexpr std::size_t FOLDERS_KEPT = 64;

struct KeptContents {
  std::mutex lock;
  std::unordered_map<std::string, ContentSeen> folders;
};
// Never destroyed: a request may still look for the store while the process exits.
KeptContents& kept_contents() {
  static KeptContents& k = *new KeptContents();
  return k;
}

// The name, of store_names(), under which a candidate data root holds a
// store folder with content; none when it holds neither.
std::optional<std::string_view> store_in(const std::string& candidate) {
  if (candidate.empty()) return std::nullopt;
  for (std::string_view name : store_names()) {
    if (has_content(join(candidate, name))) return name;
  }
  return std::nullopt;
}

// A data root the search found, and whether its store folder holds content
// under its own name (then nothing is left to carry over from the former).
struct Found {
  std::string root;
  bool current = false;
};

Found pick(const std::vector<std::string>& candidates, const std::string& fallback) {
  for (const std::string& candidate : candidates) {
    if (const auto name = store_in(candidate)) return {candidate, *name == STORE_DIR};
  }
  return {fallback, false};
}

// ROOT as the search finds it, QUORVANT_DATA aside.
Found search_root() {
  if (FROZEN) {
    // The profile comes first and holds the store as a rule: the program's
    // own folder is only looked up when it does not.
    std::string profile = profile_root();
    if (const auto name = store_in(profile)) return {profile, *name == STORE_DIR};
    return pick(detail::root_candidates(true), profile);
  }
  return pick(detail::root_candidates(false), app_dir());
}

}  // namespace

std::string app_dir() { return FROZEN ? platform::executable_folder() : TOLMAR_SOURCE_DIR; }

bool has_content(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  const platform::FileSeen seen = platform::seen_of(st);
  KeptContents& kept = kept_contents();
  {
    std::lock_guard lock(kept.lock);
    const auto it = kept.folders.find(path);
    if (it != kept.folders.end() && it->second.seen == seen) return it->second.has;
  }
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  const bool has = !ec && it != fs::directory_iterator();
  if (platform::settled(seen)) {
    std::lock_guard lock(kept.lock);
    if (kept.folders.size() >= FOLDERS_KEPT && !kept.folders.count(path)) kept.folders.clear();
    kept.folders[path] = {seen, has};
  }
  return has;
}

namespace detail {

std::vector<std::string> root_candidates(bool frozen) {
  if (frozen) return {profile_root(), platform::executable_folder()};
  return {app_dir(), profile_root()};
}

std::string pick_root(const std::vector<std::string>& candidates, const std::string& fallback) {
  return pick(candidates, fallback).root;
}

bool content_kept(const std::string& path) {
  KeptContents& kept = kept_contents();
  std::lock_guard lock(kept.lock);
  return kept.folders.count(path) != 0;
}

}  // namespace detail

std::string root() {
  if (const char* v = data_variable()) return v;
  return search_root().root;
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

void append_data_dir(std::string& out) {
  if (const char* v = data_variable()) {
    out.append(v);
  } else {
    out.append(data_dir());
  }
}

std::string data_dir() {
  if (const char* v = data_variable()) return v;
  // Asked for on every bars request: the settings stay parsed while config.json stays the same.
  if (std::string set = detail::kept_text("data_dir"); !set.empty()) return set;
  const Found found = search_root();
  // A store folder the search just found with content leaves nothing to carry over.
  if (!found.current) migrate_store(found.root);
  std::string store = join(found.root, STORE_DIR);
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

bool is_network(std::string_view path) {
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  return path.size() >= 2 && sep(path[0]) && sep(path[1]);
}

log::Home log_home() {
  return {[] { return join(root(), "logs"); }, [](const std::string& path) { make_folder(path); },
          [](const std::string& path, std::string_view text) { write_aside(path, text); }};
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

}  // namespace tolmar::paths
