/*
 * Makes one HTTP exchange through libcurl and hands back its status, cookies and body, or throws.
 * The request is first turned into options on a fresh handle, then the blocking perform call feeds
 * header lines and body pieces to two callbacks. Both write into one record on the caller's stack,
 * which also tells a body cut off here from a transfer that broke by itself. No handle is shared
 * between calls; only the library's start-up is.
 */
#include "app/net/once.hpp"

#include <curl/curl.h>

#include <cmath>
#include <memory>
#include <string_view>

#include "app/core/text.hpp"
#include "app/net/certs.hpp"

namespace tolmar::net {
namespace {

// Owns the handle and the header list, so each throw after its creation releases both. The list
// must outlive the transfer, because libcurl keeps the pointer and doesn't copy it.
struct Easy {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  ~Easy() {
    curl_slist_free_all(headers);
    if (easy) curl_easy_cleanup(easy);
  }
};

struct Reading {
  OnceAnswer answer;
  std::size_t most = 0;
  bool too_large = false;
};

// Gets one header line at a time, with its line ending and no terminating zero, hence the explicit
// length. "Set-Cookie: a=1\r\n" is stored as "a=1".
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Reading*>(user);
  std::string_view line(data, size * n);
  // A new head (an interim answer before the last one) starts the list afresh.
  if (line.starts_with("HTTP/")) r->answer.set_cookies.clear();
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos && text::lower(line.substr(0, colon)) == "set-cookie") {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.remove_suffix(1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    r->answer.set_cookies.emplace_back(value);
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Reading*>(user);
  const std::size_t count = size * n;
  // Checked before appending, so the body never grows past the limit: with a most of 10 and 8
  // bytes held, 2 more fit and 3 end the transfer.
  if (r->most && r->answer.body.size() + count > r->most) {
    r->too_large = true;
    return 0;  // ends the transfer: nothing more is read
  }
  r->answer.body.append(data, count);
  return count;
}

}  // namespace

OnceAnswer send_once(const std::string& url, const OnceRequest& request) {
  const std::string low = text::lower(url);
  if (!low.starts_with("http://") && !low.starts_with("https://")) {
    throw LinkError("LinkError", "only http and https addresses are asked", true, 0);
  }
  // Runs once per process, on the first call, and its result is kept: after a failed start every
  // later call throws too.
  static const bool started = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  if (!started) throw LinkError("LinkError", "the network library could not start", true, 0);
  Easy e;
  e.easy = curl_easy_init();
  if (!e.easy) throw LinkError("LinkError", "the network library could not make a request", true, 0);
  CURL* easy = e.easy;

  bool own_agent = false;
  for (const auto& [name, value] : request.headers) {
    own_agent = own_agent || text::lower(name) == "user-agent";
    const std::string line = name + ": " + value;
    // An append to a null list creates it. The result goes into `e` at once, so the list is freed
    // even if building a later line throws.
    if (curl_slist* more = curl_slist_append(e.headers, line.c_str())) e.headers = more;
  }
  // No 100-continue round trip before a body.
  if (curl_slist* more = curl_slist_append(e.headers, "Expect:")) e.headers = more;

  Reading r;
  r.most = request.most;
  char said[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, e.headers);
  if (!own_agent) curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
  if (request.data) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // The explicit size lets a body hold zero bytes or be empty. The next option stores only a
    // pointer, so `request.data` has to stay unchanged until the transfer ends.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.data->size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.data->data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  // Replaces the verb only: a PUT with data is still sent the way a POST is, body included.
  if (request.method != (request.data ? "POST" : "GET")) {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // The limit is the whole exchange's: the stall limit alone would let a
  // server that drips a byte a second hold the call for as long as it likes.
  const double wait = std::max(request.timeout, 0.001);
  // Rounded up, and at least 1, since libcurl reads 0 as its default and not as no time. A timeout
  // of 2.5 gives 2500 ms here and 3 whole seconds for the stall limit.
  const long wait_ms = static_cast<long>(std::ceil(wait * 1000));
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, wait_ms);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, wait_ms);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(wait))));
  // A body announced past the most is refused before a byte of it is read.
  if (request.most) curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.most));
  certs::apply(easy);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, said);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &r);

  const CURLcode code = curl_easy_perform(easy);
  // Tested before the general failure, because a callback that takes too few bytes makes libcurl
  // report a write error, which would otherwise be thrown as a broken link.
  if (r.too_large || code == CURLE_FILESIZE_EXCEEDED) throw TooLarge("the answer is larger than " + std::to_string(request.most) + " bytes");
  if (code != CURLE_OK) {
    const std::string words = said[0] ? said : curl_easy_strerror(code);
    std::rethrow_exception(detail::link_failure(code, words));
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  r.answer.status = static_cast<int>(status);
  return std::move(r.answer);
}

}  // namespace tolmar::net
