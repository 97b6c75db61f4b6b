// The page's documents and its mirrored settings: thin adapters over the
// profile's documents and settings. The kind comes from the path alone;
// nothing of the request ever names a file or a folder.
#include "app/profile/documents.hpp"
#include "app/profile/settings.hpp"
#include "app/routes/routes.hpp"

namespace tolmar::server {

void add_document_routes() {
  for (const documents::Kind& kind : documents::KINDS) {
    const std::string name(kind.name);
    // The page sends a document's value in its compact form, which is never
    // longer than the file's indented one; twice the file's limit leaves
    // room for a sender that spaces its JSON out.
    limit_body(name, 2 * kind.limit, std::string(documents::TOO_MUCH));
    add_route(Group::Documents, 0, name, Methods::Post, [name](Call& c) {
      const json body = c.handler.body();
      const auto value = body.find("value");
      c.handler.json(documents::write(name, value == body.end() ? json() : *value));
    });
    add_route(Group::Documents, 0, name, Methods::Any, [name](Call& c) {
      json answer = json::object();
      answer["value"] = documents::read(name);
      c.handler.json(answer);
    });
  }
  // A false value (missing, null, 0, "", [] or {}) empties the copy.
  add_route(Group::Documents, 0, "prefs", Methods::Post, [](Call& c) {
    const json body = c.handler.body();
    const auto given = body.find("prefs");
    c.handler.json(paths::set_prefs(given != body.end() && truthy(*given) ? *given : json::object()));
  });
  add_route(Group::Documents, 0, "prefs", Methods::Any, [](Call& c) {
    json answer = json::object();
    answer["prefs"] = paths::prefs();
    c.handler.json(answer);
  });
}

}  // namespace tolmar::server
