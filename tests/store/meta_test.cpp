/*
 * Checks the summary kept beside an instrument's bars. A refresh starts from the stored M1 bars,
 * writes the files of the longer timeframes, and combines the results with catalogue values and
 * what the old summary held. The tests seed bars through the merge and old summaries through
 * direct writes, then compare the returned object, the file's text and the log. Member order
 * counts as part of the format, so names are compared as ordered lists.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;

constexpr std::uint32_t T0 = 1704067200;  // 2024-01-01 00:00 UTC, a Monday

// Names come out in the object's own order, which lets a comparison catch a misplaced member as
// well as a missing one.
std::vector<std::string> keys(const json& obj) {
  std::vector<std::string> out;
  for (const auto& [k, v] : obj.items()) out.push_back(k);
  return out;
}

// The order in which a fresh summary lists its members. A change here must match what the refresh
// writes.
const std::vector<std::string> MEMBERS = {"symbol",     "name", "group",  "point", "digits",
                                          "contract",   "bars", "counts", "first", "last",
                                          "has_spread", "week", "bytes"};

class MetaTest : public ::testing::Test {
 protected:
  test::TempProfile profile;
};

TEST_F(MetaTest, AFreshSummaryHoldsItsMembersInOrderInTheFileForm) {
  // Two days of minutes, the second with a spread on one bar.
  std::vector<BAR> m1 =
      test::join(test::minutes(T0, 1440, 108000, 0), test::minutes(T0 + 86400, 30, 108000, 0));
  // Index 1450 is 00:10 on the second day. A single bar with a spread is enough to set has_spread.
  m1[1450].sp = 1;
  store::merge_m1("EURUSD", m1);
  const json meta = store::refresh_meta("eurusd");
  EXPECT_EQ(keys(meta), MEMBERS);
  EXPECT_EQ(meta["symbol"], "EURUSD");
  EXPECT_EQ(meta["bars"], 1470);
  // A bar that is only partly filled still counts. The 1470 minutes are 24.5 hours, so H1 has 25
  // and H4 has 6 + 1 = 7.
  EXPECT_EQ(meta["counts"], json::parse(R"({"M1": 1470, "M5": 294, "M15": 98, "M30": 49,
                                            "H1": 25, "H4": 7, "D1": 2, "W1": 1})"));
  EXPECT_EQ(meta["first"], T0);
  // The last stamp is the start of the final minute, 00:29 on the second day, not its end.
  EXPECT_EQ(meta["last"], T0 + 86400 + 29 * 60);
  EXPECT_EQ(meta["has_spread"], true);
  EXPECT_EQ(meta["week"], "sun");
  std::int64_t bytes = 0;
  for (const std::string_view tf : store::TF_ORDER)
    bytes += fs::file_size(store::bar_path("EURUSD", tf));
  EXPECT_EQ(meta["bytes"], bytes);
  EXPECT_EQ(store::read_meta("EURUSD"), meta);

  const std::string text = test::read_file(store::meta_path("EURUSD"));
  // The exact text matters here, not just the values: two-space indent, 1e-05 for the step, and
  // 100000.0 with its decimal.
  EXPECT_TRUE(text.starts_with("{\n  \"symbol\": \"EURUSD\",\n")) << text;
  EXPECT_NE(text.find("\n  \"point\": 1e-05,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"contract\": 100000.0,\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  \"counts\": {\n    \"M1\": 1470,\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n}")) << "no line break after the closing brace";

  // The week comes from the instrument and not from its bars: no minutes were merged for BTCUSD.
  EXPECT_EQ(store::refresh_meta("BTCUSD")["week"], "mon");
}

TEST_F(MetaTest, AnInstrumentWithoutMinutesGetsEmptyFilesAndAnEmptySummary) {
  const json meta = store::refresh_meta("GBPUSD");
  EXPECT_EQ(meta["bars"], 0);
  for (const auto& [tf, n] : meta["counts"].items()) EXPECT_EQ(n, 0) << tf;
  // Null tells "no bars" apart from a stamp of 0, which would read as 1970.
  EXPECT_TRUE(meta["first"].is_null());
  EXPECT_TRUE(meta["last"].is_null());
  EXPECT_EQ(meta["has_spread"], false);
  EXPECT_EQ(meta["bytes"], 0);
  for (const std::string_view tf : store::TF_ORDER) {
    // The refresh must make the derived files even when they are empty; nothing is asked of M1,
    // the file the others are built from.
    if (tf == "M1") continue;
    EXPECT_TRUE(fs::exists(store::bar_path("GBPUSD", tf))) << tf;
  }
}

TEST_F(MetaTest, ARefreshKeepsForeignMembersInPlaceAndDropsTheOldSource) {
  store::write_meta("EURUSD", json::parse(R"({"note": "mine", "bars": 9, "source": "old",
                                              "zz": [1, 2]})"));
  store::merge_m1("EURUSD", test::minutes(T0, 3));
  const json meta = store::refresh_meta("EURUSD");
  // Members already in the old summary keep their places, so "bars" stays second although its
  // value changes from 9 to 3. The missing ones follow in their usual order, and "source" is gone.
  std::vector<std::string> want = {"note", "bars", "zz"};
  for (const std::string& m : MEMBERS) {
    if (m != "bars") want.push_back(m);
  }
  EXPECT_EQ(keys(meta), want);
  EXPECT_EQ(meta["note"], "mine");
  EXPECT_EQ(meta["zz"], json::parse("[1, 2]"));
  EXPECT_EQ(meta["bars"], 3);
}

TEST_F(MetaTest, ASummaryThatCannotBeReadIsEmptyAndIsReplacedAtTheNextRefresh) {
  const std::string path = store::meta_path("EURUSD");
  EXPECT_EQ(store::read_meta("EURUSD"), json::object()) << "no file";
  // The inputs cover broken syntax, a leading byte order mark, invalid UTF-8, a valid document
  // that is not an object, and an empty file. They must read as empty rather than throw.
  for (const std::string& bytes :
       {std::string("not json"), std::string("\xEF\xBB\xBF{\"a\": 1}"),
        std::string("{\"a\": \"\xff\"}"), std::string("[1, 2]"), std::string("")}) {
    test::put_file(path, bytes);
    EXPECT_EQ(store::read_meta("EURUSD"), json::object()) << bytes;
  }
  // The empty file from the last round is still there, so this shows that an unreadable summary
  // does not block a refresh.
  EXPECT_EQ(keys(store::refresh_meta("EURUSD")), MEMBERS);
  EXPECT_EQ(keys(store::read_meta("EURUSD")), MEMBERS);
}

TEST_F(MetaTest, AStepOnDiskThatDiffersFromTheCatalogueIsSaidOnce) {
  store::merge_m1("EURUSD", test::minutes(T0, 3));
  const double point = catalog::get("EURUSD").point;
  struct Case {
    json was;
    bool warned;
  };
  // A relative difference of 1e-10 is within tolerance, while ten times the step is not. A number
  // stored as text is compared too: to_string keeps six decimals, enough for 0.0001. Null, zero,
  // false and text that is no number give nothing to compare.
  const std::vector<Case> cases = {
      {point * (1 + 1e-10), false},
      {point * 10, true},
      {std::to_string(point * 10), true},
      {nullptr, false},
      {0, false},
      {"", false},
      {false, false},
      {"nonsense", false},
  };
  // The log keeps rows from earlier rounds, so the expected number is a running total.
  std::size_t said = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.was.dump());
    // The old step must be written again each round, because the refresh replaces it with the
    // catalogue's. That replacement is also why a difference is reported only once.
    store::write_meta("EURUSD", {{"point", c.was}});
    const json meta = store::refresh_meta("EURUSD");
    EXPECT_EQ(meta["point"], point) << "the catalogue's step is what the summary keeps";
    const std::vector<json> rows =
        test::log_rows_with("the price step on disk differs from the catalogue's");
    if (c.warned) ++said;
    // This has to stop the test on a mismatch, since calling back() on an empty list is undefined.
    ASSERT_EQ(rows.size(), said);
    if (c.warned) {
      EXPECT_EQ(rows.back()["area"], "store");
      EXPECT_EQ(rows.back()["d"]["symbol"], "EURUSD");
      EXPECT_EQ(rows.back()["d"]["catalogue"], point);
      EXPECT_EQ(rows.back()["d"]["on_disk"], point * 10);
    }
  }

  // No minutes, or no step settled in the catalogue: nothing to compare.
  store::write_meta("GBPUSD", {{"point", 123.0}});
  store::refresh_meta("GBPUSD");
  // The ETHBTC part proves something only while the catalogue has no step for it, so this is
  // checked first.
  ASSERT_EQ(catalog::get("ETHBTC").point, 0.0);
  store::merge_m1("ETHBTC", test::minutes(T0, 3));
  store::write_meta("ETHBTC", {{"point", 0.5}});
  EXPECT_EQ(store::refresh_meta("ETHBTC")["point"], 0.0);
  EXPECT_EQ(test::log_rows_with("the price step on disk differs from the catalogue's").size(),
            said);
}

TEST_F(MetaTest, ARefreshOfAnUnknownSymbolWritesNoSummary) {
  // A merge accepts a symbol the catalogue lacks, but a refresh needs its catalogue entry and must
  // throw before a summary is written.
  EXPECT_THROW(store::refresh_meta("NOSUCHPAIR"), catalog::KeyError);
  EXPECT_FALSE(fs::exists(store::meta_path("NOSUCHPAIR")));
}

}  // namespace
}  // namespace tolmar
