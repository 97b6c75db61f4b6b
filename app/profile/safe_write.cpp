/*
 * Replaces whole files without writing into the target itself. The new content goes to a temporary
 * file in the same folder, is synced and closed, and is then renamed over the target, after which
 * the folder is synced too. A failure before the rename leaves the target as it was and removes
 * the temporary file. Single writes, streamed writes and groups of files all pass through
 * written_beside and put_in_place, so they share these steps and their order.
 */
#include "app/profile/safe_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include <openssl/rand.h>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/platform/files.hpp"

namespace tolmar::paths {
namespace fs = std::filesystem;

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Gives the descriptor away and leaves -1 behind, so the destructor does not close it a second
  // time.
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

namespace detail {

// The process id and six random bytes keep writers of one target apart: for /d/a.json and process
// 42 the name is like /d/a.json.42-0123456789ab.tmp, unless the file name has to be cut to fit.
std::string temporary_name(const std::string& path) {
  unsigned char random[6];
  if (RAND_bytes(random, sizeof random) != 1) {
    // Never expected; the time still tells this call from the last one.
    const auto t = static_cast<unsigned long long>(clock::monotonic() * 1e9);
    for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(t >> (8 * i));
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string suffix = "." + std::to_string(::getpid()) + "-";
  for (const unsigned char b : random) {
    suffix.push_back(HEX[b >> 4]);
    suffix.push_back(HEX[b & 15]);
  }
  return name_beside(path, suffix + ".tmp");
}

void write_all(int fd, std::string_view text, const std::string& name) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw OsError::from_errno("cannot write the file", name);
    }
    // A write may take only part of the text, so the loop goes on with what is left. Empty text
    // makes no call at all.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Takes over the descriptor: it is closed whether this returns or throws.
void write_synced(int fd, std::string_view text, const std::string& name) {
  Fd file{fd};
  write_all(file.fd, text, name);
  platform::files().sync(file.fd, name);
  // Released before the close, since a descriptor must not be closed again after a failed close.
  // The result is checked because some file systems report a lost write only here.
  if (::close(file.release()) != 0) throw OsError::from_errno("cannot close the file", name);
}

void rename_over(const std::string& from, const std::string& to, int tries, double (*pause)(int attempt)) {
  for (int attempt = 1;; ++attempt) {
    try {
      platform::files().rename(from, to);
      return;
    } catch (const OsError& e) {
      // Only permission errors are worth another try; others go straight to the caller. The count
      // includes the first attempt, so 8 tries make at most 7 pauses.
      if (!e.is_permission() || attempt >= tries) throw;
      clock::sleep(pause(attempt));
    }
  }
}

}  // namespace detail

std::string name_beside(const std::string& path, std::string_view suffix) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = std::string_view(path).substr(start);
  // Only the file name is shortened, never the folder or the suffix: a suffix of 20 bytes leaves
  // the name NAME_BYTES - 20. A suffix that fills the limit by itself leaves the name nothing.
  const std::size_t room = suffix.size() < NAME_BYTES ? NAME_BYTES - suffix.size() : 0;
  return path.substr(0, start) + (name.size() > room ? text::cut_bytes(name, room) : std::string(name)) +
         std::string(suffix);
}

// Makes the rename itself last through a power cut, as syncing a file does not cover its folder
// entry. Failures are ignored: the new file is already in place by then.
void sync_folder_of(const std::string& path) noexcept {
  const std::string folder = fs::path(path).parent_path().string();
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

using Writing = std::function<void(int fd, const std::string& tmp)>;

// A temporary file beside `path`, filled by `write` (given its descriptor and
// name) and forced to the disk; its name. Nothing is left behind when it fails.
std::string written_beside(const std::string& path, const Writing& write) {
  // A new file is the user's alone; a replaced one keeps the mode it had.
  mode_t mode = 0600;
  if (struct stat st; ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;

  const std::string tmp = detail::temporary_name(path);
  bool created = false;
  try {
    // O_EXCL refuses a name that exists. In that case created stays false, and the cleanup below
    // does not remove a file that belongs to someone else.
    Fd file{platform::files().open(tmp, O_WRONLY | O_CREAT | O_EXCL, mode)};
    created = true;
    // The umask may have taken bits from the mode given to open, so it is set again exactly.
    if (::fchmod(file.fd, mode) != 0) throw OsError::from_errno("cannot set the file's mode", tmp);
    write(file.fd, tmp);
    // The content is already written, so the empty text leaves just the sync and the close. Both
    // must come before the rename, or a crash could leave the target's name on incomplete data.
    detail::write_synced(file.release(), {}, tmp);
  } catch (...) {
    if (created) ::unlink(tmp.c_str());
    throw;
  }
  return tmp;
}

void put_in_place(const std::string& tmp, const std::string& path) {
  try {
    // The pauses grow from 0.05 to 0.35 over the seven waits, 1.4 in all.
    detail::rename_over(tmp, path, 8, [](int attempt) { return 0.05 * attempt; });
  } catch (...) {
    ::unlink(tmp.c_str());
    throw;
  }
}

// The one way a whole file is replaced: a temporary file beside the target,
// filled by `write`, forced to the disk, renamed over the target and the
// folder synced.
void replace_file(const std::string& path, const Writing& write) {
  put_in_place(written_beside(path, write), path);
  sync_folder_of(path);
}

// Writes what `fill` hands over to `fd`, gathered into blocks of STREAM_BLOCK.
void write_streamed(int fd, const std::string& tmp, const std::function<void(const Append&)>& fill) {
  std::string block;
  block.reserve(STREAM_BLOCK);
  fill([&](std::string_view piece) {
    // A piece of half a block or more is written as it is, never copied.
    if (block.size() + piece.size() > STREAM_BLOCK || piece.size() >= STREAM_BLOCK / 2) {
      // The gathered block goes out before the piece that did not fit, which keeps the bytes in
      // order. With 0.7 of a block gathered, a piece of 0.4 is flushed around and starts the next
      // block; one of 0.6 is written directly after the flush.
      detail::write_all(fd, block, tmp);
      block.clear();
      if (piece.size() >= STREAM_BLOCK / 2) return detail::write_all(fd, piece, tmp);
    }
    block.append(piece);
  });
  // Whatever is still gathered when fill returns, possibly nothing.
  detail::write_all(fd, block, tmp);
}

}  // namespace

namespace detail {

void check_text(const std::string& path, std::string_view text) {
  if (!text::valid_utf8(text)) {
    throw Error("EncodeError", "the text to be written is not valid UTF-8: " + path);
  }
}

}  // namespace detail

void write_aside(const std::string& path, std::string_view text) {
  // Checked before a temporary file is made, so text that is refused touches nothing on the disk.
  detail::check_text(path, text);
  write_bytes_aside(path, text);
}

void write_bytes_aside(const std::string& path, std::string_view bytes) {
  replace_file(path, [&](int fd, const std::string& tmp) { detail::write_all(fd, bytes, tmp); });
}

void write_aside_streamed(const std::string& path, const std::function<void(const Append&)>& fill) {
  replace_file(path, [&](int fd, const std::string& tmp) { write_streamed(fd, tmp, fill); });
}

// Works in two passes: all temporary files are completed first, so running out of room or a
// throwing fill changes no target. The renames then follow in the order of the list. They are not
// one step: if a rename fails, the targets before it keep their new content and the rest their
// old.
void write_all_aside(const std::vector<Aside>& files) {
  std::vector<std::string> made;
  try {
    for (const Aside& f : files) {
      made.push_back(written_beside(f.path, [&](int fd, const std::string& tmp) {
        write_streamed(fd, tmp, f.fill);
      }));
    }
  } catch (...) {
    for (const std::string& tmp : made) ::unlink(tmp.c_str());
    throw;
  }
  std::size_t placed = 0;
  const auto sync_folders = [&] {
    for (std::size_t i = 0; i < placed; ++i) {
      const std::string folder = fs::path(files[i].path).parent_path().string();
      bool synced = false;
      // Each folder is synced once, at the first placed file that lies in it: for /a/x, /a/y and
      // /b/z the second is skipped.
      for (std::size_t j = 0; j < i && !synced; ++j) {
        synced = fs::path(files[j].path).parent_path().string() == folder;
      }
      if (!synced) sync_folder_of(files[i].path);
    }
  };
  try {
    for (; placed < files.size(); ++placed) put_in_place(made[placed], files[placed].path);
  } catch (...) {
    // Starts one past the failed file, whose temporary put_in_place has already removed. If the
    // second of three fails, placed is 1 and only the third is left to remove.
    for (std::size_t i = placed + 1; i < made.size(); ++i) ::unlink(made[i].c_str());
    sync_folders();
    throw;
  }
  sync_folders();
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
    // Reads until the end is reported instead of asking for the size first, so a file that grows
    // meanwhile or states no size is still read to its end.
    if (n == 0) return bytes;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace tolmar::paths
