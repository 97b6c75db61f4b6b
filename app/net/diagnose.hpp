// The connection test: one probe of each outside service the downloads talk
// to, run on a background thread, four probes at once, each a single request
// of the network client with an 8 s limit; the page starts it with POST
// /api/diagnose and polls GET /api/diagnose for the results and the verdict.
//
// The probe list, in this order:
// - "histdata": the HistData site, its front page;
// - "dukascopy": the Dukascopy datafeed, one small hour file of a past day;
// - "binance": the Binance public archive, the checksum of one monthly file;
// - "mirror": the history server in use, its listing index.json (only when
//   one is known; see set_history_server).
//
// Each result: {`id`, `name`, `url`, `ok`, `state`, `status`, `ms`, `error`}.
// `state` is "ok" (the service answered: a success, or 404 for a file it does
// not hold), "blocked" (refused with 403 or 451), "unreachable" (nothing
// answered) or "failed" (any other failure); `status` is the HTTP status, 0
// when none came; `ms` the time the probe took; `error` a short text, "" when
// ok. The verdict is one of the sentences below.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/jsonio.hpp"

namespace tolmar::server {

inline constexpr double PROBE_TIMEOUT = 8;
inline constexpr int PROBES_AT_ONCE = 4;

inline constexpr std::string_view VERDICT_ALL_OK = "Every source answered. Downloads should work.";
inline constexpr std::string_view VERDICT_BLOCKED =
    "A source refused the connection, usually because of where this computer is. Setting a "
    "proxy in the settings may help.";
inline constexpr std::string_view VERDICT_NOTHING =
    "Nothing answered. This computer seems to be offline, or a firewall is stopping Tolmar. "
    "Check the internet connection and try again.";
inline constexpr std::string_view VERDICT_NOTHING_THROUGH_PROXY =
    "Nothing answered through the proxy. Check that the proxy program is running and that its "
    "address is right, or clear the proxy in the settings.";
inline constexpr std::string_view VERDICT_SOME_FAILED =
    "Some sources did not answer. Downloads from them will fail until they can be reached; the "
    "others work.";

// The connection test's state: the finished results in probe-list order,
// the verdict ("" until the end), the start in unix seconds (0 before any run).
struct DiagnoseState {
  bool running = false;
  json results = json::array();
  std::string verdict;
  std::int64_t started = 0;
};

// One probe: its id, the name shown, the address asked.
struct Probe {
  std::string id, name, url;
};

// The state {running, results, verdict, started} plus `proxy` (the proxy in
// force, credentials hidden; "" for the machine's own settings) and `total`
// (the number of probes of the run, or of the list before any run).
json diagnose_state();

// Starts a run unless one is going, and answers the state right after:
// {running, results, verdict, started}. A run already going is answered as
// it stands and nothing starts.
json start_diagnose();

// The probe list as a run would take it now.
std::vector<Probe> diagnose_probes();

// Where the history server's address comes from (its base, without a
// trailing "/"; empty when none is known). Until this is called, none is.
void set_history_server(std::function<std::string()> source);

namespace detail {

// The result of asking `probe` once.
json probe_result(const Probe& probe);
// The verdict sentence of a run's results; `through_proxy` when a proxy was in force.
std::string verdict_of(const json& results, bool through_proxy);
// Puts `probes` in place of the real list (tests point it at their fakes);
// nullopt puts the real one back.
void use_probes(std::optional<std::vector<Probe>> probes);
// Forgets the last run (a run still going is left alone); for tests.
void forget_run();

}  // namespace detail
}  // namespace tolmar::server
