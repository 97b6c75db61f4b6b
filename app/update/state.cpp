// The update state record: update.json in the profile folder, one JSON
// object on one line, replaced whole by the safe writer on every change and
// read from the disk on every call. Reading and writing never fail.
#include <mutex>

#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/profile/paths.hpp"
#include "app/update/update.hpp"

namespace tolmar::update::detail {
namespace {

// Every read and every read-merge-write in this process; re-entrant because
// a write reads the record while it holds it.
std::recursive_mutex g_state_lock;

}  // namespace

std::string state_path() { return paths::profile_root() + "/" + std::string(MANIFEST); }

json state() {
  std::lock_guard lock(g_state_lock);
  try {
    const std::string raw = paths::read_bytes(state_path());
    // Strict UTF-8 without a byte-order mark, as the record is written.
    if (raw.starts_with("\xEF\xBB\xBF") || !text::valid_utf8(raw)) return json::object();
    std::optional<json> record = jsonio::parse(raw);
    return record && record->is_object() ? std::move(*record) : json::object();
  } catch (...) {
    return json::object();
  }
}

void remember(const json& fields) noexcept {
  try {
    std::lock_guard lock(g_state_lock);
    json record = state();
    const json on_disk = record.contains("manifest") ? record["manifest"] : json();
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      // Two checks that finished together each chose on the record read at
      // their start; the manifest on the disk now may be one the earlier
      // write kept, so the keeping rule is asked again against it.
      if ((it.key() == "manifest" || it.key() == "manifest_from") && fields.contains("manifest") &&
          keeps(on_disk, fields["manifest"])) {
        continue;
      }
      record[it.key()] = it.value();
    }
    paths::make_folder(paths::profile_root());
    paths::write_aside(state_path(), jsonio::dump(record, jsonio::LINE));
  } catch (...) {
    // the record on the disk stays as it was; the next check starts from it
  }
}

json remember_manifest(json fields, const json& held, const json& manifest,
                       const std::string& base) {
  const json kept = held.is_object() && held.contains("manifest") ? held["manifest"] : json();
  if (keeps(kept, manifest)) return fields;
  fields["manifest"] = manifest;
  fields["manifest_from"] = base;
  return fields;
}

json known_offer(const json& held, bool early) {
  if (!held.is_object() || !held.contains("last") || !held["last"].is_object())
    return json::object();
  json offer = held["last"];
  const auto ok = offer.find("ok");
  const auto v = offer.find("version");
  if (ok == offer.end() || !ok->is_boolean() || !ok->get<bool>() || v == offer.end() ||
      !v->is_string() || v->get<std::string>().empty()) {
    return json::object();
  }
  const bool asked_early = held.contains("asked_early") && truthy(held["asked_early"]);
  if (asked_early != early) return json::object();
  const std::string offered = v->get<std::string>();
  offer["newer"] = version::newer(offered);
  offer["current"] = std::string(version::VERSION);
  return offer;
}

}  // namespace tolmar::update::detail
