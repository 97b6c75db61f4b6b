// The routes of the user's indicator modules: the listing, and adding,
// saving, removing and showing them. Every file operation and refusal is the
// module store's; these routes pick the operation and pass its answer on.
#include "app/core/errors.hpp"
#include "app/indicators/custom.hpp"
#include "app/routes/routes.hpp"

namespace tolmar::server {
namespace {

// A name as the body has it: text, else the store's unreadable sentence.
std::string name_of(const json& value) {
  if (!value.is_string()) throw Refusal("That was not readable.");
  return value.get<std::string>();
}

const json& member(const json& body, const char* key) {
  static const json none;
  const auto it = body.find(key);
  return it == body.end() ? none : *it;
}

}  // namespace

void add_indicator_routes() {
  add_route(Group::Indicators, 0, "indicators", Methods::Post, [](Call& c) {
    const json body = c.handler.body();
    // The first true action decides; the others are not looked at.
    if (const json& source = member(body, "add"); truthy(source)) {
      c.handler.json(custom::add(source.is_string() ? source.get<std::string>() : jsonio::dump(source)));
    } else if (const json& name = member(body, "save"); truthy(name)) {
      const json& text = member(body, "text");
      if (!text.is_null() && !text.is_string()) throw Refusal("there is nothing to save");
      c.handler.json(custom::save(name_of(name), text.is_string() ? text.get<std::string>() : "",
                                  truthy(member(body, "replace"))));
    } else if (const json& gone = member(body, "remove"); truthy(gone)) {
      if (const std::optional<json> removed = custom::remove(name_of(gone))) {
        c.handler.json(*removed);
      } else {
        c.handler.json({{"error", std::string(custom::NOT_THERE)}}, 404);
      }
    } else if (truthy(member(body, "folder"))) {
      c.handler.json(custom::reveal());
    } else {
      throw Refusal("nothing to do");
    }
  });
  add_route(Group::Indicators, 0, "indicators", Methods::Any, [](Call& c) {
    json answer = json::object();
    answer["folder"] = custom::folder();
    answer["files"] = custom::listing();
    answer["unreadable"] = custom::unreadable();
    c.handler.json(answer);
  });
}

}  // namespace tolmar::server
