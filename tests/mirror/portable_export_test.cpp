// Bundle export: exact bytes against a golden piece packed by Python's
// zipfile, the members of whole and span bundles, the download record's
// rule, the destination's name and folder, and a failed write that leaves
// nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "app/core/zip.hpp"
#include "app/mirror/portable.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;

constexpr std::uint32_t T0 = 1709251200;  // 2024-03-01 00:00 UTC
// Signed 64-bit, so sums with the 32-bit T0 are made in 64 bits.
constexpr std::int64_t DAY = 86400;

std::string folder_file(const std::string& symbol, const std::string& name) {
  return store::sym_dir(symbol) + "/" + name;
}

std::vector<std::string> member_names(const std::string& path) {
  // Names come in archive order, and the tests compare them as lists, so the order of the members
  // is checked too.
  return zip::Reader(zip::Reader::File{path}).names();
}

std::string member(const std::string& path, const std::string& name) {
  // The placeholder keeps a missing member apart from an empty one. The test of a span without
  // minutes needs that difference.
  return zip::Reader(zip::Reader::File{path}).read(name).value_or("<none>");
}

json description(const std::string& path) { return *jsonio::parse(member(path, "bundle.json")); }

class ExportTest : public ::testing::Test {
 protected:
  // An instrument with two days of minutes, a download record and a summary.
  void stored(const std::string& symbol, std::uint32_t from = T0, int count = 2 * 1440) {
    store::merge_m1(symbol, test::minutes(from, count));
    test::put_file(folder_file(symbol, "manifest.json"),
                   R"({"done": ["2024-03-01"], "empty": [], "at": {"2024-03-01": 1709600000}})");
    // Comes after the merge, because the summary counts the minutes the store holds at this
    // moment.
    store::refresh_meta(symbol);
  }

  test::TempProfile profile;
  // A folder apart from the profile, so bundles never land among the stored files and a test can
  // list exactly what an export left.
  test::TempDir out;
};

TEST_F(ExportTest, APieceEqualsTheGoldenOneByteForByte) {
  for (const char* name : {"M1.bin", "manifest.json", "meta.json"}) {
    // The inputs are copied byte for byte, so nothing in the piece depends on how this program
    // would write those three files.
    test::put_file(folder_file("EURUSD", name),
                   test::read_file(std::string(TOLMAR_SOURCE_DIR "/tests/golden/part/") + name));
  }
  const std::string golden =
      test::read_file(TOLMAR_SOURCE_DIR "/tests/golden/EURUSD-2024-03.qvdata");
  // An empty golden text means there is nothing to compare with, so the test stops here.
  ASSERT_FALSE(golden.empty());
  // The span ends 2024-03-04; an hour later the download record goes in.
  const test::FakeClock clock(1709510400 + 3600);
  // The symbol is given in lower case and must come out as the golden one has it. The span is
  // three days long, from T0 to T0 + 259200.
  const portable::Exported got = portable::export_bundle({"eurusd"}, out / "EURUSD-2024-03", {},
                                                         portable::Span{T0, 1709510400});
  EXPECT_EQ(got.path, out / "EURUSD-2024-03.qvdata");
  EXPECT_EQ(test::read_file(got.path), golden);
  EXPECT_EQ(got.bytes, static_cast<std::int64_t>(golden.size()));
  EXPECT_EQ(got.sha, "8eedc262fe8a8f80");  // as tests/golden/make_part.py prints it
  // The caller gets the same entries that were written into bundle.json, so it needn't open the
  // bundle to learn them.
  EXPECT_EQ(got.instruments, description(got.path)["instruments"]);
  EXPECT_TRUE(test::readable_archive(got.path));
}

TEST_F(ExportTest, AWholeBundleCarriesTheSendableFilesAsStoredWithTheirTimesAndModes) {
  stored("EURUSD");
  for (const char* other : {"M5.bin", "funding.bin", "writer.lock", "parts.json", "m1.bin"}) {
    test::put_file(folder_file("EURUSD", other), "not sent");
  }
  // The record's own time and mode travel with it.
  const std::string record = folder_file("EURUSD", "manifest.json");
  ::chmod(record.c_str(), 0640);
  // Sets the access and modification times alike. The seconds are even because a ZIP time has
  // steps of two seconds; an odd one could not come back exactly.
  const utimbuf june{1718186850, 1718186850};  // 2024-06-12 10:07:30 UTC
  ::utime(record.c_str(), &june);
  // A sendable name that is no regular file stays behind.
  fs::create_directories(store::sym_dir("GBPUSD") + "/meta.json");
  // There is no refresh_meta here, and a folder stands where the summary would be. GBPUSD
  // therefore has ten minutes and no readable summary, which the description below shows.
  store::merge_m1("GBPUSD", test::minutes(T0, 10));

  // Locals are destroyed in reverse order. Declared before the variable's guard, this one runs
  // after it, so tzset reads the restored TZ and later tests get their zone back.
  struct ZoneAgain {
    ~ZoneAgain() { ::tzset(); }
  } again;  // after the variable is put back
  // ZIP times carry no zone and are written as local time, so the zone is fixed for the times
  // expected below.
  const test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  const test::FakeClock clock(1718200000);  // 2024-06-12 13:46:40 UTC
  const portable::Exported got = portable::export_bundle({"EURUSD", "GBPUSD"}, out / "all.zip");
  EXPECT_EQ(got.path, out / "all.zip");
  // The description leads, then the instruments in the order asked for. The folder named meta.json
  // is missing from GBPUSD's members.
  EXPECT_EQ(member_names(got.path),
            (std::vector<std::string>{"bundle.json", "EURUSD/M1.bin", "EURUSD/manifest.json",
                                      "EURUSD/meta.json", "GBPUSD/M1.bin"}));
  for (const char* name : {"M1.bin", "manifest.json", "meta.json"}) {
    EXPECT_EQ(member(got.path, std::string("EURUSD/") + name),
              test::read_file(folder_file("EURUSD", name)))
        << name;
  }

  const json meta = store::read_meta("EURUSD");
  const json d = description(got.path);
  // In a whole bundle the entries come from the summaries and not from the minutes: GBPUSD's ten
  // minutes travel, yet its entry says 0 and null. EURUSD has 2 * 1440 = 2880 bars, and its last
  // one opens 60 seconds before the end of day two.
  EXPECT_EQ(
      jsonio::dump(d, jsonio::LINE),
      R"({"format": 1, "instruments": [{"symbol": "EURUSD", "bars": 2880, "first": )" +
          std::to_string(T0) + R"(, "last": )" + std::to_string(T0 + 2 * DAY - 60) +
          R"(, "has_spread": true}, {"symbol": "GBPUSD", "bars": 0, "first": null, "last": null, )"
          R"("has_spread": false}], "created": "2024-06-12T13:46:40+00:00"})");
  EXPECT_EQ(d["instruments"][0]["bars"], meta["bars"]);
  EXPECT_EQ(got.instruments, d["instruments"]);
  // bundle.json in the very form Python's json.dumps(..., indent=2) gives it.
  test::put_file(out / "bundle.json", member(got.path, "bundle.json"));
  // The slash binds tighter than the plus, so the path is built first and then appended to the
  // command.
  const auto [status, python] = test::run_command(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
      "indent=2))' " +
      out / "bundle.json");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(member(got.path, "bundle.json"), python);

  const test::ArchiveSeen seen = test::look_at_archive(got.path);
  ASSERT_TRUE(seen.python_ok && seen.unzip_ok) << seen.said;
  ASSERT_EQ(seen.members.size(), 5u);
  // bundle.json has no file behind it, so it takes the clock's time and mode 0600. The third
  // member, the download record, keeps the time and mode set on its file.
  EXPECT_EQ(seen.members[0].date_time, (std::vector<int>{2024, 6, 12, 13, 46, 40}));
  EXPECT_EQ(seen.members[0].mode, 0600u);
  EXPECT_EQ(seen.members[2].date_time, (std::vector<int>{2024, 6, 12, 10, 7, 30}));
  EXPECT_EQ(seen.members[2].mode, static_cast<unsigned>(S_IFREG | 0640));
  for (const test::MemberSeen& m : seen.members) {
    // Method 8 is deflate and version 20 is ZIP 2.0. No extra fields also means that a small
    // bundle isn't written in the 64-bit form.
    EXPECT_TRUE(m.compress_type == 8 && m.create_version == 20 && m.extract_version == 20 &&
                m.create_system == 0 && m.flag_bits == 0 && m.no_extra)
        << m.name;
  }
}

TEST_F(ExportTest, SymbolsAreUpperCasedRepeatsAndMissingFoldersDroppedAndProgressCountsTheKept) {
  stored("EURUSD");
  stored("GBPUSD");
  std::vector<std::string> said;
  const auto got = portable::export_bundle(
      {"eurusd", "NOPE", "EURUSD", "gbpUSD"}, out / "two",
      [&](std::int64_t n, std::int64_t total, const std::string& symbol) {
        said.push_back(std::to_string(n) + "/" + std::to_string(total) + " " + symbol);
      });
  // The total is known before the first call and counts what is left: four names were asked for,
  // one is a repeat and one has no folder, so it is 2.
  EXPECT_EQ(said, (std::vector<std::string>{"1/2 EURUSD", "2/2 GBPUSD"}));
  ASSERT_EQ(got.instruments.size(), 2u);
  EXPECT_EQ(got.instruments[1]["symbol"], "GBPUSD");
  // bundle.json and three files for each of the two instruments.
  EXPECT_EQ(member_names(got.path).size(), 7u);
  EXPECT_TRUE(test::readable_archive(got.path));

  // None left: nothing is written, not even the folder.
  try {
    portable::export_bundle({"nope", "xauusd"}, out / "sub/none.qvdata");
    // Without this line an export that wrongly succeeded would pass the test, since the checks of
    // the message sit in the catch.
    ADD_FAILURE() << "nothing to export was exported";
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "none of those instruments are downloaded");
  }
  EXPECT_FALSE(fs::exists(out / "sub"));
}

TEST_F(ExportTest, TheDestinationKeepsAnyExtensionGetsTheSuffixOtherwiseAndItsFolderIsMade) {
  stored("EURUSD");
  // An extension already there is kept, whatever it is. The leading dot of ".hidden" doesn't start
  // one, so the suffix is added.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain.qvdata"},
      {"named.zip", "named.zip"},
      {"deep/er/down/here", "deep/er/down/here.qvdata"},
      {".hidden", ".hidden.qvdata"},
  };
  for (const auto& [dest, written] : cases) {
    const auto got = portable::export_bundle({"EURUSD"}, out / dest);
    EXPECT_EQ(got.path, out / written) << dest;
    EXPECT_TRUE(fs::is_regular_file(out / written)) << dest;
    EXPECT_EQ(got.bytes, static_cast<std::int64_t>(fs::file_size(out / written)));
    // The name with ".part" must be gone once the export has returned.
    EXPECT_FALSE(fs::exists(out / written + ".part"));
  }
}

TEST_F(ExportTest, APieceHoldsOnlyItsMinutesAndTheRecordOnlyWhenItsSpanIsRecent) {
  stored("EURUSD");
  // The limit is 259200 seconds, three days, before the whole second of now. If the 0.75 were
  // kept, the limit would lie past the first case's end, and the record would be left out of it.
  const std::int64_t now = T0 + 30 * DAY;
  const test::FakeClock clock(static_cast<double>(now) + 0.75);
  struct Case {
    const char* what;
    portable::Span span;
    bool record;
  };
  const Case cases[] = {
      {"the end three days back", {T0, now - 259200}, true},
      {"a second earlier", {T0, now - 259201}, false},
      {"the open end, long ago", {0, 2147483647}, true},
  };
  for (const Case& c : cases) {
    // The cases share one destination, so each export also replaces the bundle of the one before.
    const auto got = portable::export_bundle({"EURUSD"}, out / "piece", {}, c.span);
    std::vector<std::string> names = {"bundle.json", "EURUSD/M1.bin"};
    // A piece never lists meta.json: that summary describes the whole store and not the span.
    if (c.record) names.push_back("EURUSD/manifest.json");
    EXPECT_EQ(member_names(got.path), names) << c.what;
    // A creation time would make two exports of the same piece differ.
    EXPECT_FALSE(description(got.path).contains("created")) << c.what;
  }

  // One day in the middle: only its minutes, the entry counting them.
  const auto day =
      portable::export_bundle({"EURUSD"}, out / "day", {}, portable::Span{T0 + DAY, T0 + 2 * DAY});
  // For a piece, the count and the first and last times come from the minutes cut out: 1440 of the
  // 2880 stored.
  const json entry = description(day.path)["instruments"][0];
  EXPECT_EQ(jsonio::dump(entry, jsonio::LINE),
            R"({"symbol": "EURUSD", "span": [)" + std::to_string(T0 + DAY) + ", " +
                std::to_string(T0 + 2 * DAY) + R"(], "bars": 1440, "first": )" +
                std::to_string(T0 + DAY) + R"(, "last": )" + std::to_string(T0 + 2 * DAY - 60) +
                R"(, "has_spread": true})");
  const std::vector<BAR> all = store::load("EURUSD");
  // The first 1440 bars are day one, so the member must equal the stored bars from there on, byte
  // for byte.
  EXPECT_EQ(member(day.path, "EURUSD/M1.bin"),
            test::bar_bytes(std::vector<BAR>(all.begin() + 1440, all.end())));

  // A span with no minutes: the member is there and empty.
  const auto empty = portable::export_bundle({"EURUSD"}, out / "empty", {}, portable::Span{0, T0});
  // The span ends exactly at T0, where the first minute begins. The end is exclusive, so that
  // minute stays out.
  EXPECT_EQ(member(empty.path, "EURUSD/M1.bin"), "");
  const json none = description(empty.path)["instruments"][0];
  EXPECT_EQ(none["bars"], 0);
  EXPECT_TRUE(none["first"].is_null() && none["last"].is_null());

  const test::ArchiveSeen seen = test::look_at_archive(day.path);
  ASSERT_TRUE(seen.python_ok && seen.unzip_ok) << seen.said;
  for (const test::MemberSeen& m : seen.members) {
    // Members of a piece get the earliest time a ZIP can hold and a fixed mode, so the store's
    // file times leave no trace in the bytes.
    EXPECT_EQ(m.date_time, (std::vector<int>{1980, 1, 1, 0, 0, 0})) << m.name;
    EXPECT_EQ(m.mode, 0600u) << m.name;
  }
}

TEST_F(ExportTest, APieceIsTheSameBytesAtAnyTimeOfDay) {
  stored("EURUSD");
  const portable::Span span{T0, T0 + DAY};
  std::string first, second;
  {
    // Three days back from 06:00 and from 22:00 both fall inside day one, before the span's end,
    // so both exports carry the record. The block ends this clock before the evening one starts.
    const test::FakeClock morning(T0 + 3 * DAY + 6 * 3600);
    first = test::read_file(portable::export_bundle({"EURUSD"}, out / "a", {}, span).path);
  }
  const test::FakeClock evening(T0 + 3 * DAY + 22 * 3600 + 0.5);
  const auto got = portable::export_bundle({"EURUSD"}, out / "b", {}, span);
  second = test::read_file(got.path);
  // The two files have different names, so this also shows that the destination's name isn't part
  // of the content.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(test::readable_archive(got.path));
}

TEST_F(ExportTest, AFailedWriteLeavesTheDestinationAsItWasAndNothingBesideIt) {
  stored("EURUSD");
  const std::string dest = out / "kept.qvdata";
  test::put_file(dest, "the bundle from before");
  {
    test::FailingFiles files;
    // The rename onto the destination fails once, with one error code for POSIX and one for
    // Windows. The export must throw and clean up what it had written until then.
    files.fail_renames_to(dest, 1, ENOSPC, WIN_DISK_FULL);
    EXPECT_THROW(portable::export_bundle({"EURUSD"}, dest), OsError);
  }
  {
    // A file that cannot be read halfway through the members.
    test::FailingFiles files;
    // One failed open of the minutes. The block above has ended, so the rename failure no longer
    // applies.
    files.fail_opens_of(folder_file("EURUSD", "M1.bin"), 1, EIO, 0);
    EXPECT_THROW(portable::export_bundle({"EURUSD"}, dest), OsError);
  }
  EXPECT_EQ(test::read_file(dest), "the bundle from before");
  // The list is exact, so a partial file under any name would show here.
  EXPECT_EQ(test::list_folder(out.path()), std::vector<std::string>{"kept.qvdata"});
}

// Stands for a download that flushes (its minutes, then its record) at the
// moment an export opens the second of M1.bin and manifest.json.
class FlushBetweenReads : public test::FailingFiles {
 public:
  FlushBetweenReads(std::string symbol, std::vector<BAR> bars, std::string record)
      : symbol_(std::move(symbol)), bars_(std::move(bars)), record_(std::move(record)) {}
  int open(const std::string& path, int flags, unsigned mode) override {
    const std::string name = fs::path(path).filename().string();
    // While the flush runs, its own opens of these two files come through here too. Without the
    // flag they would be counted as the export's reads.
    if (!flushing_ && path.starts_with(store::sym_dir(symbol_)) &&
        (name == "M1.bin" || name == "manifest.json")) {
      // A set, so opening the same file twice counts once. The flush waits for the second distinct
      // name, whichever of the two comes first.
      opened_.insert(name);
      if (opened_.size() == 2 && !flushed_) {
        flushing_ = true;
        // Runs before the second file is really opened, so the export sees one file from before
        // the flush and the other from after it. Minutes first and record second would give a
        // record naming day two without its minutes; the other order only gives minutes not yet
        // recorded.
        store::merge_m1(symbol_, bars_);
        portable::detail::write_record(symbol_, *jsonio::parse(record_));
        flushing_ = false;
        flushed_ = true;
      }
    }
    return FailingFiles::open(path, flags, mode);
  }
  // Lets a test prove that the flush really took place; otherwise its checks could pass on an
  // undisturbed export.
  bool flushed() const { return flushed_; }

 private:
  std::string symbol_;
  std::vector<BAR> bars_;
  std::string record_;
  std::set<std::string> opened_;
  bool flushing_ = false, flushed_ = false;
};

TEST_F(ExportTest, AFlushBetweenTheReadsNeverMakesTheRecordClaimMinutesTheBundleLacks) {
  // Day one is stored and recorded; the flush brings day two and records it.
  store::merge_m1("EURUSD", test::minutes(T0, 1440));
  // Written directly, so at the start the record names day one and nothing else.
  portable::detail::write_record(
      "EURUSD", *jsonio::parse(R"({"done": ["2024-03-01"], "empty": [], "at": {}})"));
  store::refresh_meta("EURUSD");
  const auto check = [&](const std::string& path) {
    const auto record = jsonio::parse(member(path, "EURUSD/manifest.json"));
    const std::string minutes = member(path, "EURUSD/M1.bin");
    const std::vector<BAR> bars = store::records_of<BAR>(minutes);
    for (const json& unit : (*record)["done"]) {
      // Only two units occur in this test, so whatever isn't day one is day two.
      const std::int64_t day = unit == "2024-03-01" ? T0 : T0 + DAY;
      // One bar inside the day is enough: the flush brings a day's minutes in a single merge.
      const bool there = std::any_of(bars.begin(), bars.end(),
                                     [&](const BAR& b) { return b.t >= day && b.t < day + DAY; });
      EXPECT_TRUE(there) << path << " records " << unit << " without its minutes";
    }
  };
  const auto flush = [] {
    return FlushBetweenReads("EURUSD", test::minutes(T0 + DAY, 1440),
                             R"({"done": ["2024-03-01", "2024-03-02"], "empty": [], "at": {}})");
  };
  {
    // Built before the export and alive until the end of the block, so it sees the export's opens.
    FlushBetweenReads files = flush();
    check(portable::export_bundle({"EURUSD"}, out / "whole").path);
    EXPECT_TRUE(files.flushed());
  }
  // Put day two back out of the store and the record, and cut a piece.
  test::put_bars("EURUSD", "M1", test::minutes(T0, 1440));
  // The record is set back together with the minutes. If it still named day two, the piece would
  // fail without any flush.
  portable::detail::write_record(
      "EURUSD", *jsonio::parse(R"({"done": ["2024-03-01"], "empty": [], "at": {}})"));
  {
    FlushBetweenReads files = flush();
    // The span's end lies after this time, so the piece includes the record, which the check has
    // to read.
    const test::FakeClock clock(T0 + 2 * DAY);
    check(
        portable::export_bundle({"EURUSD"}, out / "piece", {}, portable::Span{0, 2147483647}).path);
    EXPECT_TRUE(files.flushed());
  }
}

}  // namespace
}  // namespace tolmar
