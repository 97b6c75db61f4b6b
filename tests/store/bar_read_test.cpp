#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/platform/file_seen.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
using store::BAR;
using store::detail::Bars;
using store::detail::read_tally;

class BarReadTest : public ::testing::Test {
 protected:
  std::string path(const std::string& tf = "M1") const { return store::bar_path(SYMBOL, tf); }
  std::int64_t count_all() const { return store::count_between(SYMBOL, 0, 2147483647); }

  static constexpr const char* SYMBOL = "EURUSD";
  static constexpr std::uint32_t T0 = 1704067200;  // 2024-01-01 00:00 UTC
  test::TempProfile profile;
};

TEST_F(BarReadTest, AFileCountsItsWholeRecordsAndADamagedOrMissingOneHoldsNothing) {
  // No file: every read answers empty, and nothing is thrown.
  EXPECT_EQ(store::bar_count(SYMBOL), 0);
  EXPECT_TRUE(store::load(SYMBOL).empty());
  EXPECT_TRUE(store::window(SYMBOL, "M1", 0, 2147483647).empty());
  EXPECT_EQ(count_all(), 0);

  const std::vector<BAR> two = test::minutes(T0, 2);
  struct Case {
    std::string bytes;
    std::int64_t count;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {test::bar_bytes(two).substr(0, 27), 0},
      {test::bar_bytes(two) + "\x7f", 2},                  // 57 bytes: the last is never read
      {std::string(2800, '\0'), 0},                        // damaged: it begins with a zero stamp
      {std::string(4, '\0') + std::string(2796, 'x'), 0},  // only the first four bytes tell
      {std::string(3, '\0'), 0},                           // too short to be damaged; holds nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    test::put_file(path(), c.bytes);
    EXPECT_EQ(store::bar_count(SYMBOL), c.count);
    EXPECT_EQ(static_cast<std::int64_t>(store::load(SYMBOL).size()), c.count);
    EXPECT_EQ(static_cast<std::int64_t>(store::window(SYMBOL, "M1", 0, 2147483647).size()),
              c.count);
    EXPECT_EQ(count_all(), c.count);
  }
  test::put_file(path(), test::bar_bytes(two) + "\x7f");
  const auto before = read_tally();
  EXPECT_EQ(store::load(SYMBOL), two);
  const auto after = read_tally();
  // Two looks at the leading bytes, then one read of exactly the two records.
  EXPECT_EQ(after.reads - before.reads, 3u);
  EXPECT_EQ(after.bytes - before.bytes, 2 * 28u + 56u);
}

TEST_F(BarReadTest, AWindowKeepsItsRangeAndItsCaps) {
  const std::vector<BAR> bars = test::minutes(T0, 100);
  test::put_bars(SYMBOL, "M1", bars);
  const std::int64_t first = T0, end = T0 + 100 * 60;
  struct Case {
    std::int64_t t0, t1, limit, head;
    std::size_t from, count;
  };
  const std::vector<Case> cases = {
      {first, end, 10, 0, 90, 10},   // the last ten of the range
      {first, end, 0, 10, 0, 10},    // the first ten
      {first, end, 50, 10, 50, 10},  // ten bars from fifty before the end
      {first, end, 0, 0, 0, 100},
      {first, end, 200, 0, 0, 100},
      {first, end, -1, 0, 0, 0},
      {first, end, 0, -3, 0, 0},
      {end, first, 0, 0, 0, 0},
      {first, first, 0, 0, 0, 0},
      {-5'000'000'000LL, 2147483647, 0, 0, 0, 100},  // bounds beyond every stamp
      {first + 60, first + 120, 0, 0, 1, 1},         // t0 included, t1 excluded
      {first + 30, first + 121, 0, 0, 1, 2},
      {0, 2147483647, 10, 0, 90, 10},  // no bound given: the last ten of the file
      {0, 2147483647, 200, 0, 0, 100},
      {-5'000'000'000LL, 2147483647, 1, 0, 99, 1},
      {0, 2147483647, 10, 5, 90, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.t0 << ".." << c.t1 << " limit " << c.limit << " head " << c.head);
    const std::vector<BAR> got = store::window(SYMBOL, "M1", c.t0, c.t1, c.limit, c.head);
    const std::vector<BAR> want(bars.begin() + static_cast<std::ptrdiff_t>(c.from),
                                bars.begin() + static_cast<std::ptrdiff_t>(c.from + c.count));
    EXPECT_EQ(got, want);
    if (c.limit == 0 && c.head == 0) {
      EXPECT_EQ(store::count_between(SYMBOL, c.t0, c.t1), static_cast<std::int64_t>(c.count));
    }
  }
}

// A chart's first look, the last bars with no bound given, reads the leading
// bytes and then the bars answered, whose last stamp tells that no later
// bar lies inside the range; stamps past the bound still leave the bound.
TEST_F(BarReadTest, TheLastBarsWithNoBoundAreReadInOneRead) {
  const std::vector<BAR> bars = test::minutes(T0, 100);
  test::put_bars(SYMBOL, "M1", bars);
  const auto before = read_tally();
  EXPECT_EQ(store::window(SYMBOL, "M1", 0, 2147483647, 10),
            std::vector<BAR>(bars.end() - 10, bars.end()));
  const auto after = read_tally();
  EXPECT_EQ(after.reads - before.reads, 2u);
  EXPECT_EQ(after.bytes - before.bytes, 28u + 10 * 28u);

  std::vector<BAR> late =
      test::minutes(2147483647u - 300, 10);  // five stamps at the bound or past it
  test::put_bars(SYMBOL, "M1", late);
  EXPECT_EQ(store::window(SYMBOL, "M1", 0, 2147483647, 3),
            std::vector<BAR>(late.begin() + 2, late.begin() + 5));
}

// A file's leading bytes are kept while the file stays the same, so a
// chart's look at an old file is its one read; a file replaced or changed in
// place, even to the same size, is looked at afresh.
TEST_F(BarReadTest, KeptLeadingBytesGiveWayToAReplacedOrChangedFile) {
  const std::vector<BAR> bars = test::minutes(T0, 100);
  test::put_bars(SYMBOL, "M1", bars);
  std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));
  const std::vector<BAR> last(bars.end() - 10, bars.end());
  EXPECT_EQ(store::window(SYMBOL, "M1", 0, 2147483647, 10), last);
  const auto before = read_tally();
  EXPECT_EQ(store::window(SYMBOL, "M1", 0, 2147483647, 10), last);
  EXPECT_EQ(read_tally().reads - before.reads, 1u) << "the leading bytes were kept";

  {  // damaged in place by another program: it begins with a zero stamp now
    std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    f.write("\0\0\0\0", 4);
  }
  EXPECT_TRUE(store::window(SYMBOL, "M1", 0, 2147483647, 10).empty());
  EXPECT_EQ(store::bar_count(SYMBOL), 0);

  const std::vector<BAR> other = test::minutes(T0 + 60, 100, 100007);  // replaced, same size
  store::detail::write_bars(path(), other, SYMBOL);
  EXPECT_EQ(store::window(SYMBOL, "M1", 0, 2147483647, 10),
            std::vector<BAR>(other.end() - 10, other.end()));
}

// A chart's first look sent from the file reads nothing of an old file
// before the send: its last stamp is kept beside its leading bytes, and gives
// way with them to a file changed in place or replaced.
TEST_F(BarReadTest, AKeptLastStampGivesWayToAChangedOrReplacedFile) {
  test::put_bars(SYMBOL, "M1", test::minutes(T0, 100));
  std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));
  // The first record and the count of the run of the last ten with no bound given.
  const auto run = [&] {
    const auto r = store::window_run(SYMBOL, "M1", 0, 2147483647, std::nullopt, 10);
    return std::pair{r->offset() / 28, r->records()};
  };
  using Run = std::pair<std::int64_t, std::int64_t>;
  EXPECT_EQ(run(), (Run{90, 10}));
  const auto before = read_tally();
  EXPECT_EQ(run(), (Run{90, 10}));
  EXPECT_EQ(read_tally().reads - before.reads, 0u)
      << "the leading bytes and the last stamp were kept";

  {  // the last stamp moved past the bound in place by another program
    const std::uint32_t late = 4'000'000'000u;
    std::fstream f(path(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(99 * 28);
    f.write(reinterpret_cast<const char*>(&late), sizeof late);
  }
  EXPECT_EQ(run(), (Run{89, 10}));

  std::vector<BAR> other = test::minutes(T0, 100, 7);  // replaced, the same size
  other[98].t = other[99].t = 4'000'000'000u;
  store::detail::write_bars(path(), other, SYMBOL);
  EXPECT_EQ(run(), (Run{88, 10}));
}

// Two files that share a kept slot (picked by inode, so inodes equal in
// their low bits): a reader of the first that reads its last stamp after
// the second has taken the slot must leave the second's slot alone, or the
// second's next window is sought against the first's last stamp.
TEST_F(BarReadTest, AKeptLastStampStaysWithItsOwnFileWhenAnotherTakesItsSlot) {
  test::put_bars(SYMBOL, "M1", test::minutes(T0, 100));
  struct stat first {};
  ASSERT_EQ(::stat(path().c_str(), &first), 0);
  // The other file's last two stamps lie past any bound a chart gives.
  std::vector<BAR> other = test::minutes(T0, 100, 7);
  other[98].t = other[99].t = 4'000'000'000u;
  const std::string other_symbol = "GBPUSD";
  test::put_bars(other_symbol, "M1", test::minutes(T0, 1));
  const std::string other_path = store::bar_path(other_symbol, "M1");
  // Files made one after another until one has an inode like the first's.
  const std::string scratch = profile.base() + "/scratch";
  std::filesystem::create_directories(scratch);
  bool found = false;
  for (int i = 0; i < 4096 && !found; ++i) {
    const std::string made = scratch + "/" + std::to_string(i);
    test::put_file(made, test::bar_bytes(other));
    struct stat st {};
    ASSERT_EQ(::stat(made.c_str(), &st), 0);
    if (st.st_dev == first.st_dev && st.st_ino % 64 == first.st_ino % 64) {
      ASSERT_EQ(::rename(made.c_str(), other_path.c_str()), 0);
      found = true;
    }
  }
  ASSERT_TRUE(found) << "no file of the same slot was made";
  std::filesystem::remove_all(scratch);
  std::this_thread::sleep_for(std::chrono::duration<double>(platform::RACY_SECONDS + 0.3));

  using Run = std::pair<std::int64_t, std::int64_t>;
  const auto run = [&](const std::string& symbol) {
    const auto r = store::window_run(symbol, "M1", 0, 2147483647, std::nullopt, 10);
    return Run{r->offset() / 28, r->records()};
  };
  // They share a slot: what is kept of one goes when the other is read.
  EXPECT_EQ(run(SYMBOL), (Run{90, 10}));
  auto before = read_tally();
  EXPECT_EQ(run(SYMBOL), (Run{90, 10}));
  EXPECT_EQ(read_tally().reads - before.reads, 0u);
  EXPECT_EQ(run(other_symbol), (Run{88, 10}));
  before = read_tally();
  EXPECT_EQ(run(SYMBOL), (Run{90, 10}));
  ASSERT_GT(read_tally().reads - before.reads, 0u) << "the two files do not share a slot";
  EXPECT_EQ(run(other_symbol), (Run{88, 10}));

  {
    // The first file counted afresh (the slot was the other's), then the
    // other taking the slot over, then the first's last stamp read.
    const Bars mine(path(), Bars::HELD);
    const Bars theirs(other_path, Bars::HELD);
    EXPECT_EQ(mine.last_stamp(), T0 + 99 * 60);
  }
  EXPECT_EQ(run(other_symbol), (Run{88, 10}));
  EXPECT_EQ(run(other_symbol), (Run{88, 10}));
  EXPECT_EQ(run(SYMBOL), (Run{90, 10}));
}

TEST_F(BarReadTest, EveryStoredTimeframeIsReadWithSearchesAndOneReadOfWhatIsAnswered) {
  const int n = 3000;  // weeks of it still end before 2106
  const double steps = std::ceil(std::log2(n + 1.0));
  for (const store::Timeframe& tf : store::TIMEFRAMES) {
    SCOPED_TRACE(tf.name);
    std::vector<BAR> bars = test::minutes(T0, n);
    for (int i = 0; i < n; ++i)
      bars[i].t = T0 + static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(tf.seconds);
    test::put_bars(SYMBOL, std::string(tf.name), bars);
    const std::int64_t t0 = T0 + 1000LL * tf.seconds, t1 = T0 + 2500LL * tf.seconds;
    for (const auto& [limit, head, answered] :
         std::vector<std::array<std::int64_t, 3>>{{0, 0, 1500}, {300, 0, 300}, {0, 40, 40}}) {
      const auto before = read_tally();
      const std::vector<BAR> got = store::window(SYMBOL, tf.name, t0, t1, limit, head);
      const auto after = read_tally();
      ASSERT_EQ(static_cast<std::int64_t>(got.size()), answered);
      EXPECT_EQ(got.front().t, limit ? t1 - limit * tf.seconds : t0);
      const std::uint64_t reads = after.reads - before.reads;
      // Two looks at the leading bytes, two binary searches of one-record
      // probes, and one read of the records answered.
      EXPECT_LE(reads, 3 + 2 * steps);
      EXPECT_EQ(after.bytes - before.bytes, (reads - 1) * 28 + answered * 28);
    }
  }
}

TEST_F(BarReadTest, TheReaderCountsTheFileItHoldsWhenItWasReplacedInBetween) {
  test::put_bars(SYMBOL, "M1", test::minutes(T0, 10));
  {
    Bars bars(path());
    EXPECT_EQ(bars.count(), 10);
    EXPECT_FALSE(bars.is_open()) << "construction leaves no handle open";
    const std::vector<BAR> longer = test::minutes(T0, 25, 7);
    store::detail::write_bars(path(), longer, SYMBOL);
    const auto entered = bars.enter();
    EXPECT_EQ(bars.count(), 25);
    EXPECT_EQ(bars.read(0, 100).size(), 25 * 28u);
    EXPECT_EQ(bars.stamp(24), longer[24].t);
    EXPECT_EQ(bars.stamp(25), 0u) << "past the end";
    EXPECT_TRUE(bars.read(3, 0).empty());
    EXPECT_EQ(store::detail::seek_index(bars, 25, 0), 0);
    EXPECT_EQ(store::detail::seek_index(bars, 25, longer[7].t), 7);
    EXPECT_EQ(store::detail::seek_index(bars, 25, longer[7].t + 1), 8);
    EXPECT_EQ(store::detail::seek_index(bars, 25, 4'000'000'000LL), 25);
    const auto before = read_tally();
    EXPECT_EQ(store::detail::seek_index(bars, 0, 123), 0);
    EXPECT_EQ(read_tally().reads, before.reads) << "nothing to search reads nothing";
  }
  for (const std::string& replacement : {std::string(280, '\0'), std::string()}) {
    test::put_bars(SYMBOL, "M1", test::minutes(T0, 10));
    Bars bars(path());
    store::detail::write_bars_to(path() + ".tmp", path(), replacement);
    const auto entered = bars.enter();
    EXPECT_EQ(bars.count(), 0);
    EXPECT_FALSE(bars.is_open()) << "a file that holds nothing is let go at once";
    EXPECT_TRUE(bars.read(0, 10).empty());
  }
}

TEST_F(BarReadTest, AnOpenRefusedWhileAFileIsReplacedIsTriedAgain) {
  test::put_bars(SYMBOL, "M1", test::minutes(T0, 3));
  test::FakeClock clock;
  test::FailingFiles files;

  files.fail_opens_of(path(), 14);
  EXPECT_EQ(store::load(SYMBOL).size(), 3u) << "the fifteenth try opens it";
  EXPECT_EQ(clock.sleeps().size(), 14u);

  files.fail_opens_of(path(), 15);
  try {
    (void)store::bar_count(SYMBOL);
    ADD_FAILURE() << "the fifteenth refusal reaches the caller";
  } catch (const OsError& e) {
    EXPECT_EQ(e.err(), EACCES);
    EXPECT_EQ(e.filename(), path());
  }
  const std::vector<double> pauses = clock.sleeps();
  ASSERT_EQ(pauses.size(), 28u);
  for (const double p : pauses) EXPECT_DOUBLE_EQ(p, 0.02);

  // Any other refusal is not waited for.
  files.fail_opens_of(path(), 1, ENOENT, 0);
  EXPECT_THROW((void)store::window(SYMBOL, "M1", 0, 2147483647), OsError);
  EXPECT_EQ(clock.sleeps().size(), 28u);
}

TEST_F(BarReadTest, AReaderRacingAWriterOnlyEverSeesWholeFiles) {
  // Each generation's file has its own length and marks every bar with its
  // number, so a read that mixed two files, or read past the end of the one
  // it holds, is caught.
  auto generation = [](int g) {
    std::vector<BAR> bars = test::minutes(T0, 500 + (g % 7) * 300);
    for (BAR& b : bars) b.o = b.h = b.l = b.c = 1000 + g;
    return bars;
  };
  store::detail::write_bars(path(), generation(0), SYMBOL);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int g = 1; g <= 150; ++g) store::detail::write_bars(path(), generation(g), SYMBOL);
    done = true;
  });
  int reads = 0;
  while (!done || reads < 50) {
    const std::vector<BAR> all = store::load(SYMBOL);
    const std::vector<BAR> tail = store::window(SYMBOL, "M1", T0, 2147483647, 100);
    for (const std::vector<BAR>* got : {&all, &tail}) {
      ASSERT_FALSE(got->empty());
      const int g = got->front().o - 1000;
      const std::vector<BAR> whole = generation(g);
      if (got == &all) {
        ASSERT_EQ(*got, whole);
      } else {
        ASSERT_EQ(*got, std::vector<BAR>(whole.end() - 100, whole.end()));
      }
    }
    ++reads;
  }
  writer.join();
}

}  // namespace
}  // namespace tolmar
