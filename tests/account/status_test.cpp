// Who is signed in here: every row of the status table with the file
// afterwards, the quiet period after an outage, and the protected session.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/log/log.hpp"
#include "app/profile/paths.hpp"
#include "tests/account/fixture.hpp"

namespace tolmar::test {
namespace {

using account::status;

// The address kept here is the one each answer in these tests must carry under "home", signed in
// or not.
class AccountStatus : public ShopTest {
 protected:
  std::string home() const { return shop.url(""); }
};

TEST_F(AccountStatus, EveryRowWithTheFileAfterwards) {
  // What the file already remembers about the account. It differs from fresh, which has an id and
  // no early flag, so the file afterwards shows whether the shop's account replaced it or was left
  // out.
  const json seen{{"username", "ana"}, {"early", true}};
  const json held{{"token", "s1"}, {"seen", seen}};
  const json fresh{{"username", "ana"}, {"id", 7}};
  struct Case {
    std::string name;
    json file;  // null: none
    // Without a reply the row expects status() to answer from the file alone, with no request
    // made.
    std::optional<HttpReply> me;
    json answer;
    json file_after;  // "same": as before
  };
  const std::string h = home();
  // The time is cut to whole seconds, not rounded: 1700000000.75 becomes 1700000000, and a "now"
  // that is not a number becomes 0. A 401 or an exact elsewhere of true removes the file. A 404 or
  // an unreadable body proves nothing about the session, so the remembered account is served as
  // unchecked and the file stays. A reply that is an object but names no usable account signs out
  // in the answer, yet keeps the token and only empties seen.
  const std::vector<Case> cases = {
      {"no file", nullptr, std::nullopt, {{"signed_in", false}, {"home", h}}, nullptr},
      {"an empty token", {{"token", ""}}, std::nullopt, {{"signed_in", false}, {"home", h}}, "same"},
      {"good /me", held, HttpReply{200, jsonio::dump(json{{"account", fresh}, {"now", 1700000000.75}})},
       {{"signed_in", true}, {"home", h}, {"account", fresh}, {"now", 1700000000}},
       {{"token", "s1"}, {"seen", fresh}}},
      {"good /me without now", held, HttpReply{200, jsonio::dump(json{{"account", fresh}, {"now", "x"}})},
       {{"signed_in", true}, {"home", h}, {"account", fresh}, {"now", 0}},
       {{"token", "s1"}, {"seen", fresh}}},
      {"unauthorised", held, HttpReply{401, "{\"error\": \"Session over.\"}"},
       {{"signed_in", false}, {"home", h}, {"problem", "Session over."}}, nullptr},
      {"not found", held, HttpReply{404, ""},
       {{"signed_in", true}, {"unchecked", true}, {"home", h}, {"account", seen},
        {"problem", "that server does not have this yet"}},
       "same"},
      {"unreadable", held, HttpReply{200, "[]"},
       {{"signed_in", true}, {"unchecked", true}, {"home", h}, {"account", seen},
        {"problem", std::string(account::UNREADABLE)}},
       "same"},
      {"elsewhere", held, HttpReply{200, "{\"elsewhere\": true}"},
       {{"signed_in", false}, {"home", h}, {"elsewhere", true}, {"problem", std::string(account::ELSEWHERE)}},
       nullptr},
      {"elsewhere not exactly true", held, HttpReply{200, "{\"elsewhere\": 1}"},
       {{"signed_in", false}, {"home", h}, {"problem", std::string(account::NOT_RECOGNISED)}},
       {{"token", "s1"}, {"seen", nullptr}}},
      {"an empty account", held, HttpReply{200, "{\"account\": {}, \"elsewhere\": \"yes\"}"},
       {{"signed_in", false}, {"home", h}, {"problem", std::string(account::NOT_RECOGNISED)}},
       {{"token", "s1"}, {"seen", nullptr}}},
  };
  // The rows share one shop and one profile, so each begins by setting the file, the outage stamp
  // and the keyring mode itself.
  for (const Case& c : cases) {
    if (c.file.is_null()) account::forget();
    else put(c.file);
    // Without a clear stamp, status() could answer from the quiet period and never ask the shop.
    account::reachable();
    keyring.set_mode(FakeKeyring::Mode::refusing);  // the file stays in plain form
    if (c.me) shop.on("/v1/account/me", *c.me);
    // The shop counts over the whole test, so only the difference belongs to this row.
    const int before = shop.count("/v1/account/me");
    EXPECT_EQ(status(), c.answer) << c.name;
    EXPECT_EQ(shop.count("/v1/account/me") - before, c.me ? 1 : 0) << c.name;
    // The word "same" cannot be mistaken for real contents: the files put here are objects, and a
    // missing file reads as null.
    EXPECT_EQ(file(), c.file_after == "same" ? c.file : c.file_after) << c.name;
  }
}

TEST_F(AccountStatus, AnUnreadableFileIsNobodyAndStaysWhereItIs) {
  // Two of the three are valid JSON but not objects, so parsing alone is not enough to accept the
  // file.
  for (const std::string bytes : {"[]", "not json", "\"text\""}) {
    put_file(account::token_path(), bytes);
    EXPECT_EQ(status(), (json{{"signed_in", false}, {"home", home()}})) << bytes;
    // Compared byte for byte: reading must neither repair nor delete a file it cannot understand.
    EXPECT_EQ(read_file(account::token_path()), bytes);
    EXPECT_FALSE(account::is_early());
  }
  // One check after the loop covers all three files, as the total is never reset.
  EXPECT_EQ(shop.total(), 0);
}

TEST_F(AccountStatus, TheQuietPeriodAfterNothingAnswered) {
  FakeClock clock;
  // With seen null there is no remembered account to show, so an outage cannot be answered as
  // signed in and unchecked.
  signed_in("s1", nullptr);
  {
    // Nothing is expected to listen on this loopback port, so the connection fails at once and the
    // outage is stamped. The variable gets its old value back at the closing brace.
    ScopedEnv dead("QUORVANT_HOME", "http://127.0.0.1:1");
    account::detail::rework_home();
    // Offline while seen is null: signed out, the session stays.
    EXPECT_EQ(status(), (json{{"signed_in", false}, {"home", "http://127.0.0.1:1"},
                              {"problem", std::string(account::CANNOT_REACH)}}));
  }
  // The variable is back by now, but the home in use is worked out again only on this call.
  // Without it the next status() would still go to the dead address.
  account::detail::rework_home();
  // The shop could answer from here on, so the refusal that follows can only come from the quiet
  // period.
  shop.on("/v1/account/me", HttpReply{200, "{\"account\": {\"username\": \"ana\"}}"});
  // The stamp is 9.5 seconds old here and still holds, with no request made. One second more makes
  // it 10.5, and the shop is asked.
  clock.advance(9.5);
  EXPECT_EQ(status()["problem"], std::string(account::CANNOT_REACH));
  EXPECT_EQ(shop.total(), 0);
  clock.advance(1);
  EXPECT_EQ(status()["signed_in"], true);
  EXPECT_EQ(shop.total(), 1);
  // An answer from the shop clears the stamp to 0.0, so later calls do not wait.
  EXPECT_EQ(account::unreachable_at(), 0.0);

  // A clock set back leaves the stamp in the future: it counts as over.
  account::unreachable();
  // The stamp now lies an hour ahead, so the time since it is -3600 seconds. A bare "less than the
  // limit" test would stay quiet for more than an hour; the second request shows that it does not.
  clock.advance(-3600);
  EXPECT_EQ(status()["signed_in"], true);
  EXPECT_EQ(shop.total(), 2);
}

TEST_F(AccountStatus, ASessionThatCannotBeKeptAnswersUncheckedWithTheDiskSentence) {
  FailingFiles files;
  signed_in("s1", json{{"username", "ana"}});
  // The token stays plain, so what could go wrong with the write is the disk and not the keyring.
  keyring.set_mode(FakeKeyring::Mode::refusing);
  // The reply carries a new session, s2, which has to be written before it can be relied on.
  shop.on("/v1/account/me", HttpReply{200, "{\"account\": {\"username\": \"ana\"}}",
                                      {{"Set-Cookie", "qv_session=s2"}}});
  const std::string before = read_file(account::token_path());
  // The token file is replaced by a rename onto its path, so failing that rename fails the save.
  // The count of 100 leaves room for repeated tries, and both platforms' codes for a full disk are
  // given.
  files.fail_renames_to(account::token_path(), 100, ENOSPC, WIN_DISK_FULL);
  const json answer = status();
  // The shop did answer with an account, but since s2 could not be stored the answer is only
  // unchecked, and the problem is the disk's and not the shop's.
  EXPECT_EQ(answer, (json{{"signed_in", true}, {"unchecked", true}, {"home", home()},
                          {"account", {{"username", "ana"}}}, {"problem", std::string(paths::CANNOT_SAVE)}}));
  // The old file survives whole, still holding s1, because a failed rename leaves its target as it
  // was.
  EXPECT_EQ(read_file(account::token_path()), before);
}

TEST_F(AccountStatus, IsEarlyOnlyWithASession) {
  // An early flag left in seen does not count without a token beside it.
  put(json{{"seen", {{"early", true}}}});
  EXPECT_FALSE(account::is_early());
  // The flag is read loosely, so 1 counts as true. The elsewhere field of a status reply is
  // stricter and must be exactly true.
  put(json{{"token", "s1"}, {"seen", {{"early", 1}}}});
  EXPECT_TRUE(account::is_early());
  put(json{{"token", "s1"}, {"seen", {{"early", false}}}});
  EXPECT_FALSE(account::is_early());
  account::forget();
  account::forget();  // no file: no error
  EXPECT_FALSE(account::is_early());
  // The question is answered from plain files without touching the keyring at all.
  EXPECT_EQ(keyring.calls(), 0);
}

TEST_F(AccountStatus, SignedKeepsOnlyAnObjectAccount) {
  put(json{{"token", "s1"}, {"seen", nullptr}});
  // A bare string as the account is ignored, and seen stays null and not "ana".
  account::signed_in_as(json{{"account", "ana"}});
  EXPECT_TRUE(account::held()["seen"].is_null());
  account::signed_in_as(json{{"account", {{"username", "ana"}}}});
  EXPECT_EQ(account::held()["seen"], (json{{"username", "ana"}}));
}

// ---- The protected session ------------------------------------------------

class SessionProtection : public ShopTest {
 protected:
  // Signs in the way the shop does it, through a cookie on a reply. The path does not matter:
  // account::call() takes the session from the reply to an ordinary request and stores it.
  void sign_in_by_cookie(const std::string& value) {
    shop.on("/v1/c", HttpReply{200, "{}", {{"Set-Cookie", "qv_session=" + value}}});
    account::call("/v1/c");
  }
};

TEST_F(SessionProtection, TheTokenOnDiskIsNotTheSessionAndReadsBack) {
  sign_in_by_cookie("the-session-text");
  // Taken from the raw file, so this is the stored form, while held() gives the opened one.
  const std::string stored = file()["token"];
  EXPECT_EQ(read_file(account::token_path()).find("the-session-text"), std::string::npos);
  EXPECT_TRUE(account::detail::looks_sealed(stored));
  EXPECT_EQ(account::held()["token"], "the-session-text");
  // Read afresh from the keyring, not the memory.
  account::detail::forget_key();
  EXPECT_EQ(account::held()["token"], "the-session-text");
  shop.on("/v1/x", HttpReply{200, "{}"});
  account::call("/v1/x");
  // The cookie carries the opened session. The sealed form belongs to the disk and would mean
  // nothing to the shop.
  EXPECT_EQ(asked("/v1/x").back().header("Cookie"), "qv_session=the-session-text");
}

TEST_F(SessionProtection, APlainTokenIsProtectedAtTheNextWrite) {
  // Puts the token in the file unsealed, as a file written without a working keyring has it.
  signed_in("plain-one");
  EXPECT_EQ(account::held()["token"], "plain-one");
  // Only seen is passed, yet the token survives and comes out sealed: keep() merges into what is
  // stored and protects the whole record as it writes.
  account::keep(json{{"seen", {{"username", "bo"}}}});
  EXPECT_TRUE(account::detail::looks_sealed(file()["token"].get<std::string>()));
  EXPECT_EQ(account::held()["token"], "plain-one");
}

TEST_F(SessionProtection, ARefusingOrSlowKeyringStillSignsIn) {
  for (auto mode : {FakeKeyring::Mode::refusing, FakeKeyring::Mode::slow}) {
    // The second mode must start without the file the first one wrote.
    account::forget();
    keyring.set_mode(mode);
    sign_in_by_cookie("sess-x");
    EXPECT_EQ(file()["token"], "sess-x");  // kept plain, in the user's own file
    EXPECT_EQ(account::held()["token"], "sess-x");
  }
}

TEST_F(SessionProtection, AProtectedTokenWithTheKeyringGoneSendsNoCookieAndKeepsTheFile) {
  // The keyring still works here, so the file holds a sealed token. It is turned to refusing only
  // afterwards, which leaves a token that cannot be opened.
  sign_in_by_cookie("sess-y");
  const std::string before = read_file(account::token_path());
  keyring.set_mode(FakeKeyring::Mode::refusing);
  shop.on("/v1/x", HttpReply{200, "{}"});
  account::call("/v1/x");
  EXPECT_EQ(asked("/v1/x").back().header("Cookie"), "");
  // Set as a trap: had status() asked, this 401 would have removed the file, as in the table of
  // replies above. A session that cannot be read now may be readable later, so it must not be
  // lost.
  shop.on("/v1/account/me", HttpReply{401, "{\"error\": \"Sign in first.\"}"});
  EXPECT_EQ(status()["signed_in"], false);
  EXPECT_EQ(shop.count("/v1/account/me"), 0);  // no session for that read: nothing asked
  EXPECT_EQ(read_file(account::token_path()), before);
}

TEST_F(SessionProtection, TheFileIsTheUsersAloneAfterAnOpenOne) {
  struct stat st;
  // The folder must not exist yet, or the mode checked below would not be the one keep() gave it.
  ASSERT_NE(::stat(paths::profile_root().c_str(), &st), 0);  // a fresh profile: no folder yet
  account::keep(json{{"token", "s1"}});
  ASSERT_EQ(::stat(paths::profile_root().c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Opens the file to others on purpose. The next write must bring it back to 0600 and not carry
  // the old mode over.
  ASSERT_EQ(::chmod(account::token_path().c_str(), 0644), 0);
  account::keep(json{{"seen", nullptr}});
  ASSERT_EQ(::stat(account::token_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SessionProtection, TheSessionTextReachesNoLogConfigOrErrorStream) {
  // Capturing starts before the sign-in, so that whatever the session's first use prints is caught
  // too.
  testing::internal::CaptureStderr();
  sign_in_by_cookie("secret-session-zz");
  shop.on("/v1/account/me", HttpReply{200, "{\"account\": {\"username\": \"ana\"}}"});
  const json answer = status();
  log::warn("account", "a row of the test");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(jsonio::dump(answer).find("secret-session-zz"), std::string::npos);
  EXPECT_EQ(err.find("secret-session-zz"), std::string::npos);
  for (const json& row : log_rows()) EXPECT_EQ(jsonio::dump(row).find("secret-session-zz"), std::string::npos);
  EXPECT_EQ(read_file(paths::config_file()).find("secret-session-zz"), std::string::npos);
}

TEST_F(SessionProtection, SealedFormsOpenOnlyUnderTheirKey) {
  // Two keys of the same length that differ only in content, so the refusal below is about the key
  // itself.
  const std::string key(32, 'k'), other(32, 'o');
  const std::string sealed = account::detail::seal_token("abc", key);
  EXPECT_EQ(account::detail::open_token(sealed, key), "abc");
  // A wrong key gives no value at all, not garbled text that might be sent as a session.
  EXPECT_EQ(account::detail::open_token(sealed, other), std::nullopt);
  EXPECT_NE(account::detail::seal_token("abc", key), sealed);  // a fresh nonce each time
  EXPECT_FALSE(account::detail::looks_sealed("abc"));
}

}  // namespace
}  // namespace tolmar::test
