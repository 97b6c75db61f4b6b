// The download tool against the fake archive on 127.0.0.1 and a temporary
// store: what it chooses, in which order, and what it prints.
#include "app/downloads/cli.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "app/sources/archive_settings.hpp"
#include "app/store/catalog.hpp"
#include "tests/support/child.hpp"
#include "tests/support/fake_archive.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// Runs the download tool's command line and checks its exit status and its printed text. Most
// tests call `fetch::cli` in this process through the fixture's `run`, with a fixed clock and a
// fake archive, so dates and unit counts are known in advance. Within one test the store is kept
// from run to run, and later runs depend on what earlier ones fetched. The option readers are
// tested directly, and the last two tests start the built program as a child process.
constexpr const char* PERP = "BTCUSD.P";

struct Ran {
  int status;
  std::string out, err;
};

class Tool : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the temporary profile is in place when the
  // step is remembered. The destructor's body likewise runs before they are taken down.
  Tool() {
    catalog::remember_step(PERP, 0.1);
    fake_.add_binance("BTCUSDT", "perp", {2023, 12}, 0.1, true);
  }
  ~Tool() override { catalog::detail::forget_steps(); }
  Ran run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    const int status = fetch::cli(args, out, err);
    return {status, out.str(), err.str()};
  }

  test::TempProfile profile_;
  // 43200 seconds are twelve hours, which puts the clock in the middle of 20 March 2024. The month
  // counts for --years depend on this date.
  test::FakeClock clock_{static_cast<double>(dates::to_unix({2024, 3, 20}) + 43200)};
  test::NetSandbox sandbox_;
  test::FakeArchive fake_;
};

TEST_F(Tool, WithoutWordsOrWithListItPrintsTheCatalogue) {
  // --list wins over everything beside it: a symbol does not narrow the catalogue, and the
  // unreadable date "soon" is not reported.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--list", "eurusd"}, {"--list", "--from", "soon"}}) {
    const Ran r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with("\nforex (")) << r.out.substr(0, 200);
    EXPECT_NE(r.out.find("\ncrypto ("), std::string::npos);
    EXPECT_NE(r.out.find("\n  EURUSD    " + catalog::get("EURUSD").name), std::string::npos);
    EXPECT_EQ(r.out.find("==="), std::string::npos) << "nothing downloaded";
  }
  const catalog::Instrument eurusd = catalog::get("EURUSD");
  // The name is padded to 34 columns and the source to 10. The subtractions are unsigned, so
  // neither text may be longer than its column.
  std::string row = "  EURUSD    " + eurusd.name;
  row += std::string(34 - eurusd.name.size(), ' ') + " " + eurusd.source;
  row += std::string(10 - eurusd.source.size(), ' ') + " from " +
         std::to_string(eurusd.first_year) + "\n";
  EXPECT_NE(run({}).out.find(row), std::string::npos) << row;
}

TEST_F(Tool, WordsChooseEachInstrumentOnceMostWantedFirst) {
  // Pairs compare by their first number and then by the second. EURUSD at {0, 0} comes before EU50
  // at {0, 29}, and an unknown symbol at {1, 1000000000} comes after both.
  EXPECT_EQ(fetch::priority("EURUSD"), (std::pair<int, std::int64_t>{0, 0}));
  EXPECT_EQ(fetch::priority("EU50"), (std::pair<int, std::int64_t>{0, 29}));
  EXPECT_EQ(fetch::priority("NOPE"), (std::pair<int, std::int64_t>{1, 1000000000}));
  EXPECT_EQ(fetch::priority(catalog::instruments().at(0).symbol).first,
            catalog::instruments().at(0).symbol == "EURUSD" ? 0 : 1);

  // A deadline already past names the first instrument of the order.
  const struct {
    std::vector<std::string> words;
    std::string first;
  } cases[] = {
      {{"NZDUSD", "eurusd"}, "EURUSD"},
      {{"nzdusd", "EURUSD", "forex"}, "EURUSD"},
      {{"Forex"}, "EURUSD"},
      {{"ALL"}, "EURUSD"},
      {{"crypto"}, "BTCUSD"},
      {{"nope", "usdchf"}, "USDCHF"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.words;
    args.insert(args.end(), {"--minutes", "-1"});
    const Ran r = run(args);
    // "nope" does not spoil the status here: it sorts behind USDCHF, and the deadline ends the run
    // before its turn.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "\n=== out of time; " + c.first + " and the rest are left for the next run ===\n");
  }
}

TEST_F(Tool, ARunPrintsItsHeaderSummaryAndFailures) {
  // Dates are read with or without dashes. A limit of 0 minutes lets the run finish, unlike the -1
  // used above, so 0 is not a deadline already past.
  Ran r = run({"btcusd.p", "--from", "2024-01-01", "--to", "20240131", "--minutes", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("\n=== BTCUSD.P: 1 units to fetch ===\n")) << r.out;
  // January has 31 days of 1,440 minutes, which makes 44,640 bars.
  EXPECT_NE(r.out.find("  44,640 M1 bars  2024-01-01 .. 2024-01-31  "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(" MB  spread=no\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;

  // Nothing left: a header of 0 units, still a summary.
  r = run({PERP, "--from", "2024-01-01", "--to", "2024-01-31"});
  EXPECT_TRUE(r.out.starts_with("\n=== BTCUSD.P: 0 units to fetch ===\n")) << r.out;
  // The bars are counted from the store, since this run fetched nothing.
  EXPECT_NE(r.out.find("  44,640 M1 bars"), std::string::npos) << r.out;

  // --years wins over --from: a year back from 2024-03-20 is 13 months, less
  // January, which is done.
  fake_.garbage(test::FakeArchive::Garbage::html);
  // --from alone would ask for March and nothing more. The 13 months run from March 2023 to March
  // 2024, and the archive's HTML answers make the fetches fail, which gives the summary a failure
  // to report.
  r = run({PERP, "--from", "2024-03-01", "--years", "1"});
  EXPECT_TRUE(r.out.starts_with("\n=== BTCUSD.P: 12 units to fetch ===\n")) << r.out;
  EXPECT_NE(r.out.find(" failed, first: "), std::string::npos) << r.out;
}

TEST_F(Tool, ABadLineEndsItWithStatusTwoAndAnErrorWithOne) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"--years", "two"},
                                                                {"--workers", "1.5"},
                                                                {"--minutes", "soon"},
                                                                {"--bogus"},
                                                                {"EURUSD", "--from"}}) {
    const Ran r = run(args);
    // Status 2 is for a line that cannot be parsed. The usage text goes to the error stream, and
    // the output stays empty.
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_TRUE(r.err.starts_with("usage: download ")) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The date has the right form but names no real day, so it passes the parser and ends with 1
  // instead of 2.
  Ran r = run({PERP, "--from", "2024-02-30"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "") << "no download starts";
  r = run({"NOPE", PERP, "--from", "2024-01-01", "--to", "2024-01-31"});
  // An unknown symbol does not stop the known one from being fetched, but the run as a whole still
  // reports failure.
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("\n=== BTCUSD.P: ")) << "the known symbol runs first";
  EXPECT_NE(r.err.find("unknown instrument"), std::string::npos) << r.err;
  EXPECT_NE(run({"--help"}).out.find("just the last N years"), std::string::npos);
}

// The pieces of the command line both tools read alike, with the parser's
// texts exactly.
TEST(ToolWords, OptionsWithValuesUnknownOptionsAndMinutes) {
  const struct {
    std::vector<std::string> args;
    std::string name, value, error;
    // The reader stops on the last word it used: 1 when the value was a word of its own, 0 when it
    // was joined with = or nothing was taken. "--tagged=v" is left alone because the name before =
    // must match in full. "--to=" is a valid empty value, while a bare "--to" is an error.
    std::size_t next;  // where the reader stands after
  } cases[] = {
      {{"--to", "2024-01-01", "x"}, "--to", "2024-01-01", "", 1},
      {{"--to=2024-01-01"}, "--to", "2024-01-01", "", 0},
      {{"--to="}, "--to", "", "", 0},
      {{"--to"}, "--to", "", "argument --to: expected one argument", 0},
      {{"--tag", "v"}, "--tag", "v", "", 1},
      {{"--tagged=v"}, "", "", "", 0},
      {{"EURUSD"}, "", "", "", 0},
  };
  for (const auto& c : cases) {
    std::size_t i = 0;
    const fetch::words::Valued v = fetch::words::valued(c.args, i, {"--to", "--tag"});
    EXPECT_EQ(v.name, c.name) << c.args[0];
    EXPECT_EQ(v.value, c.value) << c.args[0];
    EXPECT_EQ(v.error, c.error) << c.args[0];
    EXPECT_EQ(i, c.next) << c.args[0];
  }

  EXPECT_EQ(fetch::words::unknown_option("--bogus"), "unrecognized arguments: --bogus");
  // A lone dash and negative numbers count as ordinary words, not as unknown options.
  for (const char* word : {"-", "-5", "-1.5", "eurusd"}) {
    EXPECT_EQ(fetch::words::unknown_option(word), "") << word;
  }

  // The answer holds either the number or the error text, and `std::get` throws if it is the other
  // one.
  EXPECT_EQ(std::get<double>(fetch::words::minutes("2.5")), 2.5);
  EXPECT_EQ(std::get<std::string>(fetch::words::minutes("soon")),
            "argument --minutes: invalid float value: 'soon'");
}

TEST(DownloadTool, IsAProgramOfItsOwn) {
  test::TempProfile profile;
  const auto status = [](std::vector<std::string> args) {
    args.insert(args.begin(), TOLMAR_DOWNLOAD);
    test::Child tool(args);
    std::string first;
    // The output is read to its end before waiting, since a child that fills its pipe would block
    // and never exit.
    while (auto line = tool.read_line()) {
      if (first.empty()) first = *line;
    }
    const int s = tool.wait();
    // -1 stands for a child that did not exit by itself, such as one ended by a signal, and it
    // matches none of the expected statuses.
    return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  };
  EXPECT_EQ(status({"--list"}), 0);
  EXPECT_EQ(status({"--years", "two"}), 2);
  EXPECT_EQ(status({"EURUSD", "--minutes", "-1"}), 0);
}

TEST(DownloadTool, ShowsItsProgressOnOneConsoleLine) {
  test::TempProfile profile;
  test::FakeHttp slow;
  // The first answer comes after the first progress line is due.
  test::HttpReply late(404, "");
  late.delay = 2.5;
  // `exchange` answers true once, so the first request alone gets the delayed reply. The flag is
  // shared because the handler may be copied, and atomic in case requests arrive on several
  // threads.
  auto first = std::make_shared<std::atomic<bool>>(true);
  slow.otherwise([late, first](const test::HttpRequest&) {
    return first->exchange(false) ? late : test::HttpReply(404, "");
  });
  // Set before the child starts, because a process gets its environment at launch.
  test::ScopedEnv archives{std::string(archive::SETTINGS_VAR), "binance=" + slow.url("/binance")};
  // With one worker, nothing else can finish while the first reply is held back, so the progress
  // line still shows 0 units and 0 bars.
  test::Child tool({TOLMAR_DOWNLOAD, "BTCUSD", "--years", "1", "--workers", "1"});
  std::string out;
  while (auto line = tool.read_line()) out += *line + "\n";
  tool.wait();
  EXPECT_NE(out.find(" units to fetch ===\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  0/"), std::string::npos) << out;
  // With nothing finished there is no rate to reckon from, hence the "?". The line ends in \r so
  // that the next one overwrites it.
  EXPECT_NE(out.find("  bars=0  eta ?\r"), std::string::npos) << out;
}

}  // namespace
}  // namespace tolmar
