// The documents under load: threads and a second process writing one
// document at once, readers meanwhile, and a writer killed before its rename.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <thread>

#include "app/profile/documents.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// Puts documents::write under contention three ways: four threads in one process, this process
// against a child, and a child that ends partway through a write. In the first two a Reader polls
// the same document until finish(), so a torn file shows as a broken read. The competing writers
// use distinct names, so a lost update shows as a missing entry.
std::string doc_path(const std::string& kind) { return paths::profile_root() + "/" + kind + ".json"; }

using test::ReadyChild;
using test::wait_child;

ReadyChild start_child(const std::vector<std::string>& args) { return test::start_child(TOLMAR_PROFILE_CHILD, args); }

// Reads the document over and over until told to stop; counts the reads
// that did not come back whole.
class Reader {
 public:
  explicit Reader(std::string kind)
      : thread_([this, kind = std::move(kind)] {
          while (!stop_) {
            try {
              if (!documents::read(kind).is_object()) ++broken_;
            } catch (...) {
              ++broken_;
            }
            ++reads_;
          }
        }) {}
  // Must be called once before the Reader is destroyed, since destroying a joinable std::thread
  // ends the program. The join comes first so that the last read is counted.
  int finish() {
    stop_ = true;
    thread_.join();
    return broken_;
  }
  int reads() const { return reads_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> broken_{0}, reads_{0};
  // Has to stay the last member: the thread starts while it is being initialized and uses the flag
  // and both counters at once.
  std::thread thread_;
};

TEST(DocumentsTogether, ThreadsWritingOneDocumentKeepEveryEntry) {
  test::TempProfile profile;
  Reader reader("diary");
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        json value = json::object();
        // Names run from t0-0 to t3-24 and each write sends just one, so all 100 are there at the
        // end only if every write merged with what was already stored.
        value["t" + std::to_string(t) + "-" + std::to_string(i)] = {{"n", i}, {"ed", 1}};
        documents::write("diary", value);
      }
    });
  }
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(reader.finish(), 0);
  EXPECT_GT(reader.reads(), 0);
  EXPECT_EQ(documents::read("diary").size(), 100u);
}

TEST(DocumentsTogether, TwoProcessesWritingOneDocumentKeepEveryEntry) {
  test::TempProfile profile;
  documents::write("drawings", json::object());
  Reader reader("drawings");
  const ReadyChild child = start_child({"write", "drawings", "child-", "40"});
  for (int i = 0; i < 40; ++i) {
    json value = json::object();
    value["here-" + std::to_string(i)] = {{"items", json::array()}, {"ed", 1}};
    documents::write("drawings", value);
  }
  const int status = wait_child(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(reader.finish(), 0);
  const json kept = documents::read("drawings");
  EXPECT_EQ(kept.size(), 80u);
  EXPECT_TRUE(kept.contains("child-39") && kept.contains("here-39"));
}

TEST(DocumentsTogether, AWriterKilledBeforeItsRenameLeavesTheOldDocument) {
  test::TempProfile profile;
  test::FakeClock clock;
  documents::write("reviews", jsonio::parse(R"({"r": {"t": "kept", "at": 1}})").value());
  const std::string before = test::read_file(doc_path("reviews"));
  const int status = wait_child(start_child({"die", "reviews"}));
  // This is exit status 9, not signal 9, for which WIFEXITED would be false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  EXPECT_EQ(test::read_file(doc_path("reviews")), before);
  // Its temporary file stays behind, and is never read.
  int temporaries = 0;
  for (const std::string& name : test::list_folder(paths::profile_root())) temporaries += name.ends_with(".tmp");
  EXPECT_EQ(temporaries, 1);
  // The count of 2 is r from the first write and s from this one: the leftover file neither blocks
  // a later write nor adds to it.
  EXPECT_EQ(documents::write("reviews", json{{"s", {{"ed", 1}}}})["kept"], 2);
  EXPECT_EQ(documents::read("reviews")["r"]["t"], "kept");
}

}  // namespace
}  // namespace tolmar
