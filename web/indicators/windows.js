// The indicator library's windows over the bars: true range, standard
// deviation, highest and lowest, sums, ranks, correlation and the linear
// regression.
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.

import { afterFirstWindow, missing, nulls, span, windowSum, windowed } from "./seriesrules.js";
import { sma, wilder } from "./averages.js";

// ---- Windows over the bars ---------------------------------------------------

export function trueRange(bars) {
  const n = bars.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    if (i === 0) {
      out[i] = b.h - b.l;
      continue;
    }
    const pc = bars[i - 1].c;
    out[i] = Math.max(b.h - b.l, Math.abs(b.h - pc), Math.abs(b.l - pc));
  }
  return out;
}

export const atrOf = (bars, period) => wilder(trueRange(bars), period);

// The population deviation of each window around the mean given for its bar.
// One loop over each window, as a rescan with a helper per value would sum
// it (the same squares added in the same order), without a call per value.
export function stdev(values, period, means = sma(values, period)) {
  const n = values.length;
  const out = nulls(n);
  const p = span(period);
  if (!p) return out;
  window: for (let i = p - 1; i < n; i++) {
    const mean = means[i];
    if (missing(mean)) continue;
    let sq = 0;
    for (let j = i - p + 1; j <= i; j++) {
      const x = values[j];
      if (x === null || x === undefined || x !== x) continue window;
      const d = (x - mean) ** 2;
      if (d !== d) continue window;
      sq += d;
    }
    out[i] = Math.sqrt(sq / p);
  }
  return out;
}

// The largest (or smallest) pick(bar) of each window, kept in a queue of
// candidates so each bar is looked at once. It answers what a rescan with
// Math.max would: null when the window holds a null, NaN when it holds
// something that is not a number (a list of numbers has no highs).
function extreme(bars, period, pick, larger) {
  const n = bars.length;
  const out = nulls(n);
  const p = span(period);
  if (!p) return out;
  const queue = new Array(n);
  const value = new Array(n);
  let head = 0;
  let tail = 0;
  let lastNull = -1;
  let lastNaN = -1;
  for (let i = 0; i < n; i++) {
    const raw = pick(bars[i]);
    if (raw === null) lastNull = i;
    else if (Number.isNaN(Number(raw))) lastNaN = i;
    else {
      const v = Number(raw);
      value[i] = v;
      while (tail > head && (larger ? value[queue[tail - 1]] <= v : value[queue[tail - 1]] >= v)) tail--;
      queue[tail++] = i;
    }
    while (tail > head && queue[head] <= i - p) head++;
    if (i < p - 1) continue;
    if (lastNull > i - p) out[i] = null;
    else if (lastNaN > i - p) out[i] = NaN;
    else out[i] = value[queue[head]];
  }
  return out;
}

export function highest(bars, period, pick = (b) => b?.h) {
  return extreme(bars, period, pick, true);
}

export function lowest(bars, period, pick = (b) => b?.l) {
  return extreme(bars, period, pick, false);
}

export function cumulative(values) {
  const n = values.length;
  const out = nulls(n);
  let sum = null;
  for (let i = 0; i < n; i++) {
    if (!missing(values[i])) sum = (sum ?? 0) + values[i];
    out[i] = sum;
  }
  return out;
}

export function percentrank(values, period) {
  return windowed(
    values.length,
    period,
    (i, p) => {
      const v = values[i];
      if (missing(v)) return null;
      // The `period` values before this one.
      const atOrBelow = windowSum(i - 1, p, (j) => (missing(values[j]) ? null : values[j] <= v ? 1 : 0));
      return atOrBelow === null ? null : (atOrBelow / p) * 100;
    },
    afterFirstWindow,
  );
}

export function correlation(a, b, period) {
  return windowed(a.length, period, (i, p) => {
    const sa = windowSum(i, p, (j) => (missing(a[j]) || missing(b[j]) ? null : a[j]));
    if (sa === null) return null;
    const ma = sa / p;
    const mb = windowSum(i, p, (j) => b[j]) / p;
    const cov = windowSum(i, p, (j) => (a[j] - ma) * (b[j] - mb));
    const va = windowSum(i, p, (j) => (a[j] - ma) ** 2);
    const vb = windowSum(i, p, (j) => (b[j] - mb) ** 2);
    return va === 0 || vb === 0 ? null : cov / Math.sqrt(va * vb);
  });
}

// The least-squares line through the window ending at bar i, x = 0 for its
// oldest value; null when the window holds a null or the fit is undefined.
export function fitAt(values, i, p) {
  let sx = 0;
  let sy = 0;
  let sxy = 0;
  let sxx = 0;
  for (let x = 0; x < p; x++) {
    const y = values[i - p + 1 + x];
    if (missing(y)) return null;
    sx += x;
    sy += y;
    sxy += x * y;
    sxx += x * x;
  }
  const d = p * sxx - sx * sx;
  if (d === 0) return null;
  const slope = (p * sxy - sx * sy) / d;
  return { slope, intercept: (sy - slope * sx) / p };
}

export function linreg(values, period, offset = 0) {
  return windowed(values.length, period, (i, p) => {
    const fit = fitAt(values, i, p);
    return fit ? fit.intercept + fit.slope * (p - 1 - offset) : null;
  });
}
