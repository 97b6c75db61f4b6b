// The shop account's tests: a temporary profile, a fake shop on 127.0.0.1
// named by QUORVANT_HOME, the fake keyring, and the account's memory emptied.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/account/account.hpp"
#include "app/account/file.hpp"
#include "app/core/jsonio.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_keyring.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

class ShopTest : public ::testing::Test {
 protected:
  ShopTest() : home_("QUORVANT_HOME", shop.url("")) {
    account::detail::rework_home();
    account::detail::set_keyring_limit(0.3);
    account::reachable();
    account::clear_tickets();
    account::detail::forget_google();
    account::detail::forget_support();
  }
  ~ShopTest() override {
    account::detail::forget_google();
    account::detail::forget_support();
    account::detail::set_keyring_limit(std::nullopt);
    account::detail::cap_limits(std::nullopt);
    account::reachable();
    account::clear_tickets();
    account::detail::rework_home();
  }

  // The account file as it lies on disk; null when there is none.
  json file() const {
    const std::string bytes = read_file(account::token_path());
    if (bytes.empty()) return nullptr;
    auto v = jsonio::parse(bytes);
    return v ? *v : json("<unreadable>");
  }
  void put(const json& object) const {
    put_file(account::token_path(), jsonio::dump(object, jsonio::FILE));
  }
  // A session held, in plain form, with `seen`.
  void signed_in(const std::string& token = "s1", json seen = json{{"username", "ana"}}) const {
    put(json{{"token", token}, {"seen", std::move(seen)}});
  }
  // The requests the shop saw of `path`.
  std::vector<HttpRequest> asked(const std::string& path) const {
    std::vector<HttpRequest> out;
    for (auto& r : shop.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  static json body_of(const HttpRequest& r) {
    auto v = jsonio::parse(r.body);
    return v ? *v : json("<not json>");
  }

  TempProfile profile;
  FakeHttp shop;
  FakeKeyring keyring;

 private:
  ScopedEnv home_;
};

// The kind's name and sentence of what `f` throws ("" and "" when nothing).
template <typename F>
std::pair<std::string, std::string> refusal_of(F&& f) {
  try {
    f();
  } catch (const Error& e) {
    return {e.kind(), e.what()};
  } catch (const std::exception& e) {
    return {"Fault", e.what()};
  }
  return {"", ""};
}

}  // namespace tolmar::test
