// The folder picker's route and the chat programs' routes over real sockets:
// the picker's answers in their order (the id first, then whether there is a
// picker, a cancel, a choice moved, the move refused, a failing dialog, a
// wait that ends), and which methods each route takes.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/desktop/folders.hpp"
#include "app/profile/paths.hpp"
#include "app/routes/folders.hpp"
#include "tests/desktop/fakes.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// Drives a real server with the desktop and the installed programs faked. A picker test scripts
// the dialog first, posts a body through `pick()`, then checks the answer, the calls the script
// recorded and the rows the server gives at `/api/folders`. The chat program test fakes the
// program lookups and reads back what was opened. `body_of` turns an unreadable body into a null
// value, so a comparison fails there instead of throwing.
json body_of(const test::Answer& a) { return jsonio::parse(a.body).value_or(json()); }

class PickFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed window number, which the recorded "show 4242" is matched against.
    server::set_window_finder([] { return 4242LL; });
  }
  // The finder and the wait are set through free functions, not held by the fixture, so they are
  // put back here, which also happens after a failed assertion.
  void TearDown() override {
    server::set_window_finder(nullptr);
    folders::detail::set_wait(std::nullopt);
  }
  test::Answer pick(const json& body) {
    return srv.ask("POST", "/api/pickfolder", jsonio::dump(body));
  }
  json rows() { return body_of(srv.ask("GET", "/api/folders"))["folders"]; }
  std::vector<std::string> calls() { return desktop.script->seen(); }

  // The order matters: `home_` is built from `profile`, and `srv` comes last so that it is
  // destroyed first, while the fakes and the profile still stand.
  test::TempProfile profile;
  test::ScopedEnv home_{"HOME", profile.base() + "/home"};
  test::FakePrograms programs;
  test::FakeDesktop desktop;
  test::RoutedServer srv;
};

TEST_F(PickFolder, TheIdIsCheckedFirstThenThePicker) {
  for (const bool picks : {true, false}) {
    desktop.picks = picks;
    // An unknown id, no id and an id that is a number all get the same refusal, with or without a
    // picker.
    for (const json& body : {json{{"id", "nope"}}, json::object(), json{{"id", 3}}}) {
      const test::Answer a = pick(body);
      EXPECT_EQ(a.status, 400);
      EXPECT_EQ(body_of(a), (json{{"error", "no such folder"}})) << body;
    }
  }
  EXPECT_EQ(desktop.script->made, 0);
  // The loop leaves `picks` false, so a known id gets past the id check and stops at the missing
  // picker.
  const test::Answer a = pick({{"id", "shots"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(body_of(a), (json{{"error", folders::CANNOT_ASK}}));
  EXPECT_EQ(desktop.script->made, 0);
}

TEST_F(PickFolder, ACancelMovesNothing) {
  const json before = rows();
  desktop.script->cancel = true;
  const test::Answer a = pick({{"id", "export"}, {"title", "Where should this go?"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(body_of(a), (json{{"picked", false}, {"folders", before}}));
}

TEST_F(PickFolder, AChoiceIsMovedToAndTheRowsAnswered) {
  // `now` is read before the request, because a successful move changes what `shot_dir()` returns.
  const std::string now = paths::shot_dir(), chosen = profile.base() + "/Chosen";
  fs::create_directories(now);
  fs::create_directories(chosen);
  desktop.script->choice = chosen;
  const test::Answer a =
      pick({{"id", "shots"}, {"title", "Where should this go?"}, {"ok", "Keep it here"}});
  EXPECT_EQ(a.status, 200);
  const json got = body_of(a);
  EXPECT_EQ(got["picked"], true);
  EXPECT_EQ(got["folders"], rows());
  EXPECT_EQ(got["folders"][0]["dir"], chosen);
  EXPECT_EQ(paths::shot_dir(), chosen);
  // Each call is looked up by its text, so the order of the calls is not checked.
  const std::vector<std::string> c = calls();
  EXPECT_NE(std::find(c.begin(), c.end(), "folder " + now), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "title Where should this go?"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "ok Keep it here"), c.end());
  EXPECT_NE(std::find(c.begin(), c.end(), "show 4242"), c.end()) << "modal to the main window";
}

TEST_F(PickFolder, AMoveTheSystemRefusesGetsTheFolderSentence) {
  // A plain file stands where a parent folder is needed, so "inside" cannot be created under it.
  test::put_file(profile.base() + "/a-file", "x");
  desktop.script->choice = profile.base() + "/a-file/inside";
  const test::Answer a = pick({{"id", "export"}});
  const test::Answer typed =
      srv.ask("POST", "/api/setfolder",
              jsonio::dump(json{{"id", "export"}, {"dir", desktop.script->choice}}));
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, typed.body) << "the same sentence as a typed folder";
  EXPECT_NE(body_of(a)["error"], folders::CANNOT_ASK);
}

TEST_F(PickFolder, AFailingDialogOrAnEndedWaitIsTheOneSentence) {
  desktop.script->fails_at = "show";
  test::Answer a = pick({{"id", "shots"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(body_of(a), (json{{"error", folders::CANNOT_ASK}}));
  // Without this the second dialog would fail at "show" too and never reach the wait.
  desktop.script->fails_at.clear();

  folders::detail::set_wait(0.2);
  desktop.script->held = true;
  desktop.script->choice = profile.base() + "/Later";
  const json before = rows();
  a = pick({{"id", "shots"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(body_of(a), (json{{"error", folders::CANNOT_ASK}}));
  desktop.script->let_go();
  // Two dialogs were made, the failed one and the held one. Waiting until both are freed lets the
  // late choice come through before the rows are compared.
  ASSERT_TRUE(test::eventually([&] { return desktop.script->freed == 2; }));
  EXPECT_EQ(rows(), before) << "a choice made after the wait changes nothing";
}

TEST_F(PickFolder, OnlyPostIsServed) {
  const test::Answer a = srv.ask("GET", "/api/pickfolder?id=shots");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(body_of(a), (json{{"error", "not found"}}));
}

TEST(AppRoutes, AppsByAnyMethodAndOpenAppByPostOnly) {
  test::TempProfile profile;
  test::FakePrograms programs;
  programs.on_path = {{"xdg-mime", "/usr/bin/xdg-mime"}, {"xdg-open", "/usr/bin/xdg-open"}};
  programs.captured = [](const std::vector<std::string>& argv) {
    // A handler is named for the tg scheme and an empty answer given for others, hence telegram
    // true and whatsapp false.
    return platform::Captured{0, argv.back() == "x-scheme-handler/tg" ? "telegram.desktop\n" : ""};
  };
  test::RoutedServer srv;
  for (const std::string method : {"GET", "POST"}) {
    const test::Answer a = srv.ask(method, "/api/apps", method == "POST" ? "{}" : "");
    EXPECT_EQ(a.status, 200);
    // Position 0 means the body starts with this text; what follows it is left open.
    EXPECT_EQ(a.body.find(R"({"telegram": true, "whatsapp": false})"), 0u) << a.body;
  }
  EXPECT_EQ(srv.ask("GET", "/api/openapp?app=telegram").status, 404);
  EXPECT_TRUE(programs.opened.empty());
  test::Answer a = srv.ask("POST", "/api/openapp", R"({"app": "telegram"})");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(body_of(a), (json{{"ok", true}}));
  EXPECT_EQ(programs.opened, std::vector<std::string>{"tg://"});
  // A missing name is answered with status 200 and `ok` false, unlike the picker's 400.
  a = srv.ask("POST", "/api/openapp", "{}");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(body_of(a), (json{{"ok", false}, {"error", "not a program this offers"}}));
}

}  // namespace
}  // namespace tolmar
