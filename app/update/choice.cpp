// Withdrawals, the servers and names a copy asks, one bounded request, and
// which of several valid manifests it believes.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "app/account/account.hpp"
#include "app/core/errors.hpp"
#include "app/core/text.hpp"
#include "app/core/version.hpp"
#include "app/net/net.hpp"
#include "app/update/update.hpp"

namespace tolmar::update {
namespace {

// A withdrawal entry kept only when it is shaped like a version.
std::string shaped(const json& value) {
  if (!value.is_string()) return {};  // a number never spells three parts
  const std::string t = text::trim(value.get_ref<const std::string&>());
  // The empty string stands for "no version" here, and blocks() and is_blocked() both test for it.
  return detail::version_text(t) ? t : std::string();
}

// The host of an address with its port when one is written, lower-cased.
std::string host_of(std::string_view url) {
  const std::size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  std::string_view rest = url.substr(scheme + 3);
  // The path, query and fragment go before the search for '@', so an '@' inside a path is not
  // taken for the end of a user part. With none of the three present, find_first_of gives npos and
  // substr keeps everything.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  return text::lower(rest);
}

// A list that is given but empty stays empty; mirror_order() fills in just for nullopt.
std::vector<paths::MirrorEntry> given_or_listed(
    std::optional<std::vector<paths::MirrorEntry>> order) {
  return order ? std::move(*order) : paths::mirror_order();
}

// Guards g_early, which use_early() writes and on_early_channel() copies.
std::mutex g_early_lock;
std::function<bool()> g_early;

// A plain file name: no folder part, no control character, not "." or "..".
bool plain_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, a byte of 0x80 or more would be negative and pass for a control
    // character without this cast.
    const auto u = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || u < 0x20 || u == 0x7f;
  });
}

// Whether a wait on the network ran out somewhere down the failure's chain.
bool timed_out(const std::exception& e) {
  if (auto* link = dynamic_cast<const net::LinkError*>(&e)) return link->code() == 28;
  auto* own = dynamic_cast<const Error*>(&e);
  if (!own || !own->cause()) return false;
  try {
    // A stored exception_ptr shows its type only when thrown again, so each recursion rethrows one
    // cause and tests it.
    std::rethrow_exception(own->cause());
  } catch (const std::exception& cause) {
    return timed_out(cause);
  } catch (...) {
    return false;
  }
}

}  // namespace

namespace detail {

std::string member_text(const json& object, const char* name) {
  if (!object.is_object()) return {};
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string without_trailing_slashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::string installer_name(const json& manifest) {
  const json installer =
      manifest.is_object() && manifest.contains("installer") ? manifest["installer"] : json();
  std::string name = member_text(installer, "as");
  // The name is joined to the download folder and to the server's address, so one with a separator
  // could point outside either.
  return plain_file_name(name) ? name : std::string();
}

Blocks blocks(const json& manifest) {
  Blocks out;
  if (!manifest.is_object()) return out;
  const auto list = manifest.find("blocked");
  if (list != manifest.end() && list->is_array()) {
    for (const json& entry : *list) {
      std::string v = shaped(entry);
      if (!v.empty() && std::find(out.exact.begin(), out.exact.end(), v) == out.exact.end()) {
        out.exact.push_back(std::move(v));
      }
    }
  }
  const auto below = manifest.find("blocked_below");
  // A bound not shaped like a version leaves below empty, which is_blocked() reads as no lower
  // bound.
  if (below != manifest.end()) out.below = shaped(*below);
  return out;
}

bool is_code_hosting(const paths::MirrorEntry& entry) {
  std::string world;
  for (const paths::MirrorEntry& row : paths::baked_mirrors()) {
    if (row.id == "world") world = host_of(row.url);
  }
  // Every string ends with an empty one, so without a "world" row the test below must not run.
  if (world.empty()) return false;
  const std::string host = host_of(entry.url);
  // The dot must stand right before the suffix. With world "w.x", "d.w.x" has it at index 5 - 3 -
  // 1 = 1 and matches, while "dw.x" has 'd' at index 0 and does not.
  return host == world || (host.size() > world.size() && host.ends_with(world) &&
                           host[host.size() - world.size() - 1] == '.');
}

std::string ask(const std::string& url) {
  net::FetchOptions options;
  options.attempts = 1;
  options.timeout = LOOK_TIMEOUT;
  // The whole answer's time: the request ends with it, its connection too.
  options.deadline = LOOK_TIMEOUT;
  // Both ends of a byte range are included, hence the minus one: this asks for exactly
  // MANIFEST_MOST bytes.
  options.headers = {{"Range", "bytes=0-" + std::to_string(MANIFEST_MOST - 1)}};
  // A server that ignores the range is cut as soon as it sends more.
  options.most = MANIFEST_MOST;
  std::string raw;
  try {
    raw = net::fetch(url, options);
  } catch (const net::TooLarge&) {
    throw Refusal(std::string(TOO_LARGE_SAID));
  } catch (const std::exception& e) {
    // Past the deadline, with part of an answer or none: late either way.
    if (!dynamic_cast<const net::TooSlow*>(&e) && !timed_out(e)) throw;
    throw net::Offline(
        std::string(LATE_SAID),
        std::make_exception_ptr(
            OsError(ETIMEDOUT, "no whole answer in " + std::to_string(LOOK_TIMEOUT) + " s")));
  }
  if (raw.size() > MANIFEST_MOST) throw Refusal(std::string(TOO_LARGE_SAID));
  return raw;
}

// Ranks by version first, then by manifest name, then by release time. A full tie answers false,
// so the manifest found earlier stays and the order of servers decides.
bool better(const json& manifest, std::string_view name, const std::optional<Choice>& best) {
  if (!best) return true;
  const std::string mine = member_text(manifest, "version");
  const std::string theirs = member_text(best->first, "version");
  if (version::newer(mine, theirs)) return true;
  if (mine != theirs) return false;
  // At equal versions the plain manifest beats the early one, whichever was read first.
  if (name != best->second) return name == MANIFEST;
  return released(manifest) > released(best->first);
}

std::optional<long long> whole(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  // Must come before the signed case: the JSON library counts unsigned numbers as integers too,
  // and one above the long long maximum would come out wrong there. Here it is held at the
  // maximum.
  if (v.is_number_unsigned()) {
    const auto n = v.get<unsigned long long>();
    constexpr auto most = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    return n > most ? std::numeric_limits<long long>::max() : static_cast<long long>(n);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!std::isfinite(d)) return std::nullopt;
    // Casting a double outside the range of long long is undefined. 9.2e18 lies a little below
    // 2^63 (about 9.223e18), so whatever reaches the cast fits.
    if (d >= 9.2e18) return std::numeric_limits<long long>::max();
    if (d <= -9.2e18) return std::numeric_limits<long long>::min();
    return static_cast<long long>(d);
  }
  if (v.is_string()) {
    const std::string t = text::trim(v.get_ref<const std::string&>());
    std::string_view digits = t;
    // The sign is skipped for the digit check alone; stoll still gets it from t. "-12" gives -12,
    // while "-" and "1.5" give nullopt.
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    try {
      return std::stoll(t);
    } catch (...) {
      // Digits too long for long long end here as nullopt, unlike JSON numbers, which are held at
      // the limit.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

long long released(const json& manifest) {
  if (!manifest.is_object() || !manifest.contains("released")) return 0;
  return whole(manifest["released"]).value_or(0);
}

bool keeps(const json& held, const json& fresh) {
  if (!held.is_object()) return false;
  if (!held.contains("version") || !truthy(held["version"])) return false;
  const std::string mine = member_text(held, "version");
  const std::string theirs = member_text(fresh, "version");
  if (version::newer(mine, theirs)) return true;
  if (mine != theirs) return false;
  const long long a = released(held), b = released(fresh);
  if (a != b) return a > b;
  // With version and release time equal, a held manifest that withdraws the running version is not
  // replaced by one that does not.
  return is_blocked(held) && !is_blocked(fresh);
}

void use_early(std::function<bool()> source) {
  std::lock_guard lock(g_early_lock);
  g_early = std::move(source);
}

}  // namespace detail

bool is_blocked(const json& manifest, std::string_view mine) {
  const std::string me(mine.empty() ? version::VERSION : mine);
  const detail::Blocks b = detail::blocks(manifest);
  if (std::find(b.exact.begin(), b.exact.end(), me) != b.exact.end()) return true;
  // The bound itself is not withdrawn: with below at 2.0.0, 1.9.9 is blocked and 2.0.0 is not.
  return !b.below.empty() && version::newer(b.below, me);
}

std::vector<std::string> manifests_for(bool early) {
  if (early) return {std::string(EARLY_MANIFEST), std::string(MANIFEST)};
  return {std::string(MANIFEST)};
}

bool on_early_channel() noexcept {
  try {
    std::function<bool()> source;
    {
      std::lock_guard lock(g_early_lock);
      // The copy lets the source run after the lock is released, so it may take its time or call
      // use_early() without a deadlock.
      source = g_early;
    }
    return source ? source() : account::is_early();
  } catch (...) {
    return false;
  }
}

std::vector<paths::MirrorEntry> update_order(std::optional<std::vector<paths::MirrorEntry>> order) {
  std::vector<paths::MirrorEntry> all = given_or_listed(std::move(order));
  std::vector<paths::MirrorEntry> own;
  std::copy_if(all.begin(), all.end(), std::back_inserter(own),
               [](const paths::MirrorEntry& e) { return !detail::is_code_hosting(e); });
  // If every server is code hosting, all of them are returned rather than none.
  return own.empty() ? all : own;
}

std::vector<paths::MirrorEntry> checkin_order(
    std::optional<std::vector<paths::MirrorEntry>> order) {
  std::vector<paths::MirrorEntry> all = given_or_listed(std::move(order));
  std::vector<paths::MirrorEntry> own;
  for (const paths::MirrorEntry& e : all) {
    if (!detail::is_code_hosting(e)) own.push_back(e);
  }
  // In this case update_order() has already returned the whole list, so a second pass would ask
  // the same servers again. Otherwise the two split it: from A, W, B with W as code hosting,
  // update_order() gives A, B and this gives W.
  if (own.empty()) return {};
  std::vector<paths::MirrorEntry> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out), [&](const paths::MirrorEntry& e) {
    return std::find(own.begin(), own.end(), e) == own.end();
  });
  return out;
}

std::string where_to_get_it(const json& manifest, std::string_view base) {
  const std::string name = detail::installer_name(manifest);
  if (name.empty()) return {};
  // Stripping first leaves exactly one slash before the name, however the base was written.
  return detail::without_trailing_slashes(std::string(base)) + "/" + name;
}

}  // namespace tolmar::update
