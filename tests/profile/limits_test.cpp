// The size limits of the page's documents and the pruning of old
// screenshot tombstones, through whole writes on a temporary profile.
#include <gtest/gtest.h>

#include <filesystem>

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
