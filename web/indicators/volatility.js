// The indicator library's volatility series: choppiness, vortex, mass
// index, relative and Chaikin volatility, standard error bands, %B,
// bandwidth and historical volatility.
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.

import { afterFirstWindow, closes, combine, each, missing, nulls, span, windowSum, windowed } from "./seriesrules.js";
import { ema, emaChained, sma, wilder } from "./averages.js";
import { fitAt, highest, lowest, stdev, trueRange } from "./windows.js";
import { against } from "./oscillators.js";

// ---- Volatility ---------------------------------------------------------------

export function choppiness(bars, period) {
  const tr = trueRange(bars);
  const hh = highest(bars, period);
  const ll = lowest(bars, period);
  return windowed(
    bars.length,
    period,
    (i, p) => (hh[i] === ll[i] ? null : (100 * Math.log10(windowSum(i, p, (j) => tr[j]) / (hh[i] - ll[i]))) / Math.log10(p)),
    afterFirstWindow,
  );
}

export function vortex(bars, period) {
  const tr = trueRange(bars);
  // The sum of the moves over the window against the sum of true ranges.
  const index = (move) =>
    windowed(
      bars.length,
      period,
      (i, p) => {
        const sumTr = windowSum(i, p, (j) => tr[j]);
        return sumTr === 0 ? null : windowSum(i, p, (j) => Math.abs(move(bars[j], bars[j - 1]))) / sumTr;
      },
      afterFirstWindow,
    );
  return { plus: index((b, prev) => b.h - prev.l), minus: index((b, prev) => b.l - prev.h) };
}

export function massIndex(bars, emaPeriod, sumPeriod) {
  const range = Array.from(bars, (b) => b.h - b.l);
  const once = ema(range, emaPeriod);
  const ratio = combine(once, emaChained(once, emaPeriod), (a, b) => (b === 0 ? null : a / b));
  return windowed(bars.length, sumPeriod, (i, p) => windowSum(i, p, (j) => ratio[j]));
}

export function relativeVolatility(bars, period, stdevPeriod) {
  const c = closes(bars);
  const sd = stdev(c, stdevPeriod, sma(c, stdevPeriod));
  const n = bars.length;
  const up = new Array(n).fill(0);
  const down = new Array(n).fill(0);
  for (let i = 1; i < n; i++) {
    if (missing(sd[i])) continue;
    if (c[i] > c[i - 1]) up[i] = sd[i];
    else if (c[i] < c[i - 1]) down[i] = sd[i];
  }
  return combine(wilder(up, period), wilder(down, period), (u, d) => (u + d === 0 ? null : (100 * u) / (u + d)));
}

export function chaikinVolatility(bars, period, rocPeriod) {
  const range = ema(Array.from(bars, (b) => b.h - b.l), period);
  return against(range, rocPeriod, (a, b) => (100 * (a - b)) / b);
}

export function standardErrorBands(bars, period, mult) {
  const n = bars.length;
  const mid = nulls(n);
  const upper = nulls(n);
  const lower = nulls(n);
  const p = span(period);
  if (!p) return { mid, upper, lower };
  const c = closes(bars);
  for (let i = p - 1; i < n; i++) {
    const fit = fitAt(c, i, p);
    if (!fit) continue;
    let sq = 0;
    for (let x = 0; x < p; x++) sq += (c[i - p + 1 + x] - (fit.intercept + fit.slope * x)) ** 2;
    const se = Math.sqrt(sq / Math.max(1, p - 2));
    mid[i] = fit.intercept + fit.slope * (p - 1);
    upper[i] = mid[i] + mult * se;
    lower[i] = mid[i] - mult * se;
  }
  return { mid, upper, lower };
}

// The mean of the closes over the period and their population deviation.
export function bollingerOf(bars, period) {
  const c = closes(bars);
  const mid = sma(c, period);
  return { c, mid, dev: stdev(c, period, mid) };
}

export function percentB(bars, period, mult) {
  const { c, mid, dev } = bollingerOf(bars, period);
  return combine(mid, dev, (m, d, i) => {
    const upper = m + mult * d;
    const lower = m - mult * d;
    return upper === lower ? null : (c[i] - lower) / (upper - lower);
  });
}

export function bandwidth(bars, period, mult) {
  const { mid, dev } = bollingerOf(bars, period);
  return combine(mid, dev, (m, d) => (m === 0 ? null : (100 * (2 * mult * d)) / m));
}

export function historicalVolatility(bars, period, barsPerYear) {
  const n = bars.length;
  const r = new Array(n).fill(0);
  for (let i = 1; i < n; i++) {
    const a = bars[i].c;
    const b = bars[i - 1].c;
    if (a > 0 && b > 0) r[i] = Math.log(a / b);
  }
  return each(stdev(r, period, sma(r, period)), (sd) => sd * Math.sqrt(barsPerYear) * 100);
}
