// The saved runs over real sockets on a temporary data root: the name
// mapping and every refusal of a save, opening and deleting by name, the
// list and the journal with the files that are not runs, and the writes
// that must leave a whole file however they end.
#include "app/sessions/sessionfiles.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/profile/paths.hpp"
#include "tests/support/routed.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// Makes names whose letters and bytes differ: 80 copies of a three-byte letter are 80 letters but
// 240 bytes. A count of zero gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A name as a JSON text.
std::string quoted(const std::string& name) { return jsonio::dump(json(name)); }

// Every test gets a fresh fixture, so each starts on its own profile with no runs saved. Requests
// go through the server; the folder is then read directly, which lets a test compare the answer
// with what is really on disk.
class SavedRuns : public ::testing::Test {
 protected:
  // Hands back the raw answer whatever its status, so refusals can be compared byte for byte.
  test::Answer ask(const std::string& method, const std::string& target,
                   const std::string& body = "") {
    return srv.ask(method, target, body);
  }
  // For requests that must succeed. A status other than 200 is reported but does not stop the
  // test, and a body that does not parse comes back as JSON null.
  json asked(const std::string& method, const std::string& target, const std::string& body = "") {
    const test::Answer a = ask(method, target, body);
    EXPECT_EQ(a.status, 200) << method << " " << target << " " << a.body;
    return jsonio::parse(a.body).value_or(json());
  }
  // Both arguments are pasted into the body as JSON text, not as plain strings. A plain name must
  // therefore go through quoted() first, while a row may pass null as the name or [1] as the data.
  test::Answer save(const std::string& name, const std::string& data = R"({"symbol": "EURUSD"})") {
    return ask("POST", "/api/sessions", R"({"name": )" + name + R"(, "data": )" + data + "}");
  }
  std::string dir() const { return paths::sessions_dir(); }
  // Tests compare this whole list, so a leftover temporary file fails them just as a missing run
  // does.
  std::vector<std::string> files() const { return test::list_folder(dir()); }

  // Declared before the server on purpose: members are built in this order and destroyed in
  // reverse, so the data root is there before the server starts and outlives it.
  test::TempProfile profile;
  test::RoutedServer srv;
};

// These are whole bodies, including the space after the colon, because the tests compare the text
// and not the parsed JSON.
const std::string NEEDS = R"({"error": "a session needs a name"})";
const std::string TOO_LONG = R"({"error": "That name is too long. Keep it under 80 letters."})";
const std::string DEVICE =
    R"({"error": "This system keeps that name for itself. Give the run another name."})";
const std::string UNREADABLE = R"({"error": "That was not readable."})";

TEST_F(SavedRuns, ASaveMapsTheNameOrRefusesItInTheUsersWords) {
  const std::string persian =
      "\xd9\x85\xd8\xb9\xd8\xa7\xd9\x85\xd9\x84\xd9\x87 \xdb\xb1";  // a word and a Persian one
  // With ".json" the file name comes to 245 bytes, so a name at the full 80 letters still fits
  // when its letters take three bytes.
  const std::string three_byte = repeat("\xe0\xa4\x95", 80);        // 80 letters, 240 bytes
  // Used to reach the byte limit while far below the letter limit: with "abcde" it is 65 letters
  // and 240 + 5 + 5 = 250 bytes, with "abcdef" 66 letters and 251 bytes. The second is refused
  // with the same words as a name of 81 letters.
  const std::string four_byte = repeat("\xf0\xa0\x80\x80", 60);     // 60 letters, 240 bytes
  struct Row {
    std::string name;  // as JSON
    std::string data;
    int status;
    std::string answer;
    // Empty for a save that must be refused; the file check is then skipped and the row is left
    // out of the count at the end.
    std::string file;  // the file the save wrote
  };
  // Signs such as "/", ":" and "!" are dropped and not replaced, and only the outer spaces are
  // trimmed, so "Gold / 1h" keeps two spaces in the middle. The device check works on the mapped
  // name without regard to case: "nul." loses its dot and is refused, while "COM10" and "CONSOLE"
  // merely begin like device names and pass.
  const Row rows[] = {
      {quoted("EURUSD 2024-03-05"), "{}", 200, R"({"ok": true, "name": "EURUSD 2024-03-05"})",
       "EURUSD 2024-03-05.json"},
      {quoted("a/b:c"), "{}", 200, R"({"ok": true, "name": "abc"})", "abc.json"},
      {quoted("  My run! "), "{}", 200, R"({"ok": true, "name": "My run"})", "My run.json"},
      {quoted("Gold / 1h"), "{}", 200, R"({"ok": true, "name": "Gold  1h"})", "Gold  1h.json"},
      {quoted(persian), "{}", 200, R"({"ok": true, "name": )" + jsonio::dump(json(persian)) + "}",
       persian + ".json"},
      {quoted("COM\xc2\xb2x"), "{}", 200, R"({"ok": true, "name": "COM\u00b2x"})",
       "COM\xc2\xb2x.json"},
      {quoted("COM10"), "{}", 200, R"({"ok": true, "name": "COM10"})", "COM10.json"},
      {quoted("CONSOLE"), "{}", 200, R"({"ok": true, "name": "CONSOLE"})", "CONSOLE.json"},
      {quoted(std::string(80, 'a')), "{}", 200,
       R"({"ok": true, "name": ")" + std::string(80, 'a') + "\"}", std::string(80, 'a') + ".json"},
      // 245 bytes of file name: this system takes it, and the safe writer's
      // temporary name is cut to fit beside it.
      {quoted(three_byte), "{}", 200,
       R"({"ok": true, "name": )" + jsonio::dump(json(three_byte)) + "}", three_byte + ".json"},
      // A file name of exactly 250 bytes, then one of 251.
      {quoted(four_byte + "abcde"), "{}", 200,
       R"({"ok": true, "name": )" + jsonio::dump(json(four_byte + "abcde")) + "}",
       four_byte + "abcde.json"},
      {quoted(four_byte + "abcdef"), "{}", 400, TOO_LONG, ""},
      {quoted(repeat("\xf0\xa0\x80\x80", 80)), "{}", 400, TOO_LONG, ""},
      {quoted(std::string(81, 'a')), "{}", 400, TOO_LONG, ""},
      {quoted("..."), "{}", 400, NEEDS, ""},
      {quoted(" . . "), "{}", 400, NEEDS, ""},
      {quoted("/"), "{}", 400, NEEDS, ""},
      {quoted(""), "{}", 400, NEEDS, ""},
      {"null", "{}", 400, NEEDS, ""},
      {quoted("con"), "{}", 400, DEVICE, ""},
      {quoted("Lpt1"), "{}", 400, DEVICE, ""},
      {quoted("Com1"), "{}", 400, DEVICE, ""},
      {quoted("COM\xc2\xb2"), "{}", 400, DEVICE, ""},
      {quoted("lpt\xc2\xb3"), "{}", 400, DEVICE, ""},
      {quoted("nul."), "{}", 400, DEVICE, ""},
      {quoted("listed"), "[1]", 400, UNREADABLE, ""},
      {quoted("numbered"), "5", 400, UNREADABLE, ""},
      {quoted("nothing"), "null", 400, UNREADABLE, ""},
  };
  // All rows save into the same folder, so what earlier rows wrote stays there while later ones
  // are refused.
  for (const Row& r : rows) {
    const test::Answer a = save(r.name, r.data);
    EXPECT_EQ(a.status, r.status) << r.name;
    EXPECT_EQ(a.body, r.answer) << r.name;
    if (!r.file.empty()) {
      EXPECT_EQ(test::read_file(dir() + "/" + r.file), "{}") << r.name;
    }
    // The folder is made before the name is looked at.
    EXPECT_TRUE(fs::is_directory(dir())) << r.name;
  }
  // Only the saves that were answered 200 left a file, and no temporary one.
  std::size_t written = 0;
  // The expected number is taken from the table itself. This holds only while each accepted row
  // maps to a file of its own; two names that mapped to one file, or differed only by case, would
  // make the count too high.
  for (const Row& r : rows) written += r.file.empty() ? 0 : 1;
  EXPECT_EQ(files().size(), written);
  for (const std::string& name : files()) EXPECT_TRUE(name.ends_with(".json")) << name;

  // A body that is JSON but not an object is refused before anything else.
  const test::Answer list_body = ask("POST", "/api/sessions", R"([{"name": "x"}])");
  // The list holds an object with a good name, which shows that the reader does not look inside a
  // list for something to save.
  EXPECT_EQ(list_body.status, 400);
  EXPECT_EQ(list_body.body, UNREADABLE);
}

// Follows two runs through their life: saved under a mapped name, listed, opened, then one of them
// deleted. The name in an address goes through the same mapping as the name in a save, so both
// spellings reach the same file.
TEST_F(SavedRuns, ARunIsListedOpenedAndDeletedUnderItsMappedName) {
  const std::string run =
      R"({"symbol": "EURUSD", "tf": "M15", "now": 1709600000, "account": {"time": 1709600000, "closed": []}, "x": "\u00e9"})";
  EXPECT_EQ(save(quoted("My run!"), run).body, R"({"ok": true, "name": "My run"})");
  EXPECT_EQ(test::read_file(dir() + "/My run.json"), run) << "kept on one line, escaped to ASCII";
  // A save without data keeps an empty run.
  EXPECT_EQ(ask("POST", "/api/sessions", R"({"name": "a/b"})").body,
            R"({"ok": true, "name": "ab"})");

  const json list = asked("GET", "/api/sessions");
  // Asserted and not just expected, since the loop below would pass without checking anything on
  // an empty list.
  ASSERT_EQ(list["sessions"].size(), 2u);
  EXPECT_EQ(list["unreadable"], 0);
  // Rows are picked by name because the two saves come so close together that their order in the
  // list is not what is tested here.
  for (const json& row : list["sessions"]) {
    if (row["name"] == "ab") {
      // The run is an empty object: a missing symbol is shown as "?", a missing time as null, and
      // the two bytes are the "{}" in the file.
      EXPECT_EQ(row["symbol"], "?");
      EXPECT_TRUE(row["time"].is_null());
      EXPECT_EQ(row["trades"], 0);
      EXPECT_EQ(row["bytes"], 2);
    } else {
      EXPECT_EQ(row["name"], "My run");
      EXPECT_EQ(row["symbol"], "EURUSD");
      // The run carries this same number both in "now" and in the account's "time", so the check
      // holds whichever of the two the list reads.
      EXPECT_EQ(row["time"], 1709600000);
      EXPECT_EQ(row["bytes"], run.size());
      // Only the type is checked, as the value depends on when the test runs.
      EXPECT_TRUE(row["saved"].is_number_float());
    }
  }

  EXPECT_EQ(ask("GET", "/api/sessions/My%20run").body, run);
  // %2F is decoded to a slash inside the name and not taken as a path separator; the mapping then
  // drops it, so "a/b" opens "ab".
  EXPECT_EQ(ask("GET", "/api/sessions/a%2Fb").body, "{}");
  EXPECT_EQ(ask("GET", "/api/sessions/AB").body, "{}") << "names are compared without case";
  struct Row {
    const char* method;
    const char* target;
    int status;
    std::string answer;
  };
  // The order of the rows matters. A POST with a name in the address deletes: the first one on "My
  // run" answers true, after which opening it gives 404 and deleting it again answers false with
  // status 200. Names that map to nothing, like "%21%21" for "!!", are refused with 400 before any
  // file is looked for.
  const Row rows[] = {
      {"GET", "/api/sessions/", 400, NEEDS},
      {"POST", "/api/sessions/", 400, NEEDS},
      {"GET", "/api/sessions/%21%21", 400, NEEDS},
      {"GET", "/api/sessions/Never%20saved", 404, R"({"error": "not found"})"},
      {"POST", "/api/sessions/Never%20saved", 200, R"({"ok": false})"},
      {"POST", "/api/sessions/My%20run", 200, R"({"ok": true})"},
      {"GET", "/api/sessions/My%20run", 404, R"({"error": "not found"})"},
      {"POST", "/api/sessions/My%20run", 200, R"({"ok": false})"},
  };
  for (const Row& r : rows) {
    const test::Answer a = ask(r.method, r.target);
    EXPECT_EQ(a.status, r.status) << r.method << " " << r.target;
    EXPECT_EQ(a.body, r.answer) << r.method << " " << r.target;
  }
  // Deleting "My run" left the other run alone.
  EXPECT_EQ(files(), std::vector<std::string>{"ab.json"});
}

// The write times are set by hand, since saves made within moments of each other could not show
// the order reliably.
TEST_F(SavedRuns, TheListComesNewestFirst) {
  // Saved in one order, last written in another: the list follows the
  // time each file was last written, never the names or the save order.
  for (const char* name : {"b", "c", "a"}) ASSERT_EQ(save(quoted(name)).status, 200);
  // Run b is 300 seconds newer than a, and c is 100000 seconds older than a. The expected order b,
  // a, c differs from the order by name and from the order of saving, b, c, a.
  const std::pair<const char*, long> written[] = {
      {"a", 1709600000}, {"b", 1709600300}, {"c", 1709500000}};
  for (const auto& [name, at] : written) {
    // The call takes the access time first and the modification time second; both get the same
    // value.
    const timespec times[2] = {{at, 0}, {at, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir() + "/" + name + ".json").c_str(), times, 0), 0);
  }
  // Asks the server again at each call, so the second use sees the list as it is after the new
  // save.
  const auto names = [&] {
    std::vector<std::string> out;
    const json list = asked("GET", "/api/sessions");
    for (const json& row : list["sessions"]) out.push_back(row["name"]);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"b", "a", "c"}));
  // Saved again, the oldest comes first.
  ASSERT_EQ(save(quoted("c")).status, 200);
  // The new save stamps c with the present time, far later than the two stamps set above, while b
  // and a keep theirs.
  EXPECT_EQ(names(), (std::vector<std::string>{"c", "b", "a"}));
}

// A data root without a sessions folder is the normal state before the first save. Lists come back
// empty, opening gives 404 and deleting answers false, none of them an error about a missing
// folder.
TEST_F(SavedRuns, ReadsBeforeAnySaveAnswerNothingAndMakeNoFolder) {
  EXPECT_EQ(ask("GET", "/api/sessions").body, R"({"sessions": [], "unreadable": 0})");
  EXPECT_EQ(ask("GET", "/api/journal").body,
            R"({"trades": [], "orders": [], "sessions": 0, "unreadable": 0})");
  // The journal answers a POST just as it answers a GET.
  EXPECT_EQ(ask("POST", "/api/journal").body,
            R"({"trades": [], "orders": [], "sessions": 0, "unreadable": 0})");
  EXPECT_EQ(ask("GET", "/api/sessions/x").status, 404);
  EXPECT_EQ(ask("POST", "/api/sessions/x").body, R"({"ok": false})");
  // Checked last so that it covers every request above: only a save may create the folder.
  EXPECT_FALSE(fs::exists(dir()));
}

// Two names that are equal after case folding must reach one file, otherwise a system that ignores
// case in file names would treat the runs differently from one that does not.
TEST_F(SavedRuns, NamesThatDifferOnlyByCaseAreOneRun) {
  // The answer repeats the name as it was mapped for this save, so the second one says "run a"
  // although the file and the list go on saying "Run A".
  EXPECT_EQ(save(quoted("Run A"), R"({"symbol": "A"})").body, R"({"ok": true, "name": "Run A"})");
  EXPECT_EQ(save(quoted("run a"), R"({"symbol": "B"})").body, R"({"ok": true, "name": "run a"})");
  // The file keeps the name it was first saved under; the second save replaced it.
  EXPECT_EQ(files(), std::vector<std::string>{"Run A.json"});
  const json list = asked("GET", "/api/sessions");
  ASSERT_EQ(list["sessions"].size(), 1u);
  EXPECT_EQ(list["sessions"][0]["name"], "Run A");
  EXPECT_EQ(list["sessions"][0]["symbol"], "B");
  // Folding is Unicode's, not ASCII's: "STRASSE" finds "Straße".
  save(quoted("Stra\xc3\x9f"
              "e"),
       "{}");
  // The sharp s folds to "ss", so both spellings fold to "strasse". The name saved above is split
  // into two literals because "e" is a hex digit and would otherwise be read as part of the \x9f
  // escape.
  EXPECT_EQ(ask("GET", "/api/sessions/STRASSE").body, "{}");
  // Deleting finds the file by the same folding as opening; an exact match on the name would leave
  // it behind.
  EXPECT_EQ(ask("POST", "/api/sessions/STRASSE").body, R"({"ok": true})");
  EXPECT_EQ(files(), std::vector<std::string>{"Run A.json"});
}

// The list and the journal must agree on what a run is: one bad file may neither stop the reading
// nor hide the good runs, and each is counted by both.
TEST_F(SavedRuns, FilesThatAreNotRunsAreSkippedCountedAndLogged) {
  const std::string good =
      R"({"symbol": "EURUSD", "account": {"closed": [{"ticket": 1, "closeTime": 5}], "settings": {"balance": 500}}})";
  // The six files after this one each fail in their own way: a list at the top, text that is not
  // JSON, closed trades that are numbers, settings that are a list, an account that is a number,
  // and a lone \xe9 byte that is not valid UTF-8.
  test::put_file(dir() + "/good.json", good);
  test::put_file(dir() + "/list.json", "[]");
  test::put_file(dir() + "/text.json", "not json");
  test::put_file(dir() + "/numbers.json", R"({"account": {"closed": [1, 2]}})");
  test::put_file(dir() + "/settings.json", R"({"account": {"settings": [1]}})");
  test::put_file(dir() + "/account.json", R"({"account": 3})");
  test::put_file(dir() + "/latin1.json", "{\"symbol\": \"\xe9\"}");
  test::put_file(dir() + "/notes.txt", "[]");  // not a run file at all

  const json list = asked("GET", "/api/sessions");
  ASSERT_EQ(list["sessions"].size(), 1u);
  EXPECT_EQ(list["sessions"][0]["name"], "good");
  // The six bad .json files; notes.txt is passed over without being counted, since its ending
  // already says it is no run.
  EXPECT_EQ(list["unreadable"], 6);
  const json journal = asked("GET", "/api/journal");
  EXPECT_EQ(journal["sessions"], 1);
  EXPECT_EQ(journal["unreadable"], 6);
  ASSERT_EQ(journal["trades"].size(), 1u);
  EXPECT_EQ(journal["trades"][0]["session"], "good");

  // Logged once per reading, by file name.
  const std::vector<json> warned =
      test::log_rows_with("a saved run could not be read; it was skipped");
  // Six bad files times two readings, one for the list and one for the journal. These rows are
  // taken before the openings below, so only those two requests are counted.
  EXPECT_EQ(warned.size(), 12u);
  // A set folds the two warnings about each file into one entry, leaving the six names whatever
  // order they were logged in.
  std::set<std::string> named;
  for (const json& row : warned) {
    EXPECT_EQ(row.value("lvl", ""), "warn");
    EXPECT_EQ(row.value("area", ""), "sessions");
    // The defaults let a row without these fields give an empty name, which then fails the
    // comparison below instead of throwing here.
    named.insert(row.value("d", json::object()).value("file", ""));
  }
  EXPECT_EQ(named, (std::set<std::string>{"list.json", "text.json", "numbers.json", "settings.json",
                                          "account.json", "latin1.json"}));

  // Opening answers a file as it is, run or not; one that is not JSON is refused.
  EXPECT_EQ(ask("GET", "/api/sessions/list").body, "[]");
  EXPECT_EQ(ask("GET", "/api/sessions/numbers").body, R"({"account": {"closed": [1, 2]}})");
  const test::Answer text = ask("GET", "/api/sessions/text");
  EXPECT_EQ(text.status, 400);
  // Only this part of the message is checked, because the rest comes from the JSON library and
  // tells the position of the fault.
  EXPECT_NE(text.body.find("parse error"), std::string::npos) << text.body;
  EXPECT_EQ(ask("GET", "/api/sessions/latin1").status, 400);
}

// A save must not destroy something it cannot read as a run. The old file is renamed with the time
// as its ending, and only then does the new run take its place.
TEST_F(SavedRuns, ASaveOverAFileThatIsNotARunKeepsItAside) {
  // The clock is fixed because its seconds become part of the kept file's name: 1700000000 gives
  // ".bad-1700000000".
  test::FakeClock clock(1'700'000'000.0);
  // Saved below as "kept", so the file is found without regard to case and both the run and the
  // copy keep the capital K.
  test::put_file(dir() + "/Kept.json", "not a run");
  EXPECT_EQ(save(quoted("kept"), R"({"symbol": "GBPUSD"})").body,
            R"({"ok": true, "name": "kept"})");
  EXPECT_EQ(files(), (std::vector<std::string>{"Kept.json", "Kept.json.bad-1700000000"}));
  EXPECT_EQ(test::read_file(dir() + "/Kept.json.bad-1700000000"), "not a run");
  EXPECT_EQ(test::read_file(dir() + "/Kept.json"), R"({"symbol": "GBPUSD"})");
  // The kept file is neither listed nor counted; a second one at the same
  // second gets a name of its own.
  EXPECT_EQ(asked("GET", "/api/sessions")["unreadable"], 0);
  // Valid JSON but a list, so it is set aside just like the text before it. The clock has not
  // moved, and the name already taken forces the ending "-1"; without it the first kept file would
  // be overwritten.
  test::put_file(dir() + "/Kept.json", "[]");
  save(quoted("Kept"));
  EXPECT_EQ(files(), (std::vector<std::string>{"Kept.json", "Kept.json.bad-1700000000",
                                               "Kept.json.bad-1700000000-1"}));
  // A run already there is simply replaced.
  save(quoted("Kept"), R"({"symbol": "USDJPY"})");
  // Still three files: what this save replaced was a readable run, so no further copy was kept.
  EXPECT_EQ(files().size(), 3u);

  // The kept-aside name of a long file name fits beside it.
  const std::string longest = repeat("\xe0\xa4\x95", 80);
  // This file name is 245 bytes long, and ".bad-1700000000" would add 15 more. The resulting 260
  // bytes are more than the 255 that common Linux file systems allow, so the name has to be
  // shortened before the rename.
  test::put_file(dir() + "/" + longest + ".json", "[]");
  EXPECT_EQ(save(quoted(longest)).status, 200);
  std::size_t kept_long = 0;
  for (const std::string& name : files()) {
    EXPECT_LE(name.size(), paths::NAME_BYTES) << name;
    // Only the first 70 of the 80 letters are looked for, as the end of the name is what may be
    // cut to make room.
    if (name.starts_with(repeat("\xe0\xa4\x95", 70)) && name.find(".bad-") != std::string::npos)
      ++kept_long;
  }
  EXPECT_EQ(kept_long, 1u);
}

// The new content only becomes the run through a rename onto its file, so a rename that keeps
// failing must leave the old run whole.
TEST_F(SavedRuns, ARunHeldByAnotherProgramIsBusyAndKeepsItsOldContent) {
  test::FakeClock clock;
  EXPECT_EQ(save(quoted("held"), R"({"symbol": "OLD"})").status, 200);
  const std::string file = dir() + "/held.json";
  {
    // Renames fail only while this object lives. The block ends before the last save, which is how
    // the other program lets go.
    test::FailingFiles failing;
    // A hundred failures are more than one save tries, so it gives up and answers that the run is
    // busy.
    failing.fail_renames_to(file, 100);
    const test::Answer a = save(quoted("held"), R"({"symbol": "NEW"})");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, std::string(R"({"error": ")") + std::string(sessionfiles::BUSY) + "\"}");
  }
  EXPECT_EQ(test::read_file(file), R"({"symbol": "OLD"})");
  // The new content written for the failed save was cleaned up as well.
  EXPECT_EQ(files(), std::vector<std::string>{"held.json"});
  // Once the other program lets go, the save goes through.
  EXPECT_EQ(save(quoted("held"), R"({"symbol": "NEW"})").status, 200);
  EXPECT_EQ(test::read_file(file), R"({"symbol": "NEW"})");
}

// Both threads send their saves to the same server and the same file. Whichever comes last wins,
// but at no point may parts of the two be mixed.
TEST_F(SavedRuns, TwoThreadsSavingOneRunLeaveOneWholeFile) {
  // The two runs are equally long and differ in every byte of the padding, so a file mixed from
  // both would equal neither. The size makes each write long enough for the threads to overlap.
  const std::string big_a = R"({"symbol": "A", "pad": ")" + std::string(200000, 'a') + "\"}";
  const std::string big_b = R"({"symbol": "B", "pad": ")" + std::string(200000, 'b') + "\"}";
  // All sixteen saves must succeed: meeting the other thread is no reason for a refusal.
  const auto saver = [&](const std::string& data) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(save(quoted("race"), data).status, 200);
  };
  std::thread a(saver, big_a), b(saver, big_b);
  // Both threads must end before the folder is read, or a save still under way could show its
  // temporary file.
  a.join();
  b.join();
  EXPECT_EQ(files(), std::vector<std::string>{"race.json"});
  const std::string kept = test::read_file(dir() + "/race.json");
  EXPECT_TRUE(kept == big_a || kept == big_b);
}

// Calls the saver directly, since the folder and its limit in bytes are arguments there and a tiny
// limit makes the case cheap to reach.
TEST_F(SavedRuns, ABudgetRefusesASaveThatWouldOverfillTheFolder) {
  const std::string folder = profile.base() + "/runs";
  // Nine bytes before the padding, 90 of padding and two after it. Two runs take 202 of the 250
  // bytes; a third would need 303.
  const json data = {{"pad", std::string(90, 'x')}};  // 101 bytes as kept
  EXPECT_EQ(sessionfiles::save_session({{"name", "one"}, {"data", data}}, folder, 250)["ok"], true);
  EXPECT_EQ(sessionfiles::save_session({{"name", "two"}, {"data", data}}, folder, 250)["ok"], true);
  try {
    sessionfiles::save_session({{"name", "three"}, {"data", data}}, folder, 250);
    // Reached only if the save was not refused; without it a missing refusal would pass unnoticed.
    ADD_FAILURE() << "a third run fitted";
  } catch (const Refusal& e) {
    EXPECT_EQ(e.what(), std::string(sessionfiles::FULL));
  }
  // Replacing a run counts the others only.
  EXPECT_EQ(sessionfiles::save_session({{"name", "TWO"}, {"data", data}}, folder, 250)["ok"], true);
  EXPECT_EQ(test::list_folder(folder), (std::vector<std::string>{"one.json", "two.json"}));
}

// Each run is paired with the number of trades the list must show for it. Closes that agree in
// ticket, symbol and opening time are parts of one position, so the first run has two trades:
// ticket 7 once, and the close without a ticket.
TEST_F(SavedRuns, TradesCountPositionsNotPartialCloses) {
  const std::vector<std::pair<std::string, int>> runs = {
      {R"({"account": {"closed": [{"ticket": 7, "symbol": "X", "openTime": 1, "lots": 0.5}, {"ticket": 7, "symbol": "X", "openTime": 1, "lots": 0.5}, {"profit": 3}]}})",
       2},
      {R"({"account": {"closed": [{"ticket": 7, "openTime": 1}, {"ticket": "7", "openTime": 1}, {"ticket": 7, "openTime": 2}, {"ticket": null}]}})",
       3},
      {R"({"account": {"closed": []}})", 0},
      {R"({"account": {}})", 0},
      // Trades still open are held by the run too.
      {R"({"account": {"closed": [{"ticket": 7, "symbol": "X", "openTime": 1}, {"ticket": 7, "symbol": "X", "openTime": 1}], "open": [{"ticket": 9}]}})",
       2},
      {R"({"account": {"open": "none"}})", 0},
      // A position closed in part and still open is one trade.
      {R"({"account": {"closed": [{"ticket": 7, "symbol": "X", "openTime": 1}], "open": [{"ticket": 7, "symbol": "X", "openTime": 1}, {"ticket": 8, "symbol": "X", "openTime": 1}, 5]}})",
       3},
  };
  int n = 0;
  // The files are named r0, r1 and so on after their place in the table, which lets a listed row
  // be matched to its run.
  for (const auto& [text, count] : runs)
    test::put_file(dir() + "/r" + std::to_string(n++) + ".json", text);
  const json list = asked("GET", "/api/sessions");
  ASSERT_EQ(list["sessions"].size(), runs.size());
  for (const json& row : list["sessions"]) {
    // The list follows the write times and not the table, so the index is read back from the name:
    // "r3" without its first letter gives 3.
    const int i = std::stoi(row["name"].get<std::string>().substr(1));
    // In the last run ticket 7 is both closed and open and counts once, ticket 8 is the second,
    // and the bare 5 among the open trades counts as the third.
    EXPECT_EQ(row["trades"], runs[i].second) << runs[i].first;
  }
}

// Three runs with differing gaps in their accounts show how the journal sorts the trades of all
// runs together and what it fills in from the account.
TEST_F(SavedRuns, TheJournalLabelsEveryClosedTradeWithItsRun) {
  test::put_file(
      dir() + "/b.json",
      R"({"account": {"symbol": "EURUSD", "money": "usdt", "settings": {"balance": 1000, "currency": "eur"},)"
      R"( "open": [{"ticket": 9}], "closed": [{"ticket": 1, "closeTime": 100, "profit": 5, "extra": 1}, {"ticket": 2, "symbol": "", "closeTime": 50}]}})");
  test::put_file(
      dir() + "/a.json",
      R"({"account": {"settings": {"currency": "eur"}, "closed": [{"ticket": 3, "symbol": "GBPUSD", "closeTime": 100}, {"ticket": 4, "closeTime": "soon"}]}})");
  // Neither the money nor the trade is complete here, yet the file is still a run and is counted.
  test::put_file(dir() + "/c.json", R"({"account": {"money": 5, "closed": [{"ticket": 5}]}})");
  const json journal = asked("GET", "/api/journal");
  EXPECT_EQ(journal["sessions"], 3);
  EXPECT_EQ(journal["unreadable"], 0);
  std::vector<std::string> order;
  // Run name and ticket together identify a row, so "a4" is ticket 4 of run a.
  for (const json& row : journal["trades"])
    order.push_back(row["session"].get<std::string>() + row["ticket"].dump());
  // Close times 0 ("soon" and none) first, in run-name order; then 50; then
  // the two at 100, run a before run b.
  EXPECT_EQ(order, (std::vector<std::string>{"a4", "c5", "b2", "a3", "b1"}));

  // This is ticket 1 of run b, the last row by closing time.
  const json& first = journal["trades"][4];
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // The row has a fixed set of keys in a fixed order, whatever the trade holds: the trade's
  // "extra" is left out, and "side", which it lacks, is there as null.
  EXPECT_EQ(keys,
            (std::vector<std::string>{
                "symbol",    "side",   "lots",        "open",       "close",    "openTime",
                "closeTime", "profit", "reason",      "tag",        "note",     "mae",
                "mfe",       "risk",   "gross",       "commission", "swap",     "ticket",
                "comment",   "run",    "stopWidened", "session",    "currency", "startBalance"}));
  EXPECT_EQ(first["symbol"], "EURUSD") << "the account's symbol for a trade without one";
  EXPECT_EQ(first["profit"], 5);
  EXPECT_TRUE(first["side"].is_null());
  // The account's own money goes before the "eur" of its settings, and is put in capitals.
  EXPECT_EQ(first["currency"], "USDT");
  EXPECT_EQ(first["startBalance"], 1000);
  EXPECT_EQ(journal["trades"][2]["symbol"], "EURUSD") << "an empty symbol too";
  EXPECT_EQ(journal["trades"][3]["symbol"], "GBPUSD");
  // Neither the trade nor its account in run a names a symbol.
  EXPECT_EQ(journal["trades"][0]["symbol"], "?");
  EXPECT_EQ(journal["trades"][0]["currency"], "EUR");
  // The settings of run a have a currency but no balance; null keeps that apart from a balance of
  // zero.
  EXPECT_TRUE(journal["trades"][0]["startBalance"].is_null());
  EXPECT_EQ(journal["trades"][1]["currency"], "") << "money that is not text, and no currency";
}

// Unlike trades, which are cut to fixed fields, waiting orders pass through unchanged, so a field
// the journal does not know still arrives.
TEST_F(SavedRuns, TheJournalAnswersEveryWaitingOrderWholeWithItsRun) {
  // Each row as the run holds it (fields, order of fields and values), with
  // the run's name after; rows that are not orders are passed over.
  const std::string sell_limit =
      R"({"ticket": 18, "symbol": "EURUSD", "type": "sell limit", "lots": 0.1, "price": 108250, "sl": 108400, "tp": 0, "expiry": 0, "placed": 1717495200, "reduceOnly": false, "trail": 0})";
  test::put_file(dir() + "/week 17 London.json",
                 R"({"account": {"closed": [{"ticket": 1}], "pending": [)" + sell_limit + "]}}");
  test::put_file(
      dir() + "/a.json",
      R"({"account": {"pending": [{"ticket": 2, "price": 1.5}, 3, [4], {"ticket": 5}]}})");
  // An object where the list of orders should be gives no orders but does not make the file
  // unreadable.
  test::put_file(dir() + "/b.json", R"({"account": {"pending": {"ticket": 6}}})");
  test::put_file(dir() + "/c.json", R"({"account": {"open": [{"ticket": 7}]}})");
  // Orders are only looked for inside the account, so this one at the top level is not found.
  test::put_file(dir() + "/d.json", R"({"pending": [{"ticket": 8}]})");
  const json journal = asked("GET", "/api/journal");
  // All five files count as runs, including the three that give no order.
  EXPECT_EQ(journal["sessions"], 5);
  ASSERT_EQ(journal["orders"].size(), 3u);
  EXPECT_EQ(jsonio::dump(journal["orders"][0]), R"({"ticket": 2, "price": 1.5, "session": "a"})");
  EXPECT_EQ(jsonio::dump(journal["orders"][1]), R"({"ticket": 5, "session": "a"})");
  // Builds the expected row by parsing the order and adding the run's name. A new key goes to the
  // end, so comparing the dumped texts also checks the order of the fields.
  json held = jsonio::parse(sell_limit).value();
  held["session"] = "week 17 London";
  EXPECT_EQ(jsonio::dump(journal["orders"][2]), jsonio::dump(held));
  ASSERT_EQ(journal["trades"].size(), 1u) << "an order is no trade";
}

TEST_F(SavedRuns, AnEmptyMoneyInTheJournalGivesWayToTheSettingsCurrency) {
  // An ordinary account keeps `money` as "": a EUR run must still say EUR.
  test::put_file(
      dir() + "/eur.json",
      R"({"account": {"money": "", "settings": {"currency": "eur"}, "closed": [{"ticket": 1}]}})");
  test::put_file(dir() + "/none.json",
                 R"({"account": {"money": "", "settings": {}, "closed": [{"ticket": 2}]}})");
  const json journal = asked("GET", "/api/journal");
  ASSERT_EQ(journal["trades"].size(), 2u);
  // Neither trade has a closing time, so the rows fall back to the order of the run names, which
  // makes these indexes certain.
  EXPECT_EQ(journal["trades"][0]["session"], "eur");
  EXPECT_EQ(journal["trades"][0]["currency"], "EUR");
  EXPECT_EQ(journal["trades"][1]["session"], "none");
  EXPECT_EQ(journal["trades"][1]["currency"], "")
      << "neither an empty money nor missing settings say one";
}

TEST_F(SavedRuns, TheListNeverReachesTheBranchesByName) {
  save(quoted("x"));
  // GET /api/sessions lists, POST /api/sessions saves; neither opens or deletes.
  EXPECT_TRUE(asked("GET", "/api/sessions").contains("unreadable"));
  EXPECT_EQ(ask("POST", "/api/sessions", R"({"name": "y"})").body, R"({"ok": true, "name": "y"})");
  // Runs x and y are both there: the POST without a name in the address added a run and deleted
  // none.
  EXPECT_EQ(asked("GET", "/api/sessions")["sessions"].size(), 2u);
}

}  // namespace
}  // namespace tolmar
