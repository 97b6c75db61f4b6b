// Chat programs: Telegram's username rule, which programs the desktop has a
// handler for, and the roads of opening one, over recording programs.
#include "app/desktop/apps.hpp"

#include <gtest/gtest.h>

#include "tests/support/platform_fakes.hpp"

namespace tolmar::test {
namespace {

TEST(TelegramName, TheRule) {
  struct Case {
    std::string name;
    bool ok;
  };
  // Lengths 5 to 32 pass, 4 and 33 fail. The first character must be a letter, and an underscore
  // may be neither doubled nor last. The entry ending in \xc3\xa9 is six bytes long, so it fails
  // for its bytes and not for its length.
  const Case cases[] = {
      {"abcde", true},
      {"abcd", false},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"a_b_c_1", true},
      {"a1234", true},
      {"1abcde", false},
      {"_abcde", false},
      {"ab__cde", false},
      {"abcde_", false},
      {"abc-de", false},
      {"abc de", false},
      {"abcd\xc3\xa9", false},
      {"Support_Team", true},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(apps::detail::telegram_name(c.name), c.ok) << c.name;
}

class Apps : public ::testing::Test {
 protected:
  void SetUp() override {
    programs.on_path["xdg-mime"] = "/usr/bin/xdg-mime";
    programs.on_path["xdg-open"] = "/usr/bin/xdg-open";
    // The scheme is what follows the 17 characters of "x-scheme-handler/", so
    // "x-scheme-handler/tg" looks up "tg". A scheme without a handler still exits with 0 and
    // prints a bare newline, so the empty answer alone has to mean absent. `handlers` is read at
    // call time, so later changes to it count.
    programs.captured = [this](const std::vector<std::string>& argv) {
      const std::string scheme = argv.back().substr(std::string("x-scheme-handler/").size());
      return platform::Captured{0, handlers.count(scheme) ? handlers[scheme] + "\n" : "\n"};
    };
  }
  FakePrograms programs;
  std::map<std::string, std::string> handlers{{"tg", "telegram.desktop"}};
};

TEST_F(Apps, PresentAsksTheDesktopForEachScheme) {
  EXPECT_EQ(jsonio::dump(apps::present()), R"({"telegram": true, "whatsapp": false})");
  EXPECT_EQ(programs.ran.at(0), (std::vector<std::string>{"/usr/bin/xdg-mime", "query", "default",
                                                          "x-scheme-handler/tg"}));
  // A question that cannot be asked, or fails, counts as absent.
  programs.captured = [](const std::vector<std::string>&) { return platform::Captured{1, "x\n"}; };
  EXPECT_EQ(jsonio::dump(apps::present()), R"({"telegram": false, "whatsapp": false})");
  programs.captured = nullptr;
  EXPECT_EQ(jsonio::dump(apps::present()), R"({"telegram": false, "whatsapp": false})");
  programs.on_path.erase("xdg-mime");
  EXPECT_EQ(jsonio::dump(apps::present()), R"({"telegram": false, "whatsapp": false})");
}

TEST_F(Apps, OpenAppTakesOnlyAKnownNameAndOpensItsBareAddress) {
  EXPECT_EQ(jsonio::dump(apps::open_app("  TeleGram ")), R"({"ok": true})");
  EXPECT_EQ(programs.opened, std::vector<std::string>{"tg://"});
  for (const std::string name : {"tg://", "", "firefox", "telegram; rm -rf /"}) {
    EXPECT_EQ(apps::open_app(name), (json{{"ok", false}, {"error", apps::NOT_OFFERED}})) << name;
  }
  EXPECT_EQ(apps::open_app("whatsapp"), (json{{"ok", false}, {"error", apps::NOT_HERE}}));
  programs.opens = false;
  EXPECT_EQ(apps::open_app("telegram")["error"], "OSError: this system could not open tg://");
  programs.on_path.erase("xdg-open");
  EXPECT_EQ(apps::open_app("telegram"), (json{{"ok", false}, {"error", apps::NO_OPENER}}));
  // Two addresses: the success at the top and the attempt made while `opens` was false, which is
  // recorded although it failed. The refused names, the missing whatsapp and the missing xdg-open
  // added nothing.
  EXPECT_EQ(programs.opened.size(), 2u);
}

TEST_F(Apps, TelegramChatFourRoads) {
  // Telegram is there and opens.
  EXPECT_EQ(jsonio::dump(apps::open_telegram_chat(" @@Support_Team ")),
            R"({"ok": true, "how": "telegram"})");
  // The outer spaces and both @ signs are gone before the name goes into the address, and its
  // capitals are kept.
  EXPECT_EQ(programs.opened.back(), "tg://resolve?domain=Support_Team");
  // No Telegram: straight to the browser.
  programs.opened.clear();
  programs.opens = true;
  handlers.clear();
  EXPECT_EQ(jsonio::dump(apps::open_telegram_chat("Support_Team")),
            R"({"ok": true, "how": "browser", "error": ""})");
  EXPECT_EQ(programs.opened, std::vector<std::string>{"https://t.me/Support_Team"});
  // A name that breaks the rule opens nothing at all.
  programs.opened.clear();
  // In "@ Support_Team" a space remains once the @ is taken off, and it is not trimmed a second
  // time, so the name fails.
  for (const std::string name : {"@ Support_Team", "abc", "-help_me", "name/../x"}) {
    EXPECT_EQ(jsonio::dump(apps::open_telegram_chat(name)),
              R"({"ok": false, "error": "not a Telegram username", "how": ""})")
        << name;
  }
  EXPECT_TRUE(programs.opened.empty());
  // Telegram is there but will not open: the browser, with no word of why.
  handlers = {{"tg", "telegram.desktop"}};
  // Refuses addresses that begin with "tg:" and accepts the rest, so one call has to go through
  // both roads.
  struct NoTelegram : FakePrograms {
    bool open_address(const std::string& address) override {
      opened.push_back(address);
      return address.rfind("tg:", 0) != 0;
    }
  } picky;
  // `picky` needs the same tools and answers as the fixture's programs, or Telegram would look
  // absent and its address would never be tried.
  picky.on_path = programs.on_path;
  picky.captured = programs.captured;
  EXPECT_EQ(jsonio::dump(apps::open_telegram_chat("Support_Team")),
            R"({"ok": true, "how": "browser", "error": ""})");
  EXPECT_EQ(picky.opened, (std::vector<std::string>{"tg://resolve?domain=Support_Team",
                                                    "https://t.me/Support_Team"}));
}

TEST_F(Apps, NoBrowserOpening) {
  // Without a handler the Telegram address is skipped, so the browser is the one road left to
  // fail.
  handlers.clear();
  programs.opens = false;
  EXPECT_EQ(jsonio::dump(apps::open_telegram_chat("Support_Team")),
            R"({"ok": false, "how": "", "error": "no browser could be opened"})");
}

}  // namespace
}  // namespace tolmar::test
