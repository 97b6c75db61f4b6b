// Why a transfer stopped: the few fixed sentences a download, a listing or
// an update tells the user of how it went, and the rule that chooses among
// them. None names where the data came from; an error's own text never
// reaches the user unless it was written for the user (a Refusal, a Denied)
// and is no address.
//
// The sentences are English and keys of the page's Persian table.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace tolmar::stops {

inline constexpr std::string_view OFFLINE_SAID =
    "No connection. Check the internet and press Download again; everything fetched so far is "
    "kept.";
inline constexpr std::string_view BLOCKED_SAID =
    "The request was refused. This usually means the country is blocked. Try again on a "
    "different connection.";
inline constexpr std::string_view STOPPED_SAID =
    "The download stopped and could not be finished. Try again; everything fetched so far is "
    "kept.";
inline constexpr std::string_view PARTIAL_SAID =
    "Part of it could not be downloaded; what arrived is ready. Press Download again for the "
    "rest.";
inline constexpr std::string_view DISK_FULL_SAID =
    "The disk is full. Free some space and press Download again; everything fetched so far is "
    "kept.";
// A server that was reached but sent so slowly that the call's deadline cut it.
inline constexpr std::string_view SLOW_SAID =
    "The server sent too slowly and was given up on. Try again later; everything fetched so far "
    "is kept.";
// A server that took the connection and never answered: the network is fine.
inline constexpr std::string_view NO_ANSWER_SAID =
    "The server did not answer. Try again later; everything fetched so far is kept.";
// Not an end: the message while a unit has just failed because nothing
// could be reached.
inline constexpr std::string_view OFFLINE_WAITING =
    "Waiting for the internet. It carries on from here by itself as soon as the connection is "
    "back.";

// The sentence for the error that ended a transfer: a sentence the error
// carries (a Refusal or Denied that is no disk trouble, trimmed, without
// "://"), else by its chain of causes: BLOCKED_SAID, DISK_FULL_SAID (no
// space), SLOW_SAID (past its deadline), NO_ANSWER_SAID (a server took the
// connection and never answered), OFFLINE_SAID (nothing could be reached),
// a disk sentence, or STOPPED_SAID. Never throws.
std::string why_it_stopped(const std::exception_ptr& e) noexcept;

}  // namespace tolmar::stops
