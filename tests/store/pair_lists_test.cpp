/*
 * Checks how an archive's bucket listing becomes the tables of spot and perpetual pairs, from
 * single codes up to the finished generator programs. A small HTTP server answers queries out of a
 * list of keys in pages of three, so the generators have to walk folders and markers. One listing
 * file feeds both the direct calls and that server, and the results are compared with the same
 * fixture tables. The programs run as child processes, judged by exit code and the file they
 * write.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "tests/support/fake_http.hpp"
#include "tests/support/support.hpp"
#include "tools/listing.hpp"

namespace tolmar {
namespace {

const std::string FIXTURES = TOLMAR_SOURCE_DIR "/tests/fixtures";

// Decodes percent escapes in a query value: "%2F" becomes "/", and a "%" with fewer than two
// characters after it is kept as it is. A "+" is not turned into a space.
std::string url_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Working one character at a time keeps the & of an entity just written from being escaped again.
std::string escape_xml(const std::string& s) {
  std::string out;
  for (const char c : s) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : std::string(1, c);
  return out;
}

// The bucket listing of an archive holding `keys`, as its server answers a
// query string: one level below `prefix` when a delimiter is asked for,
// after `marker`, at most `page` entries an answer.
std::string listing_answer(const std::vector<std::string>& keys, const std::string& query,
                           std::size_t page) {
  std::map<std::string, std::string> q;
  // at <= size lets the last pair through: find gives npos there, min turns it into the end of the
  // query, and at then lands one past it, which stops the loop. A parameter that is absent reads
  // as empty below.
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string pair = query.substr(at, amp - at);
    const std::size_t eq = pair.find('=');
    if (eq != std::string::npos) q[pair.substr(0, eq)] = url_decode(pair.substr(eq + 1));
    at = amp + 1;
  }
  const std::string prefix = q["prefix"], delimiter = q["delimiter"], marker = q["marker"];
  // The set sorts the entries and folds the keys of one folder into one: with prefix "data/" and
  // delimiter "/", "data/x/1" and "data/x/2" both become "data/x/". The sorted order is what lets
  // a marker say where to resume.
  std::set<std::pair<std::string, bool>> found;  // (entry, is a folder)
  for (const std::string& key : keys) {
    if (key.compare(0, prefix.size(), prefix) != 0) continue;
    const std::size_t cut =
        delimiter.empty() ? std::string::npos : key.find(delimiter, prefix.size());
    if (cut == std::string::npos) {
      found.emplace(key, false);
    } else {
      found.emplace(key.substr(0, cut + 1), true);
    }
  }
  std::string body =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult><Name>b</Name>"
      "<Prefix>" +
      escape_xml(prefix) + "</Prefix>";
  std::size_t n = 0;
  std::string last;
  bool more = false;
  for (const auto& [entry, folder] : found) {
    if (entry <= marker) continue;
    // Tested before the entry is added, so an answer is truncated only when something is left
    // over: three entries at a page of three give false, four give true with the third as
    // NextMarker.
    if (n == page) {
      more = true;
      break;
    }
    ++n;
    last = entry;
    body += folder ? "<CommonPrefixes><Prefix>" + escape_xml(entry) + "</Prefix></CommonPrefixes>"
                   : "<Contents><Key>" + escape_xml(entry) + "</Key><Size>1</Size></Contents>";
  }
  body += std::string("<IsTruncated>") + (more ? "true" : "false") + "</IsTruncated>";
  if (more) body += "<NextMarker>" + escape_xml(last) + "</NextMarker>";
  return body + "</ListBucketResult>";
}

// A listing server on 127.0.0.1 that answers every listing query from `keys`.
class ListingServer {
 public:
  explicit ListingServer(std::vector<std::string> keys) {
    // The handler owns the keys. Pages of three make even a short listing take several requests.
    http_.on("/bucket", [keys = std::move(keys)](const test::HttpRequest& request) {
      return test::HttpReply(200, listing_answer(keys, request.query, 3),
                             {{"Content-Type", "application/xml"}});
    });
  }
  std::string address() const { return http_.url("/bucket"); }
  int requests() const { return http_.count("/bucket"); }
  test::FakeHttp& http() { return http_; }

 private:
  test::FakeHttp http_;
};

// Exit code of a shell command, or -1 when it did not end by exiting, so a crash cannot pass for
// an expected code.
int run(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PairLists, CodesSplitAtTheLongestQuoteTheyEndIn) {
  const std::vector<std::string> quotes = tools::default_quotes();
  ASSERT_EQ(quotes.size(), 38u);
  using Split = std::optional<std::pair<std::string, std::string>>;
  // BNBUSD ends in both USD and BUSD; the longer quote wins and leaves BN.
  EXPECT_EQ(tools::split_code("BNBUSD", quotes), (Split{{"BN", "BUSD"}}));
  EXPECT_EQ(tools::split_code("BTCUSD", quotes), (Split{{"BTC", "USD"}}));
  EXPECT_EQ(tools::split_code("ETHBTC", quotes), (Split{{"ETH", "BTC"}}));
  EXPECT_EQ(tools::split_code("1INCHBUSD", quotes), (Split{{"1INCH", "BUSD"}}));
  EXPECT_EQ(tools::split_code("BTCAEUR", quotes), (Split{{"BTC", "AEUR"}}));
  EXPECT_EQ(tools::split_code("USDT", quotes), std::nullopt) << "a base must be left";
  EXPECT_EQ(tools::split_code("XYZABC", quotes), std::nullopt);
  EXPECT_EQ(tools::parse_quotes(" USDT, BTC,,"), (std::vector<std::string>{"USDT", "BTC"}));
}

TEST(PairLists, TheListingFileGivesTheFixtureTables) {
  const std::vector<std::string> entries =
      tools::entries_from_file(FIXTURES + "/archive/listing.txt");
  // Both calls below append here, so names left out of the spot table come before those left out
  // of the perpetual one.
  std::vector<std::string> left_out;
  std::vector<std::string> own;
  for (const auto& coin : catalog::detail::CRYPTO) own.emplace_back(coin.code);
  const auto pairs = tools::spot_table(entries, tools::default_quotes(), own,
                                       [&](const std::string& c) { left_out.push_back(c); });
  const auto perps = tools::perp_table(entries, tools::default_quotes(),
                                       [&](const std::string& c) { left_out.push_back(c); });
  EXPECT_EQ(pairs, catalog::detail::read_pairs(FIXTURES + "/tables/crypto_pairs.json"));
  EXPECT_EQ(perps, catalog::detail::read_perps(FIXTURES + "/tables/perp_pairs.json"));
  EXPECT_EQ(left_out, (std::vector<std::string>{"XYZABC", "BTCUSDT_250328"}));
  // Rows keep to the tables' order and never hold the catalogue's own coins.
  EXPECT_TRUE(std::is_sorted(pairs.begin(), pairs.end(),
                             [](const auto& a, const auto& b) { return a.code < b.code; }));
  for (const auto& row : pairs) EXPECT_EQ(std::count(own.begin(), own.end(), row.code), 0);
}

TEST(PairLists, BucketPagesAreReadAndWalked) {
  const tools::Page page = tools::parse_page(
      "<ListBucketResult><Prefix>data/</Prefix><Contents><Key>a&amp;b</Key></Contents>"
      "<CommonPrefixes><Prefix>data/x/</Prefix></CommonPrefixes><IsTruncated>true</IsTruncated>"
      "<NextMarker>data/x/</NextMarker></ListBucketResult>");
  // The listing's own Prefix element, data/, must not be taken for a folder; the one inside
  // CommonPrefixes is.
  EXPECT_EQ(page.keys, std::vector<std::string>{"a&b"});
  EXPECT_EQ(page.prefixes, std::vector<std::string>{"data/x/"});
  EXPECT_TRUE(page.truncated);
  EXPECT_EQ(page.next_marker, "data/x/");
  EXPECT_THROW(tools::parse_page("<html>blocked</html>"), std::runtime_error);

  // A server whose pages do not move on is given up, not walked for ever.
  int asked = 0;
  // This answer claims more pages but names no marker and holds no entry to go on from, so a
  // second request would repeat the first.
  const tools::Fetch stuck = [&](const std::string&) {
    ++asked;
    return std::string("<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>");
  };
  EXPECT_THROW(tools::list_level(stuck, "http://x/b", "data/"), std::runtime_error);
  EXPECT_EQ(asked, 1);
}

TEST(PairLists, TheGeneratorsReadTheArchiveListingFromAServer) {
  test::TempDir out;
  // The generators inherit this environment; without it a proxy set on the machine could take
  // their requests to 127.0.0.1. Both spellings are set because programs differ in which one they
  // read.
  test::ScopedEnv no_proxy("NO_PROXY", "127.0.0.1,localhost");
  test::ScopedEnv no_proxy_lower("no_proxy", "127.0.0.1,localhost");
  ListingServer server(tools::entries_from_file(FIXTURES + "/archive/listing.txt"));
  const std::string quiet = " >" + (out / "log") + " 2>&1";
  ASSERT_EQ(run(std::string(TOLMAR_MAKE_CRYPTO_LIST) + " --server " + server.address() + " --out " +
                (out / "crypto_pairs.json") + quiet),
            0)
      << test::read_file(out / "log");
  ASSERT_EQ(run(std::string(TOLMAR_MAKE_PERP_LIST) + " --server " + server.address() + " --out " +
                (out / "perp_pairs.json") + quiet),
            0)
      << test::read_file(out / "log");
  EXPECT_GT(server.requests(), 20) << "the pages of every level were walked";
  EXPECT_EQ(test::read_file(out / "crypto_pairs.json"),
            test::read_file(FIXTURES + "/tables/crypto_pairs.json"));
  EXPECT_EQ(test::read_file(out / "perp_pairs.json"),
            test::read_file(FIXTURES + "/tables/perp_pairs.json"));

  // From the file, the same table.
  ASSERT_EQ(run(std::string(TOLMAR_MAKE_PERP_LIST) + " --listing " + FIXTURES +
                "/archive/listing.txt --out " + (out / "again.json") + quiet),
            0);
  EXPECT_EQ(test::read_file(out / "again.json"), test::read_file(out / "perp_pairs.json"));

  // A server that answers with an error writes no table.
  ListingServer failing({});
  failing.http().on("/bucket", test::HttpReply(404, "<Error/>"));
  // Exit code 1 is for a listing that could not be fetched, 2 below for a command line that names
  // neither a server nor a listing file.
  EXPECT_EQ(run(std::string(TOLMAR_MAKE_CRYPTO_LIST) + " --server " + failing.address() +
                " --out " + (out / "none.json") + quiet),
            1);
  EXPECT_FALSE(std::filesystem::exists(out / "none.json"));
  EXPECT_EQ(run(std::string(TOLMAR_MAKE_CRYPTO_LIST) + " --out x" + quiet), 2);
}

}  // namespace
}  // namespace tolmar
