// Signing in with Google: the pairings this copy started, their claims at
// the shop, and the browser's hand-back.
//
// The current pairing and its row in the table are one record, shared: a
// record emptied through either is empty in both. Every read and change of
// the pairings and of the cached word on Google sign-in happens under one
// lock, held only for those steps and never across a shop request: a claim
// copies what it sends, lets the lock go for the request, and applies the
// outcome to the record it claimed.
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/account/account.hpp"
#include "app/account/file.hpp"
#include "app/core/clock.hpp"
#include "app/core/text.hpp"
#include "app/platform/programs.hpp"

namespace tolmar::account {
namespace {

// How much of a proof is kept, in characters.
constexpr std::size_t PROOF_CHARS = 200;

struct Pairing {
  std::string ref, secret, proof;
  long long again = 0;   // the account id an again pairing must come back with
  double started = 0;    // monotonic seconds
  double life = PAIRING_MINUTES * 60.0;

  bool spent() const { return ref.empty(); }
  void empty() { *this = Pairing{}; }
};
using Record = std::shared_ptr<Pairing>;

struct Ready {
  double at = 0;  // wall-clock seconds
  bool is = false;
};

struct State {
  std::mutex lock;
  Record current = std::make_shared<Pairing>();
  std::vector<std::pair<std::string, Record>> kept;  // in the order they were added
  Ready ready;
};

State& state() {
  static State& s = *new State();
  return s;
}

// What a claim sends, copied under the lock.
struct Claim {
  Record record;
  std::string ref, secret, proof;
  long long again = 0;
};

std::optional<Claim> claim_current() {
  State& s = state();
  std::lock_guard hold(s.lock);
  if (s.current->spent()) return std::nullopt;
  return Claim{s.current, s.current->ref, s.current->secret, s.current->proof, s.current->again};
}

void empty_record(const Record& record) {
  State& s = state();
  std::lock_guard hold(s.lock);
  record->empty();
}

bool flag(const json& answer, std::string_view key) {
  auto at = answer.find(key);
  return at != answer.end() && detail::truthy(*at);
}

std::string text_at(const json& answer, std::string_view key) {
  auto at = answer.find(key);
  return at == answer.end() ? std::string() : as_text(*at);
}

// A claim or naming that stopped for an authenticator code: its ticket goes
// to the ticket store under the empty name, and the pairing ends.
void stopped_for_code(const json& answer, const Record& record) {
  hold_ticket("", text_at(answer, "ticket"));
  empty_record(record);
}

// The session of a claim or naming kept: the token, then the account seen.
void keep_arrival(const std::string& token, const json& answer) {
  keep(json{{"token", token}, {"seen", nullptr}});
  signed_in_as(answer);
}

// A token the shop handed out that could never be sent back is no session.
std::string token_of(const json& answer) {
  const std::string token = text_at(answer, "token");
  if (!token.empty() && !fit_session(token)) throw Refusal(std::string(UNREADABLE));
  return token;
}

// The id of the account this copy holds: the account file's `seen` record.
long long held_id() {
  const json file = held();
  auto seen = file.find("seen");
  if (seen == file.end() || !seen->is_object()) return 0;
  auto id = seen->find("id");
  return id == seen->end() ? 0 : detail::id_of(*id);
}

// A pairing's life in seconds, from the shop's `minutes`.
double life_of(const json& minutes) {
  if (minutes.is_number()) {
    const double m = minutes.get<double>();
    if (std::isfinite(m) && m > 0) return m * 60.0;
  }
  return PAIRING_MINUTES * 60.0;
}

}  // namespace

bool google_ready() {
  State& s = state();
  {
    std::lock_guard hold(s.lock);
    const double since = clock::now() - s.ready.at;
    // A stamp in the future (the clock set back) counts as expired.
    if (s.ready.at > 0 && since >= 0 && since < READY_FOR) return s.ready.is;
  }
  bool is = false;
  try {
    const json answer = call("/v1/account/google/ready", std::nullopt, LOOK_TIMEOUT);
    is = flag(answer, "ready");
  } catch (const Refusal&) {
    return false;
  }
  std::lock_guard hold(s.lock);
  s.ready = Ready{clock::now(), is};
  return is;
}

json google_start(bool join, int port, const json& password, bool again) {
  const bool again_now = again && !join;
  const json answer = call("/v1/account/google/pair",
                           json{{"join", join},
                                {"port", port > 0 ? port : 0},
                                {"password", join ? password : json("")},
                                {"again", again_now}});
  auto record = std::make_shared<Pairing>();
  record->ref = text_at(answer, "ref");
  record->secret = text_at(answer, "secret");
  record->started = clock::monotonic();
  json minutes = PAIRING_MINUTES;
  if (auto at = answer.find("minutes"); at != answer.end()) minutes = *at;
  record->life = life_of(minutes);
  if (again_now) record->again = held_id();
  const std::string url = text_at(answer, "url");

  State& s = state();
  {
    std::lock_guard hold(s.lock);
    s.current = record;
    // Only an address of the web goes to the system's opener.
    if (record->spent() || url.empty() || !fit_address(url)) {
      throw Refusal(std::string(NO_GOOGLE_OFFER));
    }
    std::erase_if(s.kept, [](const auto& row) { return row.second->spent(); });
    bool replaced = false;
    for (auto& row : s.kept) {
      if (row.first == record->ref) {
        row.second = record;
        replaced = true;
      }
    }
    if (!replaced) s.kept.emplace_back(record->ref, record);
    while (s.kept.size() > PAIRINGS_KEPT) s.kept.erase(s.kept.begin());
  }

  bool opened = false;
  try {
    opened = platform::programs().open_address(url);
  } catch (...) {
    opened = false;
  }
  return json{{"started", true}, {"opened", opened}, {"url", url}, {"minutes", minutes}};
}

json google_poll() {
  const std::optional<Claim> claim = claim_current();
  if (!claim) return json{{"waiting", false}, {"problem", std::string(NOT_STARTED_HERE)}};
  const json answer = call("/v1/account/google/claim", json{{"ref", claim->ref},
                                                           {"secret", claim->secret},
                                                           {"proof", claim->proof},
                                                           {"two_step", true}});
  if (flag(answer, "waiting")) return json{{"waiting", true}};
  if (flag(answer, "code_needed")) {
    stopped_for_code(answer, claim->record);
    return json{{"waiting", false}, {"code_needed", true}};
  }
  if (flag(answer, "name_yourself")) {
    return json{{"waiting", false}, {"name_yourself", true}, {"email", text_at(answer, "email")}};
  }
  const std::string token = token_of(answer);
  if (token.empty()) return json{{"waiting", true}};
  if (claim->again != 0) {
    long long id = 0;
    if (auto account = answer.find("account"); account != answer.end() && account->is_object()) {
      if (auto at = account->find("id"); at != account->end()) id = detail::id_of(*at);
    }
    if (id != claim->again) {
      empty_record(claim->record);
      return json{{"waiting", false}, {"problem", std::string(GOOGLE_NOT_THIS)}};
    }
  }
  keep_arrival(token, answer);
  empty_record(claim->record);
  json out = arrive(status());
  out["done"] = true;
  return out;
}

json google_name(const json& username) {
  const std::optional<Claim> claim = claim_current();
  // A new account is never made out of a sign-in again.
  if (!claim || claim->again != 0) return json{{"problem", std::string(NOT_STARTED_HERE)}};
  const json answer = call("/v1/account/google/name", json{{"ref", claim->ref},
                                                          {"secret", claim->secret},
                                                          {"username", username},
                                                          {"proof", claim->proof},
                                                          {"two_step", true}});
  if (flag(answer, "code_needed")) {
    stopped_for_code(answer, claim->record);
    return json{{"code_needed", true}};
  }
  const std::string token = token_of(answer);
  if (token.empty()) throw Refusal(std::string(NOT_OPENED));
  keep_arrival(token, answer);
  empty_record(claim->record);
  return arrive(status());
}

bool google_came_back(std::string_view ref, std::string_view proof) {
  if (ref.empty() || proof.empty()) return false;
  const std::string kept_proof = text::cut(proof, PROOF_CHARS);
  State& s = state();
  std::lock_guard hold(s.lock);
  Record record;
  for (const auto& row : s.kept) {
    if (row.first == ref) record = row.second;
  }
  if (!record || record->spent()) return false;
  // A pairing past its life takes nothing, whatever the shop would say.
  const double age = clock::monotonic() - record->started;
  if (age < 0 || age > record->life) return false;
  // One proof per pairing: the same one again is still taken; another is not.
  if (!record->proof.empty()) return record->proof == kept_proof;
  record->proof = kept_proof;
  s.current = record;
  return true;
}

json google_cancel() {
  State& s = state();
  std::lock_guard hold(s.lock);
  s.current->empty();
  for (auto& row : s.kept) row.second->empty();
  s.kept.clear();
  return json{{"waiting", false}};
}

json google_drop(const json& password) {
  call("/v1/account/google/drop", json{{"password", password}});
  return arrive(status());
}

namespace detail {

void forget_google() {
  State& s = state();
  std::lock_guard hold(s.lock);
  s.current = std::make_shared<Pairing>();
  s.kept.clear();
  s.ready = Ready{};
}

long long id_of(const json& value) {
  if (value.is_number_integer()) return value.get<long long>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<unsigned long long>();
    return v > static_cast<unsigned long long>(LLONG_MAX) ? 0 : static_cast<long long>(v);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    return std::isfinite(v) && std::fabs(v) < 9e18 ? static_cast<long long>(std::trunc(v)) : 0;
  }
  if (value.is_string()) {
    const std::string s = text::trim(value.get<std::string>());
    if (s.empty() || s.size() > 18) return 0;
    const std::size_t from = s[0] == '-' ? 1 : 0;
    if (from == s.size() || s.find_first_not_of("0123456789", from) != std::string::npos) return 0;
    return std::stoll(s);
  }
  return 0;
}

}  // namespace detail
}  // namespace tolmar::account
