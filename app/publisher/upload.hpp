// The object-store upload: a published folder (its pieces, then index.json
// last) sent to a bucket of any store that speaks the S3 protocol, one PUT
// per file, each signed here with AWS Signature Version 4. The key and the
// secret come from the environment only; nothing here stores, logs or shows
// the secret, and the key appears only in the Authorization header.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::upload {

inline constexpr std::string_view ALGORITHM = "AWS4-HMAC-SHA256";
// The command that writes a published folder, as the hint after a folder
// without index.json names it.
inline constexpr std::string_view PUBLISH_COMMAND = "bundle publish";

// Content type by lower-case extension; "application/octet-stream" otherwise.
std::string content_type(std::string_view name);

// Header names and values, in the order given.
using Headers = std::vector<std::pair<std::string, std::string>>;

struct SignArgs {
  std::string key, secret, region, payload_hash;
  std::int64_t when = 0;  // unix seconds, UTC
  Headers headers{};
  std::string service = "s3";
};

// The headers of a signed request: "host", "x-amz-date", each caller header
// under its lower-case name with its value unchanged, in the order of their
// names, and "Authorization". A pure function of its arguments.
Headers sign(std::string_view method, std::string_view url, const SignArgs& args);

// The Signature Version 4 signing key, 32 bytes.
std::string signing_key(std::string_view secret, std::string_view stamp, std::string_view region,
                        std::string_view service);

class Bucket {
 public:
  Bucket(std::string endpoint, std::string bucket, std::string key, std::string secret,
         std::string region = "auto");

  // The bucket the QUORVANT_S3_* variables name. Refusal "these environment
  // variables are not set:" and the missing names, one a line.
  static Bucket from_env();

  // endpoint/bucket/name, the name percent-encoded once ("/" kept).
  std::string url_for(std::string_view name) const;
  // One signed PUT of `body`, sent once, no redirect followed, 300 s at most.
  // Answers 200 and 201 are success; any other fails with the object's
  // name, ": HTTP " and the status, and for an error status " — " and the
  // first 400 bytes of the answer.
  void put(const std::string& name, std::string_view body, const std::string& type) const;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& name() const { return bucket_; }
  const std::string& region() const { return region_; }

 private:
  std::string endpoint_, bucket_, key_, secret_, region_;
};

// Called after each file stored: its place from 1, the number of files, its
// name (no prefix) and its size.
using OnFile = std::function<void(std::int64_t n, std::int64_t total, const std::string& name,
                                  std::int64_t bytes)>;

// Sends the regular files directly in `folder` to `bucket` under `prefix`
// + their names, index.json last; answers {"files", "bytes"}. Refuses a
// folder without index.json before anything is sent.
json upload_folder(const std::string& folder, const Bucket& bucket, const std::string& prefix = {},
                   const OnFile& progress = {});

// The command: FOLDER [--prefix PREFIX]. Answers the process's status: 0,
// 1 after a failure (its text on `err`), 2 for a command line it cannot read.
int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

namespace detail {

std::string sha256_hex(std::string_view data);
std::string hmac(std::string_view key, std::string_view message);
// Percent-encodes the UTF-8 bytes of `text`, keeping ASCII letters, digits,
// "-", "_", ".", "~" and the characters of `also`.
std::string encode(std::string_view text, std::string_view also = {});
// The line a file's progress prints.
std::string file_line(std::int64_t n, std::int64_t total, const std::string& name,
                      std::int64_t bytes);

}  // namespace detail
}  // namespace tolmar::upload
