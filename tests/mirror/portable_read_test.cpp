// Bundles from outside: what the program's writer would never make is
// refused with its sentence, and the store stays byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/core/zip.hpp"
#include "app/mirror/portable.hpp"
#include "app/profile/paths.hpp"
#include "app/store/store.hpp"
#include "tests/support/bars.hpp"
#include "tests/support/rawzip.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;
using test::RawMember;

// Builds ZIP bundles in memory and feeds them to the import, the description reader and the path
// check, comparing error kinds, exact sentences and the files left on disk. The fixture first
// fills a temporary store with EURUSD minutes, and the tests pack further minutes that begin a day
// later, so counts after a merge are plain sums. Hostile bundles go through the import twice, once
// whole and once for an instrument they do not list, which shows which checks come before any
// member's data is read. Other tests hold the limits from the opposite side: the largest and
// tightest honest bundles must still be read.
constexpr std::uint32_t T0 = 1709251200;  // 2024-03-01 00:00 UTC

// The argument goes in as raw JSON text and is not checked, so a case can pass an object, a number
// or broken items where the list belongs.
std::string listing(const std::string& instruments) {
  return R"({"format": 1, "instruments": )" + instruments + "}";
}
// A sound description of two instruments. A bundle may list an instrument and carry no member for
// it, so cases can add members for one, both or neither.
const std::string TWO = listing(R"([{"symbol": "EURUSD"}, {"symbol": "GBPUSD"}])");

// `n` zeros as the items of a list.
std::string zeros(std::size_t n) {
  std::string out;
  // n digits and n - 1 commas come to 2n - 1 characters, so one reservation covers the whole
  // string.
  out.reserve(2 * n);
  // The comma goes before the items after the first, so zeros(3) gives 0,0,0 and the text can sit
  // between brackets with no trailing comma.
  for (std::size_t i = 0; i < n; ++i) out += i ? ",0" : "0";
  return out;
}

// Maps the files under the data directory to their contents, so comparing two snapshots notices a
// file added, removed or altered.
std::map<std::string, std::string> store_files() { return test::files_under(paths::data_dir()); }

// Gives the tests a store that already holds an instrument. Against an empty store, a refused
// import that wiped or rewrote existing data would go unnoticed.
class HostileTest : public ::testing::Test {
 protected:
  // Leaves EURUSD with 50 minutes from T0, a download record and fresh metadata, so that a bundle
  // has all three kinds of file to disturb.
  void SetUp() override {
    store::merge_m1("EURUSD", test::minutes(T0, 50));
    test::put_file(store::sym_dir("EURUSD") + "/manifest.json",
                   R"({"done": [], "empty": [], "at": {}})");
    // Runs after the merge so the metadata counts the 50 bars. The last-but-two test relies on
    // this file following the store, reading 70 from it after an import.
    store::refresh_meta("EURUSD");
    // 20 bars starting one day after T0. The stored minutes end 50 minutes after T0, so nothing
    // overlaps and importing these adds exactly 20.
    m1 = test::bar_bytes(test::minutes(T0 + 86400, 20));
  }
  // Being a member, it exists before SetUp writes to the store and lasts until the test body has
  // ended.
  test::TempProfile profile;
  std::string m1;
};

TEST_F(HostileTest, EveryRefusalSaysWhatAndWhereAndTouchesNothing) {
  // The shared start of the BadBundle sentences. The Refusal sentences do not carry it, because
  // those bundles are turned away as foreign or escaping, not as damaged.
  const std::string D = "This history file is damaged: ";
  // One bundle and the error it must raise. The bundle is given either as members to pack or as
  // finished bytes.
  struct Case {
    const char* what;
    std::vector<RawMember> members;  // empty: the bytes below
    // The exact kind the error reports. The catch below takes the base class, so this comparison
    // is what tells BadBundle, Refusal and Damaged apart.
    std::string kind;
    // The full sentence expected. Empty means that the wording is not compared and the kind alone
    // counts.
    std::string said;
    std::string bytes = {};
  };
  // After name and data, a member gives its method (8 deflate, 0 stored), its flags (1 marks
  // encryption), then a CRC and a size to declare in place of the true ones. A false size reaches
  // a limit without the data: 28 * 76695845 declares 2147483660 bytes over a few hundred real
  // ones. The m1.size() + 28 case stays a whole number of 28-byte bars, so the count passes and
  // the short data must be noticed. The cases with too many values are stored, because deflated
  // zeros would run into the packing ratio.
  std::vector<Case> cases = {
      {"not a ZIP", {}, "Damaged", "", "just some text, no archive"},
      {"no bundle.json", {{"EURUSD/M1.bin", m1}}, "Refusal", "this is not a Tolmar history file"},
      {"a description that is no JSON",
       {{"bundle.json", "{format: 1"}},
       "BadBundle",
       D + "bundle.json is not a description this copy can read."},
      {"a description that is a list",
       {{"bundle.json", "[]"}},
       "BadBundle",
       D + "bundle.json is not a description this copy can read."},
      {"a list of instruments that is none",
       {{"bundle.json", listing(R"({"symbol": "EURUSD"})")}},
       "BadBundle",
       D + "its list of instruments is not a list."},
      {"an entry without a symbol",
       {{"bundle.json", listing(R"([{"symbol": "EURUSD"}, {"bars": 3}])")}},
       "BadBundle",
       D + "instrument 2 of its list has no usable symbol."},
      {"an entry that is no object",
       {{"bundle.json", listing(R"(["EURUSD"])")}},
       "BadBundle",
       D + "instrument 1 of its list has no usable symbol."},
      {"a symbol that is no text",
       {{"bundle.json", listing(R"([{"symbol": 7}])")}},
       "BadBundle",
       D + "instrument 1 of its list has no usable symbol."},
      {"an empty symbol",
       {{"bundle.json", listing(R"([{"symbol": ""}])")}},
       "BadBundle",
       D + "instrument 1 of its list has no usable symbol."},
      {"a symbol of 65 bytes",
       {{"bundle.json", listing(R"([{"symbol": ")" + std::string(65, 'A') + R"("}])")}},
       "BadBundle",
       D + "instrument 1 of its list has no usable symbol."},
      {"a symbol with a control character",
       {{"bundle.json", listing(R"([{"symbol": "EUR\tUSD"}])")}},
       "BadBundle",
       D + "instrument 1 of its list has no usable symbol."},
      {"a name twice",
       {{"bundle.json", TWO}, {"EURUSD/M1.bin", m1}, {"EURUSD/M1.bin", m1}},
       "BadBundle",
       D + "it holds EURUSD/M1.bin twice."},
      {"bundle.json twice",
       {{"bundle.json", TWO}, {"bundle.json", TWO}},
       "BadBundle",
       D + "it holds bundle.json twice."},
      {"another method",
       {{"bundle.json", TWO}, {"EURUSD/M1.bin", m1, 12}},
       "BadBundle",
       D + "EURUSD/M1.bin is packed in a way this copy cannot read."},
      {"encryption",
       {{"bundle.json", TWO}, {"GBPUSD/meta.json", "{}", 8, 1}},
       "BadBundle",
       D + "GBPUSD/meta.json is locked with a password."},
      {"a declared size past its data",
       {{"bundle.json", TWO},
        {"EURUSD/M1.bin", m1, 8, 0, std::nullopt, static_cast<std::uint32_t>(m1.size() + 28)}},
       "BadBundle",
       D + "EURUSD/M1.bin does not read whole."},
      {"a record past its limit",
       {{"bundle.json", TWO}, {"GBPUSD/manifest.json", "{}", 8, 0, std::nullopt, (64u << 20) + 1}},
       "BadBundle",
       D + "GBPUSD/manifest.json is larger than a history file may hold."},
      {"minutes past their limit",
       {{"bundle.json", TWO}, {"GBPUSD/M1.bin", m1, 8, 0, std::nullopt, 28u * 76695845u}},
       "BadBundle",
       D + "GBPUSD/M1.bin is larger than a history file may hold."},
      {"27 bytes of minutes in the second instrument",
       {{"bundle.json", TWO}, {"EURUSD/M1.bin", m1}, {"GBPUSD/M1.bin", std::string(27, '\1')}},
       "BadBundle",
       D + "GBPUSD/M1.bin does not hold whole bars."},
      {"a record that is no JSON",
       {{"bundle.json", TWO}, {"EURUSD/M1.bin", m1}, {"EURUSD/manifest.json", "{\"done\": ["}},
       "BadBundle",
       D + "EURUSD/manifest.json is not readable JSON."},
      {"minutes failing their CRC",
       {{"bundle.json", TWO}, {"EURUSD/M1.bin", m1, 8, 0, 0xDEADBEEFu}},
       "BadBundle",
       D + "EURUSD/M1.bin does not read whole."},
      {"one minute repeated, packed past any history's ratio",
       {{"bundle.json", TWO},
        {"EURUSD/M1.bin", test::bar_bytes(std::vector<store::BAR>(80000, test::minutes(T0, 1)[0]))}},
       "BadBundle",
       D + "EURUSD/M1.bin is packed tighter than a history file can be."},
      {"a record of blanks, packed past any history's ratio",
       {{"bundle.json", TWO}, {"GBPUSD/manifest.json", "{}" + std::string(3u << 20, ' ')}},
       "BadBundle",
       D + "GBPUSD/manifest.json is packed tighter than a history file can be."},
      {"a description of blanks, packed past any history's ratio",
       {{"bundle.json", TWO + std::string(3u << 20, ' ')}},
       "BadBundle",
       D + "bundle.json is packed tighter than a history file can be."},
      // Bytes a description may hold that would build far more than any
      // description: refused as they are read, before they take memory.
      {"a description of more values than any description holds",
       {{"bundle.json",
         R"({"format": 1, "instruments": [{"symbol": "EURUSD"}], "more": [)" +
             zeros(portable::MOST_DESCRIPTION_VALUES) + "]}",
         0}},
       "BadBundle",
       D + "bundle.json holds more than a description can."},
      {"a record of more values than any record holds",
       {{"bundle.json", TWO},
        {"EURUSD/M1.bin", m1},
        {"EURUSD/manifest.json",
         R"({"done": [], "empty": [)" + zeros(portable::MOST_DESCRIPTION_VALUES) + "]}", 0}},
       "BadBundle",
       D + "EURUSD/manifest.json holds more than a download record can."},
      {"a name with a control character twice",
       {{"bundle.json", TWO}, {"EURUSD/\x01\xc3\xa9", ""}, {"EURUSD/\x01\xc3\xa9", ""}},
       "BadBundle",
       D + "it holds EURUSD/\\x01\\xC3\\xA9 twice."},
  };
  // Names that lead out of the store by parent steps, by a root or by a drive, with either slash.
  // The last two lead to siblings whose names merely begin like a store directory might, which a
  // comparison of bare string prefixes would let through.
  for (const char* name :
       {"../x", "../../etc/passwd", "EURUSD/../../x", "..\\x", "EURUSD\\..\\..\\x", "/etc/passwd",
        "\\x", "C:/x", "c:x", "../data-root2/x", "../data-rootx"}) {
    // A good EURUSD member stands before the escaping one. As the store must stay unchanged, the
    // names have to be checked before the first merge, not while members are being taken one after
    // another.
    cases.push_back({name,
                     {{"bundle.json", TWO}, {"EURUSD/M1.bin", m1}, {name, "x"}},
                     "Refusal",
                     std::string("refusing a path that escapes the store: ") + name});
  }
  // The byte 0x7F must reach the sentence as the four characters \x7F, so a name from a bundle
  // cannot put control characters into a message.
  cases.push_back({"an escaping name is shown escaped",
                   {{"bundle.json", TWO}, {"../\x7f", "x"}},
                   "Refusal",
                   "refusing a path that escapes the store: ../\\x7F"});

  // Taken once, before the first case. Since no case may change the store, the same snapshot
  // serves them all, and a change made by one case would also show up in those after it.
  const auto before = store_files();
  for (const Case& c : cases) {
    const std::string bytes = c.members.empty() ? c.bytes : test::raw_zip(c.members);
    try {
      // Takes the whole bundle, so the members of both listed instruments are read and faults
      // inside them must surface.
      portable::import_bundle(portable::InMemory{bytes});
      ADD_FAILURE() << c.what << ": imported";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.what;
      if (!c.said.empty()) {
        EXPECT_EQ(e.what(), c.said) << c.what;
      }
    }
    // Taking only an instrument the bundle does not list leaves the members
    // of the listed ones unread; everything else still refuses.
    const bool in_members = c.said.find("/M1.bin does not") != std::string::npos ||
                            c.said.find("/manifest.json is") != std::string::npos ||
                            c.said.find("/manifest.json holds") != std::string::npos ||
                            c.said.find("/M1.bin is larger") != std::string::npos ||
                            c.said.find("/M1.bin is packed tighter") != std::string::npos;
    // The flag just computed is read off the expected sentence. A fault in a listed instrument's
    // minutes or record goes unseen here, so the import succeeds with nothing taken. Faults of the
    // bundle as a whole still refuse: "EURUSD/M1.bin is packed in a way" (an unknown method)
    // matches none of the patterns, while "EURUSD/M1.bin is packed tighter" does.
    try {
      const json got = portable::import_bundle(portable::InMemory{bytes}, {}, "USDJPY", true);
      EXPECT_TRUE(in_members) << c.what << ": imported with only";
      // Success must mean an empty list of results, not a quiet import of EURUSD or GBPUSD.
      EXPECT_EQ(got["instruments"], json::array()) << c.what;
    } catch (const Error& e) {
      EXPECT_FALSE(in_members) << c.what << ": refused for an instrument not taken";
      if (!c.said.empty()) {
        EXPECT_EQ(e.what(), c.said) << c.what;
      }
    }
    // Checked after both attempts, so it covers the selective import that succeeds as well as the
    // refusals.
    EXPECT_EQ(store_files(), before) << c.what << ": the store changed";
  }
}

// Tries the path check directly on names, then through an import. What counts is where a name ends
// up, not whether it contains two dots.
TEST_F(HostileTest, NamesThatStayInsideTheStorePass) {
  // Absolute and normalized, so that the names built from it below are absolute paths with no dot
  // steps of their own.
  const std::string store = fs::absolute(paths::data_dir()).lexically_normal().string();
  // An empty name, a single dot and x/.. all come out at the store itself, which counts as inside.
  // In ..x/y the dots are part of an ordinary name, and an absolute path is accepted when it lies
  // under the store.
  for (const std::string& name :
       std::vector<std::string>{"EURUSD/M1.bin", "EURUSD/../GBPUSD/x", "./x", "a//b", "", ".",
                                "EURUSD\\..\\x", store + "/inside", "x/..", "..x/y"}) {
    EXPECT_TRUE(portable::detail::inside(store, name)) << name;
  }
  // a/../../b goes down one level and up two, ending beside the store. The store path with a 2
  // appended shares all its characters with the store but is another directory.
  for (const std::string& name :
       std::vector<std::string>{"..", "../", "a/../../b", store + "2/x", "/", "Z:/x"}) {
    EXPECT_FALSE(portable::detail::inside(store, name)) << name;
  }
  // Against a store on a drive, as on the system the format comes from.
  EXPECT_TRUE(portable::detail::inside("C:\\Users\\me\\cache", "c:/Users/me/cache/x"));
  // A drive letter with no slash after it is taken as relative when the drive is the store's own.
  // The same form with a foreign drive is refused in the hostile cases.
  EXPECT_TRUE(portable::detail::inside("C:\\Users\\me\\cache", "C:x"));
  // The same directories on another drive are outside, so the drive has to be compared as well as
  // the path.
  EXPECT_FALSE(portable::detail::inside("C:\\Users\\me\\cache", "D:/Users/me/cache/x"));
  // A rooted path without a drive is still measured against the store's directories, and cache2 is
  // a sibling of cache.
  EXPECT_FALSE(portable::detail::inside("C:\\Users\\me\\cache", "\\Users\\me\\cache2\\x"));

  // A bundle whose `..` stays inside imports.
  const std::string bundle = test::raw_zip(
      {{"bundle.json", TWO}, {"GBPUSD/M1.bin", m1}, {"EURUSD/../GBPUSD/notes", "kept out"}});
  const json got = portable::import_bundle(portable::InMemory{bundle});
  // Index 1 is GBPUSD, second in the description. It held nothing before, so all 20 bars count as
  // added.
  EXPECT_EQ(got["instruments"][1]["added"], 20);
}

TEST_F(HostileTest, TheTightestHonestMinutesPackWithinTheRatio) {
  // Flat minutes with no volume differ only in their stamps: no honest bar
  // file packs tighter, and a bundle of them past the size that may pack
  // any way still reads.
  const std::string flat = test::bar_bytes(test::filler(T0, 60000, 100000));
  // Guards the test itself: below this size the ratio is not applied, and the checks that follow
  // would pass without proving anything.
  ASSERT_GT(flat.size(), portable::RATIO_FREE);
  const zip::Reader bundle(test::raw_zip({{"bundle.json", TWO}, {"EURUSD/M1.bin", flat}}));
  const std::string store = fs::absolute(paths::data_dir()).lexically_normal().string();
  // Both listed instruments are wanted, although the bundle has no member for GBPUSD.
  EXPECT_EQ(portable::detail::survey(bundle, store, "", false).wanted.size(), 2u);
  // Unpacking must return the very bytes that were packed, so passing the survey is not enough.
  EXPECT_EQ(portable::detail::unpack(bundle, "EURUSD").minutes, flat);
}

// An import is not all or nothing. A false CRC shows only when the data is unpacked, and by then
// the instrument before it has been merged. The 27-byte case above differs: a bad size is known
// beforehand, so there even the good EURUSD stays out.
TEST_F(HostileTest, ADamagedInstrumentAfterAGoodOneLeavesTheGoodOneMergedAndSaysSo) {
  const std::string bundle = test::raw_zip(
      {{"bundle.json", TWO}, {"EURUSD/M1.bin", m1}, {"GBPUSD/M1.bin", m1, 8, 0, 0x12345678u}});
  try {
    portable::import_bundle(portable::InMemory{bundle});
    ADD_FAILURE() << "imported";
  } catch (const portable::BadBundle& e) {
    // The usual sentence gains a second one naming what was already added, so the reader knows the
    // store did change.
    EXPECT_STREQ(e.what(),
                 "This history file is damaged: GBPUSD/M1.bin does not read whole. Added before "
                 "it: EURUSD.");
    // The error also carries the finished results as data: 50 stored bars plus 20 new ones make
    // 70.
    EXPECT_EQ(jsonio::dump(e.stored(), jsonio::LINE),
              R"([{"symbol": "EURUSD", "bars": 70, "added": 20}])");
  }
  EXPECT_EQ(store::bar_count("EURUSD"), 70);
  // The metadata must agree with the bars, so it has to be brought up to date for EURUSD before
  // the error leaves the import.
  EXPECT_EQ(store::read_meta("EURUSD")["bars"], 70);
  EXPECT_EQ(store::bar_count("GBPUSD"), 0);
}

// The most a real description lists, each entry with every member a piece's
// has, and a download record of more units than 30 years of days: both read
// within what a description and a record may build.
TEST_F(HostileTest, TheLargestRealDescriptionAndRecordAreRead) {
  json entries = json::array();
  for (std::size_t i = 0; i < portable::MOST_INSTRUMENTS; ++i) {
    json e = json::object();
    // Counting from 100000 keeps the symbols distinct and makes the first one S100000, the
    // instrument whose members are packed below.
    e["symbol"] = "S" + std::to_string(100000 + i);
    e["span"] = json::array({1700000000, 1800000000});
    e["bars"] = 123456789;
    e["first"] = 1700000000;
    e["last"] = 1799999940;
    e["has_spread"] = true;
    entries.push_back(std::move(e));
  }
  json description = json::object();
  description["format"] = 1;
  description["instruments"] = std::move(entries);
  description["created"] = "2026-03-15T10:00:00+00:00";
  json record = {{"done", json::array()}, {"empty", json::array()}, {"at", json::object()}};
  for (int day = 0; day < 10000; ++day) {
    const std::string unit = "u" + std::to_string(100000 + day);
    // Days divisible by 7 go to the empty list and the others to the done list, so 1429 of the
    // 10000 units are empty and 8571 done.
    record[day % 7 ? "done" : "empty"].push_back(unit);
    record["at"][unit] = 1700000000.0 + day;
  }
  // Both JSON members are stored uncompressed, so the packing ratio plays no part and the limits
  // on values are what is tried.
  const std::string bundle =
      test::raw_zip({{"bundle.json", jsonio::dump(description, jsonio::FILE), 0},
                     {"S100000/M1.bin", m1},
                     {"S100000/manifest.json", jsonio::dump(record), 0}});
  EXPECT_EQ(portable::info(portable::InMemory{bundle}), description);
  const auto reader = portable::detail::open(portable::InMemory{bundle});
  // Equality with the record built above shows that nothing was cut off or dropped on the way to
  // staying within the limit.
  EXPECT_EQ(portable::detail::unpack(*reader, "S100000").record, record);
}

// The description comes back as parsed, including members such as extra that the import has no
// need of. A path and a block of bytes must give the same answer.
TEST_F(HostileTest, InfoReadsTheDescriptionFromAFileOrFromBytes) {
  const std::string d = listing(R"([{"symbol": "EURUSD", "bars": 3, "extra": [1]}])");
  const std::string bundle = test::raw_zip({{"bundle.json", d}, {"EURUSD/M1.bin", m1}});
  const test::TempDir dir;
  test::put_file(dir / "b.qvdata", bundle);
  EXPECT_EQ(portable::info(dir / "b.qvdata"), *jsonio::parse(d));
  EXPECT_EQ(portable::info(portable::InMemory{bundle}), *jsonio::parse(d));
  // A file that cannot be opened is a system error, kept apart from a file that opens but is no
  // bundle.
  EXPECT_THROW(portable::info(dir / "missing.qvdata"), OsError);
  try {
    // A sound ZIP without bundle.json is a plain Refusal: it is somebody else's archive, not a
    // damaged history file.
    portable::info(portable::InMemory{test::raw_zip({{"other.json", "{}"}})});
    ADD_FAILURE() << "no description, yet read";
  } catch (const Refusal& e) {
    EXPECT_STREQ(e.what(), "this is not a Tolmar history file");
  }
  // Starts with the signature of a ZIP member but has no directory at the end, so the first bytes
  // alone must not make it count as an archive.
  EXPECT_THROW(portable::info(portable::InMemory{std::string_view("PK\3\4 cut")}), zip::Damaged);
}

}  // namespace
}  // namespace tolmar
