// A fetch with a body limit: a body announced or arriving past it ends the
// fetch at once, without another try.
#include <gtest/gtest.h>

#include "app/net/net.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

TEST(FetchLimit, ABodyPastTheLimitEndsTheFetchAtOnce) {
  const test::TempProfile profile;
  const test::NetSandbox sandbox;
  test::FakeHttp http;
  const std::string body(100, 'b');
  http.on("/told", test::HttpReply(200, body));
  test::HttpReply untold(200, body);
  untold.no_length = true;
  http.on("/untold", untold);

  for (const char* path : {"/told", "/untold"}) {
    net::FetchOptions options;
    options.attempts = 3;
    options.most = 99;
    EXPECT_THROW(net::fetch(http.url(path), options), net::TooLarge) << path;
    EXPECT_EQ(http.count(path), 1) << path << ": no other try";
    options.most = 100;
    EXPECT_EQ(net::fetch(http.url(path), options), body) << path;
    options.most = 0;
    EXPECT_EQ(net::fetch(http.url(path), options), body) << path;
  }
}

}  // namespace
}  // namespace tolmar
