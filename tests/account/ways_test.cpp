// Signing in, up, back and out; the half-way ticket store; the recovery keys,
// their sheet, and the authenticator.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "app/core/base64.hpp"
#include "app/profile/paths.hpp"
#include "tests/account/fixture.hpp"

namespace tolmar::test {
namespace {

class WaysIn : public ShopTest {
 protected:
  // Each way in ends with a status check, which needs this reply to report an account.
  WaysIn() {
    shop.on("/v1/account/me", HttpReply{200, "{\"account\": {\"username\": \"ana\"}}"});
  }
  json signed_status() const {
    // The time is 0 because the reply to the status check has no "now".
    return json{{"signed_in", true}, {"home", shop.url("")}, {"account", {{"username", "ana"}}}, {"now", 0}};
  }
  // A successful sign-in brings the new session in the cookie; the body alone would leave nobody
  // signed in.
  static HttpReply welcome(const std::string& session = "s-new") {
    return HttpReply{200, "{\"account\": {\"username\": \"ana\"}}", {{"Set-Cookie", "qv_session=" + session}}};
  }
};

TEST_F(WaysIn, EachWayInSendsItsBodyAndAnswersTheFreshStatus) {
  shop.on("/v1/account/in", welcome());
  shop.on("/v1/account/new", welcome());
  shop.on("/v1/account/back", welcome());
  shop.on("/v1/account/password", HttpReply{200, "{}"});
  struct Case {
    std::string path;
    std::function<json()> run;
    json body;
  };
  // Only sign_in() trims its code: " 123 " goes out as "123", while the name keeps its spaces. The
  // recovery ways pass their values as typed, so " 12 " and "K-1 " arrive with theirs. A code left
  // out is sent as an empty text, and a password that is a number stays one.
  const std::vector<Case> cases = {
      {"/v1/account/in", [] { return account::sign_in(" Ana ", "pw", " 123 "); },
       {{"username", " Ana "}, {"password", "pw"}, {"code", "123"}, {"two_step", true}}},
      {"/v1/account/in", [] { return account::sign_in("ana", 5); },  // values pass unchanged
       {{"username", "ana"}, {"password", 5}, {"code", ""}, {"two_step", true}}},
      {"/v1/account/new", [] { return account::sign_up("ana", "pw"); },
       {{"username", "ana"}, {"password", "pw"}}},
      {"/v1/account/back", [] { return account::back_with_key("ana", "K-1 ", "new"); },
       {{"way", "key"}, {"username", "ana"}, {"key", "K-1 "}, {"password", "new"}}},
      {"/v1/account/back", [] { return account::back_with_code("ana", " 12 ", "new"); },
       {{"way", "totp"}, {"username", "ana"}, {"code", " 12 "}, {"password", "new"}}},
      {"/v1/account/password", [] { return account::change_password("old", "new"); },
       {{"old", "old"}, {"password", "new"}}},
  };
  for (const Case& c : cases) {
    account::forget();
    // The reply to a password change sets no cookie here, so the status after it depends on a
    // session that is already held.
    if (c.path == "/v1/account/password") signed_in("s1");
    const json answer = c.run();
    EXPECT_EQ(answer, signed_status()) << c.path;
    // Requests to a path add up over the rows, and two paths are used twice, so the last one
    // belongs to this row.
    const auto r = asked(c.path);
    ASSERT_FALSE(r.empty());
    // Compared as text, so a change in the fields' order or spacing fails as well as a change in
    // value.
    EXPECT_EQ(r.back().body, jsonio::dump(c.body, jsonio::COMPACT)) << c.path;
  }
}

TEST_F(WaysIn, TheTicketStore) {
  // One reply for each step: the password is accepted but a code is wanted, the first code is
  // wrong, the second is right.
  shop.on("/v1/account/in", std::vector<HttpReply>{
                                HttpReply{200, "{\"code_needed\": true, \"ticket\": \"T1\"}"},
                                HttpReply{400, "{\"error\": \"Wrong code.\"}"},
                                welcome()});
  // A code is asked for: the ticket held under the folded name, 5 minutes.
  EXPECT_EQ(account::sign_in(" ANA ", "pw"), (json{{"code_needed", true}, {"minutes", 5}}));
  // The name typed as " ANA " is trimmed and lowered before it becomes the key, so another
  // spelling of it finds the same ticket.
  EXPECT_EQ(account::ticket_of("ana"), "T1");
  // A wrong code leaves the ticket; the next carries the same one.
  EXPECT_EQ(refusal_of([] { account::sign_in_code("1", "ana"); }).second, "Wrong code.");
  // An empty password with a code is sent down the ticket's path: the code is trimmed to "2" and
  // no password field goes out.
  EXPECT_EQ(account::sign_in("Ana", "", " 2 "), signed_status());  // a code and no password: the second step
  const auto r = asked("/v1/account/in");
  // The bodies below are reached by index, so the count has to hold first.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(body_of(r[1]), (json{{"ticket", "T1"}, {"code", "1"}, {"two_step", true}, {"username", "ana"}}));
  EXPECT_EQ(body_of(r[2]), (json{{"ticket", "T1"}, {"code", "2"}, {"two_step", true}, {"username", "ana"}}));
  // Success uses the ticket up, unlike the wrong code before it.
  EXPECT_EQ(account::ticket_of("ana"), std::nullopt);

  // No ticket: refused before anything is sent; a Google ticket goes without a name.
  EXPECT_EQ(refusal_of([] { account::sign_in_code("1", "bo"); }).second, std::string(account::HALF_GONE));
  // Still the three requests from before: the refusal was made here and not by the shop.
  EXPECT_EQ(shop.count("/v1/account/in"), 3);
  // A ticket under the empty name belongs to no typed name. "bo" has none of its own, so this one
  // is taken, and the body leaves the username out.
  account::hold_ticket("", "G1");
  account::sign_in_code("9", "bo");
  EXPECT_EQ(body_of(asked("/v1/account/in").back()), (json{{"ticket", "G1"}, {"code", "9"}, {"two_step", true}}));

  // A code_needed without a ticket holds an empty one, which is no ticket.
  shop.on("/v1/account/in", HttpReply{200, "{\"code_needed\": 1, \"minutes\": 3}"});
  // The 1 is read loosely and answered as true, and the shop's own 3 minutes replace the 5 given
  // when it names none.
  EXPECT_EQ(account::sign_in("cy", "pw"), (json{{"code_needed", true}, {"minutes", 3}}));
  EXPECT_EQ(refusal_of([] { account::sign_in_code("1", "cy"); }).second, std::string(account::HALF_GONE));

  // A completed sign-in removes a stale ticket of the same name.
  account::hold_ticket("dee", "old");
  shop.on("/v1/account/in", welcome());
  // The sign-in completes without asking for a code, so "old" is never sent, but it must not stay
  // behind for a later second step.
  account::sign_in("DEE", "pw");
  EXPECT_EQ(account::ticket_of("dee"), std::nullopt);
}

TEST_F(WaysIn, OfTwoOverlappingSignInsTheLaterAnswerHoldsTheTicket) {
  HttpReply slow{200, "{\"code_needed\": true, \"ticket\": \"first\"}"};
  // The first request is answered a second late, after the second sign-in has come and gone.
  slow.delay = 1.0;
  shop.on("/v1/account/in", std::vector<HttpReply>{slow, HttpReply{200, "{\"code_needed\": true, \"ticket\": \"second\"}"}});
  std::thread early([] { account::sign_in("ana", "pw"); });
  // Replies are handed out in the order of the requests, so the early thread must have asked
  // before the second sign-in starts, or it would not be the one to get the slow reply.
  ASSERT_TRUE(eventually([&] { return shop.count("/v1/account/in") == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The other spelling of the name folds to the same key, so both sign-ins write to one place.
  account::sign_in("Ana", "pw");
  EXPECT_EQ(account::ticket_of("ana"), "second");
  // Only after the join is the slow answer known to have been handled.
  early.join();
  EXPECT_EQ(account::ticket_of("ana"), "first");  // the later answer stands
}

TEST_F(WaysIn, SigningOut) {
  struct Case {
    std::string name;
    HttpReply reply;
    // Points the home at an address where nothing answers, so the row's own reply is never used.
    bool dead;
    std::string kind, sentence;  // "" when it signs out
    bool file_stays;
  };
  // A 401 counts as signed out, since the session is already over at the shop. In the other
  // failures the session may still be alive there, so the error is passed on and the file stays
  // for another try.
  const std::vector<Case> cases = {
      {"answered", HttpReply{200, "{}"}, false, "", "", false},
      {"session over", HttpReply{401, "{\"error\": \"Sign in first.\"}"}, false, "", "", false},
      {"nothing answered", HttpReply{200, "{}"}, true, "Offline", std::string(account::OFFLINE_SIGN_OUT), true},
      {"the shop's words", HttpReply{500, "{\"error\": \"Not now.\"}"}, false, "Refusal", "Not now.", true},
      {"no such route", HttpReply{404, ""}, false, "NoSuchRoute", "that server does not have this yet", true},
  };
  for (const bool everywhere : {false, true}) {
    const std::string path = everywhere ? "/v1/account/out-all" : "/v1/account/out";
    for (const Case& c : cases) {
      // The file is written anew for each row, because a row that signs out removes it.
      signed_in("s1");
      keyring.set_mode(FakeKeyring::Mode::refusing);
      shop.on(path, c.reply);
      // Being optional, the changed variable exists only in the rows that need it and can be
      // undone before the next row begins.
      std::optional<ScopedEnv> dead;
      if (c.dead) dead.emplace("QUORVANT_HOME", "http://127.0.0.1:1");
      // Must follow the change of the variable, and the home is read after it, so the expected
      // answer names the address in use in this row.
      account::detail::rework_home();
      const std::string home = account::home();
      json answer;
      // Both texts are empty when nothing was thrown; only then has the answer been filled in and
      // can be compared.
      const auto [kind, sentence] = refusal_of([&] {
        answer = everywhere ? account::sign_out_everywhere() : account::sign_out();
      });
      EXPECT_EQ(kind, c.kind) << c.name;
      EXPECT_EQ(sentence, c.sentence) << c.name;
      if (kind.empty()) {
        EXPECT_EQ(answer, (json{{"signed_in", false}, {"home", home}})) << c.name;
      }
      EXPECT_EQ(file().is_null(), !c.file_stays) << c.name;
      // The variable goes back first and the home is worked out after it; the other way round, the
      // next row would still use the dead address.
      dead.reset();
      account::detail::rework_home();
    }
    const auto r = asked(path);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r.back().method, "POST");
    // There is nothing to tell the shop, but an empty object is still sent as JSON, not an empty
    // body.
    EXPECT_EQ(r.back().body, "{}");
    EXPECT_EQ(r.back().header("Content-Type"), "application/json");
  }
}

// ---- Keys and the authenticator -------------------------------------------

class Keys : public ShopTest {
 protected:
  // Sends the sheets into the temporary folder. USERPROFILE has to be absent because documents()
  // prefers it to HOME and would lead to a real folder.
  Keys() : home_env("HOME", dir.path()), profile_env("USERPROFILE", std::nullopt) {
    // Answers the paths that have no reply of their own, so a test names only the ones it cares
    // about.
    shop.otherwise([](const HttpRequest&) { return HttpReply{200, "{\"ok\": true}"}; });
  }
  // Declared before the variables, so the folder exists when HOME is set to it and is removed only
  // after HOME is restored.
  TempDir dir;
  ScopedEnv home_env, profile_env;
};

TEST_F(Keys, BodiesInKeyOrder) {
  struct Case {
    std::string path;
    std::function<json()> run;
    std::string method, body;
  };
  // The bodies are literal text, so the order counts: secret, code, password is the order they are
  // put in, not the alphabet's. An id that is a number is cut to a whole one, 7.9 to 7, and the
  // text " 12 " is trimmed to 12. A password left out or null goes as an empty text.
  const std::vector<Case> cases = {
      {"/v1/account/keys", [] { return account::ways_back(); }, "GET", ""},
      {"/v1/account/keys/new", [] { return account::make_key("Recovery key", "pw"); }, "POST",
       "{\"label\":\"Recovery key\",\"password\":\"pw\"}"},
      {"/v1/account/keys/drop", [] { return account::drop_key(7, "pw"); }, "POST", "{\"id\":7,\"password\":\"pw\"}"},
      {"/v1/account/keys/drop", [] { return account::drop_key(7.9); }, "POST", "{\"id\":7,\"password\":\"\"}"},
      {"/v1/account/keys/drop", [] { return account::drop_key(" 12 "); }, "POST", "{\"id\":12,\"password\":\"\"}"},
      {"/v1/account/totp/start", [] { return account::start_authenticator(); }, "POST", "{}"},
      {"/v1/account/totp/confirm", [] { return account::confirm_authenticator("SEC", "123456", nullptr); },
       "POST", "{\"secret\":\"SEC\",\"code\":\"123456\",\"password\":\"\"}"},
      {"/v1/account/totp/drop", [] { return account::drop_authenticator("pw"); }, "POST", "{\"password\":\"pw\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.run(), (json{{"ok", true}})) << c.path;
    // Each call makes one request, so the shop's last one is this row's.
    const HttpRequest r = shop.requests().back();
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.method, c.method) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
  }
  // The last call in the table is a change and runs under the full limit, while reading the ways
  // back uses the one for looks.
  EXPECT_EQ(account::detail::last_limit(), account::TIMEOUT);
  account::ways_back();
  EXPECT_EQ(account::detail::last_limit(), account::LOOK_TIMEOUT);

  // An id that is not a whole number sends nothing.
  const int before = shop.total();
  // Text has to be a whole number, so "1.5" is refused although the number 7.9 was cut to 7. The
  // value true is refused too and not taken as 1, which would drop the wrong key.
  for (const json& id : {json("7a"), json(""), json(nullptr), json(true), json::array({1}), json("1.5")}) {
    EXPECT_EQ(refusal_of([&] { account::drop_key(id); }).second, std::string(account::NOT_READABLE)) << id;
  }
  EXPECT_EQ(shop.total(), before);
}

TEST_F(Keys, TheShopsRefusalsPassThrough) {
  // A reply set for a path comes before the general one from the fixture.
  shop.on("/v1/account/totp/confirm", HttpReply{400, "{\"error\": \"That code is not right.\"}"});
  EXPECT_EQ(refusal_of([] { account::confirm_authenticator("S", "1"); }).second, "That code is not right.");
}

TEST_F(Keys, TheSheetsNameAndFolder) {
  // Writing a file inside it is what makes the Documents folder exist, so that documents() chooses
  // it.
  put_file(dir / "Documents/.keep", "");
  struct Case {
    json username;
    std::string file_part, shown;
  };
  // The file's name drops characters while the page escapes them: a<b>&"c is saved under abc but
  // shown in full. "///" leaves nothing for the file's name, so that falls back to "account", yet
  // the page still shows the slashes. Letters and digits of other scripts are kept in both.
  const std::vector<Case> cases = {
      {"  ana  ", "ana", "ana"},
      {"", "account", "account"},
      {nullptr, "account", "account"},
      {"///", "account", "///"},
      {"علی۱۲", "علی۱۲", "علی۱۲"},
      {"a<b>&\"c", "abc", "a&lt;b&gt;&amp;&quot;c"},
  };
  for (const Case& c : cases) {
    const json saved = account::save_key(c.username, "KEY-1111", "", nullptr);
    const std::string where = saved["where"];
    EXPECT_EQ(saved["saved"], true);
    // Searching backwards from position 0 only matches at the start, so this checks the beginning
    // of the path. The part after the last dash depends on the key and is left open.
    EXPECT_EQ(where.rfind(dir / "Documents/Tolmar recovery - " + c.file_part + " - ", 0), 0u) << where;
    EXPECT_TRUE(where.ends_with(".html"));
    const std::string page = read_file(where);
    EXPECT_NE(page.find("<title>Tolmar recovery key - " + c.shown + "</title>"), std::string::npos) << c.shown;
    EXPECT_NE(page.find("<div class=\"val\" dir=\"ltr\">" + c.shown + "</div>"), std::string::npos) << c.shown;
  }
  // The same key again replaces its sheet; another key gets a sheet of its own.
  const std::string one = account::save_key("ana", "KEY-1", "", nullptr)["where"];
  // The same name and key must give the same path, or each save would leave one more copy of the
  // key on the disk.
  const std::string again = account::save_key("ana", "KEY-1", "", nullptr)["where"];
  const std::string two = account::save_key("ana", "KEY-2", "", nullptr)["where"];
  EXPECT_EQ(one, again);
  EXPECT_NE(one, two);
  EXPECT_NE(read_file(one).find("KEY-1"), std::string::npos);
  EXPECT_NE(read_file(two).find("KEY-2"), std::string::npos);
  EXPECT_EQ(one.find("KEY-1"), std::string::npos);  // the key is not in the file name
  struct stat st;
  ASSERT_EQ(::stat(one.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An older sheet open to others is the user's alone once written again.
  ASSERT_EQ(::chmod(one.c_str(), 0644), 0);
  // Saved to the same path, so the sheet is replaced, and the open mode set above must not survive
  // the replacement.
  EXPECT_EQ(account::save_key("ana", "KEY-1", "", nullptr)["where"], one);
  ASSERT_EQ(::stat(one.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without Documents: the Desktop, then the home folder itself.
  ::unlink((dir / "Documents/.keep").c_str());
  // A folder can be removed only when it is empty, so the sheets saved above have to go first.
  for (const std::string& f : list_folder(dir / "Documents")) ::unlink((dir / "Documents/" + f).c_str());
  ::rmdir((dir / "Documents").c_str());
  put_file(dir / "Desktop/.keep", "");
  EXPECT_EQ(account::detail::documents(), dir / "Desktop");
  ::unlink((dir / "Desktop/.keep").c_str());
  ::rmdir((dir / "Desktop").c_str());
  EXPECT_EQ(account::detail::documents(), dir.path());
  ScopedEnv windows("USERPROFILE", dir / "Win");
  // USERPROFILE wins over HOME, and as it has neither Documents nor Desktop, the folder itself is
  // the answer, even though nothing has made it yet.
  EXPECT_EQ(account::detail::documents(), dir / "Win");
}

TEST_F(Keys, TheSheetsWordsLanguageAndSquare) {
  // A square with a script inside, to show that the markup it is given never becomes part of the
  // page.
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>";
  // The words are keyed by their English text. A blank one falls back to the English, and a
  // translation is escaped like the user name and the key.
  const std::string page = account::key_sheet("ana", "K&1", svg, json{{"Username", "نام کاربری"},
                                                                      {"Recovery key", "  "},
                                                                      {"Made {made}. Keep this, or a photograph of it.", "Kept"},
                                                                      {"Forgot the password", "<Lost>"}});
  EXPECT_NE(page.find("<div class=\"lab\">نام کاربری</div>"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"lab\">Recovery key</div>"), std::string::npos);  // blank: English
  EXPECT_NE(page.find("<p class=\"made\">Kept</p>"), std::string::npos);            // no {made}: no date
  EXPECT_NE(page.find("choose <b>&lt;Lost&gt;</b>,"), std::string::npos);
  EXPECT_NE(page.find(">K&amp;1<"), std::string::npos);
  // The square only as a picture, its markup base64 inside the address.
  EXPECT_EQ(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_NE(page.find("<img width=\"210\" height=\"210\" alt=\"\" src=\"data:image/svg+xml;base64," +
                      base64::encode(svg) + "\">"),
            std::string::npos);
  // Should markup get through after all, this policy still allows only pictures held in the page
  // and its own styles, so a script would not run.
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                      "img-src data:; style-src 'unsafe-inline'\">"),
            std::string::npos);
  EXPECT_NE(page.find("<html lang=\"en\" dir=\"ltr\">"), std::string::npos);

  // Words that are not an object: English throughout, with today's date.
  FakeClock clock(1'789'000'000.0);  // 2026-09-09 UTC
  const std::string plain = account::key_sheet("ana", "K", "", "not words");
  // Only the year and month are compared, since the day can depend on the time zone of the
  // machine.
  EXPECT_NE(plain.find("Made 2026-09-"), std::string::npos);
  EXPECT_NE(plain.find("choose <b>Forgot the password</b>,"), std::string::npos);

  paths::set_language("fa");
  // The direction follows the language set in the profile and not the words passed in, which are
  // null here.
  EXPECT_NE(account::key_sheet("ana", "K", "", nullptr).find("<html lang=\"fa\" dir=\"rtl\">"), std::string::npos);
}

TEST_F(Keys, ASheetTheDiskRefusesSaysWhyAndWritesARowWithoutTheKey) {
  put_file(dir / "Documents/.keep", "");
  struct Case {
    const char* what;
    std::string home, username;
    std::string_view said;
  };
  // The first folder was never made, so nothing can be written there. For the others, "Tolmar
  // recovery - " is 18 bytes, and with 240 more the name is 258 before its ending, over the usual
  // limit of 255. The Persian name has only 120 letters but the same 240 bytes, so the limit is
  // not on letters. A name of 180 leaves room for the rest.
  const Case cases[] = {
      {"an unwritable folder", dir / "missing", "ana", account::KEY_NOT_SAVED},
      // A user name that makes the file's name longer than the disk takes.
      {"a name too long", dir.path(), std::string(240, 'a'), account::KEY_NAME_TOO_LONG},
      // 120 Persian letters, two bytes each.
      {"a Persian name too long", dir.path(),
       [] {
         std::string name;
         for (int i = 0; i < 120; ++i) name += "ع";
         return name;
       }(),
       account::KEY_NAME_TOO_LONG},
  };
  // Rows from earlier cases stay in the log, so the count grows by exactly one with each failure.
  std::size_t written = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set for one case at a time, and chosen over HOME when the folder is looked up.
    ScopedEnv windows("USERPROFILE", c.home);
    EXPECT_EQ(
        refusal_of([&] { account::save_key(c.username, "SECRET-KEY-42", "", nullptr); }).second,
        std::string(c.said));
    const auto rows = log_rows_with("the recovery key could not be written");
    ASSERT_EQ(rows.size(), ++written);
    const std::string row = jsonio::dump(rows.back());
    // The row has to help find the fault without giving the key away, since a log may be read by
    // others than the key's owner.
    EXPECT_EQ(row.find("SECRET-KEY-42"), std::string::npos);
    EXPECT_EQ(rows.back()["area"], "account");
  }
  // A name that fits is saved in the same folder.
  EXPECT_EQ(account::save_key(std::string(180, 'a'), "SECRET-KEY-42", "", nullptr)["saved"], true);
}

}  // namespace
}  // namespace tolmar::test
