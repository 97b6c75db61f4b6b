// The mirror job's run in this process under a clock that stands still,
// against the fake client, its release served on 127.0.0.1 and scripted
// sources: what it prints, line for line, and the order in which the
// release changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/mirror/listing.hpp"
#include "app/mirror/portable.hpp"
#include "app/publisher/mirror_job.hpp"
#include "app/publisher/publish.hpp"
#include "app/store/store.hpp"
#include "tests/downloads/scripted.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/fake_http.hpp"
#include "tests/support/fake_release.hpp"
#include "tests/support/net_sandbox.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

namespace tolmar {
namespace {

namespace fs = std::filesystem;
using Runs = std::vector<std::vector<std::string>>;

constexpr double NOW = 1773655200;  // 2026-03-16 10:00:00 UTC, a Monday
constexpr double HOUR = 3600;

std::uint32_t at(int y, int m, int d) {
  return static_cast<std::uint32_t>(store::to_unix({y, m, d}));
}

class MirrorRun : public ::testing::Test {
 protected:
  MirrorRun() { mirror_job::detail::clear_stop(); }

  mirror_job::RunSettings settings(std::vector<std::string> symbols = {"USDX"}) {
    mirror_job::RunSettings s;
    s.base_url = release_.base_url();
    s.out_dir = out_ / "mirror";
    s.symbols = std::move(symbols);
    return s;
  }
  std::string run(const mirror_job::RunSettings& s) {
    std::ostringstream out;
    result_ = mirror_job::run(s, out);
    return out.str();
  }
  // The release's changes in order, each as "upload NAME" or "delete NAME".
  std::vector<std::string> changes(std::size_t from = 0) const {
    std::vector<std::string> out;
    const Runs runs = release_.runs();
    for (std::size_t i = from; i < runs.size(); ++i) {
      const auto& r = runs[i];
      out.push_back((r[1] == "upload" ? "upload " : "delete ") +
                    fs::path(r[3]).filename().string());
    }
    return out;
  }
  json release_index() const {
    return *jsonio::parse(test::read_file(release_.folder() + "/index.json"));
  }

  // USDX's years at the source: bars in February of last year and in
  // March of this one; `newer` adds the week before today.
  test::Outcome source(const std::string& route, const std::string& key) {
    if (route != "histdata") return test::Outcome{test::Outcome::not_found};
    if (key == "2025") return test::Outcome::of(test::minutes(at(2025, 2, 3), 30));
    if (key == "2026") {
      std::vector<store::BAR> bars = test::minutes(at(2026, 3, 2), 20);
      if (newer_) bars = test::join(bars, test::minutes(at(2026, 3, 13), 10));
      return test::Outcome::of(bars);
    }
    return test::Outcome{test::Outcome::not_found};
  }

  test::TempProfile profile_;
  test::FakeClock clock_{NOW};
  test::NetSandbox sandbox_;
  test::FakeHttp http_;
  test::FakeRelease release_{http_};
  test::TempDir out_;
  bool newer_ = false;
  test::ScriptedReaders readers_{
      [this](const std::string& r, const std::string& k) { return source(r, k); }};
  json result_;
};

TEST_F(MirrorRun, AFirstRunPublishesFromNothingAndASecondTopsUpTheNewestMonth) {
  const std::string first = run(settings());
  std::cout << first;
  EXPECT_EQ(changes(),
            (std::vector<std::string>{"upload USDX-last-year.qvdata", "upload USDX-2026-03.qvdata",
                                      "upload index.json", "upload index.json"}));
  EXPECT_FALSE(fs::exists(store::sym_dir("USDX")));
  const json published = release_index();
  ASSERT_EQ(published["instruments"].size(), 1u);
  EXPECT_EQ(published["instruments"][0]["bars"], 50);
  EXPECT_EQ(published["instruments"][0]["backlog"], 0);

  newer_ = true;
  clock_.advance(21 * HOUR);
  const std::size_t before = release_.runs().size();
  const std::string second = run(settings());
  std::cout << second;
  EXPECT_EQ(changes(before), (std::vector<std::string>{"upload USDX-2026-03.qvdata",
                                                       "upload index.json", "upload index.json"}));
  EXPECT_EQ(release_index()["instruments"][0]["bars"], 60);
}

}  // namespace
}  // namespace tolmar
