// The csv member of a source's archive, and the reader settings.
#include "app/sources/archive.hpp"

#include <gtest/gtest.h>

#include "app/sources/archive_settings.hpp"
#include "app/sources/binance.hpp"
#include "tests/sources/readers.hpp"
#include "tests/support/child.hpp"

namespace tolmar {
namespace {

using test::failure_of;

// The wanted name wins wherever it stands in the archive; otherwise the first member ending in
// .csv is taken, without regard to case, so "other.Csv" serves the request for ETHUSDT.
TEST(ArchiveMember, TheNamedCsvElseTheFirstCsvWithinItsLimit) {
  zip::Writer w;
  w.add("README.txt", "read me");
  w.add("other.Csv", "1,2,3\n");
  w.add("BTCUSDT-1m-2024-01.csv", "4,5,6\n");
  const std::string both = w.finish();
  EXPECT_EQ(archive::csv_member(both, "BTCUSDT-1m-2024-01.csv", "x"), "4,5,6\n");
  EXPECT_EQ(archive::csv_member(both, "ETHUSDT-1m-2024-01.csv", "x"), "1,2,3\n");

  const std::string big = test::zip_one("a.csv", std::string(5000, '1'));
  // The limit itself is allowed: 5000 bytes pass with a limit of 5000, and the same archive is
  // refused below with 4999.
  EXPECT_EQ(archive::csv_member(big, "a.csv", "x", 5000).size(), 5000u);
  zip::Writer none;
  // A body that begins like a ZIP but does not read is called damaged, while a web page or an
  // empty body is no archive at all. The caller's label leads each message.
  const std::pair<std::string, std::string> cases[] = {
      {big, "x: the csv is larger than any such file"},
      {test::zip_one("a.txt", "no"), "x: the archive holds no csv"},
      {none.finish(), "x: the archive holds no csv"},
      {big.substr(0, big.size() - 10), "x: the archive is damaged"},
      {"PK\x03\x04 and then nothing", "x: the archive is damaged"},
      {"<?xml version=\"1.0\"?><Error><Code>NoSuchKey</Code></Error>",
       "x: the answer is not an archive"},
      {"", "x: the answer is not an archive"},
  };
  for (const auto& [body, said] : cases) {
    const test::Failure f = failure_of([&] { archive::csv_member(body, "a.csv", "x", 4999); });
    EXPECT_EQ(f.kind, "WrongAnswer") << said;
    EXPECT_EQ(f.text, said);
  }
}

TEST(ArchiveMember, AMemberThatInflatesPastItsStatedSizeIsDamaged) {
  // A ZIP whose directory states 10 bytes for a member that holds 5000.
  std::string bytes = test::zip_one("a.csv", std::string(5000, '7'));
  for (const std::size_t header : {bytes.find("PK\x03\x04"), bytes.find("PK\x01\x02")}) {
    // The inflated size stands 22 bytes into a member's local header and 24 into its directory
    // entry. Both are changed so that the two agree with each other and only the data contradicts
    // them.
    const std::size_t at = header + (bytes[header + 2] == '\x03' ? 22 : 24);
    // Ten as a little-endian number. The length is given because the literal contains zero bytes,
    // at which the string would otherwise end.
    bytes.replace(at, 4, std::string("\x0a\x00\x00\x00", 4));
  }
  EXPECT_EQ(failure_of([&] { archive::csv_member(bytes, "a.csv", "x"); }).text,
            "x: the archive is damaged");
}

TEST(ArchiveSettings, TheDevelopmentRunReadsTheVariable) {
  struct Case {
    std::string spec;
    archive::Settings want;
  };
  archive::Settings changed;
  changed.histdata = "http://127.0.0.1:5000/h";
  changed.binance = "http://127.0.0.1:5001";
  changed.histdata_clock = archive::Clock::est;
  changed.empty_retries = 0;
  archive::Settings dukascopy_only;
  dukascopy_only.dukascopy = "https://127.0.0.1:5002/feed/";
  // A bad part is passed over alone: in the last case the retries, the ftp address and the stray
  // word keep their defaults while the dukascopy address is taken.
  const Case cases[] = {
      {"", archive::Settings{}},
      {"histdata=http://127.0.0.1:5000/h,binance=http://127.0.0.1:5001 clock=est empty_retries=0",
       changed},
      {"dukascopy=https://127.0.0.1:5002/feed/ clock=utc empty_retries=11 binance=ftp://x nonsense",
       dukascopy_only},
  };
  for (const Case& c : cases) {
    const archive::Settings got = archive::parse_settings(c.spec);
    EXPECT_EQ(got.histdata, c.want.histdata) << c.spec;
    EXPECT_EQ(got.dukascopy, c.want.dukascopy) << c.spec;
    EXPECT_EQ(got.binance, c.want.binance) << c.spec;
    EXPECT_EQ(got.histdata_clock, c.want.histdata_clock) << c.spec;
    EXPECT_EQ(got.empty_retries, c.want.empty_retries) << c.spec;
  }
  test::ScopedEnv env(std::string(archive::SETTINGS_VAR), "clock=est empty_retries=5");
  EXPECT_EQ(archive::settings().histdata_clock, archive::Clock::est);
  // Settings put in place by a test go before the variable, so the retries are 1 and not 5.
  test::ScopedArchives own({.empty_retries = 1});
  EXPECT_EQ(archive::settings().empty_retries, 1);
  EXPECT_EQ(archive::settings().histdata, archive::HISTDATA_BASE);
}

TEST(FakeArchiveProgram, ADevelopmentRunPointedAtItByTheVariableReadsFromIt) {
  test::TempProfile profile;
  test::NetSandbox sandbox;
  test::Child fake({TOLMAR_FAKE_ARCHIVE, "--binance", "ETHUSDT:spot:2023-01:0.01"});
  const std::optional<std::string> line = fake.read_line();
  ASSERT_TRUE(line && line->starts_with("QUORVANT_ARCHIVES="));
  // What follows the first "=" is the value a developer would set.
  test::ScopedEnv env(std::string(archive::SETTINGS_VAR), line->substr(line->find('=') + 1));
  // February 2023 has 28 days of 1440 minutes.
  EXPECT_EQ(binance::fetch_month("ETHUSDT", 2023, 2, 0.01).size(), 28u * 1440);
  fake.close_input();
  EXPECT_EQ(fake.wait(), 0);
}

}  // namespace
}  // namespace tolmar
