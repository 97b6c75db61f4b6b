// The challenge routes (files and the shop's board) and the prop presets.
#include "app/challenges/board.hpp"
#include "app/challenges/challenge.hpp"
#include "app/challenges/prop.hpp"
#include "app/core/errors.hpp"
#include "app/routes/routes.hpp"

namespace tolmar::server {
namespace {

// `began` as the board's code: values that count as false are the empty
// text, a text stays, a number is its decimal text, anything else its JSON.
std::string code_text(const json& value) {
  if (!truthy(value)) return "";
  if (value.is_string()) return value.get<std::string>();
  return jsonio::dump(value);
}

void challenge_file(Call& c) {
  const json body = c.handler.body();
  // The key's presence decides, whatever its value.
  if (const auto open = body.find("open"); open != body.end()) {
    c.handler.json(challenge::open_(*open));
    return;
  }
  json answer = json::object();
  answer["data"] = challenge::make(body);
  answer["suffix"] = std::string(challenge::SUFFIX);
  c.handler.json(answer);
}

void challenge_code(Call& c) {
  const json body = c.handler.body();
  if (const auto join = body.find("join"); join != body.end()) {
    c.handler.json(board::join(*join));
  } else if (const auto post = body.find("post"); post != body.end()) {
    const auto who = body.find("who");
    const auto trades = body.find("trades");
    const auto begun = body.find("begun");
    c.handler.json(board::post(*post, who == body.end() ? json() : *who,
                               trades == body.end() || !truthy(*trades) ? json::array() : *trades,
                               begun != body.end() && begun->is_boolean() && begun->get<bool>()));
  } else if (const auto began = body.find("began"); began != body.end()) {
    c.handler.json(board::began(code_text(*began)));
  } else {
    c.handler.json(board::create(body));
  }
}

}  // namespace

void add_challenge_routes() {
  add_route(Group::Sessions, CHALLENGE_RANK, "challenge", Methods::Post, challenge_file);
  add_route(Group::Sessions, CHALLENGE_RANK, "challenge/code", Methods::Post, challenge_code);
  // After the two connection-test branches.
  add_route(Group::Diagnose, 10, "props", Methods::Any, [](Call& c) { c.handler.json(prop::presets()); });
}

}  // namespace tolmar::server
