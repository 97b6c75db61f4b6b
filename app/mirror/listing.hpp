// A history server's listing, index.json: the one way any part of the
// program reads what a server publishes, and the sentences of the history
// servers' failures that reach the person as they stand.
//
// A history server is a plain web folder: index.json and one bundle file per
// piece of each instrument's history. The listing is not signed and may come
// over http, so nothing in it becomes a path or an address here; its entries
// are filed under their `symbol` and found by the catalogue's symbols only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::portable {

inline constexpr std::string_view INDEX = "index.json";
// The largest listing read. A real entry, written indented with its ten
// pieces, takes some 2.1 KB and builds some 135 values; a server publishes a
// few hundred instruments, never a thousand (2.1 MB, 135,000 values). These
// take a listing of seven thousand instruments by its bytes and fifteen
// thousand by its values, which builds at most some 130 MB; past either it
// is refused before more of it is built.
inline constexpr std::uint64_t MOST_INDEX = 16ull << 20;
inline constexpr std::size_t MOST_INDEX_VALUES = 2u << 20;

inline constexpr std::string_view NO_SERVER_SAID = "There is no history server address set.";
inline constexpr std::string_view BAD_INDEX_SAID =
    "The history server sent something this copy cannot read. Try again later.";
inline constexpr std::string_view INDEX_TOO_LARGE_SAID =
    "The history server sent a list far larger than any real one, so this copy did not read it. "
    "Try again later.";
inline constexpr std::string_view NOT_ON_SERVER = "That instrument is not on the history server.";
inline constexpr std::string_view DAMAGED_SAID =
    "Part of this history arrived damaged and was not added. What arrived is ready; press Download "
    "again for the rest.";
inline constexpr std::string_view NOTHING_PUBLISHED_SAID =
    "Nothing published at that address yet. Either the address is wrong, or the publisher's first "
    "update has not finished \u2014 that one takes a while. Try again in an hour.";

// The address answers but holds no listing yet (it answered 404).
class NothingPublished : public Refusal {
 public:
  NothingPublished() : Refusal("NothingPublished", std::string(NOTHING_PUBLISHED_SAID)) {}
};

// A piece did not match the listing or did not open as a bundle; what
// arrived whole is merged. A caller going through several servers asks the
// next one.
class Damaged : public Refusal {
 public:
  Damaged() : Refusal("Damaged", std::string(DAMAGED_SAID)) {}
};

struct IndexOptions {
  double timeout = 30;  // seconds, each wait on the network
  int attempts = 2;
  // Seconds for the whole listing, both tries included: what a dead server
  // takes anyway (2 tries of 30 s), so a server that drips is cut there too
  // and the mirror panel answers within a minute.
  double deadline = 60;
};

// The listing of the server at `base_url` (white space and trailing "/"
// removed first), with every member it holds. Refuses an empty address with
// NO_SERVER_SAID before any request, answers 404 with NothingPublished, and
// a body that is not a JSON object with `instruments` with BAD_INDEX_SAID;
// the network client's own failures pass unchanged. A listing larger than
// MOST_INDEX, or building more than MOST_INDEX_VALUES values, is refused
// with INDEX_TOO_LARGE_SAID as soon as it runs past either.
json mirror_index(std::string_view base_url, const IndexOptions& options = {});

// Writes `entries` (a list, taken unchanged) as out_dir/index.json through
// the safe writer, {"format": 2, "created", "instruments"} with `created`
// the clock's time, and answers the listing. Makes the folder.
json write_index(const json& entries, const std::string& out_dir);

// The file names of one entry, in its order: the `file` of each record of
// `parts`, else of `years` (the first that is a list with something in it),
// else the entry's own `file`, else none. MissingKey "file" for a record
// without one.
std::vector<std::string> files_in(const json& entry);

// Whether a name from a listing is a bare file name: text of 1 to 128
// characters, not dots only, no "..", only ASCII letters, digits, ".", "-"
// and "_". Whatever answers at a server's address wrote it: only a name
// that passes becomes part of an address or a path.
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
