// Publishing an instrument's pieces from the store under a clock that stands
// still: which minutes land in which piece, what the entry says, and that a
// published folder serves a reader that starts from nothing.
#include "app/publisher/publish.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/mirror/listing.hpp"
#include "app/mirror/mirror_fetch.hpp"
#include "app/mirror/parts.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/parts_server.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
using test::minutes;

constexpr std::int64_t NOW = 1773568800;    // 2026-03-15 10:00:00 UTC, a Sunday
constexpr std::int64_t TODAY = 1773532800;  // 2026-03-15 00:00:00 UTC

std::uint32_t at(int y, int m, int d, int h = 0, int mi = 0) {
  return static_cast<std::uint32_t>(store::to_unix({y, m, d, h, mi}));
}

void stored(const std::string& symbol, const std::vector<store::BAR>& bars) {
  store::merge_m1(symbol, bars);
  store::refresh_meta(symbol);
}

class PiecePublishing : public ::testing::Test {
 protected:
  // Every piece in `folder` opened by Python's zipfile and `unzip -t`.
  static void readable(const std::string& folder) {
    for (const auto& file : fs::directory_iterator(folder)) {
      if (file.path().extension() == ".qvdata") {
        EXPECT_TRUE(test::readable_archive(file.path().string()));
      }
    }
  }
  static std::vector<std::string> labels(const json& entry) {
    std::vector<std::string> out;
    for (const json& p : entry["parts"]) out.push_back(p["part"].get<std::string>());
    return out;
  }

  test::TempProfile profile_;
  test::FakeClock clock_{static_cast<double>(NOW)};
  test::TempDir out_;
};

TEST_F(PiecePublishing, EachMinuteLandsInThePieceItsTimeFallsIn) {
  // The first minute of February opens its piece; January's end is that same
  // instant, so January keeps only the minute before it. Minutes from today's
  // midnight on belong to no piece.
  stored("EURUSD", test::join(test::join(minutes(at(2026, 1, 31, 23, 59), 2),
                                         minutes(at(2026, 3, 14, 23, 58), 2)),
                              minutes(TODAY, 3)));
  const json entry = portable::publish_one("EURUSD", out_.path());
  EXPECT_EQ(labels(entry), (std::vector<std::string>{"2026-01", "2026-02", "2026-03"}));
  const json& parts = entry["parts"];
  EXPECT_EQ(parts[0]["bars"], 1);
  EXPECT_EQ(parts[1]["bars"], 1);
  EXPECT_EQ(parts[2]["bars"], 2);
  EXPECT_EQ(parts[1]["file"], "EURUSD-2026-02.qvdata");
  EXPECT_EQ(entry["bars"], 4) << "today's three minutes are not counted";
  EXPECT_EQ(entry["last"], at(2026, 3, 14, 23, 59))
      << "the newest published minute, not the meta's";
  EXPECT_EQ(entry["first"], at(2026, 1, 31, 23, 59));
  EXPECT_EQ(entry["has_spread"], true);
  std::int64_t bytes = 0;
  for (const json& p : parts) {
    const std::string path = out_ / p["file"].get<std::string>();
    EXPECT_EQ(p["bytes"], static_cast<std::int64_t>(fs::file_size(path)));
    EXPECT_EQ(p["sha"], portable::digest_of(test::read_file(path)));
    EXPECT_EQ(p.size(), 5u);
    EXPECT_EQ(p.begin().key(), "part");
    bytes += p["bytes"].get<std::int64_t>();
  }
  EXPECT_EQ(entry["bytes"], bytes);
  std::vector<std::string> keys;
  for (const auto& [k, v] : entry.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"symbol", "parts", "bytes", "bars", "first", "last",
                                            "has_spread"}));
  readable(out_.path());

  // The piece holds exactly its minutes.
  const json held = portable::info(out_ / "EURUSD-2026-03.qvdata");
  EXPECT_EQ(held["instruments"][0]["bars"], 2);
}

TEST_F(PiecePublishing, AnInstrumentWhoseMinutesAreAllTodayGetsAnEntryWithoutPieces) {
  stored("EURUSD", minutes(TODAY + 60, 5));
  const json entry = portable::publish_one("EURUSD", out_.path());
  EXPECT_EQ(entry["parts"], json::array());
  EXPECT_EQ(entry["bytes"], 0);
  EXPECT_EQ(entry["bars"], 0);
  EXPECT_EQ(entry["last"], TODAY + 60 + 4 * 60) << "the meta's last";
  EXPECT_TRUE(test::list_folder(out_.path()).empty());
}

TEST_F(PiecePublishing, EmptyPiecesOfTheSplitGetNoFile) {
  // In March the seven months reach back into last September: this year's
  // piece is empty, and so is an archive with nothing before last year.
  stored("EURUSD", test::join(minutes(at(2025, 2, 3), 3), minutes(at(2025, 10, 6), 3)));
  const json entry = portable::publish_one("EURUSD", out_.path());
  EXPECT_EQ(labels(entry), (std::vector<std::string>{"last-year", "2025-10"}));
  EXPECT_EQ(test::list_folder(out_.path()),
            (std::vector<std::string>{"EURUSD-2025-10.qvdata", "EURUSD-last-year.qvdata"}));
}

TEST_F(PiecePublishing, PublishingTwiceGivesTheSameBytes) {
  stored("EURUSD", test::join(minutes(at(2019, 5, 6), 50), minutes(at(2026, 3, 2), 50)));
  const json first = portable::publish_one("EURUSD", out_.path());
  const auto before = test::files_under(out_.path());
  clock_.advance(3600);
  const json second = portable::publish_one("EURUSD", out_.path());
  EXPECT_EQ(first["parts"], second["parts"]);
  EXPECT_EQ(test::files_under(out_.path()), before);
  readable(out_.path());
}

TEST_F(PiecePublishing, ASymbolThatWouldNotNameAPlainFileIsRefusedBeforeAnythingIsWritten) {
  for (const char* symbol : {"../EURUSD", "A/B", "-X"}) {
    try {
      portable::publish_one(symbol, out_.path());
      ADD_FAILURE() << symbol;
    } catch (const Refusal& e) {
      EXPECT_NE(std::string(e.what()).find(symbol), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(test::list_folder(out_.path()).empty());
  EXPECT_TRUE(test::list_folder(fs::path(out_.path()).parent_path().string()).size() > 0);
}

TEST_F(PiecePublishing, AnInstrumentWithoutMinutesIsRefused) {
  try {
    portable::publish_one("GBPUSD", out_.path());
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "GBPUSD has no bars to publish");
  }
}

TEST_F(PiecePublishing, AListIsPublishedInUpperCaseSkippingWhatHasNoMinutes) {
  stored("EURUSD", minutes(at(2026, 3, 2), 10));
  stored("USDJPY", minutes(at(2025, 12, 1), 20));
  std::vector<std::string> calls;
  const json result = portable::publish(
      {"eurusd", "gbpusd", "UsdJpy"}, out_ / "site",
      [&](std::int64_t n, std::int64_t total, const std::string& symbol) {
        calls.push_back(std::to_string(n) + "/" + std::to_string(total) + " " + symbol);
      });
  EXPECT_EQ(calls, (std::vector<std::string>{"1/3 EURUSD", "3/3 USDJPY"}));
  EXPECT_EQ(result["dir"], out_ / "site");
  const json& index = result["index"];
  ASSERT_EQ(index["instruments"].size(), 2u);
  EXPECT_EQ(index["instruments"][0]["symbol"], "EURUSD");
  EXPECT_EQ(index["instruments"][1]["symbol"], "USDJPY");
  EXPECT_EQ(result["bytes"], index["instruments"][0]["bytes"].get<std::int64_t>() +
                                 index["instruments"][1]["bytes"].get<std::int64_t>());
  EXPECT_EQ(jsonio::parse(test::read_file(out_ / "site/index.json")), index);
  EXPECT_EQ(
      test::list_folder(out_ / "site"),
      (std::vector<std::string>{"EURUSD-2026-03.qvdata", "USDJPY-2025-12.qvdata", "index.json"}));
  readable(out_ / "site");
}

TEST_F(PiecePublishing, AnEmptyListWritesAnIndexWithNoInstruments) {
  const json result = portable::publish({}, out_ / "a/b");
  EXPECT_EQ(result["bytes"], 0);
  EXPECT_EQ(result["index"]["instruments"], json::array());
  EXPECT_EQ(test::list_folder(out_ / "a/b"), (std::vector<std::string>{"index.json"}));
}

TEST_F(PiecePublishing, APublishedFolderServesAReaderThatStartsFromNothing) {
  test::NetSandbox sandbox;
  stored("EURUSD", test::join(test::join(minutes(at(2018, 7, 2), 30), minutes(at(2025, 6, 2), 30)),
                              minutes(at(2026, 3, 13), 30)));
  const std::vector<store::BAR> published = store::load("EURUSD");
  portable::publish({"EURUSD"}, out_.path());
  test::FakeHistoryServer server{"/history"};
  test::serve_folder(server, out_.path());

  test::TempDir reader;
  const test::ScopedEnv theirs("QUORVANT_DATA", reader.path());
  ASSERT_EQ(store::bar_count("EURUSD"), 0);
  portable::mirror_fetch(server.url(), "EURUSD");
  EXPECT_EQ(store::load("EURUSD"), published);
}

}  // namespace
}  // namespace tolmar
