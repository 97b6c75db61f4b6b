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
// The reader opens archives held in memory through libzip and may be shared
// by threads: each read takes the reader's own lock.
#pragma once

#include <cstdint>
#include <ctime>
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

// Builds an archive in memory, member by member.
class Writer {
 public:
  explicit Writer(int level = DEFAULT_LEVEL);

  // Adds a member: its local header, then its deflated data. Throws Damaged
  // when the archive would need the 64-bit extensions (a member or the
  // archive of 4 GiB or more, more than 65535 members) or a name is empty or
  // longer than 65535 bytes.
  void add(std::string_view name, std::string_view data, const Stamp& stamp = {});
  std::size_t count() const { return count_; }
  // The finished archive: the members, the central directory and the end
  // record. The writer is spent afterwards.
  std::string finish();

 private:
  int level_;
  std::size_t count_ = 0;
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

// An archive held in memory, opened once and read by name.
class Reader {
 public:
  // Opens `bytes` (the reader keeps them); Damaged when they are not a
  // consistent ZIP archive.
  explicit Reader(std::string bytes);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The member names as the archive holds them, in archive order.
  std::vector<std::string> names() const;
  // The uncompressed size the archive states for the member named exactly
  // `name`; nullopt when there is none. Damaged when the size is not stated.
  std::optional<std::uint64_t> size(std::string_view name) const;
  // The contents of the member named exactly `name` (case, slashes and dots
  // as written); nullopt when there is none. Damaged when its data is, also
  // when it would inflate past its stated size.
  std::optional<std::string> read(std::string_view name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolmar::zip
