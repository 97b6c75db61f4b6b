#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
using store::BAR;

constexpr const char* SYMBOL = "EURUSD";
constexpr std::uint32_t T0 = 1704067200;  // 2024-01-01 00:00 UTC

// A rebuild writes its files together: a fault in one of them leaves the
// files before it replaced, the rest as they were, and no temporary file.
TEST(WriteBarsAllTest, AFaultStopsTheRenamesAtTheFileThatFailed) {
  test::TempProfile profile;
  const std::vector<std::string> names = {"M5", "M15", "M30"};
  const std::vector<BAR> old = test::minutes(T0, 4), fresh = test::minutes(T0, 9, 7);
  std::vector<std::pair<std::string, std::span<const BAR>>> files;
  for (const std::string& tf : names) files.emplace_back(store::bar_path(SYMBOL, tf), fresh);

  struct Case {
    bool fail_write;  // the temporary file cannot be made, or its rename is refused
    int at;           // which file fails; -1 for none
  };
  for (const Case c : {Case{true, 1}, Case{false, 1}, Case{true, 0}, Case{false, -1}}) {
    SCOPED_TRACE(testing::Message() << (c.fail_write ? "write " : "rename ") << c.at);
    for (const std::string& tf : names) test::put_bars(SYMBOL, tf, old);
    test::FailingFiles failing;
    if (c.at >= 0) {
      const std::string& path = files[static_cast<std::size_t>(c.at)].first;
      if (c.fail_write) {
        failing.fail_opens_of(path + ".tmp", 1, ENOSPC, 0);
      } else {
        failing.fail_renames_to(path, 1, EIO, 0);
      }
      EXPECT_THROW(store::detail::write_bars_all(files, SYMBOL), OsError);
    } else {
      store::detail::write_bars_all(files, SYMBOL);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool replaced = c.at < 0 || static_cast<int>(i) < c.at;
      EXPECT_EQ(store::load(SYMBOL, names[i]), replaced ? fresh : old) << names[i];
      EXPECT_FALSE(std::filesystem::exists(files[i].first + ".tmp")) << names[i];
    }
  }
}

}  // namespace
}  // namespace tolmar
