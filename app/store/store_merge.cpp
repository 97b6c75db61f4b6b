// The minute merge: the one way new minutes enter an instrument's M1.bin.
// Every download, bundle import and mirror fetch ends here.
#include <algorithm>
#include <tuple>

#include "app/store/catalog.hpp"
#include "app/store/store.hpp"

namespace tolmar::store {
namespace {

bool is_filler(const BAR& b) { return b.o == b.h && b.o == b.l && b.o == b.c && b.v == 0; }

auto fields(const BAR& b) { return std::tie(b.t, b.o, b.h, b.l, b.c, b.sp, b.v); }

bool by_time(const BAR& a, const BAR& b) { return a.t < b.t; }

// Whether the instrument keeps its filler runs: only the instruments the
// program downloads itself (their source never wrote filler). When the
// question cannot be answered, nothing is taken out.
bool keeps_filler(std::string_view symbol) {
  try {
    return catalog::is_direct(symbol);
  } catch (...) {
    return true;
  }
}

}  // namespace

std::vector<BAR> drop_filler(std::span<const BAR> bars) {
  const std::size_t n = bars.size();
  if (n < static_cast<std::size_t>(FILLER_RUN)) return {bars.begin(), bars.end()};
  std::vector<bool> drop(n, false);
  bool any = false;
  for (std::size_t i = 0; i < n;) {
    if (!is_filler(bars[i])) {
      ++i;
      continue;
    }
    // The run that starts here: filler minutes at one close, 60 s apart.
    std::size_t j = i + 1;
    while (j < n && is_filler(bars[j]) && bars[j].c == bars[j - 1].c &&
           static_cast<std::int64_t>(bars[j].t) - static_cast<std::int64_t>(bars[j - 1].t) == 60) {
      ++j;
    }
    if (j - i >= static_cast<std::size_t>(FILLER_RUN)) {
      std::fill(drop.begin() + static_cast<std::ptrdiff_t>(i),
                drop.begin() + static_cast<std::ptrdiff_t>(j), true);
      any = true;
    }
    i = j;
  }
  if (!any) return {bars.begin(), bars.end()};
  std::vector<BAR> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!drop[i]) out.push_back(bars[i]);
  }
  return out;
}

std::int64_t merge_m1(std::string_view symbol, std::span<const BAR> incoming) {
  const auto hold = writer(symbol);
  std::vector<BAR> fresh = sane(incoming);
  if (fresh.empty()) return static_cast<std::int64_t>(load(symbol, "M1").size());

  // One row per minute: of rows for one minute the first in field order.
  std::sort(fresh.begin(), fresh.end(),
            [](const BAR& a, const BAR& b) { return fields(a) < fields(b); });
  fresh.erase(std::unique(fresh.begin(), fresh.end(),
                          [](const BAR& a, const BAR& b) { return a.t == b.t; }),
              fresh.end());

  std::vector<BAR> merged = load(symbol, "M1");
  if (merged.empty()) {
    merged = std::move(fresh);
  } else {
    // A held minute wins over an incoming one, whatever the incoming one
    // carries: a re-download from a source without spreads must not
    // downgrade minutes held with them.
    const bool held_sorted = std::is_sorted(merged.begin(), merged.end(), by_time);
    std::vector<std::uint32_t> held(merged.size());
    std::transform(merged.begin(), merged.end(), held.begin(), [](const BAR& b) { return b.t; });
    if (!held_sorted) std::sort(held.begin(), held.end());
    std::erase_if(fresh,
                  [&](const BAR& b) { return std::binary_search(held.begin(), held.end(), b.t); });
    const auto middle = static_cast<std::ptrdiff_t>(merged.size());
    merged.insert(merged.end(), fresh.begin(), fresh.end());
    if (held_sorted) {
      std::inplace_merge(merged.begin(), merged.begin() + middle, merged.end(), by_time);
    } else {
      std::stable_sort(merged.begin(), merged.end(), by_time);
    }
  }
  // Filler runs go from the held minutes as much as from the new ones: one
  // source once stored a flat minute for every minute of the day, and a merge
  // keeps what is held, so nothing else would ever take them out.
  if (!keeps_filler(symbol)) merged = drop_filler(merged);

  detail::write_bars(bar_path(symbol, "M1"), merged, symbol);
  return static_cast<std::int64_t>(merged.size());
}

}  // namespace tolmar::store
