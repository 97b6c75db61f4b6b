// The shop client: the one door between this program and the maker's shop.
//
// Every request to the shop, from the account operations and from the
// challenge board alike, goes through `call`. It builds the request, carries
// the session held in the account file, keeps a new session when the shop
// hands one out, reads the answer, and turns every failure of the request
// into one of four refusals, each carrying a sentence for the user. The
// shop's own words reach the user unchanged.
//
// Each call is exactly one request: no retry, redirects never followed, the
// machine's own proxy environment, TLS verified against the program's trust
// roots. The time limit bounds the whole exchange, connecting included: a
// shop that answers a byte at a time is cut off at it like a silent one.
//
// The shop's address is the build setting TOLMAR_SHOP; a copy run from the
// source tree takes QUORVANT_HOME in its place when that is set. Either must
// be https://, or http:// to a loopback host, or it names no shop. With no
// shop named, `call` sends nothing and raises Offline with NO_SHOP.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/core/errors.hpp"
#include "app/core/jsonio.hpp"

namespace tolmar::account {

// ---- Limits --------------------------------------------------------------

// Requests a person started and is watching (signing in, the board).
inline constexpr int TIMEOUT = 25;
// Requests the program makes by itself while a window opens or redraws.
inline constexpr int LOOK_TIMEOUT = 6;
// How long after a status look that reached nothing the status is answered
// from memory without asking again.
inline constexpr double UNREACHABLE_FOR = 10.0;
// The most bytes of an answer's body that are read.
inline constexpr std::size_t MOST_BODY = 16u * 1024u * 1024u;
// The deepest nesting of an answer that is read.
inline constexpr int MOST_DEPTH = 64;
// The most values a JSON answer may build as it is read. The shop answers
// an account, its keys, its support or a pairing in a few dozen values;
// this takes a list of a thousand keys sixty times over, and holds what an
// answer of empty lists or zeros takes to some 4 MB.
inline constexpr std::size_t MOST_VALUES = 1u << 16;

// ---- Sentences -----------------------------------------------------------

inline constexpr std::string_view CANNOT_REACH =
    "Could not reach the account server. Check the connection and try again.";
inline constexpr std::string_view UNREADABLE =
    "The account server's answer could not be read. Try again in a moment.";
// Offline's sentence when this copy names no shop. It begins like
// CANNOT_REACH, so the page treats it as an outage and keeps what was typed.
inline constexpr std::string_view NO_SHOP =
    "Could not reach the account server: this copy of Tolmar has no address for it.";

// ---- Refusals ------------------------------------------------------------
// Each keeps its own name in the event log, so a session the shop declares
// over, a route it does not know and a shop that did not answer stay apart.

// The shop answered 401 or 403 with its own words: this session is over.
class Unauthorised : public Refusal {
 public:
  explicit Unauthorised(const std::string& sentence) : Refusal("Unauthorised", sentence, true) {}
};

// The shop answered 404: it does not have this route (yet).
class NoSuchRoute : public Refusal {
 public:
  explicit NoSuchRoute(const std::string& sentence) : Refusal("NoSuchRoute", sentence, true) {}
};

// Nothing answered: no network, the name not found, the connection refused
// or reset, a TLS failure, the time limit passed, an exchange cut short, or
// no shop named. Says nothing about the session.
class Offline : public Refusal {
 public:
  explicit Offline(const std::string& sentence = std::string(CANNOT_REACH))
      : Refusal("Offline", sentence, true) {}
};

// ---- The call ------------------------------------------------------------

// One request to the shop at home() + path (path begins with "/").
// - `body` given (an empty object included): a POST of its JSON text with
//   Content-Type application/json; none: a GET. A non-empty `method` takes
//   the place of the one the body chooses.
// - `timeout` in whole seconds, the most the whole call takes; 0 means TIMEOUT.
// Answers the answer's JSON object (an empty body is the empty object).
// Raises Unauthorised, NoSuchRoute, Offline, a plain Refusal (the shop's
// words, "the server refused that (<status>)", or UNREADABLE), or the
// account file's write error when a new session could not be kept.
json call(std::string_view path, const std::optional<json>& body = std::nullopt,
          int timeout = 0, std::string_view method = "");

// As `call`, but answers the body's bytes as they came, unread.
std::string call_raw(std::string_view path, const std::optional<json>& body = std::nullopt,
                     int timeout = 0, std::string_view method = "");

// The shop's base address in use, worked out once; empty when none is named.
std::string home();

// When nothing last answered a status look (wall-clock seconds), 0 when the
// shop has answered since. `reachable` clears it; `unreachable` stamps now.
double unreachable_at();
void reachable();
void unreachable();

// Whether `address` may name the shop: https:// with a host, or http:// to a
// loopback host (127.0.0.1, localhost, [::1]); no user part, no blanks or
// control characters.
bool fit_address(std::string_view address);

namespace detail {

// The build setting TOLMAR_SHOP, as the build wrote it.
std::string_view built_in_home() noexcept;
// The base address a copy uses: in a built copy the built-in one whatever the
// environment says, else `env` (QUORVANT_HOME) when given and not empty, else
// the built-in one; empty when the chosen address is not fit.
std::string home_for(bool frozen, const std::optional<std::string>& env, std::string_view built);
// Works home() out again from the environment (tests point it at their fakes).
void rework_home();
// The time limit, in seconds, of the last request this thread made.
double last_limit();
// Caps every limit at `seconds` (tests shorten waits); nullopt lifts the cap.
void cap_limits(std::optional<double> seconds);
// Whether `text` nests arrays and objects deeper than `most` levels.
bool nests_deeper(std::string_view text, int most);

}  // namespace detail
}  // namespace tolmar::account
