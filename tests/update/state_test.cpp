// The update state record: its bytes, merging, what reads as empty, a profile
// that cannot be written, the keeping of a withdrawal, and the last offer
// judged again for the running copy.
#include <gtest/gtest.h>

#include "app/core/version.hpp"
#include "app/update/update.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using update::detail::known_offer;
using update::detail::remember;
using update::detail::remember_manifest;
using update::detail::state;

const char* const FA = "\xd9\x86\xd8\xb3\xd8\xae\xd9\x87";  // Persian text, four letters

TEST(StateRecord, ItsBytesAndPersianNotes) {
  test::TempProfile profile;
  EXPECT_EQ(update::detail::state_path(), profile.profile() + "/update.json");
  EXPECT_EQ(state(), json::object());
  remember({{"checked", 5}, {"last", {{"notes_fa", FA}, {"ok", true}}}, {"asked_early", false}});
  // Compared byte by byte: members in the order they were given, a blank after each comma and
  // colon, and no line end.
  EXPECT_EQ(
      test::read_file(profile.profile() + "/update.json"),
      "{\"checked\": 5, \"last\": {\"notes_fa\": \"\\u0646\\u0633\\u062e\\u0647\", \"ok\": true}, "
      "\"asked_early\": false}");
  EXPECT_EQ(state()["last"]["notes_fa"], FA);
}

TEST(StateRecord, MergingKeepsWhatAWriteDoesNotName) {
  test::TempProfile profile;
  remember(
      {{"succeeded", 1}, {"manifest", {{"version", "1.1.117"}}}, {"manifest_from", "https://a/"}});
  remember({{"checked", 2}, {"last", {{"ok", false}}}, {"asked_early", true}});
  // A field written again takes the new value but keeps its old place, so "succeeded" is still
  // first below.
  remember({{"succeeded", 3}});
  const json held = state();
  std::vector<std::string> keys;
  for (auto it = held.begin(); it != held.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"succeeded", "manifest", "manifest_from", "checked",
                                            "last", "asked_early"}));
  EXPECT_EQ(held["succeeded"], 3);
  EXPECT_EQ(held["manifest_from"], "https://a/");
}

TEST(StateRecord, UnreadableRecordsReadEmptyAndTheNextWriteKeepsOnlyItsFields) {
  test::TempProfile profile;
  const std::string path = profile.profile() + "/update.json";
  // Wrong kinds of JSON, a record cut short, a byte that is not UTF-8 and a byte order mark are
  // all treated alike: nothing is salvaged, so the next write starts from an empty record.
  for (const char* raw : {"[1]", "\"x\"", "null", "7", "{\"checked\": ", "{\"a\": \"\xff\"}",
                          "\xEF\xBB\xBF{\"checked\": 1}", ""}) {
    test::put_file(path, raw);
    EXPECT_EQ(state(), json::object()) << raw;
    remember({{"checked", 9}});
    EXPECT_EQ(test::read_file(path), "{\"checked\": 9}") << raw;
  }
}

TEST(StateRecord, AProfileThatCannotBeWrittenChangesNothing) {
  test::TempProfile profile;
  // A file now stands where the folder belongs, so no record can be created below it. The failure
  // must stay inside remember().
  test::put_file(profile.profile(), "a file where the folder should be");
  EXPECT_NO_THROW(remember({{"checked", 1}}));
  EXPECT_EQ(test::read_file(profile.profile()), "a file where the folder should be");
  EXPECT_EQ(state(), json::object());
}

TEST(StateRecord, TheManifestKeptForTheStanding) {
  test::TempProfile profile;
  // The dates run against the versions on purpose: 1.1.117 counts as newer although its release
  // time is lower.
  const json older = {{"version", "1.1.116"}, {"released", 100}};
  const json newer = {{"version", "1.1.117"}, {"released", 50}};
  const json fields = {{"checked", 1}};
  EXPECT_EQ(remember_manifest(fields, json::object(), older, "https://a/"),
            (json{{"checked", 1}, {"manifest", older}, {"manifest_from", "https://a/"}}));
  // The kept manifest is newer, so the fields come back without one, and merging them leaves the
  // kept one in place.
  EXPECT_EQ(remember_manifest(fields, json{{"manifest", newer}}, older, "https://a/"), fields);
}

TEST(StateRecord, TwoChecksAtOnceNeverDropAKeptWithdrawal) {
  test::TempProfile profile;
  const json blocking = {{"version", "1.1.116"}, {"released", 100}, {"blocked", {"1.1.116"}}};
  const json lagging = {{"version", "1.1.116"}, {"released", 100}};
  // Both checks read the record at their start, when it held nothing.
  const json held = state();
  remember(remember_manifest({{"checked", 1}}, held, blocking, "https://a"));
  // `held` is out of date by now, because the first check has stored a withdrawal since. The
  // offered manifest has the same version and time but no block, so it must be judged against the
  // record as it stands at the write.
  remember(remember_manifest({{"checked", 2}}, held, lagging, "https://b"));
  EXPECT_EQ(state()["manifest"], blocking);
  // The manifest and its source stay together as a pair, while "checked" still moves on to 2.
  EXPECT_EQ(state()["manifest_from"], "https://a");
  EXPECT_EQ(state()["checked"], 2);
  // A later publication still replaces it.
  const json later = {{"version", "1.1.117"}, {"released", 1}};
  remember(remember_manifest({{"checked", 3}}, state(), later, "https://b"));
  EXPECT_EQ(state()["manifest"], later);
}

TEST(StateRecord, TheLastOfferJudgedAgain) {
  // The expectations below are written for this version, so a changed version stops the test here.
  ASSERT_EQ(version::VERSION, "1.1.116");
  const json offer = {
      {"version", "1.1.117"}, {"current", "1.1.110"}, {"newer", true}, {"ok", true}};
  EXPECT_EQ(known_offer(json::object(), false), json::object());
  EXPECT_EQ(known_offer({{"last", {{"ok", false}, {"version", "1.1.117"}}}}, false),
            json::object());
  EXPECT_EQ(known_offer({{"last", {{"ok", true}, {"version", ""}}}}, false), json::object());
  // An offer found on the early channel is dropped once the copy is off it, and the reverse holds
  // too; a record without "asked_early" counts as not early.
  EXPECT_EQ(known_offer({{"last", offer}, {"asked_early", true}}, false), json::object());
  EXPECT_EQ(known_offer({{"last", offer}}, true), json::object());
  const json again = known_offer({{"last", offer}, {"asked_early", false}}, false);
  // The stored 1.1.110 gives way to the running version, and "newer" is worked out afresh from it.
  EXPECT_EQ(again["current"], "1.1.116");
  EXPECT_EQ(again["newer"], true);
  json same = offer;
  // The case after an update: the offer is the version now running, so the stored true has to turn
  // into false.
  same["version"] = "1.1.116";
  const json updated = known_offer({{"last", same}, {"asked_early", true}}, true);
  EXPECT_EQ(updated["newer"], false);
  EXPECT_EQ(updated["current"], "1.1.116");
}

}  // namespace
}  // namespace tolmar
