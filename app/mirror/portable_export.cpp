// Export: instruments of the bar store written into one bundle, member by
// member, beside the destination, and moved over it in one step.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "app/core/clock.hpp"
#include "app/mirror/portable.hpp"
#include "app/platform/files.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::portable {
namespace fs = std::filesystem;

namespace {

// The digest's first 16 hexadecimal digits.
std::string sha16(const unsigned char* sum) {
  // Lower-case digits, high half of each byte first: a byte 0x3f gives "3f", and eight bytes give
  // sixteen digits.
  static constexpr char HEX[] = "0123456789abcdef";
  std::string sha;
  for (unsigned int i = 0; i < 8; ++i) {
    sha += HEX[sum[i] >> 4];
    sha += HEX[sum[i] & 15];
  }
  return sha;
}

// A whole file with what stat said of it while it was open.
struct Copied {
  std::string bytes;
  struct stat st {};
};

// The stat is taken from the open descriptor, not the path, so time and mode belong to the same
// file as the bytes even if another file is moved over the path meanwhile.
Copied copy_of(const std::string& path) {
  Copied out;
  const int fd = platform::files().open(path, O_RDONLY | O_CLOEXEC, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &out.st) != 0) throw OsError::from_errno("cannot read the file", path);
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before anything was read; nothing is lost by asking again.
      if (errno == EINTR) continue;
      throw OsError::from_errno("cannot read the file", path);
    }
    if (n == 0) return out;
    out.bytes.append(buf, static_cast<std::size_t>(n));
  }
}

// The bundle being written: `dest`.part, hashed as its bytes go out. Unless
// it is committed, the part file is removed when this goes.
class PartFile {
 public:
  // A destructor does not run for an object whose constructor throws, so each failure path here
  // frees the digest context itself.
  explicit PartFile(std::string dest) : dest_(std::move(dest)), part_(dest_ + ".part") {
    digest_ = EVP_MD_CTX_new();
    if (digest_ == nullptr || EVP_DigestInit_ex(digest_, EVP_sha256(), nullptr) != 1) {
      EVP_MD_CTX_free(digest_);
      throw Error("Fault", "SHA-256 is not available");
    }
    try {
      // O_TRUNC empties a part file left over under the same name, so no old bytes can trail the
      // new ones.
      fd_ = platform::files().open(part_, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    } catch (...) {
      EVP_MD_CTX_free(digest_);
      throw;
    }
  }
  ~PartFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(part_.c_str());
    EVP_MD_CTX_free(digest_);
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // The digest takes the bytes in the order they are appended. It matches the finished file
  // because nothing here seeks back or rewrites.
  void write(std::string_view bytes) {
    paths::detail::write_all(fd_, bytes, part_);
    EVP_DigestUpdate(digest_, bytes.data(), bytes.size());
    size_ += static_cast<std::int64_t>(bytes.size());
  }
  std::int64_t size() const { return size_; }

  // Forces the file to the disk, moves it over `dest` and answers its digest.
  std::string commit() {
    // The contents must be on the disk before the rename; otherwise a crash could leave `dest`
    // naming a file whose bytes never arrived.
    if (::fsync(fd_) != 0) throw OsError::from_errno("cannot force the file to the disk", part_);
    // The descriptor is given up before the close, so the destructor cannot close the same number
    // again if this throws.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) throw OsError::from_errno("cannot close the file", part_);
    platform::files().rename(part_, dest_);
    // Set only once the rename has succeeded: until then a throw makes the destructor remove the
    // part file.
    committed_ = true;
    paths::sync_folder_of(dest_);
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends the digest, so commit is called once and no write may follow it.
    EVP_DigestFinal_ex(digest_, sum, &length);
    return sha16(sum);
  }

 private:
  std::string dest_, part_;
  EVP_MD_CTX* digest_ = nullptr;
  int fd_ = -1;
  std::int64_t size_ = 0;
  bool committed_ = false;
};

// The time is broken down as UTC, which is why the offset can be fixed text: 0 gives
// "1970-01-01T00:00:00+00:00".
std::string iso_utc(std::int64_t t) {
  const auto tt = static_cast<std::time_t>(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return text;
}

// The sendable regular files of an instrument folder, in name order.
std::vector<std::string> sendable_files(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // With an error code, an entry that cannot be examined is left out instead of ending the
    // export with an exception.
    std::error_code ec;
    if (detail::worth_sending(name) && fs::is_regular_file(entry.path(), ec)) out.push_back(name);
  }
  // A directory is listed in no promised order. Sorting by bytes puts "M1.bin" before
  // "manifest.json", capitals coming first, and keeps the member order reproducible.
  std::sort(out.begin(), out.end());
  return out;
}

bool holds(const std::vector<std::string>& files, std::string_view name) {
  return std::find(files.begin(), files.end(), name) != files.end();
}

// One instrument on its way into the bundle.
struct Packing {
  std::string symbol;
  std::string folder;
  std::vector<std::string> files;
  // A span bundle's members, read before the description is written.
  std::vector<store::BAR> bars;
  // Filled only when the span ends recently enough or is open. With now at 1700000000, an end of
  // 1699740800 (three days earlier) still qualifies; one second less does not.
  std::optional<std::string> record;
};

// The figures come from the stored summary, not from counting the bars; a summary without them
// gives 0, null or false.
json whole_entry(const std::string& symbol, const json& meta) {
  json e = json::object();
  e["symbol"] = symbol;
  e["bars"] = meta.contains("bars") ? meta["bars"] : json(0);
  e["first"] = meta.contains("first") ? meta["first"] : json(nullptr);
  e["last"] = meta.contains("last") ? meta["last"] : json(nullptr);
  e["has_spread"] = meta.contains("has_spread") ? meta["has_spread"] : json(false);
  return e;
}

// Count, first and last describe only the bars inside the span, while has_spread is taken from the
// instrument's summary.
json span_entry(const std::string& symbol, const Span& span, const std::vector<store::BAR>& bars,
                const json& meta) {
  json e = json::object();
  e["symbol"] = symbol;
  e["span"] = json::array({span.start, span.end});
  e["bars"] = bars.size();
  e["first"] = bars.empty() ? json(nullptr) : json(bars.front().t);
  e["last"] = bars.empty() ? json(nullptr) : json(bars.back().t);
  e["has_spread"] = meta.contains("has_spread") ? meta["has_spread"] : json(false);
  return e;
}

}  // namespace

// Shortened the same way as in PartFile::commit, so hashing an exported file's bytes gives its
// Exported::sha again.
std::string digest_of(std::string_view bytes) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha256(), nullptr) != 1)
    throw Error("Fault", "SHA-256 is not available");
  return sha16(sum);
}

Exported export_bundle(const std::vector<std::string>& symbols, const std::string& dest,
                       const OnProgress& progress, std::optional<Span> span) {
  std::vector<Packing> packings;
  std::set<std::string> seen;
  for (const std::string& given : symbols) {
    const std::string symbol = catalog::fold_symbol(given);
    // Compared after folding, so two spellings of one symbol count as a repeat; the first one
    // fixes its place in the bundle.
    if (!seen.insert(symbol).second) continue;
    const std::string folder = store::sym_dir(symbol);
    std::error_code ec;
    if (fs::is_directory(folder, ec)) packings.push_back({symbol, folder, {}, {}, {}});
  }
  if (packings.empty()) throw Refusal(std::string(NONE_DOWNLOADED_SAID));

  std::string path = dest;
  // "history" becomes "history.qvdata", while "history.zip" keeps its name.
  if (fs::path(dest).extension().empty()) path += SUFFIX;
  const fs::path where = fs::path(path).parent_path();
  if (!where.empty()) paths::make_folder(where.string());
  const auto now = static_cast<std::int64_t>(std::floor(clock::now()));

  json entries = json::array();
  // The description is the bundle's first member, so every entry must be known before writing
  // starts. For a span, that means loading all the instruments' bars here.
  for (Packing& p : packings) {
    p.files = sendable_files(p.folder);
    const json meta = store::read_meta(p.symbol);
    if (!span) {
      entries.push_back(whole_entry(p.symbol, meta));
      continue;
    }
    // The download record is read before the minutes: a download flushing
    // in between can then only make the record say less than the minutes
    // hold, never more.
    if (holds(p.files, RECORD_NAME) && (span->end >= OPEN_END || span->end >= now - RECORD_RECENT))
      p.record = paths::read_whole(p.folder + "/" + std::string(RECORD_NAME));
    if (holds(p.files, MINUTES_NAME))
      p.bars = store::window(p.symbol, "M1", span->start, span->end);
    entries.push_back(span_entry(p.symbol, *span, p.bars, meta));
  }
  json description = json::object();
  description["format"] = 1;
  description["instruments"] = entries;
  // A creation time would make two exports of the same span differ, so only a whole bundle has
  // one.
  if (!span) description["created"] = iso_utc(now);

  PartFile out(path);
  zip::Writer writer([&out](std::string_view bytes) { out.write(bytes); });
  writer.add(MANIFEST, jsonio::dump(description, jsonio::FILE),
             span ? zip::Stamp{} : zip::local_stamp(static_cast<std::time_t>(now)));
  const auto total = static_cast<std::int64_t>(packings.size());
  for (std::size_t i = 0; i < packings.size(); ++i) {
    Packing& p = packings[i];
    const std::string prefix = p.symbol + "/";
    if (span) {
      // A name matching neither test is skipped, so a span bundle carries no meta.json.
      for (const std::string& name : p.files) {
        if (name == MINUTES_NAME)
          writer.add(prefix + name, store::bytes_of(std::span<const store::BAR>(p.bars)));
        if (name == RECORD_NAME && p.record) writer.add(prefix + name, *p.record);
      }
      // Frees this instrument's bars once written, so memory shrinks as the export advances.
      p.bars = {};
    } else {
      // Read the record first, as above, then the minutes and the summary.
      std::map<std::string, Copied> copies;
      for (const std::string_view name : {RECORD_NAME, MINUTES_NAME, store::META_NAME}) {
        if (holds(p.files, name))
          copies[std::string(name)] = copy_of(p.folder + "/" + std::string(name));
      }
      // Written in name order, whatever order they were read in.
      for (const std::string& name : p.files) {
        const Copied& c = copies[name];
        // ZIP keeps a Unix mode in the upper 16 bits of a member's external attributes, hence the
        // shift: 0100644 becomes 0x81A40000.
        writer.add(prefix + name, c.bytes,
                   zip::local_stamp(c.st.st_mtime, static_cast<std::uint32_t>(c.st.st_mode) << 16));
      }
    }
    // Reported before the commit, so even the last call does not mean `dest` exists yet.
    if (progress) progress(static_cast<std::int64_t>(i + 1), total, p.symbol);
  }
  // Finishing comes before the size and the digest are taken, since the archive's closing central
  // directory counts in both.
  writer.finish();
  const std::int64_t bytes = out.size();
  const std::string sha = out.commit();
  return {fs::absolute(path).lexically_normal().string(), bytes, sha, std::move(entries)};
}

}  // namespace tolmar::portable
