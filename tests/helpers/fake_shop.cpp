// A fake shop for the page tests, on 127.0.0.1 on a port of the system's
// choice. It prints its base address on the first line of its output (point
// QUORVANT_HOME at it) and stops when its standard input closes.
//
// The challenge board: it keeps a board in memory and answers /v1/challenge
// (make, join, began, post) as the shop does. A test scripts the board's next
// answers with POST /test/script and any of
//   {"kept": false, "why": "full"}  posts are not added, with that reason
//   {"played": true}                joins say this account has played it
//   {"maker": true}                 posted runs carry the maker's mark
//   {"hold": 3}                     every board answer waits this many seconds
// (each value stays until scripted again; {} puts everything back), and reads
// the whole board with GET /test/board.
//
// The account: accounts, sessions (its own qv_session cookies), two-step
// tickets and Google pairings, all in memory, under /v1/account/... A test
// drives it over these control routes:
//   POST /test/account {"username", "password", "email", "totp", "key",
//        "google", "created"}        adds (or replaces) an account; an account
//                                    with "totp" true asks for the code
//                                    "123456" after its password
//   POST /test/answer {"path", "status", "body", "delay", "times"}
//                                    the next `times` requests of the path
//                                    (every one when absent) get that answer
//                                    instead; {"path"} alone puts it back
//   POST /test/sessions {"end": true} ends every session: the next look says
//                                    the account was signed in elsewhere
//   POST /test/tickets {"expire": true}
//                                    every two-step ticket runs out
//   POST /test/google {"outcome": "done" | "name" | "code", "username",
//        "email"}                    how the pairings now waiting end once the
//                                    browser has come back (a claim with a
//                                    proof); "done" and "code" sign in the
//                                    account named, "name" asks for a name
//   POST /test/google {"ready": false} Google sign-in is not offered
//   GET  /test/log                   every /v1/account request so far:
//                                    [{method, path, body}]
// The ways back answer as the shop does: /v1/account/keys (the summary and
// the key rows), keys/new and keys/drop, totp/start, totp/confirm (the code
// "123456") and totp/drop, google/drop and password, each behind the
// account's password when it has one; a Google pairing started with `join`
// attaches Google to the account it ends in. /v1/support answers the support
// chat; both take the square of
//   POST /test/square {"qr": "<svg ...>"}  the QR square every answer carries
// and /v1/support is scripted like the others through /test/answer.
//
//   fake_shop
#include <cctype>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/core/jsonio.hpp"
#include "tests/support/fake_http.hpp"

namespace {

using tolmar::json;
using namespace tolmar::test;

struct Board {
  std::mutex lock;
  json script = json::object();
  std::map<std::string, json> challenges;  // code: {data, runs}
  std::set<std::string> begun;
  int made = 0;
};

HttpReply answer(const json& body, int status = 200) {
  return HttpReply(status, tolmar::jsonio::dump(body), {{"Content-Type", "application/json"}});
}

std::string text_of(const json& body, const char* key) {
  const auto found = body.find(key);
  return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

HttpReply challenge(Board& board, const HttpRequest& request) {
  const json body = tolmar::jsonio::parse(request.body).value_or(json());
  std::lock_guard hold(board.lock);
  HttpReply reply;
  const json& script = board.script;
  if (!body.is_object()) {
    reply = answer({{"error", "That request could not be read."}}, 400);
  } else if (body.contains("make")) {
    char code[8];
    std::snprintf(code, sizeof code, "QV%04d", ++board.made);
    board.challenges[code] = {{"data", text_of(body, "make")}, {"runs", json::array()}};
    reply = answer({{"code", code}});
  } else if (body.contains("join")) {
    const std::string code = text_of(body, "join");
    const auto found = board.challenges.find(code);
    if (found == board.challenges.end()) {
      reply = answer({{"error", "There is no challenge with that code."}}, 404);
    } else {
      const bool played = board.begun.count(code) || script.value("played", false);
      reply = answer({{"data", found->second["data"]}, {"runs", found->second["runs"]}, {"played", played}});
    }
  } else if (body.contains("began")) {
    const std::string code = text_of(body, "began");
    const bool played = board.begun.count(code) > 0;
    board.begun.insert(code);
    reply = answer({{"played", played}});
  } else if (body.contains("post")) {
    const auto found = board.challenges.find(text_of(body, "post"));
    if (found == board.challenges.end()) {
      reply = answer({{"error", "There is no challenge with that code."}}, 404);
    } else if (!script.value("kept", true)) {
      reply = answer({{"runs", found->second["runs"]}, {"kept", false}, {"why", script.value("why", "")}});
    } else {
      json run = {{"who", body.value("who", json(""))}, {"trades", body.value("trades", json::array())},
                  {"at", 1700000000 + board.made}};
      if (script.value("maker", false)) run["maker"] = true;
      found->second["runs"].push_back(run);
      reply = answer({{"runs", found->second["runs"]}, {"kept", true}});
    }
  } else {
    reply = answer({{"error", "The board does not know that."}}, 400);
  }
  reply.delay = script.value("hold", 0.0);
  return reply;
}


// ---- The account --------------------------------------------------------------

constexpr const char* CODE = "123456";

struct Account {
  long long id = 0;
  std::string username, email, password, key;
  bool totp = false, google = false;
  long long created = 1700000000;

  json shown() const {
    return {{"id", id}, {"username", username}, {"email", email}, {"created", created},
            {"has_password", !password.empty()}, {"google", google}};
  }
};

struct Pairing {
  std::string secret;
  bool again = false;
  bool join = false;
  long long account = 0;  // set when the pairing ended signed in
};

struct Scripted {
  int status = 200;
  json body = json::object();
  double delay = 0;
  int times = -1;  // -1: every request
};

struct Shop {
  std::mutex lock;
  std::map<std::string, Account> accounts;  // lower-cased name: account
  std::map<std::string, long long> sessions, tickets;
  std::set<std::string> ended;
  std::map<std::string, Pairing> pairings;
  std::map<std::string, Scripted> answers;
  json google = {{"ready", true}, {"outcome", ""}, {"username", ""}, {"email", ""}};
  json log = json::array();
  long long next_id = 1;
  int made = 0;
  std::string base;
  std::map<long long, json> keys;  // account id: its key rows
  std::map<long long, std::string> totp_secret;  // account id: the secret being set up
  std::string square =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 21 21\"><rect width=\"21\" height=\"21\" fill=\"#fff\"/>"
      "<path d=\"M1 1h7v7H1zM13 1h7v7h-7zM1 13h7v7H1zM10 10h2v2h-2zM14 14h3v3h-3zM10 2h2v3h-2zM2 10h3v2H2z\"/></svg>";
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string cookie_of(const HttpRequest& request) {
  const std::string cookies = request.header("Cookie");
  const std::string name = "qv_session=";
  const std::size_t at = cookies.find(name);
  if (at == std::string::npos) return "";
  const std::size_t end = cookies.find(';', at);
  return cookies.substr(at + name.size(), end == std::string::npos ? std::string::npos : end - at - name.size());
}

Account* by_id(Shop& shop, long long id) {
  for (auto& [name, account] : shop.accounts) {
    if (account.id == id) return &account;
  }
  return nullptr;
}

std::string fresh(Shop& shop, const char* kind) {
  char text[40];
  std::snprintf(text, sizeof text, "%s%06d", kind, ++shop.made);
  return text;
}

// A new session for the account, sent back as the shop's cookie.
HttpReply signed_in(Shop& shop, const Account& account) {
  const std::string token = fresh(shop, "s");
  shop.sessions[token] = account.id;
  HttpReply reply = answer({{"account", account.shown()}});
  reply.headers.emplace_back("Set-Cookie", "qv_session=" + token + "; Path=/; HttpOnly");
  return reply;
}

// The answer of a claim or a naming that signs in: the token in the body.
HttpReply token_for(Shop& shop, const Account& account) {
  const std::string token = fresh(shop, "s");
  shop.sessions[token] = account.id;
  return answer({{"token", token}, {"account", account.shown()}});
}

HttpReply refuse(const std::string& words, int status = 400) { return answer({{"error", words}}, status); }

// The ways back of the account signed in as `me`: its summary and rows.
json ways_of(Shop& shop, const Account& me) {
  json& rows = shop.keys[me.id];
  if (!rows.is_array()) rows = json::array();
  int live = 0;
  for (const json& row : rows) live += row.value("revoked", false) ? 0 : 1;
  const bool none = live == 0 && !me.totp;
  return {{"ways", {{"keys", live}, {"totp", me.totp}, {"google", me.google},
                    {"stranded", none && !me.google}, {"only_google", none && me.google}}},
          {"keys", rows}};
}

std::optional<HttpReply> ways_route(Shop& shop, Account* me, const std::string& path, const json& body) {
  static const std::set<std::string> ROUTES = {
      "/v1/account/keys",        "/v1/account/keys/new", "/v1/account/keys/drop", "/v1/account/totp/start",
      "/v1/account/totp/confirm", "/v1/account/totp/drop", "/v1/account/google/drop", "/v1/account/password"};
  if (!ROUTES.count(path)) return std::nullopt;
  if (!me) return refuse("The account server did not recognise this session.", 401);
  const std::string password = text_of(body, path == "/v1/account/password" ? "old" : "password");
  const bool guarded = path != "/v1/account/keys" && path != "/v1/account/totp/start";
  if (guarded && !me->password.empty() && password != me->password) return refuse("That password is not right.");
  if (path == "/v1/account/keys") return answer(ways_of(shop, *me));
  if (path == "/v1/account/keys/new") {
    json& rows = shop.keys[me->id];
    if (!rows.is_array()) rows = json::array();
    const long long id = static_cast<long long>(rows.size()) + 1;
    char whole[32];
    std::snprintf(whole, sizeof whole, "K%03lldA-BCDE-FG23", id);
    me->key = whole;
    rows.push_back({{"id", id}, {"created", 1710000000 + id * 86400}, {"revoked", false}, {"label", text_of(body, "label")}});
    return answer({{"whole", whole}, {"grouped", whole}, {"qr", shop.square}});
  }
  if (path == "/v1/account/keys/drop") {
    json& rows = shop.keys[me->id];
    if (!rows.is_array()) rows = json::array();
    const auto given = body.find("id");
    const long long id = given != body.end() && given->is_number_integer() ? given->get<long long>() : -1;
    for (json& row : rows) {
      if (row.value("id", 0LL) == id && !row.value("revoked", false)) {
        row["revoked"] = true;
        return answer(ways_of(shop, *me));
      }
    }
    return refuse("There is no such key on this account.");
  }
  if (path == "/v1/account/totp/start") {
    const std::string secret = "JBSWY3DPEHPK3PX" + std::to_string(shop.made++ % 10);
    shop.totp_secret[me->id] = secret;
    return answer({{"secret", secret}, {"qr", shop.square}});
  }
  if (path == "/v1/account/totp/confirm") {
    if (text_of(body, "secret") != shop.totp_secret[me->id]) return refuse("Start the authenticator again.");
    if (text_of(body, "code") != CODE) return refuse("That code is not right. Try the one your authenticator shows now.");
    me->totp = true;
    return answer({{"ways", ways_of(shop, *me)["ways"]}});
  }
  if (path == "/v1/account/totp/drop") {
    me->totp = false;
    return answer({{"ways", ways_of(shop, *me)["ways"]}});
  }
  if (path == "/v1/account/google/drop") {
    me->google = false;
    return answer(json::object());
  }
  me->password = text_of(body, "password");
  return answer(json::object());
}

HttpReply account_route(Shop& shop, const HttpRequest& request) {
  const json body = tolmar::jsonio::parse(request.body).value_or(json::object());
  std::unique_lock hold(shop.lock);
  shop.log.push_back({{"method", request.method}, {"path", request.path}, {"body", body}});
  if (auto scripted = shop.answers.find(request.path); scripted != shop.answers.end()) {
    HttpReply reply = answer(scripted->second.body, scripted->second.status);
    reply.delay = scripted->second.delay;
    if (scripted->second.times > 0 && --scripted->second.times == 0) shop.answers.erase(scripted);
    return reply;
  }
  const std::string& path = request.path;
  const std::string session = cookie_of(request);
  const auto own = shop.sessions.find(session);
  Account* me = own == shop.sessions.end() ? nullptr : by_id(shop, own->second);

  if (path == "/v1/account/me") {
    if (shop.ended.count(session)) return answer({{"elsewhere", true}});
    if (!me) return refuse("The account server did not recognise this session.", 401);
    return answer({{"account", me->shown()}, {"now", 1700000000}});
  }
  if (path == "/v1/account/in") {
    if (body.contains("ticket")) {
      const auto ticket = shop.tickets.find(text_of(body, "ticket"));
      if (ticket == shop.tickets.end()) return refuse("That sign-in took too long. Sign in again.");
      if (text_of(body, "code") != CODE) return refuse("That code is not right. Try the one your authenticator shows now.");
      Account* account = by_id(shop, ticket->second);
      shop.tickets.erase(ticket);
      if (!account) return refuse("That sign-in took too long. Sign in again.");
      return signed_in(shop, *account);
    }
    const std::string name = text_of(body, "username");
    const auto found = shop.accounts.find(lower(name));
    if (found == shop.accounts.end()) return refuse("There is no account called '" + name + "'.");
    if (found->second.password != text_of(body, "password")) return refuse("That password is not right.");
    if (found->second.totp) {
      const std::string ticket = fresh(shop, "t");
      shop.tickets[ticket] = found->second.id;
      return answer({{"code_needed", true}, {"ticket", ticket}, {"minutes", 5}});
    }
    return signed_in(shop, found->second);
  }
  if (path == "/v1/account/new") {
    const std::string name = text_of(body, "username");
    if (name.size() < 3) return refuse("A username needs at least 3 characters.");
    if (shop.accounts.count(lower(name))) return refuse("That username is taken. Try another.");
    if (text_of(body, "password").size() < 8) return refuse("A password needs at least 8 characters.");
    Account account;
    account.id = shop.next_id++;
    account.username = name;
    account.password = text_of(body, "password");
    account.created = 1710000000;
    return signed_in(shop, shop.accounts[lower(name)] = account);
  }
  if (path == "/v1/account/back") {
    const std::string name = text_of(body, "username");
    const auto found = shop.accounts.find(lower(name));
    if (found == shop.accounts.end()) return refuse("There is no account called '" + name + "'.");
    Account& account = found->second;
    const bool by_key = text_of(body, "way") == "key";
    const bool right = by_key ? !account.key.empty() && lower(text_of(body, "key")) == lower(account.key)
                              : account.totp && text_of(body, "code") == CODE;
    if (!right) return refuse(by_key ? "That recovery key does not open this account." : "That code is not right. Try the one your authenticator shows now.");
    account.password = text_of(body, "password");
    return signed_in(shop, account);
  }
  if (path == "/v1/account/out" || path == "/v1/account/out-all") {
    if (path == "/v1/account/out-all" && me) {
      std::erase_if(shop.sessions, [&](const auto& row) { return row.second == me->id; });
    }
    shop.sessions.erase(session);
    return answer(json::object());
  }
  if (path == "/v1/account/google/ready") return answer({{"ready", shop.google.value("ready", true)}});
  if (path == "/v1/account/google/pair") {
    const std::string ref = fresh(shop, "r");
    shop.pairings[ref] = Pairing{fresh(shop, "x"), body.value("again", false), body.value("join", false), 0};
    return answer({{"ref", ref}, {"secret", shop.pairings[ref].secret},
                   {"url", shop.base + "/google/auth?ref=" + ref}, {"minutes", 10}});
  }
  if (path == "/v1/account/google/claim" || path == "/v1/account/google/name") {
    const auto pairing = shop.pairings.find(text_of(body, "ref"));
    if (pairing == shop.pairings.end() || pairing->second.secret != text_of(body, "secret")) {
      return refuse("That sign-in was not started here.");
    }
    const std::string outcome = shop.google.value("outcome", "");
    if (path == "/v1/account/google/name") {
      const std::string name = text_of(body, "username");
      if (name.size() < 3) return refuse("A username needs at least 3 characters.");
      if (shop.accounts.count(lower(name))) return refuse("That username is taken. Try another.");
      Account account;
      account.id = shop.next_id++;
      account.username = name;
      account.email = shop.google.value("email", "");
      account.google = true;
      shop.pairings.erase(pairing);
      return token_for(shop, shop.accounts[lower(name)] = account);
    }
    if (text_of(body, "proof").empty() || outcome.empty()) return answer({{"waiting", true}});
    if (outcome == "name") return answer({{"name_yourself", true}, {"email", shop.google.value("email", "")}});
    const auto found = shop.accounts.find(lower(shop.google.value("username", "")));
    if (found == shop.accounts.end()) return refuse("There is no account with that Google address.");
    if (pairing->second.join) found->second.google = true;
    shop.pairings.erase(pairing);
    if (outcome == "code") {
      const std::string ticket = fresh(shop, "t");
      shop.tickets[ticket] = found->second.id;
      return answer({{"code_needed", true}, {"ticket", ticket}});
    }
    return token_for(shop, found->second);
  }
  if (path == "/v1/support") {
    return answer({{"telegram", "ShopDesk"}, {"url", "https://t.me/ShopDesk"}, {"qr", shop.square}});
  }
  if (std::optional<HttpReply> ways = ways_route(shop, me, path, body)) return *ways;
  return refuse("The account server does not know that.", 404);
}

HttpReply account_control(Shop& shop, const HttpRequest& request) {
  json body = tolmar::jsonio::parse(request.body).value_or(json::object());
  if (!body.is_object()) body = json::object();
  std::lock_guard hold(shop.lock);
  if (request.path == "/test/log") return answer({{"log", shop.log}});
  if (request.path == "/test/account") {
    const std::string name = text_of(body, "username");
    Account account;
    const auto was = shop.accounts.find(lower(name));
    account.id = was == shop.accounts.end() ? shop.next_id++ : was->second.id;
    account.username = name;
    account.email = text_of(body, "email");
    account.password = text_of(body, "password");
    account.key = text_of(body, "key");
    account.totp = body.value("totp", false);
    account.google = body.value("google", false);
    account.created = body.value("created", 1700000000LL);
    shop.accounts[lower(name)] = account;
    return answer(account.shown());
  }
  if (request.path == "/test/answer") {
    const std::string path = text_of(body, "path");
    if (!body.contains("status") && !body.contains("body")) {
      shop.answers.erase(path);
    } else {
      shop.answers[path] = Scripted{body.value("status", 200), body.value("body", json::object()),
                                    body.value("delay", 0.0), body.value("times", -1)};
    }
    return answer({{"path", path}});
  }
  if (request.path == "/test/sessions") {
    if (body.value("end", false)) {
      for (const auto& [token, id] : shop.sessions) shop.ended.insert(token);
      shop.sessions.clear();
    }
    return answer({{"sessions", shop.sessions.size()}});
  }
  if (request.path == "/test/tickets") {
    if (body.value("expire", false)) shop.tickets.clear();
    return answer({{"tickets", shop.tickets.size()}});
  }
  if (request.path == "/test/square") {
    shop.square = text_of(body, "qr");
    return answer({{"qr", shop.square}});
  }
  if (request.path == "/test/google") {
    for (auto it = body.begin(); it != body.end(); ++it) shop.google[it.key()] = it.value();
    return answer(shop.google);
  }
  return refuse("no such control", 404);
}

}  // namespace

int main() {
  Board board;
  FakeHttp shop;
  shop.on("/v1/challenge", [&](const HttpRequest& r) { return challenge(board, r); });
  shop.on("/test/script", [&](const HttpRequest& r) {
    std::lock_guard hold(board.lock);
    board.script = tolmar::jsonio::parse(r.body).value_or(json::object());
    if (!board.script.is_object()) board.script = json::object();
    return answer(board.script);
  });
  shop.on("/test/board", [&](const HttpRequest&) {
    std::lock_guard hold(board.lock);
    json all = json::object();
    for (const auto& [code, one] : board.challenges) all[code] = one;
    return answer({{"challenges", all}, {"begun", json(board.begun)}});
  });
  Shop account;
  account.base = shop.url("");
  shop.otherwise([&](const HttpRequest& r) {
    if (r.path.rfind("/v1/account/", 0) == 0 || r.path == "/v1/support") return account_route(account, r);
    if (r.path.rfind("/test/", 0) == 0) return account_control(account, r);
    if (r.path == "/google/auth") return HttpReply(200, "<!doctype html><title>Google</title>", {{"Content-Type", "text/html"}});
    return refuse("The account server does not know that.", 404);
  });
  std::cout << shop.url("") << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
