// The signed server list: the publisher's correction of the compiled-in
// history servers, published beside the history as "m.bin".
//
// Wire form, integers big-endian: the magic "QVM1", the body's length N (16
// bits), the N bytes of the body (compact JSON of one object with sorted
// keys), then the 64-byte Ed25519 signature of exactly those body bytes;
// anything after the signature is ignored. The body holds `servers` (history
// servers as {id, name, url}) and `issued`, a whole number the publisher
// raises with every list; lists are compared by it alone.
//
// A list is taken only after it verified with the publisher's key compiled
// into the build. The last one that did is held as servers.json in the
// profile folder with `fetched`, the time this copy took it; once that is a
// day old, a refresh asks the compiled-in servers (never the held list's own)
// for a newer one. Every failure falls back to what is held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"

namespace tolmar::endpoints {

inline constexpr std::string_view MAGIC = "QVM1";
inline constexpr std::string_view FILE = "m.bin";
inline constexpr long long TTL = 86400;  // seconds a held list counts as fresh
inline constexpr std::size_t SIGNATURE_SIZE = 64;
// The most bytes of a list fetched. Its body's length is two bytes, so a
// list with its mark and signature is at most 65,605 bytes; what follows the
// signature is ignored, and this leaves it room of as much again. A longer
// answer is that server's failure, and the held list stays.
inline constexpr std::uint64_t MOST_LIST = 128u << 10;

inline constexpr std::string_view NO_KEY_SAID =
    "this build has no publisher key and cannot check the list";
inline constexpr std::string_view NOT_A_LIST_SAID = "that is not a server list";
inline constexpr std::string_view INCOMPLETE_SAID = "that server list is incomplete";
inline constexpr std::string_view NOT_OURS_SAID = "that server list was not published by us";
inline constexpr std::string_view EMPTY_SAID = "that server list is empty";
inline constexpr std::string_view MALFORMED_SAID = "that server list has a malformed entry";
inline constexpr std::string_view NOT_A_URL_SAID =
    "that server list names something that is not a URL";

// The body's bytes as the publisher signs them: compact JSON, keys sorted at
// every level, every character outside ASCII as a \u escape.
std::string body_bytes(const json& body);
// The wire form of a list: the magic, the length, body_bytes(body) and
// `signature` unchanged. Fails for a body over 65535 bytes. The publisher's
// side; the program itself never calls it.
std::string build(const json& body, std::string_view signature);

// The decoded body of a genuine list, verified with the build's publisher
// key; anything else is refused with one of the sentences above, in the
// order of the checks (a body that is not a JSON object fails with the
// JSON reader's words).
json parse(std::string_view blob);

// The held list as stored: nullopt when servers.json cannot be read, does
// not decode, or holds no object with `servers`. No age or signature test.
std::optional<json> cached();

// Asks the compiled-in servers, in order, for a list when the held one is
// missing or not fresh (or `force`), and holds the first that verifies and
// is not older than the held one, with `fetched` set to now. Answers that
// list, else the held one. A held `fetched` or an `issued` that is not a
// whole number, and a servers.json that cannot be written, fail the call.
std::optional<json> refresh(bool force = false);

// The path of servers.json in the profile folder.
std::string cache_path();

namespace detail {

// parse, with `public_key` in place of the build's key.
json parse(std::string_view blob, std::string_view public_key);
// Writes `list` as servers.json (indent 2) through the safe writer, making
// the profile folder when it is missing.
void remember(const json& list);

}  // namespace detail
}  // namespace tolmar::endpoints
