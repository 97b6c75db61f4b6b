#include "app/mirror/listing.hpp"

#include "app/mirror/servers.hpp"
#include "app/net/net.hpp"

namespace tolmar::portable {

json mirror_index(std::string_view base_url, const IndexOptions& options) {
  const std::string base = paths::clean_address(base_url);
  if (base.empty()) throw Refusal(std::string(NO_SERVER_SAID));
  std::string body;
  try {
    body = net::fetch(base + "/" + std::string(INDEX),
                      {.timeout = options.timeout, .attempts = options.attempts});
  } catch (const net::NotFound&) {
    throw NothingPublished();
  }
  std::optional<json> listing = jsonio::parse(body);
  if (!listing || !listing->is_object() || !listing->contains("instruments")) {
    throw Refusal(std::string(BAD_INDEX_SAID));
  }
  return std::move(*listing);
}

}  // namespace tolmar::portable
