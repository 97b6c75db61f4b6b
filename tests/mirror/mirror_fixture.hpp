// The mirror piece download's tests share this: a publisher's store of its
// own, its pieces served by a fake history server, and the download with
// every stage and byte count it reports.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "app/core/clock.hpp"
#include "app/mirror/listing.hpp"
#include "app/mirror/mirror_fetch.hpp"
#include "app/mirror/parts.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/fake_history.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/parts_server.hpp"
#include "tests/support/still_clock.hpp"
#include "tests/support/support.hpp"

namespace tolmar::test {

inline constexpr std::int64_t NOW = 1773568800;  // 2026-03-15 10:00:00 UTC
inline constexpr std::int64_t DAY = 86400;

inline std::int64_t utc(int y, int mo, int d) { return store::to_unix({y, mo, d}); }

// A bar every four hours from October 2024 to the day before NOW: nine
// pieces (this year's is empty in March).
inline std::vector<store::BAR> history(std::int64_t from = utc(2024, 10, 1),
                                       std::int64_t to = NOW - DAY) {
  std::vector<store::BAR> out;
  int i = 0;
  for (std::int64_t t = from; t < to; t += 4 * 3600, ++i) {
    const std::int32_t p = 108000 + (i * 37) % 400;
    out.push_back({static_cast<std::uint32_t>(t), p, p + 9, p - 7, p + 3, 2,
                   1u + static_cast<std::uint32_t>(i % 50)});
  }
  return out;
}

class MirrorTest : public ::testing::Test {
 protected:
  MirrorTest() : clock(static_cast<double>(NOW)) {}

  // Stores `bars` in the publisher's own store, cuts its pieces into the
  // served folder and serves them with their listing.
  json publish(const std::vector<store::BAR>& bars, const std::string& symbol = "EURUSD") {
    const ScopedEnv theirs("QUORVANT_DATA", publisher.path());
    store::merge_m1(symbol, bars);
    store::refresh_meta(symbol);
    if (portable::detail::read_record(symbol)["done"].empty()) {
      portable::detail::write_record(
          symbol,
          *jsonio::parse(
              R"({"done": ["2026-03-14"], "empty": [], "at": {"2026-03-14": 1773532800}})"));
    }
    listing = publish_pieces({symbol}, folder.path());
    serve_folder(server, folder.path());
    return listing;
  }
  std::string published_m1(const std::string& symbol = "EURUSD") {
    const ScopedEnv theirs("QUORVANT_DATA", publisher.path());
    return read_file(store::bar_path(symbol, "M1"));
  }
  void serve(const json& index) {
    server.on("index.json", HttpReply(200, jsonio::dump(index, jsonio::FILE)));
  }
  json& parts() { return listing["instruments"][0]["parts"]; }
  std::string file_of(std::size_t i) { return parts()[i]["file"].get<std::string>(); }

  // The download, with every stage and byte count it reports in one log.
  json fetch(const std::string& symbol = "EURUSD") {
    said.clear();
    return portable::mirror_fetch(
        server.url(), symbol,
        [&](std::int64_t received, std::int64_t total) {
          said.push_back("bytes " + std::to_string(received) + "/" + std::to_string(total));
        },
        [&](const std::string& stage) { said.push_back(stage); });
  }
  // The stages alone.
  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const std::string& s : said) {
      if (!s.starts_with("bytes ")) out.push_back(s);
    }
    return out;
  }
  std::vector<std::string> incoming() const { return list_folder(paths::root() + "/incoming"); }
  std::vector<std::string> held_labels() {
    std::vector<std::string> out;
    const json held = portable::parts_held("EURUSD");
    for (const auto& [k, v] : held.items()) out.push_back(k);
    return out;
  }
  // The store's files but the writer's lock files and the log.
  static std::map<std::string, std::string> stored() {
    auto files = files_under(paths::data_dir());
    std::erase_if(files, [](const auto& f) {
      return f.first.ends_with("/writer.lock") || f.first.find("/logs/") != std::string::npos;
    });
    return files;
  }
  template <class Body>
  void expect_damaged(Body body) {
    try {
      body();
      ADD_FAILURE() << "nothing came damaged";
    } catch (const portable::Damaged& e) {
      EXPECT_STREQ(
          e.what(),
          "Part of this history arrived damaged and was not added. What arrived is ready; press "
          "Download again for the rest.");
    }
  }

  TempProfile profile;  // the machine that downloads
  NetSandbox sandbox;
  StillClock clock;
  TempDir publisher, folder;
  FakeHistoryServer server{"/history"};
  json listing;
  std::vector<std::string> said;
};

}  // namespace tolmar::test
