// The remembered price steps: price-steps.json in the history store folder,
// shared by every process that uses the store. A settled step is never
// replaced: bars are stored as integers in the step, so a second step would
// store later bars in another scale beside the earlier ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <unordered_map>

#include "app/core/clock.hpp"
#include "app/core/jsonio.hpp"
#include "app/core/text.hpp"
#include "app/log/log.hpp"
#include "app/platform/filelock.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"

namespace tolmar::catalog {
namespace fs = std::filesystem;

namespace {

using detail::Signature;
using detail::Steps;
using detail::StepsFile;

// The remembered steps of this process. Each single operation on the map
// takes `lock` briefly; a settle holds `settle` from its read of the file to
// its write, so two settles of this process never interleave.
struct StepsState {
  std::mutex lock;
  Steps steps;
  std::unordered_map<std::string, std::size_t> at;
  std::string file;               // the path the last load computed
  std::optional<Signature> seen;  // the file as the last load found it
  std::recursive_mutex settle;
};

StepsState& state() {
  static StepsState& s = *new StepsState();
  return s;
}

void put(StepsState& s, const std::string& symbol, double step, bool replace) {
  const auto it = s.at.find(symbol);
  if (it == s.at.end()) {
    s.at.emplace(symbol, s.steps.size());
    s.steps.emplace_back(symbol, step);
  } else if (replace) {
    s.steps[it->second].second = step;
  }
}

void set_step(const std::string& symbol, double step) {
  StepsState& s = state();
  std::lock_guard lock(s.lock);
  put(s, symbol, step, true);
}

void add_if_absent(const std::string& symbol, double step) {
  StepsState& s = state();
  std::lock_guard lock(s.lock);
  put(s, symbol, step, false);
}

std::optional<double> find_in(const Steps& steps, const std::string& symbol) {
  for (const auto& [sym, step] : steps) {
    if (sym == symbol) return step;
  }
  return std::nullopt;
}

// The decimal number a string member holds, blanks around it allowed.
std::optional<double> number_in(const std::string& s) {
  std::string_view v = s;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t' || v.front() == '\n' ||
                        v.front() == '\r' || v.front() == '\f' || v.front() == '\v')) {
    v.remove_prefix(1);
  }
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\n' ||
                        v.back() == '\r' || v.back() == '\f' || v.back() == '\v')) {
    v.remove_suffix(1);
  }
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

// A member's value as a step: numbers as they are, a string by the number it
// holds, true as 1 and false as 0; nothing for any other value.
std::optional<double> step_of(const json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  if (v.is_string()) return number_in(v.get<std::string>());
  return std::nullopt;
}

std::optional<std::string> read_all(const std::string& path, int& err) {
  int fd;
  try {
    fd = platform::files().open(path, O_RDONLY, 0);
  } catch (const OsError& e) {
    err = e.err();
    return std::nullopt;
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

bool blank(std::string_view s) {
  for (const char c : s) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  }
  return true;
}

// Holds the steps file's lock file against the settles of other processes.
class StepsLock {
 public:
  explicit StepsLock(const std::string& steps_file) {
    try {
      paths::make_folder(fs::path(steps_file).parent_path().string());
      fd_ = platform::files().open(detail::steps_lock_path(steps_file), O_RDWR | O_CREAT, 0600);
    } catch (const OsError&) {
      return;  // the write that follows fails the same way, and is ignored
    }
    const long pauses = std::lround(detail::STEPS_LOCK_WAIT / 0.05);
    for (long i = 0;; ++i) {
      if (platform::try_lock_file(fd_)) {
        held_ = true;
        return;
      }
      if (i >= pauses) return;
      clock::sleep(0.05);
    }
  }
  ~StepsLock() {
    if (fd_ < 0) return;
    if (held_) platform::unlock_file(fd_);
    ::close(fd_);
  }
  StepsLock(const StepsLock&) = delete;
  StepsLock& operator=(const StepsLock&) = delete;
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

// Moves a steps file that does not parse out of the way, under a name with
// the time, so that what it held can still be looked at.
void move_aside(const std::string& path) {
  const std::string base = path + ".bad-" + std::to_string(static_cast<long long>(clock::now()));
  std::string aside = base;
  std::error_code ec;
  for (int n = 2; fs::exists(fs::symlink_status(aside, ec)); ++n)
    aside = base + "-" + std::to_string(n);
  platform::files().rename(path, aside);
}

}  // namespace

namespace detail {

std::string steps_path() { return (fs::path(paths::data_dir()) / STEPS_NAME).string(); }

std::string steps_lock_path(const std::string& steps_file) { return steps_file + ".lock"; }

StepsFile read_steps_file(const std::string& path) {
  StepsFile out;
  int err = 0;
  std::optional<std::string> bytes = read_all(path, err);
  if (!bytes) {
    out.state =
        err == ENOENT || err == ENOTDIR ? StepsFile::State::Missing : StepsFile::State::Unreadable;
    return out;
  }
  std::string_view text = *bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  out.state = StepsFile::State::Broken;
  if (!text::valid_utf8(text)) return out;
  if (blank(text)) {
    out.state = StepsFile::State::Read;  // nothing in it to keep
    return out;
  }
  const std::optional<json> doc = jsonio::parse(text);
  if (!doc || !doc->is_object()) return out;
  out.state = StepsFile::State::Read;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& [key, value] : doc->items()) {
    const std::optional<double> step = step_of(value);
    if (!step || !std::isfinite(*step) || *step <= 0) continue;
    const std::string symbol = fold_symbol(key);
    const auto it = at.find(symbol);
    if (it != at.end()) {
      out.steps[it->second].second = *step;  // of two keys of one symbol, the later wins
    } else {
      at.emplace(symbol, out.steps.size());
      out.steps.emplace_back(symbol, *step);
    }
  }
  return out;
}

Steps steps_in(const std::string& path) {
  StepsFile found = read_steps_file(path);
  return found.state == StepsFile::State::Read ? std::move(found.steps) : Steps{};
}

Signature stat_steps(const std::string& path) {
  Signature sig{path, std::nullopt, std::nullopt};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    sig.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    sig.size = static_cast<std::int64_t>(st.st_size);
  }
  return sig;
}

std::string format_steps(const Steps& steps) {
  json doc = json::object();
  for (const auto& [symbol, step] : steps) doc[symbol] = step;
  return jsonio::dump(doc, jsonio::LINE);
}

std::optional<double> remembered_step(const std::string& symbol) {
  StepsState& s = state();
  std::lock_guard lock(s.lock);
  const auto it = s.at.find(symbol);
  if (it == s.at.end()) return std::nullopt;
  return s.steps[it->second].second;
}

Steps held_steps() {
  StepsState& s = state();
  std::lock_guard lock(s.lock);
  return s.steps;
}

void forget_steps() {
  StepsState& s = state();
  std::lock_guard lock(s.lock);
  s.steps.clear();
  s.at.clear();
  s.file.clear();
  s.seen.reset();
}

}  // namespace detail

void load_steps() {
  StepsState& s = state();
  const std::string path = detail::steps_path();
  const Signature sig =
      detail::stat_steps(path);  // before the read: a change during it shows later
  {
    std::lock_guard lock(s.lock);
    s.file = path;
    s.seen = sig;
  }
  for (const auto& [symbol, step] : detail::steps_in(path)) add_if_absent(symbol, step);
}

bool refresh_steps() {
  StepsState& s = state();
  const std::string path = detail::steps_path();
  const Signature sig = detail::stat_steps(path);
  {
    std::lock_guard lock(s.lock);
    if (s.seen && *s.seen == sig) return false;
  }
  load_steps();
  return true;
}

void remember_step(std::string_view symbol_in, double point) {
  const std::string symbol = fold_symbol(symbol_in);
  StepsState& s = state();
  std::lock_guard settle(s.settle);

  std::string path;
  {
    std::lock_guard lock(s.lock);
    path = s.file;
  }
  if (path.empty()) path = detail::steps_path();

  // From the read to the rename no other process settles: what it wrote
  // before is read here and kept.
  const StepsLock other_processes(path);
  const StepsFile found = detail::read_steps_file(path);
  const std::optional<double> in_memory = detail::remembered_step(symbol);
  const std::optional<double> in_file = find_in(found.steps, symbol);

  std::optional<double> held = in_memory && *in_memory != 0.0 ? in_memory : in_file;
  if (held && *held != point) {
    log::warn("catalog", "a different price step was offered and refused",
              {{"symbol", symbol}, {"kept", *held}, {"offered", point}});
    set_step(symbol, *held);
    return;
  }
  if (in_memory == point && in_file == point) return;

  set_step(symbol, point);
  for (const auto& [sym, step] : found.steps) add_if_absent(sym, step);
  const std::string text = detail::format_steps(detail::held_steps());

  // A file that is there but cannot be read now, or whose lock could not be
  // had, is left alone: writing would drop the steps only it holds. The
  // step stays in memory and goes out with the next settle.
  if (!other_processes.held() || found.state == StepsFile::State::Unreadable) return;
  try {
    paths::make_folder(fs::path(path).parent_path().string());
    if (found.state == StepsFile::State::Broken) move_aside(path);
    paths::write_aside(path, text);
  } catch (const OsError&) {
    // Kept in memory; a later settle of any step carries it into the file.
  }
}

}  // namespace tolmar::catalog
