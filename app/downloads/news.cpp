/*
 * Keeps a local copy of the news calendar fresh and hands it out, either parsed or as raw bytes. A
 * background thread pauses, then calls refresh, which tries the servers in order and stores the
 * first answer that passes as a calendar; readers go by the file on disk, so they see a new one
 * without being told. One state object holds the test hooks, the checker thread and the cached
 * bytes, all under a single lock. That lock is released before a hook is called, a server is asked
 * or a thread is joined.
 */
#include "app/downloads/news.hpp"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/log/threads.hpp"
#include "app/net/net.hpp"
#include "app/platform/file_seen.hpp"
#include "app/profile/folders.hpp"

namespace tolmar::news {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view NOT_A_CALENDAR = "that is not a calendar";
constexpr std::string_view NO_MIRROR = "no mirror is set";

bool is_calendar(const json& v) {
  return v.is_object() && v.contains("events") && v.at("events").is_array();
}

// The predicate is always false, so a spurious wake-up does not end the wait: only the elapsed
// time or a stop request does. Answers true when the time passed without a stop.
bool real_pause(std::stop_token stop, double seconds) {
  std::mutex lock;
  std::condition_variable_any cv;
  std::unique_lock l(lock);
  cv.wait_for(l, stop, std::chrono::duration<double>(seconds), [] { return false; });
  return !stop.stop_requested();
}

struct State {
  std::mutex lock;
  std::function<std::vector<paths::MirrorEntry>()> servers;
  std::function<bool(std::stop_token, double)> pause;
  std::jthread checker;
  // What served() last read, and of which file.
  platform::FileSeen served_seen{};
  std::shared_ptr<const std::string> served_bytes;
};
State& state() {
  // Never destroyed, so the end of the process does not run the jthread's destructor, which would
  // wait for the checker.
  static State& s = *new State();
  return s;
}

// The hook is copied under the lock and called after it is released, so it may be slow or call
// set_servers without a deadlock.
std::vector<paths::MirrorEntry> servers_now() {
  std::function<std::vector<paths::MirrorEntry>()> given;
  {
    State& s = state();
    std::lock_guard l(s.lock);
    given = s.servers;
  }
  return given ? given() : paths::mirror_order();
}

// The fetched bytes in place of the held file, in one rename.
void store_bytes(const std::string& bytes) {
  paths::make_folder(paths::root());
  const std::string target = path();
  const std::string aside = target + ".tmp";
  {
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    if (!out) throw OsError::from_errno("cannot write the news calendar", aside);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk can show only here; the check that follows keeps
    // a cut-off file from being renamed into place.
    out.close();
    if (!out) throw OsError::from_errno("cannot write the news calendar", aside);
  }
  std::error_code ec;
  fs::rename(aside, target, ec);
  if (ec) throw OsError(ec.value(), "cannot store the news calendar: " + ec.message(), target);
}

std::string text_of(const std::exception& e) { return e.what(); }

// The held file's bytes when it is a file no larger than MOST_BYTES, with
// what a stat told of it before it was read: a file renamed over it
// meanwhile is another, so served() reads it again at the next ask.
std::optional<std::string> held_bytes(platform::FileSeen* seen = nullptr) {
  struct stat st {};
  if (::stat(path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > MOST_BYTES) return std::nullopt;
  std::ifstream in(path(), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte past its size tells a file that grew since: none is given,
  // and its stamp has changed for the next ask.
  const auto size = static_cast<std::size_t>(st.st_size);
  std::string bytes(size + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Reading one byte more than the size normally runs into the end of the file, which sets
  // failbit; bad() is therefore the test for a real read error.
  if (in.bad() || static_cast<std::size_t>(in.gcount()) > size) return std::nullopt;
  // A file that shrank after the stat gives fewer bytes than the buffer holds.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (seen) *seen = platform::seen_of(st);
  return bytes;
}

// Bytes that are not UTF-8 return before `too_large` is written, so the caller must set it to
// false first.
std::optional<json> calendar_of(std::string_view bytes, bool* too_large = nullptr) {
  if (!text::valid_utf8(bytes)) return std::nullopt;
  jsonio::Why why;
  std::optional<json> v = jsonio::parse(bytes, &why, {MOST_VALUES});
  if (too_large) *too_large = why.too_much;
  return v;
}

}  // namespace

std::string path() { return (fs::path(paths::root()) / std::string(NAME)).string(); }

json held() {
  try {
    if (const std::optional<std::string> bytes = held_bytes()) {
      if (auto v = calendar_of(*bytes); v && is_calendar(*v)) return std::move(*v);
    }
  } catch (...) {
  }
  return {{"events", json::array()}};
}

// Gives the bytes as they stand, without checking that they are a calendar; null when the file is
// absent or held_bytes gives none. The lock is held across the read, so callers arriving together
// do not each read the file. A caller's pointer stays valid after the cache has moved on.
std::shared_ptr<const std::string> served() {
  struct stat st {};
  if (::stat(path().c_str(), &st) != 0) return nullptr;
  State& s = state();
  std::lock_guard l(s.lock);
  if (s.served_bytes && s.served_seen == platform::seen_of(st)) return s.served_bytes;
  // Dropped before the read, so a failed read leaves no bytes of the earlier file behind.
  s.served_bytes = nullptr;
  std::shared_ptr<const std::string> bytes;
  try {
    platform::FileSeen seen{};
    if (std::optional<std::string> read = held_bytes(&seen)) {
      bytes = std::make_shared<const std::string>(std::move(*read));
      // Kept only once its times have settled: a change within the same
      // tick of the file system's clock would leave them as they were.
      if (platform::settled(seen)) {
        s.served_bytes = bytes;
        s.served_seen = seen;
      }
    }
  } catch (...) {
  }
  return bytes;
}

double age() {
  struct stat st {};
  // Infinity is never below STALE_AFTER, so a missing file is fetched without `force`.
  if (::stat(path().c_str(), &st) != 0) return std::numeric_limits<double>::infinity();
  const double written = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
  return clock::now() - written;
}

// A failure at one server, even one in storing its answer, is noted and the next server is tried.
// When none succeeds, the problem of the first server is the one reported.
json refresh(bool force) {
  if (!force && age() < STALE_AFTER) {
    return {{"ok", true}, {"fetched", false}, {"reason", "recent enough"}};
  }
  std::vector<std::string> problems;
  for (const paths::MirrorEntry& server : servers_now()) {
    std::string url = server.url;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/" + std::string(NAME);
    try {
      std::string bytes;
      try {
        bytes = net::fetch(url, {.most = MOST_BYTES, .timeout = 25, .deadline = 30, .attempts = 1});
      } catch (const net::TooLarge&) {
        throw Error("TooLarge", std::string(TOO_LARGE));
      }
      bool too_large = false;
      const std::optional<json> parsed = calendar_of(bytes, &too_large);
      // Asked before the two checks below, so that an excess of values is reported as too large
      // and not as bad JSON.
      if (too_large) throw Error("TooLarge", std::string(TOO_LARGE));
      if (!parsed) throw Error("NotACalendar", "the answer is not JSON");
      if (!is_calendar(*parsed)) throw Error("NotACalendar", std::string(NOT_A_CALENDAR));
      store_bytes(bytes);
      return {{"ok", true},
              {"fetched", true},
              {"events", parsed->at("events").size()},
              {"from", server.id}};
    } catch (const std::exception& e) {
      problems.push_back((server.id.empty() ? std::string("mirror") : server.id) + ": " +
                         text_of(e));
    }
  }
  return {{"ok", false},
          {"fetched", false},
          {"problem", problems.empty() ? std::string(NO_MIRROR) : problems.front()}};
}

// The pause comes before the refresh, so the first check happens one interval after the start. The
// pause hook is read anew each round, so a replaced one takes effect at the next.
void keep_current() {
  std::jthread checker = threads::start("news", [](std::stop_token stop) {
    for (;;) {
      std::function<bool(std::stop_token, double)> pause;
      {
        State& s = state();
        std::lock_guard l(s.lock);
        pause = s.pause;
      }
      if (!(pause ? pause(stop, CHECK_EVERY) : real_pause(stop, CHECK_EVERY))) return;
      try {
        refresh();
      } catch (...) {
        // The calendar costs only the chart's marks; the next hour tries again.
      }
    }
  });
  State& s = state();
  std::lock_guard l(s.lock);
  // Assigning over a joinable jthread would join it while this lock is held, and the old checker
  // may be waiting for the same lock. It is detached first and ends by itself at its next pause.
  if (s.checker.joinable()) {
    s.checker.request_stop();
    s.checker.detach();
  }
  s.checker = std::move(checker);
}

// The thread is moved out under the lock and joined outside it, because a refresh in progress
// takes the lock to find its servers. The join waits for that refresh to end. A second call finds
// no thread and does nothing.
void stop_checking() {
  std::jthread checker;
  {
    State& s = state();
    std::lock_guard l(s.lock);
    checker = std::move(s.checker);
  }
  if (checker.joinable()) {
    checker.request_stop();
    checker.join();
  }
}

namespace detail {
void set_servers(std::function<std::vector<paths::MirrorEntry>()> servers) {
  State& s = state();
  std::lock_guard l(s.lock);
  s.servers = std::move(servers);
}
void set_pause(std::function<bool(std::stop_token, double)> pause) {
  State& s = state();
  std::lock_guard l(s.lock);
  s.pause = std::move(pause);
}
}  // namespace detail

}  // namespace tolmar::news
