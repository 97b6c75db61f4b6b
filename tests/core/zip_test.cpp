// The ZIP writer and reader and the zlib streams: exact bytes against a
// golden archive made by Python's zipfile, and archives that Python, unzip
// and libzip all read back.
#include "app/core/zip.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/core/base64.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// The members of tests/golden/members.zip, which Python wrote with
//   ZipInfo(name, date_time), create_system 0, create_version 20,
//   external_attr, ZIP_DEFLATED at level 6, writestr into a BytesIO.
struct GoldenMember {
  std::string name;
  std::string data;
  zip::Stamp stamp;
};
std::vector<GoldenMember> golden_members() {
  std::string bins;
  for (int i = 0; i < 40; ++i) {
    for (int b = 0; b < 256; ++b) bins += static_cast<char>(b);
  }
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "a line of text\n";
  zip::Stamp june;
  june.time = 10 << 11 | 7 << 5 | 30 / 2;
  june.date = (2024 - 1980) << 9 | 6 << 5 | 12;
  june.external = 0644u << 16;
  return {{"bundle.json", "{\"format\": 1, \"instruments\": []}", {}},
          {"empty.txt", "", {}},
          {"EURUSD/M1.bin", bins, {}},
          {"notes/2024.txt", lines, june},
          {"r\xc3\xa9sum\xc3\xa9.txt", "caf\xc3\xa9\n", {}}};
}

std::string written(const std::vector<GoldenMember>& members) {
  zip::Writer w;
  for (const auto& m : members) w.add(m.name, m.data, m.stamp);
  return w.finish();
}

// Runs a command and answers its exit status and what it printed.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, ""};
  char buf[4096];
  std::size_t got = 0;
  while ((got = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
  const int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(Zip, TheWriterMakesTheGoldenBytes) {
  const std::string golden = test::read_file(TOLMAR_SOURCE_DIR "/tests/golden/members.zip");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(written(golden_members()), golden);
}

TEST(Zip, OtherReadersReadWhatItWrites) {
  test::TempDir dir;
  const std::string file = dir / "members.zip";
  test::put_file(file, written(golden_members()));

  const auto [unzip_status, unzip_said] = run("unzip -t '" + file + "'");
  EXPECT_EQ(unzip_status, 0) << unzip_said;
  EXPECT_NE(unzip_said.find("No errors detected"), std::string::npos) << unzip_said;

  // Python: every member whole, with the names, times, attributes and bytes given.
  const std::string check = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None
for i in z.infolist():
    assert i.compress_type == 8 and i.create_system == 0 and i.create_version == 20, i
    assert i.extract_version == 20 and i.extra == b'' and i.comment == b'', i
    print(i.filename, i.date_time, oct(i.external_attr >> 16), len(z.read(i)), hex(i.flag_bits))
assert z.comment == b''
)";
  test::put_file(dir / "check.py", check);
  const auto [py_status, py_said] = run("python3 '" + dir / "check.py" + "' '" + file + "'");
  EXPECT_EQ(py_status, 0) << py_said;
  EXPECT_EQ(py_said,
            "bundle.json (1980, 1, 1, 0, 0, 0) 0o600 32 0x0\n"
            "empty.txt (1980, 1, 1, 0, 0, 0) 0o600 0 0x0\n"
            "EURUSD/M1.bin (1980, 1, 1, 0, 0, 0) 0o600 10240 0x0\n"
            "notes/2024.txt (2024, 6, 12, 10, 7, 30) 0o644 750 0x0\n"
            "r\xc3\xa9sum\xc3\xa9.txt (1980, 1, 1, 0, 0, 0) 0o600 6 0x800\n");

  // libzip, through the reader.
  const zip::Reader reader(test::read_file(file));
  std::vector<std::string> names;
  for (const auto& m : golden_members()) {
    names.push_back(m.name);
    EXPECT_EQ(reader.read(m.name), m.data) << m.name;
  }
  EXPECT_EQ(reader.names(), names);
}

TEST(Zip, TheWriterRefusesWhatAPlainArchiveCannotHold) {
  zip::Writer w;
  EXPECT_THROW(w.add("", "x"), zip::Damaged);
  EXPECT_THROW(w.add(std::string(65536, 'n'), "x"), zip::Damaged);
  w.add("one", "1");
  EXPECT_EQ(w.count(), 1u);
  const std::string archive = w.finish();
  EXPECT_THROW(w.add("two", "2"), zip::Damaged);
  EXPECT_THROW(w.finish(), zip::Damaged);
  EXPECT_EQ(zip::Reader(archive).read("one"), "1");
  // An archive of no members is still an archive.
  EXPECT_EQ(zip::Reader(zip::Writer().finish()).names(), std::vector<std::string>{});
}

TEST(Zip, LocalStampsHoldWithinTheYearsAZipCanSay) {
  // The zone is put back after the test (the variable first, then tzset).
  struct ZoneAgain {
    ~ZoneAgain() { ::tzset(); }
  } again;
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  const zip::Stamp june = zip::local_stamp(1718186850);  // 2024-06-12 10:07:30 UTC
  EXPECT_EQ(june.time, 10 << 11 | 7 << 5 | 15);
  EXPECT_EQ(june.date, (2024 - 1980) << 9 | 6 << 5 | 12);
  EXPECT_EQ(june.external, zip::FROM_MEMORY);
  const zip::Stamp early = zip::local_stamp(0, 0644u << 16);
  EXPECT_EQ(early.time, zip::EARLIEST_TIME);
  EXPECT_EQ(early.date, zip::EARLIEST_DATE);
  EXPECT_EQ(early.external, 0644u << 16);
  const zip::Stamp late = zip::local_stamp(5000000000);  // 2128
  EXPECT_EQ(late.date, (2107 - 1980) << 9 | 12 << 5 | 31);
}

TEST(Zip, TheReaderFindsExactNamesAndNoticesDamage) {
  zip::Writer w;
  w.add("index.html", "<!doctype html>");
  w.add("fonts/a.woff2", std::string(5000, 'f'));
  const std::string archive = w.finish();
  const zip::Reader reader(archive);
  for (const char* absent :
       {"Index.html", "/index.html", "fonts", "fonts/", "./index.html", "fonts\\a.woff2"}) {
    EXPECT_EQ(reader.read(absent), std::nullopt) << absent;
  }
  EXPECT_EQ(reader.read(std::string("index.html\0.js", 14)), std::nullopt);

  EXPECT_THROW(zip::Reader("not an archive"), zip::Damaged);
  EXPECT_THROW(zip::Reader(archive.substr(0, archive.size() - 10)), zip::Damaged);
  // Flip a byte of the first member's data: the archive opens, its member does not read.
  std::string bent = archive;
  bent[30 + 10 + 2] ^= 0x55;
  const zip::Reader damaged(bent);
  EXPECT_THROW(damaged.read("index.html"), zip::Damaged);
  EXPECT_EQ(damaged.read("fonts/a.woff2"), std::string(5000, 'f'));
}

TEST(Zip, ZlibStreamsComeBackWholeOrNotAtAll) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7919 % 251);
  const std::string stream = zip::deflate_stream(bytes);
  EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78);  // a zlib header
  EXPECT_EQ(zip::inflate_stream(stream), bytes);
  EXPECT_EQ(zip::inflate_stream(zip::deflate_stream("")), "");
  EXPECT_THROW(zip::inflate_stream(stream.substr(0, stream.size() / 2)), zip::Damaged);
  EXPECT_THROW(zip::inflate_stream(stream + "x"), zip::Damaged);
  EXPECT_THROW(zip::inflate_stream(""), zip::Damaged);
  EXPECT_THROW(zip::inflate_stream(zip::deflate_raw(bytes)), zip::Damaged);
}

TEST(Base64, StandardAlphabetPaddedAndStrict) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(base64::encode(bytes), text);
    EXPECT_EQ(base64::decode(text), bytes) << text;
  }
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm9v YmFy",
                          "Z===", "====", "Zh==", "Zm9=", "-_8=", "Zg==Zg==", "Zm9vYg=\xc3"}) {
    EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tolmar
