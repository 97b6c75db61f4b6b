// The challenge board: the back end's thin pipe to the shop's route
// /v1/challenge. A challenge goes up as the same sealed text a file holds
// and comes back under a short code; everybody who plays it can post a run.
// Every call goes through the shop client (app/account/shop.hpp), which holds
// the session and the shop's address; its refusals pass through unchanged.
//
// What the board answers is untrusted input: the runs are handed to the page
// as data, and the body opened from a code is opened exactly as a file is.
//
// The module also holds the name fold that tells when two names on a board
// are the same person's (the page folds names the same way; both are tested
// against tests/fixtures/names/folds.json), and the merge of the board's runs
// with the runs sealed in the challenge.
#pragma once

#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::board {

inline constexpr std::string_view PATH = "/v1/challenge";
inline constexpr std::string_view NOT_A_CODE = "that is not a code";
// How many code points of a name go up with a run.
inline constexpr std::size_t NAME_POINTS = 24;

// Seals `body` (challenge::make) and puts it up: {code}.
json create(const json& body);
// The challenge behind `code` (text; null counts as empty, any other type is
// refused as NOT_A_CODE), opened, with `runs` merged, `code` as asked and `played`.
json join(const json& code);
// Tells the shop this account has begun `code`; the shop's answer as it came.
json began(const std::string& code);
// Posts a run: {runs, kept} and `why` when the shop gave a reason. `code` is
// read as join reads it; `who` is text or null (any other type is refused
// as challenge::NOT_READABLE); `trades` goes up as given, an empty list when it counts as false.
json post(const json& code, const json& who, const json& trades, bool begun = false);

namespace detail {

// The comparison form of a name: any value, folded (see the fold table).
std::string plain(const json& name);
// Everybody's runs: the board's (`got`, the join answer) and those sealed in
// the opened `body` that the board does not already hold.
json runs(const json& got, const json& body);
// A code as it goes up: trimmed, in upper case; null is the empty text, and
// a value that is not text is refused as NOT_A_CODE.
std::string clean(const json& code);

}  // namespace detail
}  // namespace tolmar::board
