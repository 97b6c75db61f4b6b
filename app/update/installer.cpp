// The installer of an offered release: the manifest it follows, its download
// into the update folder, and the proof that what arrived is what the
// publisher signed.
//
// A download lives as its name plus ".part" until it has passed the size and
// digest of the signed manifest; only then does it take the installer's name,
// by a replacing rename. A part whose download merely stopped is kept and
// resumed at the next press; a part that fails its check is deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/log/log.hpp"
#include "app/net/net.hpp"
#include "app/net/stops.hpp"
#include "app/profile/paths.hpp"
#include "app/update/update.hpp"

namespace tolmar::update {
namespace {

namespace fs = std::filesystem;

constexpr double DOWNLOAD_TIMEOUT = 30;
constexpr int DOWNLOAD_TRIES = 3;

bool is_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The size of a file; 0 when it is not there.
long long size_of(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<long long>(n);
}

std::string joined(const std::string& folder, std::string_view name) {
  return (fs::path(folder) / std::string(name)).string();
}

struct Chosen {
  json manifest;
  std::string base, name;
};

// One pass of the manifest choice over `servers`. `first` marks the pass
// over the update servers: only it keeps a failure text for the log. Answers
// true when a newer version was found (the pass ends there).
bool ask_servers(const std::vector<paths::MirrorEntry>& servers,
                 const std::vector<std::string>& names, bool first, std::optional<Chosen>& best,
                 std::optional<std::string>& last) {
  for (const paths::MirrorEntry& server : servers) {
    const std::string base = detail::without_trailing_slashes(server.url);
    bool dead = false;
    for (const std::string& name : names) {
      if (dead) break;
      try {
        json manifest = open_manifest(detail::ask(base + "/" + name));
        std::optional<detail::Choice> so_far;
        if (best) so_far = detail::Choice(best->manifest, best->name);
        if (detail::better(manifest, name, so_far)) best = Chosen{std::move(manifest), base, name};
      } catch (...) {
        const std::exception_ptr e = std::current_exception();
        dead = detail::unreachable(e);
        if (!first) continue;
        if (dead) {
          if (!last) last = (server.id.empty() ? std::string("mirror") : server.id) + ": did not answer";
        } else if (detail::missing(e)) {
          if (!last && name == MANIFEST) last = name + ": not there";
        } else {
          last = name + ": " + detail::said(e, base, name);
        }
      }
    }
    if (best && version::newer(detail::member_text(best->manifest, "version"))) return true;
  }
  return false;
}

// Fails with `sentence` after logging `message` with the failure's words.
[[noreturn]] void stopped(std::string_view message, const std::exception_ptr& e) {
  log::warn("update", message, {{"error", text::cut(detail::text_of(e), 300)}});
  throw Refusal(stops::why_it_stopped(e), e);
}

// The checked installer is the one thing downloaded that may be run.
void runnable(const std::string& path) {
  if (::chmod(path.c_str(), 0700) != 0) throw OsError::from_errno("cannot mark the installer", path);
}

}  // namespace

namespace detail {

bool range_refused(const std::exception_ptr& e) noexcept {
  std::set<const void*> seen;
  std::exception_ptr at = e;
  while (at) {
    try {
      std::rethrow_exception(at);
    } catch (const std::exception& x) {
      if (!seen.insert(&x).second) return false;
      if (const auto* http = dynamic_cast<const net::HttpError*>(&x); http && http->status() == 416)
        return true;
      const auto* own = dynamic_cast<const Error*>(&x);
      at = own ? own->cause() : nullptr;
    } catch (...) {
      return false;
    }
  }
  return false;
}

void drop(const std::string& path) noexcept {
  // A file only: unlink refuses a folder, and that refusal is ignored too.
  ::unlink(path.c_str());
}

}  // namespace detail

std::pair<json, std::string> fetch_manifest() {
  const bool early = on_early_channel();
  const std::vector<std::string> names = manifests_for(early);
  const std::vector<paths::MirrorEntry> servers = paths::mirror_order();
  std::optional<Chosen> best;
  std::optional<std::string> last;
  if (ask_servers(update_order(servers), names, true, best, last) ||
      ask_servers(checkin_order(servers), names, false, best, last)) {
    return {std::move(best->manifest), std::move(best->base)};
  }
  if (!best) {
    log::warn("update", "no mirror offered a usable update",
              {{"said", text::cut(last.value_or(""), 300)}});
    throw Refusal(std::string(NOT_REACHED_SAID));
  }
  throw Refusal(std::string(NOTHING_NEWER_SAID));
}

std::string installer_name(const json& manifest) { return detail::installer_name(manifest); }

InstallerSpec installer_spec(const json& manifest) {
  const json spec = manifest.is_object() && manifest.contains("installer") &&
                            manifest["installer"].is_object()
                        ? manifest["installer"]
                        : json::object();
  InstallerSpec out;
  out.name = installer_name(manifest);
  out.sha256 = text::lower(detail::member_text(spec, "sha256"));
  out.bytes = spec.contains("bytes") ? detail::whole(spec["bytes"]).value_or(0) : 0;
  return out;
}

bool still_the_published(const std::string& path, const InstallerSpec& spec) noexcept {
  try {
    if (!is_file(path) || spec.sha256.empty()) return false;
    if (spec.bytes != 0 && size_of(path) != spec.bytes) return false;
    return digest(path) == spec.sha256;
  } catch (...) {
    return false;
  }
}

std::string downloads_dir() {
  const std::string into = joined(paths::data_dir(), DOWNLOADS_FOLDER);
  if (paths::drive_gone(into)) return joined(paths::profile_root(), DOWNLOADS_FOLDER);
  return into;
}

void clear_downloads(const std::string& keep) {
  const std::vector<std::string> folders = {downloads_dir(),
                                            joined(paths::data_dir(), DOWNLOADS_FOLDER),
                                            joined(paths::profile_root(), DOWNLOADS_FOLDER)};
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    std::vector<std::string> entries;
    // A folder that cannot be listed is passed over: the installer that was
    // just checked must not fail over an old one that could not be cleared.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      entries.push_back(joined(folder, it->path().filename().string()));
    }
    for (const std::string& path : entries) {
      if (path != keep) detail::drop(path);
    }
  }
}

std::string fetch_installer(const json& manifest, const std::string& base,
                            const std::function<void(std::int64_t, std::int64_t)>& on_progress) {
  const InstallerSpec spec = installer_spec(manifest);
  if (spec.name.empty() || spec.sha256.empty()) {
    log::warn("update", "this release does not publish an installer to fetch");
    throw Refusal(std::string(NO_INSTALLER_SAID));
  }
  const std::string url = where_to_get_it(manifest, base);

  const std::string into = downloads_dir();
  try {
    paths::make_folder(into);
  } catch (...) {
    const std::exception_ptr e = std::current_exception();
    stopped("the update folder could not be made", e);
  }
  const std::string dest = joined(into, spec.name);
  const std::string part = dest + std::string(PART_SUFFIX);

  // An installer already there that still checks out is used as it is.
  if (is_file(dest)) {
    const long long have = size_of(dest);
    if ((spec.bytes == 0 || have == spec.bytes) && digest(dest) == spec.sha256) {
      runnable(dest);
      if (on_progress) on_progress(have, spec.bytes);
      return dest;
    }
  }
  detail::drop(dest);
  if (spec.bytes != 0 && is_file(part) && size_of(part) > spec.bytes) detail::drop(part);
  const bool had = is_file(part) && size_of(part) > 0;

  for (const bool again : {false, true}) {
    if (again) detail::drop(part);
    const bool complete = spec.bytes != 0 && is_file(part) && size_of(part) == spec.bytes;
    if (!complete) {
      try {
        net::DownloadOptions options;
        options.on_progress = on_progress;
        options.timeout = DOWNLOAD_TIMEOUT;
        if (spec.bytes != 0) options.deadline = net::deadline_for(spec.bytes);
        options.attempts = DOWNLOAD_TRIES;
        options.resume = true;
        net::download(url, part, options);
      } catch (...) {
        const std::exception_ptr e = std::current_exception();
        if (had && !again && detail::range_refused(e)) {
          log::warn("update", "the kept part is past the end of the mirror's file; starting again",
                    {{"kept", size_of(part)}});
          continue;
        }
        stopped("the installer download stopped", e);
      }
    }
    if (spec.bytes != 0 && size_of(part) != spec.bytes) {
      log::warn("update", "the installer is the wrong size",
                {{"got", size_of(part)}, {"want", spec.bytes}});
      if (had && !again) continue;
      detail::drop(part);
      throw Refusal(std::string(WRONG_SIZE_SAID));
    }
    if (digest(part) != spec.sha256) {
      if (had && !again) {
        log::warn("update", "the kept part did not check out; fetching it again");
        continue;
      }
      detail::drop(part);
      throw Refusal(std::string(WRONG_DIGEST_SAID));
    }
    break;
  }
  runnable(part);
  std::error_code ec;
  fs::rename(part, dest, ec);
  if (ec) throw OsError(ec.value(), "cannot name the checked installer", part, dest);
  return dest;
}

}  // namespace tolmar::update
