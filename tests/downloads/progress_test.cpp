// The progress record and the stop sentences.
#include "app/downloads/progress.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/downloads/stops.hpp"
#include "app/net/net.hpp"
#include "app/profile/disk.hpp"
#include "app/store/store.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using fetch::Progress;

// Compares the fresh record as exact text, which fixes key order, spacing and number format
// ("elapsed": 0.0) along with the values, then checks the derived fields eta, elapsed and ok.
TEST(ProgressRecord, TheSnapshotsKeysEtaAndOk) {
  test::FakeClock clock;
  Progress p("EURUSD", 40);
  EXPECT_EQ(jsonio::dump(p.snapshot()),
            "{\"symbol\": \"EURUSD\", \"total\": 40, \"done\": 0, \"bars\": 0, \"failed\": [], "
            "\"elapsed\": 0.0, \"eta\": null, \"finished\": false, \"cancelled\": false, "
            "\"message\": \"\", \"blocked\": 0, \"ok\": true}");
  clock.advance(30);
  // Thirty seconds have passed but done is still 0, so there is no pace to reckon from.
  EXPECT_TRUE(p.snapshot()["eta"].is_null());
  struct Case {
    std::int64_t total, done;
    double after;
    json eta;
  };
  // eta is the time per finished unit times the units left: 10 of 40 done in 20 s gives 20 / 10 *
  // 30 = 60. The last two cases land on halves, 0.5 * 5 = 2.5 and 0.5 * 7 = 3.5, and expect 2 and
  // 4: halves go to the even number.
  const Case cases[] = {{40, 10, 20, 60}, {40, 40, 20, 0}, {6, 1, 0.5, 2}, {8, 1, 0.5, 4}};
  for (const Case& c : cases) {
    test::FakeClock fresh;
    Progress q("X", c.total);
    q.done = c.done;
    fresh.advance(c.after);
    const json s = q.snapshot();
    EXPECT_EQ(s["eta"], c.eta) << c.total << " " << c.done;
    EXPECT_EQ(s["elapsed"].get<double>(), std::round(c.after * 10) / 10);
  }
  struct Ok {
    std::size_t failures;
    std::optional<std::int64_t> arrived;
    std::int64_t bars;
    bool ok;
  };
  // Without failures the job is ok even with no bars. With failures, bars must be above 0, and so
  // must arrived when it is set: 120000 bars with arrived 0 is not ok, 5 bars with arrived unset
  // is.
  const Ok oks[] = {{1, 0, 120000, false}, {1, std::nullopt, 5, true}, {1, std::nullopt, 0, false},
                    {0, 0, 0, true},       {1, 3, 0, false},           {1, 3, 10, true}};
  for (const Ok& o : oks) {
    Progress q("X", 1);
    q.failed.assign(o.failures, "2024: failed");
    q.arrived = o.arrived;
    q.bars = o.bars;
    EXPECT_EQ(q.ok(), o.ok);
    EXPECT_EQ(q.snapshot()["ok"], o.ok);
  }
  // The list handed out is a copy.
  Progress q("X", 1);
  q.failed = {"a"};
  json s = q.snapshot();
  s["failed"].push_back("b");
  EXPECT_EQ(q.failed.size(), 1u);
}

TEST(ProgressRecord, NoSnapshotShowsHalfAJobsEnd) {
  Progress p("EURUSD", 3);
  std::atomic<bool> over{false};
  std::thread reader([&] {
    while (!over) {
      const json s = p.snapshot();
      if (s["finished"].get<bool>()) {
        EXPECT_EQ(s["bars"], 777);
        EXPECT_EQ(s["message"], "done and dusted");
      }
    }
  });
  for (int i = 0; i < 2000; ++i) {
    std::lock_guard hold(p.lock);
    p.message = "working " + std::to_string(i);
  }
  {
    // finished is set before bars and message, so it is the one lock around the three writes that
    // keeps a snapshot from showing a finished job with 0 bars.
    std::lock_guard hold(p.lock);
    p.finished = true;
    p.bars = 777;
    p.message = "done and dusted";
  }
  // The join must come before p and over go out of scope, because the reader holds both by
  // reference.
  over = true;
  reader.join();
}

// An error raised from `cause`.
template <typename Kind, typename... Args>
std::exception_ptr raised_from(std::exception_ptr cause, Args&&... args) {
  // The cause goes last, after the forwarded arguments, so Kind needs a constructor that ends in
  // an exception_ptr.
  return std::make_exception_ptr(Kind(std::forward<Args>(args)..., cause));
}

TEST(StopSentences, TheChainsChooseTheSentence) {
  const auto disk_28 = std::make_exception_ptr(OsError(28, "no space", "/data/M1.bin.tmp"));
  const auto disk_39 = std::make_exception_ptr(
      OsError(0, "disk full", "/data/M1.bin.tmp", std::nullopt, WIN_HANDLE_DISK_FULL));
  const auto blocked = std::make_exception_ptr(net::Blocked("HTTP 403 from h"));
  const auto refused_link =
      std::make_exception_ptr(net::LinkError("ConnectionError", "refused", true, 7));
  struct Case {
    std::string name;
    std::exception_ptr e;
    std::string said;
  };
  // A Refusal with words of its own is quoted even when a full disk is its cause; blank text, or
  // text with a web address, falls back to STOPPED_SAID. The text of a Fault or GaveUp error is
  // passed over and its causes choose the sentence, two links down in one case.
  const Case cases[] = {
      {"a carried sentence, trimmed",
       std::make_exception_ptr(Refusal("  BTCUSD.P has no published months to measure\n")),
       "BTCUSD.P has no published months to measure"},
      {"a sentence with an address", std::make_exception_ptr(Refusal("see https://example.org")),
       std::string(fetch::STOPPED_SAID)},
      {"a blank sentence", std::make_exception_ptr(Refusal(" \n ")),
       std::string(fetch::STOPPED_SAID)},
      {"a refusal without a file",
       std::make_exception_ptr(Denied("That instrument comes from the history server.")),
       "That instrument comes from the history server."},
      {"the file system refusing a write",
       std::make_exception_ptr(OsError(EACCES, "denied", "/data/x")),
       std::string(paths::CANNOT_SAVE)},
      {"raised from a refusal", raised_from<Error>(blocked, "Fault", "it failed"),
       std::string(fetch::BLOCKED_SAID)},
      {"raised from no space", raised_from<Error>(disk_28, "Fault", "it failed"),
       std::string(fetch::DISK_FULL_SAID)},
      {"raised from a full disk", raised_from<Error>(disk_39, "Fault", "it failed"),
       std::string(fetch::DISK_FULL_SAID)},
      {"a sentence raised from no space",
       std::make_exception_ptr(Refusal("Something of its own.", disk_28)), "Something of its own."},
      {"refused before full",
       raised_from<Error>(raised_from<Error>(disk_28, "Fault", "x"), "Fault", "y"),
       std::string(fetch::DISK_FULL_SAID)},
      {"nothing reached", std::make_exception_ptr(net::Offline()),
       std::string(fetch::OFFLINE_SAID)},
      {"raised from a refused connection", raised_from<Error>(refused_link, "GaveUp", "giving up"),
       std::string(fetch::OFFLINE_SAID)},
      {"an unknown key", std::make_exception_ptr(catalog::KeyError("unknown instrument 'X'")),
       std::string(fetch::STOPPED_SAID)},
      {"a store refusal", std::make_exception_ptr(store::ValueError("A price does not fit.")),
       "A price does not fit."},
      {"no error", nullptr, std::string(fetch::STOPPED_SAID)},
  };
  for (const Case& c : cases) EXPECT_EQ(fetch::why_it_stopped(c.e), c.said) << c.name;
  // A blocked error below a full disk: the refusal is told.
  EXPECT_EQ(fetch::why_it_stopped(raised_from<OsError>(
                blocked, 28, "no space", std::optional<std::string>("/x"), std::nullopt, 0)),
            fetch::BLOCKED_SAID);
}

TEST(StopSentences, AnErrorThatIsItsOwnCauseEndsTheWalk) {
  // A loop of causes: each error once.
  struct Loop : Error {
    Loop() : Error("Fault", "loop") {}
  };
  std::exception_ptr self;
  try {
    throw Loop();
  } catch (...) {
    self = std::current_exception();
  }
  const auto outer = std::make_exception_ptr(Error("Fault", "outer", self));
  EXPECT_EQ(fetch::why_it_stopped(outer), fetch::STOPPED_SAID);
}

TEST(StopSentences, TheDiagnosisOfARunThatEndedWithFailures) {
  struct Case {
    std::int64_t blocked, offline;
    std::size_t lines;
    std::int64_t bars;
    std::string_view said;
  };
  // One blocked unit outweighs three offline ones. OFFLINE_SAID needs the offline count to cover
  // the failure lines, 3 of 3; with 2 of 3 and no bars STOPPED_SAID remains, and 5000 bars turn
  // that into PARTIAL_SAID.
  const Case cases[] = {{1, 3, 4, 0, fetch::BLOCKED_SAID},
                        {0, 3, 3, 0, fetch::OFFLINE_SAID},
                        {0, 2, 3, 0, fetch::STOPPED_SAID},
                        {0, 2, 3, 5000, fetch::PARTIAL_SAID},
                        {0, 3, 4, 5000, fetch::PARTIAL_SAID}};
  const catalog::Instrument inst = catalog::get("EURUSD");
  for (const Case& c : cases) {
    Progress p("EURUSD", 10);
    p.blocked = c.blocked;
    p.offline = c.offline;
    p.failed.assign(c.lines, "x: failed");
    p.bars = c.bars;
    // diagnose is called with the record's lock already held, so it reads the fields under its
    // caller's lock.
    std::lock_guard hold(p.lock);
    EXPECT_EQ(fetch::diagnose(inst, p), c.said);
  }
}

}  // namespace
}  // namespace tolmar
