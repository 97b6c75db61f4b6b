/*
 * Checks how the instrument catalogue is put together and looked up. build() starts from 71
 * built-in rows, adds spot rows and then perpetuals from two optional JSON tables, and links a
 * spot row and its perpetual through their sibling fields. The tests build catalogues directly
 * with or without those tables, or read the shared one through catalog::instruments(), find() and
 * get(). The tables folder is one setting for the whole binary: it is pointed at the fixtures
 * before the tests here are registered, and a test that changes it must put it back.
 */
#include "app/store/catalog.hpp"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/support.hpp"

namespace tolmar {
namespace {

using catalog::Instrument;
using catalog::detail::build;
using catalog::detail::Catalogue;

// Every test of this binary sees the catalogue built from the small fixture
// tables, made by the generators from tests/fixtures/archive/listing.txt.
const bool FIXTURE_TABLES =
    (catalog::detail::use_tables_dir(TOLMAR_SOURCE_DIR "/tests/fixtures/tables"), true);

std::vector<std::string> symbols(const std::vector<Instrument>& rows) {
  std::vector<std::string> out;
  for (const Instrument& row : rows) out.push_back(row.symbol);
  return out;
}

// Rules that hold for a catalogue whichever tables it was built from. It must hold at least the 71
// built-in rows, because the last loop indexes them unchecked. The ASSERT inside ends this helper,
// not the test that called it.
void expect_invariants(const Catalogue& cat) {
  std::set<std::string> seen;
  for (const Instrument& row : cat.instruments) {
    SCOPED_TRACE(row.symbol);
    EXPECT_TRUE(seen.insert(row.symbol).second) << "symbols are unique";
    EXPECT_EQ(row.group == "crypto", row.source == "binance");
    // The length test keeps a bare ".P" from counting as a perpetual.
    const bool dot_p = row.symbol.size() > 2 && row.symbol.ends_with(".P");
    EXPECT_EQ(row.market == "perp", dot_p);
    if (!row.sibling.empty()) {
      // A link must lead to a row that exists, points back and is of the other market, so a spot
      // row can pair with a perpetual but not with another spot row.
      const Instrument* other = cat.find(row.sibling);
      ASSERT_NE(other, nullptr);
      EXPECT_EQ(other->sibling, row.symbol) << "sibling links are mutual";
      EXPECT_NE(other->market, row.market);
    }
    // Only the koruna pairs carry a day-feed scale of their own.
    EXPECT_EQ(row.duka_scale, row.quote == "CZK" ? 10000 : 0);
    EXPECT_NE(std::find(catalog::GROUPS.begin(), catalog::GROUPS.end(), row.group),
              catalog::GROUPS.end());
  }
  // The index has one entry for each row; a symbol listed twice would leave it smaller than the
  // list.
  EXPECT_EQ(cat.where.size(), cat.instruments.size());
  // Rows after the built-in ones may have a point of 0, so the check stops at 71.
  for (std::size_t i = 0; i < 71; ++i) EXPECT_GT(cat.instruments[i].point, 0.0);
}

// The positions matter as well as the names: the forex rows fill 0 to 47, and the other 23 follow
// as metals, indices, energy and crypto. The group counts 48 + 2 + 11 + 2 + 8 make the 71.
TEST(Catalogue, WithoutTablesHoldsTheBuiltInRowsInOrder) {
  const Catalogue cat = build(std::nullopt, std::nullopt);
  ASSERT_EQ(cat.instruments.size(), 71u);
  expect_invariants(cat);
  const std::vector<std::string> all = symbols(cat.instruments);
  const std::vector<std::string> head(all.begin(), all.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{"EURUSD", "GBPUSD", "USDJPY", "USDCHF", "USDCAD",
                                            "AUDUSD", "NZDUSD", "EURGBP"}));
  EXPECT_EQ(all[27], "CHFJPY");
  EXPECT_EQ(all[28], "USDMXN");
  EXPECT_EQ(all[47], "ZARJPY");
  const std::vector<std::string> rest(all.begin() + 48, all.end());
  EXPECT_EQ(rest,
            (std::vector<std::string>{"XAUUSD", "XAGUSD", "US30",   "US500",   "USTEC",  "DE40",
                                      "UK100",  "JP225",  "FR40",   "AU200",   "HK50",   "EU50",
                                      "USDX",   "UKOIL",  "USOIL",  "BTCUSD",  "ETHUSD", "BNBUSD",
                                      "SOLUSD", "XRPUSD", "ADAUSD", "DOGEUSD", "LTCUSD"}));
  std::map<std::string, int> groups;
  for (const Instrument& row : cat.instruments) {
    ++groups[row.group];
    EXPECT_TRUE(row.sibling.empty());
    EXPECT_TRUE(row.market.empty());
  }
  EXPECT_EQ(groups,
            (std::map<std::string, int>{
                {"forex", 48}, {"metals", 2}, {"indices", 11}, {"energy", 2}, {"crypto", 8}}));
}

TEST(Catalogue, BuiltInRowsCarryTheirFields) {
  const Catalogue cat = build(std::nullopt, std::nullopt);
  // The comparison covers the whole row, so the fields not named here, such as sibling, market and
  // the months, must hold their defaults.
  EXPECT_EQ(*cat.find("EURUSD"), (Instrument{.symbol = "EURUSD",
                                             .name = "Euro / US Dollar",
                                             .group = "forex",
                                             .point = 0.00001,
                                             .digits = 5,
                                             .source = "histdata",
                                             .code = "eurusd",
                                             .first_year = 2000,
                                             .contract = 100000.0,
                                             .duka = "EURUSD",
                                             .quote = "USD"}));
  int wide = 0;
  for (const Instrument& row : cat.instruments) {
    if (row.group != "forex") continue;
    // Pairs quoted in yen or forint are priced to three decimals, the other forex pairs to five.
    // The count of 11 below guards against the test passing because no row matched.
    const bool jpy_huf = row.symbol.ends_with("JPY") || row.symbol.ends_with("HUF");
    wide += jpy_huf;
    EXPECT_EQ(row.point, jpy_huf ? 0.001 : 0.00001) << row.symbol;
    EXPECT_EQ(row.digits, jpy_huf ? 3 : 5) << row.symbol;
    EXPECT_EQ(row.quote, row.symbol.substr(3)) << row.symbol;
  }
  EXPECT_EQ(wide, 11);
  // The koruna's separate day-feed scale of 10000 does not change its point, which is that of any
  // other five-decimal pair.
  EXPECT_EQ(cat.find("USDCZK")->point, 0.00001);
  EXPECT_EQ(cat.find("EURHUF")->name, "Euro / Hungarian Forint");
  EXPECT_EQ(cat.find("USDZAR")->name, "US Dollar / South African Rand");

  std::vector<std::string> dukascopy, without_duka;
  for (const Instrument& row : cat.instruments) {
    if (row.source == "dukascopy") dukascopy.push_back(row.symbol);
    if (row.group != "crypto" && row.duka.empty()) without_duka.push_back(row.symbol);
  }
  EXPECT_EQ(dukascopy, std::vector<std::string>{"US30"});
  EXPECT_EQ(without_duka, std::vector<std::string>{"USDX"});

  const Instrument& silver = *cat.find("XAGUSD");
  // Point and digits are separate fields and one cannot be worked out from the other: silver has a
  // point of 0.0001 but 3 digits.
  EXPECT_EQ(silver.point, 0.0001);
  EXPECT_EQ(silver.digits, 3);
  EXPECT_EQ(silver.contract, 5000.0);
  EXPECT_EQ(cat.find("DE40")->quote, "EUR");
  EXPECT_EQ(cat.find("UKOIL")->duka, "BRENTCMDUSD");

  const Instrument& doge = *cat.find("DOGEUSD");
  // The code names the USDT pair while the symbol and quote say USD, so code and symbol must not
  // be swapped for each other.
  EXPECT_EQ(doge.code, "DOGEUSDT");
  EXPECT_EQ(doge.point, 0.000001);
  EXPECT_EQ(doge.quote, "USD");
  EXPECT_EQ(doge.contract, 1.0);
  EXPECT_EQ(doge.source, "binance");
  EXPECT_EQ(doge.first_year, 2019);
}

TEST(Catalogue, GeneratedTablesAddSpotRowsAndPerpetualsLinkedBothWays) {
  const std::vector<Instrument>& rows = catalog::instruments();
  // The shared rows are put into a Catalogue of their own so that the same rules can be checked on
  // them. emplace ignores a symbol it already has, so a duplicate would show as an index smaller
  // than the list.
  Catalogue cat;
  cat.instruments = rows;
  for (std::size_t i = 0; i < rows.size(); ++i) cat.where.emplace(rows[i].symbol, i);
  expect_invariants(cat);

  // Four of the eight spot pairs give way to rows already there.
  const std::vector<std::string> all = symbols(rows);
  // Built-in rows keep positions 0 to 70, the added spot rows take 71 to 74 and the perpetuals 75
  // to 87, 88 rows in all.
  ASSERT_EQ(all.size(), 71u + 4u + 13u);
  EXPECT_EQ(all[70], "LTCUSD");
  EXPECT_EQ(std::vector<std::string>(all.begin() + 71, all.begin() + 75),
            (std::vector<std::string>{"0GBNB", "1INCHBUSD", "ETHBTC", "ZRXUSDT"}));
  EXPECT_EQ(all[75], "0GUSDT.P");
  EXPECT_EQ(all.back(), "ZRXUSDT.P");

  const Instrument& btc = *catalog::find("BTCUSD");
  // A built-in coin keeps its own name and symbol when the tables are read, and gains the link to
  // its perpetual.
  EXPECT_EQ(btc.name, "Bitcoin");
  EXPECT_EQ(btc.code, "BTCUSDT");
  EXPECT_EQ(btc.sibling, "BTCUSD.P");
  EXPECT_EQ(btc.first_year, 2017);
  EXPECT_EQ(catalog::find("BNBUSD")->name, "BNB");

  // The perpetual of a built-in coin takes the coin's symbol plus ".P", not its code plus ".P".
  // BTCUSDT is therefore listed as BTCUSD.P, and BTCUSDT.P finds nothing.
  const Instrument& perp = *catalog::find("BTCUSD.P");
  EXPECT_EQ(perp.name, "BTC / USDT perpetual");
  EXPECT_EQ(perp.code, "BTCUSDT");
  EXPECT_EQ(perp.quote, "USDT");
  EXPECT_EQ(perp.sibling, "BTCUSD");
  EXPECT_EQ(perp.first_year, 2020);
  EXPECT_EQ(perp.market, "perp");
  EXPECT_TRUE(perp.funded);
  // The generated tables have no column for a price step, so point and digits stay 0 in the rows
  // made from them.
  EXPECT_EQ(perp.point, 0.0);
  EXPECT_EQ(perp.digits, 0);
  EXPECT_EQ(catalog::find("BTCUSDT.P"), nullptr);
  for (const auto& coin : catalog::detail::CRYPTO) {
    EXPECT_EQ(catalog::find(coin.symbol)->sibling, std::string(coin.symbol) + ".P");
  }

  const Instrument& ethbtc = *catalog::find("ETHBTC");
  // A spot row made from the tables: duka is left at its default, and the first year agrees with
  // the first month.
  EXPECT_EQ(ethbtc, (Instrument{.symbol = "ETHBTC",
                                .name = "ETH / BTC",
                                .group = "crypto",
                                .point = 0.0,
                                .digits = 0,
                                .source = "binance",
                                .code = "ETHBTC",
                                .first_year = 2017,
                                .contract = 1.0,
                                .quote = "BTC",
                                .first_month = "2017-07",
                                .last_month = "2026-07",
                                .sibling = "ETHBTC.P"}));
  EXPECT_EQ(catalog::find("ETHBTC.P")->name, "ETH / BTC perpetual");
  EXPECT_EQ(catalog::find("ETHBTC.P")->sibling, "ETHBTC");
  EXPECT_EQ(catalog::find("1INCHBUSD")->last_month, "2023-10");
  // A pair may have no counterpart in the other market, and its sibling is then empty, for spot
  // rows and perpetuals alike.
  EXPECT_EQ(catalog::find("1INCHBUSD")->sibling, "");

  EXPECT_EQ(catalog::find("1000PEPEUSDT.P")->sibling, "");
  EXPECT_EQ(catalog::find("0GUSDT.P")->first_year, 2025);
  EXPECT_EQ(catalog::find("0GUSDT.P")->first_month, "2025-09");
  // The USDC contract keeps its own code in its symbol, apart from ETHUSD.P, and carries the
  // table's false flag.
  EXPECT_FALSE(catalog::find("ETHUSDC.P")->funded);
  EXPECT_EQ(catalog::find("eurusd"), nullptr) << "the bare lookup matches exactly";
}

TEST(Catalogue, WithoutPerpetualsNoRowIsLinked) {
  const Catalogue cat = build(catalog::detail::read_pairs(catalog::detail::tables_dir() + "/" +
                                                          std::string(catalog::detail::PAIRS_FILE)),
                              std::nullopt);
  // 71 built-in rows and 4 added ones. A table that could not be read would give 71, so the count
  // also shows that it was used.
  ASSERT_EQ(cat.instruments.size(), 75u);
  for (const Instrument& row : cat.instruments) {
    EXPECT_NE(row.market, "perp");
    EXPECT_EQ(row.sibling, "");
  }
  // And perpetuals without spot pairs: each coin still finds its perpetual.
  const Catalogue perps_only =
      build(std::nullopt, catalog::detail::read_perps(catalog::detail::tables_dir() + "/" +
                                                      std::string(catalog::detail::PERPS_FILE)));
  // ETHUSD is built in and so is there to be linked, while ETHBTC comes from the spot table and is
  // absent here, which leaves its perpetual alone.
  EXPECT_EQ(perps_only.find("ETHUSD")->sibling, "ETHUSD.P");
  EXPECT_EQ(perps_only.find("ETHBTC.P")->sibling, "");
  expect_invariants(perps_only);
}

// The test copy reads the tables a test names; a folder set by the program
// wins over it, and without either the tables beside the program are read.
TEST(Catalogue, TheTestCopyReadsTheTablesATestNames) {
  // The folder set at start-up would win over the environment, so it is dropped first.
  catalog::detail::use_tables_dir("");
  {
    const test::ScopedEnv named("QUORVANT_TABLES", "/tmp/named-tables");
    EXPECT_EQ(catalog::detail::tables_dir(), "/tmp/named-tables");
    catalog::detail::use_tables_dir("/tmp/set-tables");
    EXPECT_EQ(catalog::detail::tables_dir(), "/tmp/set-tables");
    catalog::detail::use_tables_dir("");
  }
  {
    // The variable is taken away for this block, so a value from the surrounding environment
    // cannot decide the result.
    const test::ScopedEnv unnamed("QUORVANT_TABLES", std::nullopt);
    EXPECT_EQ(catalog::detail::tables_dir(), std::string(TOLMAR_SOURCE_DIR) + "/tables");
  }
  // Later tests in the same process read this setting. The checks above are EXPECTs, so this line
  // is reached even when one of them fails.
  catalog::detail::use_tables_dir(TOLMAR_SOURCE_DIR "/tests/fixtures/tables");
}

TEST(Catalogue, ATableIsUsedWholeOrNotAtAll) {
  using catalog::detail::parse_pairs;
  using catalog::detail::parse_perps;
  // An empty list is a valid table with no rows, which differs from the empty optional a broken
  // table gives.
  EXPECT_EQ(parse_pairs("[]")->size(), 0u);
  EXPECT_EQ(parse_pairs(R"([["ETHBTC", "ETH", "BTC", "2017-07", "2026-07"]])")->size(), 1u);
  // One bad entry refuses the whole table: in the last case a good row followed by 5 yields
  // nothing, not one row.
  for (const char* broken : {
           "",
           "{}",
           "[",
           "[[]]",
           R"([["ETHBTC", "ETH", "BTC", "2017-07"]])",
           R"([["ETHBTC", "ETH", "USD", "2017-07", "2026-07"]])",  // code is not base + quote
           R"([["ethbtc", "eth", "btc", "2017-07", "2026-07"]])",  // not upper case
           R"([["ETHBTC", "ETH", "BTC", "2017-13", "2026-07"]])",  // no such month
           R"([["ETHBTC", "ETH", "BTC", "2017-07", "2026-07"], 5])",
       }) {
    EXPECT_FALSE(parse_pairs(broken)) << broken;
  }
  // A perpetual's row needs a sixth column that is a real JSON boolean; the string "true" and a
  // missing column are both refused.
  EXPECT_TRUE(parse_perps(R"([["ETHBTC", "ETH", "BTC", "2023-04", "2026-07", true]])"));
  EXPECT_FALSE(parse_perps(R"([["ETHBTC", "ETH", "BTC", "2023-04", "2026-07", "true"]])"));
  EXPECT_FALSE(parse_perps(R"([["ETHBTC", "ETH", "BTC", "2023-04", "2026-07"]])"));
  // A file that is not there counts as no table and does not throw.
  EXPECT_FALSE(catalog::detail::read_pairs("/nonexistent/crypto_pairs.json"));

  const std::vector<catalog::detail::PerpRow> rows = {
      {"0GUSDT", "0G", "USDT", "2025-09", "2026-07", true},
      {"ETHUSDC", "ETH", "USDC", "2024-01", "2026-07", false}};
  EXPECT_EQ(catalog::detail::format_perps(rows),
            "[\n  [\"0GUSDT\", \"0G\", \"USDT\", \"2025-09\", \"2026-07\", true],\n"
            "  [\"ETHUSDC\", \"ETH\", \"USDC\", \"2024-01\", \"2026-07\", false]\n]\n");
  // What the formatter writes must parse back to the same rows, flags included.
  EXPECT_EQ(parse_perps(catalog::detail::format_perps(rows)), rows);
  EXPECT_EQ(catalog::detail::format_pairs({}), "[]\n");
}

// ---- Lookups -------------------------------------------------------------

TEST(Lookups, GetFoldsTheCaseAndNamesAnUnknownSymbolAsGiven) {
  EXPECT_EQ(catalog::get("eurusd"), catalog::get("EURUSD"));
  EXPECT_EQ(catalog::get("Btcusd.p").symbol, "BTCUSD.P");
  try {
    (void)catalog::get("NoSuchThing");
    FAIL() << "no error";
  } catch (const catalog::KeyError& e) {
    // The message repeats the caller's spelling, not the upper-case form used for the search.
    EXPECT_STREQ(e.what(), "unknown instrument 'NoSuchThing'");
    EXPECT_EQ(e.kind(), "KeyError");
  }
  EXPECT_THROW((void)catalog::needs_step("zzz"), catalog::KeyError);
}

TEST(Lookups, DirectAndMirroredFollowTheGroups) {
  EXPECT_TRUE(catalog::is_direct("BTCUSD"));
  EXPECT_TRUE(catalog::is_direct("ethbtc.p"));
  EXPECT_TRUE(catalog::is_direct("0GBNB"));
  EXPECT_FALSE(catalog::is_direct("EURUSD"));
  EXPECT_FALSE(catalog::is_direct("XAUUSD"));
  // An unknown symbol is answered with false, where get() throws.
  EXPECT_FALSE(catalog::is_direct("NOPE"));

  const std::vector<std::string> mirrored = catalog::mirrored();
  // The 71 built-in rows less the 8 coins. The 17 rows added by the tables are all crypto and add
  // nothing here.
  ASSERT_EQ(mirrored.size(), 63u);
  EXPECT_EQ(mirrored.front(), "EURUSD");
  EXPECT_EQ(mirrored.back(), "USOIL");
  std::vector<std::string> expected;
  for (const Instrument& row : catalog::instruments()) {
    if (row.group != "crypto") expected.push_back(row.symbol);
  }
  EXPECT_EQ(mirrored, expected);
}

TEST(Lookups, CostClassTestsTheSourceBeforeTheGroup) {
  using catalog::Cost;
  struct Case {
    const char* symbol;
    Cost cost;
  };
  // US30 and US500 are both indices, but US30 comes from dukascopy and so has a cost of its own.
  for (const Case& c :
       {Case{"US30", {13.0, 750, 60}}, Case{"XAUUSD", {13.0, 5, 25}}, Case{"UKOIL", {12.8, 5, 25}},
        Case{"US500", {12.8, 5, 25}}, Case{"EURUSD", {12.8, 5, 25}}, Case{"BTCUSD", {19.0, 25, 20}},
        Case{"ETHBTC.P", {19.0, 25, 20}}}) {
    EXPECT_EQ(catalog::cost_per_year(catalog::get(c.symbol)), c.cost) << c.symbol;
  }
  // This is a copy, so the shared catalogue keeps its row. Gold with its source changed moves from
  // {13.0, 5, 25} to {13.0, 750, 60} though its group is still metals, which shows that the source
  // is tested first.
  Instrument odd = catalog::get("XAUUSD");
  odd.source = "dukascopy";
  EXPECT_EQ(catalog::cost_per_year(odd), (Cost{13.0, 750, 60}));
}

}  // namespace
}  // namespace tolmar
