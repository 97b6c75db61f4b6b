// Bundle import: merging that never writes over, the `only` choice, the
// store-folder test of member names, the download-record merge, progress,
// and a round trip from one store into another.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "app/core/zip.hpp"
#include "app/mirror/portable.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/rawzip.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;

constexpr std::uint32_t T0 = 1709251200;  // 2024-03-01 00:00 UTC
constexpr std::uint32_t DAY = 86400;

// Builds a bundle.json with symbols only. It gives no counts, so the numbers an import reports
// must come from the store.
std::string description(const std::vector<std::string>& symbols) {
  json d = json::object();
  d["format"] = 1;
  d["instruments"] = json::array();
  for (const auto& s : symbols) d["instruments"].push_back({{"symbol", s}});
  return jsonio::dump(d, jsonio::FILE);
}

std::string record_path(const std::string& symbol) {
  return store::sym_dir(symbol) + "/manifest.json";
}

// Every file under the store folder, by path, with its bytes.
std::map<std::string, std::string> store_files() { return test::files_under(paths::data_dir()); }

json import_bytes(const std::string& bytes, std::string_view symbol = {}, bool only = false,
                  const portable::OnProgress& progress = {}) {
  // Imports from bytes in memory, with no file on disk. The carrying tests at the end pass a path
  // instead and cover that way in.
  return portable::import_bundle(portable::InMemory{bytes}, progress, symbol, only);
}

class ImportTest : public ::testing::Test {
 protected:
  test::TempProfile profile;
  test::TempDir out;
};

TEST_F(ImportTest, MergingNeverWritesOverAndTheSameBundleTwiceChangesNothing) {
  // Held: ten days with spreads. The bundle: days 3 to 7 without spreads, and day 11.
  store::merge_m1("EURUSD", test::minutes(T0, 10 * 1440, 100000, 4));
  // The prices differ from the held ones, 200000 against 100000, so a replaced minute would show.
  // Days 3 to 7 overlap entirely and only day 11 is new: 14400 + 1440 = 15840 bars.
  std::vector<BAR> incoming = test::join(test::minutes(T0 + 2 * DAY, 5 * 1440, 200000, 0),
                                         test::minutes(T0 + 10 * DAY, 1440, 200000, 0));
  const std::string bundle = test::raw_zip(
      {{"bundle.json", description({"EURUSD"})}, {"EURUSD/M1.bin", test::bar_bytes(incoming)}});
  const std::vector<BAR> held = store::load("EURUSD");

  const json first = import_bytes(bundle);
  EXPECT_EQ(jsonio::dump(first, jsonio::LINE),
            R"({"instruments": [{"symbol": "EURUSD", "bars": 15840, "added": 1440}]})");
  const std::vector<BAR> now = store::load("EURUSD");
  // The held bars must still be the first ones in the store. That holds because the only new day
  // comes after them.
  EXPECT_TRUE(std::equal(held.begin(), held.end(), now.begin())) << "a held minute was replaced";
  // Taken after the first import, as the state which the second one has to leave alone.
  const auto files = store_files();

  const json second = import_bytes(bundle);
  EXPECT_EQ(second["instruments"][0]["added"], 0);
  EXPECT_EQ(second["instruments"][0]["bars"], 15840);
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")),
            files.at(store::bar_path("EURUSD", "M1")));
}

TEST_F(ImportTest, TheEdgesOfWhatIsTaken) {
  const std::string m1 = test::bar_bytes(test::minutes(T0, 100));
  struct Case {
    const char* what;
    std::vector<test::RawMember> members;
    std::string symbol;
    bool only;
    const char* result;  // the import's answer on one line
  };
  // With the `only` flag a symbol that isn't listed gives an empty answer, not an error, and the
  // symbol's case doesn't matter. The list in bundle.json decides: members without an entry are
  // ignored, and an entry without minutes still gets an answer with zeros. A symbol listed twice
  // adds 100 and then 0, because its minutes are held by then.
  const Case cases[] = {
      {"only, a symbol the bundle does not list",
       {{"bundle.json", description({"EURUSD"})}, {"EURUSD/M1.bin", m1}},
       "GBPUSD",
       true,
       R"({"instruments": []})"},
      {"only, in lower case",
       {{"bundle.json", description({"EURUSD", "GBPUSD"})},
        {"EURUSD/M1.bin", m1},
        {"GBPUSD/M1.bin", m1}},
       "eurusd",
       true,
       R"({"instruments": [{"symbol": "EURUSD", "bars": 100, "added": 100}]})"},
      {"no list of instruments",
       {{"bundle.json", R"({"format": 1})"}, {"EURUSD/M1.bin", m1}},
       "",
       false,
       R"({"instruments": []})"},
      {"m1.bin in lower case is not the minutes",
       {{"bundle.json", description({"EURUSD"})}, {"EURUSD/m1.bin", m1}},
       "",
       false,
       R"({"instruments": [{"symbol": "EURUSD", "bars": 0, "added": 0}]})"},
      {"a symbol listed twice is imported twice",
       {{"bundle.json", description({"EURUSD", "EURUSD"})}, {"EURUSD/M1.bin", m1}},
       "",
       false,
       R"({"instruments": [{"symbol": "EURUSD", "bars": 100, "added": 100}, {"symbol": "EURUSD", "bars": 100, "added": 0}]})"},
      {"members of instruments not listed are ignored",
       {{"bundle.json", description({"EURUSD"})}, {"XAUUSD/M1.bin", m1}, {"notes.txt", "hello"}},
       "",
       false,
       R"({"instruments": [{"symbol": "EURUSD", "bars": 0, "added": 0}]})"},
  };
  for (const Case& c : cases) {
    // Each case gets a store of its own; otherwise the 100 minutes of one case would count as held
    // in the next.
    const test::TempProfile fresh;
    EXPECT_EQ(jsonio::dump(import_bytes(test::raw_zip(c.members), c.symbol, c.only), jsonio::LINE),
              c.result)
        << c.what;
    // No case should bring in GBPUSD. The one that matters is the second, where the bundle holds
    // its minutes but only EURUSD was asked for.
    EXPECT_EQ(store::bar_count("GBPUSD"), 0) << c.what << ": only the asked instrument is written";
    EXPECT_EQ(store::bar_count("XAUUSD"), 0) << c.what;
  }
}

TEST_F(ImportTest, AnInstrumentWithoutMinutesKeepsItsCountGetsItsSummaryAndItsRecordMerged) {
  // The bundle has no M1.bin, so these 30 minutes must come through untouched and be the count
  // reported.
  store::merge_m1("EURUSD", test::minutes(T0, 30));
  const std::string bundle = test::raw_zip(
      {{"bundle.json", description({"EURUSD"})},
       {"EURUSD/manifest.json",
        R"({"done": ["2024-03-02"], "empty": ["2024-03-03"], "at": {"2024-03-02": 1709500000}})"}});
  const json got = import_bytes(bundle);
  EXPECT_EQ(jsonio::dump(got, jsonio::LINE),
            R"({"instruments": [{"symbol": "EURUSD", "bars": 30, "added": 0}]})");
  // The summary is written for an instrument that brought no minutes as well.
  EXPECT_EQ(store::read_meta("EURUSD")["bars"], 30);
  // The stamp arrives as a whole number and is stored as a floating one, hence the added ".0".
  EXPECT_EQ(
      test::read_file(record_path("EURUSD")),
      R"({"done": ["2024-03-02"], "empty": ["2024-03-03"], "at": {"2024-03-02": 1709500000.0}})");
}

TEST_F(ImportTest, TheRecordMergeTakesUnionsAndTheLargerStamp) {
  struct Case {
    const char* what;
    const char* held;  // nullptr: no file
    const char* incoming;
    const char* merged;
  };
  // In the first case u keeps 200 over 100, w rises from 5 to 7.5 and v is taken as it comes. The
  // days are sorted, while the stamps keep the held order with new ones at the end. A stamp
  // missing on one side counts as zero, so a lone -5 becomes 0.0.
  const Case cases[] = {
      {"the larger stamp wins, either way round",
       R"({"done": ["2024-03-02", "2024-03-01"], "empty": [], "at": {"u": 200, "w": 5}})",
       R"({"done": ["2024-03-01", "2024-03-03"], "empty": ["2024-03-09"], "at": {"u": 100, "v": 50, "w": 7.5}})",
       R"({"done": ["2024-03-01", "2024-03-02", "2024-03-03"], "empty": ["2024-03-09"], "at": {"u": 200.0, "w": 7.5, "v": 50.0}})"},
      {"no record held", nullptr, R"({"done": ["2024"], "at": {"2024": 1}})",
       R"({"done": ["2024"], "empty": [], "at": {"2024": 1.0}})"},
      {"a held record that is no JSON object reads as empty", "[1, 2]",
       R"({"empty": ["2023"], "at": null})", R"({"done": [], "empty": ["2023"], "at": {}})"},
      {"members of other types count as empty, units that are no text are dropped, stamps that are "
       "no number absent",
       R"({"done": "2024", "empty": [3, "2021", null], "at": {"2021": "soon", "2022": 9}, "extra": 1})",
       R"({"done": [["x"], "2020"], "empty": {}, "at": [1], "more": true})",
       R"({"done": ["2020"], "empty": ["2021"], "at": {"2022": 9.0}})"},
      {"a stamp below zero meets the zero of the other side", nullptr, R"({"at": {"x": -5}})",
       R"({"done": [], "empty": [], "at": {"x": 0.0}})"},
      {"an incoming record that is no object adds nothing",
       R"({"done": ["a"], "empty": [], "at": {}})", R"("text")",
       R"({"done": ["a"], "empty": [], "at": {}})"},
  };
  for (const Case& c : cases) {
    const test::TempProfile fresh;
    // A null pointer leaves the file out, which is a different case from a file with useless
    // content.
    if (c.held) test::put_file(record_path("EURUSD"), c.held);
    portable::detail::merge_manifest("EURUSD", *jsonio::parse(c.incoming));
    // Compares the text of the file, so key order and number form are fixed as well as the values.
    EXPECT_EQ(test::read_file(record_path("EURUSD")), c.merged) << c.what;
  }
}

TEST_F(ImportTest, TheRecordMergeHoldsTheInstrumentsWriter) {
  // Another writer of the instrument holds it: the merge waits for it.
  std::atomic<bool> released{false};
  // Tells the main thread that the hold is taken. Without it the merge could run first and the
  // test would prove nothing.
  std::promise<void> holding;
  std::thread other([&] {
    const auto hold = store::writer("EURUSD");
    holding.set_value();
    // Gives a merge that doesn't wait the time to finish early, and so to be caught by the check
    // below.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    portable::detail::write_record(
        "EURUSD", *jsonio::parse(R"({"done": ["flushed"], "empty": [], "at": {}})"));
    // Set while the hold still lasts, as that ends with the thread's function. A merge that waited
    // therefore finds it true.
    released = true;
  });
  holding.get_future().wait();
  portable::detail::merge_manifest("EURUSD", *jsonio::parse(R"({"done": ["a"]})"));
  EXPECT_TRUE(released);
  other.join();
  // Both units are there only if the merge read the record after it had got the writer. Read
  // before the wait, it would have been written back without "flushed".
  EXPECT_EQ(portable::detail::read_record("EURUSD")["done"], json::array({"a", "flushed"}))
      << "the other writer's record is kept";
  // A hold of the caller's own passes.
  const auto hold = store::writer("EURUSD");
  // The same thread already holds the writer here, so the merge must be able to take it again and
  // not wait for itself. It adds "b" to "a" and "flushed".
  portable::detail::merge_manifest("EURUSD", *jsonio::parse(R"({"done": ["b"]})"));
  EXPECT_EQ(portable::detail::read_record("EURUSD")["done"].size(), 3u);
}

TEST_F(ImportTest, ProgressComesOncePerInstrumentAfterItsSummary) {
  const std::string m1 = test::bar_bytes(test::minutes(T0, 10));
  // GBPUSD is listed but has no member, so the progress must count an instrument without minutes
  // too.
  const std::string bundle =
      test::raw_zip({{"bundle.json", description({"EURUSD", "GBPUSD", "XAUUSD"})},
                     {"EURUSD/M1.bin", m1},
                     {"XAUUSD/M1.bin", m1}});
  std::vector<std::string> said;
  const auto note = [&](std::int64_t n, std::int64_t total, const std::string& symbol) {
    // Reads the summary from inside the callback. A call that came too early would find no count
    // and show -1, not 10 or 0.
    said.push_back(std::to_string(n) + "/" + std::to_string(total) + " " + symbol + " " +
                   jsonio::dump(store::read_meta(symbol).value("bars", json(-1))));
  };
  import_bytes(bundle, {}, false, note);
  EXPECT_EQ(said, (std::vector<std::string>{"1/3 EURUSD 10", "2/3 GBPUSD 0", "3/3 XAUUSD 10"}));
  said.clear();
  // The symbol isn't in the bundle, so there is nothing to count and no call is made.
  import_bytes(bundle, "USDJPY", true, note);
  EXPECT_TRUE(said.empty());
}

TEST_F(ImportTest, OnlyTheFilesOfTheSendableSetTravel) {
  for (const char* yes : {"M1.bin", "manifest.json", "meta.json"}) {
    EXPECT_TRUE(portable::detail::worth_sending(yes)) << yes;
  }
  for (const char* no :
       {"M5.bin", "m1.bin", "writer.lock", "parts.json", "funding.bin", "M1.bin.tmp", ""}) {
    EXPECT_FALSE(portable::detail::worth_sending(no)) << no;
  }
}

TEST_F(ImportTest, TwoInstrumentsCarriedFromOneStoreToAnother) {
  std::string bundle;
  std::map<std::string, std::string> minutes, m5;
  {
    // The sending store exists only inside this block. After it the fixture's own profile is in
    // use again, and that is the receiving store. The bundle lies in `out` and outlives both
    // steps.
    const test::TempProfile from;
    store::merge_m1("EURUSD", test::minutes(T0, 3 * 1440));
    store::merge_m1("XAUUSD", test::minutes(T0 + DAY, 2 * 1440, 200000, 0));
    portable::detail::write_record(
        "EURUSD",
        *jsonio::parse(
            R"({"done": ["2024-03-01"], "empty": [], "at": {"2024-03-01": 1709300000}})"));
    // The bytes are kept as strings, because the files can't be compared later once their profile
    // has ended.
    for (const char* s : {"EURUSD", "XAUUSD"}) {
      store::refresh_meta(s);
      minutes[s] = test::read_file(store::bar_path(s, "M1"));
      m5[s] = test::read_file(store::bar_path(s, "M5"));
    }
    bundle = portable::export_bundle({"EURUSD", "XAUUSD"}, out / "carried").path;
    EXPECT_TRUE(test::readable_archive(bundle));
  }
  // The other store holds a record of its own.
  portable::detail::write_record(
      "EURUSD",
      *jsonio::parse(R"({"done": ["2024-02-29"], "empty": [], "at": {"2024-03-01": 1709400000}})"));
  // The receiving store holds a record but no minutes, so for both instruments the added bars
  // equal the total.
  const json got = portable::import_bundle(bundle);
  EXPECT_EQ(
      jsonio::dump(got, jsonio::LINE),
      R"({"instruments": [{"symbol": "EURUSD", "bars": 4320, "added": 4320}, {"symbol": "XAUUSD", "bars": 2880, "added": 2880}]})");
  for (const char* s : {"EURUSD", "XAUUSD"}) {
    EXPECT_EQ(test::read_file(store::bar_path(s, "M1")), minutes[s]) << s;
    // M5.bin doesn't travel in a bundle, so equal bytes mean that the import built it again from
    // the minutes.
    EXPECT_EQ(test::read_file(store::bar_path(s, "M5")), m5[s])
        << s << ": the timeframes are rebuilt";
  }
  // The days are the union of both records. For 2024-03-01 the held stamp, 1709400000, is later
  // than the bundle's 1709300000 and stays.
  EXPECT_EQ(
      test::read_file(record_path("EURUSD")),
      R"({"done": ["2024-02-29", "2024-03-01"], "empty": [], "at": {"2024-03-01": 1709400000.0}})");
  EXPECT_EQ(portable::info(bundle)["instruments"].size(), 2u);
}

TEST_F(ImportTest, ABundleOfThe64BitFormReadsBackEverywhere) {
  store::merge_m1("EURUSD", test::minutes(T0, 500));
  store::refresh_meta("EURUSD");
  const std::string before = test::read_file(store::bar_path("EURUSD", "M1"));
  // With limits this low, a bundle of 500 minutes is already written in the 64-bit form, and no
  // huge file is needed.
  zip::detail::set_limits({1000, 3});
  std::string bundle;
  try {
    bundle = portable::export_bundle({"EURUSD"}, out / "z64").path;
  } catch (...) {
    // The limits outlast the export call, so they are put back on the failing path too; otherwise
    // the tests that follow would run with them.
    zip::detail::set_limits({});
    throw;
  }
  zip::detail::set_limits({});
  // The signature of the ZIP64 end record. Without this check the test could pass on an ordinary
  // archive.
  EXPECT_NE(test::read_file(bundle).find("PK\x06\x06"), std::string::npos);
  EXPECT_TRUE(test::readable_archive(bundle));

  const test::TempProfile other;
  // The import runs with the normal limits and into an empty store, so reading the 64-bit form
  // doesn't depend on the lowered ones.
  EXPECT_EQ(portable::import_bundle(bundle)["instruments"][0]["added"], 500);
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), before);
}

}  // namespace
}  // namespace tolmar
