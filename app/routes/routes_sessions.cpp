// The routes of the saved runs and the journal across them. Each is a thin
// adapter: it reads its inputs, calls one operation of the saved-run store
// in the profile's one sessions folder and answers its result; the store's
// refusals reach the pipeline as they are.
#include "app/routes/routes.hpp"
#include "app/sessions/sessionfiles.hpp"

namespace tolmar::server {

void add_session_routes() {
  add_route(Group::Sessions, SESSION_SAVE_RANK, "sessions", Methods::Post,
            [](Call& c) { c.handler.json(sessionfiles::save_session(c.handler.body())); });
  add_route(Group::Sessions, SESSION_READ_RANK, "journal", Methods::Any,
            [](Call& c) { c.handler.json(sessionfiles::journal()); });
  add_route(Group::Sessions, SESSION_READ_RANK, "sessions", Methods::Any, [](Call& c) {
    std::vector<std::string> skipped;
    json rows = sessionfiles::list_sessions("", &skipped);
    c.handler.json({{"sessions", std::move(rows)}, {"unreadable", skipped.size()}});
  });
  // The name is the rest of the decoded path; it may hold further slashes,
  // which the store's name mapping drops.
  add_route(
      Group::Sessions, SESSION_READ_RANK, "sessions/", Methods::Post,
      [](Call& c) { c.handler.json(sessionfiles::delete_session(c.rest)); }, true);
  add_route(
      Group::Sessions, SESSION_READ_RANK, "sessions/", Methods::Any,
      [](Call& c) { c.handler.json(sessionfiles::load_session(c.rest)); }, true);
}

}  // namespace tolmar::server
