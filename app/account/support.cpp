// Where support is: the support chat the shop names, held in memory for an
// hour (five minutes after the shop did not answer), asked by one thread at a
// time. The memo is replaced as one record, so a reader that takes no part
// in asking sees the old record or the new one, never half of each.
#include <memory>
#include <mutex>

#include "app/account/account.hpp"
#include "app/core/clock.hpp"
#include "app/desktop/apps.hpp"

namespace tolmar::account {
namespace {

struct Memo {
  double at = 0;  // monotonic seconds of the last successful ask
  json got;       // the last support answer; null before any
};
using MemoPtr = std::shared_ptr<const Memo>;

struct SupportState {
  std::mutex ask_lock;   // held by whoever asks the shop
  std::mutex memo_lock;  // held only to read or swap the memo pointer
  MemoPtr memo = std::make_shared<const Memo>();
};

SupportState& support_state() {
  static SupportState& s = *new SupportState();
  return s;
}

MemoPtr memo_now() {
  SupportState& s = support_state();
  std::lock_guard hold(s.memo_lock);
  return s.memo;
}

void put_memo(double at, json got) {
  SupportState& s = support_state();
  auto fresh = std::make_shared<const Memo>(Memo{at, std::move(got)});
  std::lock_guard hold(s.memo_lock);
  s.memo = std::move(fresh);
}

bool fresh(const Memo& memo, double now) { return !memo.got.is_null() && now - memo.at < SUPPORT_FOR; }

std::string text_or(const json& answer, std::string_view key, std::string_view fallback) {
  auto at = answer.find(key);
  std::string value = at == answer.end() ? std::string() : as_text(*at);
  return value.empty() ? std::string(fallback) : value;
}

std::string web_page(const std::string& name) { return std::string(apps::TELEGRAM_WEB) + name; }

// Asks the shop, puts the new answer in the memo and answers a copy of it.
json ask_support(const Memo& memo, double now) {
  try {
    const json shop = call("/v1/support", std::nullopt, LOOK_TIMEOUT);
    json got{{"telegram", text_or(shop, "telegram", SUPPORT_TELEGRAM)},
             {"url", text_or(shop, "url", "")},
             {"qr", text_or(shop, "qr", "")},
             {"reached", true}};
    if (got["url"].get_ref<const std::string&>().empty()) got["url"] = web_page(got["telegram"].get<std::string>());
    put_memo(now, got);
    return got;
  } catch (...) {
    // Whatever failed, the window still works from what is known.
  }
  json got;
  if (memo.got.is_object()) {
    got = memo.got;
    got["reached"] = false;
  } else {
    const std::string name(SUPPORT_TELEGRAM);
    got = json{{"telegram", name}, {"url", web_page(name)}, {"qr", ""}, {"reached", false}};
  }
  put_memo(now - SUPPORT_FOR + SUPPORT_RETRY, got);
  return got;
}

}  // namespace

json support() noexcept {
  try {
    if (MemoPtr memo = memo_now(); fresh(*memo, clock::monotonic())) return memo->got;
    SupportState& s = support_state();
    std::lock_guard hold(s.ask_lock);
    // Another asker may have filled the memo while this one waited.
    MemoPtr memo = memo_now();
    if (fresh(*memo, clock::monotonic())) return memo->got;
    return ask_support(*memo, clock::monotonic());
  } catch (...) {
    try {
      const std::string name(SUPPORT_TELEGRAM);
      return json{{"telegram", name}, {"url", web_page(name)}, {"qr", ""}, {"reached", false}};
    } catch (...) {
      return json();
    }
  }
}

std::string support_name_now() noexcept {
  try {
    const MemoPtr memo = memo_now();
    if (memo->got.is_object()) {
      auto at = memo->got.find("telegram");
      if (at != memo->got.end() && at->is_string()) return *at;
    }
    return std::string(SUPPORT_TELEGRAM);
  } catch (...) {
    return "";
  }
}

namespace detail {

void forget_support() {
  SupportState& s = support_state();
  std::lock_guard ask(s.ask_lock);
  put_memo(0, nullptr);
}

}  // namespace detail
}  // namespace tolmar::account
