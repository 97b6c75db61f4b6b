// ZIP archives and zlib streams.
//
// The writer is the one place where the program makes ZIP files whose exact
// bytes it decides (the packed page, history bundles and pieces): a standard
// single-disk archive, every member deflated (method 8) as a raw deflate
// stream with zlib's defaults but the level, no data descriptors, no extra
// fields, no comments, no encryption. Its fixed header fields:
//
//   version needed to extract   20
//   version made by             20, host system 0
//   general-purpose flags       0; bit 11 (UTF-8 names) only for a name
//                               that is not ASCII
//   internal attributes         0
//   disk numbers                0
//
// Each member's MS-DOS time and date and its external attributes come with
// the member (Stamp); the defaults give bytes that depend only on the names
// and the contents.
//
// Past the plain records' limits (a size or an offset of 4 GiB or more, 65535
// members or more) the writer uses the 64-bit extensions of the application
// note, only where a value does not fit: such a member carries the extra
// field 0x0001 and says version 45, and the archive ends with the 64-bit end
// records before the plain one. Within the limits nothing of them appears.
//
// The reader opens archives through libzip, from memory or from a file, and
// may be shared by threads: each read takes the reader's own lock. It trusts
// no declared size: a member is read to its declared length and no further,
// and refused when it is longer, shorter or fails its CRC.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.hpp"

namespace tolmar::zip {

// An archive that cannot be read or made, or a zlib stream that does not inflate.
class Damaged : public Error {
 public:
  explicit Damaged(const std::string& what) : Error("Damaged", what) {}
};

// 1980-01-01 00:00:00, the earliest MS-DOS time and date a ZIP can hold.
inline constexpr std::uint16_t EARLIEST_TIME = 0;
inline constexpr std::uint16_t EARLIEST_DATE = 0x0021;
// A member written from memory: mode 0600 in the upper 16 bits.
inline constexpr std::uint32_t FROM_MEMORY = 0600u << 16;
inline constexpr int DEFAULT_LEVEL = 6;

struct Stamp {
  std::uint16_t time = EARLIEST_TIME;
  std::uint16_t date = EARLIEST_DATE;
  std::uint32_t external = FROM_MEMORY;
};

// The MS-DOS time and date of unix time `t` in local time, held within the
// years a ZIP can express (1980 to 2107).
Stamp local_stamp(std::time_t t, std::uint32_t external = FROM_MEMORY);

// Where a writer sends its bytes, in order, as they are made.
using Sink = std::function<void(std::string_view bytes)>;

// Builds an archive member by member: in memory, or straight into a sink,
// so that only the member being added is held.
class Writer {
 public:
  explicit Writer(int level = DEFAULT_LEVEL);
  explicit Writer(Sink sink, int level = DEFAULT_LEVEL);

  // Adds a member: its local header, then its deflated data. Throws Damaged
  // when the name is empty or longer than 65535 bytes.
  void add(std::string_view name, std::string_view data, const Stamp& stamp = {});
  std::size_t count() const { return count_; }
  // The bytes made so far.
  std::uint64_t size() const { return offset_; }
  // Ends the archive: the central directory and the end records. Answers
  // the whole archive when it was built in memory, nothing when it went to a
  // sink. The writer is spent afterwards.
  std::string finish();

 private:
  void emit(std::string_view bytes);

  int level_;
  Sink sink_;
  std::size_t count_ = 0;
  std::uint64_t offset_ = 0;
  std::string out_;
  std::string central_;
  bool finished_ = false;
};

// A zlib stream (header, deflate, Adler-32) of `bytes`.
std::string deflate_stream(std::string_view bytes, int level = 9);
// The bytes of a whole zlib stream; Damaged when it does not inflate, is cut
// short or has bytes after its end.
std::string inflate_stream(std::string_view stream);

// The raw deflate stream of `bytes` (no header), as members hold it.
std::string deflate_raw(std::string_view bytes, int level = DEFAULT_LEVEL);

// What the central directory says of one member.
struct Entry {
  std::string name;          // as the archive holds it
  std::uint64_t size = 0;    // declared, inflated
  std::uint64_t packed = 0;  // declared, as stored
  std::uint32_t crc = 0;
  std::uint16_t method = 0;  // 0 stored, 8 deflated, anything else as written
  bool encrypted = false;
};

inline constexpr std::uint64_t ANY_SIZE = std::numeric_limits<std::uint64_t>::max();

// An archive opened once and read by name.
class Reader {
 public:
  // Bytes read where they lie: the caller keeps them alive and unchanged for
  // the life of the reader.
  struct Borrowed {
    std::string_view bytes;
  };
  // A file, read by libzip as it needs it.
  struct File {
    std::string path;
  };

  // Opens `bytes` (the reader keeps them); Damaged when they are not a
  // consistent ZIP archive.
  explicit Reader(std::string bytes);
  explicit Reader(Borrowed bytes);
  // Opens the file: OsError when it cannot be opened,
  // Damaged when it is not a ZIP archive.
  explicit Reader(const File& file);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The members as the central directory lists them, in archive order; a
  // name may stand twice.
  const std::vector<Entry>& entries() const;
  // The member names as the archive holds them, in archive order.
  std::vector<std::string> names() const;
  // The entry named exactly `name` (the first, when it stands twice), or nullptr.
  const Entry* find(std::string_view name) const;
  // The uncompressed size the archive states for the member named exactly
  // `name`; nullopt when there is none.
  std::optional<std::uint64_t> size(std::string_view name) const;
  // The contents of the member named exactly `name` (case, slashes and dots
  // as written); nullopt when there is none. Damaged when the name stands
  // twice, when it declares more than `most` bytes, cannot be inflated, or
  // its data is longer or shorter than declared or fails its CRC.
  std::optional<std::string> read(std::string_view name, std::uint64_t most = ANY_SIZE) const;

 private:
  void open(void* source);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

namespace detail {

// The largest value a size or offset field holds before the 64-bit
// extensions take over, and the member count at which they do.
struct Limits {
  std::uint64_t size = 0xFFFFFFFFu;
  std::uint64_t members = 0xFFFFu;
};
Limits limits();
// Puts other limits in place for every writer (tests, so that a small
// archive takes the 64-bit path); `Limits{}` puts the real ones back.
void set_limits(const Limits& limits);

}  // namespace detail
}  // namespace tolmar::zip
