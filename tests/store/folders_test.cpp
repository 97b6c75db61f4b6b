/*
 * Checks how a symbol becomes the name of its folder on disk, how paths are built from it, and how
 * folders named by the plain symbol move to the new names. The name is a keyed digest, so the
 * fixture fixes the key in the environment and literal digests can be compared. Worked-out names
 * are remembered between calls, so a test that changes the key after asking for a name must forget
 * the old names first. The rename test builds old and new folders side by side and relies on the
 * same naming to find the targets.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/store/portable.hpp"
#include "app/store/store.hpp"
#include "tests/support/support.hpp"

namespace tolmar {
namespace {
namespace fs = std::filesystem;

// A temporary store, with folder names worked out afresh under `key`.
class FoldersTest : public ::testing::Test {
 protected:
  // The key is set in the initialiser list, before the body clears the remembered names, so the
  // first name asked for in a test is worked out under this key.
  FoldersTest() : key_("QUORVANT_KEY", "test-publisher-key") {
    store::detail::forget_folder_names();
  }
  // Names made under the test key must not reach later tests in the process.
  ~FoldersTest() override { store::detail::forget_folder_names(); }

  test::TempProfile profile;
  test::ScopedEnv key_;
};

// The expected names were computed apart from this program, with Python's
// hashlib.blake2s(symbol.upper().encode(), key=key[:32], digest_size=8).
TEST_F(FoldersTest, NamesAreTheKeyedDigestOfTheUpperCasedSymbol) {
  EXPECT_EQ(store::folder_name("EURUSD"), "52b5c86b8c823360");
  EXPECT_EQ(store::folder_name("eurusd"), "52b5c86b8c823360");
  EXPECT_EQ(store::folder_name("BTCUSD.P"), "71540b17f6c1770e");

  // Only the first 32 bytes of a key count.
  store::detail::forget_folder_names();
  // The two literals make exactly 32 bytes before the tail. The second key below differs only in
  // its tail, so both must give the same digest.
  test::ScopedEnv longer("QUORVANT_KEY",
                         "0123456789abcdef0123456789abcdef"
                         "tail-one");
  EXPECT_EQ(store::folder_name("EURUSD"), "0a4aca5a1db9ec20");
  // Without this the next check would pass on the remembered name and prove nothing about the
  // second key.
  store::detail::forget_folder_names();
  test::ScopedEnv other("QUORVANT_KEY",
                        "0123456789abcdef0123456789abcdef"
                        "and another");
  EXPECT_EQ(store::folder_name("EURUSD"), "0a4aca5a1db9ec20");
}

TEST_F(FoldersTest, AnEmptyKeyVariableFallsBackToTheBuild) {
  // A variable that is set but empty counts as unset. The order is environment, then the key built
  // in, then the default key.
  test::ScopedEnv empty("QUORVANT_KEY", "");
  const std::string_view built = portable::detail::build_key();
  const std::string expected =
      built.empty() ? std::string(portable::detail::default_key()) : std::string(built);
  EXPECT_EQ(portable::publisher_key(), expected);
  EXPECT_EQ(portable::detail::default_key().size(), 32u);
  EXPECT_TRUE(built.empty() || built.size() == 64u);
  // The size 8 is in bytes, which gives the 16 hex digits of a folder name. With a built key of 64
  // characters only the first half takes part.
  EXPECT_EQ(store::folder_name("EURUSD"),
            store::detail::blake2s_hex("EURUSD", expected.substr(0, 32), 8));
  // No reset is needed here: the key itself is read again at each call, unlike the folder names.
  test::ScopedEnv set("QUORVANT_KEY", "test-publisher-key");
  EXPECT_EQ(portable::publisher_key(), "test-publisher-key");
}

TEST_F(FoldersTest, PathsLieInTheInstrumentsFolderAndCreateNothing) {
  const std::string dir = profile.data() + "/52b5c86b8c823360";
  EXPECT_EQ(store::sym_dir("eurusd"), dir);
  EXPECT_EQ(store::bar_path("EURUSD", "M1"), dir + "/M1.bin");
  EXPECT_EQ(store::bar_path("EURUSD", "W1"), dir + "/W1.bin");
  EXPECT_EQ(store::meta_path("EURUSD"), dir + "/meta.json");
  EXPECT_EQ(store::funding_path("EURUSD"), dir + "/funding.bin");
  // Asking for a path must leave the disk alone; not even the data folder may appear.
  EXPECT_FALSE(fs::exists(profile.data()));
  // The folders join as std::filesystem joins them: one separator, never two.
  for (const std::string& data :
       {profile.data() + "/", std::string("relative/store"), std::string("/")}) {
    // Moving the data folder changes only the front of the path, since the digest depends on key
    // and symbol. For "/" the result is "/52b5c86b8c823360/H4.bin".
    const test::ScopedEnv moved("QUORVANT_DATA", data);
    EXPECT_EQ(store::bar_path("EURUSD", "H4"),
              (fs::path(data) / "52b5c86b8c823360" / "H4.bin").string());
  }
  // Only the eight stored timeframes make a path.
  for (const char* tf : {"M7", "m1", "", "../../x", "M1/../../../etc/passwd", "M1.bin"}) {
    // Timeframes must match exactly: "m1" is refused although symbols may come in lower case, and
    // "M1.bin" is refused although it starts with a stored name.
    EXPECT_THROW((void)store::bar_path("EURUSD", tf), store::ValueError) << tf;
  }
  try {
    (void)store::bar_path("EURUSD", "../x");
  } catch (const store::ValueError& e) {
    EXPECT_STREQ(e.what(), "there is no stored timeframe called '../x'");
  }
}

TEST_F(FoldersTest, FolderNamesMapBackToCatalogueSymbols) {
  EXPECT_EQ(store::symbol_for_folder(store::folder_name("EURUSD")), "EURUSD");
  EXPECT_EQ(store::symbol_for_folder(store::folder_name("ethbtc.p")), "ETHBTC.P");
  // Folder names are compared as written, so the same digest in upper case finds nothing.
  EXPECT_EQ(store::symbol_for_folder("52B5C86B8C823360"), "");
  // A digest cannot be turned back, so only catalogue symbols can be found; others give an empty
  // string.
  EXPECT_EQ(store::symbol_for_folder(store::folder_name("NOTASYMBOL")), "");
  EXPECT_EQ(store::symbol_for_folder(""), "");
}

TEST_F(FoldersTest, OldFoldersNamedBySymbolAreRenamedOnce) {
  const std::string data = profile.data();
  EXPECT_EQ(store::rename_old_folders(), 0) << "no store folder yet";
  test::put_file(data + "/eurusd/M1.bin", "bars");
  test::put_file(data + "/GBPUSD", "a file, not a folder");
  test::put_file(data + "/NOTASYMBOL/M1.bin", "x");
  test::put_file(data + "/USDJPY/M1.bin", "old");
  // The new folder for USDJPY already exists, so its old one must stay, with neither file
  // overwritten.
  test::put_file(store::sym_dir("USDJPY") + "/M1.bin", "new");
  test::put_file(data + "/elsewhere/AUDUSD/M1.bin", "linked");
  fs::create_directory_symlink(data + "/elsewhere/AUDUSD", data + "/audusd");
  test::put_file(data + "/NZDUSD/M1.bin", "busy");

  test::FailingFiles files;
  // One refusal only, so the second call below can succeed.
  files.fail_renames_to(store::sym_dir("NZDUSD"), 1);
  // The two are eurusd, matched despite its lower case, and the audusd link. GBPUSD is a file,
  // NOTASYMBOL is not in the catalogue, USDJPY has a target already and NZDUSD is refused.
  EXPECT_EQ(store::rename_old_folders(), 2);
  EXPECT_EQ(test::read_file(store::bar_path("EURUSD", "M1")), "bars");
  EXPECT_FALSE(fs::exists(data + "/eurusd"));
  EXPECT_EQ(test::read_file(store::bar_path("AUDUSD", "M1")), "linked");
  EXPECT_EQ(test::read_file(data + "/GBPUSD"), "a file, not a folder");
  EXPECT_TRUE(fs::exists(data + "/NOTASYMBOL/M1.bin"));
  EXPECT_EQ(test::read_file(data + "/USDJPY/M1.bin"), "old") << "an existing target wins";
  EXPECT_EQ(test::read_file(store::bar_path("USDJPY", "M1")), "new");
  EXPECT_TRUE(fs::exists(data + "/NZDUSD")) << "a refused rename waits for the next start";

  EXPECT_EQ(store::rename_old_folders(), 1) << "the refused one goes through now";
  // USDJPY still has its old folder, but a blocked folder is not counted, so repeated calls settle
  // at 0.
  EXPECT_EQ(store::rename_old_folders(), 0);
}

}  // namespace
}  // namespace tolmar
