/*
 * Holds the table of instruments and answers lookups in it. The first lookup builds the table
 * once: built-in currency pairs, metals, indices, energy and coins come first, then the spot pairs
 * and perpetuals read from two files in the tables folder. A row from the files yields to an
 * earlier one with the same symbol. Such rows carry a step of 0, and get fills in a remembered one
 * on a copy, so the shared table stays as built. A folder given through use_tables_dir counts only
 * if it is set before that first lookup.
 */
#include "app/store/catalog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <unordered_set>

#include "app/core/jsonio.hpp"
#include "app/core/text.hpp"
#include "app/profile/paths.hpp"

namespace tolmar::catalog {
namespace fs = std::filesystem;

namespace detail {

const std::array<Coin, 8> CRYPTO = {{
    {"BTCUSD", "Bitcoin", "BTCUSDT", 2017, 0.01, 2},
    {"ETHUSD", "Ethereum", "ETHUSDT", 2017, 0.01, 2},
    {"BNBUSD", "BNB", "BNBUSDT", 2017, 0.01, 2},
    {"SOLUSD", "Solana", "SOLUSDT", 2020, 0.001, 3},
    {"XRPUSD", "XRP", "XRPUSDT", 2018, 0.00001, 5},
    {"ADAUSD", "Cardano", "ADAUSDT", 2018, 0.00001, 5},
    {"DOGEUSD", "Dogecoin", "DOGEUSDT", 2019, 0.000001, 6},
    {"LTCUSD", "Litecoin", "LTCUSDT", 2017, 0.001, 3},
}};

}  // namespace detail

namespace {

using detail::Catalogue;
using detail::PairRow;
using detail::PerpRow;

// ---- Built-in rows ---------------------------------------------------------

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> CURRENCY_NAMES = {{
    {"EUR", "Euro"},
    {"USD", "US Dollar"},
    {"GBP", "British Pound"},
    {"JPY", "Japanese Yen"},
    {"CHF", "Swiss Franc"},
    {"CAD", "Canadian Dollar"},
    {"AUD", "Australian Dollar"},
    {"NZD", "New Zealand Dollar"},
    {"MXN", "Mexican Peso"},
    {"TRY", "Turkish Lira"},
    {"ZAR", "South African Rand"},
    {"SEK", "Swedish Krona"},
    {"NOK", "Norwegian Krone"},
    {"DKK", "Danish Krone"},
    {"PLN", "Polish Zloty"},
    {"SGD", "Singapore Dollar"},
    {"HKD", "Hong Kong Dollar"},
    {"CZK", "Czech Koruna"},
    {"HUF", "Hungarian Forint"},
}};

constexpr std::array<std::string_view, 7> FX_MAJOR = {"EURUSD", "GBPUSD", "USDJPY", "USDCHF",
                                                      "USDCAD", "AUDUSD", "NZDUSD"};
constexpr std::array<std::string_view, 21> FX_CROSS = {
    "EURGBP", "EURJPY", "EURCHF", "EURAUD", "EURCAD", "EURNZD", "GBPJPY",
    "GBPCHF", "GBPAUD", "GBPCAD", "GBPNZD", "AUDJPY", "AUDCHF", "AUDCAD",
    "AUDNZD", "NZDJPY", "NZDCHF", "NZDCAD", "CADJPY", "CADCHF", "CHFJPY"};
constexpr std::array<std::string_view, 20> FX_EXOTIC = {
    "USDMXN", "USDTRY", "USDZAR", "USDSEK", "USDNOK", "USDDKK", "USDPLN",
    "USDSGD", "USDHKD", "USDCZK", "USDHUF", "EURTRY", "EURSEK", "EURNOK",
    "EURPLN", "EURDKK", "EURCZK", "EURHUF", "SGDJPY", "ZARJPY"};

std::string currency_name(std::string_view code) {
  for (const auto& [c, name] : CURRENCY_NAMES) {
    if (c == code) return std::string(name);
  }
  return std::string(code);
}

Instrument fx(std::string_view symbol) {
  const std::string_view base = symbol.substr(0, 3), quote = symbol.substr(3, 3);
  // Yen and forint quotes take three decimals, the others five. USDJPY thus becomes "US Dollar /
  // Japanese Yen" with step 0.001 and code "usdjpy".
  const bool wide = quote == "JPY" || quote == "HUF";
  std::string code(symbol);
  for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return Instrument{.symbol = std::string(symbol),
                    .name = currency_name(base) + " / " + currency_name(quote),
                    .group = "forex",
                    .point = wide ? 0.001 : 0.00001,
                    .digits = wide ? 3 : 5,
                    .source = "histdata",
                    .code = code,
                    .first_year = 2000,
                    .contract = 100000.0,
                    .duka = std::string(symbol),
                    // The day feed scales the koruna pairs by 10000, not 100000.
                    .duka_scale = quote == "CZK" ? 10000 : 0,
                    .quote = std::string(quote)};
}

// Metals, indices and energy: symbol, name, group, point, digits, source,
// code, first year, contract, Dukascopy code, quote.
struct OtherRow {
  std::string_view symbol, name, group;
  double point;
  int digits;
  std::string_view source, code;
  int first_year;
  double contract;
  std::string_view duka, quote;
};
// point and digits are set separately: gold has a step of 0.001 but 2 digits. The code belongs to
// the row's source, so US30, from dukascopy, has the same text as code and as Dukascopy code; USDX
// has no Dukascopy code.
constexpr std::array<OtherRow, 15> OTHERS = {{
    {"XAUUSD", "Gold / US Dollar", "metals", 0.001, 2, "histdata", "xauusd", 2009, 100.0, "XAUUSD",
     "USD"},
    {"XAGUSD", "Silver / US Dollar", "metals", 0.0001, 3, "histdata", "xagusd", 2009, 5000.0,
     "XAGUSD", "USD"},
    {"US30", "Dow Jones 30", "indices", 0.001, 2, "dukascopy", "USA30IDXUSD", 2013, 1.0,
     "USA30IDXUSD", "USD"},
    {"US500", "S&P 500", "indices", 0.001, 2, "histdata", "spxusd", 2010, 1.0, "USA500IDXUSD",
     "USD"},
    {"USTEC", "Nasdaq 100", "indices", 0.001, 2, "histdata", "nsxusd", 2010, 1.0, "USATECHIDXUSD",
     "USD"},
    {"DE40", "DAX 40", "indices", 0.001, 2, "histdata", "grxeur", 2010, 1.0, "DEUIDXEUR", "EUR"},
    {"UK100", "FTSE 100", "indices", 0.001, 2, "histdata", "ukxgbp", 2010, 1.0, "GBRIDXGBP", "GBP"},
    {"JP225", "Nikkei 225", "indices", 0.001, 2, "histdata", "jpxjpy", 2010, 1.0, "JPNIDXJPY",
     "JPY"},
    {"FR40", "CAC 40", "indices", 0.001, 2, "histdata", "frxeur", 2010, 1.0, "FRAIDXEUR", "EUR"},
    {"AU200", "ASX 200", "indices", 0.001, 2, "histdata", "auxaud", 2010, 1.0, "AUSIDXAUD", "AUD"},
    {"HK50", "Hang Seng", "indices", 0.001, 2, "histdata", "hkxhkd", 2010, 1.0, "HKGIDXHKD", "HKD"},
    {"EU50", "Euro Stoxx 50", "indices", 0.001, 2, "histdata", "etxeur", 2010, 1.0, "EUSIDXEUR",
     "EUR"},
    {"USDX", "US Dollar Index", "indices", 0.001, 3, "histdata", "udxusd", 2010, 1.0, "", "USD"},
    {"UKOIL", "Brent Crude Oil", "energy", 0.001, 3, "histdata", "bcousd", 2010, 1000.0,
     "BRENTCMDUSD", "USD"},
    {"USOIL", "WTI Crude Oil", "energy", 0.001, 3, "histdata", "wtiusd", 2010, 1000.0,
     "LIGHTCMDUSD", "USD"},
}};

Instrument other(const OtherRow& r) {
  return Instrument{.symbol = std::string(r.symbol),
                    .name = std::string(r.name),
                    .group = std::string(r.group),
                    .point = r.point,
                    .digits = r.digits,
                    .source = std::string(r.source),
                    .code = std::string(r.code),
                    .first_year = r.first_year,
                    .contract = r.contract,
                    .duka = std::string(r.duka),
                    .quote = std::string(r.quote)};
}

int year_of(const std::string& month) {
  int year = 0;
  for (std::size_t i = 0; i < 4 && i < month.size(); ++i) year = year * 10 + (month[i] - '0');
  return year;
}

// A row of a generated table: no step until one is measured.
template <typename Row>
Instrument generated(std::string symbol, std::string name, const Row& p) {
  // A step of 0.0 marks a row as unmeasured, and get and needs_step test for exactly this value.
  // The template uses just code, quote, first and last of a table row, which is what lets it serve
  // both pairs and perpetuals.
  return Instrument{.symbol = std::move(symbol),
                    .name = std::move(name),
                    .group = "crypto",
                    .point = 0.0,
                    .digits = 0,
                    .source = "binance",
                    .code = p.code,
                    .first_year = year_of(p.first),
                    .contract = 1.0,
                    .quote = p.quote,
                    .first_month = p.first,
                    .last_month = p.last};
}

// ---- The process's catalogue -----------------------------------------------

// Where the tables are read from; empty: the folder beside the program.
// Never destroyed, and made on first use, so that it can be set before main.
struct TablesDir {
  std::mutex lock;
  std::string folder;
};

TablesDir& tables_setting() {
  static TablesDir& t = *new TablesDir();
  return t;
}

// The static is built by the first caller while other threads wait, and later calls return the
// same object. That is why pointers and references from find and instruments stay good until the
// program exits, and why a change of the tables folder after the build has no effect.
const Catalogue& current() {
  static const Catalogue built = [] {
    const std::string folder = detail::tables_dir();
    return detail::build(detail::read_pairs((fs::path(folder) / detail::PAIRS_FILE).string()),
                         detail::read_perps((fs::path(folder) / detail::PERPS_FILE).string()));
  }();
  return built;
}

}  // namespace

std::string fold_symbol(std::string_view symbol) {
  std::string out(symbol);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_direct_group(std::string_view group) {
  return std::find(DIRECT_GROUPS.begin(), DIRECT_GROUPS.end(), group) != DIRECT_GROUPS.end();
}

namespace detail {

// Matches the exact letter case. `where` holds positions and not pointers, so it stays right when
// the catalogue is moved; the pointer handed out lasts as long as the vector is left alone.
const Instrument* Catalogue::find(std::string_view symbol) const {
  const auto it = where.find(std::string(symbol));
  return it == where.end() ? nullptr : &instruments[it->second];
}

// The order of the steps decides who wins a symbol: built-in rows, then pairs, then perpetuals. A
// table that is nullopt counts as an empty one, which leaves the built-in rows.
Catalogue build(const std::optional<std::vector<PairRow>>& pairs,
                const std::optional<std::vector<PerpRow>>& perps) {
  Catalogue cat;
  std::vector<Instrument>& rows = cat.instruments;
  const auto add_fx = [&rows](std::span<const std::string_view> list) {
    for (const std::string_view symbol : list) rows.push_back(fx(symbol));
  };
  add_fx(FX_MAJOR);
  add_fx(FX_CROSS);
  add_fx(FX_EXOTIC);
  for (const OtherRow& row : OTHERS) rows.push_back(other(row));
  for (const Coin& coin : CRYPTO) {
    rows.push_back(Instrument{.symbol = std::string(coin.symbol),
                              .name = std::string(coin.name),
                              .group = "crypto",
                              .point = coin.point,
                              .digits = coin.digits,
                              .source = "binance",
                              .code = std::string(coin.code),
                              .first_year = coin.first_year,
                              .contract = 1.0});
  }

  std::unordered_set<std::string> taken;
  for (const Instrument& row : rows) taken.insert(row.symbol);
  for (const PairRow& p : pairs.value_or(std::vector<PairRow>{})) {
    if (!taken.insert(p.code).second) continue;
    rows.push_back(generated(p.code, p.base + " / " + p.quote, p));
  }

  // Filled after the pairs and before the perpetuals, so it names spot rows of both origins and no
  // perpetual. When two rows share a code, the later one is kept.
  std::unordered_map<std::string, std::string> spot_by_code;
  for (const Instrument& row : rows) {
    if (row.source == "binance") spot_by_code[row.code] = row.symbol;
  }
  for (const PerpRow& p : perps.value_or(std::vector<PerpRow>{})) {
    const auto found = spot_by_code.find(p.code);
    // A perpetual is named after its spot row when there is one: code BTCUSDT, found under BTCUSD,
    // gives BTCUSD.P. Without one the code itself serves, as BTCUSDT.P, and sibling stays empty.
    const std::string spot = found == spot_by_code.end() ? "" : found->second;
    std::string symbol = (spot.empty() ? p.code : spot) + ".P";
    if (!taken.insert(symbol).second) continue;
    Instrument row = generated(std::move(symbol), p.base + " / " + p.quote + " perpetual", p);
    row.market = "perp";
    row.sibling = spot;
    row.funded = p.funded;
    rows.push_back(std::move(row));
  }

  for (std::size_t i = 0; i < rows.size(); ++i) cat.where.emplace(rows[i].symbol, i);
  // Link each spot row to its perpetual; a spot row that already names one keeps it.
  for (const Instrument& row : rows) {
    if (row.market != "perp" || row.sibling.empty()) continue;
    const auto at = cat.where.find(row.sibling);
    if (at == cat.where.end()) continue;
    // `spot` lies in the vector the loop runs over. Replacing an element does not reallocate, so
    // the loop's iterators hold, and the spot row is never the perpetual `row` itself.
    Instrument& spot = rows[at->second];
    if (spot.sibling.empty()) {
      Instrument linked = spot;
      linked.sibling = row.symbol;
      spot = std::move(linked);
    }
  }
  return cat;
}

// The first that is not empty wins: the folder from use_tables_dir, the environment variable when
// FROZEN is false, then "tables" under app_dir. The lock is held while the folder is copied out.
std::string tables_dir() {
  TablesDir& t = tables_setting();
  std::lock_guard lock(t.lock);
  if (!t.folder.empty()) return t.folder;
  // A copy that is not the built one reads the tables a test names, so a
  // test can offer pairs the source folder does not hold.
  if (!paths::FROZEN) {
    const char* named = std::getenv("QUORVANT_TABLES");
    if (named && *named) return named;
  }
  return (fs::path(paths::app_dir()) / "tables").string();
}

// Has to run before the first lookup, because current reads the folder once. An empty text brings
// back the default choice.
void use_tables_dir(std::string folder) {
  TablesDir& t = tables_setting();
  std::lock_guard lock(t.lock);
  t.folder = std::move(folder);
}

}  // namespace detail

const std::vector<Instrument>& instruments() { return current().instruments; }

// No folding here: "eurusd" gives null, while get and is_direct fold first and accept it.
const Instrument* find(std::string_view symbol) { return current().find(symbol); }

// ---- Lookups -------------------------------------------------------------

namespace {

// The message quotes the symbol as the caller wrote it, not the folded one. The reference points
// into the shared catalogue, so get copies the row before it changes anything.
const Instrument& row_of(std::string_view symbol) {
  const Instrument* row = find(fold_symbol(symbol));
  if (!row) throw KeyError("unknown instrument " + text::quote_literal(symbol));
  return *row;
}

}  // namespace

Instrument get(std::string_view symbol) {
  const Instrument& row = row_of(symbol);
  if (row.point == 0.0) {
    // Asked anew each time for a row without a step, as the catalogue does not keep the answer; a
    // step remembered later shows up in the next get. A missing or zero step leaves point at 0.
    const std::optional<double> step = detail::remembered_step(row.symbol);
    if (step && *step != 0.0) {
      Instrument out = row;
      // A step of 0.001 gives -log10 = 3 and so 3 digits, 0.0025 gives about 2.6 and also 3, and
      // 10 gives -1, which max lifts to 0.
      out.point = *step;
      // The decimals that show one step: halves go to the even neighbour.
      out.digits = std::max(0, static_cast<int>(std::nearbyint(-std::log10(*step))));
      return out;
    }
  }
  return row;
}

// True for a generated row until a step is remembered for it; an unknown symbol throws KeyError,
// as in get.
bool needs_step(std::string_view symbol) { return get(symbol).point == 0.0; }

// An unknown symbol is simply not direct; unlike get, this does not throw for it.
bool is_direct(std::string_view symbol) {
  const Instrument* row = find(fold_symbol(symbol));
  return row && is_direct_group(row->group);
}

std::vector<std::string> mirrored() {
  std::vector<std::string> out;
  for (const Instrument& row : instruments()) {
    if (!is_direct_group(row.group)) out.push_back(row.symbol);
  }
  return out;
}

Cost cost_per_year(const Instrument& inst) {
  // The start value covers what no test below catches, such as histdata's indices and energy.
  // Source is tested before group, so US30 is costed as dukascopy although its group is indices,
  // while XAUUSD falls through to histdata_metal.
  std::string_view cls = "histdata_index";
  if (inst.source == "dukascopy") {
    cls = "dukascopy";
  } else if (inst.source == "binance") {
    cls = "binance";
  } else if (inst.group == "forex") {
    cls = "histdata_fx";
  } else if (inst.group == "metals") {
    cls = "histdata_metal";
  }
  for (const auto& [name, cost] : COST) {
    if (name == cls) return cost;
  }
  // Reached when COST has no entry of that name; its last entry then serves.
  return COST.back().second;
}

}  // namespace tolmar::catalog
