#include "app/launcher/runtime.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/core/trace.hpp"
#include "app/launcher/window_frame.hpp"
#include "app/log/threads.hpp"
#include "app/mirror/servers.hpp"
#include "app/platform/programs.hpp"
#include "app/profile/folders.hpp"
#include "app/profile/safe_write.hpp"
#include "app/profile/settings.hpp"
#include "app/update/update.hpp"

#ifndef TOLMAR_RUNTIME_SIZE
#define TOLMAR_RUNTIME_SIZE ""
#endif
#ifndef TOLMAR_RUNTIME_SHA256
#define TOLMAR_RUNTIME_SHA256 ""
#endif

namespace tolmar::runtime {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view PART = ".part";

Machine g_real;
std::atomic<Machine*> g_machine{nullptr};
Machine& machine() {
  Machine* m = g_machine.load();
  return m ? *m : g_real;
}

std::mutex g_record_lock;

std::mutex g_pair_lock;
bool g_pair_replaced = false;
std::optional<Installer> g_pair;

std::optional<Installer> built_pair() {
  const std::string_view size = TOLMAR_RUNTIME_SIZE, digest = TOLMAR_RUNTIME_SHA256;
  std::int64_t n = 0;
  const auto [end, err] = std::from_chars(size.data(), size.data() + size.size(), n);
  if (size.empty() || digest.size() != 64 || err != std::errc() ||
      end != size.data() + size.size() || n <= 0) {
    return std::nullopt;
  }
  return Installer{n, std::string(digest)};
}

bool switched_off() {
  const json config = paths::read_config();
  const auto it = config.find("runtime_fetch");
  return it != config.end() && it->is_boolean() && !it->get<bool>();
}

// `tries` as a whole number, absent or null as 0; anything that does not
// read as a number fails.
std::int64_t tries_of(const json& record) {
  const auto it = record.find("tries");
  if (it == record.end() || it->is_null()) return 0;
  const std::optional<std::int64_t> n = window::detail::to_integer(*it);
  if (!n) throw std::invalid_argument("the runtime record's tries is not a number");
  return *n;
}

// `last` as a number; absent, null, false, 0 and "" count as 0.
double last_of(const json& record) {
  const auto it = record.find("last");
  if (it == record.end() || it->is_null()) return 0;
  if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
  if (it->is_number()) return it->get<double>();
  if (it->is_string()) {
    const std::string t = text::trim(it->get_ref<const std::string&>());
    if (t.empty()) return 0;
    std::size_t used = 0;
    const double v = std::stod(t, &used);
    if (used == t.size()) return v;
  }
  throw std::invalid_argument("the runtime record's last is not a number");
}

bool done_in(const json& record) {
  const auto it = record.find("done");
  return it != record.end() && window::detail::truthy(*it);
}

// The size of the file at `path`; 0 when it is none or cannot be asked.
std::int64_t size_of(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return 0;
  const std::uintmax_t n = fs::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

bool is_the_installer(const std::string& path, const Installer& pair) {
  return size_of(path) == pair.size && update::digest(path) == pair.sha256;
}

void scrap(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

void move_over(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) throw OsError(ec.value(), "cannot move the runtime installer", from, to);
}

std::string installer_of(const std::string& part) {
  const std::string_view p = part;
  if (p.size() >= PART.size() && p.substr(p.size() - PART.size()) == PART) {
    return part.substr(0, part.size() - PART.size());
  }
  return part;
}

}  // namespace

// ---- The machine ----------------------------------------------------------

std::string Machine::runtime_version() { return window::runtime_version(); }
bool Machine::has_dotnet() { return window::has_dotnet(); }
std::int64_t Machine::download(const std::string& url, const std::string& dest,
                               const net::DownloadOptions& options) {
  return net::download(url, dest, options);
}
std::optional<std::uint64_t> Machine::free_space(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}
void set_machine(Machine* m) { g_machine.store(m); }

std::optional<Installer> expected() {
  const std::lock_guard hold(g_pair_lock);
  return g_pair_replaced ? g_pair : built_pair();
}

// ---- The decisions --------------------------------------------------------

bool wanted() {
  if (!expected()) return false;
  if (switched_off()) return false;
  if (!machine().runtime_version().empty()) return false;
  return machine().has_dotnet();
}

bool due() {
  const json record = detail::record();
  if (done_in(record)) return false;
  if (tries_of(record) >= GIVE_UP_AFTER) return false;
  const double last = last_of(record), now = clock::now();
  return last > now || now - last > RETRY_AFTER;
}

void tidy() {
  const json record = detail::record();
  const bool over = done_in(record) || tries_of(record) >= GIVE_UP_AFTER || switched_off() ||
                    !machine().runtime_version().empty();
  if (!over) return;
  const std::string part = detail::part_path();
  scrap(part);
  scrap(installer_of(part));
}

bool ensure_later(int delay) {
  if (!wanted()) {
    try {
      tidy();
    } catch (...) {
    }
    return false;
  }
  // Nothing waits for the errand and nothing stops it: the process may end
  // during the wait or the download, and the part file is kept for the next.
  threads::start("runtime-errand", [delay](std::stop_token) {
    try {
      clock::sleep(delay);
      ensure();
    } catch (...) {
    }
  }).detach();
  return true;
}

bool ensure() {
  if (!wanted() || !due()) {
    tidy();
    return false;
  }
  const std::int64_t tries = tries_of(detail::record());
  detail::remember({{"last", clock::now()}, {"tries", tries + 1}});
  try {
    const std::string installer = fetch();
    if (installer.empty()) return false;
    if (!install(installer)) return false;
    detail::remember({{"done", true}, {"version", machine().runtime_version()}});
    return true;
  } catch (const std::exception& e) {
    detail::remember({{"why", detail::described(e)}});
    return false;
  }
}

// ---- Fetching -------------------------------------------------------------

std::vector<std::string> sources() {
  constexpr std::string_view RELEASES = "/releases/download/";
  std::vector<std::string> out;
  for (const paths::MirrorEntry& row : paths::baked_mirrors()) {
    std::string url = row.url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (const std::size_t at = url.find(RELEASES); at != std::string::npos) {
      url = url.substr(0, at + RELEASES.size()) + std::string(RELEASE_TAG);
    }
    out.push_back(url + "/" + std::string(NAME));
  }
  return out;
}

std::string fetch(const std::string& where) {
  const std::optional<Installer> pair = expected();
  if (!pair) return "";
  const std::string part = where.empty() ? detail::part_path() : where;
  const fs::path folder = fs::path(part).parent_path();
  if (!folder.empty()) fs::create_directories(folder);
  const std::string installer = installer_of(part);

  std::int64_t size = size_of(part);
  if (size >= pair->size) {
    if (size == pair->size && update::digest(part) == pair->sha256) {
      move_over(part, installer);
      return installer;
    }
    scrap(part);
    size = 0;
  }
  std::error_code ec;
  if (size == 0 && installer != part && fs::is_regular_file(installer, ec)) {
    // An installer left by an attempt whose install did not take.
    if (is_the_installer(installer, *pair)) return installer;
    scrap(installer);
  }

  const std::optional<std::uint64_t> free =
      machine().free_space(folder.empty() ? std::string(".") : folder.string());
  if (free) {
    const std::int64_t needed = pair->size - size + ROOM_TO_SPARE;
    if (static_cast<std::int64_t>(std::min<std::uint64_t>(*free, INT64_MAX)) < needed) {
      detail::remember({{"why", NO_ROOM}});
      return "";
    }
  }

  for (const std::string& url : sources()) {
    try {
      net::DownloadOptions options;
      options.resume = true;
      options.timeout = DOWNLOAD_TIMEOUT;
      options.deadline = net::deadline_for(pair->size);
      machine().download(url, part, options);
    } catch (const std::exception&) {
      continue;  // the part stays for the next address to continue
    }
    if (size_of(part) != pair->size || update::digest(part) != pair->sha256) {
      scrap(part);
      continue;
    }
    move_over(part, installer);
    return installer;
  }
  return "";
}

// ---- Installing -----------------------------------------------------------

bool install(const std::string& installer) {
  return detail::install_within(installer, INSTALL_LIMIT);
}

namespace detail {

bool install_within(const std::string& installer, double limit) {
  try {
    // A file that came over the network carries no permission to run; the
    // installer is the user's own to run.
    struct stat st {};
    if (::stat(installer.c_str(), &st) == 0)
      ::chmod(installer.c_str(), (st.st_mode & 07777) | S_IXUSR);
    const std::shared_ptr<platform::Process> run = platform::programs().start_with(
        {installer, "/silent", "/install"}, {.quiet = true, .own_group = true});
    if (!run->wait_for(limit)) {
      run->kill();
      return false;
    }
  } catch (const std::exception&) {
    return false;
  }
  if (machine().runtime_version().empty()) return false;
  scrap(installer);
  return true;
}

// ---- The record -----------------------------------------------------------

std::string record_path() { return (fs::path(paths::root()) / RECORD).string(); }
std::string part_path() {
  return (fs::path(paths::root()) / (std::string(NAME) + std::string(PART))).string();
}

json record() {
  try {
    const std::optional<json> parsed = jsonio::parse(paths::read_whole(record_path()));
    if (parsed && parsed->is_object()) return *parsed;
  } catch (...) {
  }
  return json::object();
}

void remember(const json& fields) {
  const std::lock_guard hold(g_record_lock);
  json merged = record();
  for (const auto& [key, value] : fields.items()) merged[key] = value;
  try {
    fs::create_directories(paths::root());
    paths::write_aside(record_path(), jsonio::dump(merged, jsonio::FILE));
  } catch (...) {
    // The record stays as it was; the errand goes on.
  }
}

std::string described(const std::exception& e) {
  std::string where;
  const trace::Trace stack = trace::of_thrown(&e);
  if (!stack.empty()) {
    const trace::Frame& f = stack.back();
    where = "at " + fs::path(f.file).filename().string() + ":" + std::to_string(f.line) + " in " +
            trace::bare_name(f.function) + ": ";
  }
  const std::string kind = given_name(e).value_or(kind_of(e));
  return last_characters(where + kind + ": " + e.what(), WHY_KEPT);
}

std::string last_characters(std::string_view s, std::size_t n) {
  const std::string mended = text::decode_lossy(s);
  const std::size_t count = text::length(mended);
  if (count <= n) return mended;
  std::size_t pos = 0;
  for (std::size_t skipped = 0; skipped < count - n; ++skipped) text::next_code_point(mended, pos);
  return mended.substr(pos);
}

void use_pair(std::optional<Installer> pair) {
  const std::lock_guard hold(g_pair_lock);
  g_pair_replaced = true;
  g_pair = std::move(pair);
}

void reset_pair() {
  const std::lock_guard hold(g_pair_lock);
  g_pair_replaced = false;
  g_pair.reset();
}

}  // namespace detail
}  // namespace tolmar::runtime
