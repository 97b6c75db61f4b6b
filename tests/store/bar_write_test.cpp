/*
 * Writes bar files through store::detail::write_bars and checks what is on disk after success,
 * refusal and failure. The new records go to a .tmp file beside the target, and a rename then puts
 * it in the target's place, so a failed write leaves the old records whole. A failing file layer
 * and a fake clock, set up before the write under test, count the renames and pauses without real
 * waiting. The failure tests first store a good file and compare it byte for byte at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using store::BAR;

// Prices differ between calls so that two writes can be told apart by their bytes. For example,
// (1700000040, 3, 108765) gives stamps 1700000040, 1700000100 and 1700000160, each with prices
// 108765, 108767, 108764 and 108766.
std::vector<BAR> minutes(std::uint32_t from, int count, std::int32_t price) {
  std::vector<BAR> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(
        {from + 60u * static_cast<std::uint32_t>(i), price, price + 2, price - 1, price + 1, 3, 7});
  }
  return out;
}

std::string bytes(const std::vector<BAR>& bars) {
  return std::string(store::bytes_of(std::span(bars)));
}

class BarWriteTest : public ::testing::Test {
 protected:
  void write(const std::vector<BAR>& bars) { store::detail::write_bars(path, bars, "EURUSD"); }
  std::vector<std::string> folder() const { return test::list_folder(store::sym_dir("EURUSD")); }

  // Members are built in this order: the profile stands before path is worked out, and tmp is made
  // from a path already set.
  test::TempProfile profile;
  const std::string path = store::bar_path("EURUSD", "M1");
  const std::string tmp = path + ".tmp";
};

TEST_F(BarWriteTest, AWriteReplacesTheFileWhole) {
  const std::vector<BAR> first = minutes(1700000040, 3, 108765);
  write(first);  // the first write makes the folder and the file
  EXPECT_EQ(test::read_file(path), bytes(first));
  EXPECT_EQ(folder(), (std::vector<std::string>{"M1.bin", "writer.lock"}));

  const std::vector<BAR> second = minutes(1700000040, 1, 99);
  write(second);
  EXPECT_EQ(test::read_file(path), bytes(second));
  // Writing no bars leaves an empty file in place; it does not remove the file.
  write({});
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(fs::file_size(path), 0u);

  // A temporary file left by a crash is rewritten, never read.
  test::put_file(tmp, std::string(1000, 'x'));
  // Three records take 84 bytes, so anything left of the 1000 would show in the comparison.
  write(first);
  EXPECT_EQ(test::read_file(path), bytes(first));
  EXPECT_EQ(folder(), (std::vector<std::string>{"M1.bin", "writer.lock"}));
}

TEST_F(BarWriteTest, TheHolderOfTheWriterWritesWithoutASecondLock) {
  const auto held = store::writer("eurusd");
  // The refusal is tried from a second thread because the holding thread may write on. The lock is
  // taken as "eurusd" and refused as "EURUSD", so both spellings name one writer.
  std::thread([&] {
    EXPECT_THROW((void)store::writer("EURUSD", false), store::WriterBusy);
  }).join();
  write(minutes(1700000040, 2, 5));
  EXPECT_TRUE(store::detail::writer_held("EURUSD"));
  EXPECT_EQ(fs::file_size(path), 56u);
}

TEST_F(BarWriteTest, ARefusedRenameIsRetriedUntilTheOtherProgramLetsGo) {
  write(minutes(1700000040, 1, 1));
  test::FakeClock clock;
  test::FailingFiles files;
  files.fail_renames_to(path, 5);
  const std::vector<BAR> bars = minutes(1700000040, 4, 2);
  write(bars);
  EXPECT_EQ(test::read_file(path), bytes(bars));
  // Five refusals and the sixth call that succeeds.
  EXPECT_EQ(files.rename_calls(), 6);
  const std::vector<double> pauses = clock.sleeps();
  ASSERT_EQ(pauses.size(), 5u);
  // Each pause is 0.05 s longer than the one before: 0.05, 0.10, 0.15, 0.20, 0.25.
  for (std::size_t i = 0; i < pauses.size(); ++i) EXPECT_DOUBLE_EQ(pauses[i], 0.05 * (i + 1));
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(BarWriteTest, ATargetHeldForGoodEndsInTheBusyFileError) {
  const std::vector<BAR> old = minutes(1700000040, 2, 1);
  write(old);
  test::FakeClock clock;
  test::FailingFiles files;
  files.fail_renames_to(path, 1000);
  try {
    write(minutes(1700000040, 9, 2));
    FAIL() << "written";
  } catch (const OsError& e) {
    EXPECT_STREQ(e.what(), "another program holds this file");
    EXPECT_EQ(e.err(), EACCES);
    EXPECT_EQ(e.winerror(), WIN_SHARING_VIOLATION);
    EXPECT_EQ(e.filename(), path);
    EXPECT_EQ(paths::disk_said(e), std::string(paths::FILE_BUSY));
    // The busy-file error wraps the refusal that ended the retries, so the two carry different
    // Windows codes.
    ASSERT_TRUE(e.cause());
    try {
      std::rethrow_exception(e.cause());
    } catch (const OsError& last) {
      EXPECT_EQ(last.winerror(), WIN_ACCESS_DENIED) << "the last refusal itself";
    }
  }
  EXPECT_EQ(files.rename_calls(), 46);
  const std::vector<double> pauses = clock.sleeps();
  EXPECT_EQ(pauses.size(), 45u);
  // The pauses grow by 0.05 s up to 0.5 s at the tenth: the first ten add up to 2.75 s, the other
  // 35 to 17.5 s, together 20.25 s.
  EXPECT_NEAR(std::accumulate(pauses.begin(), pauses.end(), 0.0), 20.25, 1e-9);
  EXPECT_EQ(pauses[9], 0.5);
  EXPECT_EQ(pauses.back(), 0.5);
  EXPECT_EQ(test::read_file(path), bytes(old));
  EXPECT_FALSE(fs::exists(tmp));
}

TEST_F(BarWriteTest, OtherFailuresPassOnAtOnceAndLeaveNothingBehind) {
  const std::vector<BAR> old = minutes(1700000040, 2, 1);
  write(old);
  test::FakeClock clock;
  {
    // A rename refused for another reason is not retried.
    test::FailingFiles files;
    files.fail_renames_to(path, 1, EXDEV, 0);
    try {
      write(minutes(1700000040, 3, 2));
      FAIL() << "written";
    } catch (const OsError& e) {
      EXPECT_EQ(e.err(), EXDEV);
    }
    EXPECT_EQ(files.rename_calls(), 1);
    EXPECT_TRUE(clock.sleeps().empty());
    // The temporary file cannot be made.
    files.fail_opens_of(tmp, 1);
    EXPECT_THROW(write(minutes(1700000040, 3, 2)), OsError);
  }
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(test::read_file(path), bytes(old));

  // The disk fills up in the middle of the write.
  fs::create_symlink("/dev/full", tmp);
  // Opening the temporary name follows the link to /dev/full, where writes fail with ENOSPC.
  try {
    write(minutes(1700000040, 3, 2));
    FAIL() << "written";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), ENOSPC);
    EXPECT_EQ(paths::disk_said(e), std::string(paths::CANNOT_SAVE));
  }
  // The link itself is looked at, since following it would find /dev/full, which exists whether or
  // not the link was removed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp)));
  EXPECT_EQ(test::read_file(path), bytes(old));
  EXPECT_EQ(folder(), (std::vector<std::string>{"M1.bin", "writer.lock"}));
}

TEST_F(BarWriteTest, TheLowerStepsServeOtherRecords) {
  const std::vector<store::FUNDING> stamps = {{1700000000u, 0.0001}, {1700028800u, -0.00025}};
  const std::string funding = store::funding_path("EURUSD");
  fs::create_directories(fs::path(funding).parent_path());
  // The two steps are called by hand, so the test makes the folder first and names the temporary
  // file itself.
  store::detail::on_disk(funding + ".tmp", store::bytes_of(std::span(stamps)));
  store::detail::replace(funding + ".tmp", funding);
  EXPECT_EQ(store::records_of<store::FUNDING>(test::read_file(funding)), stamps);
  EXPECT_FALSE(fs::exists(funding + ".tmp"));
}

}  // namespace
}  // namespace tolmar
