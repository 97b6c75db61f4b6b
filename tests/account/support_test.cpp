// Where support is: the memo's lifetimes on the monotonic clock, what a
// failed ask falls back on, one asker at a time, the name to open now, and
// the built-in name against the page document's.
#include <gtest/gtest.h>

#include <thread>

#include "app/desktop/apps.hpp"
#include "tests/account/fixture.hpp"

namespace tolmar::test {
namespace {

class Support : public ShopTest {
 protected:
  // The answer expected when the shop gives nothing usable: the built-in name, a link made from it
  // and no square. The flag says whether the shop answered, which is a separate matter from whose
  // name is shown.
  static json built_in(bool reached = false) {
    const std::string name(account::SUPPORT_TELEGRAM);
    return json{{"telegram", name}, {"url", std::string(apps::TELEGRAM_WEB) + name}, {"qr", ""}, {"reached", reached}};
  }
  int asks() const { return shop.count("/v1/support"); }
  // The memo's age moves only by advance(), so the tests can stand exactly on a limit.
  FakeClock clock;
};

// The link's "?x" would not be there in a link made from the name, so it shows that the shop's own
// link is used.
const char* const NAMED = "{\"telegram\": \"HelpDesk7\", \"url\": \"https://t.me/HelpDesk7?x\", \"qr\": \"<svg/>\"}";

TEST_F(Support, AFailedFirstAskServesTheBuiltInNameForFiveMinutes) {
  // The replies are handed out in order, one for each request. A 500 and a 200 with an unreadable
  // body both count as a failed ask.
  shop.on("/v1/support", std::vector<HttpReply>{HttpReply{500, ""}, HttpReply{200, "not json"}, HttpReply{200, NAMED}});
  EXPECT_EQ(account::support(), built_in());
  EXPECT_EQ(account::detail::last_limit(), account::LOOK_TIMEOUT);
  clock.advance(299);
  EXPECT_EQ(account::support(), built_in());
  EXPECT_EQ(asks(), 1);
  // Exactly 300 seconds after the failure the memo is over: 299 still serves it, 300 asks again.
  // The second failure starts another 300.
  clock.advance(1);
  EXPECT_EQ(account::support(), built_in());  // asked again, failed again
  EXPECT_EQ(asks(), 2);
  clock.advance(300);
  EXPECT_EQ(account::support()["reached"], true);
  EXPECT_EQ(asks(), 3);
}

TEST_F(Support, AnAnswerIsServedForAnHourThenAFailureKeepsItUnreached) {
  shop.on("/v1/support", std::vector<HttpReply>{HttpReply{200, NAMED}, HttpReply{200, NAMED}, HttpReply{404, ""},
                                                HttpReply{200, "{\"telegram\": \"Other_Desk\"}"}});
  const json named{{"telegram", "HelpDesk7"}, {"url", "https://t.me/HelpDesk7?x"}, {"qr", "<svg/>"}, {"reached", true}};
  EXPECT_EQ(account::support(), named);
  // Half a second short of the hour is still served from the memo. The next half second makes it
  // 3600, and the second ask begins a new hour.
  clock.advance(3599.5);
  EXPECT_EQ(account::support(), named);
  EXPECT_EQ(asks(), 1);
  clock.advance(0.5);
  EXPECT_EQ(account::support(), named);
  EXPECT_EQ(asks(), 2);
  // The shop fails after a success: what it said before, unreached, for 300 s.
  clock.advance(3600);
  // A failure after a success changes only the flag; the name, link and square stay the shop's and
  // do not fall back on the built-in ones.
  json unreached = named;
  unreached["reached"] = false;
  EXPECT_EQ(account::support(), unreached);
  // The failed ask is kept for the short period and not for an hour: 299 seconds make no request,
  // and the 300th brings the fourth reply.
  clock.advance(299);
  EXPECT_EQ(account::support(), unreached);
  EXPECT_EQ(asks(), 3);
  clock.advance(1);
  // A shop naming only the chat: the link is made from that name.
  EXPECT_EQ(account::support(), (json{{"telegram", "Other_Desk"}, {"url", "https://t.me/Other_Desk"}, {"qr", ""}, {"reached", true}}));
}

TEST_F(Support, MissingFieldsFallBackOnTheBuiltInName) {
  for (const std::string body : {"{}", "{\"telegram\": \"\", \"url\": \"\", \"qr\": null}", "{\"telegram\": null}"}) {
    // Without this the second and third bodies would never be asked for, as the first answer would
    // still be served.
    account::detail::forget_support();
    shop.on("/v1/support", HttpReply{200, body});
    EXPECT_EQ(account::support(), built_in(true)) << body;
  }
}

TEST_F(Support, AnswersAreCopies) {
  shop.on("/v1/support", HttpReply{200, NAMED});
  json first = account::support();
  // Callers may add to or change what they get; if it were the memo itself, later callers would
  // see those changes.
  first["telegram_app"] = true;
  first["telegram"] = "changed";
  EXPECT_EQ(account::support()["telegram"], "HelpDesk7");
  EXPECT_FALSE(account::support().contains("telegram_app"));
}

TEST_F(Support, TwoAskersAtOnceMakeOneRequest) {
  HttpReply slow{200, NAMED};
  // The delay keeps the first request open long enough for the second thread to arrive while it is
  // still unanswered.
  slow.delay = 0.4;
  shop.on("/v1/support", slow);
  json a, b;
  std::thread one([&] { a = account::support(); });
  std::thread two([&] { b = account::support(); });
  one.join();
  two.join();
  EXPECT_EQ(asks(), 1);
  // The asker that made no request of its own still gets the full answer, not the built-in one.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["telegram"], "HelpDesk7");
}

TEST_F(Support, TheNameToOpenNeverWaitsOnTheShop) {
  EXPECT_EQ(account::support_name_now(), account::SUPPORT_TELEGRAM);
  HttpReply slow{200, NAMED};
  slow.delay = 1;
  shop.on("/v1/support", slow);
  std::thread asking([] { account::support(); });
  // The name must be read while the request is truly open; without this wait the check could run
  // before the thread had asked.
  ASSERT_TRUE(eventually([&] { return shop.in_flight() == 1; }));
  EXPECT_EQ(account::support_name_now(), account::SUPPORT_TELEGRAM);
  EXPECT_EQ(shop.in_flight(), 1);  // answered while the shop still held its answer
  asking.join();
  EXPECT_EQ(account::support_name_now(), "HelpDesk7");
  // Reading the name three times added no request to the one made by the thread.
  EXPECT_EQ(asks(), 1);
}

TEST(SupportName, NoShopNamedFailsAtOnceIntoTheBuiltInAnswer) {
  TempProfile profile;
  ScopedEnv home("QUORVANT_HOME", "");
  // The home is worked out again after the variable changes, and the memo is dropped so that an
  // earlier test's answer cannot be served.
  account::detail::rework_home();
  account::detail::forget_support();
  const json answer = account::support();
  EXPECT_EQ(answer["telegram"], account::SUPPORT_TELEGRAM);
  EXPECT_EQ(answer["reached"], false);
  // The memo outlives the test, so the built-in answer must not be left for the next one.
  account::detail::forget_support();
  account::detail::rework_home();
}

TEST(SupportName, TheBuiltInNameIsTheOneThePageDocumentCarries) {
  const std::string page = read_file(std::string(TOLMAR_SOURCE_DIR) + "/web/index.html");
  const std::string mark = "<meta name=\"support-chat\" content=\"";
  const std::size_t at = page.find(mark);
  // The cut below starts from this position, so the test has to stop here if the mark is missing.
  ASSERT_NE(at, std::string::npos);
  const std::size_t from = at + mark.size();
  // The name is written in two places, here and in the page, and changing one without the other
  // fails this check.
  EXPECT_EQ(page.substr(from, page.find('"', from) - from), account::SUPPORT_TELEGRAM);
  EXPECT_TRUE(apps::detail::telegram_name(account::SUPPORT_TELEGRAM));
}

}  // namespace
}  // namespace tolmar::test
