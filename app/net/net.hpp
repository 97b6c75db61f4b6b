// The network client: every outside request of the program goes through it.
//
// Built on libcurl, TLS through OpenSSL with certificates verified and host
// names checked against the trust roots of `certs::context`.
//
// What one call does:
// - Only http and https addresses are asked; anything else is refused with a
//   Refusal before a byte is sent.
// - Every request carries the browser User-Agent USER_AGENT (a caller's own
//   User-Agent header takes its place) and the caller's headers.
// - `timeout` bounds each wait on the network (connecting, and any stretch in
//   which no byte moves). `deadline` bounds the whole call, every try, pause
//   and redirect included: a server that keeps sending a byte now and then
//   is cut at it with TooSlow, never tried again. A download's deadline is
//   scaled by the size it fetches (deadline_for), so one that keeps moving
//   at a fair rate is never cut.
// - A request made while a StopOn lives on its thread ends at once, its
//   connection closed, when the flag turns true: Cancelled, never tried
//   again.
// - Redirects are followed up to MAX_REDIRECTS, only to http or https
//   addresses and never from https down to http; a 301, 302 or 303 after a
//   POST goes on as a GET, as browsers do.
// - An answer 2xx is success (206 to a range request included). 404 raises
//   NotFound at once. 403 and 451 raise Blocked at once, but first, when the
//   person set no proxy, the request is tried through the local proxy ports
//   LOCAL_PROXIES (those on which local proxy programs usually listen); the
//   first that carries it with success is kept for every later request until
//   the next set_proxy. Every other failure is tried again.
// - Between tries the client waits min(2^n, 30) seconds, n the number of the
//   try that failed counted from 0: 1 s, 2 s, 4 s ... (the 429 back-off and
//   the pauses of a download are the same series). Nothing waits after the
//   last try.
// - When the tries run out: Offline ("nothing out there answered") when the
//   last failure means that nothing could be reached (is_offline), else
//   GaveUp ("giving up on " + address + ": " + the last failure); either has
//   the last failure as its cause, e.g. the HttpError of a 416 or a 500.
// - A body shorter than the answer announced fails the try with
//   "connection closed after <received> of <announced> bytes", a broken
//   exchange, which counts as unreachable.
//
// Proxies: set_proxy names the one every later request goes through (http,
// socks5 and socks5h by libcurl; "socks" is taken as socks5h, so names are
// resolved at the proxy; an address without a scheme is http). The empty
// text means the machine's own settings: the usual proxy environment
// variables (http_proxy, https_proxy, all_proxy, no_proxy). Credentials in a
// proxy address (scheme://user:password@host) never reach a log row or an
// error text: `shown` hides them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/errors.hpp"

namespace tolmar::net {

// ---- Error kinds ---------------------------------------------------------

inline constexpr std::string_view OFFLINE_TEXT = "nothing out there answered";

// The server answered with an error status (neither success nor a redirect
// that was followed). Its text is "HTTP " + the code, and the reason phrase
// when the server sent one.
class HttpError : public Error {
 public:
  HttpError(int status, const std::string& reason, std::string host);
  int status() const noexcept { return status_; }
  const std::string& host() const noexcept { return host_; }

 private:
  int status_;
  std::string host_;
};

// The server answered 404: this address or period has no data.
class NotFound : public Error {
 public:
  explicit NotFound(const std::string& what, std::exception_ptr cause = nullptr)
      : Error("NotFound", what, std::move(cause)) {}
};

// The request arrived and was refused with 403 or 451, usually because of
// where the person is; the text is "HTTP " + code + " from " + host.
class Blocked : public Error {
 public:
  explicit Blocked(const std::string& what, std::exception_ptr cause = nullptr)
      : Error("Blocked", what, std::move(cause)) {}
};

// Nothing out there could be reached. The client's own text is OFFLINE_TEXT,
// which names no address; other parts may give a text of their own.
class Offline : public Error {
 public:
  explicit Offline(const std::string& what = std::string(OFFLINE_TEXT),
                   std::exception_ptr cause = nullptr)
      : Error("Offline", what, std::move(cause)) {}
};

// The server answered 200 with something that is not what was asked for (a
// block page, a captive portal, a half-published file). Raised by the
// sources; a download retries it, never takes it as an empty unit.
class WrongAnswer : public Error {
 public:
  explicit WrongAnswer(const std::string& what, std::exception_ptr cause = nullptr)
      : Error("WrongAnswer", what, std::move(cause)) {}
};

// An answer's body ran past the most the caller takes.
class TooLarge : public Error {
 public:
  explicit TooLarge(const std::string& what) : Error("TooLarge", what) {}
};

// The tries ran out on a failure that does not mean "offline".
class GaveUp : public Error {
 public:
  GaveUp(const std::string& what, std::exception_ptr cause)
      : Error("GaveUp", what, std::move(cause)) {}
};

// A request that got no usable answer: the name did not resolve, the
// connection was refused or reset, a wait timed out, the exchange broke.
// `reached_nothing` tells whether it means that nothing could be reached.
// `code` is libcurl's code of the failure.
class LinkError : public Error {
 public:
  LinkError(std::string kind, const std::string& what, bool reached_nothing, int code)
      : Error(std::move(kind), what), reached_nothing_(reached_nothing), code_(code) {}
  bool reached_nothing() const noexcept { return reached_nothing_; }
  int code() const noexcept { return code_; }

 private:
  bool reached_nothing_;
  int code_;
};

// A failure of the TLS layer: a handshake, a certificate that did not verify,
// a secure stream cut off. Its text begins "[SSL" ("[SSL: CERTIFICATE_VERIFY_FAILED]"
// for a certificate or host name that did not verify), so that the words of
// a failure can tell it. Only a stream cut off and an answer that is not TLS
// at all (a wrong protocol version) reach nothing.
class TlsError : public LinkError {
 public:
  TlsError(const std::string& what, bool reached_nothing, int code)
      : LinkError("SSLError", what, reached_nothing, code) {}
};

// The whole call ran past its deadline after the server had begun to answer:
// it was reached but sent too slowly, so it does not mean "offline". A
// deadline that passes before any byte of an answer came is a plain
// TimeoutError that reached nothing.
class TooSlow : public LinkError {
 public:
  // 28: libcurl's code of a wait that ran out.
  explicit TooSlow(const std::string& what, int code = 28)
      : LinkError("TimeoutError", what, false, code) {}
};

// The server took the connection and sent nothing of an answer before a
// wait ran out: the network carried the request, the server did not
// answer. For the tries, and for whoever counts what reached nothing, it
// stays what a wait that ran out always was (it reached nothing); only its
// words tell it apart (stops::NO_ANSWER_SAID).
class NoAnswer : public LinkError {
 public:
  // 28: libcurl's code of a wait that ran out.
  explicit NoAnswer(const std::string& what, int code = 28)
      : LinkError("TimeoutError", what, true, code) {}
};

// The request was stopped by the StopOn of its thread.
class Cancelled : public Error {
 public:
  Cancelled() : Error("Cancelled", "the request was stopped") {}
};

// Whether the failure, or one down its chain of causes (each looked at once),
// means that nothing could be reached: a LinkError that reached nothing, an
// Offline, an operating-system error of a refused, reset or timed-out
// connection. False at an HTTP answer (HttpError) and at the end of the
// chain. Never throws.
bool is_offline(const std::exception& e) noexcept;
bool is_offline(const std::exception_ptr& e) noexcept;

// ---- Requests ------------------------------------------------------------

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36";
inline constexpr int MAX_REDIRECTS = 5;
inline constexpr double LONGEST_PAUSE = 30;

using Headers = std::vector<std::pair<std::string, std::string>>;

// The slowest rate a download is allowed on average, and the time it has on
// top for connecting, the first byte and the pauses between tries: 16 KiB/s
// is far below a slow mobile link, and far above a server that drips.
inline constexpr double SLOWEST_RATE = 16384;
inline constexpr double DEADLINE_GRACE = 60;
// The deadline of a call that fetches `bytes`: DEADLINE_GRACE + bytes / SLOWEST_RATE.
constexpr double deadline_for(std::int64_t bytes) {
  return DEADLINE_GRACE + static_cast<double>(bytes > 0 ? bytes : 0) / SLOWEST_RATE;
}

// The cookies of one conversation with a site: what the answers to requests
// made with the jar set is sent with the later requests made with it, the
// site's own rules of domain, path and expiry kept. Requests without a jar
// neither send nor keep a cookie. A jar may be shared by threads.
class CookieJar {
 public:
  // The cookies held, one a line in the Netscape cookie-file form.
  std::vector<std::string> lines() const;
  void keep(std::vector<std::string> lines);

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

struct FetchOptions {
  Headers headers{};
  std::optional<std::string> data{};  // given: the request is a POST of these bytes
  // The most bytes the body may hold (0: any). A body announced or arriving
  // past it ends the fetch at once with TooLarge, without another try.
  std::uint64_t most = 0;
  double timeout = 60;    // seconds, each wait on the network
  double deadline = 300;  // seconds, the whole call
  int attempts = 6;
  CookieJar* cookies = nullptr;  // given: the cookies sent and kept
};

// The whole body of a GET of `url` (a POST when `data` is given).
std::string fetch(const std::string& url, const FetchOptions& options = {});

// Called after each block written: the bytes now in the file (kept bytes of
// a resumed download included) and the total the answer announced plus the
// kept bytes, 0 when the answer announced no length. A throw stops the
// download at once and comes out of `download` unchanged.
using OnProgress = std::function<void(std::int64_t received, std::int64_t total)>;

struct DownloadOptions {
  OnProgress on_progress{};
  double timeout = 120;
  // The whole call; the callers that know the size give deadline_for(it).
  double deadline = 3600;
  int attempts = 3;
  std::size_t chunk = 262144;  // bytes per block written
  bool resume = false;
};

// Streams the body of a GET of `url` into the file `dest` and answers the
// number of bytes in the file. Without `resume` every try rewrites `dest`
// from its first byte. With `resume` and a non-empty `dest` (its size read
// again before every try) it asks for the rest with "Range: bytes=<size>-"
// and appends when the answer is 206; any other success rewrites the file.
// The file is touched only once a successful answer has arrived, so a kept
// part survives an error answer. Fails as `fetch` does; a file that cannot
// be written stops it at once with the OsError.
std::int64_t download(const std::string& url, const std::string& dest,
                      const DownloadOptions& options = {});

// While it lives, every request made on this thread ends at once when
// `flag` turns true: the transfer is stopped, its connection closed, a
// pause between tries cut short, and the call throws Cancelled. A job's
// cancel flag stops the requests of its threads this way, down to those the
// archive readers make. The one made last on a thread is the one in force;
// the one before is back when it ends.
class StopOn {
 public:
  explicit StopOn(const std::atomic<bool>& flag);
  ~StopOn();
  StopOn(const StopOn&) = delete;
  StopOn& operator=(const StopOn&) = delete;

 private:
  const std::atomic<bool>* before_;
};

// ---- Proxies -------------------------------------------------------------

// Routes every later request through the proxy at `url` (trimmed; without a
// scheme it is taken as http); the empty text means the machine's own proxy
// settings. Forgets a local proxy that had been found.
void set_proxy(const std::string& url);
// The address the last set_proxy gave; empty for the machine's own settings.
std::string get_proxy();
// Puts the proxy saved in the settings in force and answers it.
std::string apply_saved_proxy();
// The proxy requests go through now: the one set, else a local proxy that
// was found after a refusal, else empty (the machine's own settings).
std::string proxy_in_force();

// `url` with the credentials of its user part hidden:
// "socks5://***@127.0.0.1:1080" for "socks5://me:secret@127.0.0.1:1080".
std::string shown(std::string_view url);

// A local proxy port tried after a refusal, and the scheme it speaks.
struct LocalProxy {
  int port;
  std::string_view scheme;
};
inline constexpr std::array<LocalProxy, 7> LOCAL_PROXIES = {{
    {10809, "http"},
    {10808, "socks5h"},
    {7890, "http"},
    {2080, "http"},
    {1080, "socks5h"},
    {8118, "http"},
    {9050, "socks5h"},
}};

namespace detail {

// The proxy address as libcurl takes it: a scheme added when there is none,
// "socks" as "socks5h"; empty stays empty.
std::string curl_proxy(std::string_view url);
// The failure of a try that libcurl ended with `code` and the text `said`.
std::exception_ptr link_failure(int code, const std::string& said);
// Puts `ports` in place of LOCAL_PROXIES (tests point them at their own
// fakes); nullopt puts the real list back.
void use_local_proxies(std::optional<std::vector<std::pair<int, std::string>>> ports);
// Multiplies every call's deadline by `factor` (tests shorten them to a
// fraction); nullopt puts the program's own back.
void scale_deadlines(std::optional<double> factor);

}  // namespace detail
}  // namespace tolmar::net
