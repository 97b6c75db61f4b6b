#include "app/mirror/offer.hpp"

namespace tolmar::server {

// No history server is asked yet: the offer stays empty.
Offer available() { return {}; }

}  // namespace tolmar::server
