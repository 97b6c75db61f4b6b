// The history-server routes: /api/mirror shows and changes which server is
// used (POST), and shows what the server in use publishes (GET and HEAD).
#include "app/mirror/listing.hpp"
#include "app/mirror/mirror_job.hpp"
#include "app/mirror/offer.hpp"
#include "app/mirror/servers.hpp"
#include "app/routes/routes.hpp"

namespace tolmar::server {
namespace {

json mirror_state() {
  return {{"url", paths::mirror()},
          {"mirrors", paths::to_json(paths::mirrors())},
          {"choice", paths::mirror_choice()}};
}

void change_mirror(Call& c) {
  const json body = c.handler.body();
  bool stored = false;
  try {
    if (body.contains("url")) {
      paths::set_mirror(text(body, "url"));
      stored = true;
    }
    if (body.contains("choice")) paths::set_mirror_choice(text(body, "choice"));
  } catch (...) {
    // A refused choice leaves the address of the same request stored, and
    // the offer comes from the servers in use now.
    if (stored) reset_available();
    throw;
  }
  reset_available();
  c.handler.json(mirror_state());
}

void show_mirror(Call& c) {
  const std::string url = paths::mirror();
  if (url.empty()) {
    c.handler.json({{"url", ""}, {"instruments", json::array()}});
    return;
  }
  json index;
  try {
    index = portable::mirror_index(url);
  } catch (const Refusal&) {
    throw;
  } catch (const MissingKey&) {
    throw;
  } catch (...) {
    throw Refusal(mirror_job::stop_sentence(std::current_exception()), std::current_exception());
  }
  json answer = {{"url", url}};
  for (auto it = index.begin(); it != index.end(); ++it) answer[it.key()] = it.value();
  c.handler.json(answer);
}

}  // namespace

void add_mirror_routes() {
  add_route(Group::Mirror, 0, "mirror", Methods::Post, change_mirror);
  add_route(Group::Mirror, 0, "mirror", Methods::Any, show_mirror);
}

}  // namespace tolmar::server
