// The size limits of the page's documents and the pruning of old
// screenshot tombstones, through whole writes on a temporary profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_map>
#include <vector>

#include "app/profile/documents.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

constexpr double START = 1'700'000'000.0;
constexpr long long NOW_MS = 1'700'000'000'000LL;

std::string doc_path(const std::string& kind) { return paths::profile_root() + "/" + kind + ".json"; }
json parsed(const std::string& text) { return jsonio::parse(text).value(); }

// Text of `bytes` bytes in UTF-8, mostly two-byte letters.
std::string text_of_bytes(std::size_t bytes) {
  std::string out;
  while (out.size() + 2 <= bytes) out += "\xc3\xa9";
  if (out.size() < bytes) out += "a";
  return out;
}

// An entry {"t": ...} whose one-member document {"<name>": entry} takes `bytes`.
json entry_for(const std::string& name, std::size_t bytes) {
  const std::size_t frame = std::string("{\"\": {\"t\": \"\"}}").size() + name.size();
  return {{"t", text_of_bytes(bytes - frame)}};
}

std::vector<std::string> names_in(const json& doc) {
  std::vector<std::string> out;
  for (auto it = doc.begin(); it != doc.end(); ++it) out.push_back(it.key());
  return out;
}

void expect_too_much(const std::function<void()>& write, const std::string& what) {
  try {
    write();
    ADD_FAILURE() << what << ": written";
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "That is too much to keep. Remove some old entries.") << what;
  }
}

class Limits : public ::testing::Test {
 protected:
  test::TempProfile profile;
  test::FakeClock clock{START};
};

TEST_F(Limits, EachKindTakesItsLimitAndRefusesOneByteMore) {
  for (const documents::Kind& kind : documents::KINDS) {
    const std::string k(kind.name);
    json at_limit = json::object();
    at_limit["k"] = entry_for("k", kind.limit);
    EXPECT_EQ(documents::write(k, at_limit), parsed(R"({"kept": 1})")) << k;
    const std::string written = test::read_file(doc_path(k));
    EXPECT_EQ(written.size(), kind.limit) << k;

    json over = json::object();
    over["k"] = entry_for("k", kind.limit + 1);
    expect_too_much([&] { documents::write(k, over); }, k);
    EXPECT_EQ(test::read_file(doc_path(k)), written) << k;
    EXPECT_EQ(test::list_folder(paths::profile_root()).size(), 2u * (&kind - documents::KINDS.data() + 1))
        << "a document and its lock file each, and no temporary: " << k;
  }
}

TEST_F(Limits, ScreenshotsGiveUpTheirOldestRecordsButNeverThisWrites) {
  const std::size_t part = documents::KINDS[2].limit / 4;
  json kept = json::object();
  kept["newest"] = entry_for("newest", part);
  kept["newest"]["at"] = 30;
  kept["oldest"] = entry_for("oldest", part);
  kept["oldest"]["at"] = 10;
  kept["unstamped"] = entry_for("unstamped", part / 4);
  kept["middle"] = entry_for("middle", part);
  kept["middle"]["at"] = 20;
  test::put_file(doc_path("shots"), documents::detail::text_of(kept));

  // The new record is older than all, and large enough that two must go.
  json sent = json::object();
  sent["brought"] = entry_for("brought", part + part / 2);
  sent["brought"]["at"] = 1;
  EXPECT_EQ(documents::write("shots", sent), parsed(R"({"kept": 3})"));
  EXPECT_EQ(names_in(documents::read("shots")), (std::vector<std::string>{"newest", "middle", "brought"}));
}

TEST_F(Limits, ScreenshotsAndReviewsRefuseWhatThisWriteAloneCannotFit) {
  for (const char* kind : {"shots", "reviews"}) {
    const std::size_t limit = documents::detail::kind_of(kind).limit;
    test::put_file(doc_path(kind), R"({"old": {"at": 1}})");
    json sent = json::object();
    sent["a"] = entry_for("a", limit / 2 + 10);
    sent["b"] = entry_for("b", limit / 2 + 10);
    expect_too_much([&] { documents::write(kind, sent); }, kind);
    EXPECT_EQ(test::read_file(doc_path(kind)), R"({"old": {"at": 1}})") << kind;
  }
}

TEST_F(Limits, DrawingsOverTheLimitAreRefusedAndDropNothing) {
  const std::size_t limit = documents::KINDS[1].limit;
  json kept = json::object();
  kept["EURUSD"] = entry_for("EURUSD", limit / 2);
  kept["EURUSD"]["at"] = 1;
  test::put_file(doc_path("drawings"), documents::detail::text_of(kept));
  json sent = json::object();
  sent["GBPUSD"] = entry_for("GBPUSD", limit / 2 + 100);
  expect_too_much([&] { documents::write("drawings", sent); }, "drawings");
  EXPECT_EQ(documents::read("drawings"), kept);
}

TEST_F(Limits, TheDiaryPutsBackWhatGrewTheMostAndNamesIt) {
  const std::size_t limit = documents::KINDS[0].limit;
  json kept = json::object();
  kept["grows"] = {{"t", "small"}, {"at", 1}};
  kept["shrinks"] = entry_for("shrinks", limit / 4);
  kept["shrinks"]["at"] = 1;
  kept["bulk"] = entry_for("bulk", limit / 2);
  kept["bulk"]["at"] = 1;
  test::put_file(doc_path("diary"), documents::detail::text_of(kept));

  json sent = json::object();
  sent["grows"] = entry_for("grows", limit * 6 / 10);
  sent["grows"]["ed"] = 1;
  sent["shrinks"] = {{"t", "short now"}, {"ed", 1}};
  sent["fresh"] = {{"t", "a new day"}, {"ed", 1}};
  const json answer = documents::write("diary", sent);
  EXPECT_EQ(answer["kept"], 4);
  EXPECT_EQ(answer["refused"], json::array({"grows"}));
  EXPECT_EQ(names_in(answer["at"]), (std::vector<std::string>{"shrinks", "fresh"}));
  const json now = documents::read("diary");
  EXPECT_EQ(now["grows"], kept["grows"]);
  EXPECT_EQ(now["shrinks"]["t"], "short now");
  EXPECT_EQ(now["fresh"]["t"], "a new day");

  // A new entry that cannot fit is removed again; the answer then names
  // stamps of none but keeps the other entry of the write.
  json second = json::object();
  second["huge"] = entry_for("huge", limit);
  second["huge"]["ed"] = 1;
  second["fresh"] = {{"t", "a new day"}};
  EXPECT_EQ(documents::write("diary", second),
            parsed(R"({"kept": 4, "at": {}, "refused": ["huge"]})"));
  EXPECT_EQ(names_in(documents::read("diary")), (std::vector<std::string>{"grows", "shrinks", "bulk", "fresh"}));
}

TEST_F(Limits, TheDiaryRefusesAWholeWriteItCannotKeep) {
  const std::size_t limit = documents::KINDS[0].limit;
  // One entry that grew past the limit: refused whole, not answered `refused`.
  test::put_file(doc_path("diary"), R"({"d": {"t": "x", "at": 1}})");
  json sent = json::object();
  sent["d"] = entry_for("d", limit + 1);
  sent["d"]["ed"] = 1;
  expect_too_much([&] { documents::write("diary", sent); }, "one grown entry");
  EXPECT_EQ(test::read_file(doc_path("diary")), R"({"d": {"t": "x", "at": 1}})");

  // Over already (edited elsewhere): shortening a little is still refused,
  // shortening enough is kept.
  json over = json::object();
  over["big"] = entry_for("big", limit + 100);
  over["big"]["at"] = 1;
  test::put_file(doc_path("diary"), documents::detail::text_of(over));
  json little = json::object();
  little["big"] = entry_for("big", limit + 50);
  little["big"]["at"] = 2;
  expect_too_much([&] { documents::write("diary", little); }, "still over");
  json enough = json::object();
  enough["big"] = entry_for("big", limit - 50);
  enough["big"]["at"] = 2;
  EXPECT_EQ(documents::write("diary", enough), parsed(R"({"kept": 1})"));
}

// The stop of the putting back, worked by hand. The document holds a filler
// "f" that is not this write's, then a (grew by 90), b and c (new, 62 and 42
// bytes of entry), d (shrank) and e (the same size). The order of growth is
// a, b, c; e and d are never put back. Putting back a takes 90 bytes off;
// removing b takes its member (5 + 62) and one ", " (2): 69; c then 49. Each
// row says by how much the document is over, and what is then refused.
TEST(DiaryFit, PutsBackTheLargestGrowthFirstAndStopsAtTheExactByte) {
  const std::size_t limit = documents::KINDS[0].limit;
  const auto xs = [](std::size_t n) { return json(std::string(n, 'x')); };
  const std::vector<std::string> given = {"d", "c", "a", "b", "e"};
  const std::unordered_map<std::string, json> before = {
      {"a", xs(10)}, {"d", xs(30)}, {"e", xs(20)}};
  // Braces, five separators and the members of a to e: 2 + 10 + 107 + 67 + 47 + 32 + 27.
  const std::size_t fixed = 292;
  struct Row {
    std::size_t over;
    std::vector<std::string> refused;  // empty with `whole`: the write refused
    bool whole;
  };
  const Row rows[] = {
      {0, {}, false},
      {1, {"a"}, false},
      {90, {"a"}, false},
      {91, {"a", "b"}, false},
      {159, {"a", "b"}, false},
      {160, {"a", "b", "c"}, false},
      {208, {"a", "b", "c"}, false},
      {209, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.over);
    const std::size_t filler = limit + row.over - fixed - 7;  // "f": member of 5 + 2 + its letters
    json doc = json::object();
    doc["f"] = xs(filler);
    doc["a"] = xs(100);
    doc["b"] = xs(60);
    doc["c"] = xs(40);
    doc["d"] = xs(25);
    doc["e"] = xs(20);
    ASSERT_EQ(documents::detail::text_of(doc).size(), limit + row.over);

    documents::detail::Doc kept(doc);
    std::vector<std::string> refused;
    if (row.whole) {
      expect_too_much([&] { documents::detail::fit("diary", kept, given, &before, refused); },
                      "over after all");
      continue;
    }
    const std::string text = documents::detail::fit("diary", kept, given, &before, refused);
    EXPECT_EQ(refused, row.refused);
    // What was put back has its earlier value in its place; what was new is gone.
    json expected = doc;
    for (const std::string& name : row.refused) {
      if (const auto was = before.find(name); was != before.end()) {
        expected[name] = was->second;
      } else {
        expected.erase(name);
      }
    }
    EXPECT_EQ(text, documents::detail::text_of(expected));
    EXPECT_EQ(kept.object(), expected);
    EXPECT_LE(text.size(), limit);
  }
}

// A save of a great many small new days that overflows: the fewest days are
// refused, from the first sent, and what is kept is within the limit by no
// more than one day. A fit that wrote the document out again after each day
// put back would not end here in any reasonable time.
TEST_F(Limits, AManyDaySaveIsFittedInOnePass) {
  const std::size_t limit = documents::KINDS[0].limit;
  const std::size_t days = 100000;
  json sent = json::object();
  auto& members = static_cast<json::object_t::Container&>(sent.get_ref<json::object_t&>());
  members.reserve(days);
  const auto day = [](std::size_t i) {
    const std::string digits = std::to_string(i);
    return "d" + std::string(6 - digits.size(), '0') + digits;
  };
  for (std::size_t i = 0; i < days; ++i)
    members.emplace_back(day(i), json{{"t", "a short note"}, {"ed", 1}});
  const json answer = documents::write("diary", sent);
  ASSERT_TRUE(answer.contains("refused"));
  const json& refused = answer["refused"];
  const std::size_t gone = refused.size();
  ASSERT_GT(gone, 0u);
  for (std::size_t i = 0; i < gone; ++i) ASSERT_EQ(refused[i], day(i));
  EXPECT_EQ(answer["kept"], days - gone);
  EXPECT_EQ(answer["at"].size(), days - gone);

  // Every day kept has the one stamp of this write: the file is the days
  // after the refused ones, each as sent but for its stamp.
  const std::string stamp = jsonio::dump(answer["at"].begin().value());
  const auto member = [&](std::size_t i) {
    return "\"" + day(i) + "\": {\"t\": \"a short note\", \"at\": " + stamp + "}";
  };
  std::string expected = "{";
  for (std::size_t i = gone; i < days; ++i) expected += (i > gone ? ", " : "") + member(i);
  expected += "}";
  const std::string text = test::read_file(doc_path("diary"));
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected) << "the kept diary is not the days after the refused ones";
  EXPECT_LE(text.size(), limit);
  // One day fewer refused would not have fitted: that day adds its member
  // and a separator.
  EXPECT_GT(text.size() + member(0).size() + 2, limit);
}

TEST_F(Limits, TombstonesGoThirtyDaysAfterTheirStamp) {
  const long long edge = NOW_MS - 2592000000LL;
  json kept = json::object();
  kept["edge"] = {{"gone", 1}, {"at", edge}};
  kept["older"] = {{"gone", 1}, {"at", edge - 1}};
  kept["zero"] = {{"gone", 0}, {"at", 1}};
  kept["false"] = {{"gone", false}, {"at", 1}};
  kept["unstamped"] = {{"gone", true}};
  kept["odd"] = {{"gone", "yes"}, {"at", "soon"}};
  kept["live"] = {{"at", 1}};
  test::put_file(doc_path("shots"), documents::detail::text_of(kept));
  test::put_file(doc_path("reviews"), documents::detail::text_of(kept));

  json sent = json::object();
  sent["brought"] = {{"gone", 1}, {"at", edge - 5}};
  EXPECT_EQ(documents::write("shots", sent), parsed(R"({"kept": 4})"));
  EXPECT_EQ(names_in(documents::read("shots")), (std::vector<std::string>{"edge", "zero", "false", "live"}));
  // Only the screenshots index is pruned.
  EXPECT_EQ(documents::write("reviews", sent), parsed(R"({"kept": 8})"));
}

TEST(DocumentSize, CountsTheBytesOfTheFileForm) {
  const std::pair<json, std::size_t> cases[] = {
      {json(), 0},
      {json("\xc3\xa9"), 4},
      {parsed("100.0"), 5},
      {parsed("1e-05"), 5},
      {parsed("1e16"), 5},
      {parsed("0.1"), 3},
      {parsed("-7"), 2},
      {json("\x01"), 8},
      {json("\x1f\n"), 10},
      {json("a\"b\\"), 8},
      {parsed(R"({"a": [1, true], "b": null})"), 27},
  };
  for (const auto& [value, bytes] : cases) {
    EXPECT_EQ(documents::detail::size(value), bytes) << jsonio::dump(value, documents::FILE_FORM);
  }
}

}  // namespace
}  // namespace tolmar
