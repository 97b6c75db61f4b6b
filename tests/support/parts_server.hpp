// History-server pieces for the tests: instruments of the current store cut
// by the split into pieces (span exports), listed by write_index in a
// folder, and that folder served by a fake history server. Every piece
// served is first read whole by Python's zipfile and unzip.
#pragma once

#include <string>
#include <vector>

#include "app/core/jsonio.hpp"
#include "tests/support/fake_history.hpp"

namespace tolmar::test {

// Writes one piece per non-empty span of the split at the clock's time for
// each symbol, named SYMBOL-label.qvdata, and index.json listing them, into
// `folder`. Answers the listing.
json publish_pieces(const std::vector<std::string>& symbols, const std::string& folder);

// Serves every file of `folder` (pieces and index.json) under the server's
// base, as the files are now.
void serve_folder(FakeHistoryServer& server, const std::string& folder);

}  // namespace tolmar::test
