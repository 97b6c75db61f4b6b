// Opening signed update manifests: the refusals in their order, the envelope
// forms that open, the shape this copy reads, the tidying, and a described
// release that comes back equal once signed and opened.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/base64.hpp"
#include "app/update/update.hpp"
#include "tests/support/signer.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {

// What opening `raw` says: the refusal's sentence, or "opened".
std::string said_to(std::string_view raw, std::optional<std::string_view> key = std::nullopt) {
  try {
    // A key that is given goes to the inner function; without one the build's own key is used. The
    // opened document is dropped, as only success or the sentence matters here.
    key ? update::detail::open_manifest(raw, *key) : update::open_manifest(raw);
    return "opened";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string doc(std::string_view version = "1.1.117") {
  return "{\"version\": \"" + std::string(version) + "\", \"notes\": \"n\"}";
}

// The other tests sign with the test seed, which opens nothing unless the build carries the
// matching public key. If this one fails, look here before the rest.
TEST(Manifest, TheBuildKeyIsTheTestKey) {
  EXPECT_EQ(update::verifying_key(), test::test_public_key());
}

TEST(Manifest, WithoutAKeyEverythingIsRefusedFirst) {
  // With a key these would end differently, since the last is a genuine manifest and the others
  // are not. The same sentence for all three shows that the key is looked at before the input.
  for (const std::string& raw :
       {std::string(), std::string("<html>"), test::signed_manifest(doc())}) {
    EXPECT_EQ(said_to(raw, ""), update::NO_KEY_SAID) << raw;
  }
}

// zeros(3) gives "0,0,0", the inside of a JSON array with n values.
std::string zeros(int n) {
  std::string out = "0";
  for (int i = 1; i < n; ++i) out += ",0";
  return out;
}

TEST(Manifest, EnvelopesThatAreNotManifests) {
  const std::string sig = test::hex(test::sign(test::test_seed(), doc()));
  const std::string b64 = base64::encode(doc());
  // The near misses break one thing each. The document has 36 bytes, so its base64 has 48
  // characters and dropping one leaves 47, no multiple of four. The signature has 128 hex digits:
  // cutting one leaves an odd 127, and "zz" keeps the length but is not hex.
  const std::vector<std::string> cases = {
      "",
      "<html><body>blocked</body></html>",
      "[1, 2]",
      "{\"signed\": \"" + b64 + "\"}",
      "{\"sig\": \"" + sig + "\"}",
      "{\"signed\": 12, \"sig\": \"" + sig + "\"}",
      "{\"signed\": \"" + b64 + "\", \"sig\": 12}",
      "{\"signed\": \"" + b64.substr(0, b64.size() - 1) + "\", \"sig\": \"" + sig + "\"}",
      "{\"signed\": \"" + b64 + "\", \"sig\": \"" + sig.substr(1) + "\"}",
      "{\"signed\": \"" + b64 + "\", \"sig\": \"" + sig.substr(0, 126) + "zz\"}",
      "{\"signed\": \"\xc3\xa9" + b64 + "\", \"sig\": \"" + sig + "\"}",
      "{\"signed\": \"" + b64 + "\", \"sig\": \"" + sig + "\"",
      "\xff\xfe{}",
      // A genuine envelope padded with more values than any envelope holds.
      "{\"signed\": \"" + b64 + "\", \"sig\": \"" + sig + "\", \"pad\": [" + zeros(5000) + "]}",
  };
  for (const std::string& raw : cases) EXPECT_EQ(said_to(raw), update::NOT_A_MANIFEST_SAID) << raw;
  // A thousand extra values still open and five thousand do not, so the limit on values lies
  // between them.
  EXPECT_EQ(said_to("{\"signed\": \"" + b64 + "\", \"sig\": \"" + sig + "\", \"pad\": [" +
                    zeros(1000) + "]}"),
            "opened")
      << "members it does not read are let be";
  try {
    update::open_manifest("[]");
  } catch (const Error& e) {
    // The sentence is the same for every broken envelope, so the cause is what tells a maintainer
    // which step failed.
    EXPECT_TRUE(e.cause()) << "the envelope's refusal carries what failed";
  }
}

TEST(Manifest, LenientEnvelopeFormsOpen) {
  const std::string text = doc();
  const std::string sig = test::hex(test::sign(test::test_seed(), text));
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string spaced;
  // Puts a blank after each two digits, the last pair included, so a trailing blank has to be
  // accepted too.
  for (std::size_t i = 0; i < sig.size(); i += 2) spaced += sig.substr(i, 2) + " ";
  std::string broken = base64::encode(text);
  // A backslash and an n, not a real line break, which JSON forbids inside a string; the parser
  // turns them into one. The base64 decoder then meets white space, first between two groups of
  // four and then, with the second insert, inside a group.
  broken.insert(8, "\\n");
  broken.insert(20, "\\r\\n ");
  const std::vector<std::string> cases = {
      "{\"signed\": \"" + base64::encode(text) + "\", \"sig\": \"" + upper + "\"}",
      "{\"signed\": \"" + base64::encode(text) + "\", \"sig\": \"" + spaced + "\"}",
      "{\"signed\": \"" + broken + "\", \"sig\": \"" + sig + "\", \"extra\": [1]}",
  };
  for (const std::string& raw : cases) {
    EXPECT_EQ(said_to(raw), "opened") << raw;
  }
  EXPECT_EQ(update::open_manifest(cases[0])["version"], "1.1.117");
}

TEST(Manifest, SignaturesThatDoNotHold) {
  const std::string text = doc();
  const std::string sig = test::sign(test::test_seed(), text);
  const auto envelope = [](std::string_view signed_text, std::string_view signature) {
    return "{\"signed\": \"" + base64::encode(signed_text) + "\", \"sig\": \"" +
           test::hex(signature) + "\"}";
  };
  std::string changed = text;
  // Position 15 is the middle number of "1.1.117", and flipping its lowest bit turns '1' into '0'.
  // The text is still a well-formed document for version 1.0.117, so only the signature can give
  // it away.
  changed[15] = static_cast<char>(changed[15] ^ 1);
  std::string other_seed(32, '\x07');
  // These envelopes are well formed, so they get past the first stage: 63 and 65 bytes make 126
  // and 130 hex digits, both even. The last one is a true signature, but by another key.
  const std::vector<std::string> cases = {
      envelope(text, sig.substr(0, 63)),
      envelope(text, sig + "\x01"),
      envelope(changed, sig),
      test::signed_manifest(text, other_seed),
  };
  for (const std::string& raw : cases) EXPECT_EQ(said_to(raw), update::NOT_SIGNED_SAID) << raw;
}

TEST(Manifest, DocumentsThatSayNothingOrAreNotJson) {
  // The signatures hold here, so the refusal is about the document. A version that is null, zero
  // or absent says nothing, whereas a number such as 1116 is refused for its shape in the next
  // test.
  for (const char* text : {"[1]", "{\"version\": \"\"}", "{\"version\": null}", "{\"version\": 0}",
                           "{\"notes\": \"x\"}", "\"1.1.117\""}) {
    EXPECT_EQ(said_to(test::signed_manifest(std::string_view(text))), update::SAYS_NOTHING_SAID)
        << text;
  }
  // A signed document that is no JSON fails with the reader's own words.
  const std::string not_json = said_to(test::signed_manifest(std::string_view("{version")));
  // The parser's wording is left open; it just has to differ from the refusals of the stages
  // around it.
  EXPECT_NE(not_json, "opened");
  EXPECT_NE(not_json, update::NOT_A_MANIFEST_SAID);
  EXPECT_NE(not_json, update::SAYS_NOTHING_SAID);
}

TEST(Manifest, TheShapeThisCopyReads) {
  test::TempProfile profile;
  struct Case {
    std::string document, field;  // field "" opens
  };
  // A version needs three numeric parts, with blanks around it allowed. The installer may be null
  // or an object. Its size may be a whole number, even a negative one, or digits in a string, but
  // a truth value, a fraction or an explicit null is refused, although leaving the size out is
  // fine.
  const std::vector<Case> cases = {
      {R"({"version": 1116})", "version"},
      {R"({"version": "1.1"})", "version"},
      {R"({"version": "1.1.116.2"})", "version"},
      {R"({"version": "1.1.x"})", "version"},
      {R"({"version": "v1.1.116"})", "version"},
      {R"({"version": " 1.1.116 "})", ""},
      {R"({"version": "1.1.116", "installer": null})", ""},
      {R"({"version": "1.1.116", "installer": []})", "installer"},
      {R"({"version": "1.1.116", "installer": {"as": 5}})", "installer.as"},
      {R"({"version": "1.1.116", "installer": {"sha256": false}})", "installer.sha256"},
      {R"({"version": "1.1.116", "installer": {"bytes": 1234}})", ""},
      {R"({"version": "1.1.116", "installer": {"bytes": " 1234 "}})", ""},
      {R"({"version": "1.1.116", "installer": {"bytes": "1234"}})", ""},
      {R"({"version": "1.1.116", "installer": {"bytes": -5}})", ""},
      {R"({"version": "1.1.116", "installer": {}})", ""},
      {R"({"version": "1.1.116", "installer": {"bytes": true}})", "installer.bytes"},
      {R"({"version": "1.1.116", "installer": {"bytes": 12.5}})", "installer.bytes"},
      {R"({"version": "1.1.116", "installer": {"bytes": "12.5"}})", "installer.bytes"},
      {R"({"version": "1.1.116", "installer": {"bytes": null}})", "installer.bytes"},
  };
  // The log grows over the whole loop, so the expected total is carried along: a case that opens
  // must add no row, and a refused one exactly one.
  std::size_t warnings = 0;
  for (const Case& c : cases) {
    const std::string said = said_to(test::signed_manifest(std::string_view(c.document)));
    const auto rows =
        test::log_rows_with("a signed manifest is not shaped the way this copy reads it");
    if (c.field.empty()) {
      EXPECT_EQ(said, "opened") << c.document;
      EXPECT_EQ(rows.size(), warnings) << c.document;
    } else {
      EXPECT_EQ(said, update::ODD_SHAPE_SAID) << c.document;
      ASSERT_EQ(rows.size(), ++warnings) << c.document;
      EXPECT_EQ(rows.back()["area"], "update");
      // Compared as a whole, so the row may name the field but hold nothing else, such as the
      // value found there.
      EXPECT_EQ(rows.back()["d"], (json{{"field", c.field}})) << c.document;
    }
  }
}

TEST(Manifest, OpeningTidiesTheInstallerAndTheNotes) {
  const json opened = update::open_manifest(test::signed_manifest(std::string_view(
      R"({"version": " 1.1.116 ", "installer": null, "notes_fa": 3, "x": {"kept": true}})")));
  // A null installer is removed and notes that are not text become empty text, but absent notes
  // are not added. The blanks around the version stay, although the shape check accepts them, and
  // unknown members are kept as they were.
  EXPECT_EQ(opened, (json{{"version", " 1.1.116 "}, {"notes_fa", ""}, {"x", {{"kept", true}}}}));
  EXPECT_FALSE(opened.contains("notes"));
}

TEST(Manifest, ADescribedReleaseSignedAndOpenedComesBackEqual) {
  test::TempDir root;
  test::put_file(root / "app/a.dll", "aaa");
  test::put_file(root / "lib\\b.dll", "bbbb");  // one name here; a folder and a name on Windows
  test::put_file(root / "Setup.exe", "installer bytes");
  // The fraction shows that the release time is cut, not rounded: .75 would otherwise give a
  // second more. This moment is 22:13:20 UTC on 2023-11-14.
  test::FakeClock clock(1'700'000'000.75);
  update::Release release;
  release.base_url = "https://files.example/r/";
  release.notes = "Faster charts";
  release.notes_fa = "\xd9\x86\xd9\x85\xd9\x88\xd8\xaf\xd8\xa7\xd8\xb1";
  release.installer = root / "Setup.exe";
  release.needs_installer = true;
  release.withdrawn = {
      {"blocked", json::array({"1.1.100"})}, {"blocked_below", ""}, {"checkin_days", 0}};
  // The files are handed over with lib first and come out sorted with app first, so the manifest
  // does not depend on the caller's order. Backslashes in a path become forward slashes.
  const json built =
      update::build_manifest(root.path(), "1.1.117", {"lib\\b.dll", "app/a.dll"}, release);

  std::vector<std::string> keys;
  for (auto it = built.begin(); it != built.end(); ++it) keys.push_back(it.key());
  // Order matters in this comparison. A checkin_days of 0 is kept, while blocked_below does not
  // reach the manifest.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "released", "released_on", "notes",
                                            "notes_fa", "files", "needs_installer", "installer",
                                            "blocked", "checkin_days"}));
  EXPECT_EQ(built["released"], 1'700'000'000);
  EXPECT_EQ(built["released_on"], "2023-11-14");
  // The published name is the version, a dash and the last part of the path; the address is the
  // base address with that name added.
  EXPECT_EQ(built["files"][0], (json{{"path", "app/a.dll"},
                                     {"as", "1.1.117-a.dll"},
                                     {"sha256", update::digest(root / "app/a.dll")},
                                     {"bytes", 3},
                                     {"url", "https://files.example/r/1.1.117-a.dll"}}));
  EXPECT_EQ(built["files"][1]["path"], "lib/b.dll");
  EXPECT_EQ(built["files"][1]["as"], "1.1.117-b.dll");
  EXPECT_EQ(built["installer"]["as"], "Setup.exe");
  EXPECT_EQ(built["installer"]["bytes"], 15);
  // Pinned to a fixed value, because the comparison above uses the same function on both sides and
  // would not notice a change in it.
  EXPECT_EQ(update::digest(root / "app/a.dll"),
            "9834876dcfb05cb167a5c24953eba58c4ac89b1adf57f28f2f9d09af107ee8f0");

  // Tidying must leave a manifest built here untouched, or what is opened would differ from what
  // was signed.
  const json opened = update::open_manifest(test::signed_document(built));
  EXPECT_EQ(opened, built);
}

TEST(Manifest, WhatADescribedReleaseLeavesOut) {
  test::TempDir root;
  test::put_file(root / "a/x.bin", "1");
  test::put_file(root / "b/x.bin", "2");
  update::Release release;
  release.installer = root / "missing.exe";
  release.withdrawn = {{"blocked", json::array()}};
  const json built = update::build_manifest(root.path(), "1.0.0", {"b/x.bin", "a/x.bin"}, release);
  // An installer file that is missing is left out quietly, unlike a listed file, which throws
  // below.
  EXPECT_FALSE(built.contains("installer"));
  EXPECT_FALSE(built.contains("needs_installer"));
  EXPECT_FALSE(built.contains("blocked"));
  EXPECT_FALSE(built["files"][0].contains("url"));
  // Folders play no part in the published name, so both files are called "1.0.0-x.bin".
  EXPECT_EQ(built["files"][0]["as"], built["files"][1]["as"]);
  EXPECT_THROW(update::build_manifest(root.path(), "1.0.0", {"nothing.bin"}), OsError);
  EXPECT_THROW(update::digest(root / "nothing.bin"), OsError);
}

}  // namespace
}  // namespace tolmar
