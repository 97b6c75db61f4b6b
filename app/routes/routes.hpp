// The request pipeline and the dispatch of every /api/ path.
//
// A request that the HTTP layer has read goes through `route`: the door
// (this machine and the program's own page only), the window key for /api/
// and /custom/, the whole body, then the count in flight and the dispatch:
// /api/ paths to the chain of routes, every other path to the page's files
// (app/server/web.hpp).
// Routes refuse by throwing one of the program's error kinds; the pipeline
// turns each kind into its one answer.
//
// The chain is filled by each subsystem's own module: it adds its branches
// to its group, and the groups stand in a fixed order, so the order of the
// whole chain never depends on which module registered first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/jsonio.hpp"
#include "app/server/server.hpp"

namespace tolmar::server {

// The groups of the chain, in chain order.
enum class Group {
  Log,          // event log and fault reports
  Market,       // instruments, bars, meta, funding, rates, ticks
  Download,     // download jobs and the heartbeat
  Mirror,       // history servers
  Indicators,   // the user's indicator modules
  Diagnose,     // connection test and prop presets
  Account,      // the shop account
  Update,       // self-update
  Config,       // the settings
  Shots,        // screenshots and share cards
  Documents,    // the page's documents and preferences
  Folders,      // folders and screenshot files
  Mt5,          // the MetaTrader export and chat apps
  Sessions,     // saved sessions, challenges, the journal
};

// Ranks within Group::Sessions: saving a run comes first, the challenge
// routes after it, then the journal, the list and the runs by name.
inline constexpr int SESSION_SAVE_RANK = 0;
inline constexpr int CHALLENGE_RANK = 10;
inline constexpr int SESSION_READ_RANK = 20;

// Which requests a branch takes: POST only, GET (and HEAD) only, or any.
enum class Methods { Post, Get, Any };

// One request as a route sees it.
struct Call {
  Handler& handler;
  const std::string& method;  // "GET" (HEAD too) or "POST"
  const std::string& route;   // the decoded path after "/api/"
  const Query& q;
  std::string rest;           // what follows the prefix of a prefix branch
};
using Route = std::function<void(Call&)>;

// Adds a branch for the route `path` to `group`. Within a group branches
// stand by `rank`, then in the order they were added. A `prefix` branch takes
// every route that begins with `path` and stands after the exact branches
// of its rank.
void add_route(Group group, int rank, std::string path, Methods methods, Route route,
               bool prefix = false);

// Gives POST `path` (exact, after "/api/") a largest body of its own, below
// Handler::MAX_BODY: a longer Content-Length is refused with `sentence` (as
// the route itself refuses a body over its limit) before a byte is read.
void limit_body(std::string path, std::size_t most, std::string sentence);

// Puts every subsystem's branches in the chain (once), fills in the
// subsystems' start-up chores and installs the pipeline in the server.
void install_routes();

// The pipeline of one request.
void route(Handler& h, const std::string& method);

// The dispatch: runs the first branch that takes the request; a route that
// nothing takes is NotFound.
void api(Handler& h, const std::string& method, const std::string& route, const Query& q);

// Values are true but for false, null, zero, the empty text, the empty list
// and the empty object.
bool truthy(const json& value);

// The query value `key` as a whole decimal number (blanks around it
// allowed), or nothing when the query lacks it; a Refusal naming the value
// when it is no whole number. Past 18 digits it is held at plus or minus
// 10^18, so every clamp and range check still handles it.
std::optional<std::int64_t> whole(const Query& q, std::string_view key);

// A body's value as a whole number: 0 for what is not `truthy`, 1 for true,
// a number cut toward zero, a text as `whole` reads it; anything else (a
// list, an object) is a Refusal naming the value. Held at plus or minus 10^18.
std::int64_t whole_value(const json& value);

// The groups' own registrations, called by install_routes.
void add_log_routes();
void add_heartbeat_routes();
void add_download_routes();
void add_diagnose_routes();
void add_config_routes();
void add_shot_routes();
void add_market_routes();
void add_tick_routes();
void add_document_routes();
void add_indicator_routes();
void add_folder_routes();
void add_app_routes();
void add_mt5_routes();
void add_mirror_routes();
void add_update_routes();
void add_session_routes();
void add_challenge_routes();
void add_account_routes();

// The page the system browser comes back to after a Google sign-in: hands
// the query's `ref` and `proof` to the pairing this copy started and answers
// a fixed page in the program's language. Reads no body, sets no cookie, and
// closes the connection after its answer.
void came_back_from_google(Handler& h);

namespace detail {

// The door: whether a request may come in, from its Host, Sec-Fetch-Site
// and Origin headers and the port this server is bound to.
bool asked_from_here(const std::optional<std::string>& host,
                     const std::optional<std::string>& fetch_site,
                     const std::optional<std::string>& origin, int port);

// Whether a request is a browser window opening the page itself ("/") from
// a local Host: the launch page, a file on this machine, takes the browser
// on with a navigation the browser calls cross-site. The page holds nothing
// of this run (the key stays in the address's fragment, which is never
// sent), and everything the page then asks comes through the door as its own.
bool opens_the_page(const std::string& method, std::string_view target,
                    const std::optional<std::string>& host,
                    const std::optional<std::string>& fetch_mode,
                    const std::optional<std::string>& fetch_dest);

// A request target split: the percent-decoded path (a ";" in its last
// segment ends it) and the query with each key's first non-empty value.
struct Target {
  std::string path;
  Query q;
};
Target split_target(std::string_view target);

// The settings answer of /api/config.
json config_payload();

// The answer of /api/rate: what one unit of `quote` was worth in US dollars
// as the UTC day holding `at` began, from the stored minutes of its pair.
json rate(std::string_view quote, std::int64_t at);

// Form-decodes `s`: percent escapes as UTF-8 (a broken sequence becomes
// U+FFFD) and "+" as a blank.
std::string form_decode(std::string_view s);

// Whether a request for `target` with the Host header `host` is the return
// page's: the path, undecoded and without its query, exactly "/google-done",
// and the Host's name (the port cut at the last ":", brackets stripped, any
// case) one of Handler::LOCAL_NAMES.
bool is_return_page(std::string_view target, const std::optional<std::string>& host);
// The return page's bytes: Persian unless `language` is "en"; the first
// text when a pairing took the proof, else the second.
std::string return_page(std::string_view language, bool taken);

// Drops every branch (between tests).
void clear_routes();

}  // namespace detail
}  // namespace tolmar::server
