#include "app/shots/shots.hpp"

#include <filesystem>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/platform/files.hpp"
#include "app/platform/folders.hpp"
#include "app/platform/programs.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::shots {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void refuse(std::string_view sentence) { throw Refusal(std::string(sentence)); }

// `path` with `~` expanded, made absolute and lexically normal.
fs::path absolute_of(const std::string& path) {
  std::string p = path;
  if (p == "~" || p.starts_with("~/")) p = platform::home_folder() + p.substr(1);
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  return absolute.lexically_normal();
}

// The real path: every link of the part that exists resolved.
fs::path real_of(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return ec ? path : real.lexically_normal();
}

// Whether `inner` is `outer` or lies below it, by whole components.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty part a trailing separator leaves
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool same(const fs::path& a, const fs::path& b) { return within(a, b) && within(b, a); }

const Servable* servable(const fs::path& path) {
  const std::string extension = text::lower(path.extension().string());
  for (const Servable& s : SERVABLE) {
    if (s.extension == extension) return &s;
  }
  return nullptr;
}

struct Fenced {
  fs::path real;       // the real path of the picture
  bool folder = false;  // the screenshots folder itself
};

// The fence: inside the folder by its real path (and, for what deletes or
// reads, by its name too), the folder itself only where it is allowed, no
// named stream below the folder, a picture.
Fenced picture_in_folder(const std::string& path, bool folder_allowed) {
  const std::string folder = paths::shot_dir();
  if (paths::is_network(folder) || (!path.empty() && paths::is_network(path))) refuse(OUTSIDE);
  if (path.empty()) {
    if (folder_allowed) return {real_of(absolute_of(folder)), true};
    refuse(OUTSIDE);
  }
  const fs::path named = absolute_of(path), home = absolute_of(folder);
  const fs::path real = real_of(named), real_home = real_of(home);
  if (!within(real, real_home) || (!folder_allowed && !within(named, home))) refuse(OUTSIDE);
  if (same(real, real_home)) {
    if (folder_allowed) return {real, true};
    refuse(OUTSIDE);
  }
  // A colon below the folder names a stream of a file on some systems; the
  // folder's own name may hold one.
  if (real.lexically_relative(real_home).string().find(':') != std::string::npos) refuse(NOT_A_SCREENSHOT);
  if (!servable(real)) refuse(NOT_A_SCREENSHOT);
  return {real, false};
}

}  // namespace

std::string revealable(const std::string& path) {
  const Fenced f = picture_in_folder(path, true);
  if (f.folder) return "";
  std::error_code ec;
  if (!fs::is_regular_file(f.real, ec)) refuse(NO_SUCH);
  return f.real.string();
}

json reveal(const std::string& path) {
  const Fenced f = picture_in_folder(path, true);
  std::error_code ec;
  if (f.folder) {
    paths::make_folder(f.real.string());
  } else if (!fs::is_regular_file(f.real, ec)) {
    refuse(NO_SUCH);
  }
  if (!platform::can_open_paths()) refuse(CANNOT_OPEN);
  platform::open_path(f.real.string());
  return {{"ok", true}, {"opened", f.real.string()}};
}

json remove(const std::string& path) {
  const Fenced f = picture_in_folder(path, false);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(f.real, ec))) return {{"ok", true}, {"gone", false}};
  platform::files().unlink(f.real.string());
  return {{"ok", true}, {"gone", true}};
}

Picture read(const std::string& path) {
  const Fenced f = picture_in_folder(path, false);
  std::error_code ec;
  if (!fs::is_regular_file(f.real, ec)) refuse(NO_SUCH);
  return {paths::read_bytes(f.real.string(), "cannot read the screenshot"), std::string(servable(f.real)->type)};
}

}  // namespace tolmar::shots
