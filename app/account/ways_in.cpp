/*
 * Signs people in and out by posting to the shop's account routes and then reporting a fresh
 * status. Each way in ends in `came_in`, which stores the returned account and looks again; the
 * session itself was already kept inside `call`. A sign-in that needs a code takes two steps,
 * joined by a ticket held in memory under the folded user name. The ticket map is shared by all
 * threads, and each access takes its lock for that one operation only.
 */
#include <map>
#include <mutex>

#include "app/account/account.hpp"
#include "app/account/file.hpp"
#include "app/core/text.hpp"

namespace tolmar::account {
namespace {

struct Tickets {
  std::mutex lock;
  std::map<std::string, std::string> held;
};

Tickets& tickets() {
  static Tickets& t = *new Tickets();
  return t;
}

std::string trimmed(const json& value) { return text::trim(as_text(value)); }

// The common end of every way in: the answer's account kept, a fresh look.
json came_in(const json& answer) {
  // The account is stored before the look, so if that look cannot reach the shop, the unchecked
  // answer can still show who signed in.
  signed_in_as(answer);
  return arrive(status());
}

json sign_out_at(std::string_view path) {
  try {
    // The empty object makes this a POST. Offline and other refusals leave before `forget`, so the
    // local session stays and signing out can be tried again.
    call(path, json::object());
  } catch (const Unauthorised&) {
    // The session was over at the shop already.
  } catch (const Offline&) {
    throw Offline(std::string(OFFLINE_SIGN_OUT));
  }
  forget();
  return json{{"signed_in", false}, {"home", home()}};
}

}  // namespace

void hold_ticket(const std::string& folded, const std::string& ticket) {
  Tickets& t = tickets();
  std::lock_guard hold(t.lock);
  t.held[folded] = ticket;
}

// Answers a copy, so the result stays valid after another thread replaces or drops the ticket.
std::optional<std::string> ticket_of(const std::string& folded) {
  Tickets& t = tickets();
  std::lock_guard hold(t.lock);
  auto at = t.held.find(folded);
  if (at == t.held.end()) return std::nullopt;
  return at->second;
}

void drop_ticket(const std::string& folded) {
  Tickets& t = tickets();
  std::lock_guard hold(t.lock);
  t.held.erase(folded);
}

void clear_tickets() {
  Tickets& t = tickets();
  std::lock_guard hold(t.lock);
  t.held.clear();
}

json sign_in(const json& username, const json& password, const json& code) {
  // A code without a password is the second step of a sign-in, so it goes on with the held ticket.
  if (!as_text(code).empty() && as_text(password).empty()) return sign_in_code(code, username);
  const json answer = call("/v1/account/in", json{{"username", username},
                                                  {"password", password},
                                                  {"code", trimmed(code)},
                                                  {"two_step", true}});
  const std::string folded = fold_name(username);
  if (auto needed = answer.find("code_needed"); needed != answer.end() && detail::truthy(*needed)) {
    auto ticket = answer.find("ticket");
    // Held under the folded name, so " Anna " and "anna" share one ticket. A missing ticket is
    // stored as empty, which replaces an older one and makes `sign_in_code` throw HALF_GONE.
    hold_ticket(folded, ticket == answer.end() ? "" : as_text(*ticket));
    auto minutes = answer.find("minutes");
    return json{{"code_needed", true}, {"minutes", minutes == answer.end() ? json(5) : *minutes}};
  }
  drop_ticket(folded);
  return came_in(answer);
}

json sign_in_code(const json& code, const json& username) {
  const std::string folded = fold_name(username);
  const auto own = ticket_of(folded);
  // A name without a usable ticket falls back to the empty key, where a first step with a blank
  // name left its ticket. The request then carries no "username".
  const std::string key = own && !own->empty() ? folded : "";
  const auto ticket = ticket_of(key);
  if (!ticket || ticket->empty()) throw Refusal(std::string(HALF_GONE));
  json body{{"ticket", *ticket}, {"code", trimmed(code)}, {"two_step", true}};
  if (!key.empty()) body["username"] = folded;
  const json answer = call("/v1/account/in", body);
  // Dropped only after the call succeeds, so a refused code leaves the ticket in place for another
  // try.
  drop_ticket(key);
  return came_in(answer);
}

json sign_up(const json& username, const json& password) {
  return came_in(call("/v1/account/new", json{{"username", username}, {"password", password}}));
}

json back_with_key(const json& username, const json& key, const json& password) {
  return came_in(call("/v1/account/back", json{{"way", "key"},
                                               {"username", username},
                                               {"key", key},
                                               {"password", password}}));
}

json back_with_code(const json& username, const json& code, const json& password) {
  return came_in(call("/v1/account/back", json{{"way", "totp"},
                                               {"username", username},
                                               {"code", code},
                                               {"password", password}}));
}

json change_password(const json& old_password, const json& new_password) {
  // The answer's JSON is not used. A refusal throws before the look, and a new session handed out
  // with the answer is already stored when `status` reads the file.
  call("/v1/account/password", json{{"old", old_password}, {"password", new_password}});
  return status();
}

json sign_out() { return sign_out_at("/v1/account/out"); }
json sign_out_everywhere() { return sign_out_at("/v1/account/out-all"); }

}  // namespace tolmar::account
