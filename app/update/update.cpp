// The update check and the standing of this version.
#include "app/update/update.hpp"

#include <cmath>

#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/log/log.hpp"

namespace tolmar::update {
namespace {

using detail::member_text;

// A missing member and a non-object both read as null, so calls can be nested, as in
// member(member(held, "last"), "url"). The result is a copy.
json member(const json& object, const char* name) {
  return object.is_object() && object.contains(name) ? object[name] : json();
}

long long now_seconds() { return static_cast<long long>(std::floor(clock::now())); }

long long whole_or(const json& value, long long otherwise) {
  return detail::whole(value).value_or(otherwise);
}

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const std::string& p : problems) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// The best manifest so far with where it came from: `name` decides the channel in the answer,
// `server` the download address.
struct Best {
  json manifest;
  paths::MirrorEntry server;
  std::string name;
};

// One pass over `servers`: asks each for the names in turn, adds what failed
// to `problems` and keeps the best manifest in `best`. The first server that
// offers a newer version ends the pass.
void ask_servers(const std::vector<paths::MirrorEntry>& servers,
                 const std::vector<std::string>& names, bool checkin, std::optional<Best>& best,
                 std::vector<std::string>& problems) {
  for (const paths::MirrorEntry& server : servers) {
    const std::string id = server.id.empty() ? "mirror" : server.id;
    const std::string base = detail::without_trailing_slashes(server.url);
    for (const std::string& name : names) {
      try {
        json manifest = open_manifest(detail::ask(base + "/" + name));
        std::optional<detail::Choice> so_far;
        if (best) so_far = detail::Choice(best->manifest, best->name);
        if (detail::better(manifest, name, so_far)) best = Best{std::move(manifest), server, name};
      } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        if (detail::unreachable(failure)) {
          problems.push_back(id + ": did not answer");
          // A server that is out of reach is not asked for the remaining names, which could cost
          // another wait each and repeat the same problem.
          break;
        }
        if (name == MANIFEST && checkin) {
          problems.push_back(id + ": " + detail::said(failure, base, name));
        } else if (name == MANIFEST || !detail::missing(failure)) {
          // Reached for a failure of the main manifest in the first pass, and for the early one
          // only when it is more than absent: a missing early manifest is passed over in silence.
          problems.push_back(id + " " + name + ": " + detail::said(failure, base, name));
        }
      }
    }
    // Tested after all the names of one server, so its early and general manifests are compared
    // before the pass can end.
    if (best && version::newer(member_text(best->manifest, "version"))) return;
  }
}

json offer_of(const Best& best, const std::vector<std::string>& problems) {
  const json& m = best.manifest;
  const json installer = member(m, "installer");
  const std::string offered = member_text(m, "version");
  json answer;
  answer["version"] = m["version"];
  answer["channel"] = best.name == EARLY_MANIFEST ? "early" : "everyone";
  answer["installer"] = detail::installer_name(m);
  answer["url"] = where_to_get_it(m, best.server.url);
  answer["installer_bytes"] = whole_or(member(installer, "bytes"), 0);
  answer["current"] = std::string(version::VERSION);
  answer["newer"] = version::newer(offered);
  answer["notes"] = member_text(m, "notes");
  answer["notes_fa"] = member_text(m, "notes_fa");
  answer["released"] = detail::released(m);
  answer["from"] = best.server.id;
  answer["ok"] = true;
  if (!problems.empty()) answer["problem"] = joined(problems);
  return answer;
}

}  // namespace

json check(bool force, bool at_startup) noexcept {
  try {
    const long long now = now_seconds();
    // This snapshot may be out of date once the servers have answered; remember() reads the record
    // again and repeats the keeping rule against it.
    const json held = detail::state();
    long long window = at_startup ? STARTUP_MINUTES * 60 : CHECK_HOURS * 3600;
    if (force) window = 0;
    const json last = member(held, "last").is_object() ? held["last"] : json::object();
    const std::string last_version = member_text(last, "version");
    // The copy changed since the answer was stored. After an update from 1.4.0 to 1.5.0 the stored
    // offer of 1.5.0 is no longer newer, so the servers are asked again; a stored 1.6.0 still is,
    // and may be replayed.
    if (last.contains("current") && member_text(last, "current") != version::VERSION &&
        !version::newer(last_version.empty() ? "0.0.0" : last_version)) {
      window = 0;
    }
    const bool early = on_early_channel();
    const bool asked_early = detail::truthy(member(held, "asked_early"));
    if (!last.empty() && asked_early != early) window = 0;
    if (!last_version.empty() && member_text(last, "channel") == "early" && !early) window = 0;
    const long long stamp = whole_or(member(held, "checked"), 0);
    // With a stamp of 1000 and the startup window of 15 * 60 = 900 seconds, the stored answer
    // serves until 1899 and the servers are asked from 1900. A stamp in the future, left by a
    // clock set back, does not hold the check off.
    if (window > 0 && stamp <= now && now < stamp + window) {
      json answer = last;
      if (last.contains("version")) {
        answer["newer"] = version::newer(last_version);
        answer["current"] = std::string(version::VERSION);
      }
      answer["checked"] = member(held, "checked");
      answer["cached"] = true;
      return answer;
    }

    std::vector<std::string> problems;
    const std::vector<paths::MirrorEntry> servers = paths::mirror_order();
    const std::vector<std::string> names = manifests_for(early);
    std::optional<Best> best;
    ask_servers(update_order(servers), names, false, best, problems);
    // The check-in servers are asked only when the first pass left no manifest and at least one
    // failure. Both passes add to the same `problems`.
    if (!best && !problems.empty())
      ask_servers(checkin_order(servers), names, true, best, problems);

    if (best) {
      json answer = offer_of(*best, problems);
      if (!problems.empty()) {
        // The servers' own words, cleaned of their addresses, cut for the log.
        log::warn("update", "a mirror served something wrong on the way",
                  {{"said", text::cut(joined(problems), 300)}});
      }
      // `answer` is stored before `checked` and `cached` are added, as those two describe a single
      // reply. `succeeded` is written only here, and standing() measures the check-in window from
      // it.
      json fields = {
          {"checked", now}, {"succeeded", now}, {"last", answer}, {"asked_early", early}};
      detail::remember(
          detail::remember_manifest(std::move(fields), held, best->manifest, best->server.url));
      answer["checked"] = now;
      answer["cached"] = false;
      return answer;
    }

    const std::string problem = problems.empty() ? std::string(NO_MIRROR_SAID) : joined(problems);
    const long long tried = static_cast<long long>(problems.size());
    json known = detail::known_offer(held, early);
    if (!known.empty()) {
      // Leaves `last` and `succeeded` alone: the earlier offer stays on record, the check-in
      // window keeps running, and the new `checked` still throttles the next attempt.
      detail::remember(
          {{"checked", now}, {"asked_early", early}, {"failed_at", now}, {"failure", problem}});
      known["not_now"] = true;
      known["problem"] = problem;
      known["tried"] = tried;
      known["checked"] = now;
      known["cached"] = false;
      return known;
    }
    json answer = {{"ok", false},
                   {"newer", false},
                   {"current", std::string(version::VERSION)},
                   {"problem", problem},
                   {"tried", tried}};
    detail::remember({{"checked", now}, {"last", answer}, {"asked_early", early}});
    answer["checked"] = now;
    answer["cached"] = false;
    return answer;
  } catch (...) {
    // Building the reply can throw as well, and an exception leaving a noexcept function would end
    // the process.
    try {
      return {{"ok", false},
              {"newer", false},
              {"current", std::string(version::VERSION)},
              {"problem", "the update check failed"},
              {"tried", 0},
              {"checked", now_seconds()},
              {"cached", false}};
    } catch (...) {
      return json();
    }
  }
}

json standing() noexcept {
  try {
    const std::string current(version::VERSION);
    const json held = detail::state();
    json manifest = member(held, "manifest");
    if (!manifest.is_object()) manifest = json::object();
    const long long now = now_seconds();
    const long long good = whole_or(member(held, "succeeded"), 0);
    // Without a recorded success nothing is judged, so a new copy is neither blocked nor stale.
    if (good == 0) return {{"state", "ok"}, {"current", current}};

    if (!manifest.empty() && is_blocked(manifest)) {
      std::string url;
      if (held.contains("manifest_from")) {
        url = where_to_get_it(manifest, member_text(held, "manifest_from"));
      }
      // Falls back on the address in the last answer when the manifest gives none.
      if (url.empty()) url = member_text(member(held, "last"), "url");
      return {{"state", "blocked"},
              {"current", current},
              {"version", member_text(manifest, "version")},
              {"url", url}};
    }
    const long long days = whole_or(member(manifest, "checkin_days"), DEFAULT_CHECKIN_DAYS);
    // Seven days are 7 * 86400 = 604800 seconds: exactly that age is still ok, one second more is
    // stale. A success later than the present clock also counts as stale, so setting the clock
    // back before it does not reopen the window.
    if (days > 0 && (good > now || now - good > days * 86400)) {
      return {{"state", "stale"}, {"current", current}, {"days", days}, {"since", good}};
    }
    return {{"state", "ok"}, {"current", current}};
  } catch (...) {
    try {
      return {{"state", "ok"}, {"current", std::string(version::VERSION)}};
    } catch (...) {
      return json::object();
    }
  }
}

}  // namespace tolmar::update
