#include "app/profile/folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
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

std::string env(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  return v ? v : "";
}

std::string join(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / fs::path(std::string(name))).string();
}

}  // namespace

std::string app_dir() { return FROZEN ? platform::executable_folder() : TOLMAR_SOURCE_DIR; }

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
  // Asked for on every bars request: the settings stay parsed while config.json stays the same.
  if (std::string set = detail::kept_text("data_dir"); !set.empty()) return set;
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
