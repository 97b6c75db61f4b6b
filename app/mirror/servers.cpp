/*
 * Merges the known servers into one table without repeated addresses and derives the try order
 * from it. Reading runs from mirrors() through mirror_order() to mirror(), which takes the front
 * entry. The setters and remember_mirror() change the settings that the next such read picks up,
 * so no cached table needs refreshing.
 */
#include "app/mirror/servers.hpp"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/mirror/endpoints.hpp"
#include "app/profile/settings.hpp"

namespace tolmar::paths {
namespace {

// A member of a held-list entry as text; another kind counts as missing.
std::string member_text(const json& entry, const char* name) {
  const auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class Table {
 public:
  void add(std::string id, std::string name, std::string_view address) {
    std::string url = clean_address(address);
    // Addresses are compared after cleaning, and the insert both tests and records one. Empty text
    // adds no row, so an unset `mirror` gives no custom entry.
    if (url.empty() || !seen_.insert(url).second) return;
    entries_.push_back({std::move(id), std::move(name), std::move(url)});
  }
  std::vector<MirrorEntry> take() { return std::move(entries_); }

 private:
  std::vector<MirrorEntry> entries_;
  std::set<std::string> seen_;
};

}  // namespace

std::vector<MirrorEntry> mirrors() {
  Table table;
  table.add(std::string(CUSTOM_ID), std::string(CUSTOM_NAME), detail::text("mirror"));
  try {
    const std::optional<json> held = endpoints::cached();
    if (held && held->at("servers").is_array()) {
      for (const json& entry : held->at("servers")) {
        // Entries added before the malformed one stay in the table.
        if (!entry.is_object()) break;  // a malformed list ends this step
        table.add(member_text(entry, "id"), member_text(entry, "name"), member_text(entry, "url"));
      }
    }
  } catch (...) {
    // an unreadable or malformed held list adds nothing more
  }
  // Outside the try, so these rows are added even when reading the held list throws.
  for (MirrorEntry& row : baked_mirrors())
    table.add(std::move(row.id), std::move(row.name), row.url);
  return table.take();
}

std::string mirror_choice() {
  std::string choice = detail::text("mirror_choice");
  return choice.empty() ? "auto" : choice;
}

std::vector<MirrorEntry> mirror_order() {
  std::vector<MirrorEntry> table = mirrors();
  const std::string choice = mirror_choice();
  if (choice != "auto") {
    std::vector<MirrorEntry> chosen;
    // Only addresses are unique in the table; several rows may share an id, and all of them are
    // kept.
    std::copy_if(table.begin(), table.end(), std::back_inserter(chosen),
                 [&](const MirrorEntry& e) { return e.id == choice; });
    // A stored id can vanish from the table, for instance when the hand-typed address equals that
    // server's and takes its row.
    if (chosen.empty() && !table.empty()) chosen.push_back(table.front());
    return chosen;
  }
  const std::string ok = detail::text("mirror_ok");
  if (!ok.empty()) {
    // False sorts before true: with `ok` "b", custom ranks (0,1), b (1,0) and a (1,1), so custom,
    // a, b becomes custom, b, a.
    auto rank = [&](const MirrorEntry& e) { return std::pair(e.id != CUSTOM_ID, e.id != ok); };
    std::stable_sort(table.begin(), table.end(),
                     [&](const MirrorEntry& a, const MirrorEntry& b) { return rank(a) < rank(b); });
  }
  return table;
}

std::string mirror() {
  const std::vector<MirrorEntry> order = mirror_order();
  return order.empty() ? std::string() : order.front().url;
}

std::string set_mirror_choice(std::optional<std::string_view> id) {
  const std::string value = text::trim(id && !id->empty() ? *id : "auto");
  bool known = value == "auto";
  for (const MirrorEntry& e : mirrors()) known = known || e.id == value;
  if (!known) throw Refusal(detail::unknown_choice_said(value));
  std::lock_guard lock(config_lock());
  // Read under the lock, as an earlier copy could write back over another setter's change.
  json config = config_to_change();
  config["mirror_choice"] = value;
  write_config(config);
  return value;
}

std::string set_mirror(std::optional<std::string_view> url) {
  const std::string value = clean_address(url.value_or(""));
  // Empty text skips the check because it clears the setting.
  if (!value.empty() && !is_web_address(value)) throw Refusal(std::string(NOT_A_WEB_ADDRESS));
  std::lock_guard lock(config_lock());
  json config = config_to_change();
  config["mirror"] = value;
  write_config(config);
  return value;
}

void remember_mirror(std::string_view id) {
  std::lock_guard lock(config_lock());
  json config = config_to_change();
  const auto it = config.find("mirror_ok");
  // The type test comes first because get would throw on a non-string; such a value is
  // overwritten.
  if (it != config.end() && it->is_string() && it->get<std::string>() == id) return;
  config["mirror_ok"] = std::string(id);
  write_config(config);
}

namespace detail {

std::string unknown_choice_said(std::string_view id) {
  std::string out = "no history server called '";
  for (const char c : id) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass as control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

}  // namespace detail
}  // namespace tolmar::paths
