// The shop account's route, /api/account: a GET answers who is signed in
// here; a POST names one action in its `do` and answers what the account
// operation returns. And the page the system browser comes back to after a
// Google sign-in, /google-done.
//
// Fields are read by name and passed on as the JSON values they came as;
// the operations do what normalising they need. Refusals rise to the
// pipeline, which answers them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/account/account.hpp"
#include "app/core/text.hpp"
#include "app/desktop/apps.hpp"
#include "app/mirror/offer.hpp"
#include "app/profile/settings.hpp"
#include "app/routes/routes.hpp"

namespace tolmar::server {
namespace {

// `key` of the body, or `fallback` when it is missing.
json field(const json& body, std::string_view key, const json& fallback = "") {
  auto at = body.find(key);
  return at == body.end() ? fallback : *at;
}

struct Action {
  std::string_view word;
  // Whether the action can change who is signed in here: the offer of the
  // history servers is then made stale first, whatever the action's outcome.
  bool changes_who;
  std::function<json(Call&, const json& body)> run;
};

const std::vector<Action>& actions() {
  static const std::vector<Action>& table = *new std::vector<Action>{
      {"in", true,
       [](Call&, const json& b) {
         return account::sign_in(field(b, "username"), field(b, "password"), field(b, "code"));
       }},
      {"up", true,
       [](Call&, const json& b) { return account::sign_up(field(b, "username"), field(b, "password")); }},
      {"back-key", true,
       [](Call&, const json& b) {
         return account::back_with_key(field(b, "username"), field(b, "key"), field(b, "password"));
       }},
      {"back-code", true,
       [](Call&, const json& b) {
         return account::back_with_code(field(b, "username"), field(b, "code"), field(b, "password"));
       }},
      {"ways", false, [](Call&, const json&) { return account::ways_back(); }},
      {"key-new", false,
       [](Call&, const json& b) { return account::make_key(field(b, "label"), field(b, "password")); }},
      {"key-save", false,
       [](Call&, const json& b) {
         return account::save_key(field(b, "username"), field(b, "key"), field(b, "qr"),
                                  field(b, "words", nullptr));
       }},
      {"key-drop", false,
       [](Call&, const json& b) { return account::drop_key(field(b, "id", 0), field(b, "password")); }},
      {"totp-start", false, [](Call&, const json&) { return account::start_authenticator(); }},
      {"totp-confirm", false,
       [](Call&, const json& b) {
         return account::confirm_authenticator(field(b, "secret"), field(b, "code"), field(b, "password"));
       }},
      {"totp-drop", false,
       [](Call&, const json& b) { return account::drop_authenticator(field(b, "password")); }},
      {"google-ready", false,
       [](Call&, const json&) { return json{{"ready", account::google_ready()}}; }},
      {"google-start", false,
       [](Call& c, const json& b) {
         // The port is the one this server listens on, never the body's.
         return account::google_start(truthy(field(b, "join", false)), c.handler.server_address().port,
                                      field(b, "password"), truthy(field(b, "again", false)));
       }},
      {"google-poll", true, [](Call&, const json&) { return account::google_poll(); }},
      {"google-name", true,
       [](Call&, const json& b) { return account::google_name(field(b, "username")); }},
      {"google-cancel", false, [](Call&, const json&) { return account::google_cancel(); }},
      {"google-drop", false,
       [](Call&, const json& b) { return account::google_drop(field(b, "password")); }},
      {"out", true, [](Call&, const json&) { return account::sign_out(); }},
      {"out-all", true, [](Call&, const json&) { return account::sign_out_everywhere(); }},
      {"password", false,
       [](Call&, const json& b) {
         return account::change_password(field(b, "old"), field(b, "password"));
       }},
      {"support", false,
       [](Call&, const json&) {
         const json found = account::support();
         json out = json::object();
         for (auto it = found.begin(); it != found.end(); ++it) out[it.key()] = it.value();
         const json present = apps::present();
         auto telegram = present.find("telegram");
         out["telegram_app"] = telegram != present.end() && telegram->is_boolean() && telegram->get<bool>();
         return out;
       }},
      {"support-open", false,
       [](Call&, const json&) { return apps::open_telegram_chat(account::support_name_now()); }},
  };
  return table;
}

void post_account(Call& c) {
  // A body that is not an object is refused here, before anything happens.
  const json body = c.handler.body();
  const json word = field(body, "do");
  const Action* chosen = nullptr;
  if (word.is_string()) {
    for (const Action& a : actions()) {
      if (a.word == word.get_ref<const std::string&>()) {
        chosen = &a;
        break;
      }
    }
  }
  if (chosen && chosen->changes_who) reset_available();
  if (!chosen) throw Refusal("nothing to do");
  c.handler.json(chosen->run(c, body));
}

// ---- The return page --------------------------------------------------------

constexpr std::string_view PAGE_HEAD_EN = "<!doctype html><html lang=en dir=ltr>";
constexpr std::string_view PAGE_HEAD_FA = "<!doctype html><html lang=fa dir=rtl>";
constexpr std::string_view PAGE_TOP =
    "<meta charset=\"utf-8\"><title>Tolmar</title>"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<body style=\"background:#0e1116;color:#e6e6e6;font:16px/1.7 system-ui,sans-serif;"
    "display:grid;place-items:center;min-height:100vh;margin:0;padding:24px\">"
    "<div style=\"max-width:26rem;text-align:center\"><h1 style=\"font-size:1.3rem\">";

// The heading and the message, by language and outcome. These texts are the
// whole page: nothing of the request is ever written into it.
struct Words {
  const char* heading;
  const char* taken;
  const char* not_ours;
};
constexpr Words WORDS_EN = {
    "Tolmar", "Go back to Tolmar: the sign-in is finishing. You can close this page.",
    "This sign-in was not started by the Tolmar running now. If it was yours, start it again in "
    "Tolmar."};
constexpr Words WORDS_FA = {
    "تولمار", "برگرد به تولمار؛ ورود داره تموم میشه. این صفحه رو میتونی ببندی.",
    "این ورود رو تولماری که الان بازه شروع نکرده. اگه مال خودت بود، دوباره از تولمار شروع کن."};

// The query's parameters, form-decoded, each name's first value (an empty
// value stays empty).
Query form_values(std::string_view target) {
  Query q;
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return q;
  std::string_view query = target.substr(mark + 1);
  query = query.substr(0, query.find('#'));
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      const std::string_view name = pair.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
      q.add(detail::form_decode(name), detail::form_decode(value));
    }
    start = end + 1;
  }
  return q;
}

}  // namespace

std::string detail::return_page(std::string_view language, bool taken) {
  const bool english = language == "en";
  const Words& w = english ? WORDS_EN : WORDS_FA;
  std::string page(english ? PAGE_HEAD_EN : PAGE_HEAD_FA);
  page += PAGE_TOP;
  page += w.heading;
  page += "</h1><p>";
  page += taken ? w.taken : w.not_ours;
  page += "</p></div>";
  return page;
}

bool detail::is_return_page(std::string_view target, const std::optional<std::string>& host) {
  if (target.substr(0, target.find('?')) != "/google-done") return false;
  std::string name = host.value_or("");
  if (const std::size_t colon = name.rfind(':'); colon != std::string::npos) name.resize(colon);
  while (!name.empty() && (name.front() == '[' || name.front() == ']')) name.erase(0, 1);
  while (!name.empty() && (name.back() == '[' || name.back() == ']')) name.pop_back();
  name = text::lower(name);
  for (std::string_view local : Handler::LOCAL_NAMES) {
    if (name == local) return true;
  }
  return false;
}

void came_back_from_google(Handler& h) {
  // No body is read, so the connection cannot be trusted with another request.
  h.set_close_connection(true);
  const Query q = form_values(h.target());
  const bool taken = account::google_came_back(q.get("ref"), q.get("proof"));
  h.send(200, detail::return_page(paths::language(), taken), "text/html; charset=utf-8");
}

void add_account_routes() {
  add_route(Group::Account, 0, "account", Methods::Get,
            [](Call& c) { c.handler.json(account::status()); });
  add_route(Group::Account, 1, "account", Methods::Post, post_account);
}

}  // namespace tolmar::server
