// What the two table generators share: reading a listing of the exchange's
// public data archive (a file of its entries, or the archive's own bucket
// listing at a server address) and turning it into the tables of spot pairs
// and perpetuals that the catalogue loads.
//
// An entry is an object key of the archive or a folder (a key prefix ending
// in "/"). The generators look at three places:
//   data/spot/monthly/klines/<CODE>/1m/<CODE>-1m-<YYYY>-<MM>.zip       spot months
//   data/futures/um/monthly/klines/<CODE>/1m/<CODE>-1m-<YYYY>-<MM>.zip  perpetual months
//   data/futures/um/monthly/fundingRate/<CODE>/...                      funding history
// A code's first and last month are the first and last monthly minute files
// it has. A code is split into base and quote by the longest quote currency
// it ends in; a code that ends in none, or holds anything but upper-case
// letters and digits (a dated delivery contract), is left out and named on
// the error stream.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/store/catalog.hpp"

namespace tolmar::tools {

inline constexpr std::string_view SPOT_PREFIX = "data/spot/monthly/klines/";
inline constexpr std::string_view PERP_PREFIX = "data/futures/um/monthly/klines/";
inline constexpr std::string_view FUNDING_PREFIX = "data/futures/um/monthly/fundingRate/";

// The quote currencies a code may end in, when none are given.
std::vector<std::string> default_quotes();
// "A,B,C" as a list; blanks around names dropped.
std::vector<std::string> parse_quotes(std::string_view text);

// `code` as (base, quote) by the longest quote it ends in, with a base left.
std::optional<std::pair<std::string, std::string>> split_code(
    std::string_view code, const std::vector<std::string>& quotes);

// The entries of a listing file: one a line, blank lines and lines starting
// with '#' skipped. Throws std::runtime_error when it cannot be read.
std::vector<std::string> entries_from_file(const std::string& path);

// One page of a bucket listing.
struct Page {
  std::vector<std::string> keys;      // <Contents><Key>
  std::vector<std::string> prefixes;  // <CommonPrefixes><Prefix>
  bool truncated = false;
  std::string next_marker;
};
// Reads a ListBucketResult document; throws std::runtime_error when it is none.
Page parse_page(std::string_view xml);

// Fetches one address and answers the body; throws for a failure.
using Fetch = std::function<std::string(const std::string& url)>;
// Through the program's network client, with its retries and proxies.
Fetch http_fetch();

// Every key and folder below `prefix`, one level deep, walking the pages.
std::vector<std::string> list_level(const Fetch& fetch, const std::string& server,
                                    const std::string& prefix);
// The entries the generators need, gathered from the bucket listing at
// `server`: the spot months (spot true) or the perpetual months and funding
// folders (spot false). `progress` hears how many codes have been listed.
std::vector<std::string> entries_from_server(const Fetch& fetch, const std::string& server,
                                             bool spot,
                                             const std::function<void(std::size_t)>& progress = {});

// The tables, sorted by code in byte order. `skip_codes` are left out of the
// spot table (the exchange codes of the catalogue's own coins). `left_out`
// hears every code that could not be split.
std::vector<catalog::detail::PairRow> spot_table(
    const std::vector<std::string>& entries, const std::vector<std::string>& quotes,
    const std::vector<std::string>& skip_codes,
    const std::function<void(const std::string&)>& left_out = {});
std::vector<catalog::detail::PerpRow> perp_table(
    const std::vector<std::string>& entries, const std::vector<std::string>& quotes,
    const std::function<void(const std::string&)>& left_out = {});

// The command line both generators share: --listing FILE or --server URL,
// --out FILE, optionally --quotes A,B,C. Answers the process's exit code.
int run_generator(int argc, char** argv, bool spot);

}  // namespace tolmar::tools
