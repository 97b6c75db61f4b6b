// Publishing: the minutes the bar store holds for an instrument cut into the
// files a history server offers, one reproducible bundle per non-empty piece
// of the split, named SYMBOL-label.qvdata, and the instrument's entry for the
// listing. A piece whose minutes did not change keeps its bytes and its
// digest, so readers that compare digests take only the pieces that moved.
//
// Only the maker's tools publish; nothing a trader runs calls this.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/mirror/portable.hpp"

namespace tolmar::portable {

// The instrument entry of `symbol` (upper case): one piece file per
// non-empty piece of the split at `now` (the clock's time without one),
// written into `out_dir`, and {symbol, parts, bytes, bars, first, last,
// has_spread}. Refuses a symbol without stored minutes with
// "<symbol> has no bars to publish", and one whose piece files would not be
// plain file names before anything is written.
json publish_one(const std::string& symbol, const std::string& out_dir,
                 std::optional<double> now = std::nullopt);

// Publishes every symbol of `symbols` (any case) that has stored minutes
// into `out_dir` (made when missing) and writes index.json beside the
// pieces. `progress` is called after each published symbol with its place in
// the whole list (skipped symbols count), the list's length and the symbol.
// Answers {dir (absolute), index (as written), bytes}.
json publish(const std::vector<std::string>& symbols, const std::string& out_dir,
             const OnProgress& progress = {});

// The file name of a piece: SYMBOL-label.qvdata.
std::string piece_file(const std::string& symbol, const std::string& label);

}  // namespace tolmar::portable
