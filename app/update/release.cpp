// The publisher's side of a manifest that lives in the program: describing a
// release folder, and the digest of a file that the installer check shares.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/update/update.hpp"

namespace tolmar::update {
namespace {

// The last component of a path; both "\" and "/" end one.
std::string own_name(std::string_view path) {
  // A path without a separator is its own name, and one that ends in a separator gives "". For
  // "bin\tool.exe" the result is "tool.exe".
  const std::size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

long long file_size(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) throw OsError(error.value(), "cannot read a release file", path);
  return static_cast<long long>(size);
}

std::string utc_date(double now) {
  const std::time_t t = static_cast<std::time_t>(std::floor(now));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &tm);
  return out;
}

// A whole number as the publisher gave it: a number (cut to its whole part)
// or a text of digits; anything else as it stands.
json whole(const json& v) {
  if (v.is_number_float()) return static_cast<long long>(v.get<double>());
  if (v.is_string()) {
    try {
      // stoll stops at the first character that is no digit, so "14 days" becomes 14. Text without
      // a leading number, or one too large for long long, throws and goes back unchanged.
      return std::stoll(v.get<std::string>());
    } catch (...) {
      return v;
    }
  }
  return v;
}

}  // namespace

std::string digest(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OsError::from_errno("cannot read a file", path);
  // Frees the context on every way out, the throw in the loop included.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::string block(1 << 20, '\0');
  for (;;) {
    const ssize_t got = ::read(fd, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      // Built before the close, which may overwrite errno.
      const OsError error = OsError::from_errno("cannot read a file", path);
      ::close(fd);
      throw error;
    }
    // Zero bytes read is the end of the file; an empty file gets here at once and yields the
    // digest of no input.
    if (got == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(got));
  }
  ::close(fd);
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), sum, &length);
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: a byte of 0xa7 becomes "a7", and the 32 bytes of SHA-256 make 64 digits.
    out.push_back(DIGITS[sum[i] >> 4]);
    out.push_back(DIGITS[sum[i] & 15]);
  }
  return out;
}

json build_manifest(const std::string& root, const std::string& new_version,
                    std::vector<std::string> files, const Release& release) {
  // `files` is this function's own copy, so sorting leaves the caller's list alone and the
  // document does not depend on the order given.
  std::sort(files.begin(), files.end());
  const std::string base = detail::without_trailing_slashes(release.base_url);
  json records = json::array();
  for (const std::string& relative : files) {
    const std::string full = (std::filesystem::path(root) / relative).string();
    // Version "1.4.0" and "bin/tool.exe" are published as "1.4.0-tool.exe"; the folder survives
    // only in `path`.
    const std::string published = new_version + "-" + own_name(relative);
    std::string path = relative;
    // Only the recorded path is changed to forward slashes; the file is opened under the name as
    // it was given.
    std::replace(path.begin(), path.end(), '\\', '/');
    json record = {
        {"path", path}, {"as", published}, {"sha256", digest(full)}, {"bytes", file_size(full)}};
    if (!release.base_url.empty()) record["url"] = base + "/" + published;
    records.push_back(std::move(record));
  }

  json doc;
  doc["version"] = new_version;
  doc["released"] = static_cast<long long>(std::floor(clock::now()));
  doc["released_on"] = utc_date(clock::now());
  doc["notes"] = release.notes;
  doc["notes_fa"] = release.notes_fa;
  doc["files"] = std::move(records);
  if (release.needs_installer) doc["needs_installer"] = true;
  std::error_code error;
  // A path that is no regular file leaves the member out without an error, whereas a file that
  // cannot be read fails in digest(). The installer keeps its own name, without the version in
  // front.
  if (!release.installer.empty() && std::filesystem::is_regular_file(release.installer, error)) {
    doc["installer"] = {{"as", own_name(release.installer)},
                        {"sha256", digest(release.installer)},
                        {"bytes", file_size(release.installer)}};
  }
  const json& w = release.withdrawn;
  if (w.is_object() && !w.empty()) {
    if (w.contains("blocked") && w["blocked"].is_array() && !w["blocked"].empty()) {
      doc["blocked"] = w["blocked"];
    }
    if (w.contains("blocked_below") && !w["blocked_below"].is_null() &&
        !(w["blocked_below"].is_string() && w["blocked_below"].get<std::string>().empty())) {
      doc["blocked_below"] = w["blocked_below"];
    }
    // Zero is copied too: standing() takes it as no check-in window.
    if (w.contains("checkin_days") && !w["checkin_days"].is_null()) {
      doc["checkin_days"] = whole(w["checkin_days"]);
    }
  }
  return doc;
}

}  // namespace tolmar::update
