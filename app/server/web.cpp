#include "app/server/web.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "app/core/base64.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/downloads/news.hpp"
#include "app/indicators/custom.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::web {
namespace fs = std::filesystem;
namespace {

struct Source {
  std::mutex lock;
  std::optional<std::string> built_blob;  // what the build packed, when it packed one
  bool frozen = paths::FROZEN;
  std::optional<std::string> blob;  // in place of built_blob
  std::optional<std::string> folder;
  bool decided = false;
  std::shared_ptr<const zip::Reader> archive;
};
Source& source() {
  static Source& s = *new Source();
  return s;
}

std::string read_whole(const fs::path& file) {
  return paths::read_bytes(file.string(), "cannot read the page file");
}

// Whether `full` is `root` or lies inside it, component by component.
bool inside(const fs::path& root, const fs::path& full) {
  auto r = root.begin();
  auto f = full.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (f == full.end() || *r != *f) return false;
  }
  return true;
}

std::string from_folder(const std::string& name) {
  std::error_code ec;
  const fs::path root = fs::weakly_canonical(detail::folder(), ec);
  if (ec) throw NotFound(name);
  // A name that is itself absolute takes the place of the root, as a join does.
  const fs::path full = fs::weakly_canonical(root / name, ec);
  if (ec || !inside(root, full) || full == root || !fs::is_regular_file(full, ec))
    throw NotFound(name);
  return read_whole(full);
}

}  // namespace

std::string_view mime_of(std::string_view name) {
  const std::size_t slash = name.find_last_of('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return BYTES_TYPE;
  const std::string ext = text::lower(last.substr(dot));
  for (const MimeRow& row : MIME) {
    if (ext == row.extension) return row.type;
  }
  return BYTES_TYPE;
}

bool keep_blob(std::string_view blob) {
  Source& s = source();
  std::lock_guard l(s.lock);
  s.built_blob = std::string(blob);
  return true;
}

std::string unpack(std::string_view blob) {
  const std::optional<std::string> stream = base64::decode(blob);
  if (!stream) throw zip::Damaged("the packed page is not base64 text");
  return zip::inflate_stream(*stream);
}

void static_file(server::Handler& h, const std::string& path) {
  if (path == "/news.json") {
    // The held news calendar in the data root, kept in memory between
    // asks. Until one is held (a first start, no history server reached
    // yet) the page is given an empty calendar rather than a refusal: the
    // page asks at every load, and "no events yet" is the true answer, not a
    // fault to report each time.
    const std::shared_ptr<const std::string> held = news::served();
    h.send(200, held ? std::string_view(*held) : NO_NEWS, mime_of("news.json"));
    return;
  }
  if (path.starts_with("/custom/")) {
    h.send(200, custom::read(std::string_view(path).substr(8)), SCRIPT_TYPE);
    return;
  }
  std::string name = path;
  name.erase(0, std::min(name.find_first_not_of('/'), name.size()));
  if (name.empty()) name = "index.html";
  std::string body;
  if (const auto archive = detail::packed_web()) {
    // Entry names match exactly, so "..", a backslash or another letter case finds nothing.
    std::optional<std::string> entry = archive->read(name);
    if (!entry) throw NotFound(name);
    body = std::move(*entry);
  } else {
    // A NUL would end the name at the system's door and name another file.
    if (name.find('\0') != std::string::npos) throw NotFound(name);
    body = from_folder(name);
  }
  h.send(200, body, mime_of(name));
}

namespace detail {

std::shared_ptr<const zip::Reader> packed_web() {
  Source& s = source();
  std::lock_guard l(s.lock);
  if (s.decided) return s.archive;
  s.decided = true;
  s.archive = nullptr;
  if (!s.frozen) return nullptr;
  const std::optional<std::string>& blob = s.blob ? s.blob : s.built_blob;
  if (!blob) return nullptr;
  try {
    s.archive = std::make_shared<const zip::Reader>(unpack(*blob));
  } catch (const std::exception& e) {
    // The folder serves for the rest of the run.
    log::warn("web", "the packed page could not be opened; the page folder serves it",
              {{"why", e.what()}});
  }
  return s.archive;
}

std::string folder() {
  Source& s = source();
  {
    std::lock_guard l(s.lock);
    if (s.folder) return *s.folder;
  }
  static const std::string WEB = paths::web_dir();
  return WEB;
}

void decide_again(bool frozen, std::optional<std::string> blob, std::optional<std::string> folder) {
  Source& s = source();
  std::lock_guard l(s.lock);
  s.frozen = frozen;
  s.blob = std::move(blob);
  s.folder = std::move(folder);
  s.decided = false;
  s.archive = nullptr;
}

}  // namespace detail
}  // namespace tolmar::web
