// Downloading one instrument's pieces from one history server: only the
// pieces whose digest differs from the one held, each checked against the
// listing's size and digest, imported for this instrument alone and recorded
// as held before the next one comes. An interrupted download keeps what it
// finished; a later one takes only the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/portable.hpp"

namespace tolmar::portable {

// The scratch folder under the data root, where pieces wait to be checked.
inline constexpr std::string_view INCOMING = "incoming";
// How often a piece is downloaded before it counts as damaged.
inline constexpr int PIECE_TRIES = 2;
// The most bytes of a piece whose listing gives no size.
inline constexpr std::int64_t MOST_PIECE = 3ll << 30;
// The most bytes a piece's bundle.json or manifest.json inflates to.
inline constexpr std::uint64_t MOST_PIECE_RECORD = 4ull << 20;
// The stage texts, in the order they come.
inline constexpr std::string_view FINDING_IT = "finding it";
inline constexpr std::string_view UP_TO_DATE = "already up to date";
inline constexpr std::string_view DOWNLOADING = "downloading";
inline constexpr std::string_view ADDING_IT = "adding it to your history";
// A piece the drive cannot hold beside the reserve it keeps free: how much
// more free space the download needs, {n} in whole megabytes below 1000 MB
// and in gigabytes with one decimal from there, rounded up (detail::room_said).
inline constexpr std::string_view ROOM_MB_SAID =
    "This download needs {n} MB more free space on the disk. Free at least that much and press "
    "Download again; everything fetched so far is kept.";
inline constexpr std::string_view ROOM_GB_SAID =
    "This download needs {n} GB more free space on the disk. Free at least that much and press "
    "Download again; everything fetched so far is kept.";

// Bytes of the pieces accepted so far plus the current try's, of the total listed.
using OnBytes = std::function<void(std::int64_t received, std::int64_t total)>;
using OnStage = std::function<void(const std::string& stage)>;

// Takes what this machine lacks of `symbol` from the server at `base_url`,
// holding the instrument's writer from the record of held pieces to the last
// import. Answers one of:
//   {"symbol", "bytes": 0, "instruments": [], "already": true, "behind": true}
//     the server's listing is older than the newest one taken from and would
//     only put older pieces back;
//   {"symbol", "bytes": 0, "instruments": [], "already": true}
//     nothing to take;
//   {"symbol", "bytes", "instruments": [{symbol, bars, added} ...]}.
// Refusals: the listing's (mirror_index), NOT_ON_SERVER (also for an entry
// that names no piece), Damaged after every other piece was handled (a
// piece whose description does not list the instrument is damaged too).
// Network and store failures end the call at once; what was taken stays.
// `progress` goes to each piece's import. A piece whose listing names its
// `bars` is held to them before anything of it is inflated (its M1.bin at
// most bars × 28 bytes), and one that brings fewer usable minutes is
// damaged, never merged or recorded as held. A piece that would not leave
// its reserve (detail::reserve_for) free on the drive of the incoming
// folder is refused before a byte of it is written, and one that brings
// the drive down to it is stopped there: Refusal detail::room_said of
// what the drive lacks, nothing of the piece left in the incoming folder.
// A drive that is really full fails with its OsError (no space), as any
// write does.
json mirror_fetch(const std::string& base_url, const std::string& symbol,
                  const OnBytes& on_bytes = {}, const OnStage& on_stage = {},
                  const OnProgress& progress = {});

namespace detail {

// The sentence for a drive `short_by` bytes short of the room a piece needs.
std::string room_said(std::int64_t short_by);

// The free space a piece of `size` bytes (0 when unknown) listing `bars`
// minutes leaves on the drive, as an archive download's run leaves it:
// twice what its minutes take in the store (the merge writes them beside
// the old ones before it moves them over) plus 512 MiB, at most
// `most` (paths::min_free_bytes(), QUORVANT_MIN_FREE_GB, by default).
// Minutes not listed count as the piece's size.
std::int64_t reserve_for(std::optional<std::int64_t> bars, std::int64_t size, std::int64_t most);
std::int64_t reserve_for(std::optional<std::int64_t> bars, std::int64_t size);

}  // namespace detail
}  // namespace tolmar::portable
