// Downloading one instrument's pieces from one history server: only the
// pieces whose digest differs from the one held, each checked against the
// listing's size and digest, imported for this instrument alone and recorded
// as held before the next one comes. An interrupted download keeps what it
// finished; a later one takes only the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"
#include "app/mirror/portable.hpp"

namespace tolmar::portable {

inline constexpr std::string_view NOT_ON_SERVER = "That instrument is not on the history server.";
inline constexpr std::string_view DAMAGED_SAID =
    "Part of this history arrived damaged and was not added. What arrived is ready; press "
    "Download again for the rest.";
// The scratch folder under the data root, where pieces wait to be checked.
inline constexpr std::string_view INCOMING = "incoming";
// How often a piece is downloaded before it counts as damaged.
inline constexpr int PIECE_TRIES = 2;
// The most bytes of a piece whose listing gives no size.
inline constexpr std::int64_t MOST_PIECE = 3ll << 30;
// The stage texts, in the order they come.
inline constexpr std::string_view FINDING_IT = "finding it";
inline constexpr std::string_view UP_TO_DATE = "already up to date";
inline constexpr std::string_view DOWNLOADING = "downloading";
inline constexpr std::string_view ADDING_IT = "adding it to your history";

// Some pieces arrived damaged; the good ones are merged and recorded.
class Damaged : public Refusal {
 public:
  Damaged() : Refusal("Damaged", std::string(DAMAGED_SAID)) {}
};

// Bytes of the pieces accepted so far plus the current try's, of the total listed.
using OnBytes = std::function<void(std::int64_t received, std::int64_t total)>;
using OnStage = std::function<void(std::string_view stage)>;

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
// that names no piece), Damaged after every other piece was handled.
// Network and store failures end the call at once; what was taken stays.
json mirror_fetch(std::string_view base_url, std::string_view symbol,
                  const OnProgress& progress = {}, const OnBytes& on_bytes = {},
                  const OnStage& on_stage = {});

}  // namespace tolmar::portable
