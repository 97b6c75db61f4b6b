// The page's documents on a temporary profile: reading with its tries and
// its setting aside, writing with its stamps, cuts and answers, and the
// exact bytes of the file.
#include "app/profile/documents.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "app/platform/filelock.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/platform_fakes.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

constexpr double START = 1'700'000'000.0;  // the fake clock's start
// The same instant as START in milliseconds, the unit of the stamps. Several tests below also
// spell it out as 1700000000000 in their expected text, so the two constants and those literals
// have to change together.
constexpr long long NOW_MS = 1'700'000'000'000LL;

// Asks for the profile root at each call, so the path follows the temporary profile in force,
// which the loop that makes a fresh profile for each case depends on.
std::string doc_path(const std::string& kind) { return paths::profile_root() + "/" + kind + ".json"; }

json parsed(const std::string& text) { return jsonio::parse(text).value(); }

// The names in the profile folder that were set aside.
std::vector<std::string> set_aside(const std::string& kind) {
  // Matches on the kind with its full suffix, so the document itself, its lock file and other
  // kinds' set-aside files are not counted.
  std::vector<std::string> out;
  for (const std::string& name : test::list_folder(paths::profile_root())) {
    if (name.starts_with(kind + ".json.bad-")) out.push_back(name);
  }
  return out;
}

// Looks at the whole profile folder, whatever the kind. An empty answer after a write or a refusal
// shows that no half-made file was left behind.
std::vector<std::string> temporaries() {
  std::vector<std::string> out;
  for (const std::string& name : test::list_folder(paths::profile_root())) {
    if (name.ends_with(".tmp")) out.push_back(name);
  }
  return out;
}

// Each test gets its own profile. The clocks and failing files a test declares in its body are
// destroyed before this member, so the folder outlasts them.
class Documents : public ::testing::Test {
 protected:
  test::TempProfile profile;
};

// ---- reading ---------------------------------------------------------------

TEST_F(Documents, AMissingDocumentMakesTheFolderAndReadsEmptyAfterOnePause) {
  test::FakeClock clock(START);
  // The folder has to be absent beforehand, or finding it after the read would prove nothing.
  ASSERT_FALSE(fs::exists(paths::profile_root()));
  EXPECT_EQ(documents::read("diary"), json::object());
  EXPECT_TRUE(fs::is_directory(paths::profile_root()));
  // A missing document is settled after a single pause, where a broken one is given all the tries.
  // Comparing the whole list checks both the number of pauses and their length.
  EXPECT_EQ(clock.sleeps(), std::vector<double>{documents::PAUSE});
  EXPECT_FALSE(fs::exists(doc_path("diary")));
}

// Well-formed JSON of the wrong shape is a different case from a broken file: it reads as empty,
// but its bytes stay where they are and nothing is set aside.
TEST_F(Documents, JsonThatIsNoObjectReadsEmptyAndStays) {
  test::FakeClock clock(START);
  for (const char* text : {"[]", "5", "\"a text\"", "null"}) {
    test::put_file(doc_path("reviews"), text);
    EXPECT_EQ(documents::read("reviews"), json::object()) << text;
    EXPECT_EQ(test::read_file(doc_path("reviews")), text);
    EXPECT_TRUE(set_aside("reviews").empty()) << text;
  }
  // The file holds "null" from the last round of the loop. The write starts from an empty object
  // and replaces it, and the unmarked entry keeps the stamp it was sent with.
  documents::write("reviews", parsed(R"({"r1": {"at": 1}})"));
  EXPECT_EQ(test::read_file(doc_path("reviews")), R"({"r1": {"at": 1}})");
}

TEST_F(Documents, ABrokenFileIsSetAsideAfterTheTriesAndAWriteGoesOnFromEmpty) {
  // None of these parses as a document. The last is a valid empty object but for the three bytes
  // in front of it, and those alone make it count as broken.
  const std::pair<const char*, std::string> broken[] = {
      {"zero bytes", ""},
      {"cut short", R"({"2024-01-01": {"text": "hel)"},
      {"not UTF-8", "{\"a\": \"\xff\xfe\"}"},
      {"behind a byte-order mark", "\xEF\xBB\xBF{}"},
  };
  for (const auto& [what, bytes] : broken) {
    // A profile for each case keeps the set-aside files of earlier cases out of the counts below.
    test::TempProfile fresh;
    test::FakeClock clock(START);
    test::put_file(doc_path("diary"), bytes);
    EXPECT_EQ(documents::read("diary"), json::object()) << what;
    EXPECT_EQ(clock.sleeps().size(), static_cast<std::size_t>(documents::TRIES)) << what;
    const auto aside = set_aside("diary");
    ASSERT_EQ(aside.size(), 1u) << what;
    // ".bad-", the local date and time, and six hexadecimal digits.
    EXPECT_EQ(aside[0].size(), std::string("diary.json.bad-20231114-221320-abcdef").size()) << aside[0];
    EXPECT_EQ(test::read_file(paths::profile_root() + "/" + aside[0]), bytes) << what;
    EXPECT_FALSE(fs::exists(doc_path("diary"))) << what;

    // The same state met by a write: set aside, and the write starts afresh.
    test::put_file(doc_path("diary"), bytes);
    const json answer = documents::write("diary", parsed(R"({"d": {"text": "x", "ed": 1}})"));
    EXPECT_EQ(answer["kept"], 1) << what;
    // The file set aside by the read is still there, so the second one must take a name of its own
    // and not replace the first.
    EXPECT_EQ(set_aside("diary").size(), 2u) << what;
    // The pauses have moved the fake clock past NOW_MS, so the expected stamp is taken from the
    // answer. The mark `ed` is not kept.
    json expected = parsed(R"({"d": {"text": "x"}})");
    expected["d"]["at"] = answer["at"]["d"];
    EXPECT_EQ(documents::read("diary"), expected) << what;
  }
}

TEST_F(Documents, AFileHeldThroughEveryTryIsUnreadableAndUntouched) {
  test::FakeClock clock(START);
  test::FailingFiles files;
  test::put_file(doc_path("shots"), R"({"t1": {"at": 3}})");
  // The count of failures is exactly one call's worth of tries. The read uses them all up, so they
  // are set again before the write, and the last read finds the file open to it.
  files.fail_opens_of(doc_path("shots"), documents::TRIES);
  try {
    documents::read("shots");
    FAIL() << "read a file that never opened";
  } catch (const documents::Unreadable& e) {
    EXPECT_STREQ(e.what(), "That could not be read just now. Try again.");
  }
  files.fail_opens_of(doc_path("shots"), documents::TRIES);
  // A write has to read what is kept before it can merge. If it took an unreadable file for an
  // empty one, t1 would be lost.
  EXPECT_THROW(documents::write("shots", parsed(R"({"t2": {"at": 4}})")), documents::Unreadable);
  EXPECT_EQ(test::read_file(doc_path("shots")), R"({"t1": {"at": 3}})");
  EXPECT_TRUE(set_aside("shots").empty());
  EXPECT_TRUE(temporaries().empty());
  // Let go at last: the document was there all along.
  EXPECT_EQ(documents::read("shots"), parsed(R"({"t1": {"at": 3}})"));
}

// Each block changes what the last try meets. Broken there means set aside, refused there means an
// exception with the file untouched, and readable there means a normal answer, whatever the tries
// before it found.
TEST_F(Documents, OnlyTheLastTryDecidesBetweenSettingAsideAndRefusing) {
  {
    // Refused nineteen times, then found broken: set aside.
    test::FakeClock clock(START);
    test::FailingFiles files;
    test::put_file(doc_path("diary"), "{broken");
    files.fail_opens_of(doc_path("diary"), documents::TRIES - 1);
    EXPECT_EQ(documents::read("diary"), json::object());
    EXPECT_EQ(set_aside("diary").size(), 1u);
  }
  {
    // Broken nineteen times, then held at the last try: refused, untouched.
    test::ScriptedClock clock;
    test::FailingFiles files;
    test::put_file(doc_path("reviews"), "{broken");
    // Nineteen pauses come before the twentieth try. The hold is set a thousandth of a second
    // before the nineteenth pause ends, so the nineteenth try still finds the broken text and only
    // the last is refused.
    clock.at(documents::PAUSE * (documents::TRIES - 1) - 0.001,
             [&] { files.fail_opens_of(doc_path("reviews"), 1); });
    EXPECT_THROW(documents::read("reviews"), documents::Unreadable);
    EXPECT_EQ(test::read_file(doc_path("reviews")), "{broken");
    EXPECT_TRUE(set_aside("reviews").empty());
  }
  {
    // Held for nineteen tries, readable at the last.
    test::FakeClock clock(START);
    test::FailingFiles files;
    test::put_file(doc_path("shots"), R"({"a": {}})");
    files.fail_opens_of(doc_path("shots"), documents::TRIES - 1);
    EXPECT_EQ(documents::read("shots"), parsed(R"({"a": {}})"));
  }
}

TEST_F(Documents, AnotherProcessHoldingTheDocumentRefusesAndWritesNothing) {
  test::FakeClock clock(START);
  test::put_file(doc_path("drawings"), R"({"EURUSD": {"items": [], "at": 1}})");
  // A hold of the kind another process takes: an open-file lock on the lock file.
  const int fd = ::open((doc_path("drawings") + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
  // An assertion that stops the test, since without the lock in hand the refusals below would have
  // no cause.
  ASSERT_TRUE(platform::try_lock_file(fd));
  EXPECT_THROW(documents::read("drawings"), documents::Unreadable);
  EXPECT_THROW(documents::write("drawings", parsed(R"({"GBPUSD": {"items": [], "ed": 1}})")),
               documents::Unreadable);
  EXPECT_EQ(test::read_file(doc_path("drawings")), R"({"EURUSD": {"items": [], "at": 1}})");
  EXPECT_TRUE(temporaries().empty());
  // The wait was the few seconds of the hold, on the replaceable clock.
  double waited = 0;
  for (double s : clock.sleeps()) waited += s;
  // Two calls were refused, the read and the write, and each waited the full LOCK_WAIT, hence
  // twice that time in all.
  EXPECT_NEAR(waited, 2 * documents::LOCK_WAIT, 0.2);
  platform::unlock_file(fd);
  ::close(fd);
  // `kept` counts the entries in the document after the write, not those sent: EURUSD was there
  // already and GBPUSD joins it, which makes 2.
  EXPECT_EQ(documents::write("drawings", parsed(R"({"GBPUSD": {"items": [], "ed": 1}})"))["kept"], 2);
}

TEST_F(Documents, UnknownKindsAreRefusedBeforeAnythingIsMade) {
  // Near misses as well as plain strangers: a kind with its extension, one that would climb out of
  // the folder, and one in another letter case. The match has to be exact.
  for (const char* kind : {"", "config", "diary.json", "../diary", "Diary"}) {
    try {
      documents::read(kind);
      FAIL() << kind;
    } catch (const Refusal& e) {
      EXPECT_STREQ(e.what(), "That is not something kept here.") << kind;
    }
    EXPECT_THROW(documents::write(kind, json::object()), Refusal) << kind;
  }
  // Reading a known kind makes this folder, so its absence shows that the kind is checked before
  // any path is touched.
  EXPECT_FALSE(fs::exists(paths::profile_root()));
}

TEST_F(Documents, AFolderGivenKeepsTheDocumentsThere) {
  test::FakeClock clock(START);
  const std::string folder = profile.base() + "/accounts/7";
  // Nothing here has made accounts/7, so the write has to create the folder itself.
  documents::write("diary", parsed(R"({"d": {"at": 2}})"), folder);
  EXPECT_EQ(test::read_file(folder + "/diary.json"), R"({"d": {"at": 2}})");
  EXPECT_EQ(documents::read("diary", folder), parsed(R"({"d": {"at": 2}})"));
  // Without a folder the same kind is looked up in the profile root, where no diary was written,
  // so the two places do not mix.
  EXPECT_EQ(documents::read("diary"), json::object());
}

TEST(DocumentStamps, OnlyFiniteNumbersThatAreNoTruthValueCount) {
  // Zero stands for no usable stamp, so such an entry ranks as the oldest. True must not pass for
  // 1, and a fraction is not cut off. Infinity and NaN cannot be written in JSON text, so those
  // entries are built directly.
  const std::pair<json, long double> cases[] = {
      {parsed(R"({"at": 12})"), 12},
      {parsed(R"({"at": 12.75})"), 12.75L},
      {parsed(R"({"at": -3})"), -3},
      {parsed(R"({"at": true})"), 0},
      {parsed(R"({"at": "12"})"), 0},
      {parsed(R"({"at": null})"), 0},
      {json{{"at", std::numeric_limits<double>::infinity()}}, 0},
      {json{{"at", std::nan("")}}, 0},
      {parsed(R"({"text": "no stamp"})"), 0},
      {parsed("[1, 2]"), 0},
      {json(), 0},
  };
  for (const auto& [entry, at] : cases) EXPECT_EQ(documents::detail::at(entry), at) << entry.dump();
}

// ---- writing ---------------------------------------------------------------

TEST_F(Documents, MarkedEntriesAreTakenAndStampedPastBothClocks) {
  test::FakeClock clock(START);
  // One kept stamp ahead of the clock, one far behind it, and one within the clock's own
  // millisecond.
  test::put_file(doc_path("diary"), R"({"ahead": {"text": "old", "at": 1800000000000}, )"
                                    R"("behind": {"text": "old", "at": 5}, "same": {"at": 1700000000000.9}})");
  // The mark may be a number, a truth value, text or a list. The `at` sent with a marked entry has
  // no say: neither 1 nor 9999999999999 shows up in the result.
  const json answer = documents::write("diary", parsed(R"({)"
                                                       R"("ahead": {"text": "new", "at": 1, "ed": 1}, )"
                                                       R"("behind": {"at": 9999999999999, "text": "new", "ed": true}, )"
                                                       R"("same": {"ed": "yes"}, )"
                                                       R"("fresh": {"text": "n", "ed": [0]}})"));
  // A new stamp is the clock's time unless the kept one has reached it, and then it goes one past
  // the kept one: 1800000000000 gives 1800000000001, 5 gives the clock's 1700000000000, and
  // 1700000000000.9 gives the whole number 1700000000001.
  EXPECT_EQ(answer, parsed(R"({"kept": 4, "at": {"ahead": 1800000000001, "behind": 1700000000000, )"
                           R"("same": 1700000000001, "fresh": 1700000000000}})"));
  // `at` keeps its place when the entry had one, else comes last; `ed` is gone.
  EXPECT_EQ(test::read_file(doc_path("diary")),
            R"({"ahead": {"text": "new", "at": 1800000000001}, )"
            R"("behind": {"at": 1700000000000, "text": "new"}, "same": {"at": 1700000000001}, )"
            R"("fresh": {"text": "n", "at": 1700000000000}})");
}

TEST_F(Documents, StampsRiseWithinOneMillisecond) {
  test::FakeClock clock(START);
  // The file must exist already. A read of a missing one pauses, which would move the clock and
  // spoil the exact stamps expected below.
  test::put_file(doc_path("reviews"), "{}");
  const json first = documents::write("reviews", parsed(R"({"r": {"ed": 1}})"));
  const json second = documents::write("reviews", parsed(R"({"r": {"ed": 1}})"));
  const json third = documents::write("reviews", parsed(R"({"r": {"ed": 1}})"));
  // The clock stands still over the three writes. The first takes its time, and the others each go
  // one past the stamp kept before them.
  EXPECT_EQ(first["at"]["r"], NOW_MS);
  EXPECT_EQ(second["at"]["r"], NOW_MS + 1);
  EXPECT_EQ(third["at"]["r"], NOW_MS + 2);
}

TEST_F(Documents, AHugeKeptStampStillStepsWithoutOverflowing) {
  test::FakeClock clock(START);
  // Stamps at the edges of the number types: one below the largest signed 64-bit integer, that
  // integer itself, the largest unsigned one, and a floating-point number so large that adding one
  // leaves it unchanged.
  const std::pair<const char*, long double> kept[] = {
      {"9223372036854775806", 9223372036854775807.0L},
      {"9223372036854775807", 9223372036854775807.0L},
      {"18446744073709551615", 18446744073709551615.0L},
      {"1e300", 1e300L},
  };
  for (const auto& [stamp, floor] : kept) {
    test::put_file(doc_path("shots"), std::string(R"({"s": {"at": )") + stamp + "}}");
    const json answer = documents::write("shots", parsed(R"({"s": {"ed": 1}})"));
    const long double got = documents::detail::at(json{{"at", answer["at"]["s"]}});
    EXPECT_GE(got, floor) << stamp;
    // Strictly greater, since 1e300 + 1 is still 1e300 and a plain addition would leave the stamp
    // where it was.
    EXPECT_GT(got, documents::detail::at(parsed(std::string(R"({"at": )") + stamp + "}"))) << stamp;
    // The stepped stamp must also come through the file's text and back without changing.
    EXPECT_EQ(documents::detail::at(documents::read("shots")["s"]), got) << stamp;
  }
  // A double cannot hold 9007199254740993, so the literal rounds to 9007199254740992. The step has
  // to move to the next number a double can hold, as adding one would round back.
  EXPECT_TRUE(documents::detail::step(json(9007199254740993.0)) > json(9007199254740992.0));
  EXPECT_EQ(documents::detail::step(json(5)), 6);
  EXPECT_EQ(documents::detail::step(json(5.5)), 6.5);
}

TEST_F(Documents, UnmarkedEntriesTakeTheLaterOrEqualStamp) {
  test::FakeClock clock(START);
  // The sent entry wins when its stamp is at least the kept one: 50 against 50 is taken, 49
  // against 50 is not. No stamp counts as 0, so it beats another 0 or a missing stamp but loses to
  // 1.
  test::put_file(doc_path("reviews"),
                 R"({"tie": {"v": "kept", "at": 50}, "older": {"v": "kept", "at": 50}, )"
                 R"("none": {"v": "kept"}, "zero": {"v": "kept", "at": 0}, "stamped": {"v": "kept", "at": 1}})");
  const json answer = documents::write("reviews", parsed(R"({"tie": {"v": "sent", "at": 50}, )"
                                                         R"("older": {"v": "sent", "at": 49}, )"
                                                         R"("none": {"v": "sent"}, "zero": {"v": "sent", "at": "x"}, )"
                                                         R"("stamped": {"v": "sent"}, "new": {"v": "sent"}})"));
  // All six names are in the document afterwards, including those whose kept version won. No entry
  // was marked, so the answer has no `at`.
  EXPECT_EQ(answer, parsed(R"({"kept": 6})"));
  EXPECT_EQ(documents::read("reviews"),
            parsed(R"({"tie": {"v": "sent", "at": 50}, "older": {"v": "kept", "at": 50}, )"
                   R"("none": {"v": "sent"}, "zero": {"v": "sent", "at": "x"}, "stamped": {"v": "kept", "at": 1}, )"
                   R"("new": {"v": "sent"}})"));
}

TEST_F(Documents, NamesAreCutAndFoldedByTheKindsLongestName) {
  test::FakeClock clock(START);
  // The two names of forty-one characters differ only in the last, so once cut to forty they are
  // the same name.
  const std::string n130(130, 's'), n41 = std::string(40, 'd') + "X", n41b = std::string(40, 'd') + "Y";
  // A cut counts characters, never bytes: forty-one Persian letters keep forty.
  std::string persian41;
  for (int i = 0; i < 41; ++i) persian41 += "\xd8\xb3";
  json shots = json::object();
  shots[n130] = {{"at", 1}};
  documents::write("shots", shots);
  EXPECT_EQ(documents::read("shots").begin().key(), std::string(120, 's'));

  json diary = json::object();
  diary["first"] = {{"v", 0}};
  diary[n41] = {{"v", 1}};
  diary["between"] = {{"v", 2}};
  diary[n41b] = {{"v", 3}};
  diary[persian41] = {{"v", 4}};
  // Five names are sent, but the two that become equal by the cut fold into one entry.
  EXPECT_EQ(documents::write("diary", diary)["kept"], 4);
  const json kept = documents::read("diary");
  std::vector<std::string> names;
  for (auto it = kept.begin(); it != kept.end(); ++it) names.push_back(it.key());
  // The folded entry stays where the first of the pair stood, while its value, checked below, is
  // that of the later one. Each Persian letter takes two bytes, so forty of them are the first 80.
  EXPECT_EQ(names, (std::vector<std::string>{"first", std::string(40, 'd'), "between", persian41.substr(0, 80)}));
  EXPECT_EQ(kept[std::string(40, 'd')]["v"], 3);
}

TEST_F(Documents, ALoneSurrogateIsKeptAsTheReplacementCharacter) {
  test::FakeClock clock(START);
  // As a request body brings it: escapes, read by the one JSON reader.
  const json value = parsed(R"({"n\ud800": {"text": "a\udc00b\ud83d\ude00c\ud800"}})");
  documents::write("diary", value);
  // Each lone half becomes one replacement character, while the proper pair becomes a single
  // four-byte character. The literal is split before b and c because a hexadecimal escape would
  // otherwise swallow those letters as further digits.
  EXPECT_EQ(test::read_file(doc_path("diary")),
            "{\"n\xef\xbf\xbd\": {\"text\": \"a\xef\xbf\xbd" "b\xf0\x9f\x98\x80" "c\xef\xbf\xbd\"}}");
  // Text that is not UTF-8 at all, handed in directly, is mended the same way.
  json raw = json::object();
  // The bytes ed a0 80 would encode a lone surrogate, which UTF-8 forbids. Here each of the three
  // bytes becomes a replacement character of its own, where the escaped form above gives just one.
  raw["k\xff"] = {{"t", std::string("x\xed\xa0\x80y")}};
  documents::write("reviews", raw);
  EXPECT_EQ(test::read_file(doc_path("reviews")),
            "{\"k\xef\xbf\xbd\": {\"t\": \"x\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdy\"}}");
}

TEST_F(Documents, TheFileHoldsTheExactOneLineForm) {
  test::FakeClock clock(START);
  // The forms that could drift: 1.0 keeps its fraction, 1e16 gains a plus sign, -0 becomes 0, the
  // control character 1 stays escaped, and the accented letter and character 127 are written raw.
  documents::write("diary", parsed(R"({"2024-01-02": {"text": "é \"q\" \\ \n\t\u0001\u007f", )"
                                   R"("n": [1.0, 100.0, 1e-05, 1e16, 0.1, -0, true, null, {}], "at": 7}, )"
                                   R"("2024-01-01": {}})"));
  EXPECT_EQ(test::read_file(doc_path("diary")),
            "{\"2024-01-02\": {\"text\": \"\xc3\xa9 \\\"q\\\" \\\\ \\n\\t\\u0001\x7f\", "
            "\"n\": [1.0, 100.0, 1e-05, 1e+16, 0.1, 0, true, null, {}], \"at\": 7}, \"2024-01-01\": {}}");
  // A replaced entry keeps its place; a new one goes last, in the order sent.
  documents::write("diary", parsed(R"({"z": {}, "2024-01-02": {"at": 8}, "a": {}})"));
  // The replaced entry is not merged with the old one: its text and list are gone, and only what
  // was sent remains.
  EXPECT_EQ(test::read_file(doc_path("diary")),
            R"({"2024-01-02": {"at": 8}, "2024-01-01": {}, "z": {}, "a": {}})");
  struct stat st {};
  ASSERT_EQ(::stat(doc_path("diary").c_str(), &st), 0);
  // Only the owner may read or write the file. The mask drops the file type bits from the mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Documents, EachAnswerForm) {
  test::FakeClock clock(START);
  // An empty file counts as broken and would be set aside if it were read. Finding it still in
  // place after the refusals shows that the shape of the value is checked before the document is
  // opened.
  test::put_file(doc_path("shots"), "");
  EXPECT_THROW(documents::write("shots", json::array({1})), Refusal);
  EXPECT_THROW(documents::write("shots", json()), Refusal);
  EXPECT_THROW(documents::write("shots", json("text")), Refusal);
  EXPECT_EQ(test::read_file(doc_path("shots")), "");
  fs::remove(doc_path("shots"));
  EXPECT_EQ(documents::write("shots", json::object()), parsed(R"({"kept": 0})"));
  // Without this, c would be stamped one pause later than the 1700000000000 expected below. One
  // pause is enough to take back, because the empty write leaves a file behind for the next one.
  clock.advance(-documents::PAUSE);  // the pause of the first read of a missing file
  EXPECT_EQ(documents::write("shots", parsed(R"({"a": {"at": 1}, "b": {"at": 2}})")), parsed(R"({"kept": 2})"));
  // Only marked entries are listed under `at`, so the sender learns the stamp it could not know,
  // while `kept` also counts a and b.
  EXPECT_EQ(documents::write("shots", parsed(R"({"c": {"ed": 1}})")),
            parsed(R"({"kept": 3, "at": {"c": 1700000000000}})"));
  // Entries the write does not name stay as they were.
  EXPECT_EQ(documents::read("shots"),
            parsed(R"({"a": {"at": 1}, "b": {"at": 2}, "c": {"at": 1700000000000}})"));
}

TEST_F(Documents, AMarkedDrawingsEntryKeepsNoBase) {
  test::FakeClock clock(START);
  test::put_file(doc_path("drawings"), "{}");
  // `base` and `ed` are both dropped before the entry is stored, and `at` comes from the clock.
  documents::write("drawings", parsed(R"({"EURUSD": {"items": [{"id": 1}], "base": [], "ed": 1}})"));
  EXPECT_EQ(documents::read("drawings"), parsed(R"({"EURUSD": {"items": [{"id": 1}], "at": 1700000000000}})"));
  // An unmarked one over nothing kept: as sent, less `base`.
  documents::write("drawings", parsed(R"({"GBPUSD": {"base": ["x"], "items": [{"k": 1}], "at": 3}})"));
  EXPECT_EQ(documents::read("drawings")["GBPUSD"], parsed(R"({"items": [{"k": 1}], "at": 3})"));
}

}  // namespace
}  // namespace tolmar
