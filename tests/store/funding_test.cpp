// Funding stamps: loading and the merge.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/store_funding.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using store::FUNDING;
using Stamps = std::vector<FUNDING>;

// Members are initialised in the order declared, so the profile must come before the path, which
// is worked out inside its data folder.
class Funding : public ::testing::Test {
 protected:
  test::TempProfile profile;
  const std::string path = store::funding_path("BTCUSD.P");
};

TEST_F(Funding, TheMergesCases) {
  EXPECT_TRUE(store::load_funding("BTCUSD.P").empty());
  // A merge returns the number of stamps held afterwards. With nothing held and nothing incoming
  // it must not create a file.
  EXPECT_EQ(store::merge_funding("BTCUSD.P", Stamps{}), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  struct Case {
    std::string name;
    Stamps held, incoming, after;
  };
  const Case cases[] = {
      {"into nothing, sorted, one per moment",
       {},
       {{30, 0.3}, {10, 0.1}, {20, 0.2}, {10, 0.1}},
       {{10, 0.1}, {20, 0.2}, {30, 0.3}}},
      {"the incoming stamp wins", {{10, 0.0003}}, {{10, 0.0001}}, {{10, 0.0001}}},
      {"the other way round", {{10, 0.0001}}, {{10, 0.0003}}, {{10, 0.0003}}},
      {"of two incoming the later", {{5, 0.5}}, {{10, 0.1}, {10, 0.2}}, {{5, 0.5}, {10, 0.2}}},
      {"descending in, ascending out", {}, {{3, 3}, {2, 2}, {1, 1}}, {{1, 1}, {2, 2}, {3, 3}}},
  };
  for (const Case& c : cases) {
    // Removing the folder keeps stamps of one case from counting in the next.
    std::filesystem::remove_all(store::sym_dir("BTCUSD.P"));
    if (!c.held.empty()) {
      ASSERT_EQ(store::merge_funding("BTCUSD.P", c.held), static_cast<std::int64_t>(c.held.size()));
    }
    // For "of two incoming the later", 5 is held and 10 comes twice, so two stamps remain, 10
    // keeps 0.2, and the file is 24 bytes long.
    EXPECT_EQ(store::merge_funding("BTCUSD.P", c.incoming),
              static_cast<std::int64_t>(c.after.size()))
        << c.name;
    EXPECT_EQ(store::load_funding("BTCUSD.P"), c.after) << c.name;
    EXPECT_EQ(test::read_file(path).size(), c.after.size() * 12) << c.name;
  }
}

TEST_F(Funding, APartialRecordIsIgnoredAndAFailureKeepsTheFile) {
  Stamps two = {{100, 0.1}, {200, 0.2}};
  // Two whole records of 12 bytes and one stray byte. The copy from memory works only while
  // FUNDING is laid out as in the file, without padding.
  test::put_file(path, std::string(reinterpret_cast<const char*>(two.data()), 24) + "x");
  EXPECT_EQ(store::load_funding("BTCUSD.P"), two);
  EXPECT_EQ(store::merge_funding("BTCUSD.P", Stamps{{300, 0.3}}), 3);
  // The rewrite leaves out the stray byte: three records make 36 bytes, not 37.
  EXPECT_EQ(test::read_file(path).size(), 36u);
  const std::string before = test::read_file(path);
  {
    test::FailingFiles files;
    // The rename onto the real path is what fails, so the old file must stay byte for byte and the
    // temporary file must go.
    files.fail_renames_to(path, 1000, 28, 0);
    EXPECT_THROW(store::merge_funding("BTCUSD.P", Stamps{{400, 0.4}}), OsError);
  }
  EXPECT_EQ(test::read_file(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  // A file that is there but cannot be read stops the merge: its stamps are never lost.
  {
    test::FailingFiles files;
    // A missing file means no stamps, but a failed open must not. If it did, the merge would write
    // only the stamp at 400 and lose the three held.
    files.fail_opens_of(path, 1, EIO, 0);
    EXPECT_THROW(store::merge_funding("BTCUSD.P", Stamps{{400, 0.4}}), OsError);
  }
  EXPECT_EQ(test::read_file(path), before);
}

}  // namespace
}  // namespace tolmar
