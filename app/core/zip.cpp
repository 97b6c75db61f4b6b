#include "app/core/zip.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <map>
#include <mutex>

namespace tolmar::zip {
namespace {

constexpr std::uint16_t VERSION = 20;
constexpr std::uint16_t DEFLATED = 8;
constexpr std::uint16_t UTF8_NAMES = 0x0800;
constexpr std::uint64_t MOST = 0xFFFFFFFFu;  // sizes and offsets past this need the extensions
constexpr std::size_t MOST_MEMBERS = 0xFFFF;

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

bool ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::uint32_t crc_of(std::string_view data) {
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
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      s.next_out = reinterpret_cast<Bytef*>(buf);
      s.avail_out = sizeof buf;
      rc = deflate(&s, flush);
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

Stamp local_stamp(std::time_t t, std::uint32_t external) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr || tm.tm_year + 1900 < 1980) {
    return {EARLIEST_TIME, EARLIEST_DATE, external};
  }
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

void Writer::add(std::string_view name, std::string_view data, const Stamp& stamp) {
  if (finished_) throw Damaged("the archive is already finished");
  if (name.empty() || name.size() > 0xFFFF)
    throw Damaged("a member needs a name of 1 to 65535 bytes");
  if (count_ >= MOST_MEMBERS) throw Damaged("too many members for a plain ZIP archive");
  const std::string packed = deflate_raw(data, level_);
  const std::uint64_t offset = out_.size();
  if (data.size() >= MOST || packed.size() >= MOST ||
      offset + 30 + name.size() + packed.size() >= MOST) {
    throw Damaged("too large for a plain ZIP archive");
  }
  const std::uint32_t crc = crc_of(data);
  const std::uint16_t flags = ascii(name) ? 0 : UTF8_NAMES;

  put32(out_, 0x04034b50);
  put16(out_, VERSION);
  put16(out_, flags);
  put16(out_, DEFLATED);
  put16(out_, stamp.time);
  put16(out_, stamp.date);
  put32(out_, crc);
  put32(out_, static_cast<std::uint32_t>(packed.size()));
  put32(out_, static_cast<std::uint32_t>(data.size()));
  put16(out_, static_cast<std::uint32_t>(name.size()));
  put16(out_, 0);  // extra field
  out_ += name;
  out_ += packed;

  put32(central_, 0x02014b50);
  put16(central_, VERSION);  // made by: version 2.0, host system 0
  put16(central_, VERSION);
  put16(central_, flags);
  put16(central_, DEFLATED);
  put16(central_, stamp.time);
  put16(central_, stamp.date);
  put32(central_, crc);
  put32(central_, static_cast<std::uint32_t>(packed.size()));
  put32(central_, static_cast<std::uint32_t>(data.size()));
  put16(central_, static_cast<std::uint32_t>(name.size()));
  put16(central_, 0);  // extra field
  put16(central_, 0);  // comment
  put16(central_, 0);  // disk
  put16(central_, 0);  // internal attributes
  put32(central_, stamp.external);
  put32(central_, static_cast<std::uint32_t>(offset));
  central_ += name;
  ++count_;
}

std::string Writer::finish() {
  if (finished_) throw Damaged("the archive is already finished");
  finished_ = true;
  if (out_.size() + central_.size() >= MOST) throw Damaged("too large for a plain ZIP archive");
  std::string out = std::move(out_);
  const auto directory_at = static_cast<std::uint32_t>(out.size());
  out += central_;
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // the disk of the directory
  put16(out, static_cast<std::uint32_t>(count_));
  put16(out, static_cast<std::uint32_t>(count_));
  put32(out, static_cast<std::uint32_t>(central_.size()));
  put32(out, directory_at);
  put16(out, 0);  // comment
  central_.clear();
  return out;
}

std::string deflate_stream(std::string_view bytes, int level) {
  return deflate_with(bytes, level, 15);
}

std::string deflate_raw(std::string_view bytes, int level) {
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
  const bool whole = rc == Z_STREAM_END && s.avail_in == 0 && left == 0;
  inflateEnd(&s);
  if (!whole) throw Damaged("the compressed data is damaged");
  return out;
}

// ---- The reader ----

struct Reader::Impl {
  std::string bytes;
  zip_t* archive = nullptr;
  std::map<std::string, zip_uint64_t, std::less<>> index;
  std::vector<std::string> names;
  mutable std::mutex lock;  // libzip's archive is not for two threads at once
};

Reader::Reader(std::string bytes) : impl_(std::make_unique<Impl>()) {
  impl_->bytes = std::move(bytes);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source =
      zip_source_buffer_create(impl_->bytes.data(), impl_->bytes.size(), 0, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    throw Damaged("the archive could not be opened");
  }
  impl_->archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (impl_->archive == nullptr) {
    zip_source_free(source);
    const std::string said = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw Damaged("not a readable ZIP archive: " + said);
  }
  zip_error_fini(&error);
  const zip_int64_t n = zip_get_num_entries(impl_->archive, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    const char* name = zip_get_name(impl_->archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (name == nullptr) {
      zip_discard(impl_->archive);
      throw Damaged("a member of the archive has no readable name");
    }
    impl_->names.emplace_back(name);
    impl_->index.emplace(name, static_cast<zip_uint64_t>(i));
  }
}

Reader::~Reader() {
  if (impl_ && impl_->archive != nullptr) zip_discard(impl_->archive);
}

std::vector<std::string> Reader::names() const { return impl_->names; }

namespace {

// The directory entry of member `index`, its size stated. The caller holds
// the reader's lock.
zip_stat_t stat_of(zip_t* archive, zip_uint64_t index, std::string_view name) {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive, index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
    throw Damaged("the member " + std::string(name) + " cannot be read");
  }
  return st;
}

}  // namespace

std::optional<std::uint64_t> Reader::size(std::string_view name) const {
  const auto found = impl_->index.find(name);
  if (found == impl_->index.end()) return std::nullopt;
  std::lock_guard l(impl_->lock);
  return stat_of(impl_->archive, found->second, name).size;
}

std::optional<std::string> Reader::read(std::string_view name) const {
  const auto found = impl_->index.find(name);
  if (found == impl_->index.end()) return std::nullopt;
  std::lock_guard l(impl_->lock);
  const zip_stat_t st = stat_of(impl_->archive, found->second, name);
  zip_file_t* file = zip_fopen_index(impl_->archive, found->second, 0);
  if (file == nullptr) throw Damaged("the member " + std::string(name) + " cannot be read");
  std::string out;
  // The stated size is the archive's word only: reserve no more than it
  // could hold if every byte of it were this member's.
  out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, impl_->bytes.size() * 4)));
  char buf[65536];
  zip_int64_t got = 0;
  while ((got = zip_fread(file, buf, sizeof buf)) > 0) {
    out.append(buf, static_cast<std::size_t>(got));
    if (out.size() > st.size) break;
  }
  zip_fclose(file);
  // libzip checks the CRC at the end of the data and answers -1 when it differs.
  if (got < 0 || out.size() != st.size)
    throw Damaged("the member " + std::string(name) + " is damaged");
  return out;
}

}  // namespace tolmar::zip
