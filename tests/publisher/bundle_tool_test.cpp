// The bundle tool as a program of its own on a temporary store: every line
// of export, import, info and publish, its usage errors and the sentences
// of the operations' refusals; and the info lines and megabytes in this
// process.
#include "app/publisher/bundle_tool.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/program.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t MAR_2_2026 = 1772409600;  // 2026-03-02 00:00:00 UTC

TEST(BundleToolLines, InfoShowsEachInstrumentOnALine) {
  const json description = *jsonio::parse(R"({"format": 1, "instruments": [
      {"symbol": "EURUSD", "bars": 98765, "first": 1772409600, "last": 1772496000,
       "has_spread": true},
      {"symbol": "BTCUSD.P9", "bars": 3, "first": null, "has_spread": false},
      {"symbol": "A\u001b[2J", "bars": "many", "first": "soon", "last": 0, "has_spread": "yes"}]})");
  // Name and count share 21 columns: EURUSD takes 6, then 9 spaces, then 98,765 another 6. The
  // escape character is printed as \x1B so that a file's text cannot steer the terminal, and the
  // padding counts the 8 printed characters, not the 5 stored. The two times are 86400 seconds
  // apart, hence the next day. Only a true has_spread adds the last word.
  EXPECT_EQ(portable::detail::info_lines(description),
            (std::vector<std::string>{
                "  created -",
                "  EURUSD         98,765 bars  2026-03-02 .. 2026-03-03  spread",
                "  BTCUSD.P9           3 bars  - .. -",
                "  A\\x1B[2J            - bars  - .. -",
            }));
  json stamped = *jsonio::parse(R"({"created": "2026-03-15T10:00:00+00:00\r", "instruments": []})");
  EXPECT_EQ(portable::detail::info_lines(stamped),
            (std::vector<std::string>{"  created 2026-03-15T10:00:00+00:00\\x0D"}));
}

TEST(BundleToolLines, MegabytesRoundHalvesToEven) {
  // A megabyte is 1,000,000 bytes. 2.5 and 3.5 are exact halves and go to the even neighbours 2
  // and 4, while 1,500,001 lies just above a half and simply rounds up to 2.
  const struct {
    std::int64_t bytes;
    const char* mb;
  } cases[] = {{2'500'000, "2"}, {3'500'000, "4"}, {499'999, "0"}, {1'500'001, "2"}, {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(portable::detail::megabytes(c.bytes), c.mb) << c.bytes;
}

class BundleTool : public ::testing::Test {
 protected:
  BundleTool() {
    // Stored in reverse order, so that the sorted output below cannot come from the order of
    // storing. By the time this body runs profile_ is built, and the bars land in the temporary
    // profile.
    for (const char* s : {"GBPUSD", "EURUSD"}) {
      store::merge_m1(s, test::minutes(MAR_2_2026, 30));
      store::refresh_meta(s);
    }
  }
  test::Ended bundle(std::vector<std::string> args) {
    // The program's path goes first, as argument zero. The list is taken by value, so the caller's
    // own is left alone.
    args.insert(args.begin(), TOLMAR_BUNDLE);
    return test::run_program(args, scratch_.path());
  }

  test::TempProfile profile_;
  test::TempDir work_, scratch_;
};

TEST_F(BundleTool, ExportWritesOneFileAndSaysWhere) {
  // Small letters and a target without an ending are both accepted: the instrument comes out as
  // EURUSD and the file as forex.qvdata.
  const test::Ended one = bundle({"export", "eurusd", "--to", work_ / "forex"});
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out,
            "  1/1  EURUSD\n\n  wrote " + work_ / "forex.qvdata" + "  (0 MB, 1 instruments)\n");
  EXPECT_TRUE(test::readable_archive(work_ / "forex.qvdata"));

  // "all" alone is every stored instrument, sorted; beside other words it is a name.
  const test::Ended all = bundle({"export", "all", "--to", work_ / "all.qvdata"});
  EXPECT_EQ(all.out, "  1/2  EURUSD\n  2/2  GBPUSD\n\n  wrote " + work_ / "all.qvdata" +
                         "  (0 MB, 2 instruments)\n");
  // As a name, all matches nothing in the store and is dropped without a word; the count is 1/1,
  // not 1/2.
  const test::Ended named = bundle({"export", "all", "GBPUSD", "--to", work_ / "two.qvdata"});
  EXPECT_EQ(named.out,
            "  1/1  GBPUSD\n\n  wrote " + work_ / "two.qvdata" + "  (0 MB, 1 instruments)\n");
  // Only the small-letter word means everything. In capitals it is an unknown instrument, and with
  // nothing left to export the tool exits with 1 and keeps its output empty.
  const test::Ended shouted = bundle({"export", "ALL", "--to", work_ / "none.qvdata"});
  EXPECT_EQ(shouted.status, 1);
  EXPECT_EQ(shouted.out, "");
  EXPECT_EQ(shouted.err, "none of those instruments are downloaded\n");
}

TEST_F(BundleTool, InfoAndImportReadWhatExportWrote) {
  ASSERT_EQ(bundle({"export", "EURUSD", "GBPUSD", "--to", work_ / "b.qvdata"}).status, 0);
  const test::Ended info = bundle({"info", work_ / "b.qvdata"});
  EXPECT_EQ(info.status, 0) << info.err;
  // The time is that of the run, so just its first digits and its UTC offset are checked.
  ASSERT_TRUE(info.out.starts_with("  created 20")) << info.out;
  // Thirty minutes from midnight stay within one day, so the first and last dates agree.
  EXPECT_NE(info.out.find("+00:00\n  EURUSD             30 bars  2026-03-02 .. 2026-03-02  spread\n"
                          "  GBPUSD             30 bars  2026-03-02 .. 2026-03-02  spread\n"),
            std::string::npos)
      << info.out;

  test::TempDir elsewhere;
  // Points the child, and bar_count below, at an empty store. In the fixture's own store the 30
  // bars would be there already and prove nothing about the import.
  const test::ScopedEnv theirs("QUORVANT_DATA", elsewhere.path());
  const test::Ended imported = bundle({"import", work_ / "b.qvdata"});
  EXPECT_EQ(imported.status, 0) << imported.err;
  EXPECT_EQ(imported.out, "  1/2  EURUSD\n  2/2  GBPUSD\n\n  imported 2 instruments, 60 bars\n");
  EXPECT_EQ(store::bar_count("GBPUSD"), 30);
}

TEST_F(BundleTool, PublishWritesTheFolderAServerOffers) {
  const test::Ended made = bundle({"publish", "all", "--to", work_ / "site"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out, "  1/2  EURUSD\n  2/2  GBPUSD\n\n  wrote 2 bundles to " + work_ / "site" +
                          "\n  0 MB in total \u2014 upload the whole folder\n");
  EXPECT_TRUE(fs::exists(work_ / "site/index.json"));
  EXPECT_TRUE(test::readable_archive(work_ / "site/EURUSD-this-year.qvdata"));
}

TEST_F(BundleTool, ItRefusesWhatItCannotReadAndSaysTheOperationsSentences) {
  // In order: no command, an unknown one, no instruments, no target, no file, a file too many, and
  // an unknown option. Each must exit with 2, which sets misuse apart from the 1 of a refused
  // operation.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{},
                                             {"bogus"},
                                             {"export", "--to", "x"},
                                             {"export", "EURUSD"},
                                             {"info"},
                                             {"import", "a", "b"},
                                             {"publish", "EURUSD", "--bogus", "--to", "x"}}) {
    const test::Ended e = bundle(args);
    // The first row has no words, so args[0] may not be read there.
    EXPECT_EQ(e.status, 2) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(e.err.starts_with("usage: bundle")) << e.err;
    EXPECT_NE(e.err.find("\nbundle: error: "), std::string::npos) << e.err;
    EXPECT_EQ(e.out, "");
  }
  // Help wins over the missing --to and the missing symbols: exit code 0, and the text goes to the
  // output stream.
  const test::Ended help = bundle({"publish", "-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: bundle publish [-h] --to TO symbols [symbols ...]"));

  // Plain text under an archive's ending, to show that the content is what gets examined.
  test::put_file(work_ / "odd.zip", test::read_file(std::string(TOLMAR_SOURCE_DIR) + "/README.md"));
  const test::Ended garbage = bundle({"info", work_ / "odd.zip"});
  EXPECT_EQ(garbage.status, 1);
  EXPECT_NE(garbage.err, "");
  ASSERT_EQ(bundle({"export", "EURUSD", "--to", work_ / "e.qvdata"}).status, 0);
  const std::string zipped = work_ / "plain.zip";
  // A sound archive that holds nothing of the tool's own, so it passes as a zip and is refused for
  // its contents. The commands are joined with &&, so a machine without zip fails here and not in
  // the import below.
  ASSERT_EQ(
      test::run_command("cd " + work_.path() + " && echo hi > a.txt && zip -q plain.zip a.txt")
          .first,
      0);
  const test::Ended foreign = bundle({"import", zipped});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err, "this is not a Tolmar history file\n");
}

}  // namespace
}  // namespace tolmar
