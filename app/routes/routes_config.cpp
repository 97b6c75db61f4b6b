// The heartbeat route, the connection test and the settings routes.
#include <filesystem>

#include "app/core/version.hpp"
#include "app/downloads/fetch.hpp"
#include "app/mirror/servers.hpp"
#include "app/net/diagnose.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/routes.hpp"
#include "app/server/heartbeat.hpp"
#include "app/update/update.hpp"

namespace tolmar::server {

namespace detail {

json config_payload() {
  // Cheap by design: the page's boot waits on it. It reads a few settings and
  // one free-space figure, and never walks the history store.
  const std::string store = paths::data_dir();
  json answer = json::object();
  answer["standing"] = update::standing();
  answer["sessions_dir"] = paths::sessions_dir();
  answer["free"] = fetch::free_space();
  answer["history_unplugged"] = paths::drive_gone(store);
  answer["frozen"] = paths::FROZEN;
  answer["heartbeat"] = heartbeat_json(heartbeat());
  answer["config_file"] = paths::config_file();
  std::error_code ec;
  answer["config_exists"] = std::filesystem::is_regular_file(paths::config_file(), ec);
  answer["proxy"] = net::get_proxy();
  answer["mirror"] = paths::mirror();
  answer["version"] = std::string(version::VERSION);
  answer["language"] = paths::language();
  return answer;
}

}  // namespace detail

void add_heartbeat_routes() {
  add_route(Group::Download, 100, "alive", Methods::Any, [](Call& c) {
    const std::string* closing = c.q.find("closing");
    c.handler.json(note_heartbeat(closing && *closing == "1"));
  });
}

void add_diagnose_routes() {
  set_history_server([] { return paths::mirror(); });
  add_route(Group::Diagnose, 0, "diagnose", Methods::Post, [](Call& c) { c.handler.json(start_diagnose()); });
  add_route(Group::Diagnose, 0, "diagnose", Methods::Any, [](Call& c) { c.handler.json(diagnose_state()); });
}

void add_config_routes() {
  // Each member present (null included) is applied in this order, each
  // stored before the next is looked at; a refusal keeps what came before.
  add_route(Group::Config, 0, "config", Methods::Post, [](Call& c) {
    const json body = c.handler.body();
    if (body.contains("proxy")) net::set_proxy(paths::set_proxy(text(body, "proxy")));
    if (body.contains("language")) paths::set_language(text(body, "language"));
    if (body.contains("theme")) paths::set_theme(text(body, "theme"));
    c.handler.json(detail::config_payload());
  });
  add_route(Group::Config, 0, "config", Methods::Any,
            [](Call& c) { c.handler.json(detail::config_payload()); });
}

}  // namespace tolmar::server
