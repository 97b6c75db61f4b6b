/*
 * Sends a published folder to an S3-compatible bucket and serves as the command line for doing so.
 * Control runs from cli through Bucket::from_env to upload_folder, which reads each file whole and
 * hands it to Bucket::put; put hashes the body, has sign build the Signature Version 4 headers and
 * makes one libcurl request. The signature covers the exact host, path, query and header values,
 * so the URL and headers put sends must be the ones it gave to sign. No state is shared between
 * requests. A failure travels up as an exception that ends the run, and cli turns it into an exit
 * status.
 */
#include "app/publisher/upload.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/profile/folders.hpp"

namespace tolmar::upload {
namespace fs = std::filesystem;
namespace {

// In seconds; put multiplies it by 1000 for libcurl, so 300000 ms bound the whole transfer,
// connecting included.
constexpr double TIMEOUT = 300;
// The most bytes of an error answer a failure shows.
constexpr std::size_t DETAIL = 400;

constexpr const char* USAGE = "usage: upload [-h] [--prefix PREFIX] folder";
constexpr const char* HELP =
    "Upload a published mirror to any S3-compatible host.\n\n"
    "positional arguments:\n"
    "  folder           the folder written by 'portable publish'\n\n"
    "options:\n"
    "  -h, --help       show this help message and exit\n"
    "  --prefix PREFIX  a path inside the bucket";

// Two lower-case digits a byte, high half first, so 0xAF gives "af". Signature Version 4 wants its
// digests in lower case, while the percent escapes of detail::encode are upper case.
std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string utc(std::int64_t when, const char* format) {
  const auto t = static_cast<std::time_t>(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // Both formats in use fit with room to spare: the longer one, such as "19700101T000000Z" for 0,
  // takes 16 characters and the ending zero.
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// A header value as the canonical request shows it: trimmed, inner runs of
// spaces as one.
std::string folded(std::string_view value) {
  const std::string trimmed = text::trim(value);
  std::string out;
  for (const char c : trimmed) {
    // Drops a space that follows a space already kept, so "a   b" becomes "a b". Other characters,
    // tabs among them, stay as they are.
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// Answers 0 to 15 for a hex digit of either case and -1 for anything else, which decoded uses to
// tell an escape from a plain percent sign.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A query part as a form decoder reads it: "+" a space, %XX its byte.
std::string decoded(std::string_view s) {
  std::string out;
  // A percent sign without two hex digits after it stays as text: "a%2Fb" gives "a/b", while "5%"
  // and "%zz" come out unchanged.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      // Passes the two digits; the loop's own step passes the percent sign.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Url {
  std::string netloc, path, query;
};

Url split(std::string_view url) {
  Url u;
  std::size_t at = url.find("://");
  at = at == std::string_view::npos ? 0 : at + 3;
  const std::size_t end = url.find_first_of("/?#", at);
  u.netloc = std::string(url.substr(at, end == std::string_view::npos ? url.npos : end - at));
  // Without a slash, query or fragment the path stays empty, and sign puts "/" in its place.
  if (end == std::string_view::npos) return u;
  std::string_view rest = url.substr(end);
  if (const std::size_t hash = rest.find('#'); hash != rest.npos) rest = rest.substr(0, hash);
  const std::size_t q = rest.find('?');
  u.path = std::string(rest.substr(0, q));
  if (q != rest.npos) u.query = std::string(rest.substr(q + 1));
  return u;
}

// Decodes each pair before encoding it again, so different spellings of one query give the same
// text: "b=2&a=%7e&c" becomes "a=~&b=2&c=". A name without "=" gets an empty value, and empty
// parts between two "&" are skipped.
std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    std::size_t end = query.find('&', start);
    if (end == query.npos) end = query.size();
    const std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      pairs.emplace_back(decoded(part.substr(0, eq)),
                         eq == part.npos ? std::string() : decoded(part.substr(eq + 1)));
    }
    // After the last part this lands past the end of the query, which is what ends the loop.
    start = end + 1;
  }
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [name, value] : pairs) {
    out += (out.empty() ? "" : "&") + detail::encode(name) + "=" + detail::encode(value);
  }
  return out;
}

// An unset variable and an empty one both answer "", so from_env reports either as missing.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Collects up to DETAIL bytes over however many calls libcurl makes: with 390 held and 50
// arriving, 10 are added. The full count is returned even when bytes are dropped, since a smaller
// number would make libcurl end the transfer with a write error.
std::size_t keep_body(char* data, std::size_t size, std::size_t count, void* into) {
  auto* body = static_cast<std::string*>(into);
  const std::size_t n = size * count;
  if (body->size() < DETAIL) body->append(data, std::min(n, DETAIL - body->size()));
  return n;
}

std::string fixed(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

}  // namespace

namespace detail {

std::string sha256_hex(std::string_view data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return hex(out, sizeof out);
}

// Answers the 32 raw bytes, not hex, because signing_key feeds each result in as the next key. The
// bytes may hold zeros, so the string is built with its length.
std::string hmac(std::string_view key, std::string_view message) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), out, &n);
  return std::string(reinterpret_cast<const char*>(out), n);
}

std::string encode(std::string_view text, std::string_view also) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Made unsigned first: a UTF-8 byte of 0x80 or more could be negative as a char, and the shift
    // below would then index outside the digits. The two bytes of an e with an acute accent give
    // "%C3%A9".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~' || also.find(ch) != also.npos) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string file_line(std::int64_t n, std::int64_t total, const std::string& name,
                      std::int64_t bytes) {
  std::string padded = name;
  // Pads by characters, not bytes, so a name with non-ASCII letters still lines up. A name of 22
  // or more is printed whole and pushes the size to the right.
  if (text::length(padded) < 22) padded += std::string(22 - text::length(padded), ' ');
  // Megabytes of 1e6 bytes, padded to six places: 1234567 bytes give "   1.2".
  std::string mb = fixed(static_cast<double>(bytes) / 1e6, 1);
  if (mb.size() < 6) mb = std::string(6 - mb.size(), ' ') + mb;
  return "  " + std::to_string(n) + "/" + std::to_string(total) + "  " + padded + " " + mb + " MB";
}

}  // namespace detail

std::string content_type(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // A name whose only dots lead it has no extension.
  if (dot == name.npos || name.find_first_not_of('.') > dot) return "application/octet-stream";
  // Only the part from the last dot counts, in any case: "A.JSON" is JSON, and "a.json.bak" falls
  // through to the general type.
  const std::string ext = text::lower(name.substr(dot));
  if (ext == ".json") return "application/json";
  if (ext == ".qvdata") return "application/zip";
  return "application/octet-stream";
}

// Each step's raw result is the key of the next, in the order day, region, service and closing
// word; another order gives another key. The stamp must be the day used in the credential scope,
// which is why sign passes the same one to both.
std::string signing_key(std::string_view secret, std::string_view stamp, std::string_view region,
                        std::string_view service) {
  const std::string k1 = detail::hmac("AWS4" + std::string(secret), stamp);
  const std::string k2 = detail::hmac(k1, region);
  const std::string k3 = detail::hmac(k2, service);
  return detail::hmac(k3, "aws4_request");
}

Headers sign(std::string_view method, std::string_view url, const SignArgs& args) {
  // Both texts come from the same second, so the day in the scope cannot differ from the day in
  // x-amz-date, even around midnight.
  const std::string amz_date = utc(args.when, "%Y%m%dT%H%M%SZ");
  const std::string stamp = utc(args.when, "%Y%m%d");
  const Url u = split(url);
  Headers entries = {{"host", u.netloc}, {"x-amz-date", amz_date}};
  for (const auto& [name, value] : args.headers) {
    const std::string low = text::lower(name);
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == low; });
    // A caller's header replaces one of the same lower-case name, the built-in host and date
    // included, so each name stands once in the signed list. Of two caller headers that differ
    // only in case, the later value stays.
    if (it != entries.end()) {
      it->second = value;
    } else {
      entries.emplace_back(low, value);
    }
  }
  // Signature Version 4 needs the headers in name order, and the signed-header list must follow
  // the same order as the header lines.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string canonical_headers, signed_headers;
  for (const auto& [name, value] : entries) {
    // Folding touches only the signed text; the entry itself keeps its value as given.
    canonical_headers += name + ":" + folded(value) + "\n";
    signed_headers += (signed_headers.empty() ? "" : ";") + name;
  }
  // Each header line already ends in a newline, so the one added after them makes the blank line
  // the format asks for before the signed names.
  const std::string canonical_request = std::string(method) + "\n" +
                                        (u.path.empty() ? "/" : u.path) + "\n" +
                                        canonical_query(u.query) + "\n" + canonical_headers + "\n" +
                                        signed_headers + "\n" + args.payload_hash;
  const std::string scope = stamp + "/" + args.region + "/" + args.service + "/aws4_request";
  const std::string to_sign = std::string(ALGORITHM) + "\n" + amz_date + "\n" + scope + "\n" +
                              detail::sha256_hex(canonical_request);
  const std::string mac =
      detail::hmac(signing_key(args.secret, stamp, args.region, args.service), to_sign);
  // Added after the signature is made, so it is neither sorted in nor named among the signed
  // headers.
  entries.emplace_back("Authorization",
                       std::string(ALGORITHM) + " Credential=" + args.key + "/" + scope +
                           ", SignedHeaders=" + signed_headers + ", Signature=" +
                           hex(reinterpret_cast<const unsigned char*>(mac.data()), mac.size()));
  return entries;
}

Bucket::Bucket(std::string endpoint, std::string bucket, std::string key, std::string secret,
               std::string region)
    : endpoint_(std::move(endpoint)),
      bucket_(std::move(bucket)),
      key_(std::move(key)),
      secret_(std::move(secret)),
      region_(std::move(region)) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

Bucket Bucket::from_env() {
  std::vector<std::string> missing;
  for (const char* name :
       {"QUORVANT_S3_ENDPOINT", "QUORVANT_S3_BUCKET", "QUORVANT_S3_KEY", "QUORVANT_S3_SECRET"}) {
    // Collects every missing name before refusing, so one run shows all that has to be set.
    if (env(name).empty()) missing.push_back(name);
  }
  if (!missing.empty()) {
    std::string said = "these environment variables are not set:";
    for (const std::string& m : missing) said += "\n  " + m;
    throw Refusal(said);
  }
  const char* region = std::getenv("QUORVANT_S3_REGION");
  return Bucket(env("QUORVANT_S3_ENDPOINT"), env("QUORVANT_S3_BUCKET"), env("QUORVANT_S3_KEY"),
                env("QUORVANT_S3_SECRET"), region ? region : "auto");
}

std::string Bucket::url_for(std::string_view name) const {
  // Relies on the constructor having stripped the endpoint's trailing slashes. The name "a
  // b/c.json" ends as "a%20b/c.json".
  return endpoint_ + "/" + bucket_ + "/" + detail::encode(name, "/");
}

void Bucket::put(const std::string& name, std::string_view body, const std::string& type) const {
  const std::string url = url_for(name);
  // One digest serves twice, as the payload hash inside the signature and as the
  // x-amz-content-sha256 header; the two must agree.
  const std::string digest = detail::sha256_hex(body);
  const Headers headers =
      sign("PUT", url,
           {.key = key_,
            .secret = secret_,
            .region = region_,
            .payload_hash = digest,
            .when = static_cast<std::int64_t>(std::floor(clock::now())),
            .headers = {{"content-type", type}, {"x-amz-content-sha256", digest}}});
  // The owner frees the handle on each way out, the throws below included.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw Error("UploadError", name + ": cannot start a request");
  curl_slist* list = nullptr;
  // Nothing goes out but the signed headers and the body's length: no
  // Accept, no Expect, no content type of the library's own.
  for (const auto& [k, v] : headers) {
    // The type is part of the signature, so the value sent below must be the one that was signed.
    if (k == "content-type") continue;  // sent once, below
    list = curl_slist_append(list, ((k == "host" ? std::string("Host") : k) + ": " + v).c_str());
  }
  list = curl_slist_append(list, ("Content-Type: " + type).c_str());
  list = curl_slist_append(list, ("Content-Length: " + std::to_string(body.size())).c_str());
  // A header name with nothing after its colon tells libcurl to leave out the header it would add
  // itself.
  list = curl_slist_append(list, "Expect:");
  list = curl_slist_append(list, "Accept:");
  // Holds the list until the function ends, because libcurl reads it during the transfer and does
  // not copy it.
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(list, curl_slist_free_all);
  std::string answer;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Setting post fields makes the request a POST; this replaces the method word, which must match
  // the one given to sign.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  // The explicit length lets the body hold zero bytes and need no ending zero. libcurl does not
  // copy it, so it must stay alive until the transfer is done.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  // The signature covers host and path, so it would not hold at the address a redirect names.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(TIMEOUT * 1000));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  const CURLcode done = curl_easy_perform(c);
  if (done != CURLE_OK) {
    throw Error("UploadError", name + ": " + curl_easy_strerror(done));
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200 || status == 201) return;
  std::string said = name + ": HTTP " + std::to_string(status);
  // An answer such as 204 fails with its status alone; a 403 also shows the start of the store's
  // own explanation.
  if (status >= 300) said += " \u2014 " + text::decode_lossy(answer);
  throw Error("UploadError", said);
}

json upload_folder(const std::string& folder, const Bucket& bucket, const std::string& prefix,
                   const OnFile& progress) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  const auto index = std::find(names.begin(), names.end(), "index.json");
  if (index == names.end()) {
    throw Refusal(folder + " has no index.json \u2014 run '" + std::string(PUBLISH_COMMAND) +
                  "' first");
  }
  // The index goes last so that it appears only after the pieces it lists are stored. A failed
  // piece throws out of the loop below, and the index already in the bucket, if there is one,
  // stays as it was.
  names.erase(index);
  names.push_back("index.json");
  std::int64_t bytes = 0, n = 0;
  for (const std::string& name : names) {
    const std::string body = paths::read_bytes(folder + "/" + name);
    // The prefix is joined as it stands: "v1/" gives "v1/index.json", but "v1" gives
    // "v1index.json".
    bucket.put(prefix + name, body, content_type(name));
    bytes += static_cast<std::int64_t>(body.size());
    ++n;
    if (progress) {
      progress(n, static_cast<std::int64_t>(names.size()), name,
               static_cast<std::int64_t>(body.size()));
    }
  }
  json result = json::object();
  result["files"] = n;
  result["bytes"] = bytes;
  return result;
}

int cli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::vector<std::string> positional;
  std::string prefix;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      out << USAGE << "\n\n" << HELP << "\n";
      return 0;
    }
    if (a == "--prefix") {
      if (i + 1 >= args.size()) {
        err << USAGE << "\nupload: error: argument --prefix: expected one argument\n";
        return 2;
      }
      // Takes the next argument whatever it looks like, even one that begins with a dash. When the
      // option is repeated, the last value counts.
      prefix = args[++i];
    } else if (a.starts_with("--prefix=")) {
      // Nine is the length of "--prefix=", so an empty value after the equals sign gives an empty
      // prefix.
      prefix = a.substr(9);
    } else if (a.size() > 1 && a[0] == '-') {
      err << USAGE << "\nupload: error: unrecognized arguments: " << a << "\n";
      return 2;
    } else {
      positional.push_back(a);
    }
  }
  // Exactly one folder is accepted; with more, the message names the first extra one.
  if (positional.size() != 1) {
    err << USAGE << "\nupload: error: "
        << (positional.empty() ? "the following arguments are required: folder"
                               : "unrecognized arguments: " + positional[1])
        << "\n";
    return 2;
  }
  const std::string& folder = positional[0];
  try {
    const Bucket bucket = Bucket::from_env();
    out << "  uploading " << folder << " to " << bucket.name() << "\n\n";
    const json sent = upload_folder(
        folder, bucket, prefix,
        [&](std::int64_t n, std::int64_t total, const std::string& name, std::int64_t bytes) {
          out << detail::file_line(n, total, name, bytes) << std::endl;
        });
    out << "\n  sent " << sent["files"].get<std::int64_t>() << " files, "
        << fixed(static_cast<double>(sent["bytes"].get<std::int64_t>()) / 1e6, 0) << " MB\n"
        << "\n  Now make the bucket public and give users its address. Paste that\n"
           "  address into the application's \U0001F4BE dialog, under Mirror.\n";
  } catch (const std::exception& e) {
    // Pushes out the progress printed so far before the error is written, so the two appear in
    // order when both streams share a terminal.
    out.flush();
    err << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tolmar::upload
