// Reading the exchange archive's csv files: klines and funding rates. Every
// function here reads outside bytes and has a fuzz target of its own
// (tests/fuzz).
#include <algorithm>
#include <array>
#include <limits>

#include "app/net/net.hpp"
#include "app/sources/binance.hpp"
#include "app/sources/csv.hpp"

namespace tolmar::binance::detail {
namespace {

// The fields a kline row must have: up to the number of trades, at most the
// twelve of the layout.
constexpr std::size_t KLINE_LEAST = 9, KLINE_MOST = 12;

// One row of a kline csv. The texts are views into the csv, so a Kline must not outlive it; they
// are kept beside the doubles because a double no longer shows how many decimals were written.
struct Kline {
  std::uint32_t t;
  std::array<std::string_view, 4> texts;  // open, high, low, close as written
  std::array<double, 4> prices;
  std::uint32_t trades;
};

// Turns a time field into seconds that fit 32 bits. A value that comes to 0 seconds, such as 999
// milliseconds, is refused, as is one too large, so the cast cannot wrap.
std::optional<std::uint32_t> stamp(std::string_view field) {
  const std::optional<std::uint64_t> raw = csv::whole(field);
  if (!raw) return std::nullopt;
  const std::uint64_t t = seconds_of(*raw);
  if (t == 0 || t > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(t);
}

std::optional<Kline> read_kline(std::string_view line) {
  std::array<std::string_view, KLINE_MOST> f;
  const std::size_t n = csv::split(line, ',', f);
  if (n < KLINE_LEAST || n > KLINE_MOST) return std::nullopt;
  Kline k{};
  const std::optional<std::uint32_t> t = stamp(f[0]);
  // Fields count from 0: the time is 0, the prices 1 to 4 and the trades 8. The fields between and
  // after are not looked at.
  const std::optional<std::uint64_t> trades = csv::whole(f[8]);
  if (!t || !trades) return std::nullopt;
  k.t = *t;
  // A count past 32 bits is held at the largest value instead of wrapping to a small one.
  k.trades = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(*trades, std::numeric_limits<std::uint32_t>::max()));
  for (std::size_t i = 0; i < 4; ++i) {
    const std::optional<double> price = csv::decimal(f[i + 1]);
    if (!price) return std::nullopt;
    k.texts[i] = f[i + 1];
    k.prices[i] = *price;
  }
  return k;
}

// Calls `row` with each line of `csv` but a header: a first line whose first
// field is not a number.
template <typename Row>
void each_row(std::string_view csv, Row&& row) {
  bool first = true;
  csv::each_line(csv, [&](std::string_view line) {
    // Only the first line can be a header. A later line with text in its first field goes to
    // `row`, which refuses it. Without a comma the whole line is the first field.
    const bool header = first && !csv::all_digits(line.substr(0, line.find(',')));
    first = false;
    if (!header) row(line);
    return true;
  });
}

template <typename Row>
void each_kline(std::string_view csv, const std::string& what, Row&& row) {
  each_row(csv, [&](std::string_view line) {
    const std::optional<Kline> k = read_kline(line);
    if (!k) throw net::WrongAnswer(what + ": a row of the csv does not read");
    row(*k);
  });
}

}  // namespace

std::uint64_t seconds_of(std::uint64_t stamp) {
  // Both units give the same second: 1735689600000 is divided by 1000 and 1735689600000000 by
  // 1000000, each giving 1735689600.
  return stamp > 100'000'000'000'000ULL ? stamp / 1'000'000 : stamp / 1000;
}

std::vector<store::BAR> read_klines(std::string_view csv, double point, const std::string& what) {
  std::vector<store::BAR> out;
  // An estimate of the row count that saves reallocations; a wrong guess does not change the
  // result.
  out.reserve(csv.size() / 120 + 1);
  each_kline(csv, what, [&](const Kline& k) {
    std::array<std::int32_t, 4> steps{};
    for (std::size_t i = 0; i < 4; ++i) {
      // Prices are stored as whole steps of `point`: 1.2345 with a point of 0.0001 is 12345. One
      // price that gives no step count refuses the whole csv.
      const std::optional<std::int32_t> n = csv::steps(k.prices[i], point);
      if (!n) throw net::WrongAnswer(what + ": a price does not fit the instrument");
      steps[i] = *n;
    }
    out.push_back({k.t, steps[0], steps[1], steps[2], steps[3], 0, k.trades});
  });
  return out;
}

std::optional<int> kline_decimals(std::string_view csv, const std::string& what) {
  std::optional<int> most;
  each_kline(csv, what, [&](const Kline& k) {
    // All four prices of a row count, since the close may show fewer decimals than the high.
    for (const std::string_view text : k.texts)
      most = std::max(most.value_or(0), csv::decimals(text));
  });
  return most;
}

std::vector<store::FUNDING> read_funding(std::string_view csv, const std::string& what) {
  std::vector<store::FUNDING> out;
  each_row(csv, [&](std::string_view line) {
    std::array<std::string_view, 3> f;
    const bool three = csv::split(line, ',', f) == f.size();
    // Each value is read only if the one before it did, so an empty rate stands for a failure in
    // any of them and `*t` below is set whenever the rate is.
    const std::optional<std::uint32_t> t = three ? stamp(f[0]) : std::nullopt;
    const std::optional<double> rate = t ? csv::decimal(f[2]) : std::nullopt;
    // The interval may be empty, but otherwise must be a whole number; it is checked and not kept.
    if (!rate || (!f[1].empty() && !csv::whole(f[1]))) {
      throw net::WrongAnswer(what + ": a row of the csv does not read");
    }
    out.push_back({*t, *rate});
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const store::FUNDING& a, const store::FUNDING& b) { return a.t < b.t; });
  // std::unique compares neighbours, so the sort has to come first. Stamps of the same time with
  // different rates both stay.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tolmar::binance::detail
