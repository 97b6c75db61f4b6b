#include "app/mirror/endpoints.hpp"

#include <cmath>

#include "app/core/clock.hpp"
#include "app/core/errors.hpp"
#include "app/mirror/baked.hpp"
#include "app/net/net.hpp"
#include "app/profile/folders.hpp"
#include "app/profile/safe_write.hpp"
#include "app/update/ed25519.hpp"

namespace tolmar::endpoints {
namespace {

constexpr double LIST_TIMEOUT = 20;
constexpr double LIST_DEADLINE = 30;  // the whole list, a few KiB: a slow link has it in seconds
constexpr const char* HELD_NAME = "servers.json";

// A member read as a whole number: missing or null counts as 0; any other
// kind than a JSON integer is a fault.
__int128 whole(const json& list, const char* name) {
  const auto it = list.find(name);
  if (it == list.end() || it->is_null()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) return it->get<std::int64_t>();
  throw Error("Fault", std::string("the server list's ") + name + " is not a whole number");
}

}  // namespace

json parse(std::string_view blob) { return detail::parse(blob, ed25519::public_key_bytes()); }

std::string cache_path() { return paths::profile_root() + "/" + HELD_NAME; }

std::optional<json> cached() {
  try {
    const std::optional<json> held = jsonio::parse(paths::read_whole(cache_path()));
    if (!held || !held->is_object() || !held->contains("servers")) return std::nullopt;
    return held;
  } catch (...) {
    return std::nullopt;  // no file, or one that cannot be opened
  }
}

std::optional<json> refresh(bool force) {
  std::optional<json> held = cached();
  if (held && !force) {
    // A `fetched` in the future (the clock put back) counts as stale too.
    const __int128 age = static_cast<__int128>(std::floor(clock::now())) - whole(*held, "fetched");
    if (age >= 0 && age < TTL) return held;
  }
  for (const paths::MirrorEntry& server : paths::baked_mirrors()) {
    json list;
    try {
      const std::string blob = net::fetch(
          paths::clean_address(server.url) + "/" + std::string(FILE),
          {.most = MOST_LIST, .timeout = LIST_TIMEOUT, .deadline = LIST_DEADLINE, .attempts = 1});
      list = parse(blob);
    } catch (...) {
      continue;  // this server gave nothing usable; ask the next
    }
    if (held && whole(list, "issued") < whole(*held, "issued")) continue;  // older than held
    list["fetched"] = static_cast<long long>(std::floor(clock::now()));
    detail::remember(list);
    return list;
  }
  return held;
}

namespace detail {

void remember(const json& list) {
  paths::make_folder(paths::profile_root());
  paths::write_aside(cache_path(), jsonio::dump(list, jsonio::FILE));
}

}  // namespace detail
}  // namespace tolmar::endpoints
