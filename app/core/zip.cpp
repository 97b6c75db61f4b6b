/*
 * Writes ZIP archives field by field around zlib's deflate, and reads them back through libzip.
 * The writer compresses a member, emits its local header and data, and queues a matching directory
 * record in central_. finish then emits those records and the end records, so members must all be
 * added before it. offset_ counts the emitted bytes and supplies the positions stored in the
 * archive. The reader lists the directory once at opening and builds a name index over it; reading
 * a member decompresses it under a lock and checks its length and CRC.
 */
#include "app/core/zip.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace tolmar::zip {
namespace {

constexpr std::uint16_t VERSION = 20;
constexpr std::uint16_t VERSION_64 = 45;  // a member or an archive that needs the extensions
constexpr std::uint16_t DEFLATED = 8;
constexpr std::uint16_t UTF8_NAMES = 0x0800;
constexpr std::uint16_t EXTRA_64 = 0x0001;  // the extra field of the 64-bit values
// What a field says when its value stands in the 64-bit records instead.
constexpr std::uint32_t MARK_32 = 0xFFFFFFFFu;
constexpr std::uint32_t MARK_16 = 0xFFFFu;
// Reading reserves at most this much ahead of the data that has come.
constexpr std::uint64_t RESERVE_AHEAD = 16u << 20;

// Process-wide, shared by all writers. Each value is atomic by itself, but the two are not
// exchanged as one step.
std::atomic<std::uint64_t> g_most_size{detail::Limits{}.size};
std::atomic<std::uint64_t> g_most_members{detail::Limits{}.members};

// Low byte first, as ZIP fields require whatever the host's byte order. Bits above the lowest 16
// are dropped. put32 and put64 build on this, so 0x04034b50 comes out as 50 4B 03 04.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}

bool ascii(std::string_view s) {
  for (const char c : s) {
    // A plain char may be signed, and then bytes from 0x80 up would compare as negative without
    // the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::uint32_t crc_of(std::string_view data) {
  // With a null buffer zlib answers the starting value of the checksum, which is also the result
  // for empty data.
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes at most a uInt at a time.
  while (!data.empty()) {
    const std::size_t piece = std::min<std::size_t>(data.size(), 1u << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(piece));
    data.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

// Runs a whole deflate over `bytes` with the stream `s` already set up.
std::string deflate_all(z_stream& s, std::string_view bytes) {
  std::string out;
  char buf[65536];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  std::size_t left = bytes.size();
  for (;;) {
    const std::size_t piece = std::min<std::size_t>(left, 1u << 30);
    s.avail_in = static_cast<uInt>(piece);
    left -= piece;
    // Only the last piece asks for the end of the stream: 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5
    // GiB, and just the third uses Z_FINISH. Empty input goes straight to Z_FINISH and still
    // yields a valid stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buf);
      s.avail_out = sizeof buf;
      rc = deflate(&s, flush);
      // Only Z_STREAM_ERROR is fatal here. When the output exactly fills buf, the loop asks once
      // more, and deflate may then answer Z_BUF_ERROR merely because nothing was left to do.
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&s);
        throw Damaged("deflate failed");
      }
      out.append(buf, sizeof buf - s.avail_out);
    } while (s.avail_out == 0);
    if (flush == Z_FINISH) {
      deflateEnd(&s);
      if (rc != Z_STREAM_END) throw Damaged("deflate failed");
      return out;
    }
  }
}

std::string deflate_with(std::string_view bytes, int level, int window_bits) {
  z_stream s{};
  if (deflateInit2(&s, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw Damaged("deflate could not start");
  }
  return deflate_all(s, bytes);
}

}  // namespace

// Seconds are halved to fit five bits, so odd seconds round down. For 2024-03-05 14:30:45 the time
// is 14<<11 | 30<<5 | 22 = 0x73D6 and the date is 44<<9 | 3<<5 | 5 = 0x5865.
Stamp local_stamp(std::time_t t, std::uint32_t external) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980) {
    return {EARLIEST_TIME, EARLIEST_DATE, external};
  }
  // The year has seven bits counted from 1980, so 127, the year 2107, is the last that fits. A
  // later one would spill out of the 16-bit date.
  if (tm.tm_year + 1900 > 2107) {
    tm = {};
    tm.tm_year = 2107 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 59;
  }
  Stamp s;
  s.time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  s.date = static_cast<std::uint16_t>((tm.tm_year + 1900 - 1980) << 9 | (tm.tm_mon + 1) << 5 |
                                      tm.tm_mday);
  s.external = external;
  return s;
}

Writer::Writer(int level) : level_(level) {}
Writer::Writer(Sink sink, int level) : level_(level), sink_(std::move(sink)) {}

void Writer::emit(std::string_view bytes) {
  if (sink_) {
    sink_(bytes);
  } else {
    out_ += bytes;
  }
  // Counted for a sink as well, because positions in the archive come from here and not from the
  // length of out_. If the sink throws, the count stays as it was.
  offset_ += bytes.size();
}

void Writer::add(std::string_view name, std::string_view data, const Stamp& stamp) {
  if (finished_) throw Damaged("the archive is already finished");
  if (name.empty() || name.size() > 0xFFFF)
    throw Damaged("a member needs a name of 1 to 65535 bytes");
  // Compressed before anything is emitted: the header needs the packed size and CRC up front, and
  // a failure here leaves the archive as it was.
  const std::string packed = deflate_raw(data, level_);
  const std::uint32_t crc = crc_of(data);
  const std::uint16_t flags = ascii(name) ? 0 : UTF8_NAMES;
  const detail::Limits most = detail::limits();
  // Taken before the local header goes out, since the directory must point at that header's first
  // byte.
  const std::uint64_t offset = offset_;
  // Both sizes go to the extra field when either does not fit, as the local
  // header must carry both there.
  const bool big_sizes = data.size() >= most.size || packed.size() >= most.size;
  const bool big_offset = offset >= most.size;

  // The fields both headers give alike, from the flags to the name's length.
  const auto fields = [&](std::string& out) {
    put16(out, flags);
    put16(out, DEFLATED);
    put16(out, stamp.time);
    put16(out, stamp.date);
    put32(out, crc);
    put32(out, big_sizes ? MARK_32 : static_cast<std::uint32_t>(packed.size()));
    put32(out, big_sizes ? MARK_32 : static_cast<std::uint32_t>(data.size()));
    put16(out, static_cast<std::uint32_t>(name.size()));
  };
  const auto extra_field = [](std::string& out, const std::string& values) {
    if (values.empty()) return;
    put16(out, EXTRA_64);
    put16(out, static_cast<std::uint32_t>(values.size()));
    out += values;
  };
  // The extra field takes the inflated size first and the packed size second, the reverse of the
  // 32-bit fields above.
  std::string sizes;
  if (big_sizes) {
    put64(sizes, data.size());
    put64(sizes, packed.size());
  }

  std::string local;
  put32(local, 0x04034b50);
  put16(local, big_sizes ? VERSION_64 : VERSION);
  fields(local);
  // The 4 covers the tag and length that extra_field puts before the values: two sizes make 4 + 16
  // = 20 bytes.
  put16(local, sizes.empty() ? 0 : static_cast<std::uint32_t>(4 + sizes.size()));
  local += name;
  extra_field(local, sizes);
  emit(local);
  emit(packed);

  // The offset belongs only in the directory record and follows the sizes when they are present. A
  // small member at a large offset thus has a 12-byte extra field and version 45 here, while its
  // local header has no extra field and says version 20.
  std::string extra = sizes;
  if (big_offset) put64(extra, offset);
  const std::uint16_t version = extra.empty() ? VERSION : VERSION_64;
  // Directory records gather in memory even when a sink takes the data, because the directory has
  // to follow the last member.
  put32(central_, 0x02014b50);
  put16(central_, version);  // made by: the version, host system 0
  put16(central_, version);
  fields(central_);
  put16(central_, extra.empty() ? 0 : static_cast<std::uint32_t>(4 + extra.size()));
  put16(central_, 0);  // comment
  put16(central_, 0);  // disk
  put16(central_, 0);  // internal attributes
  put32(central_, stamp.external);
  put32(central_, big_offset ? MARK_32 : static_cast<std::uint32_t>(offset));
  central_ += name;
  extra_field(central_, extra);
  ++count_;
}

std::string Writer::finish() {
  if (finished_) throw Damaged("the archive is already finished");
  // Set before anything is emitted, so a sink that throws midway still leaves the writer spent and
  // a second directory can never be appended.
  finished_ = true;
  const detail::Limits most = detail::limits();
  // Both values must be taken before the directory is emitted and central_ is cleared.
  const std::uint64_t directory_at = offset_;
  const std::uint64_t directory_size = central_.size();
  emit(central_);
  central_.clear();
  central_.shrink_to_fit();

  const bool many = count_ >= most.members;
  const bool big_size = directory_size >= most.size;
  const bool big_at = directory_at >= most.size;
  std::string end;
  if (many || big_size || big_at) {
    const std::uint64_t record_at = offset_;
    put32(end, 0x06064b50);
    // The signature and this size field are not counted: 2+2+4+4 bytes of versions and disks plus
    // four 8-byte values make 44.
    put64(end, 44);  // the size of what follows in this record
    put16(end, VERSION_64);
    put16(end, VERSION_64);
    put32(end, 0);  // this disk
    put32(end, 0);  // the disk of the directory
    put64(end, count_);
    put64(end, count_);
    put64(end, directory_size);
    put64(end, directory_at);
    // The locator, which gives the position of the 64-bit record. It has to stand directly before
    // the plain end record, where readers look for it.
    put32(end, 0x07064b50);
    put32(end, 0);  // the disk of the record above
    put64(end, record_at);
    put32(end, 1);  // disks in all
  }
  put32(end, 0x06054b50);
  put16(end, 0);  // this disk
  put16(end, 0);  // the disk of the directory
  // Only a value that does not fit is replaced by its marker; the others keep their real numbers
  // even when the 64-bit records are present.
  put16(end, many ? MARK_16 : static_cast<std::uint32_t>(count_));
  put16(end, many ? MARK_16 : static_cast<std::uint32_t>(count_));
  put32(end, big_size ? MARK_32 : static_cast<std::uint32_t>(directory_size));
  put32(end, big_at ? MARK_32 : static_cast<std::uint32_t>(directory_at));
  put16(end, 0);  // comment
  emit(end);
  return std::move(out_);
}

std::string deflate_stream(std::string_view bytes, int level) {
  return deflate_with(bytes, level, 15);
}

std::string deflate_raw(std::string_view bytes, int level) {
  // Negative window bits make zlib leave out its header and checksum, which a ZIP member must not
  // have. The positive 15 in deflate_stream keeps them.
  return deflate_with(bytes, level, -15);
}

std::string inflate_stream(std::string_view stream) {
  z_stream s{};
  if (inflateInit(&s) != Z_OK) throw Damaged("inflate could not start");
  std::string out;
  char buf[65536];
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  std::size_t left = stream.size();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (s.avail_in == 0) {
      // Input that ends early leaves rc at Z_OK, so the check after the loop refuses it; an empty
      // stream ends the same way.
      if (left == 0) break;
      const std::size_t piece = std::min<std::size_t>(left, 1u << 30);
      s.avail_in = static_cast<uInt>(piece);
      left -= piece;
    }
    s.next_out = reinterpret_cast<Bytef*>(buf);
    s.avail_out = sizeof buf;
    rc = inflate(&s, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - s.avail_out);
  }
  // Bytes left in the current piece or in pieces not yet handed over mean data after the stream's
  // end.
  const bool whole = rc == Z_STREAM_END && s.avail_in == 0 && left == 0;
  inflateEnd(&s);
  if (!whole) throw Damaged("the compressed data is damaged");
  return out;
}

// ---- The reader ----

struct Reader::Impl {
  std::string bytes;  // the archive, when the reader keeps it
  zip_t* archive = nullptr;
  std::vector<Entry> entries;
  // Holds positions in entries, which are also libzip's own member numbers. std::less<> lets a
  // string_view be looked up without building a string.
  std::map<std::string, std::size_t, std::less<>> index;  // name -> first entry
  std::set<std::string, std::less<>> twice;
  mutable std::mutex lock;  // libzip's archive is not for two threads at once
};

namespace {

zip_source_t* buffer_source(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads the bytes in place, so they must outlive
  // the source.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) throw Damaged("the archive could not be opened");
  return source;
}

}  // namespace

Reader::Reader(std::string bytes) : impl_(std::make_unique<Impl>()) {
  // Moved into Impl before the source is made, as the source points into this string. Impl lives
  // on the heap, so the address stays fixed.
  impl_->bytes = std::move(bytes);
  open(buffer_source(impl_->bytes));
}

Reader::Reader(Borrowed bytes) : impl_(std::make_unique<Impl>()) {
  open(buffer_source(bytes.bytes));
}

Reader::Reader(const File& file) : impl_(std::make_unique<Impl>()) {
  const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OsError::from_errno("cannot open the file", file.path);
  FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    ::close(fd);
    throw OsError::from_errno("cannot read the file", file.path);
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  zip_error_fini(&error);
  // The stream passes to the source only on success, so on failure it has to be closed here.
  if (source == nullptr) {
    std::fclose(stream);
    throw Damaged("the archive could not be opened");
  }
  open(source);  // the source closes the file when it is freed
}

// Takes over the source: an opened archive owns it, and a failed opening frees it here. libzip
// leaves the source with the caller when opening fails, which is what permits the second attempt.
void Reader::open(void* raw) {
  auto* source = static_cast<zip_source_t*>(raw);
  zip_error_t error;
  zip_error_init(&error);
  impl_->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  // The consistency check refuses a name that stands twice outright; opened
  // without it, such an archive lists every entry and the name is refused
  // where it is read, so a caller can say which name it was.
  if (impl_->archive == nullptr && zip_error_code_zip(&error) == ZIP_ER_EXISTS) {
    zip_error_fini(&error);
    zip_error_init(&error);
    impl_->archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  }
  if (impl_->archive == nullptr) {
    zip_source_free(source);
    const std::string said = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Damaged("not a readable ZIP archive: " + said);
  }
  zip_error_fini(&error);
  const zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  impl_->entries.reserve(static_cast<std::size_t>(n));
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(impl_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
        (st.valid & ZIP_STAT_NAME) == 0 || st.name == nullptr) {
      // A constructor that throws does not run the destructor, so the archive must be discarded
      // here.
      zip_discard(impl_->archive);
      impl_->archive = nullptr;
      throw Damaged("a member of the archive has no readable name");
    }
    Entry e;
    e.name = st.name;
    // A value whose valid bit is missing keeps the zero default of Entry.
    if (st.valid & ZIP_STAT_SIZE) e.size = st.size;
    if (st.valid & ZIP_STAT_COMP_SIZE) e.packed = st.comp_size;
    if (st.valid & ZIP_STAT_CRC) e.crc = st.crc;
    if (st.valid & ZIP_STAT_COMP_METHOD) e.method = st.comp_method;
    e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    // emplace keeps the first position when a name repeats. Every member is appended in libzip's
    // order, without gaps, and read relies on that to use the position as libzip's index.
    if (!impl_->index.emplace(e.name, impl_->entries.size()).second) impl_->twice.insert(e.name);
    impl_->entries.push_back(std::move(e));
  }
}

Reader::~Reader() {
  // Runs before impl_ is destroyed, so the bytes that libzip's source may point into still exist.
  if (impl_ && impl_->archive != nullptr) zip_discard(impl_->archive);
}

const std::vector<Entry>& Reader::entries() const { return impl_->entries; }

std::vector<std::string> Reader::names() const {
  std::vector<std::string> out;
  out.reserve(impl_->entries.size());
  for (const Entry& e : impl_->entries) out.push_back(e.name);
  return out;
}

const Entry* Reader::find(std::string_view name) const {
  const auto found = impl_->index.find(name);
  // The pointer stays valid as long as the reader, because entries does not change after opening.
  return found == impl_->index.end() ? nullptr : &impl_->entries[found->second];
}

std::optional<std::uint64_t> Reader::size(std::string_view name) const {
  const Entry* entry = find(name);
  if (entry == nullptr) return std::nullopt;
  return entry->size;
}

std::optional<std::string> Reader::read(std::string_view name, std::uint64_t most) const {
  const auto found = impl_->index.find(name);
  if (found == impl_->index.end()) return std::nullopt;
  const std::string said(name);
  if (impl_->twice.contains(name)) throw Damaged("the archive holds the member " + said + " twice");
  const Entry& entry = impl_->entries[found->second];
  // Refused on the declared size alone, before anything is decompressed.
  if (entry.size > most) throw Damaged("the member " + said + " is larger than allowed");

  // The checks above use only data fixed since opening; from here to the close, libzip's shared
  // state is in use.
  std::lock_guard l(impl_->lock);
  zip_file_t* file = zip_fopen_index(impl_->archive, found->second, 0);
  if (file == nullptr) throw Damaged("the member " + said + " cannot be read");
  std::string out;
  // The declared size is the archive's word only: reserve no more than the
  // data could soon fill, and never read past it.
  out.reserve(static_cast<std::size_t>(std::min(entry.size, RESERVE_AHEAD)));
  char buf[65536];
  zip_int64_t got = 0;
  while ((got = zip_fread(file, buf, sizeof buf)) > 0) {
    // out never exceeds entry.size, so the subtraction cannot wrap. With 100000 bytes declared and
    // 65536 read, 34464 may still come and one more is refused.
    if (static_cast<std::uint64_t>(got) > entry.size - out.size()) {
      zip_fclose(file);
      throw Damaged("the member " + said + " is longer than it says");
    }
    out.append(buf, static_cast<std::size_t>(got));
  }
  zip_fclose(file);
  // libzip answers -1 at the end of the data when the CRC differs; the CRC
  // is checked here too, whatever libzip checks.
  if (got < 0 || out.size() != entry.size || crc_of(out) != entry.crc)
    throw Damaged("the member " + said + " is damaged");
  return out;
}

namespace detail {

Limits limits() { return {g_most_size.load(), g_most_members.load()}; }

// A writer sees new limits at its next add or finish, as each takes its own copy once at the
// start.
void set_limits(const Limits& limits) {
  g_most_size = limits.size;
  g_most_members = limits.members;
}

}  // namespace detail

}  // namespace tolmar::zip
