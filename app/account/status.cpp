/*
 * Answers whether someone is signed in, from the stored account file and one short request to the
 * shop. `status` reads the file and hands it to `look`, which maps each outcome to a JSON answer:
 * signed in, signed out with a problem, or unchecked with the last account seen. A good look
 * stores the account under "seen", and that copy is what later unchecked answers show. `look` sets
 * the outage stamp when nothing answers, and `quiet_now` reads it to hold back further requests.
 * `is_early` reads only the stored file.
 */
#include <cmath>

#include "app/account/account.hpp"
#include "app/account/file.hpp"
#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::account {
namespace {

json no_session(std::string_view problem = {}) {
  json answer{{"signed_in", false}, {"home", home()}};
  if (!problem.empty()) answer["problem"] = std::string(problem);
  return answer;
}

// The answer of a look that learned nothing about the session.
json unchecked(const json& file, const std::string& why) {
  // "seen" may be null, since `look` writes null to clear it. Null or an empty object leaves no
  // account to show, so the answer becomes signed out with the same problem.
  auto seen = file.find("seen");
  if (seen != file.end() && seen->is_object() && !seen->empty()) {
    return json{{"signed_in", true}, {"unchecked", true}, {"home", home()}, {"account", *seen},
                {"problem", why}};
  }
  return no_session(why);
}

bool has_token(const json& file) {
  auto at = file.find("token");
  return at != file.end() && at->is_string() && !at->get_ref<const std::string&>().empty();
}

// The quiet period after nothing answered; a stamp in the future (a clock set
// back) counts as over.
bool quiet_now() {
  const double at = unreachable_at();
  if (at <= 0) return false;
  // With a stamp of 100 and UNREACHABLE_FOR at 10, a look at 105 is quiet and one at 110 asks
  // again. At 90 the difference is -10, which also asks.
  const double since = clock::now() - at;
  return since >= 0 && since < UNREACHABLE_FOR;
}

json look(const json& file) {
  if (!has_token(file)) return no_session();
  if (quiet_now()) return unchecked(file, std::string(CANNOT_REACH));
  json answer;
  try {
    answer = call("/v1/account/me", std::nullopt, LOOK_TIMEOUT);
  } catch (const Unauthorised& e) {
    forget();
    return no_session(e.what());
  } catch (const Offline& e) {
    unreachable();
    return unchecked(file, e.what());
  } catch (const Refusal& e) {
    return unchecked(file, e.what());
  } catch (const std::exception& e) {
    // Reached when the failure is no Refusal, such as the account file's write error while `call`
    // keeps a new session.
    if (auto said = paths::disk_said(e, true)) return unchecked(file, *said);
    return unchecked(file, std::string(paths::CANNOT_SAVE));
  }
  auto account = answer.find("account");
  if (account != answer.end() && account->is_object() && !account->empty()) {
    remember(json{{"seen", *account}});
    double now = 0;
    if (auto at = answer.find("now"); at != answer.end() && at->is_number()) now = at->get<double>();
    json out{{"signed_in", true}, {"home", home()}, {"account", *account}};
    // The fraction is cut off, so 12.9 gives 12. A missing, non-numeric or non-finite "now" gives
    // 0, which also keeps infinity and NaN out of the integer cast.
    out["now"] = std::isfinite(now) ? static_cast<long long>(std::trunc(now)) : 0LL;
    return out;
  }
  // An account that is not an object, or empty, is no account.
  auto elsewhere = answer.find("elsewhere");
  if (elsewhere != answer.end() && elsewhere->is_boolean() && elsewhere->get<bool>()) {
    remember(json{{"seen", nullptr}});
    forget();
    return json{{"signed_in", false}, {"home", home()}, {"elsewhere", true},
                {"problem", std::string(ELSEWHERE)}};
  }
  // The remembered account is cleared so that a later unchecked answer cannot show it. Unlike the
  // branch above, this one does not call `forget`.
  remember(json{{"seen", nullptr}});
  return no_session(NOT_RECOGNISED);
}

}  // namespace

json status() noexcept {
  json file;
  try {
    file = held();
  } catch (...) {
    // An unreadable file counts as one without a token, so `look` answers signed out and sends
    // nothing.
    file = json::object();
  }
  try {
    return look(file);
  } catch (...) {
    // Nothing above should throw; a fault that fits no row answers unchecked.
    try {
      return unchecked(file, std::string(UNREADABLE));
    } catch (...) {
      // "home" is left out here because `home()` may be the call that threw.
      return json{{"signed_in", false}, {"problem", std::string(UNREADABLE)}};
    }
  }
}

bool is_early() noexcept {
  try {
    // The file as stored: whether a token is there, without undoing it.
    const std::string bytes = paths::read_bytes(token_path());
    auto file = jsonio::parse(bytes);
    if (!file || !file->is_object() || !has_token(*file)) return false;
    auto seen = file->find("seen");
    if (seen == file->end() || !seen->is_object()) return false;
    auto early = seen->find("early");
    return early != seen->end() && detail::truthy(*early);
  } catch (...) {
    return false;
  }
}

void signed_in_as(const json& answer) {
  if (!answer.is_object()) return;
  auto account = answer.find("account");
  if (account == answer.end() || !account->is_object()) return;
  keep(json{{"seen", *account}});
}

json arrive(json fresh_status) { return fresh_status; }

// Text comes back without quotes, null as empty, and other values as compact JSON, so the number
// 12 gives "12".
std::string as_text(const json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return jsonio::dump(value, jsonio::COMPACT);
}

namespace detail {

bool truthy(const json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return false;
}

}  // namespace detail

std::string fold_name(const json& username) { return text::lower(text::trim(as_text(username))); }

}  // namespace tolmar::account
