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
  const json entries = *jsonio::parse(R"([{"symbol": "EURUSD", "parts": [{"part": "archive",
      "file": "EURUSD-archive.qvdata", "bytes": 10, "bars": 2, "sha": "0123456789abcdef"}],
      "bytes": 10, "bars": 2, "first": null, "last": 5, "has_spread": false, "note": "caf\u00e9"}])");
  const std::string out = dir / "new/folder";
  const json listing = portable::write_index(entries, out);
  EXPECT_EQ(listing["format"], 2);
  EXPECT_EQ(listing["created"], "2026-03-15T10:00:00+00:00");
  EXPECT_EQ(listing["instruments"], entries);
  const std::string written = test::read_file(out + "/index.json");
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
  files.fail_renames_to(out + "/index.json", 1, ENOSPC, WIN_DISK_FULL);
  EXPECT_THROW(portable::write_index(json::array(), out), OsError);
  EXPECT_EQ(test::read_file(out + "/index.json"), written);
  EXPECT_EQ(test::list_folder(out), std::vector<std::string>{"index.json"});
}

TEST_F(ListingWriteTest, AListingPastTheLargestReadIsRefusedAtOnce) {
  test::FakeHistoryServer server("/base");
  server.on("index.json", test::HttpReply(200, std::string(portable::MOST_INDEX + 1, ' ')));
  try {
    portable::mirror_index(server.url());
    ADD_FAILURE() << "a listing past the limit was read";
  } catch (const Refusal& e) {
    EXPECT_EQ(e.what(), portable::BAD_INDEX_SAID);
  }
  EXPECT_EQ(server.count("index.json"), 1) << "no other try";
}

TEST_F(ListingWriteTest, TheFilesOfAnEntry) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"parts": [{"file": "A"}, {"file": "B"}], "file": "C"})", {"A", "B"}},
      {R"({"parts": [], "years": [{"file": "Y"}]})", {"Y"}},
      {R"({"file": "C"})", {"C"}},
      {R"({})", {}},
      {R"({"file": ""})", {}},
  };
  for (const auto& [entry, files] : cases)
    EXPECT_EQ(portable::files_in(*jsonio::parse(entry)), files) << entry;
  EXPECT_THROW(portable::files_in(*jsonio::parse(R"({"parts": [{"part": "archive"}]})")),
               MissingKey);
}

TEST_F(ListingWriteTest, APlainNameIsABareFileName) {
  for (const char* yes : {"EURUSD-2026-03.qvdata", ".x", "a_b-c.d", "x"}) {
    EXPECT_TRUE(portable::plain_name(yes)) << yes;
  }
  EXPECT_TRUE(portable::plain_name(std::string(128, 'a')));
  for (const char* no :
       {"../x.qvdata", "a/b", "a\\b", ".", "...", "a..b", "", "a b", "caf\xc3\xa9", "x\n"}) {
    EXPECT_FALSE(portable::plain_name(no)) << no;
  }
  EXPECT_FALSE(portable::plain_name(std::string(129, 'a')));
  EXPECT_FALSE(portable::plain_name(json(5)));
  EXPECT_FALSE(portable::plain_name(json(nullptr)));
  EXPECT_TRUE(portable::plain_name(json("EURUSD-archive.qvdata")));
}

TEST_F(ListingWriteTest, CountsAndStampsAreTakenOnlyInTheirForms) {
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
  EXPECT_TRUE(portable::created_form("2026-03-15T10:00:00+00:00"));
  for (const char* no : {"", "2026-03-15T10:00:00Z", "2026-03-15 10:00:00+00:00",
                         "2026-03-15T10:00:00+01:00", "@index", "9999-99-99T99:99:99+00:00x"}) {
    EXPECT_FALSE(portable::created_form(no)) << no;
  }
}

}  // namespace
}  // namespace tolmar
