// The history server's listing: its writer's bytes, the largest listing
// read, and the names, counts and stamps taken from it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/mirror/listing.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

class ListingWriteTest : public ::testing::Test {
 protected:
  test::TempProfile profile;
  test::NetSandbox sandbox;
  test::TempDir dir;
};

TEST_F(ListingWriteTest, TheListingIsWrittenAsPythonWritesItWithItsStamp) {
  const test::FakeClock clock(1773568800.25);  // 2026-03-15 10:00:00.25 UTC
  // The entry mixes the forms in which JSON writers tend to differ: nested arrays, null, false and
  // a letter outside ASCII.
  const json entries = *jsonio::parse(R"([{"symbol": "EURUSD", "parts": [{"part": "archive",
      "file": "EURUSD-archive.qvdata", "bytes": 10, "bars": 2, "sha": "0123456789abcdef"}],
      "bytes": 10, "bars": 2, "first": null, "last": 5, "has_spread": false, "note": "caf\u00e9"}])");
  // Neither folder exists yet; write_index has to make both.
  const std::string out = dir / "new/folder";
  const json listing = portable::write_index(entries, out);
  EXPECT_EQ(listing["format"], 2);
  EXPECT_EQ(listing["created"], "2026-03-15T10:00:00+00:00");
  EXPECT_EQ(listing["instruments"], entries);
  const std::string written = test::read_file(out + "/index.json");
  // Python reads the file and writes it again with an indent of two. Equal bytes mean that order,
  // spacing, escapes and the missing newline at the end all agree. The test needs python3 on the
  // path.
  const auto [status, python] = test::run_command(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(sys.argv[1])), "
      "indent=2))' " +
      out + "/index.json");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(written, python);
  EXPECT_NE(written.find("\\u00e9"), std::string::npos);

  portable::write_index(json::array(), dir / "empty");
  EXPECT_EQ(test::read_file(dir / "empty/index.json"),
            "{\n  \"format\": 2,\n  \"created\": \"2026-03-15T10:00:00+00:00\",\n  "
            "\"instruments\": []\n}");

  // A write the disk refuses leaves the listing that was there.
  test::FailingFiles files;
  // The new listing only takes its name by a rename, so making that one rename fail must leave the
  // old bytes untouched. The folder check after it shows that no half-finished file stays behind
  // either.
  files.fail_renames_to(out + "/index.json", 1, ENOSPC, WIN_DISK_FULL);
  EXPECT_THROW(portable::write_index(json::array(), out), OsError);
  EXPECT_EQ(test::read_file(out + "/index.json"), written);
  EXPECT_EQ(test::list_folder(out), std::vector<std::string>{"index.json"});
}

// A listing of every instrument a server could publish, each with its ten
// pieces: what the limits must always take.
json full_listing(int instruments) {
  // The totals of an entry match its pieces: ten of 12345678 bytes make 123456780, and ten of
  // 527040 bars make 5270400.
  json entries = json::array();
  for (int i = 0; i < instruments; ++i) {
    const std::string symbol = "SYM" + std::to_string(i);
    json parts = json::array();
    for (const char* label : {"archive", "last-year", "this-year", "2026-01", "2026-02", "2026-03",
                              "2026-04", "2026-05", "2026-06", "2026-07"}) {
      parts.push_back({{"part", label},
                       {"file", symbol + "-" + label + ".qvdata"},
                       {"bytes", 12345678},
                       {"bars", 527040},
                       {"sha", "0123456789abcdef"}});
    }
    entries.push_back({{"symbol", symbol},
                       {"parts", parts},
                       {"bytes", 123456780},
                       {"bars", 5270400},
                       {"first", 1041379200},
                       {"last", 1785542340},
                       {"has_spread", true},
                       {"backlog", 0},
                       {"ticks_from", 2003},
                       {"stalled", 0},
                       {"refreshed", 1785542400}});
  }
  return {{"format", 2}, {"created", "2026-08-01T00:00:00+00:00"}, {"instruments", entries}};
}

// A listing past the largest read, by its bytes or by what it builds, is
// refused in the person's words at the first byte or value past it and not
// asked again; many times the largest real listing still reads.
TEST_F(ListingWriteTest, AListingPastTheLargestReadIsRefusedAtOnce) {
  test::FakeHistoryServer server("/base");
  // About 2.8 million empty objects at three bytes each, comma included. The text is cheap to
  // send, but every object becomes a value in memory, which is why the number of values has a
  // limit of its own.
  std::string empty_objects = R"({"instruments": [{})";
  while (empty_objects.size() < 8u << 20) empty_objects += ",{}";
  empty_objects += "]}";
  const std::string real = jsonio::dump(full_listing(1000), jsonio::FILE);
  struct Case {
    const char* name;
    std::string body;
    bool taken;
  };
  // The blanks go one byte past the limit. They are no JSON either, so the sentence expected below
  // also shows that the size is judged before the content.
  const Case cases[] = {
      {"blanks past its bytes", std::string(portable::MOST_INDEX + 1, ' '), false},
      {"8 MiB of empty objects", empty_objects, false},
      {"a thousand instruments of ten pieces", real, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.on("index.json", test::HttpReply(200, c.body));
    const int before = server.count("index.json");
    // Both ways out check the flag, so a listing wrongly read and one wrongly refused each fail
    // the case.
    try {
      const json listing = portable::mirror_index(server.url());
      EXPECT_TRUE(c.taken);
      EXPECT_EQ(listing["instruments"].size(), 1000u);
    } catch (const Refusal& e) {
      EXPECT_FALSE(c.taken);
      EXPECT_EQ(e.what(), portable::INDEX_TOO_LARGE_SAID);
    }
    EXPECT_EQ(server.count("index.json") - before, 1) << "no other try";
  }
  // Seven thousand instruments' bytes and fifteen thousand instruments'
  // values read.
  EXPECT_LT(real.size() * 7, portable::MOST_INDEX);
  // Rather than build a listing fifteen times as large, this divides the limit by 15 and reads the
  // thousand instruments within it.
  EXPECT_TRUE(jsonio::parse(real, nullptr, {portable::MOST_INDEX_VALUES / 15}));
}

TEST_F(ListingWriteTest, TheFilesOfAnEntry) {
  // The sources are tried in turn: parts, then years, then the entry's own file. An empty parts
  // array falls through to the next, while a filled one hides the rest, so C is left out of the
  // first case. An empty name gives no file at all.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"parts": [{"file": "A"}, {"file": "B"}], "file": "C"})", {"A", "B"}},
      {R"({"parts": [], "years": [{"file": "Y"}]})", {"Y"}},
      {R"({"file": "C"})", {"C"}},
      {R"({})", {}},
      {R"({"file": ""})", {}},
  };
  for (const auto& [entry, files] : cases)
    EXPECT_EQ(portable::files_in(*jsonio::parse(entry)), files) << entry;
  // A piece without a file is an error and not skipped, so a faulty entry cannot pass for one with
  // fewer files.
  EXPECT_THROW(portable::files_in(*jsonio::parse(R"({"parts": [{"part": "archive"}]})")),
               MissingKey);
}

TEST_F(ListingWriteTest, APlainNameIsABareFileName) {
  for (const char* yes : {"EURUSD-2026-03.qvdata", ".x", "a_b-c.d", "x"}) {
    EXPECT_TRUE(portable::plain_name(yes)) << yes;
  }
  // 128 characters is the longest name taken; the check on 129 below holds the other side of that
  // limit.
  EXPECT_TRUE(portable::plain_name(std::string(128, 'a')));
  // Besides separators, blanks and letters outside ASCII, names made only of dots and two dots in
  // a row are refused. The newline at the end has its own case because a pattern closed with a
  // dollar sign can let it through.
  for (const char* no :
       {"../x.qvdata", "a/b", "a\\b", ".", "...", "a..b", "", "a b", "caf\xc3\xa9", "x\n"}) {
    EXPECT_FALSE(portable::plain_name(no)) << no;
  }
  EXPECT_FALSE(portable::plain_name(std::string(129, 'a')));
  // A value read from JSON may be of any type; one that is not text is simply no plain name and
  // throws nothing.
  EXPECT_FALSE(portable::plain_name(json(5)));
  EXPECT_FALSE(portable::plain_name(json(nullptr)));
  EXPECT_TRUE(portable::plain_name(json("EURUSD-archive.qvdata")));
}

TEST_F(ListingWriteTest, CountsAndStampsAreTakenOnlyInTheirForms) {
  // A count is a whole number from 0 up. 2.0 is taken as 2, while 2.5, -1, the text "5" and null
  // give nothing. The key h is not in the record at all and gives the same answer, not an
  // exception.
  const json record =
      *jsonio::parse(R"({"a": 5, "b": -1, "c": 2.0, "d": 2.5, "e": "5", "f": null, "g": 0})");
  const std::pair<const char*, std::optional<std::int64_t>> counts[] = {{"a", 5},
                                                                        {"b", std::nullopt},
                                                                        {"c", 2},
                                                                        {"d", std::nullopt},
                                                                        {"e", std::nullopt},
                                                                        {"f", std::nullopt},
                                                                        {"g", 0},
                                                                        {"h", std::nullopt}};
  for (const auto& [key, count] : counts)
    EXPECT_EQ(portable::listed_count(record, key), count) << key;
  // This is the form write_index puts out. The same moment with a Z, or with a blank in place of
  // the T, is refused, as is any other offset.
  EXPECT_TRUE(portable::created_form("2026-03-15T10:00:00+00:00"));
  for (const char* no : {"", "2026-03-15T10:00:00Z", "2026-03-15 10:00:00+00:00",
                         "2026-03-15T10:00:00+01:00", "@index", "9999-99-99T99:99:99+00:00x"}) {
    EXPECT_FALSE(portable::created_form(no)) << no;
  }
}

}  // namespace
}  // namespace tolmar
