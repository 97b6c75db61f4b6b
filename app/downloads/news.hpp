// The economic news calendar: a small JSON file the history servers publish
// beside the history, held in the data root so that a copy with no
// connection still has yesterday's, refreshed at start-up and checked
// hourly. Nothing depends on it: a refresh reports its failures and never
// raises them for a server's sake, and a failed one leaves the held copy as
// it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"
#include "app/mirror/servers.hpp"

namespace tolmar::news {

inline constexpr std::string_view NAME = "news.json";
inline constexpr double STALE_AFTER = 4 * 3600;  // a held file this old is refreshed
inline constexpr double CHECK_EVERY = 3600;      // the pause of the background check
// The largest calendar taken, kept or served. A real one lists the
// high-impact releases of some twenty-five years: a few thousand events of
// about 80 bytes, under half a megabyte and 50,000 values. These take eight
// times those bytes and ten times those values; a calendar past either is
// that server's problem, TOO_LARGE, and the held one stays.
inline constexpr std::uint64_t MOST_BYTES = 4u << 20;
inline constexpr std::size_t MOST_VALUES = 1u << 19;
inline constexpr std::string_view TOO_LARGE = "that is far too large to be a calendar";

// The held file's path: NAME in the data root.
std::string path();
// The held file when it is an object whose "events" is a list, else
// {"events": []}. Never throws for a missing or unreadable file, nor for
// one larger than MOST_BYTES, which is not read.
json held();
// The held file's bytes as the page is sent them, kept in memory and read
// again only when the file is replaced or changed; nullptr when there is no
// file, it cannot be read, or it is larger than MOST_BYTES.
std::shared_ptr<const std::string> served();
// Seconds since the held file was last written, by the program's clock;
// infinity when there is no file.
double age();
// Fetches the calendar from the history servers in their trying order and
// stores the first one that is a calendar within MOST_BYTES and
// MOST_VALUES, byte for byte, when `force` or the held file is at least
// STALE_AFTER old. Answers
//   {"ok": true, "fetched": false, "reason": "recent enough"}
//   {"ok": true, "fetched": true, "events": n, "from": the server's id}
//   {"ok": false, "fetched": false, "problem": the first server's problem}
json refresh(bool force = false);
// Starts the hourly check on a thread of its own and returns at once.
void keep_current();
// Ends the hourly check (its pause ends at once) and waits for it.
void stop_checking();

namespace detail {
// The servers a refresh asks; nullptr puts paths::mirror_order back.
void set_servers(std::function<std::vector<paths::MirrorEntry>()> servers);
// How the hourly check waits: it answers false when the check is to end.
// nullptr puts back the wait on the real clock that its stop token ends.
void set_pause(std::function<bool(std::stop_token, double)> pause);
}  // namespace detail

}  // namespace tolmar::news
