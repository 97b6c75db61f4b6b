// The MetaTrader export: the CSV's lines for instruments of different steps,
// its bytes, the range and the refusals, a second export replacing the
// first, a read-back by the import script's own rules across the store's
// slices, and what the script states.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sstream>

#include "app/core/dates.hpp"
#include "app/core/text.hpp"
#include "app/mt5/mt5.hpp"
#include "app/store/catalog.hpp"
#include "tests/mt5/fake_mt5.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;

// Bars go into a temporary store, are exported through mt5::export_bars, and the CSV and script
// are read back by the names the JSON answer gives. The fixture's FakeMt5 points HOME at a
// temporary folder, so it must exist before a bar is stored or an export runs. Tests outside the
// fixture call the line writer directly and need neither store nor folder. Bars hold prices as
// whole steps, so 108512 steps of 0.00001 are expected as 1.08512.
constexpr std::uint32_t T0 = 1704067200;  // 2024-01-01 00:00 UTC

// A final line feed adds no empty last element, so a header and two bars give three lines. A
// carriage return would stay at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// An empty field between two separators is kept, but nothing is added after a separator that ends
// the text. A line feed at the end of `s` stays in the last field.
std::vector<std::string> split(const std::string& s, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, by)) out.push_back(part);
  return out;
}

class Mt5Export : public ::testing::Test {
 protected:
  // Takes the file's name from the answer, so a name that doesn't match the file on disk shows up
  // in the contents compared.
  std::string csv(const json& got) {
    return test::read_file(mt5.export_dir() + "/" + got["csv"].get<std::string>());
  }
  std::string script(const json& got) {
    return test::read_file(mt5.export_dir() + "/" + got["script"].get<std::string>());
  }
  // Built anew for each test, so no export or stored bar carries over. The member shares its name
  // with the namespace: `mt5.` reaches this object, while `mt5::` still finds the namespace,
  // because lookup before `::` passes over variables.
  test::FakeMt5 mt5;
};

// One bar per instrument, so the CSV's second line is the whole result. The lower-case symbol
// shows that file names and the custom symbol come out in upper case whatever the caller typed.
TEST_F(Mt5Export, PricesAreWrittenInTheInstrumentsDigits) {
  struct Case {
    std::string symbol;
    std::int32_t close;
    std::string line, csv, script, custom;
  };
  const std::vector<Case> cases = {
      {"EURUSD", 108512, "2024.01.01,00:00,1.08509,1.08518,1.08502,1.08512,7,2", "EURUSD_M1.csv",
       "Import_EURUSD.mq5", "EURUSD.QV"},
      {"usdjpy", 15123, "2024.01.01,00:00,15.120,15.129,15.113,15.123,7,2", "USDJPY_M1.csv",
       "Import_USDJPY.mq5", "USDJPY.QV"},
      // A perpetual whose step is not known yet: digits 0, so 5 decimals of 0.00001.
      {"BTCUSD.P", 12345, "2024.01.01,00:00,0.12342,0.12351,0.12335,0.12345,7,2", "BTCUSD.P_M1.csv",
       "Import_BTCUSD.P.mq5", "BTCUSD.P.QV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.symbol);
    const std::string symbol = text::upper(c.symbol);
    // High is close + 6 and low is close - 10. For 108512 that gives open 108509, high 108518 and
    // low 108502, four different prices, so swapped columns would show.
    const std::int32_t o = c.close - 3;
    // Stored under the upper-case name but exported below by the name as typed. The bar takes
    // spread 2 before volume 7, while the CSV writes the volume first, hence the `7,2` in the
    // expected lines.
    test::put_bars(symbol, "M1", {{T0, o, o + 9, o - 7, c.close, 2, 7}});
    const json got = mt5::export_bars(c.symbol);
    EXPECT_EQ(got["csv"], c.csv);
    EXPECT_EQ(got["script"], c.script);
    EXPECT_EQ(lines_of(csv(got)).at(1), c.line);
    const std::string mq5 = script(got);
    EXPECT_NE(mq5.find("input string InpSymbol     = \"" + c.custom + "\";"), std::string::npos);
    EXPECT_NE(mq5.find("#property description \"Builds the " + c.custom + " custom symbol from " +
                       c.csv + "\""),
              std::string::npos);
    // The script must state the same fallback as the CSV: five digits and a step of 0.00001, which
    // it spells 1e-05.
    if (symbol == "BTCUSD.P") {
      EXPECT_NE(mq5.find("SYMBOL_DIGITS, 5);"), std::string::npos);
      EXPECT_NE(mq5.find("SYMBOL_POINT, 1e-05);"), std::string::npos);
    }
  }
}

// The price text of a step of 10^-k is put together from the steps' digits;
// it must read exactly as the product written to the instrument's digits.
TEST(Mt5Prices, EveryStepWritesThePriceItStandsFor) {
  // Digits and step don't always agree here. With 3 digits and a step of 0.1, 1234 steps are 123.4
  // and must be padded to 123.400; the step 0.5 is no power of ten at all.
  const std::vector<std::pair<int, double>> kinds = {{5, 0.00001}, {3, 0.001}, {2, 0.01}, {0, 1.0},
                                                     {3, 0.1},     {1, 0.5},   {8, 1e-8}, {9, 1e-9},
                                                     {7, 1e-4},    {4, 1.0}};
  for (const auto& [digits, point] : kinds) {
    // Each count of digits, on both sides of eight (the most written in one piece).
    for (const std::int32_t steps :
         {0,      1,       9,         10,         99,        100,       1234,      99999,
          108512, 1234567, 12345678,  99999999,   100000000, 123456789, 999999999, 1000000000,
          -5,     -123456, -99999999, -100000000, INT32_MAX, INT32_MIN}) {
      // The longest text is INT32_MIN at step 1.0 with 4 digits, -2147483648.0000, which is 16
      // characters, so to_chars can't run out of room.
      char buf[64];
      const auto end =
          std::to_chars(buf, buf + sizeof buf, steps * point, std::chars_format::fixed, digits).ptr;
      const std::string want(buf, end);
      const std::string line =
          mt5::detail::csv_line(T0, steps, steps, steps, steps, 0, 1, digits, point);
      // The four prices are the same number, so field 2, the open, stands for them. The message
      // names the steps and the step size, as the loops have no trace of their own.
      EXPECT_EQ(split(line, ',').at(2), want) << steps << " steps of " << point;
    }
  }
}

// The counts reach the largest 32-bit value and cross from eight digits to nine, so a signed
// conversion or a lost leading part would show.
TEST(Mt5Prices, VolumeAndSpreadAreWrittenWhole) {
  for (const std::uint32_t n : {0u, 1u, 9u, 10u, 4567u, 99999999u, 100000000u, 4294967295u}) {
    const std::vector<std::string> f =
        split(mt5::detail::csv_line(T0, 1, 1, 1, 1, n, n, 5, 0.00001), ',');
    // A volume of 0 is written as 1, while a spread of 0 stays 0.
    EXPECT_EQ(f.at(6), std::to_string(n == 0 ? 1 : n));
    // This is the last field, and csv_line ends its line itself, so the line feed is still
    // attached after the split at commas.
    EXPECT_EQ(f.at(7), std::to_string(n) + "\n");
  }
}

TEST_F(Mt5Export, TheCsvIsPlainAsciiWithLineFeedsAndNoVolumeBelowOne) {
  // The first time is 13:07 on the first day. The second is 45 days on: 31 lead to 1 February and
  // 14 more to the 15th, so month and day both have to be carried.
  const std::vector<BAR> bars = {{T0 + 3600 * 13 + 60 * 7, 108500, 108509, 108493, 108512, 0, 0},
                                 {T0 + 86400 * 45, 108512, 108520, 108500, 108515, 14, 123456}};
  test::put_bars("EURUSD", "M1", bars);
  const json got = mt5::export_bars("EURUSD");
  const std::string text = csv(got);
  // Comparing the whole text also rules out a byte-order mark, carriage returns and extra lines.
  // Trailing zeros are kept, as in 1.08500.
  EXPECT_EQ(text,
            "DATE,TIME,OPEN,HIGH,LOW,CLOSE,TICKVOL,SPREAD\n"
            "2024.01.01,13:07,1.08500,1.08509,1.08493,1.08512,1,0\n"
            "2024.02.15,00:00,1.08512,1.08520,1.08500,1.08515,123456,14\n");
  EXPECT_EQ(got, (json{{"dir", mt5.export_dir()},
                       {"csv", "EURUSD_M1.csv"},
                       {"script", "Import_EURUSD.mq5"},
                       {"bars", 2},
                       {"first", bars[0].t},
                       {"last", bars[1].t}}));
  // Shows that the answer keeps the order its keys were put in; sorted by name, `bars` would come
  // first.
  EXPECT_EQ(got.begin().key(), "dir");
}

TEST_F(Mt5Export, TheRangeAndTheRefusals) {
  const std::vector<BAR> bars = test::FakeMt5::eurusd(10);
  // t1 0 reads to the last bar; t1 is left out.
  json got = mt5::export_bars("EURUSD", "", bars[2].t, 0);
  // Bars 2 to 9 of the ten make eight. The empty timeframe finds the bars stored under M1.
  EXPECT_EQ(got["bars"], 8);
  EXPECT_EQ(got["first"], bars[2].t);
  EXPECT_EQ(got["last"], bars[9].t);
  // The range is half open: bars 2, 3 and 4 are written, and bar 5, whose time equals t1, is not.
  got = mt5::export_bars("EURUSD", "M1", bars[2].t, bars[5].t);
  EXPECT_EQ(got["bars"], 3);
  EXPECT_EQ(got["last"], bars[4].t);

  // The exports above made this folder. Unless it is removed here, the check at the end couldn't
  // tell whether a refusal wrote something.
  fs::remove_all(mt5.export_dir());
  struct Refused {
    std::string symbol, tf;
    std::int64_t t0, t1;
    std::string said;
  };
  // Two kinds of refusal are kept apart. An empty range, a start past the last bar and an
  // instrument or timeframe without data give NO_BARS; a timeframe name that isn't accepted gives
  // NOT_A_TIMEFRAME, and the lower-case `m1` is one of those, though symbols may be typed in lower
  // case.
  for (const Refused& r : std::vector<Refused>{
           {"EURUSD", "M1", bars[3].t, bars[3].t, std::string(mt5::NO_BARS)},
           {"EURUSD", "M1", bars[9].t + 60, 0, std::string(mt5::NO_BARS)},
           {"GBPUSD", "M1", 0, 0, std::string(mt5::NO_BARS)},
           {"EURUSD", "M7", 0, 0, std::string(mt5::NO_BARS)},  // a timeframe without a file
           {"EURUSD", "m1", 0, 0, std::string(mt5::NOT_A_TIMEFRAME)},
           {"EURUSD", "M60", 0, 0, std::string(mt5::NOT_A_TIMEFRAME)},
       }) {
    SCOPED_TRACE(r.symbol + " " + r.tf);
    try {
      mt5::export_bars(r.symbol, r.tf, r.t0, r.t1);
      ADD_FAILURE() << "not refused";
    } catch (const store::ValueError& e) {
      EXPECT_EQ(e.what(), r.said);
    }
  }
  // An unknown or empty symbol is a different exception type from the ValueError above, so callers
  // can tell it from missing bars.
  EXPECT_THROW(mt5::export_bars("NOSUCH"), catalog::KeyError);
  EXPECT_THROW(mt5::export_bars(""), catalog::KeyError);
  EXPECT_FALSE(fs::exists(mt5.export_dir())) << "a refusal writes nothing";
}

TEST_F(Mt5Export, ASecondExportReplacesBothFiles) {
  test::FakeMt5::eurusd(3);
  const json first = mt5::export_bars("EURUSD");
  const std::string old_csv = csv(first);
  // Takes the place of the three bars stored before, which is why the next export counts 2 and not
  // 5.
  test::put_bars("EURUSD", "M1", test::minutes(T0 + 86400, 2, 109000));
  // Damages the script so that an export which kept an existing one would fail the check of its
  // first characters below.
  test::put_file(mt5.export_dir() + "/Import_EURUSD.mq5", "scribbled over");
  const json second = mt5::export_bars("EURUSD");
  EXPECT_EQ(second["bars"], 2);
  EXPECT_NE(csv(second), old_csv);
  EXPECT_EQ(lines_of(csv(second)).size(), 3u);
  EXPECT_TRUE(script(second).starts_with("//+"));
  EXPECT_EQ(test::list_folder(mt5.export_dir()),
            (std::vector<std::string>{"EURUSD_M1.csv", "Import_EURUSD.mq5"}))
      << "no temporary file is left behind";
}

// The import script's reading: the header dropped, lines under 10
// characters and lines of fewer than 8 fields skipped, the prices as
// doubles. Read back over more bars than one slice of the store holds.
TEST_F(Mt5Export, TheCsvReadByTheScriptsRulesGivesTheStoredBars) {
  // Two full slices and 17 bars more, so the bars cross two slice borders and end in a partly
  // filled slice. A bar lost or written twice at a border would change the count or the
  // comparison.
  std::vector<BAR> bars = test::minutes(T0, static_cast<int>(mt5::SLICE * 2 + 17), 108000, 3);
  bars[5].v = 0;
  test::put_bars("EURUSD", "M1", bars);
  const json got = mt5::export_bars("EURUSD");
  ASSERT_EQ(got["bars"], bars.size());

  const std::vector<std::string> lines = lines_of(csv(got));
  std::vector<BAR> read;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].size() < 10) continue;
    const std::vector<std::string> f = split(lines[i], ',');
    if (f.size() < 8) continue;
    const std::vector<std::string> day = split(f[0], '.'), hm = split(f[1], ':');
    const dates::Date d{std::stoi(day[0]), std::stoi(day[1]), std::stoi(day[2])};
    const auto t = static_cast<std::uint32_t>(dates::to_unix(d) + std::stoi(hm[0]) * 3600 +
                                              std::stoi(hm[1]) * 60);
    // Dividing by the step may land a hair beside the whole number, so the result is rounded; a
    // plain cast could come out one step short.
    const auto steps = [&](const std::string& p) {
      return static_cast<std::int32_t>(std::lround(std::stod(p) / 0.00001));
    };
    // Fields 7 and 6 are swapped on purpose: the CSV has volume before spread, the bar has spread
    // before volume.
    read.push_back({t, steps(f[2]), steps(f[3]), steps(f[4]), steps(f[5]),
                    static_cast<std::uint32_t>(std::stoul(f[7])),
                    static_cast<std::uint32_t>(std::stoul(f[6]))});
  }
  bars[5].v = 1;  // written as at least 1
  ASSERT_EQ(read.size(), bars.size());
  EXPECT_TRUE(read == bars);
}

// A write of the last slice that fails (here the file grows past what the
// process may write) fails the export, and the export before it stays whole.
// The last slice is a whole one, whose lines go to the file from the
// writer's own thread.
TEST_F(Mt5Export, AFailedWriteOfTheLastSliceFailsTheExport) {
  test::put_bars("EURUSD", "M1", test::minutes(T0, static_cast<int>(mt5::SLICE * 2), 108000, 3));
  const json first = mt5::export_bars("EURUSD");
  const std::string whole = csv(first);
  ASSERT_EQ(first["bars"], mt5::SLICE * 2);

  struct rlimit was;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  struct rlimit cut = was;
  // The same bars give the same bytes, so the second export runs into this limit 100 bytes before
  // its end. Only the soft limit is lowered, which lets the process raise it again afterwards.
  cut.rlim_cur = whole.size() - 100;  // within the last slice's lines
  // By default SIGXFSZ ends the process. With the signal ignored, the write past the limit fails
  // with an error that the export can report.
  const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
  EXPECT_THROW(mt5::export_bars("EURUSD"), OsError);
  ::setrlimit(RLIMIT_FSIZE, &was);
  // The limit and the signal's handling belong to the whole process, so both are put back before
  // the checks and later tests go on.
  std::signal(SIGXFSZ, ignored);

  // A file cut short under the final name would differ from `whole`, so this shows that the failed
  // export never took the place of the good one.
  EXPECT_TRUE(csv(first) == whole) << "the export before stays as it was";
  EXPECT_EQ(test::list_folder(mt5.export_dir()),
            (std::vector<std::string>{"EURUSD_M1.csv", "Import_EURUSD.mq5"}));
}

TEST_F(Mt5Export, TheScriptSaysWhatItMust) {
  const std::string s = mt5::detail::mq5_script("EURUSD", "EURUSD_M1.csv", 4, 0.0001);
  const std::vector<std::string> lines = lines_of(s);
  // The box: every line 70 characters, headed by the title.
  std::size_t boxed = 0;
  while (boxed < lines.size() && lines[boxed].starts_with("//")) {
    // Counts characters, not bytes, because the arrow in the title takes three bytes in UTF-8.
    EXPECT_EQ(text::length(lines[boxed]), 70u) << lines[boxed];
    ++boxed;
  }
  ASSERT_GT(boxed, 4u);
  EXPECT_NE(lines[1].find("Tolmar \u2192 MT5 custom symbol import"), std::string::npos);
  std::string box;
  // Cuts four bytes from the front and two from the end of each line: of 70 bytes, 4 to 67 remain.
  // The lines are joined so that the phrases below can be looked for in one text.
  for (std::size_t i = 0; i < boxed; ++i) box += lines[i].substr(4, lines[i].size() - 6) + " ";
  for (const char* said : {"EURUSD_M1.csv", "MQL5\\Files", "MQL5\\Scripts", "COMPILED", "F7",
                           "Navigator", "however often", "onto any chart"}) {
    EXPECT_NE(box.find(said), std::string::npos) << said;
  }
  EXPECT_EQ(s.find('\r'), std::string::npos);
  // These are exact pieces of the script, spaces included. Both CustomSymbolCreate calls must be
  // there, since the shorter closes its bracket right after the name and isn't part of the longer.
  // The limits of 10 characters and 8 fields are the ones the read-back test uses, so a change to
  // either belongs in both places.
  for (const char* said : {
           "#property script_show_inputs\n",
           "#property description \"Builds the EURUSD.QV custom symbol from EURUSD_M1.csv\"\n",
           "input string InpCsv        = \"EURUSD_M1.csv\";  // the file, in MQL5\\Files\n",
           "input string InpSymbol     = \"EURUSD.QV\";  // the custom symbol to create\n",
           "input string InpOrigin     = \"EURUSD\";  // clone specs from this broker symbol "
           "(blank = none)\n",
           "input int    InpHoursShift = 0;  // shift all times by this many hours "
           "(UTC\u2192server)\n",
           "CustomSymbolCreate(InpSymbol, \"Tolmar\", InpOrigin)",
           "CustomSymbolCreate(InpSymbol, \"Tolmar\")",
           "\"Create %s failed: %d\", InpSymbol, GetLastError()",
           "SYMBOL_DIGITS, 4);",
           "SYMBOL_POINT, 0.0001);",
           "SYMBOL_TRADE_MODE, SYMBOL_TRADE_MODE_FULL);",
           "FileOpen(InpCsv, FILE_READ|FILE_TXT|FILE_ANSI)",
           "\"Open %s failed: %d\", InpCsv",
           "StringLen(line) < 10",
           "StringSplit(line, ',', f) < 8",
           "StringToTime(f[0] + \" \" + f[1]) + InpHoursShift * 3600",
           "r.real_volume = 0;",
           "ArrayResize(rates, n + 1, 262144)",
           "n % 250000 == 0",
           "\"Tolmar: %d bars read...\"",
           "CustomRatesReplace(InpSymbol, 0, TimeCurrent() + 86400*3650, rates)",
           "\"Tolmar: read %d bars, wrote %d into %s. Now open the Strategy Tester, pick %s, turn "
           "Visual "
           "mode on, and run your expert.\",\n               n, written, InpSymbol, InpSymbol",
       }) {
    EXPECT_NE(s.find(said), std::string::npos) << said;
  }
  // The step 0.0001 above is written plainly, but 0.00001 turns into the exponent form.
  EXPECT_NE(mt5::detail::mq5_script("X", "X_M1.csv", 5, 0.00001).find("SYMBOL_POINT, 1e-05);"),
            std::string::npos);
}

}  // namespace
}  // namespace tolmar
