// The history-server download job: the reading of its request, and one
// table of server orders and scripted transfers giving the record's end.
#include "app/mirror/mirror_job.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/mirror/listing.hpp"
#include "app/net/net.hpp"
#include "app/profile/paths.hpp"
#include "app/store/catalog.hpp"
#include "app/store/store.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using mirror_job::Request;

// The fields the job writes, kept as a progress record would keep them.
struct FakeRecord : mirror_job::Record {
  std::int64_t done = 0, total = 0, bars = 0;
  // A fresh record already has a message, so a test that expects an empty one proves that
  // `succeeded` or `cancelled` ran.
  std::string message = "starting";
  std::vector<std::string> failures, log;
  bool finished = false;
  // Makes `succeeded` throw before it changes a field, standing for a record that breaks just as
  // the download has gone well.
  bool die_at_success = false;

  // The newest pair replaces the last, while the log keeps each report in order, so a test can
  // check both the final figures and the way to them.
  void bytes(std::int64_t d, std::int64_t t) override {
    done = d;
    total = t;
    log.push_back("bytes " + std::to_string(d) + "/" + std::to_string(t));
  }
  void stage(const std::string& m) override {
    message = m;
    log.push_back("stage " + m);
  }
  void succeeded(std::int64_t b) override {
    if (die_at_success) throw std::runtime_error("the record is gone");
    bars = b;
    message = "";
  }
  // Without a count, `bars` stays as it was, which is 0 in a fresh record. In the table an
  // unreachable server ends with 0 and a damaged transfer with 1234.
  void failed(const std::string& text, const std::string& sentence,
              std::optional<std::int64_t> b) override {
    failures.push_back(text);
    message = sentence;
    if (b) bars = *b;
  }
  void cancelled(std::int64_t b) override {
    bars = b;
    message = "";
    log.push_back("cancelled");
  }
  // A known total counts as reached however the transfer ended: one that stopped at 70 of 200
  // finishes as 200 of 200. With a total of 0, `done` is left alone.
  void finish() override {
    finished = true;
    if (total) done = total;
  }
};

// What one scripted server does with a transfer.
enum class Outcome {
  Delivers,
  Behind,
  Unreachable,
  Refused,
  Damaged,
  NotListed,
  WriterBusy,
  Cancelled,
  Anything
};

// Runs the real job with only the transfer replaced. Each server gets an address made from its id,
// the scripted fetch looks its outcome up by that address, and the record that comes back shows
// how the job ended.
class Job : public ::testing::Test {
 protected:
  // 1234 is the stored bar count that the rows expect. No scripted transfer reports a count of its
  // own, so the job has to find it in the store. The theme is there to show that noting a server
  // leaves other settings alone.
  Job() {
    paths::write_config({{"theme", "light"}});
    store::write_meta("EURUSD", {{"bars", 1234}});
  }

  // Runs the job over servers named by id, each with its outcome.
  FakeRecord run(const std::vector<std::pair<std::string, Outcome>>& servers,
                 FakeRecord record = {}) {
    Request r{"EURUSD", {}};
    // The fetch is handed an address and not an id, so outcomes are looked up by address.
    std::map<std::string, Outcome> by_url;
    for (const auto& [id, outcome] : servers) {
      const std::string url = "https://" + id + ".example";
      r.order.push_back({id, id, url});
      by_url[url] = outcome;
    }
    mirror_job::Seams seams;
    seams.fetch = [&, by_url](const std::string& url, const std::string& symbol,
                              const portable::OnBytes& on_bytes,
                              const portable::OnStage& on_stage) -> json {
      // Noted before the outcome is played, so servers that throw are counted as asked too.
      asked.push_back(url);
      on_stage("finding it");
      switch (by_url.at(url)) {
        case Outcome::Delivers:
          on_stage("downloading");
          // A total of 0 stands for a size not yet known. The job passes this report on to the
          // record as 50/50.
          on_bytes(50, 0);
          on_bytes(100, 200);
          on_stage("adding it to your history");
          return {{"symbol", symbol}, {"bytes", 200}, {"instruments", json::array()}};
        // Being behind is an ordinary result with a flag, not an exception, so the job has to read
        // the flag to know that another server may have more.
        case Outcome::Behind:
          on_stage("already up to date");
          return {{"symbol", symbol},
                  {"bytes", 0},
                  {"instruments", json::array()},
                  {"already", true},
                  {"behind", true}};
        case Outcome::Unreachable:
          throw net::Offline();
        case Outcome::Refused:
          throw net::Blocked("HTTP 403 from " + url);
        case Outcome::Damaged:
          // Some bytes are reported before the throw, so there are old figures to clear when the
          // job moves on to another server.
          on_bytes(70, 200);
          throw portable::Damaged();
        case Outcome::NotListed:
          throw Refusal(std::string(portable::NOT_ON_SERVER));
        case Outcome::WriterBusy:
          throw Error("WriterBusy", "another writer holds EURUSD");
        case Outcome::Cancelled:
          on_bytes(70, 200);
          throw net::Cancelled();
        case Outcome::Anything:
          // An int is not a `std::exception`, so only a catch-all handler in the job can turn it
          // into a finished record.
          throw 42;
      }
      // Each outcome above returns or throws; this only gives the lambda a value on its last path.
      return json::object();
    };
    // The real sentence maker is used, so the messages in the table are the ones it gives for
    // these exceptions.
    seams.why = mirror_job::stop_sentence;
    mirror_job::run(r, record, seams);
    return record;
  }
  // The marker keeps a config without the key apart from one that holds an empty id.
  static std::string mirror_ok() {
    const json c = paths::read_config();
    return c.contains("mirror_ok") ? c.at("mirror_ok").get<std::string>() : "(untouched)";
  }

  test::TempProfile profile_;
  std::vector<std::string> asked;
};

// Each row gives the servers in trying order and what must be left afterwards. A server that is
// behind does not end the search: if the next is unreachable the job still succeeds, but notes
// neither of them, while alone it is noted as the one that worked.
TEST_F(Job, EndsAsTheServersAnswer) {
  using O = Outcome;
  const std::string damaged(portable::DAMAGED_SAID), offline(mirror_job::OFFLINE_SAID);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, Outcome>> servers;
    std::string message;
    std::int64_t bars;
    // The failure text and the message are kept apart: a refused transfer records the text with
    // the server's address, while the message is a fixed sentence without it.
    std::vector<std::string> failed;
    std::string mirror_ok;
    std::size_t asked;
  } cases[] = {
      {"the first delivers",
       {{"world", O::Delivers}, {"ir", O::Delivers}},
       "",
       1234,
       {},
       "world",
       1},
      {"the first unreachable, the second delivers",
       {{"world", O::Unreachable}, {"ir", O::Delivers}},
       "",
       1234,
       {},
       "ir",
       2},
      {"one server, behind", {{"world", O::Behind}}, "", 1234, {}, "world", 1},
      {"behind, then unreachable",
       {{"world", O::Behind}, {"ir", O::Unreachable}},
       "",
       1234,
       {},
       "(untouched)",
       2},
      {"behind, then damaged",
       {{"world", O::Behind}, {"ir", O::Damaged}},
       damaged,
       1234,
       {damaged},
       "(untouched)",
       2},
      {"every server unreachable",
       {{"world", O::Unreachable}, {"ir", O::Unreachable}},
       offline,
       0,
       {std::string(net::OFFLINE_TEXT)},
       "(untouched)",
       2},
      // A damaged transfer takes the place of the first failure: its good
      // pieces were merged, and that is what the person must hear.
      {"unreachable, then damaged",
       {{"world", O::Unreachable}, {"ir", O::Damaged}},
       damaged,
       1234,
       {damaged},
       "(untouched)",
       2},
      {"damaged, then unreachable",
       {{"world", O::Damaged}, {"ir", O::Unreachable}},
       damaged,
       1234,
       {damaged},
       "(untouched)",
       2},
      {"refused",
       {{"world", O::Refused}},
       std::string(mirror_job::BLOCKED_SAID),
       0,
       {"HTTP 403 from https://world.example"},
       "(untouched)",
       1},
      {"not listed",
       {{"world", O::NotListed}, {"ir", O::Unreachable}},
       std::string(portable::NOT_ON_SERVER),
       0,
       {std::string(portable::NOT_ON_SERVER)},
       "(untouched)",
       2},
      {"writer busy, then delivers",
       {{"world", O::WriterBusy}, {"ir", O::Delivers}},
       "",
       1234,
       {},
       "ir",
       2},
      {"a throw of anything",
       {{"world", O::Anything}},
       std::string(mirror_job::STOPPED_SAID),
       0,
       {"an unknown failure"},
       "(untouched)",
       1},
      {"given, delivers", {{"given", O::Delivers}}, "", 1234, {}, "(untouched)", 1},
      // The trader's own stop: nothing failed, what is stored is ready, and
      // no other server is asked.
      {"cancelled, a server after it",
       {{"world", O::Cancelled}, {"ir", O::Delivers}},
       "",
       1234,
       {},
       "(untouched)",
       1},
      {"unreachable, then cancelled",
       {{"world", O::Unreachable}, {"ir", O::Cancelled}},
       "",
       1234,
       {},
       "(untouched)",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one profile, so a server noted by an earlier row would otherwise still be
    // there where a later one expects "(untouched)". The list of asked servers is cleared for the
    // same reason.
    paths::write_config({{"theme", "light"}});
    asked.clear();
    const FakeRecord r = run(c.servers);
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.bars, c.bars);
    EXPECT_EQ(r.failures, c.failed);
    // This holds for stopped transfers too. A lone refusal leaves 0 and 0, a cancel at 70 of 200
    // is raised to 200 by `finish`, and damage followed by an unreachable server ends at 0 and 0
    // because moving on clears the figures.
    EXPECT_EQ(r.done, r.total);
    EXPECT_EQ(mirror_ok(), c.mirror_ok);
    EXPECT_EQ(asked.size(), c.asked);
    EXPECT_EQ(paths::read_config().at("theme"), "light");
  }
}

TEST_F(Job, MovingToTheNextServerStartsItsFiguresAfresh) {
  const FakeRecord r = run({{"world", Outcome::Damaged}, {"ir", Outcome::Delivers}});
  // The whole log is compared, so a missing, extra or misplaced report fails. The 0/0 must come
  // after the second server's first stage and before its downloading, or the old 70/200 would
  // stand beside the new transfer.
  const std::vector<std::string> expected = {"stage finding it",
                                             "bytes 70/200",  // the first server
                                             "stage finding it",
                                             "bytes 0/0",  // moving on
                                             "stage finding it",
                                             "stage downloading",
                                             "bytes 50/50",
                                             "bytes 100/200",
                                             "stage adding it to your history"};
  EXPECT_EQ(r.log, expected);
  EXPECT_EQ(r.done, 200);
  EXPECT_EQ(r.total, 200);
}

TEST_F(Job, AServerThatCannotBeNotedStillDelivers) {
  test::FailingFiles files;
  // The job can then neither read nor write its settings file, yet the download must end as a
  // success, with the failure told only in the log.
  files.fail_opens_of(paths::config_file(), 1000);  // held open by another program
  const FakeRecord r = run({{"world", Outcome::Delivers}});
  EXPECT_EQ(r.message, "");
  EXPECT_EQ(r.bars, 1234);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_EQ(test::log_rows_with("the history server that delivered could not be noted").size(), 1u);
}

TEST_F(Job, ARecordThatFailsStillEndsFinished) {
  FakeRecord dying;
  dying.die_at_success = true;
  // `run` takes the record by value, so the returned copy is the one to check. Only `finished` is
  // asserted, because a record left open would look like a download still running.
  const FakeRecord r = run({{"world", Outcome::Delivers}}, dying);
  EXPECT_TRUE(r.finished);
}

TEST_F(Job, TheRequestNamesAKnownSymbolAndTheServersToTry) {
  // One built-in server, so the order can be checked when the request names no address.
  paths::detail::use_compiled(
      std::vector<paths::detail::CompiledRow>{{"world", "International", "https://w.example"}}, "");
  const Request lower = mirror_job::read_request({{"symbol", "eurusd"}});
  EXPECT_EQ(lower.symbol, "EURUSD");
  ASSERT_EQ(lower.order.size(), 1u);
  EXPECT_EQ(lower.order[0].id, "world");

  const Request given =
      mirror_job::read_request({{"symbol", "XAUUSD"}, {"url", " https://mine.example// "}});
  EXPECT_EQ(given.order, (std::vector<paths::MirrorEntry>{{"given", "", "https://mine.example"}}));
  // Trimming " // " leaves nothing, which counts as no address, so the built-in server is used.
  EXPECT_EQ(mirror_job::read_request({{"symbol", "XAUUSD"}, {"url", " // "}}).order[0].id, "world");

  // Letter case is forgiven in a symbol but a leading space is not, unlike in the address. A
  // missing symbol ends in the same error.
  EXPECT_THROW(mirror_job::read_request({{"symbol", " EURUSD"}}), catalog::KeyError);
  EXPECT_THROW(mirror_job::read_request(json::object()), catalog::KeyError);
  try {
    mirror_job::read_request({{"symbol", "EURUSD"}, {"url", "file:///etc/passwd"}});
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "a mirror is a web address, starting http:// or https://");
  }
  // With no built-in servers and no address in the request there is nothing to try, and the
  // request is refused before a job starts.
  paths::detail::use_compiled(std::vector<paths::detail::CompiledRow>{}, "");
  try {
    mirror_job::read_request({{"symbol", "EURUSD"}});
    ADD_FAILURE();
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "there is no history server address in this build");
  }
  // Lifts the override of the built-in list, which the `Job` fixture does not do itself.
  paths::detail::use_compiled(std::nullopt, std::nullopt);
}

// A refusal keeps its own words when they are the known bad-index sentence, but one that carries
// an address is replaced by the general sentence. A `GaveUp` is judged by the failure inside it: a
// wrapped `Blocked` gives the blocked sentence, and a null cause the general one.
TEST(StopSentence, NamesNoAddress) {
  const struct {
    std::exception_ptr e;
    std::string said;
  } cases[] = {
      {std::make_exception_ptr(Refusal(std::string(portable::BAD_INDEX_SAID))),
       std::string(portable::BAD_INDEX_SAID)},
      {std::make_exception_ptr(Refusal("cannot reach https://secret.example")),
       std::string(mirror_job::STOPPED_SAID)},
      {std::make_exception_ptr(net::Offline()), std::string(mirror_job::OFFLINE_SAID)},
      {std::make_exception_ptr(
           net::GaveUp("giving up on https://x.example/index.json: HTTP 500",
                       std::make_exception_ptr(net::Blocked("HTTP 403 from x.example")))),
       std::string(mirror_job::BLOCKED_SAID)},
      {std::make_exception_ptr(
           net::GaveUp("giving up on https://x.example/index.json: HTTP 500", nullptr)),
       std::string(mirror_job::STOPPED_SAID)},
      {std::make_exception_ptr(std::runtime_error("odd")), std::string(mirror_job::STOPPED_SAID)},
  };
  for (const auto& c : cases) EXPECT_EQ(mirror_job::stop_sentence(c.e), c.said);
}

}  // namespace
}  // namespace tolmar
