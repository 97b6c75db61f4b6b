// The one safe writer of whole files, and the readers beside it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolmar::paths {

// Replaces the file `path` with `text` whole: a temporary file of its own
// beside the target, written, forced to the disk, renamed over the target
// (retried while another program holds it), and the folder synced. A reader
// sees the old file or the new one, never a mixture. Creates no folder, takes
// no lock. Throws the error that ended the write; the target then keeps its
// former content.
void write_aside(const std::string& path, std::string_view text);
// The same replacement for bytes that are not text (a picture).
void write_bytes_aside(const std::string& path, std::string_view bytes);

// Hands one more piece of a streamed write to the file.
using Append = std::function<void(std::string_view piece)>;
// write_aside for a file too large to hold in memory: `fill` is called once
// and hands the file's bytes over piece by piece, in order; they are gathered
// into blocks of STREAM_BLOCK bytes and written as each block fills (a piece
// of half a block or more is written as it comes, without a copy), then the
// file is forced to the disk and put in place as write_aside puts it. The
// bytes are written as given (no UTF-8 check: a piece may end inside a
// character). Throws what `fill` or the write throws; the temporary file is
// then removed and the target keeps its former content.
void write_aside_streamed(const std::string& path, const std::function<void(const Append&)>& fill);
inline constexpr std::size_t STREAM_BLOCK = 1 << 20;

// One file of write_all_aside: where it goes and how its bytes come, as for
// write_aside_streamed.
struct Aside {
  std::string path;
  std::function<void(const Append&)> fill;
};
// Replaces several files as write_aside_streamed replaces one, with one wait
// for the disk's folders: every file is written and forced to the disk
// first, then each is renamed over its target in order, then each folder
// they are in is synced once. A write that fails removes every temporary
// file and renames none; a rename that fails leaves the files before it in
// place and removes the temporary files from it on. Throws the first error.
void write_all_aside(const std::vector<Aside>& files);

// The whole content of the file `path`, opened through the file seam.
// Throws OsError naming the file.
std::string read_whole(const std::string& path);

// Forces the folder entry of `path` to the disk after a rename put it there,
// so the new name survives a power cut too. A folder that cannot be synced
// (some file systems refuse) changes nothing; never throws.
void sync_folder_of(const std::string& path) noexcept;

// The most bytes of one name in a folder on this system.
inline constexpr std::size_t NAME_BYTES = 255;

// `path` with `suffix` added to its name, the name cut first at a code point
// so the whole fits NAME_BYTES: the temporary file of a write, or a file
// kept aside, of a target whose own name is already long.
std::string name_beside(const std::string& path, std::string_view suffix);

namespace detail {

// Refuses `text` that is not valid UTF-8, as write_aside does before it
// writes `path`.
void check_text(const std::string& path, std::string_view text);
// The temporary name of one write of `path`.
std::string temporary_name(const std::string& path);
// Writes all of `bytes` to the descriptor, riding out interrupted and short
// writes. Throws OsError naming `name`.
void write_all(int fd, std::string_view bytes, const std::string& name);
// Writes all of `text` to the open file `fd`, forces it to the disk and
// closes it (closed on failure too). Throws OsError naming `name`.
void write_synced(int fd, std::string_view text, const std::string& name);
// Renames `from` over `to`. A permission refusal (another program holding
// the target open) is tried again, up to `tries` tries in all, after
// `pause(attempt)` seconds; the last refusal and any other error pass up.
void rename_over(const std::string& from, const std::string& to, int tries, double (*pause)(int attempt));

}  // namespace detail
}  // namespace tolmar::paths
