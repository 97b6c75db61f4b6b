/*
 * Exercises the event log from both ends: rows go in through the logging calls and are read back
 * from disk, as exact bytes or as parsed rows. Each test that writes makes a TempProfile first,
 * which is where the log folder, the run marker and the reports then appear. The row counter and
 * the time of the last marker refresh live in the process and outlast a profile, so row numbers
 * are compared with each other and the marker test picks a late clock. Scrubbing and fault marks
 * are also called directly, without a file. Runs that must be killed, stopped or brought down by a
 * fault happen in a child process, which writes into the same profile.
 */
#include "app/log/log.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/trace.hpp"
#include "app/log/threads.hpp"
#include "app/profile/paths.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace log::detail {
// Declared by hand so that the tests can call these two directly. The parameter types must stay
// equal to those of the definitions, or the test program no longer links. Calls from outside start
// with a depth of 0.
json clean(const json& value, bool scrub_names, int depth);
std::string mark_of(const std::string& type, const trace::Trace& frames);
}  // namespace log::detail

namespace {
namespace fs = std::filesystem;
using test::read_file;

// Cuts at '\n' only: a '\r' stays in its line and a blank line counts as an empty string. A last
// piece without a line end is kept too, so "a\n\nb" gives "a", "" and "b", while an empty text
// gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Numbers run on from first, so filler_rows(10, 1001) ends with {"n": 1010} and can follow
// straight after filler_rows(1000, 1).
std::string filler_rows(int count, int first = 1) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "{\"n\": " + std::to_string(first + i) + "}\n";
  return out;
}

TEST(EventLog, WritesEachRowAsOneExactLine) {
  test::TempProfile profile;
  // The fourth decimal is there to be dropped: the row must show 2000000000.123.
  test::FakeClock clock(2'000'000'000.1234);
  // The data holds a line end, which must come out escaped or the row would take up two lines, and
  // 2.0, which must not shrink to 2. The accented letter is expected as raw UTF-8, not as an
  // escape.
  log::info("paths", "h\xc3\xa9llo \"quoted\"", {{"a", 1}, {"b", "x\ny"}, {"f", 2.0}});
  log::warn("chart", "no data");
  const auto lines = lines_of(read_file(log::path()));
  ASSERT_EQ(lines.size(), 2u) << read_file(log::path());
  const json first = *jsonio::parse(lines[0]);
  const std::string up = jsonio::dump(first["up"]);
  // The number and the uptime are copied from the row itself, since the test does not fix them.
  // The rest is compared byte for byte, including the order of the members and the spaces after
  // ':' and ','.
  EXPECT_EQ(lines[0], "{\"n\": " + jsonio::dump(first["n"]) + ", \"t\": 2000000000.123, \"up\": " + up +
                          ", \"src\": \"app\", \"lvl\": \"info\", \"area\": \"paths\", "
                          "\"msg\": \"h\xc3\xa9llo \\\"quoted\\\"\", \"d\": {\"a\": 1, \"b\": \"x\\ny\", \"f\": 2.0}}");
  const json second = *jsonio::parse(lines[1]);
  EXPECT_EQ(second["n"], first["n"].get<int>() + 1);
  // A row logged without data has no "d" member at all, not an empty one.
  EXPECT_FALSE(second.contains("d"));
  EXPECT_EQ(read_file(log::path()).back(), '\n');
  EXPECT_EQ(read_file(log::path()).find('\r'), std::string::npos);
}

TEST(EventLog, ALostRowStillUsesUpItsNumber) {
  test::TempProfile profile;
  log::info("a", "first");
  const long long n = test::log_rows().back()["n"];
  {
    // A data root that is a file: the logs folder cannot be made.
    test::put_file(profile.base() + "/blocked", "x");
    // Holds only until the end of this block, so the third row goes to the working profile again.
    test::ScopedEnv data("QUORVANT_DATA", profile.base() + "/blocked");
    log::info("a", "lost");
  }
  log::info("a", "third");
  const auto rows = test::log_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The lost row took n + 1. The gap is what shows a reader that a row is missing.
  EXPECT_EQ(rows.back()["n"], n + 2);
}

TEST(EventLog, RollsAtTheLimitKeepingThreeFiles) {
  test::TempProfile profile;
  const std::string current = profile.data() + "/logs/app.log";
  // One byte short of the limit: MAX_BYTES - 2 characters and a line end. The size is judged
  // before a row is added, so the next row still goes into this file and carries it past the
  // limit; only the row after that rolls.
  test::put_file(current, std::string(log::MAX_BYTES - 2, 'x') + "\n");
  log::info("a", "appended");
  EXPECT_FALSE(fs::exists(current + ".1"));
  // Past the limit, with every rolled file there: the oldest goes.
  test::put_file(current + ".1", "one\n");
  test::put_file(current + ".2", "two\n");
  test::put_file(current + ".3", "three\n");
  const std::string before = read_file(current);
  log::info("a", "starts a new file");
  // Each file moves up by one: the full log becomes .1, "one" becomes .2, "two" becomes .3, and
  // "three" is gone.
  EXPECT_EQ(read_file(current + ".1"), before);
  EXPECT_EQ(read_file(current + ".2"), "one\n");
  EXPECT_EQ(read_file(current + ".3"), "two\n");
  ASSERT_EQ(lines_of(read_file(current)).size(), 1u);
  EXPECT_FALSE(fs::exists(current + ".4"));
}

TEST(EventLog, ARowCutShortDoesNotSwallowTheNext) {
  test::TempProfile profile;
  // The second row stops in the middle and has no line end. The next write has to end that line
  // first, otherwise both rows would melt into one that does not parse.
  test::put_file(profile.data() + "/logs/app.log", "{\"n\": 1}\n{\"n\": 2, \"t\": 17");
  log::info("a", "after the power cut");
  const json rows = log::tail();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1]["msg"], "a line that would not parse");
  EXPECT_EQ(rows[2]["msg"], "after the power cut");
}

// Eight threads with 50 rows each must give 400 rows that parse. Numbers must also rise strictly
// in file order, which holds only if taking a number and writing the row happen as one step; a
// number taken before waiting for the file could land behind a higher one.
TEST(EventLog, ManyThreadsWriteWholeLinesInOrder) {
  test::TempProfile profile;
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 50; ++i) log::info("load", "row", {{"t", t}, {"i", i}});
    });
  }
  for (auto& w : writers) w.join();
  const auto rows = test::log_rows();
  ASSERT_EQ(rows.size(), 400u);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].is_object() && rows[i].contains("n")) << i;
    EXPECT_GT(rows[i]["n"].get<long long>(), rows[i - 1]["n"].get<long long>());
  }
}

TEST(EventLog, PageRowsAreCutAndScrubbedWhole) {
  test::TempProfile profile;
  const std::string key = "ABCD-EFGH-IJKL-MNOP";
  // For a row from "page", every part comes from outside: the level and the names inside the data
  // are scrubbed as well, and the area is cut from 3000 characters to MAX_FIELD.
  log::record("page", "warn " + key, std::string(3000, 'a'), "x", {{"secret " + key, 1}});
  log::record("app", "info", "area " + key, "y");
  const auto rows = test::log_rows();
  EXPECT_EQ(rows[0]["lvl"], "warn <key>");
  EXPECT_EQ(rows[0]["area"].get<std::string>().size(), log::MAX_FIELD);
  EXPECT_TRUE(rows[0]["d"].contains("secret <key>"));
  EXPECT_EQ(rows[1]["area"], "area " + key) << "the program's own areas are written as given";
}

// Each case is a whole input and the exact text expected, so a case that comes back unchanged
// matters as much as one that is masked: it pins where a pattern must not match.
TEST(Scrub, ReplacesEachShapeOfSecret) {
  struct Case {
    std::string in, out;
  };
  // Exactly 64 hex digits make a hash, in either letter case. The cases with 65 and 63 digits stay
  // as they are.
  const std::string hex(64, 'a'), HEX(64, 'F');
  // A key is at least four groups of capitals and digits, and a match takes at most eight: with
  // nine groups the last one, "-Q7R8", is left over. Some literals are split after a hex escape
  // because the escape would otherwise swallow the A to F that follow. Where two rules fit the
  // same text, as with a hash behind "?k=", the result must read <hidden>. User names may hold
  // spaces, may end the text, and may stand between doubled backslashes, as in paths inside JSON.
  const Case cases[] = {
      // Keys in groups.
      {"key ABCD-EFGH-IJKL-MNOP here", "key <key> here"},
      {"ABCD-EFGH-IJKL", "ABCD-EFGH-IJKL"},
      {"abcd-efgh-ijkl-mnop", "abcd-efgh-ijkl-mnop"},
      {"A1B2-C3D4-E5F6-G7H8-I9J0-K1L2-M3N4-O5P6-Q7R8", "<key>-Q7R8"},
      {"\xda\xa9\xd9\x84\xdb\x8c\xd8\xaf ABCD-EFGH-IJKL-MNOP \xd8\xaa\xd9\x85\xd8\xa7\xd9\x85",
       "\xda\xa9\xd9\x84\xdb\x8c\xd8\xaf <key> \xd8\xaa\xd9\x85\xd8\xa7\xd9\x85"},
      // A Persian letter right before it is a word character: no boundary.
      {"\xd8\xa8" "ABCD-EFGH-IJKL-MNOP", "\xd8\xa8" "ABCD-EFGH-IJKL-MNOP"},
      // Web tokens.
      {"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.abc-def_ghi", "Bearer <token>"},
      {"ghp_0123456789abcdefXYZ and gho_short", "<token> and gho_short"},
      {"sk-abcdefghijklmnop1", "<token>"},
      {"xsk-abcdefghijklmnop1", "xsk-abcdefghijklmnop1"},
      // 16 token characters after the opening at the least; "." and "-" count.
      {"ghp_" + std::string(16, 'a'), "<token>"},
      {"ghp_" + std::string(15, 'a'), "ghp_" + std::string(15, 'a')},
      {"t sk-" + std::string(13, 'a') + ".-x", "t <token>"},
      {"t sk-" + std::string(12, 'a') + ".-x", "t sk-" + std::string(12, 'a') + ".-x"},
      // Secret members of JSON text.
      {"{\"password\" :\n \"hunter2\", \"user\": \"me\"}", "{\"password\" :\n \"<hidden>\", \"user\": \"me\"}"},
      {"{\"Token\": \"abc\"}", "{\"Token\": \"<hidden>\"}"},
      {"{\"apikey\": \"abc\"}", "{\"apikey\": \"abc\"}"},
      {"{\"key\": 12}", "{\"key\": 12}"},
      {"{\"secret\": \"ab\\\"cd\"}", "{\"secret\": \"<hidden>\"cd\"}"},
      {"{\"token\": \"ghp_0123456789abcdefXYZ\"}", "{\"token\": \"<hidden>\"}"},
      // Hashes.
      {"sha " + hex + " end", "sha <hash> end"},
      {HEX, "<hash>"},
      {hex + "a", hex + "a"},
      {hex.substr(1), hex.substr(1)},
      {"\xd8\xb4" + hex, "\xd8\xb4" + hex},
      // Query values.
      {"/api/bars?k=s3cret&tf=H1", "/api/bars?k=<hidden>&tf=H1"},
      {"?proof=abc def", "?proof=<hidden> def"},
      {"?K=abc&xk=abc", "?K=abc&xk=abc"},
      {"k='quoted'", "k='quoted'"},
      {"?k=" + hex, "?k=<hidden>"},
      // User names in profile paths.
      {"C:\\Users\\Maryam Ahmadi\\AppData", "C:\\Users\\<user>\\AppData"},
      {"d:\\\\users\\\\sara\\\\x", "d:\\\\users\\\\<user>\\\\x"},
      {"E:/Documents and Settings/ali/x", "E:/Documents and Settings/<user>/x"},
      {"failed at C:\\Users\\reza", "failed at C:\\Users\\<user>"},
      {"open /home/maryam/.local/share/Quorvant", "open /home/<user>/.local/share/Quorvant"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const Case& c : cases) EXPECT_EQ(log::scrub(c.in), c.out) << c.in;
}

TEST(Scrub, CleansDataWithinItsBounds) {
  json numbers = json::array();
  for (int i = 0; i < 100; ++i) numbers.push_back(i);
  // Lists and objects both keep their first 40 entries.
  EXPECT_EQ(log::detail::clean(numbers, false, 0).size(), 40u);
  json members = json::object();
  for (int i = 0; i < 50; ++i) members["m" + std::to_string(i)] = i;
  const json kept = log::detail::clean(members, false, 0);
  ASSERT_EQ(kept.size(), 40u);
  EXPECT_EQ(kept.begin().key(), "m0");
  // Shows that members keep the order they were put in. Sorted by name, "m10" would come before
  // "m2" and the fortieth member would be "m44".
  EXPECT_EQ((--kept.end()).key(), "m39");
  const json text = log::detail::clean(std::string(4990, 'x') + "ABCD-EFGH-IJKL-MNOP", false, 0);
  // The text is cut to 2000 characters, well before the key begins.
  EXPECT_EQ(text.get<std::string>(), std::string(2000, 'x'));
  EXPECT_EQ(log::detail::clean(json(123456789012345LL), false, 0), json(123456789012345LL));
  // With scrub_names false the name "k" is left alone, but the value below it is still scrubbed.
  EXPECT_EQ(log::detail::clean({{"k", "?k=abc"}}, false, 0), json({{"k", "?k=<hidden>"}}));
  // A message is scrubbed whole, then cut.
  test::TempProfile profile;
  log::info("a", std::string(5000, 'y'));
  EXPECT_EQ(test::log_rows().back()["msg"].get<std::string>().size(), 2000u);
  // A hash that straddles the limit is masked, not cut into a stub the
  // scrubber no longer knows.
  const std::string hash(64, 'c');
  // The raw text is 1990 + 1 + 64 = 2055 characters, over the limit of 2000. Masked first, it is
  // 1990 + 1 + 6 = 1997 and fits whole. Cut first, nine hex digits would remain, too few to be
  // known as a hash.
  log::info("a", std::string(1990, 'y') + " " + hash);
  EXPECT_EQ(test::log_rows().back()["msg"], std::string(1990, 'y') + " <hash>");
  // A value nested too deeply loses its row, silently.
  json deep = json::array();
  // Wraps the value 200 times. The call must return normally even though the row cannot be
  // written.
  for (int i = 0; i < 200; ++i) deep = json::array({deep});
  log::info("a", "too deep", {{"v", deep}});
  EXPECT_EQ(test::log_rows_with("too deep").size(), 0u);
}

// Frames run from the outermost to the innermost, and the search goes from the inner end. The mark
// is built from the fault's type, the bare file name and the last part of the function name. It
// leaves out the line number, so the same fault keeps its mark when code above it moves.
TEST(Faults, MarkIsTheInnermostFrameOfOurOwnCode) {
  const trace::Frame lib{"/usr/include/c++/12/bits/basic_string.h", 10, "std::string::at"};
  const trace::Frame mine{"/src/app/store.cpp", 20, "tolmar::store::read_meta"};
  const trace::Frame outer{"/src/app/server.cpp", 5, "tolmar::server::handle"};
  struct Case {
    trace::Trace frames;
    const char* mark;
  };
  // In the first case the library frame is innermost but is passed over for store.cpp. With no
  // frame of our own the innermost one is used, and with no frames at all the mark ends in "?:?".
  // An "app" folder counts only in lower case, with either kind of slash, so "APP" is skipped,
  // while "QuOrVaNt" is recognised in mixed case.
  const Case cases[] = {
      {{outer, mine, lib}, "out_of_range@store.cpp:read_meta"},
      {{lib}, "out_of_range@basic_string.h:at"},
      {{}, "out_of_range@?:?"},
      {{outer, {"C:\\Program Files\\APP\\x.cpp", 1, "f"}}, "out_of_range@server.cpp:handle"},
      {{outer, {"/opt/QuOrVaNt/lib/x.cpp", 1, "g"}}, "out_of_range@x.cpp:g"},
      {{{"C:\\tool\\app\\run.py", 1, "h"}, lib}, "out_of_range@run.py:h"},
  };
  for (const Case& c : cases) EXPECT_EQ(log::detail::mark_of("out_of_range", c.frames), c.mark);
}

TEST(Faults, AFaultRowCarriesItsMarkAndStack) {
  test::TempProfile profile;
  std::exception_ptr fault;
  try {
    paths::write_aside(profile.base() + "/no/such/folder/f.json", "x");
  } catch (...) {
    // The pointer keeps the fault alive after the handler ends, so it can be reported more than
    // once below.
    fault = std::current_exception();
  }
  // The returned mark is the same one the row carries under "d", where the caller's own members
  // follow after "mark" and "stack".
  const std::string mark = log::blew_up("api", fault, {{"method", "POST"}, {"path", "/api/x"}});
  EXPECT_EQ(mark, "FileNotFoundError@files.cpp:open");
  const json row = test::log_rows().back();
  EXPECT_EQ(row["lvl"], "error");
  EXPECT_EQ(row["area"], "api");
  EXPECT_EQ(row["msg"], "FileNotFoundError: cannot open the file");
  std::vector<std::string> names;
  for (auto it = row["d"].begin(); it != row["d"].end(); ++it) names.push_back(it.key());
  EXPECT_EQ(names, (std::vector<std::string>{"mark", "stack", "method", "path"}));
  const std::string stack = row["d"]["stack"];
  EXPECT_EQ(stack.rfind("Traceback (most recent call last):\n", 0), 0u) << stack;
  EXPECT_NE(stack.find("files.cpp\", line "), std::string::npos) << stack;
  EXPECT_TRUE(stack.ends_with("FileNotFoundError: cannot open the file\n")) << stack;

  // A fault without text, and the names a fault row keeps for itself.
  const std::string bare = log::blew_up("api", std::make_exception_ptr(std::runtime_error("")));
  // This fault was never thrown, so only the type in front of the '@' is checked, not the place.
  EXPECT_TRUE(bare.starts_with("runtime_error@")) << bare;
  EXPECT_EQ(test::log_rows().back()["msg"], "runtime_error: ");
  // A caller may not pass a member named "stack": it would clash with the row's own, so the call
  // throws.
  EXPECT_THROW(log::blew_up("api", fault, {{"stack", 1}}), Error);
}

TEST(Faults, AThreadThatFallsOverIsWrittenDown) {
  test::TempProfile profile;
  {
    // The row is read right after this block, so the test depends on the end of the block waiting
    // for the thread. A Refusal is written under the name ValueError.
    auto worker = threads::start("fault-reports", [](std::stop_token) { throw Refusal("no reports today"); });
  }
  const auto rows = test::log_rows_with("ValueError: no reports today");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["area"], "thread");
  EXPECT_EQ(rows[0]["d"]["thread"], "fault-reports");
  EXPECT_TRUE(rows[0]["d"]["mark"].get<std::string>().starts_with("ValueError@"))
      << rows[0]["d"]["mark"];
}

TEST(RunMarker, RowsRefreshItAtMostEveryTwentySeconds) {
  test::TempProfile profile;
  // Later than any clock of the other tests: the last refresh asked for in
  // this process lies more than twenty seconds before it.
  test::FakeClock clock(3'000'000'000.0);
  const std::string marker = profile.data() + "/logs/running.json";
  log::info("a", "first");
  ASSERT_TRUE(fs::exists(marker));
  const json written = *jsonio::parse(read_file(marker));
  EXPECT_EQ(written["pid"], ::getpid());
  EXPECT_EQ(written["seen"], 3000000000.0);
  EXPECT_EQ(read_file(marker).find('\n'), std::string::npos);
  // Deleting the marker makes a refresh visible: it is back only if a row wrote it anew. At 19
  // seconds it must stay away, and at 19 + 2 = 21 it must return.
  fs::remove(marker);
  clock.advance(19);
  log::info("a", "within the twenty seconds");
  EXPECT_FALSE(fs::exists(marker));
  clock.advance(2);
  log::info("a", "after them");
  EXPECT_TRUE(fs::exists(marker));
}

TEST(ReadingBack, TailReadsAcrossRolledFiles) {
  test::TempProfile profile;
  const std::string current = profile.data() + "/logs/app.log";
  test::put_file(current + ".1", filler_rows(1000, 1));
  test::put_file(current, filler_rows(10, 1001));
  // The current file gives only 10 rows, so 390 come from the end of the rolled one: 611 to 1000,
  // then 1001 to 1010, oldest first.
  const json rows = log::tail(400);
  ASSERT_EQ(rows.size(), 400u);
  EXPECT_EQ(rows[0]["n"], 611);
  EXPECT_EQ(rows[389]["n"], 1000);
  EXPECT_EQ(rows[399]["n"], 1010);
  // Blank lines, stray characters, bare values, CR LF and non-finite numbers.
  test::put_file(current + ".1", "");
  // Blank lines are skipped, which leaves four rows. "}" and the stray byte turn into warnings
  // that stand in their place, and a bare 42 is passed on as it is. NaN and -Infinity become null,
  // but the string "NaN" is untouched.
  test::put_file(current, "\n  \r\n}\r\n42\r\n{\"v\": NaN, \"w\": -Infinity, \"s\": \"NaN\"}\n\xff\n");
  const json mixed = log::tail(400);
  ASSERT_EQ(mixed.size(), 4u);
  EXPECT_EQ(mixed[0], json({{"lvl", "warn"}, {"area", "log"}, {"msg", "a line that would not parse"}}));
  EXPECT_EQ(mixed[1], 42);
  EXPECT_EQ(mixed[2], json({{"v", nullptr}, {"w", nullptr}, {"s", "NaN"}}));
  EXPECT_EQ(mixed[3]["msg"], "a line that would not parse");
  EXPECT_EQ(log::tail(1).size(), 1u);
}

TEST(ReadingBack, ReportsAreScrubbedAndNamedByTheSecond) {
  test::TempProfile profile;
  test::FakeClock clock(2'000'000'000.0);
  // The report's name uses local time. The zone has to be set before tzset() reads it, and without
  // both the expected name would depend on the machine.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  const std::string first = log::write_report("one");
  const std::string path = log::write_report("{\"password\": \"x\"}\r\nline two\n");
  // Two reports within one second share a name, and the later one replaces the earlier. Each still
  // leaves its own row in the log.
  EXPECT_EQ(first, path);
  EXPECT_EQ(fs::path(path).filename(), "report-20330518-033320.txt");
  // Scrubbed, but with its line ends untouched: the CR LF and the LF both survive.
  EXPECT_EQ(read_file(path), "{\"password\": \"<hidden>\"}\r\nline two\n");
  const auto rows = test::log_rows_with("a report was written");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["d"]["file"], "report-20330518-033320.txt");
}

TEST(ReadingBack, WipeDeletesOnlyTheLogFiles) {
  test::TempProfile profile;
  const std::string logs = profile.data() + "/logs";
  for (const char* name : {"app.log", "app.log.1", "app.log.2", "app.log.3", "running.json",
                           "report-20260101-000000.txt", "sent.json"}) {
    test::put_file(logs + "/" + name, "x\n");
  }
  // Returns how many files were deleted: the current log and its three rolled files. The marker,
  // the reports and sent.json stay.
  EXPECT_EQ(log::wipe(), 4);
  EXPECT_EQ(test::list_folder(logs),
            (std::vector<std::string>{"report-20260101-000000.txt", "running.json", "sent.json"}));
  // Wiping must not log a row of its own, since that would create app.log again and this would
  // return 1.
  EXPECT_EQ(log::wipe(), 0);
}

// ---- A run of its own ----

using test::ReadyChild;
using test::wait_child;

// The word tells the child how to go on after its start: "wait" for a signal, "exit" at once,
// "throw" from main, or "thread" for a worker that fails. The TempProfile has to exist before this
// call for the child to write into it.
ReadyChild start_child(const char* how) { return test::start_child(TOLMAR_LOG_CHILD, {how}); }

TEST(RunMarker, AKilledRunIsNoticedByTheNextStart) {
  test::TempProfile profile;
  const std::string marker = profile.data() + "/logs/running.json";
  const ReadyChild killed = start_child("wait");
  ::kill(killed.pid, SIGKILL);
  const int status = wait_child(killed);
  EXPECT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(fs::exists(marker));
  // SIGKILL cannot be caught, so the child had no chance to remove its marker. What it left is
  // read now, because the next start reads it, reports it and removes its own on closing.
  const json left = *jsonio::parse(read_file(marker));
  EXPECT_EQ(left["pid"], killed.pid);

  const ReadyChild next = start_child("exit");
  EXPECT_EQ(wait_child(next), 0);
  EXPECT_FALSE(fs::exists(marker));
  const auto warned = test::log_rows_with(
      "the run before this one did not close; it was killed, frozen or the machine went off");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["d"]["was_pid"], killed.pid);
  // The warning takes its figures from the marker: how long the run had been up and when it was
  // last seen, not when it really ended.
  EXPECT_EQ(warned[0]["d"]["ran_for"], left["up"]);
  EXPECT_EQ(warned[0]["d"]["last_seen"], left["seen"]);
  EXPECT_EQ(warned[0]["d"]["mark"], "DidNotClose@run:0");
  // The warning follows that run's own start row.
  const auto rows = test::log_rows();
  const auto starts = test::log_rows_with("the application started");
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[1]["d"]["pid"], next.pid);
  EXPECT_EQ(starts[1]["d"]["frozen"], false);
  EXPECT_EQ(rows.back()["msg"], "the application closed");
}

TEST(RunMarker, AStopSignalClosesTheRunCleanly) {
  test::TempProfile profile;
  const ReadyChild stopped = start_child("wait");
  ::kill(stopped.pid, SIGTERM);
  const int status = wait_child(stopped);
  // Checked first because WEXITSTATUS means something only for a child that exited by itself. An
  // unhandled SIGTERM would end it as signalled instead.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(profile.data() + "/logs/running.json"));
  EXPECT_EQ(test::log_rows_with("the application closed").size(), 2u);

  const ReadyChild next = start_child("exit");
  EXPECT_EQ(wait_child(next), 0);
  // With the marker gone, the next start has nothing to report.
  EXPECT_TRUE(test::log_rows_with(
                  "the run before this one did not close; it was killed, frozen or the machine went off")
                  .empty());
}

TEST(RunMarker, FaultsNobodyCaughtAreWrittenDown) {
  test::TempProfile profile;
  const ReadyChild thrower = start_child("throw");
  const int status = wait_child(thrower);
  // The fault is written down on the way out, but the process still dies by a signal instead of
  // exiting normally.
  EXPECT_TRUE(WIFSIGNALED(status)) << "the runtime's own handling still ends the run";
  const auto rows = test::log_rows_with("runtime_error: nobody caught this");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["area"], "uncaught");
  EXPECT_EQ(rows[0]["d"]["mark"], "runtime_error@log_child.cpp:main");
  // The marker goes even though the run crashed: the fault has its own row, so the next start need
  // not also report a run that did not close.
  EXPECT_FALSE(fs::exists(profile.data() + "/logs/running.json"));

  const ReadyChild worker = start_child("thread");
  // Unlike a fault in main, one in a worker thread is recorded under "thread" and the run goes on
  // to a normal exit.
  EXPECT_EQ(wait_child(worker), 0);
  const auto fell = test::log_rows_with("logic_error: the worker fell over");
  ASSERT_EQ(fell.size(), 1u);
  EXPECT_EQ(fell[0]["area"], "thread");
  EXPECT_EQ(fell[0]["d"]["thread"], "fault-reports");
}

}  // namespace
}  // namespace tolmar
