// A fake shop for the page tests, on 127.0.0.1 on a port of the system's
// choice: it keeps a challenge board in memory and answers /v1/challenge
// (make, join, began, post) as the shop does. It prints its base address on
// the first line of its output (point QUORVANT_HOME at it) and stops when
// its standard input closes.
//
// A test scripts the board's next answers with POST /test/script and any of
//   {"kept": false, "why": "full"}  posts are not added, with that reason
//   {"played": true}                joins say this account has played it
//   {"maker": true}                 posted runs carry the maker's mark
//   {"hold": 3}                     every board answer waits this many seconds
// (each value stays until scripted again; {} puts everything back), and reads
// the whole board with GET /test/board.
//
//   fake_shop
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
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
  std::cout << shop.url("") << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}
