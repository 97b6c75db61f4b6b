// The chat programs' routes: which are installed, and bringing one up.
#include "app/desktop/apps.hpp"
#include "app/routes/routes.hpp"

namespace tolmar::server {

void add_app_routes() {
  add_route(Group::Mt5, 10, "apps", Methods::Any, [](Call& c) { c.handler.json(apps::present()); });
  add_route(Group::Mt5, 11, "openapp", Methods::Post,
            [](Call& c) { c.handler.json(apps::open_app(text(c.handler.body(), "app"))); });
}

}  // namespace tolmar::server
