// The ZIP writer and reader and the zlib streams: exact bytes against a
// golden archive made by Python's zipfile, and archives that Python, unzip
// and libzip all read back.
#include "app/core/zip.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/core/base64.hpp"
#include "tests/support/rawzip.hpp"
#include "tests/support/support.hpp"
#include "tests/support/zipcheck.hpp"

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
// The order, bytes and stamps here must match the golden archive exactly, so a change to any of
// them needs a new archive too. The sizes come back in the listing below: 40 * 256 = 10240 bytes
// and 50 lines of 15 = 750.
std::vector<GoldenMember> golden_members() {
  std::string bins;
  for (int i = 0; i < 40; ++i) {
    for (int b = 0; b < 256; ++b) bins += static_cast<char>(b);
  }
  std::string lines;
  for (int i = 0; i < 50; ++i) lines += "a line of text\n";
  zip::Stamp june;
  // A ZIP time packs the hour from bit 11, the minute from bit 5 and the second halved, so
  // 10:07:30 ends in 15 and odd seconds cannot be kept. The date packs years since 1980 from bit
  // 9, the month from bit 5 and the day.
  june.time = 10 << 11 | 7 << 5 | 30 / 2;
  june.date = (2024 - 1980) << 9 | 6 << 5 | 12;
  // The Unix mode sits in the upper 16 bits of the external attributes; 0644 is the 420 that
  // Python reports below.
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

TEST(Zip, TheWriterMakesTheGoldenBytes) {
  const std::string golden = test::read_file(TOLMAR_SOURCE_DIR "/tests/golden/members.zip");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(written(golden_members()), golden);
}

TEST(Zip, OtherReadersReadWhatItWrites) {
  test::TempDir dir;
  const std::string file = dir / "members.zip";
  test::put_file(file, written(golden_members()));

  // Python and unzip: every member whole, with the names, times, attributes and bytes given.
  const test::ArchiveSeen seen = test::look_at_archive(file);
  ASSERT_TRUE(seen.python_ok && seen.unzip_ok) << seen.said;
  std::string fields;
  for (const test::MemberSeen& m : seen.members) {
    EXPECT_TRUE(m.compress_type == 8 && m.create_system == 0 && m.create_version == 20 &&
                m.extract_version == 20 && m.no_extra)
        << m.name;
    // Modes print in decimal: 384 is 0600, which a default stamp gives, and 420 is 0644. Flag 2048
    // is bit 11, which marks a UTF-8 name, so just the accented name carries it.
    fields += m.name + " " + std::to_string(m.date_time[0]) + "-" + std::to_string(m.date_time[1]) +
              " " + std::to_string(m.mode) + " " + std::to_string(m.data.size()) + " " +
              std::to_string(m.flag_bits) + "\n";
  }
  EXPECT_EQ(fields,
            "bundle.json 1980-1 384 32 0\n"
            "empty.txt 1980-1 384 0 0\n"
            "EURUSD/M1.bin 1980-1 384 10240 0\n"
            "notes/2024.txt 2024-6 420 750 0\n"
            "r\xc3\xa9sum\xc3\xa9.txt 1980-1 384 6 2048\n");

  // libzip, through the reader: from the bytes, where they lie and from the file.
  const std::string bytes = test::read_file(file);
  const zip::Reader kept(bytes);
  // This reader works on the bytes where they lie, so the string must stay alive and unchanged
  // until the loop below is done.
  const zip::Reader borrowed(zip::Reader::Borrowed{bytes});
  const zip::Reader opened(zip::Reader::File{file});
  std::vector<std::string> names;
  for (const auto& m : golden_members()) names.push_back(m.name);
  for (const zip::Reader* reader : {&kept, &borrowed, &opened}) {
    for (const auto& m : golden_members()) EXPECT_EQ(reader->read(m.name), m.data) << m.name;
    // Names come back in the order the members were added, not sorted.
    EXPECT_EQ(reader->names(), names);
  }
}

TEST(Zip, ASinkGetsTheSameBytesAsTheyAreMade) {
  std::string sunk;
  std::vector<std::size_t> pieces;
  zip::Writer w([&](std::string_view bytes) {
    sunk += bytes;
    pieces.push_back(bytes.size());
  });
  for (const auto& m : golden_members()) {
    w.add(m.name, m.data, m.stamp);
    // Checked inside the loop, because a writer that held everything back until finish() would
    // still pass the comparison of the whole archive.
    EXPECT_EQ(w.size(), sunk.size()) << "each member goes out as it is added";
  }
  // With a sink the bytes have already gone out, so finish() returns an empty string; its last
  // pieces must reach the sink before the comparison below.
  EXPECT_EQ(w.finish(), "");
  EXPECT_EQ(sunk, written(golden_members()));
  EXPECT_GT(pieces.size(), golden_members().size());
}

// Lowers the writer's limits for the life of the object.
struct SmallLimits {
  explicit SmallLimits(zip::detail::Limits limits) { zip::detail::set_limits(limits); }
  // The limits are shared by all writers, so they must go back even when a test leaves early. This
  // sets the defaults, not the values found before, so two of these objects must not be nested.
  ~SmallLimits() { zip::detail::set_limits({}); }
};

TEST(Zip, PastTheLimitsThe64BitRecordsTakeOverWhereAValueDoesNotFit) {
  std::string big;
  // As 131 is odd, the first 256 bytes all differ and deflate finds no repeats among them. The
  // packed member therefore stays long enough to push the one after it past offset 300, while its
  // 400 plain bytes pass the size limit.
  for (int i = 0; i < 400; ++i) big += static_cast<char>(i * 131 % 256);
  const std::vector<std::pair<std::string, std::string>> members = {
      {"small", "fits"},
      {"big", big},
      {"after", "past the offset limit"},
      {"four", "4"},
      {"five", ""}};
  const auto archive_of = [&] {
    zip::Writer w;
    for (const auto& [name, data] : members) w.add(name, data);
    return w.finish();
  };
  const std::string plain = archive_of();
  std::string extended;
  {
    // The limit of 300 covers sizes and offsets, and 4 the number of members, which the five here
    // exceed. The inner block ends the lowered limits before anything else is written.
    const SmallLimits small({300, 4});
    extended = archive_of();
  }
  // PK 06 06 opens the 64-bit end record and PK 06 07 the locator that points to it.
  EXPECT_EQ(plain.find("PK\x06\x06"), std::string::npos) << "within the limits: no 64-bit records";
  EXPECT_NE(extended.find("PK\x06\x06"), std::string::npos);
  EXPECT_NE(extended.find("PK\x06\x07"), std::string::npos);

  test::TempDir dir;
  test::put_file(dir / "z64.zip", extended);
  const test::ArchiveSeen seen = test::look_at_archive(dir / "z64.zip");
  ASSERT_TRUE(seen.python_ok && seen.unzip_ok) << seen.said;
  ASSERT_EQ(seen.members.size(), members.size());
  // "small" fits everywhere; "big" has sizes past 300; the rest lie past offset 300.
  const std::vector<int> versions = {20, 45, 45, 45, 45};
  for (std::size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(seen.members[i].name, members[i].first);
    EXPECT_EQ(seen.members[i].data, members[i].second);
    EXPECT_EQ(seen.members[i].extract_version, versions[i]) << members[i].first;
    // The 64-bit values travel in an extra field, so a member has one exactly when it asks for
    // version 4.5 (45) to extract.
    EXPECT_EQ(seen.members[i].no_extra, versions[i] == 20) << members[i].first;
  }
  const zip::Reader reader(extended);
  for (const auto& [name, data] : members) EXPECT_EQ(reader.read(name), data) << name;
  EXPECT_EQ(reader.entries()[1].size, big.size());
}

TEST(Zip, TheWriterRefusesABadNameAndASpentArchive) {
  zip::Writer w;
  EXPECT_THROW(w.add("", "x"), zip::Damaged);
  // A name's length is stored in 16 bits, so 65535 bytes is the most it can have and 65536 is one
  // too many.
  EXPECT_THROW(w.add(std::string(65536, 'n'), "x"), zip::Damaged);
  w.add("one", "1");
  // The two refused calls left nothing behind: just the good member is counted, and the writer
  // remained usable after them.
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
  // Must be declared after the object above: locals are destroyed in reverse order, so the
  // variable is restored first and the closing tzset() then reads the restored value.
  test::ScopedEnv tz("TZ", "UTC");
  ::tzset();
  const zip::Stamp june = zip::local_stamp(1718186850);  // 2024-06-12 10:07:30 UTC
  EXPECT_EQ(june.time, 10 << 11 | 7 << 5 | 15);
  EXPECT_EQ(june.date, (2024 - 1980) << 9 | 6 << 5 | 12);
  EXPECT_EQ(june.external, zip::FROM_MEMORY);
  // Second 0 falls in 1970, before the first year a ZIP date can hold, so the stamp is raised to
  // the earliest one; the attributes passed in are kept.
  const zip::Stamp early = zip::local_stamp(0, 0644u << 16);
  EXPECT_EQ(early.time, zip::EARLIEST_TIME);
  EXPECT_EQ(early.date, zip::EARLIEST_DATE);
  EXPECT_EQ(early.external, 0644u << 16);
  const zip::Stamp late = zip::local_stamp(5000000000);  // 2128
  // The year has 7 bits, so 1980 + 127 = 2107 is the last one, and a later time is held at its 31
  // December.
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
  // The length 14 keeps the zero byte and the ".js" after it in the name; a comparison that
  // stopped at the zero would wrongly find index.html.
  EXPECT_EQ(reader.read(std::string("index.html\0.js", 14)), std::nullopt);

  EXPECT_THROW(zip::Reader("not an archive"), zip::Damaged);
  // The end record takes 22 bytes when it has no comment, so losing 10 cuts into it and the
  // directory can't be located.
  EXPECT_THROW(zip::Reader(archive.substr(0, archive.size() - 10)), zip::Damaged);
  // Flip a byte of the first member's data: the archive opens, its member does not read.
  std::string bent = archive;
  // The local header is 30 fixed bytes plus the 10 of "index.html", so this hits the third byte of
  // packed data. The directory at the end stays intact, which is why opening succeeds and the
  // other member still reads.
  bent[30 + 10 + 2] ^= 0x55;
  const zip::Reader damaged(bent);
  EXPECT_THROW(damaged.read("index.html"), zip::Damaged);
  EXPECT_EQ(damaged.read("fonts/a.woff2"), std::string(5000, 'f'));
}

TEST(Zip, TheReaderTrustsNoDeclaredSize) {
  const std::string text(5000, 'a');
  const std::string archive = test::raw_zip({
      {"long", text, 8, 0, std::nullopt, 100u},    // inflates past what it declares
      {"short", text, 8, 0, std::nullopt, 6000u},  // inflates to less
      {"crc", text, 8, 0, 0x12345678u},            // right size, wrong CRC
      {"stored", "as it is", 0},                   // method 0 reads
      {"twice", "first"},
      {"twice", "second"},
      {"fine", text},
  });
  const zip::Reader reader(archive);
  ASSERT_EQ(reader.entries().size(), 7u) << "a name twice is listed, not refused at the door";
  EXPECT_EQ(reader.entries()[0].size, 100u);
  // The size reported is the declared one, 100, though the data inflates to 5000; the mismatch
  // shows up only on reading.
  EXPECT_EQ(reader.size("long"), 100u);
  EXPECT_EQ(reader.size("absent"), std::nullopt);
  EXPECT_EQ(reader.entries()[3].method, 0);
  for (const char* bad : {"long", "short", "crc", "twice"}) {
    EXPECT_THROW(reader.read(bad), zip::Damaged) << bad;
  }
  EXPECT_EQ(reader.read("stored"), "as it is");
  EXPECT_EQ(reader.read("fine"), text);
  // Lookup gives the first of the two equal names, at index 4, while read() above refuses the name
  // because it is ambiguous.
  EXPECT_EQ(reader.find("twice"), &reader.entries()[4]);
  // A member larger than the caller allows is refused before it is inflated.
  EXPECT_THROW(reader.read("fine", 4999), zip::Damaged);
  EXPECT_EQ(reader.read("fine", 5000), text);

  // A member declaring 4 GiB less a byte inflates no further than its data.
  const zip::Reader huge(test::raw_zip({{"huge", text, 8, 0, std::nullopt, 0xFFFFFFFEu}}));
  EXPECT_THROW(huge.read("huge"), zip::Damaged);
}

TEST(Zip, AFileThatIsMissingOrNoArchive) {
  test::TempDir dir;
  // Caught by hand because the error's kind and path are checked too. A missing file is an
  // OsError, whereas a file with the wrong content is Damaged.
  try {
    const zip::Reader reader(zip::Reader::File{dir / "missing.zip"});
    ADD_FAILURE() << "a missing file opened";
  } catch (const OsError& e) {
    EXPECT_TRUE(e.is_not_found());
    EXPECT_EQ(e.filename(), dir / "missing.zip");
  }
  test::put_file(dir / "text.zip", "plain text, no archive");
  EXPECT_THROW(zip::Reader(zip::Reader::File{dir / "text.zip"}), zip::Damaged);
}

TEST(Zip, ZlibStreamsComeBackWholeOrNotAtAll) {
  std::string bytes;
  // The product peaks near 1.58 billion, which fits a 32-bit int; a count much beyond 271,000
  // would overflow it.
  for (int i = 0; i < 200000; ++i) bytes += static_cast<char>(i * 7919 % 251);
  const std::string stream = zip::deflate_stream(bytes);
  EXPECT_EQ(static_cast<unsigned char>(stream[0]), 0x78);  // a zlib header
  EXPECT_EQ(zip::inflate_stream(stream), bytes);
  EXPECT_EQ(zip::inflate_stream(zip::deflate_stream("")), "");
  EXPECT_THROW(zip::inflate_stream(stream.substr(0, stream.size() / 2)), zip::Damaged);
  // Bytes after the end of the stream are refused, not ignored. Even empty input deflates to a
  // stream with a header and checksum, so an empty string is no stream, and raw deflate lacks both
  // parts.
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
  // Strict also means that the unused low bits must be zero: in "Zh==" the h is 33, binary 100001,
  // and its last four bits belong to no byte. The same holds for "Zm9=", while "-_8=" uses the URL
  // alphabet.
  for (const char* bad : {"Zg", "Zg=", "Zm9v\n", "Zm9v YmFy",
                          "Z===", "====", "Zh==", "Zm9=", "-_8=", "Zg==Zg==", "Zm9vYg=\xc3"}) {
    EXPECT_EQ(base64::decode(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace tolmar
