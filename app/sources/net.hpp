// The network client: every outside request of the program goes through it.
#pragma once

#include <string>

namespace tolmar::net {

// Routes every later request through the proxy at `url` (trimmed; without a
// scheme it is taken as http); the empty text means the machine's own proxy
// settings.
void set_proxy(const std::string& url);
// The address the last set_proxy gave; empty for the machine's own settings.
std::string get_proxy();

}  // namespace tolmar::net
