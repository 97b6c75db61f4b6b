// Reading bar files straight off the disk. Files are never changed in place
// (a write replaces one whole by a rename), so a read needs no lock: it opens
// the file afresh, derives its count from its own handle and reads only
// through that handle. Nothing is memory-mapped: a mapped file cannot be
// replaced on Windows, and a download would then fail while a chart is open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

#include "app/core/clock.hpp"
#include "app/platform/file_seen.hpp"
#include "app/platform/files.hpp"
#include "app/store/store.hpp"

namespace tolmar::store {

namespace detail {
namespace {

thread_local ReadTally t_tally;

// The leading bytes of the files read lately, each beside what a stat said
// of its file when they were read. A bar file is replaced whole by a rename,
// which gives it a new inode, and a file changed in place gets new times:
// while all of them stay as they were, so do its first bytes, and a chart's
// request needs no read of them. Times too recent to tell a second change by
// are never kept.
using platform::FileSeen;

struct KeptLead {
  bool used = false;
  FileSeen file{};
  std::array<char, LEADING> leading{};
  std::size_t kept = 0;
  std::optional<std::uint32_t> last;  // the last record's stamp, once read
};

// A slot for each of this many files, picked by inode; a file read later
// takes the slot over.
constexpr std::size_t LEADS_KEPT = 64;

struct KeptLeads {
  std::mutex lock;
  std::array<KeptLead, LEADS_KEPT> slots;
};
// Never destroyed: a request may still read bars while the process exits.
KeptLeads& kept_leads() {
  static KeptLeads& k = *new KeptLeads();
  return k;
}

std::size_t slot_of(const FileSeen& file) {
  return static_cast<std::size_t>(file.ino ^ (file.dev * 0x9e3779b97f4a7c15ULL)) % LEADS_KEPT;
}

}  // namespace

ReadTally read_tally() { return t_tally; }

int open_to_read(const std::string& path) {
  for (int attempt = 1;; ++attempt) {
    try {
      return platform::files().open(path, O_RDONLY, 0);
    } catch (const OsError& e) {
      if (!e.is_permission() || attempt == OPEN_TRIES) throw;
    }
    clock::sleep(OPEN_PAUSE);
  }
}

Bars::Bars(std::string path) : path_(std::move(path)) {
  struct stat st;
  if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
  const int fd = open_to_read(path_);
  try {
    look(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

Bars::Bars(std::string path, Held) : path_(std::move(path)) {
  try {
    f_ = open_to_read(path_);
  } catch (const OsError&) {
    // Only a file that is not there holds nothing; any other refusal stands.
    struct stat st;
    if (::stat(path_.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return;
    throw;
  }
  try {
    look(f_);
  } catch (...) {
    leave();
    throw;
  }
  if (count_ == 0) leave();
}

Bars::~Bars() { leave(); }

Bars::Entered Bars::enter() {
  if (count_ > 0) {
    f_ = open_to_read(path_);
    try {
      if (fingerprint(f_) != seen_) {
        // Replaced since it was counted: count the file this handle holds.
        look(f_);
        if (count_ == 0) leave();
      }
    } catch (...) {
      leave();
      throw;
    }
  }
  return Entered(*this);
}

void Bars::leave() noexcept {
  if (f_ >= 0) ::close(f_);
  f_ = -1;
}

Bars::Seen Bars::fingerprint(int fd) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw OsError::from_errno("cannot read the file's size", path_);
  Seen seen{{}, 0, static_cast<std::int64_t>(st.st_size)};
  const FileSeen file = platform::seen_of(st);
  file_ = file;
  last_.reset();
  KeptLeads& kept = kept_leads();
  KeptLead& slot = kept.slots[slot_of(file)];
  {
    std::lock_guard lock(kept.lock);
    if (slot.used && slot.file == file) {
      seen.leading = slot.leading;
      seen.kept = slot.kept;
      last_ = slot.last;
      return seen;
    }
  }
  seen.kept = pread_all(seen.leading.data(), LEADING, 0, fd);
  if (platform::settled(file)) {
    std::lock_guard lock(kept.lock);
    slot = {true, file, seen.leading, seen.kept, std::nullopt};
  }
  return seen;
}

void Bars::look(int fd) {
  count_ = 0;
  seen_ = fingerprint(fd);
  const auto& lead = seen_->leading;
  if (seen_->kept >= 4 && lead[0] == 0 && lead[1] == 0 && lead[2] == 0 && lead[3] == 0) {
    return;  // damaged: a file that begins with a zero stamp holds nothing
  }
  count_ = seen_->size / static_cast<std::int64_t>(sizeof(BAR));
}

std::size_t Bars::pread_all(void* buf, std::size_t bytes, std::int64_t at, int fd) const {
  t_tally.reads += 1;
  t_tally.bytes += bytes;
  auto* p = static_cast<char*>(buf);
  std::size_t got = 0;
  while (got < bytes) {
    const ssize_t n = ::pread(fd, p + got, bytes - got, static_cast<off_t>(at) + got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw OsError::from_errno("cannot read the file", path_);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::string Bars::read(std::int64_t index, std::int64_t records) const {
  if (records <= 0 || f_ < 0) return {};
  std::string out(static_cast<std::size_t>(records) * sizeof(BAR), '\0');
  out.resize(pread_all(out.data(), out.size(), index * static_cast<std::int64_t>(sizeof(BAR)), f_));
  return out;
}

template <typename Rows>
std::int64_t Bars::append(Rows& out, std::int64_t index, std::int64_t records) const {
  if (records <= 0 || f_ < 0) return 0;
  const std::size_t before = out.size();
  out.resize(before + static_cast<std::size_t>(records));
  const std::size_t got =
      pread_all(out.data() + before, static_cast<std::size_t>(records) * sizeof(BAR),
                index * static_cast<std::int64_t>(sizeof(BAR)), f_);
  out.resize(before + got / sizeof(BAR));  // a trailing partial record is dropped
  return static_cast<std::int64_t>(got / sizeof(BAR));
}

std::int64_t Bars::read_into(std::vector<BAR>& out, std::int64_t index,
                             std::int64_t records) const {
  return append(out, index, records);
}

std::int64_t Bars::read_into(BarRows& out, std::int64_t index, std::int64_t records) const {
  // Grown without zeros: the read that follows writes every record once.
  return append(out, index, records);
}

std::uint32_t Bars::stamp(std::int64_t index) const {
  if (f_ < 0) return 0;
  BAR bar;
  const std::size_t got =
      pread_all(&bar, sizeof bar, index * static_cast<std::int64_t>(sizeof bar), f_);
  return got >= 4 ? bar.t : 0;
}

std::uint32_t Bars::last_stamp() const {
  if (last_) return *last_;
  if (count_ <= 0) return 0;
  const std::uint32_t last = stamp(count_ - 1);
  if (f_ < 0) return last;
  last_ = last;
  // Kept only beside the leading bytes of the same file, which were kept
  // only once its times were settled.
  KeptLeads& kept = kept_leads();
  KeptLead& slot = kept.slots[slot_of(file_)];
  std::lock_guard lock(kept.lock);
  if (slot.used && slot.file == file_) slot.last = last;
  return last;
}

std::int64_t seek_index(const Bars& bars, std::int64_t n, std::int64_t target) {
  if (target <= 0) return 0;  // every stamp is at least 0: nothing to read
  std::int64_t lo = 0, hi = n;
  while (lo < hi) {
    const std::int64_t mid = (lo + hi) / 2;
    if (static_cast<std::int64_t>(bars.stamp(mid)) < target) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo;
}

}  // namespace detail

std::int64_t bar_count(std::string_view symbol, std::string_view tf) {
  return detail::Bars(bar_path(symbol, tf)).count();
}

std::vector<BAR> load(std::string_view symbol, std::string_view tf) {
  if (tf == "W1") detail::w1_current(symbol);
  detail::Bars bars(bar_path(symbol, tf));
  std::vector<BAR> out;
  if (bars.count() == 0) return out;
  const auto entered = bars.enter();
  bars.read_into(out, 0, bars.count());
  return out;
}

std::vector<BAR> window(std::string_view symbol, std::string_view tf, std::int64_t t0,
                        std::int64_t t1, std::int64_t limit, std::int64_t head) {
  std::vector<BAR> out;
  window_into(out, symbol, tf, t0, t1, limit, head);
  return out;
}

namespace {

// A chart's first look: the last `limit` bars with no bound given.
bool first_look(std::int64_t t0, std::int64_t t1, std::int64_t limit, std::int64_t head) {
  return t0 <= 0 && t1 >= std::numeric_limits<std::int32_t>::max() && limit > 0 && head == 0;
}

// The records [lo, hi) of an entered reader of `n` records that hold the
// range, found by binary search on their stamps: the last `limit` of the
// range, then the first `head` of what is left; lo == hi for none.
std::pair<std::int64_t, std::int64_t> seek_span(const detail::Bars& bars, std::int64_t n,
                                                std::int64_t t0, std::int64_t t1,
                                                std::int64_t limit, std::int64_t head) {
  // The records are in time order: a bound past the last stamp is the end,
  // and one that is not lies before the last record.
  const std::int64_t last = bars.last_stamp();
  const auto seek = [&](std::int64_t t) {
    return t > last ? n : detail::seek_index(bars, n - 1, t);
  };
  std::int64_t lo = seek(t0);
  std::int64_t hi = seek(t1);
  // The last `limit` of the range (a chart asking for the bars before a
  // moment), then the first `head` of what is left (a replay reading on).
  if (limit != 0 && hi - lo > limit) lo = hi - limit;
  if (head != 0 && hi - lo > head) hi = lo + head;
  if (hi <= lo) return {0, 0};
  return {lo, hi};
}

template <typename Rows>
void window_rows(Rows& out, std::string_view symbol, std::string_view tf, std::int64_t t0,
                 std::int64_t t1, std::int64_t limit, std::int64_t head) {
  out.clear();
  if (tf == "W1") detail::w1_current(symbol);
  const detail::Bars bars(bar_path(symbol, tf), detail::Bars::HELD);
  const std::int64_t n = bars.count();
  if (n == 0) return;
  // The last `limit` bars of a chart's first look: read at once, the last
  // of them telling that the range ends past the file, which then holds no
  // more reads.
  if (first_look(t0, t1, limit, head)) {
    const std::int64_t from = std::max<std::int64_t>(0, n - limit);
    out.reserve(static_cast<std::size_t>(n - from));
    if (bars.read_into(out, from, n - from) == n - from &&
        static_cast<std::int64_t>(out.back().t) < t1) {
      return;
    }
    out.clear();
  }
  const auto [lo, hi] = seek_span(bars, n, t0, t1, limit, head);
  if (hi <= lo) return;
  out.reserve(static_cast<std::size_t>(hi - lo));
  bars.read_into(out, lo, hi - lo);
}

}  // namespace

void window_into(std::vector<BAR>& out, std::string_view symbol, std::string_view tf,
                 std::int64_t t0, std::int64_t t1, std::int64_t limit, std::int64_t head) {
  window_rows(out, symbol, tf, t0, t1, limit, head);
}

void window_into(BarRows& out, std::string_view symbol, std::string_view tf, std::int64_t t0,
                 std::int64_t t1, std::int64_t limit, std::int64_t head) {
  window_rows(out, symbol, tf, t0, t1, limit, head);
}

FileRun::FileRun() = default;
FileRun::~FileRun() = default;
FileRun::FileRun(FileRun&&) noexcept = default;
FileRun& FileRun::operator=(FileRun&&) noexcept = default;

int FileRun::fd() const { return bars_ ? bars_->fd() : -1; }

std::optional<FileRun> window_run(std::string_view symbol, std::string_view tf, std::int64_t t0,
                                  std::int64_t t1, const std::optional<Cut>& cut,
                                  std::int64_t limit, std::int64_t head, bool direct) {
  if (!read_straight(tf, cut, direct)) return std::nullopt;
  // As window_into reads, with the records found and left unread.
  if (tf == "W1") detail::w1_current(symbol);
  FileRun run;
  run.bars_ = std::make_unique<detail::Bars>(bar_path(symbol, tf), detail::Bars::HELD);
  const detail::Bars& bars = *run.bars_;
  const std::int64_t n = bars.count();
  std::pair<std::int64_t, std::int64_t> span{0, 0};
  if (n > 0) {
    // A chart's first look takes the last `limit` when the last of them
    // lies before the end asked for, as the read of them would tell.
    const std::int64_t from = std::max<std::int64_t>(0, n - limit);
    if (first_look(t0, t1, limit, head) && static_cast<std::int64_t>(bars.last_stamp()) < t1) {
      span = {from, n};
    } else {
      span = seek_span(bars, n, t0, t1, limit, head);
    }
  }
  run.index_ = span.first;
  run.records_ = span.second - span.first;
  if (run.records_ == 0) run.bars_.reset();  // nothing to send: the file is let go now
  return run;
}

std::int64_t count_between(std::string_view symbol, std::int64_t t0, std::int64_t t1,
                           std::string_view tf) {
  detail::Bars bars(bar_path(symbol, tf));
  if (bars.count() == 0) return 0;
  const auto entered = bars.enter();
  const std::int64_t n = bars.count();
  if (n == 0) return 0;
  return std::max<std::int64_t>(0,
                                detail::seek_index(bars, n, t1) - detail::seek_index(bars, n, t0));
}

}  // namespace tolmar::store
