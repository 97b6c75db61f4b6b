/*
 * Runs a small HTTP/1.1 server on the loopback address, plain or with TLS, that answers with
 * replies a test has scripted. For each connection the handler made in the constructor reads one
 * request, lets State::take record it and choose a reply, sends that through `answer`, and closes.
 * The `on` calls fill the tables take looks in, and the counters read what it recorded. All of
 * this lives in a State under one mutex, shared with the connection handler.
 */
#include "tests/support/fake_http.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <utility>

#include "tests/support/listener.hpp"

namespace tolmar::test {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is an unsigned char because tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 429:
      return "Too Many Requests";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      // A status not listed still gets a phrase, so tests can script any number.
      return "Status";
  }
}

// One connection, plain or through TLS.
struct Conn {
  int fd;
  SSL* ssl = nullptr;

  // Both branches return the number of bytes, or zero or less at the end or on failure, so callers
  // need one test.
  long read(char* into, std::size_t n) {
    if (ssl) return SSL_read(ssl, into, static_cast<int>(n));
    return ::recv(fd, into, n, 0);
  }
  bool write(std::string_view data) {
    if (!ssl) return write_all(fd, data.data(), data.size());
    // SSL_write may take part of the data, so the rest is offered again until nothing is left.
    while (!data.empty()) {
      const int put = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      if (put <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
  }
};

// Gives nothing when the peer closes early, the request line lacks its two spaces, or more than 1
// MiB arrives without an end of head; the connection is then closed unanswered and uncounted.
std::optional<HttpRequest> read_request(Conn& c) {
  std::string raw;
  char buf[8192];
  std::size_t head_end;
  while ((head_end = raw.find("\r\n\r\n")) == std::string::npos) {
    if (raw.size() > (1 << 20)) return std::nullopt;
    const long got = c.read(buf, sizeof buf);
    if (got <= 0) return std::nullopt;
    raw.append(buf, static_cast<std::size_t>(got));
  }
  HttpRequest r;
  const std::string head = raw.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string first = head.substr(0, line_end);
  const std::size_t sp1 = first.find(' ');
  const std::size_t sp2 = first.find(' ', sp1 + 1);
  if (sp1 == std::string::npos || sp2 == std::string::npos) return std::nullopt;
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  // "/a?b=1" gives path "/a" and query "b=1". Without a question mark substr(0, npos) keeps the
  // whole target as the path.
  const std::size_t q = r.target.find('?');
  r.path = r.target.substr(0, q);
  r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
  // `line_end` stands on the line break before the next header, hence the steps of 2. It becomes
  // npos after the last line, which ends the loop.
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t next = head.find("\r\n", line_end + 2);
    const std::string line = head.substr(
        line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    line_end = next;
  }
  // Reads do not stop at the blank line, so the start of the body may already be in `raw`.
  r.body = raw.substr(head_end + 4);
  // Must be sent before waiting for the body: a client that asked for it may hold the body back
  // until it arrives.
  if (lower(r.header("Expect")) == "100-continue") c.write("HTTP/1.1 100 Continue\r\n\r\n");
  const std::string length = r.header("Content-Length");
  const std::size_t want = length.empty() ? 0 : std::stoul(length);
  while (r.body.size() < want) {
    const long got = c.read(buf, sizeof buf);
    if (got <= 0) return std::nullopt;
    r.body.append(buf, static_cast<std::size_t>(got));
  }
  return r;
}

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// `write` returns 1 on success, as the OpenSSL PEM writers do. The memory belongs to the BIO, so
// it is copied into the string before the BIO is freed.
std::string pem_of(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || write(bio.get()) != 1) throw std::runtime_error("cannot write PEM");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void add_extension(X509* cert, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is given as both issuer and subject because it signs itself.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) throw std::runtime_error("cannot make a certificate extension");
  // X509_add_ext stores a copy, so the extension made here still has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

}  // namespace

// Names compare without regard to case. The first match wins, and a missing header reads as an
// empty string.
std::string HttpRequest::header(std::string_view name) const {
  const std::string want = lower(name);
  for (const auto& [n, v] : headers) {
    if (lower(n) == want) return v;
  }
  return "";
}

HttpReply range_reply(const std::string& whole, const HttpRequest& request) {
  const std::string range = request.header("Range");
  // Just the open form "bytes=N-" is served in part; any other range gets the whole body with 200.
  // For 10 bytes and "bytes=4-" the answer is 206 with 6 bytes and "bytes 4-9/10", and a start at
  // or past the end gives 416.
  if (!range.starts_with("bytes=") || !range.ends_with("-")) return HttpReply{200, whole};
  const std::size_t from = std::stoul(range.substr(6, range.size() - 7));
  if (from >= whole.size()) return HttpReply{416, ""};
  HttpReply r{206, whole.substr(from)};
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                              std::to_string(whole.size() - 1) + "/" +
                                              std::to_string(whole.size()));
  return r;
}

HttpReply redirect_to(const std::string& location, int status) {
  HttpReply r{status, ""};
  r.headers.emplace_back("Location", location);
  return r;
}

// Makes a self-signed P-256 certificate for the given host names and addresses and returns it with
// its key as PEM.
TestCert make_cert(const std::vector<std::string>& names) {
  Pkey key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Cert cert(X509_new(), X509_free);
  if (!key || !cert) throw std::runtime_error("cannot make a test certificate");
  // The field counts from 0, so 2 means version 3, the one that has extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()),
                   static_cast<long>(::time(nullptr) & 0x7fffffff));
  // Valid from an hour ago for a day from now, which tolerates small clock differences.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  const std::string cn = names.empty() ? "test" : names.front();
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  std::string alt;
  for (const std::string& n : names) {
    unsigned char ip[16];
    const bool is_ip =
        ::inet_pton(AF_INET, n.c_str(), ip) == 1 || ::inet_pton(AF_INET6, n.c_str(), ip) == 1;
    if (!alt.empty()) alt += ",";
    alt += is_ip ? "IP:" : "DNS:";
    alt += n;
  }
  // Marked as an authority so that a client can be given this same certificate as its root.
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
  if (!alt.empty()) add_extension(cert.get(), NID_subject_alt_name, alt);
  // Signing comes last because the signature covers everything set above. X509_sign returns the
  // signature's size, and 0 on failure.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    throw std::runtime_error("cannot sign a test certificate");
  }
  TestCert out;
  out.cert_pem = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
  out.key_pem = pem_of([&](BIO* b) {
    return PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  return out;
}

struct FakeHttp::State {
  mutable std::mutex lock;
  // A path is in `lists` or in `handlers`, not both, since each `on` removes the other entry.
  std::map<std::string, std::vector<HttpReply>> lists;
  std::map<std::string, Handler> handlers;
  Handler fallback;
  std::map<std::string, int> counts;
  std::vector<HttpRequest> seen;
  int in_flight = 0, most = 0;
  SSL_CTX* tls = nullptr;

  ~State() {
    if (tls) SSL_CTX_free(tls);
  }

  // Counts the request and picks its reply.
  HttpReply take(const HttpRequest& r) {
    Handler handler;
    HttpReply reply{404, "no such path"};
    {
      std::lock_guard l(lock);
      const int n = counts[r.path]++;
      seen.push_back(r);
      most = std::max(most, ++in_flight);
      if (auto h = handlers.find(r.path); h != handlers.end()) {
        handler = h->second;
      } else if (auto list = lists.find(r.path); list != lists.end()) {
        // The last reply repeats: with three scripted, the fifth request gets the third. The list
        // is not empty, as `on` sees to, so size() - 1 cannot wrap.
        reply = list->second[std::min<std::size_t>(n, list->second.size() - 1)];
      } else {
        handler = fallback;
      }
    }
    // Called on a copy and outside the lock, so a handler may ask this server for its counts, and
    // a slow one does not hold up other connections. With no handler and no fallback the 404
    // stands.
    return handler ? handler(r) : reply;
  }

  void done() {
    std::lock_guard l(lock);
    --in_flight;
  }
};

struct FakeHttp::Server {
  Loopback loop;
  explicit Server(Loopback::Serve serve) : loop(std::move(serve)) {}
};

namespace {

// `ending` is called once the last bytes are about to leave: the caller may
// start its next request as soon as they arrive, so the request counts as
// no longer in flight from then on.
void answer(Conn& c, const HttpReply& reply, const Loopback& loop, const std::function<void()>& ending) {
  // The wait comes before the status line, so the client sees silence and not a slow body.
  if (reply.delay > 0) loop.nap(reply.delay);
  if (loop.stopping()) return;
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(reason_of(reply.status)) + "\r\n";
  bool has_length = false;
  for (const auto& [n, v] : reply.headers) {
    has_length = has_length || lower(n) == "content-length";
    head += n + ": " + v + "\r\n";
  }
  // A scripted Content-Length is kept as it is. With `no_length` none is sent, and the client has
  // to read until the connection closes.
  if (!has_length && !reply.no_length) {
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  // The length announced above is still that of the whole body, so a cut reply reaches the client
  // as too short.
  const std::size_t send = std::min(reply.body.size(), reply.cut_after.value_or(reply.body.size()));
  // With no body the head is the last thing sent, so `ending` has to come before it.
  if (send == 0) ending();
  if (reply.drip > 0 && send > 0) {
    if (!c.write(head)) return;
    for (std::size_t at = 0; at < send && !loop.stopping(); ++at) {
      loop.nap(reply.drip);
      if (at + 1 == send) ending();
      if (!c.write(std::string_view(reply.body).substr(at, 1))) return;
    }
    return;
  }
  if (!c.write(head) || send == 0) return;
  ending();
  c.write(std::string_view(reply.body).substr(0, send));
}

}  // namespace

// The plain constructor has finished by the time this body runs, so a throw here still runs the
// destructor and stops the server. The port is already open; connections taken after the context
// is stored speak TLS.
FakeHttp::FakeHttp(const TestCert& tls) : FakeHttp() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(BIO_new_mem_buf(tls.cert_pem.data(), -1), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> kb(BIO_new_mem_buf(tls.key_pem.data(), -1), BIO_free);
  Cert cert(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
  Pkey key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // On success the context holds its own references to certificate and key, so the local owners
  // may let go. On failure it is freed by hand, as the State does not own it yet.
  if (!ctx || !cert || !key || SSL_CTX_use_certificate(ctx, cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    if (ctx) SSL_CTX_free(ctx);
    throw std::runtime_error("cannot set up the TLS test server");
  }
  std::lock_guard l(state_->lock);
  state_->tls = ctx;
  scheme_ = "https";
}

FakeHttp::FakeHttp() : state_(std::make_shared<State>()), scheme_("http") {
  // The handler captures the state and not `this`, so what it uses lives as long as the handler
  // does.
  std::shared_ptr<State> state = state_;
  server_ = std::make_unique<Server>([state](Loopback& lp, int fd) {
    Conn c{fd};
    SSL_CTX* tls = nullptr;
    {
      std::lock_guard l(state->lock);
      tls = state->tls;
    }
    if (tls) {
      c.ssl = SSL_new(tls);
      SSL_set_fd(c.ssl, fd);
      // A failed handshake is closed without counting as a request. OpenSSL's error queue belongs
      // to the thread, so it is emptied lest a later call there report an old error.
      if (SSL_accept(c.ssl) != 1) {
        ERR_clear_error();
        SSL_free(c.ssl);
        lp.close_connection(fd);
        return;
      }
    }
    if (auto request = read_request(c)) {
      const HttpReply reply = state->take(*request);
      bool ended = false;
      const auto end = [&] {
        // Counts down once however often it is called: `answer` calls it before the last bytes,
        // and the call further down covers the paths on which it returned early.
        if (!std::exchange(ended, true)) state->done();
      };
      answer(c, reply, lp, end);
      // A cut reply skips both the TLS close message and the orderly end of sending, so the client
      // meets a broken connection and not a clean finish.
      const bool cut = reply.cut_after && *reply.cut_after < reply.body.size();
      if (c.ssl && !cut) SSL_shutdown(c.ssl);
      if (!cut) ::shutdown(fd, SHUT_WR);
      end();
    }
    // Freeing the session leaves the socket open, since SSL_set_fd does not hand it over; the
    // listener closes it next.
    if (c.ssl) SSL_free(c.ssl);
    ERR_clear_error();
    lp.close_connection(fd);
  });
}

FakeHttp::~FakeHttp() { server_.reset(); }

int FakeHttp::port() const { return server_->loop.port(); }

std::string FakeHttp::url(std::string_view path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void FakeHttp::on(const std::string& path, HttpReply reply) {
  on(path, std::vector<HttpReply>{std::move(reply)});
}

void FakeHttp::on(const std::string& path, std::vector<HttpReply> replies) {
  // An empty list becomes one default reply, which `take` relies on. Request counts are not reset,
  // so a list set on a path already asked twice starts at its third reply, or its last if shorter.
  if (replies.empty()) replies.push_back(HttpReply{});
  std::lock_guard l(state_->lock);
  state_->handlers.erase(path);
  state_->lists[path] = std::move(replies);
}

void FakeHttp::on(const std::string& path, Handler handler) {
  std::lock_guard l(state_->lock);
  state_->lists.erase(path);
  state_->handlers[path] = std::move(handler);
}

void FakeHttp::otherwise(Handler handler) {
  std::lock_guard l(state_->lock);
  state_->fallback = std::move(handler);
}

int FakeHttp::count(const std::string& path) const {
  std::lock_guard l(state_->lock);
  // Counts go by path without the query, and unanswered scripts count too: a request that got a
  // 404 is included.
  auto it = state_->counts.find(path);
  return it == state_->counts.end() ? 0 : it->second;
}

int FakeHttp::total() const {
  std::lock_guard l(state_->lock);
  return static_cast<int>(state_->seen.size());
}

int FakeHttp::in_flight() const {
  std::lock_guard l(state_->lock);
  return state_->in_flight;
}

int FakeHttp::most_in_flight() const {
  std::lock_guard l(state_->lock);
  return state_->most;
}

std::vector<HttpRequest> FakeHttp::requests() const {
  std::lock_guard l(state_->lock);
  return state_->seen;
}

}  // namespace tolmar::test
