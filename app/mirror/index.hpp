// A history server: a plain web folder holding its listing, index.json, and
// one bundle file per piece of each instrument. Nothing runs on it, and what
// answers at its address may be anyone: every value read from a listing is
// checked before it is used, and no name from it becomes a path unless it is
// a bare file name.
//
// The listing: {"format": 2, "created": "YYYY-MM-DDTHH:MM:SS+00:00",
// "instruments": [entry ...]}; an entry has `symbol`, `parts` (piece records
// `part`, `file`, `bytes`, `bars`, `sha`), `bytes`, `bars`, `first`, `last`,
// `has_spread` and whatever the mirror job adds. Older entries list their
// pieces under `years`, or name one `file` for the whole instrument.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::portable {

inline constexpr std::string_view INDEX = "index.json";
inline constexpr std::string_view NO_SERVER_SAID = "There is no history server address set.";
inline constexpr std::string_view BAD_INDEX_SAID =
    "The history server sent something this copy cannot read. Try again later.";
inline constexpr std::string_view NOTHING_PUBLISHED_SAID =
    "Nothing published at that address yet. Either the address is wrong, or the publisher's "
    "first update has not finished — that one takes a while. Try again in an hour.";
// The largest listing read.
inline constexpr std::uint64_t MOST_INDEX = 64ull << 20;

// The address answers but holds no listing yet.
class NothingPublished : public Refusal {
 public:
  NothingPublished() : Refusal("NothingPublished", std::string(NOTHING_PUBLISHED_SAID)) {}
};

// A server's base address: blanks trimmed, every trailing "/" removed.
std::string clean_base(std::string_view base_url);

// Writes `entries` (a list, taken unchanged) as out_dir/index.json through
// the safe writer, stamped with the clock's time, and answers the listing.
json write_index(const json& entries, const std::string& out_dir);

// The server's listing with all its members. Refusals: NO_SERVER_SAID for an
// empty address (nothing fetched), NothingPublished for a 404, BAD_INDEX_SAID
// for a body that is no object with `instruments` or is larger than
// MOST_INDEX. Other network failures pass on unchanged.
json mirror_index(std::string_view base_url, double timeout = 30, int attempts = 2);

// The file names of one entry, in its order: the `file` of each record of
// `parts`, else of `years` (the first that is a list with something in it),
// else the entry's own `file`, else none. MissingKey "file" for a record
// without one.
std::vector<std::string> files_in(const json& entry);

// Whether a name from a listing is a bare file name: text of 1 to 128
// characters, not dots only, no "..", only ASCII letters, digits, ".", "-"
// and "_".
bool plain_name(std::string_view name);
bool plain_name(const json& name);
inline bool plain_name(const std::string& name) { return plain_name(std::string_view(name)); }
inline bool plain_name(const char* name) { return plain_name(std::string_view(name)); }

// A count a listing record gives under `key` (`bytes`, `bars`): a whole
// number of at least 0, else nothing.
std::optional<std::int64_t> listed_count(const json& record, std::string_view key);

// Whether `created` has the listing's one form, so that two stamps compare
// as text in time order.
bool created_form(std::string_view created);

}  // namespace tolmar::portable
