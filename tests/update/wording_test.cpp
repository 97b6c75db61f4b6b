// The words of a failed request to an update server: the kind of failure
// decides, and no address, host or port survives into them.
#include <gtest/gtest.h>

#include "app/net/net.hpp"
#include "app/update/update.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using update::detail::missing;
using update::detail::said;
using update::detail::unreachable;

// Takes the failure by its own type E, so the pointer holds a whole net::NotFound or
// net::TlsError; a parameter of a shared base type would slice it and lose the kind.
template <typename E>
std::exception_ptr ptr(E e) {
  return std::make_exception_ptr(std::move(e));
}

TEST(Wording, EachKindOfFailure) {
  // The base has a port and a path, so the rows can quote the full address, the base alone, the
  // host with its port and the bare host.
  const std::string base = "https://mirror.example:8443/h", name = "update.json";
  const std::string address = base + "/" + name;
  const auto tls =
      ptr(net::TlsError("[SSL: CERTIFICATE_VERIFY_FAILED] for mirror.example", false, 60));
  struct Case {
    std::exception_ptr failure;
    std::string words;
    bool unreachable;
  };
  // The type outranks the text: a NotFound that quotes CERTIFICATE_VERIFY_FAILED still reads "not
  // there". A Blocked with no status in its text reads as 403. The host is replaced only as a
  // whole name, so cdn.mirror.example and mirror.example-2 stay, though a full stop may follow it.
  // Giving up over an HTTP 500 is not unreachable, since the server did answer.
  const std::vector<Case> cases = {
      {ptr(net::NotFound("CERTIFICATE_VERIFY_FAILED " + address)), "not there", false},
      {ptr(net::Offline()), "did not answer", true},
      {ptr(net::Offline(std::string(update::LATE_SAID))), "did not answer", true},
      {ptr(net::GaveUp("giving up on " + address + ": [SSL: CERTIFICATE_VERIFY_FAILED] x", tls)),
       "the secure connection did not verify", true},
      {ptr(Error("GaveUp", "giving up on " + address + ": handshake",
                 ptr(Error("Wrap", "w", tls)))),
       "did not answer", true},
      {ptr(net::Blocked("HTTP 451 from mirror.example")), "refused (HTTP 451)", false},
      {ptr(net::Blocked(" from mirror.example")), "refused (HTTP 403)", false},
      {ptr(net::Blocked("HTTP 403")), "refused (HTTP 403)", false},
      {ptr(Error("Fault", "SSLError: the stream broke")), "the secure connection failed", false},
      {ptr(Refusal(std::string(update::NOT_SIGNED_SAID))), std::string(update::NOT_SIGNED_SAID),
       false},
      {ptr(net::GaveUp("giving up on " + address + ": HTTP 500 from mirror.example:8443",
                       ptr(net::HttpError(500, "", "mirror.example")))),
       "HTTP 500 from the mirror", false},
      {ptr(Error("Fault", "cdn.mirror.example said no; so did mirror.example.")),
       "cdn.mirror.example said no; so did the mirror.", false},
      {ptr(Error("Fault",
                 "fetching " + address + " failed at " + base + ", host mirror.example-2")),
       "fetching update.json failed at the mirror, host mirror.example-2", false},
      {ptr(Error("Fault", "")), "", false},
      {ptr(std::runtime_error("mirror.example:8443 hung up")), "the mirror hung up", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(said(c.failure, base, name), c.words) << c.words;
    EXPECT_EQ(unreachable(c.failure), c.unreachable) << c.words;
  }
  EXPECT_TRUE(missing(ptr(net::NotFound("x"))));
  // The outer failure decides: a GaveUp caused by a NotFound does not count as missing.
  EXPECT_FALSE(missing(ptr(net::GaveUp("x", ptr(net::NotFound("y"))))));
  EXPECT_FALSE(unreachable(nullptr));
}

// Puts a failure thrown by ask itself through the same functions, where the table above builds its
// failures by hand.
TEST(Wording, AServerWhoseCertificateIsNotTrusted) {
  test::TempProfile profile;
  test::FakeHttp server(test::make_cert());
  server.on("/h/update.json", test::HttpReply(200, "{}"));
  const std::string base = server.url("/h");
  // Outlives the catch block; it stays null if the request succeeds, and the ASSERT then ends the
  // test before said is called.
  std::exception_ptr failure;
  try {
    update::detail::ask(base + "/update.json");
  } catch (...) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_TRUE(unreachable(failure));
  EXPECT_EQ(said(failure, base, "update.json"), "the secure connection did not verify");
}

}  // namespace
}  // namespace tolmar
