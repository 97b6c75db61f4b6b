// The roll-up: minutes folded into any coarser period, in UTC or in a chart
// clock; the rebuild of the derived timeframe files; and windows of any
// timeframe, read from a stored file or rolled up from the largest stored
// file that tiles it.
#include <algorithm>
#include <limits>
#include <optional>

#include "app/store/store.hpp"

namespace tolmar::store {
namespace {

constexpr std::int64_t DAY = 86400;
constexpr std::int64_t STAMP_MAX = std::numeric_limits<std::int32_t>::max();

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// One candle being built, with what it needs beyond the record.
struct Candle {
  BAR bar;
  std::int64_t start;  // its period's start in UTC
  std::uint64_t volume = 0, spread = 0, count = 0;
};

void add_to(Candle& c, const BAR& b) {
  c.bar.h = std::max(c.bar.h, b.h);
  c.bar.l = std::min(c.bar.l, b.l);
  c.bar.c = b.c;
  c.volume += b.v;
  c.spread += b.sp;
  c.count += 1;
}

// A candle taken into the candle being built, as its own bars would have been.
void add_to(Candle& c, const Candle& finer) {
  c.bar.h = std::max(c.bar.h, finer.bar.h);
  c.bar.l = std::min(c.bar.l, finer.bar.l);
  c.bar.c = finer.bar.c;
  c.volume += finer.volume;
  c.spread += finer.spread;
  c.count += finer.count;
}

std::int64_t time_of(const BAR& b) { return b.t; }
std::int64_t time_of(const Candle& c) { return c.start; }

Candle first_of(const BAR& b, std::int64_t start) { return {b, start, b.v, b.sp, 1}; }
Candle first_of(const Candle& finer, std::int64_t start) {
  Candle c = finer;
  c.start = start;
  return c;
}

// Whether every period of `period` seconds is a whole number of days or
// divides one, so that it lies on one plain grid (weeks: shifted by `shift`).
bool plain_grid(std::int64_t period) { return period == WEEK || DAY % period == 0; }

// The fold of `items` in time order (bars, or the candles of a shorter
// period on the same grid) into UTC candles of `period`: a candle is every
// item whose time falls in its period, so only the first item of a period
// costs a division. Nothing when an item is earlier than the one before it.
template <class Item>
std::optional<std::vector<Candle>> fold(std::span<const Item> items, std::int64_t period,
                                        std::int64_t shift) {
  std::vector<Candle> candles;
  if (items.empty()) return candles;
  const std::int64_t span = time_of(items.back()) - time_of(items.front());
  candles.reserve(static_cast<std::size_t>(
      std::clamp<std::int64_t>(span / period + 2, 0, static_cast<std::int64_t>(items.size()))));
  const std::int64_t base = period == WEEK ? shift : 0;
  std::int64_t hi = std::numeric_limits<std::int64_t>::min(), last = hi;
  for (const Item& item : items) {
    const std::int64_t t = time_of(item);
    if (t < last) return std::nullopt;
    last = t;
    if (t < hi) {
      add_to(candles.back(), item);
      continue;
    }
    const std::int64_t lo = floor_div(t + base, period) * period - base;
    hi = lo + period;
    candles.push_back(first_of(item, lo));
  }
  return candles;
}

BAR finished(const Candle& c, std::int64_t stamp) {
  BAR out = c.bar;
  out.t = static_cast<std::uint32_t>(stamp);
  out.v = static_cast<std::uint32_t>(std::min<std::uint64_t>(c.volume, 4294967295u));
  out.sp = static_cast<std::uint32_t>(c.spread / c.count);
  return out;
}

std::vector<BAR> finished(const std::vector<Candle>& candles) {
  std::vector<BAR> out;
  out.reserve(candles.size());
  for (const Candle& c : candles) out.push_back(finished(c, c.start));
  return out;
}

}  // namespace

std::vector<BAR> aggregate(std::span<const BAR> bars, std::int64_t period, std::int64_t shift,
                           std::span<const std::int64_t> offsets, const OffsetAt& offset_at) {
  std::vector<BAR> out;
  if (bars.empty() || period <= 0) return out;
  const bool clocked = !offsets.empty();
  if (!clocked && plain_grid(period)) {
    if (const auto candles = fold(bars, period, shift)) return finished(*candles);
  }
  const bool day_grid = period < DAY && DAY % period != 0;

  // One pass over the bars: a candle is a run of bars in one period. The
  // period in hand is kept as its span on the clock, [lo, hi), so that only
  // a bar outside it costs a division.
  std::vector<Candle> candles;
  std::int64_t lo = 0, hi = 0;
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const BAR& b = bars[i];
    const std::int64_t off = clocked ? offsets[i] : 0;
    const std::int64_t local = static_cast<std::int64_t>(b.t) + off;
    if (!candles.empty() && lo <= local && local < hi) {
      add_to(candles.back(), b);
      continue;
    }
    if (period == WEEK) {
      lo = floor_div(local + shift, WEEK) * WEEK - shift;
      hi = lo + WEEK;
    } else if (day_grid) {
      // The grid restarts at every midnight and the day's last candle is short.
      const std::int64_t day = floor_div(local, DAY) * DAY;
      lo = day + (local - day) / period * period;
      hi = std::min(lo + period, day + DAY);
    } else {
      lo = floor_div(local, period) * period;
      hi = lo + period;
    }
    std::int64_t start = lo - off;
    // A period is stamped at its start in the offset the clock had when it
    // began, so every bar of a week that crossed a clock change carries the
    // week's one stamp.
    if (clocked && offset_at) start = lo - offset_at(start);
    // When the clock goes back an hour, a length that is no whole number of
    // hours can return to an earlier period: that run joins the candle
    // before it rather than stand out of time order.
    if (!candles.empty() && start <= candles.back().start) {
      add_to(candles.back(), b);
      continue;
    }
    candles.push_back({b, start, b.v, b.sp, 1});
  }

  return finished(candles);
}

std::vector<std::vector<BAR>> roll_up(std::span<const BAR> m1, std::int64_t shift) {
  std::vector<std::vector<BAR>> out;
  out.reserve(TIMEFRAMES.size() - 1);
  // Each timeframe tiles the next on one grid, and a candle keeps the sums
  // its bars would give: every timeframe is folded from the one before it.
  std::optional<std::vector<Candle>> candles = fold(m1, TIMEFRAMES[1].seconds, shift);
  if (!candles) {
    for (std::size_t i = 1; i < TIMEFRAMES.size(); ++i) {
      out.push_back(aggregate(m1, TIMEFRAMES[i].seconds, shift));
    }
    return out;
  }
  out.push_back(finished(*candles));
  for (std::size_t i = 2; i < TIMEFRAMES.size(); ++i) {
    candles = fold(std::span<const Candle>(*candles), TIMEFRAMES[i].seconds, shift);
    out.push_back(finished(*candles));
  }
  return out;
}

Counts rebuild_timeframes(std::string_view symbol, std::optional<std::span<const BAR>> m1) {
  std::vector<BAR> loaded;
  if (!m1) {
    loaded = load(symbol, "M1");
    m1 = std::span<const BAR>(loaded);
  }
  const std::int64_t shift = week_shift(symbol);
  Counts counts;
  counts[0] = {TF_ORDER[0], static_cast<std::int64_t>(m1->size())};
  const std::vector<std::vector<BAR>> rolled = roll_up(*m1, shift);
  std::vector<std::pair<std::string, std::span<const BAR>>> files;
  for (std::size_t i = 1; i < TIMEFRAMES.size(); ++i) {
    files.emplace_back(bar_path(symbol, TIMEFRAMES[i].name), rolled[i - 1]);
    counts[i] = {TIMEFRAMES[i].name, static_cast<std::int64_t>(rolled[i - 1].size())};
  }
  detail::write_bars_all(files, symbol);
  return counts;
}

namespace detail {

void w1_current(std::string_view symbol) {
  const std::int64_t shift = week_shift(symbol);
  const std::string want = shift == WEEK_SHIFT ? "mon" : "sun";
  auto current = [&](const json& meta) {
    return meta.empty() || (meta.contains("week") && meta["week"] == want);
  };
  if (current(read_meta(symbol))) return;
  try {
    const auto hold = writer(symbol, false);
    if (current(read_meta(symbol))) return;  // another request did the work
    const std::vector<BAR> m1 = load(symbol, "M1");
    if (m1.empty()) return;
    write_bars(bar_path(symbol, "W1"), aggregate(m1, WEEK, shift), symbol);
    json meta = read_meta(symbol);
    meta["week"] = want;
    write_meta(symbol, meta);
  } catch (const WriterBusy&) {
    // A merge holds the instrument: the chart reads the week file as it
    // stands rather than wait, and the next read tries again.
  } catch (const OsError&) {
  }
}

std::string_view base_for(std::int64_t period, const std::optional<Cut>& cut) {
  const std::int64_t standard = cut ? cut->offset : 0;
  for (const std::string_view base : BASES) {
    const std::int64_t secs = *timeframe_seconds(base);
    if (period % secs == 0 && standard % secs == 0) return base;
  }
  return "M1";
}

}  // namespace detail

std::vector<BAR> window_any(std::string_view symbol, std::string_view tf, std::int64_t t0,
                            std::int64_t t1, const std::optional<Cut>& cut, std::int64_t limit,
                            std::int64_t head, bool direct, Spent* spent) {
  std::vector<BAR> out;
  window_any_into(out, symbol, tf, t0, t1, cut, limit, head, direct, spent);
  return out;
}

bool read_straight(std::string_view tf, const std::optional<Cut>& cut, bool direct) {
  return is_stored_timeframe(tf) && !cuts(tf, direct ? std::nullopt : cut);
}

namespace {

template <typename Rows>
void window_any_rows(Rows& out, std::string_view symbol, std::string_view tf, std::int64_t t0,
                     std::int64_t t1, const std::optional<Cut>& cut, std::int64_t limit,
                     std::int64_t head, bool direct, Spent* spent) {
  const std::optional<Cut> clock = direct ? std::nullopt : cut;
  const bool cut_here = cuts(tf, clock);
  if (read_straight(tf, cut, direct)) {
    window_into(out, symbol, tf, t0, t1, limit, head);
    if (spent) spent->bars = static_cast<std::int64_t>(out.size());
    return;
  }
  const std::vector<BAR> candles =
      window_cut(symbol, tf, t0, t1, cut_here ? clock : std::nullopt, limit, head, spent);
  out.assign(candles.begin(), candles.end());
}

}  // namespace

void window_any_into(std::vector<BAR>& out, std::string_view symbol, std::string_view tf,
                     std::int64_t t0, std::int64_t t1, const std::optional<Cut>& cut,
                     std::int64_t limit, std::int64_t head, bool direct, Spent* spent) {
  window_any_rows(out, symbol, tf, t0, t1, cut, limit, head, direct, spent);
}

void window_any_into(BarRows& out, std::string_view symbol, std::string_view tf, std::int64_t t0,
                     std::int64_t t1, const std::optional<Cut>& cut, std::int64_t limit,
                     std::int64_t head, bool direct, Spent* spent) {
  window_any_rows(out, symbol, tf, t0, t1, cut, limit, head, direct, spent);
}

std::vector<BAR> window_cut(std::string_view symbol, std::string_view tf, std::int64_t t0,
                            std::int64_t t1, const std::optional<Cut>& cut, std::int64_t limit,
                            std::int64_t head, Spent* spent) {
  const std::int64_t period = period_of(tf);
  if (period <= 0) return {};
  const std::string_view base = detail::base_for(period, cut);
  const std::int64_t ratio = std::max<std::int64_t>(1, period / *timeframe_seconds(base));
  limit = std::max<std::int64_t>(0, limit);
  head = std::max<std::int64_t>(0, head);
  const std::int64_t want = std::min(limit != 0 ? limit : head, MOST_SOURCE);
  const std::int64_t n = want > 0 ? std::min(MOST_SOURCE, (want + 3) * ratio) : MOST_SOURCE;
  // One period past t1, so that the last candle starting before t1 is whole.
  const std::int64_t hi = t1 >= STAMP_MAX - period ? STAMP_MAX : t1 + period;

  // Read into room that is not filled first: the read writes every record.
  BarRows source;
  if (head != 0) {
    window_into(source, symbol, base, t0 > period ? t0 - period : 0, hi, 0, n);
  } else {
    window_into(source, symbol, base, t0, hi, n, 0);
  }
  if (spent) spent->bars = static_cast<std::int64_t>(source.size());
  if (source.empty()) return {};

  std::vector<BAR> candles;
  const std::int64_t shift = week_shift(symbol);
  if (cut && cuts(tf, cut)) {
    std::vector<std::int64_t> times(source.size());
    std::transform(source.begin(), source.end(), times.begin(),
                   [](const BAR& b) { return static_cast<std::int64_t>(b.t); });
    const std::vector<std::int64_t> offsets = cut_offsets(times, *cut);
    const Cut clock = *cut;
    candles = aggregate(source, period, shift, offsets,
                        [clock](std::int64_t t) { return cut_offset(t, clock); });
  } else {
    candles = aggregate(source, period, shift);
  }
  // The count, not the range, ended the read: the candle it cut through
  // is never served short.
  if (static_cast<std::int64_t>(source.size()) >= n && !candles.empty()) {
    if (head != 0) {
      candles.pop_back();
    } else {
      candles.erase(candles.begin());
    }
  }
  std::erase_if(candles, [&](const BAR& b) {
    return static_cast<std::int64_t>(b.t) < t0 || static_cast<std::int64_t>(b.t) >= t1;
  });
  if (limit != 0 && static_cast<std::int64_t>(candles.size()) > limit) {
    candles.erase(candles.begin(), candles.end() - limit);
  }
  if (head != 0 && static_cast<std::int64_t>(candles.size()) > head) {
    candles.resize(static_cast<std::size_t>(head));
  }
  return candles;
}

}  // namespace tolmar::store
