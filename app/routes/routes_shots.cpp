// The screenshot and share-card routes: the page hands over a picture it has
// drawn as a data URL, and the screenshot service keeps it. The body's values
// pass as they came; the service reads them.
#include "app/routes/routes.hpp"
#include "app/shots/shots.hpp"

namespace tolmar::server {
namespace {

// The body's member `key`, or `fallback` when it is missing.
json given(const json& body, const char* key, json fallback) {
  const auto it = body.find(key);
  return it == body.end() ? std::move(fallback) : *it;
}

void post_shot(Call& c) {
  const json body = c.handler.body();
  c.handler.json(shots::save(given(body, "symbol", ""), given(body, "openTime", 0), given(body, "which", "entry"),
                             given(body, "image", ""), given(body, "ticket", nullptr)));
}

void post_card(Call& c) {
  const json body = c.handler.body();
  c.handler.json(shots::card(given(body, "from", ""), given(body, "lang", ""), given(body, "image", "")));
}

void post_card_clip(Call& c) {
  const json body = c.handler.body();
  c.handler.json(shots::to_clipboard(given(body, "from", ""), given(body, "lang", ""), given(body, "image", "")));
}

}  // namespace

void add_shot_routes() {
  add_route(Group::Shots, 0, "shot", Methods::Post, post_shot);
  add_route(Group::Shots, 1, "card", Methods::Post, post_card);
  add_route(Group::Shots, 2, "cardclip", Methods::Post, post_card_clip);
}

}  // namespace tolmar::server
