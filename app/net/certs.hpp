// The program's one TLS context: certificates verified and host names
// checked, against the system's default trust roots plus the root bundle the
// program carries (BUNDLE_NAME in the program's folder, when it is there).
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <optional>
#include <string>
#include <string_view>

namespace tolmar::certs {

// The carried bundle of root certificates (PEM), under paths::app_dir().
inline constexpr std::string_view BUNDLE_NAME = "certs/roots.pem";

// The context, made on the first call and handed out again after; never
// freed. It verifies the peer; a caller that opens TLS connections on it
// itself must name the host it expects (SSL_set1_host), as libcurl does.
SSL_CTX* context();

// Makes the libcurl handle `easy` verify peers and host names against the
// context's trust roots (loaded once, not for every connection).
void apply(CURL* easy);

namespace detail {

// The bundle file in use: the carried one, or what use_bundle put in place.
std::string bundle_path();
// Puts the bundle at `path` in place of the carried one (tests trust the
// certificates they made that way); nullopt puts the carried one back. The
// next context() is made afresh; contexts handed out before stay valid.
void use_bundle(std::optional<std::string> path);

}  // namespace detail
}  // namespace tolmar::certs
