#include "app/net/certs.hpp"

#include <sys/stat.h>

#include <mutex>
#include <vector>

#include "app/core/errors.hpp"
#include "app/log/log.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::certs {
namespace {

struct State {
  std::mutex lock;
  SSL_CTX* current = nullptr;
  std::vector<SSL_CTX*> made;  // every context handed out; they live as long as the process
  std::optional<std::string> bundle;
};

// Never destroyed: connections may still be made while the process exits.
State& state() {
  static State& s = *new State();
  return s;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

SSL_CTX* make_context(const std::string& bundle) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) throw Error("TLS", "the TLS layer could not make a context");
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    log::warn("net", "the system's trust roots could not be loaded");
  }
  if (is_file(bundle) && SSL_CTX_load_verify_locations(ctx, bundle.c_str(), nullptr) != 1) {
    log::warn("net", "the carried root certificates could not be loaded", {{"file", bundle}});
  }
  return ctx;
}

CURLcode put_trust_roots(CURL*, void* ssl_ctx, void*) {
  SSL_CTX* ours = context();
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), SSL_CTX_get_cert_store(ours));
  return CURLE_OK;
}

}  // namespace

SSL_CTX* context() {
  State& s = state();
  std::lock_guard lock(s.lock);
  if (!s.current) {
    s.current =
        make_context(s.bundle ? *s.bundle : paths::app_dir() + "/" + std::string(BUNDLE_NAME));
    s.made.push_back(s.current);
  }
  return s.current;
}

void apply(CURL* easy) {
  // libcurl would read its own bundle file for every connection, or keep a
  // store of its own from the first one; the shared store of the context
  // takes the place of both.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, put_trust_roots);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, nullptr);
}

namespace detail {

std::string bundle_path() {
  State& s = state();
  std::lock_guard lock(s.lock);
  return s.bundle ? *s.bundle : paths::app_dir() + "/" + std::string(BUNDLE_NAME);
}

void use_bundle(std::optional<std::string> path) {
  State& s = state();
  std::lock_guard lock(s.lock);
  s.bundle = std::move(path);
  s.current = nullptr;
}

}  // namespace detail
}  // namespace tolmar::certs
