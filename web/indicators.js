// The indicator library: the series every built-in indicator is made of, the
// catalogue of built-in kinds, and the shelves of the indicator window.
//
// Users' own indicator modules and the translated scripts import this file
// as /indicators.js and call its functions by name, so every exported name
// and its argument order stay as they are for good.
//
// Conventions of every function here:
// - a series is a plain array exactly as long as its input, one entry per
//   bar, with null where there is no value (never 0: zero is a value);
// - bars are the page's bar records {t, o, h, l, c, v, sp}, oldest first,
//   prices in whole price steps;
// - nothing is kept between calls, nothing is cached, nothing throws for a
//   short input: what cannot be computed is null;
// - a period is a number of whole bars (a fraction is cut off), and a
//   period below one bar computes nothing.
//
// The module touches no page state and no DOM, so node's test runner loads
// the same file the page does.

import { periodStart, periodStartOf } from "./core/replay.js";

// ---- Shared rules ---------------------------------------------------------

const nulls = (n) => new Array(n).fill(null);

// No value at all: null, undefined or NaN.
const missing = (v) => v === null || v === undefined || Number.isNaN(v);

// A period in whole bars, 0 when it is none.
const span = (period) => {
  const p = Math.floor(Number(period));
  return p >= 1 && p < Infinity ? p : 0;
};

const closes = (bars) => Array.from(bars, (b) => b.c);
const medians = (bars) => Array.from(bars, (b) => (b.h + b.l) / 2);
const typicals = (bars) => Array.from(bars, (b) => (b.h + b.l + b.c) / 3);
const volumeOf = (b) => (missing(b.v) ? 0 : b.v);

// The compacting rule of the four averages: with no missing value the
// average runs on the input as it is; otherwise it runs on the values
// packed together, and each result goes back where its value came from.
// A gap thus neither restarts the warm-up nor breaks the average.
function skipNa(values, fn) {
  const n = values.length;
  let gaps = false;
  for (let i = 0; i < n && !gaps; i++) gaps = missing(values[i]);
  if (!gaps) return fn(values);
  const packed = [];
  const from = [];
  for (let i = 0; i < n; i++) {
    if (missing(values[i])) continue;
    packed.push(values[i]);
    from.push(i);
  }
  const got = fn(packed);
  const out = nulls(n);
  for (let k = 0; k < from.length; k++) out[from[k]] = got[k];
  return out;
}

// A second stage taken from the first value of its input on, so that its
// warm-up counts from there.
function chain(values, fn) {
  const n = values.length;
  let first = 0;
  while (first < n && missing(values[first])) first++;
  const out = nulls(n);
  if (first === n) return out;
  const got = fn(Array.prototype.slice.call(values, first));
  for (let i = first; i < n; i++) out[i] = got[i - first];
  return out;
}

// Bar-by-bar arithmetic over one series or two; a bar where an input is
// missing gets null (and, over two, so does a result that is NaN).
function each(a, fn) {
  const out = nulls(a.length);
  for (let i = 0; i < a.length; i++) if (!missing(a[i])) out[i] = fn(a[i], i);
  return out;
}

function combine(a, b, fn) {
  const out = nulls(a.length);
  for (let i = 0; i < a.length; i++) {
    if (missing(a[i]) || missing(b[i])) continue;
    const v = fn(a[i], b[i], i);
    out[i] = Number.isNaN(v) ? null : v;
  }
  return out;
}

// A series moved `by` bars later (earlier when negative); what would land
// outside the bars is dropped.
function shift(values, by) {
  const n = values.length;
  const out = nulls(n);
  for (let i = 0; i < n; i++) {
    const to = i + by;
    if (to >= 0 && to < n && !missing(values[i])) out[to] = values[i];
  }
  return out;
}

// Sum of fn(j) over the window j = i - p + 1 .. i, null when any term is
// missing.
function windowSum(i, p, fn) {
  let sum = 0;
  for (let j = i - p + 1; j <= i; j++) {
    const v = fn(j);
    if (missing(v)) return null;
    sum += v;
  }
  return sum;
}

// A series whose value at each bar i from `first(p)` on is at(i, p), p being
// the period in whole bars: null before that, and everywhere when the
// period is below one bar. By default the first bar is the one that ends
// the first full window.
function windowed(n, period, at, first = (p) => p - 1) {
  const out = nulls(n);
  const p = span(period);
  if (!p) return out;
  for (let i = first(p); i < n; i++) out[i] = at(i, p);
  return out;
}

// For rules whose window also needs the value before it.
const afterFirstWindow = (p) => p;

// ---- The four averages ------------------------------------------------------

function smaOf(v, p) {
  const n = v.length;
  const out = nulls(n);
  let sum = 0;
  for (let i = 0; i < n; i++) {
    sum += v[i];
    if (i >= p) sum -= v[i - p];
    if (i >= p - 1) out[i] = sum / p;
  }
  return out;
}

// Seeded by the mean of the first p values, then moved by `next`.
function seeded(v, p, next) {
  const n = v.length;
  const out = nulls(n);
  if (n < p) return out;
  let e = 0;
  for (let i = 0; i < p; i++) e += v[i];
  e /= p;
  out[p - 1] = e;
  for (let i = p; i < n; i++) out[i] = e = next(e, v[i]);
  return out;
}

function wmaOf(v, p) {
  const n = v.length;
  const out = nulls(n);
  const weights = (p * (p + 1)) / 2;
  for (let i = p - 1; i < n; i++) {
    let sum = 0;
    for (let w = 1; w <= p; w++) sum += v[i - p + w] * w;
    out[i] = sum / weights;
  }
  return out;
}

function average(values, period, of) {
  const p = span(period);
  return p ? skipNa(values, (v) => of(v, p)) : nulls(values.length);
}

export function sma(values, period) {
  return average(values, period, smaOf);
}

// The EMA of `values` from index `from` on, by the compacting rule, into the
// typed array `out`: NaN before the warm-up ends and wherever a value is
// missing.
function emaInto(values, from, p, out) {
  const n = values.length;
  const k = 2 / (p + 1);
  let count = 0;
  let e = 0;
  out.fill(NaN);
  for (let i = from; i < n; i++) {
    const x = values[i];
    if (x === null || x === undefined || x !== x) continue;
    count++;
    if (count < p) {
      e += x;
      continue;
    }
    e = count === p ? (e + x) / p : x * k + e * (1 - k);
    out[i] = e;
  }
  return out;
}

export function ema(values, period) {
  return average(values, period, (v, p) => {
    const k = 2 / (p + 1);
    return seeded(v, p, (e, x) => x * k + e * (1 - k));
  });
}

export function wma(values, period) {
  return average(values, period, wmaOf);
}

// The Wilder average (exported as smma).
function wilder(values, period) {
  return average(values, period, (v, p) => seeded(v, p, (e, x) => (e * (p - 1) + x) / p));
}

export { wilder as smma };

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

const atrOf = (bars, period) => wilder(trueRange(bars), period);

// The population deviation of each window around the mean given for its bar.
export function stdev(values, period, means = sma(values, period)) {
  return windowed(values.length, period, (i, p) => {
    const mean = means[i];
    if (missing(mean)) return null;
    const sq = windowSum(i, p, (j) => (missing(values[j]) ? null : (values[j] - mean) ** 2));
    return sq === null ? null : Math.sqrt(sq / p);
  });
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
function fitAt(values, i, p) {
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

// ---- Averages built on the four -----------------------------------------

const emaChained = (values, period) => chain(values, (v) => ema(v, period));

export function dema(values, period) {
  const e1 = ema(values, period);
  const e2 = emaChained(e1, period);
  return combine(e1, e2, (a, b) => 2 * a - b);
}

export function tema(values, period) {
  const e1 = ema(values, period);
  const e2 = emaChained(e1, period);
  const e3 = emaChained(e2, period);
  return combine(combine(e1, e2, (a, b) => 3 * a - 3 * b), e3, (a, b) => a + b);
}

export function hull(values, period) {
  const p = span(period);
  if (!p) return nulls(values.length);
  const half = Math.max(1, Math.round(p / 2));
  const root = Math.max(1, Math.floor(Math.sqrt(p)));
  const raw = combine(wma(values, half), wma(values, p), (a, b) => 2 * a - b);
  return chain(raw, (v) => wma(v, root));
}

// Kaufman's adaptive average: the state follows the values faster the more
// directly they moved over the period.
export function kama(values, period, fast = 2, slow = 30) {
  const n = values.length;
  const out = nulls(n);
  const p = span(period);
  if (!p || n <= p) return out;
  const fastK = 2 / (fast + 1);
  const slowK = 2 / (slow + 1);
  let state = values[p - 1];
  for (let i = p; i < n; i++) {
    const change = Math.abs(values[i] - values[i - p]);
    let noise = 0;
    for (let j = i - p + 1; j <= i; j++) noise += Math.abs(values[j] - values[j - 1]);
    const efficiency = noise === 0 ? 0 : change / noise;
    const sc = (efficiency * (fastK - slowK) + slowK) ** 2;
    state += sc * (values[i] - state);
    out[i] = state;
  }
  return out;
}

export function vwma(values, volume, period) {
  return windowed(values.length, period, (i, p) => {
    const vol = windowSum(i, p, (j) => (missing(values[j]) ? null : volume[j]));
    if (vol === null || vol === 0) return null;
    return windowSum(i, p, (j) => values[j] * volume[j]) / vol;
  });
}

export function alma(values, period, offset = 0.85, sigma = 6) {
  const n = values.length;
  const p = span(period);
  if (!p || p > n) return nulls(n);
  const m = offset * (p - 1);
  const s = p / sigma;
  const weights = Array.from({ length: p }, (_, j) => Math.exp(-((j - m) ** 2) / (2 * s * s)));
  const total = weights.reduce((a, w) => a + w, 0);
  return windowed(n, p, (i) => {
    const sum = windowSum(i, p, (j) => (missing(values[j]) ? null : values[j] * weights[j - i + p - 1]));
    return sum === null ? null : sum / total;
  });
}

export function zlema(values, period) {
  const n = values.length;
  const p = span(period);
  if (!p) return nulls(n);
  const lag = Math.floor((p - 1) / 2);
  const pushed = nulls(n);
  for (let i = lag; i < n; i++) {
    if (!missing(values[i]) && !missing(values[i - lag])) pushed[i] = values[i] + (values[i] - values[i - lag]);
  }
  return ema(pushed, p);
}

export function maRibbon(bars, start, step, count) {
  const c = closes(bars);
  const out = [];
  for (let k = 0; k < span(count); k++) out.push(ema(c, start + step * k));
  return out;
}

// ---- Oscillators --------------------------------------------------------------

// Change from the value before: null at index 0 and where either is missing.
function changes(values) {
  const out = nulls(values.length);
  for (let i = 1; i < values.length; i++) {
    if (!missing(values[i]) && !missing(values[i - 1])) out[i] = values[i] - values[i - 1];
  }
  return out;
}

// The Wilder averages of the rises and the drops from bar to bar, in one
// pass: a bar whose change is missing is left out of both (the compacting
// rule), and nothing is made per bar but the answer.
export function rsi(closesIn, period) {
  const n = closesIn.length;
  const out = nulls(n);
  const p = span(period);
  if (!p) return out;
  let count = 0;
  let rise = 0;
  let drop = 0;
  let before = closesIn[0];
  for (let i = 1; i < n; i++) {
    const now = closesIn[i];
    const was = before;
    before = now;
    if (now === null || now === undefined || was === null || was === undefined) continue;
    const x = now - was;
    if (x !== x) continue;
    const r = Math.max(x, 0);
    const f = Math.max(-x, 0);
    count++;
    if (count < p) {
      rise += r;
      drop += f;
      continue;
    }
    if (count === p) {
      rise = (rise + r) / p;
      drop = (drop + f) / p;
    } else {
      rise = (rise * (p - 1) + r) / p;
      drop = (drop * (p - 1) + f) / p;
    }
    const v = drop === 0 ? 100 : 100 - 100 / (1 + rise / drop);
    if (v === v) out[i] = v;
  }
  return out;
}

export function stochastic(bars, kPeriod, slowing, dPeriod) {
  const hh = highest(bars, kPeriod);
  const ll = lowest(bars, kPeriod);
  const raw = combine(hh, ll, (hi, lo, i) => (hi === lo ? 50 : ((bars[i].c - lo) / (hi - lo)) * 100));
  const k = chain(raw, (v) => sma(v, slowing));
  const d = chain(k, (v) => sma(v, dPeriod));
  return { k, d };
}

export function cci(bars, period, src = null) {
  const typical = src ?? typicals(bars);
  // The mean is taken afresh over each window rather than from a running
  // sum, whose rounding would leave a flat window a deviation of almost
  // nothing instead of none.
  return windowed(bars.length, period, (i, p) => {
    const total = windowSum(i, p, (j) => typical[j]);
    if (total === null) return null;
    const mean = total / p;
    const dev = windowSum(i, p, (j) => Math.abs(typical[j] - mean));
    return dev === 0 ? 0 : (typical[i] - mean) / (0.015 * (dev / p));
  });
}

// Each value against the one `period` bars back, by fn(now, then).
function against(values, period, fn) {
  return windowed(
    values.length,
    period,
    (i, p) => {
      const a = values[i];
      const b = values[i - p];
      return missing(a) || missing(b) || b === 0 ? null : fn(a, b);
    },
    afterFirstWindow,
  );
}

export function momentum(closesIn, period) {
  return against(closesIn, period, (a, b) => (a / b) * 100);
}

export function roc(closesIn, period) {
  return against(closesIn, period, (a, b) => ((a - b) / b) * 100);
}

export function williamsR(bars, period) {
  const hh = highest(bars, period);
  const ll = lowest(bars, period);
  return combine(hh, ll, (hi, lo, i) => (hi === lo ? null : ((hi - bars[i].c) / (hi - lo)) * -100));
}

export function demarker(bars, period) {
  const n = bars.length;
  const up = nulls(n);
  const down = nulls(n);
  for (let i = 1; i < n; i++) {
    up[i] = Math.max(0, bars[i].h - bars[i - 1].h);
    down[i] = Math.max(0, bars[i - 1].l - bars[i].l);
  }
  return combine(sma(up, period), sma(down, period), (u, d) => (u + d === 0 ? 0.5 : u / (u + d)));
}

export function trix(closesIn, period) {
  const e3 = emaChained(emaChained(ema(closesIn, period), period), period);
  const out = nulls(e3.length);
  for (let i = 1; i < e3.length; i++) {
    if (!missing(e3[i]) && !missing(e3[i - 1]) && e3[i - 1] !== 0) out[i] = ((e3[i] - e3[i - 1]) / e3[i - 1]) * 10000;
  }
  return out;
}

export function aroon(bars, period) {
  const n = bars.length;
  const up = nulls(n);
  const down = nulls(n);
  const p = span(period);
  if (!p) return { up, down };
  for (let i = p; i < n; i++) {
    let hi = i - p;
    let lo = i - p;
    for (let j = i - p + 1; j <= i; j++) {
      if (bars[j].h >= bars[hi].h) hi = j;
      if (bars[j].l <= bars[lo].l) lo = j;
    }
    up[i] = ((p - (i - hi)) / p) * 100;
    down[i] = ((p - (i - lo)) / p) * 100;
  }
  return { up, down };
}

export function ultimate(bars, p1 = 7, p2 = 14, p3 = 28) {
  const n = bars.length;
  const out = nulls(n);
  const periods = [span(p1), span(p2), span(p3)];
  if (periods.includes(0)) return out;
  const bp = new Array(n).fill(0);
  const tr = new Array(n).fill(0);
  for (let i = 1; i < n; i++) {
    const pc = bars[i - 1].c;
    const floor = Math.min(bars[i].l, pc);
    bp[i] = bars[i].c - floor;
    tr[i] = Math.max(bars[i].h, pc) - floor;
  }
  const avg = (i, p) => {
    const sb = windowSum(i, p, (j) => bp[j]);
    const st = windowSum(i, p, (j) => tr[j]);
    return st === 0 ? 0 : sb / st;
  };
  // From index p3 with the usual order of lengths; the longest of the three
  // when they are given out of order, so every window lies within the bars.
  for (let i = Math.max(...periods); i < n; i++) {
    out[i] = ((4 * avg(i, periods[0]) + 2 * avg(i, periods[1]) + avg(i, periods[2])) / 7) * 100;
  }
  return out;
}

// The 1-2-2-1 weighting of a value and the three before it.
function swma(values, i) {
  const v = [values[i], values[i - 1], values[i - 2], values[i - 3]];
  if (v.some(missing)) return null;
  return (v[0] + 2 * v[1] + 2 * v[2] + v[3]) / 6;
}

export function rvi(bars, period) {
  const n = bars.length;
  const co = Array.from(bars, (b) => b.c - b.o);
  const hl = Array.from(bars, (b) => b.h - b.l);
  const num = new Array(n).fill(0);
  const den = new Array(n).fill(0);
  for (let i = 3; i < n; i++) {
    num[i] = swma(co, i);
    den[i] = swma(hl, i);
  }
  const line = combine(sma(num, period), sma(den, period), (a, b) => (b === 0 ? null : a / b));
  const signal = nulls(n);
  for (let i = 3; i < n; i++) signal[i] = swma(line, i);
  return { line, signal };
}

export function awesome(bars) {
  const m = medians(bars);
  return combine(sma(m, 5), sma(m, 34), (a, b) => a - b);
}

export function accelerator(bars) {
  const ao = awesome(bars);
  return combine(ao, chain(ao, (v) => sma(v, 5)), (a, b) => a - b);
}

// EMA of the EMA, the second taken from the first's first value.
const doubleEma = (values, first, second) => emaChained(ema(values, first), second);

export function tsi(bars, slow, fast, signalPeriod) {
  const d = changes(closes(bars));
  const top = doubleEma(d, slow, fast);
  const bottom = doubleEma(each(d, Math.abs), slow, fast);
  const line = combine(top, bottom, (a, b) => (b === 0 ? null : (100 * a) / b));
  return { line, signal: emaChained(line, signalPeriod) };
}

export function dpo(bars, period) {
  const mean = sma(closes(bars), period);
  const backOf = (p) => Math.floor(p / 2) + 1;
  return windowed(
    bars.length,
    period,
    (i, p) => (missing(mean[i - backOf(p)]) ? null : bars[i].c - mean[i - backOf(p)]),
    backOf,
  );
}

export function cmo(bars, period) {
  const d = (j) => bars[j].c - bars[j - 1].c;
  return windowed(
    bars.length,
    period,
    (i, p) => {
      const up = windowSum(i, p, (j) => Math.max(0, d(j)));
      const down = windowSum(i, p, (j) => Math.max(0, -d(j)));
      return up + down === 0 ? 0 : (100 * (up - down)) / (up + down);
    },
    afterFirstWindow,
  );
}

export function kst(bars, r1, r2, r3, r4, s1, s2, s3, s4, signalPeriod) {
  const c = closes(bars);
  const parts = [
    [r1, s1],
    [r2, s2],
    [r3, s3],
    [r4, s4],
  ].map(([r, s]) => sma(roc(c, r), s));
  let line = parts[0];
  for (let k = 1; k < 4; k++) line = combine(line, parts[k], (a, b) => a + (k + 1) * b);
  return { line, signal: sma(line, signalPeriod) };
}

export function coppock(bars, longRoc, shortRoc, period) {
  const c = closes(bars);
  return wma(combine(roc(c, longRoc), roc(c, shortRoc), (a, b) => a + b), period);
}

export function ppo(bars, fast, slow, signalPeriod) {
  const c = closes(bars);
  const line = combine(ema(c, fast), ema(c, slow), (f, s) => (s === 0 ? null : (100 * (f - s)) / s));
  const signal = emaChained(line, signalPeriod);
  return { line, signal, hist: combine(line, signal, (a, b) => a - b) };
}

export function connorsRsi(bars, rsiPeriod, streakPeriod, rankPeriod) {
  const n = bars.length;
  const c = closes(bars);
  const streak = new Array(n).fill(0);
  const change = new Array(n).fill(0);
  for (let i = 1; i < n; i++) {
    const d = c[i] - c[i - 1];
    if (d > 0) streak[i] = Math.max(0, streak[i - 1]) + 1;
    else if (d < 0) streak[i] = Math.min(0, streak[i - 1]) - 1;
    if (c[i - 1] !== 0) change[i] = d / c[i - 1];
  }
  const a = rsi(c, rsiPeriod);
  const b = rsi(streak, streakPeriod);
  const r = percentrank(change, rankPeriod);
  return combine(combine(a, b, (x, y) => x + y), r, (x, y) => (x + y) / 3);
}

export function balanceOfPower(bars, period) {
  const raw = Array.from(bars, (b) => (b.h === b.l ? 0 : (b.c - b.o) / (b.h - b.l)));
  return period > 1 ? sma(raw, period) : raw;
}

export function smi(bars, period, smoothA, smoothB, signalPeriod) {
  const hh = highest(bars, period);
  const ll = lowest(bars, period);
  const rel = combine(hh, ll, (hi, lo, i) => bars[i].c - (hi + lo) / 2);
  const range = combine(hh, ll, (hi, lo) => hi - lo);
  const line = combine(doubleEma(rel, smoothA, smoothB), doubleEma(range, smoothA, smoothB), (r, w) =>
    w === 0 ? null : (100 * r) / (w / 2),
  );
  return { line, signal: emaChained(line, signalPeriod) };
}

// EMA fast - EMA slow, its signal EMA (from the line's first value) and the
// histogram between them.
// Worked out in typed arrays (NaN where there is no value) so that only the
// three answers hold a value per bar.
function macdOf(values, fast, slow, signalPeriod) {
  const n = values.length;
  const line = nulls(n);
  const signal = nulls(n);
  const hist = nulls(n);
  const pf = span(fast);
  const ps = span(slow);
  if (!pf || !ps) return { line, signal, hist };
  const a = new Float64Array(n);
  const b = new Float64Array(n);
  emaInto(values, 0, pf, a);
  emaInto(values, 0, ps, b);
  let first = -1;
  for (let i = 0; i < n; i++) {
    const x = a[i] - b[i];
    a[i] = x;
    if (x === x) {
      line[i] = x;
      if (first < 0) first = i;
    }
  }
  const pg = span(signalPeriod);
  if (first < 0 || !pg) return { line, signal, hist };
  emaInto(a, first, pg, b);
  for (let i = first; i < n; i++) {
    const s = b[i];
    if (s !== s) continue;
    signal[i] = s;
    const h = a[i] - s;
    if (h === h) hist[i] = h;
  }
  return { line, signal, hist };
}

export function elderImpulse(bars, emaPeriod, fast, slow, signalPeriod) {
  const c = closes(bars);
  const e = ema(c, emaPeriod);
  const { hist } = macdOf(c, fast, slow, signalPeriod);
  const out = new Array(bars.length).fill(0);
  for (let i = 1; i < bars.length; i++) {
    if ([e[i], e[i - 1], hist[i], hist[i - 1]].some(missing)) continue;
    const trendUp = e[i] > e[i - 1];
    const pushUp = hist[i] > hist[i - 1];
    if (trendUp && pushUp) out[i] = 1;
    else if (!trendUp && !pushUp) out[i] = -1;
  }
  return out;
}

// ---- Volume ---------------------------------------------------------------------

// Where the close sits in the bar's range, -1 at the low to +1 at the high,
// 0 for a bar without range.
const clv = (b) => (b.h === b.l ? 0 : (b.c - b.l - (b.h - b.c)) / (b.h - b.l));

export function obv(bars) {
  const n = bars.length;
  const out = new Array(n);
  let sum = 0;
  for (let i = 0; i < n; i++) {
    if (i > 0 && bars[i].c > bars[i - 1].c) sum += bars[i].v;
    else if (i > 0 && bars[i].c < bars[i - 1].c) sum -= bars[i].v;
    out[i] = sum;
  }
  return out;
}

export function accumDist(bars) {
  let sum = 0;
  return Array.from(bars, (b) => (sum += clv(b) * b.v));
}

export function mfi(bars, period, src = null) {
  const typical = src ?? typicals(bars);
  // The flow of bar j on one side: typical x volume when the typical price
  // moved that way from the bar before, else 0; null when either is missing.
  const flow = (j, side) => {
    if (missing(typical[j]) || missing(typical[j - 1])) return null;
    return Math.sign(typical[j] - typical[j - 1]) === side ? typical[j] * bars[j].v : 0;
  };
  return windowed(
    bars.length,
    period,
    (i, p) => {
      const pos = windowSum(i, p, (j) => flow(j, 1));
      const neg = windowSum(i, p, (j) => flow(j, -1));
      if (pos === null) return null;
      return neg === 0 ? 100 : 100 - 100 / (1 + pos / neg);
    },
    afterFirstWindow,
  );
}

export function cmf(bars, period) {
  return windowed(bars.length, period, (i, p) => {
    const vol = windowSum(i, p, (j) => volumeOf(bars[j]));
    return vol === 0 ? null : windowSum(i, p, (j) => clv(bars[j]) * volumeOf(bars[j])) / vol;
  });
}

export function easeOfMovement(bars, period) {
  const n = bars.length;
  const raw = nulls(n);
  for (let i = 1; i < n; i++) {
    const b = bars[i];
    const v = volumeOf(b);
    const range = b.h - b.l;
    const move = (b.h + b.l) / 2 - (bars[i - 1].h + bars[i - 1].l) / 2;
    raw[i] = v === 0 || range === 0 ? 0 : move / (v / 1e8 / range);
  }
  return sma(raw, period);
}

export function klinger(bars, fast, slow, signalPeriod) {
  const hlc3 = typicals(bars);
  const sv = Array.from(bars, (b, i) => (i > 0 && hlc3[i] - hlc3[i - 1] >= 0 ? volumeOf(b) : -volumeOf(b)));
  const line = combine(ema(sv, fast), ema(sv, slow), (a, b) => a - b);
  return { line, signal: emaChained(line, signalPeriod) };
}

export function pvt(bars) {
  const n = bars.length;
  const out = new Array(n);
  let sum = 0;
  for (let i = 0; i < n; i++) {
    if (i > 0 && bars[i - 1].c !== 0) sum += ((bars[i].c - bars[i - 1].c) / bars[i - 1].c) * volumeOf(bars[i]);
    out[i] = sum;
  }
  return out;
}

export function volumeOscillator(bars, fast, slow) {
  const v = Array.from(bars, volumeOf);
  return combine(sma(v, fast), sma(v, slow), (f, s) => (s === 0 ? null : (100 * (f - s)) / s));
}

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
function bollingerOf(bars, period) {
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

// ---- Trend systems ----------------------------------------------------------

export function adx(bars, period, smooth = period) {
  const n = bars.length;
  const tr = trueRange(bars);
  const trFrom1 = nulls(n);
  const plusDM = nulls(n);
  const minusDM = nulls(n);
  for (let i = 1; i < n; i++) {
    const up = bars[i].h - bars[i - 1].h;
    const down = bars[i - 1].l - bars[i].l;
    trFrom1[i] = tr[i];
    plusDM[i] = up > down && up > 0 ? up : 0;
    minusDM[i] = down > up && down > 0 ? down : 0;
  }
  const aTr = wilder(trFrom1, period);
  const aPlus = wilder(plusDM, period);
  const aMinus = wilder(minusDM, period);
  const plusDI = nulls(n);
  const minusDI = nulls(n);
  const dx = nulls(n);
  for (let i = 0; i < n; i++) {
    if (missing(aTr[i]) || aTr[i] === 0) continue;
    plusDI[i] = (100 * aPlus[i]) / aTr[i];
    minusDI[i] = (100 * aMinus[i]) / aTr[i];
    const sum = plusDI[i] + minusDI[i];
    dx[i] = sum === 0 ? 0 : (100 * Math.abs(plusDI[i] - minusDI[i])) / sum;
  }
  return { plusDI, minusDI, adx: chain(dx, (v) => wilder(v, smooth)) };
}

// Wilder's parabolic stop and reverse.
export function psar(bars, step = 0.02, max = 0.2) {
  const n = bars.length;
  const out = nulls(n);
  if (n < 2) return out;
  let long = bars[1].c >= bars[0].c;
  let sar = long ? bars[0].l : bars[0].h;
  let ep = long ? bars[0].h : bars[0].l;
  let af = step;
  for (let i = 1; i < n; i++) {
    const b = bars[i];
    const back2 = bars[Math.max(0, i - 2)];
    sar += af * (ep - sar);
    if (long) {
      sar = Math.min(sar, bars[i - 1].l, back2.l);
      if (b.l < sar) {
        long = false;
        sar = ep;
        ep = b.l;
        af = step;
      } else if (b.h > ep) {
        ep = b.h;
        af = Math.min(af + step, max);
      }
    } else {
      sar = Math.max(sar, bars[i - 1].h, back2.h);
      if (b.h > sar) {
        long = true;
        sar = ep;
        ep = b.h;
        af = step;
      } else if (b.l < ep) {
        ep = b.l;
        af = Math.min(af + step, max);
      }
    }
    out[i] = sar;
  }
  return out;
}

export function supertrend(bars, period, mult) {
  const n = bars.length;
  const atr = atrOf(bars, period);
  const line = nulls(n);
  const dir = new Array(n).fill(-1);
  const upper = nulls(n);
  const lower = nulls(n);
  for (let i = 0; i < n; i++) {
    if (missing(atr[i])) continue;
    const b = bars[i];
    const mid = (b.h + b.l) / 2;
    let up = mid + mult * atr[i];
    let lo = mid - mult * atr[i];
    if (i > 0) {
      const pc = bars[i - 1].c;
      const prevUp = upper[i - 1] ?? 0;
      const prevLo = lower[i - 1] ?? 0;
      if (!(lo > prevLo || pc < prevLo)) lo = prevLo;
      if (!(up < prevUp || pc > prevUp)) up = prevUp;
    }
    upper[i] = up;
    lower[i] = lo;
    let rising;
    if (i === 0 || missing(atr[i - 1])) rising = false;
    else if (line[i - 1] === upper[i - 1]) rising = b.c > up;
    else rising = !(b.c < lo);
    line[i] = rising ? lo : up;
    dir[i] = rising ? 1 : -1;
  }
  return { line, dir };
}

// Midpoint of the highest high and the lowest low of each window.
const midpoints = (bars, period) => combine(highest(bars, period), lowest(bars, period), (a, b) => (a + b) / 2);

export function ichimoku(bars, tenkan, kijun, senkou) {
  const shiftBy = Math.floor(Number(kijun)) || 0;
  const t = midpoints(bars, tenkan);
  const k = midpoints(bars, kijun);
  return {
    tenkan: t,
    kijun: k,
    spanA: shift(combine(t, k, (a, b) => (a + b) / 2), shiftBy),
    spanB: shift(midpoints(bars, senkou), shiftBy),
    chikou: shift(closes(bars), -shiftBy),
  };
}

export function alligator(bars) {
  const m = medians(bars);
  return {
    jaw: shift(wilder(m, 13), 8),
    teeth: shift(wilder(m, 8), 5),
    lips: shift(wilder(m, 5), 3),
  };
}

export function fisher(bars, period) {
  const n = bars.length;
  const fish = nulls(n);
  const trigger = nulls(n);
  const pickMedian = (b) => (b.h + b.l) / 2;
  const hh = highest(bars, period, pickMedian);
  const ll = lowest(bars, period, pickMedian);
  let value = null;
  let last = null;
  for (let i = 0; i < n; i++) {
    if (missing(hh[i]) || missing(ll[i])) {
      value = null;
      last = null;
      continue;
    }
    const raw = (pickMedian(bars[i]) - ll[i]) / Math.max(hh[i] - ll[i], 0.001) - 0.5;
    let v = 0.66 * raw + 0.67 * (value ?? 0);
    if (v > 0.99) v = 0.999;
    else if (v < -0.99) v = -0.999;
    value = v;
    fish[i] = 0.5 * Math.log((1 + v) / (1 - v)) + 0.5 * (last ?? 0);
    trigger[i] = last;
    last = fish[i];
  }
  return { fisher: fish, trigger };
}

// The VWAP from bar `from` on, restarting wherever startsAt(i) says so;
// each bar weighs weight(bar).
function runningVwap(bars, from, startsAt, weight) {
  const out = nulls(bars.length);
  let pv = 0;
  let vol = 0;
  for (let i = from; i < bars.length; i++) {
    if (startsAt(i)) {
      pv = 0;
      vol = 0;
    }
    const b = bars[i];
    const typical = (b.h + b.l + b.c) / 3;
    const w = weight(b);
    pv += typical * w;
    vol += w;
    out[i] = vol === 0 ? typical : pv / vol;
  }
  return out;
}

// The daily VWAP, its days those of the chart clock.
export function vwap(bars) {
  let day = null;
  return runningVwap(
    bars,
    0,
    (i) => {
      const d = periodStart(bars[i].t, "D1");
      const fresh = d !== day;
      day = d;
      return fresh;
    },
    volumeOf,
  );
}

// The VWAP of the last `backBars` bars; a bar without volume weighs 1.
export function anchoredVwap(bars, backBars) {
  const from = Math.max(0, Math.ceil(bars.length - backBars));
  return runningVwap(bars, from, () => false, (b) => (b.v > 0 ? b.v : 1));
}

export function volatilityStop(bars, period, mult) {
  const n = bars.length;
  const below = nulls(n);
  const above = nulls(n);
  const atr = atrOf(bars, period);
  let up = null;
  let stop = 0;
  for (let i = 0; i < n; i++) {
    if (missing(atr[i])) continue;
    const c = bars[i].c;
    const band = atr[i] * mult;
    if (up === null) {
      up = true;
      stop = c - band;
    } else if (up) {
      stop = Math.max(stop, c - band);
      if (c < stop) {
        up = false;
        stop = c + band;
      }
    } else {
      stop = Math.min(stop, c + band);
      if (c > stop) {
        up = true;
        stop = c - band;
      }
    }
    (up ? below : above)[i] = stop;
  }
  return { below, above };
}

export function chandelier(bars, period, mult) {
  const atr = atrOf(bars, period);
  const hh = highest(bars, period);
  const ll = lowest(bars, period);
  return {
    long: combine(hh, atr, (h, a) => h - mult * a),
    short: combine(ll, atr, (l, a) => l + mult * a),
  };
}

export function fractals(bars) {
  const n = bars.length;
  const up = nulls(n);
  const down = nulls(n);
  for (let i = 2; i < n - 2; i++) {
    const around = [bars[i - 2], bars[i - 1], bars[i + 1], bars[i + 2]];
    if (around.every((b) => bars[i].h > b.h)) up[i] = bars[i].h;
    if (around.every((b) => bars[i].l < b.l)) down[i] = bars[i].l;
  }
  return { up, down };
}

// Floor pivots: every bar shows the levels of the bucket before its own.
export function pivotPoints(bars, seconds) {
  const n = bars.length;
  const out = { p: nulls(n), r1: nulls(n), s1: nulls(n), r2: nulls(n), s2: nulls(n) };
  let bucket = null;
  let hi = 0;
  let lo = 0;
  let last = 0;
  let levels = null;
  for (let i = 0; i < n; i++) {
    const b = bars[i];
    const at = periodStartOf(b.t, seconds);
    if (at !== bucket) {
      if (bucket !== null) {
        const p = (hi + lo + last) / 3;
        levels = { p, r1: 2 * p - lo, s1: 2 * p - hi, r2: p + (hi - lo), s2: p - (hi - lo) };
      }
      bucket = at;
      hi = b.h;
      lo = b.l;
    } else {
      hi = Math.max(hi, b.h);
      lo = Math.min(lo, b.l);
    }
    last = b.c;
    if (levels) for (const key in out) out[key][i] = levels[key];
  }
  return out;
}

// The ZigZag through the turns of at least `percent` per cent, joined by
// straight lines; its newest leg changes as bars arrive.
export function zigzag(bars, percent) {
  const n = bars.length;
  if (n === 0) return [];
  const threshold = percent / 100;
  const turns = [];
  let pivot = 0;
  let direction = 0;
  for (let i = 1; i < n; i++) {
    const f = bars[pivot];
    const b = bars[i];
    const up = (b.h - f.l) / (f.l === 0 ? 1 : f.l);
    const down = (f.h - b.l) / (f.h === 0 ? 1 : f.h);
    if (direction >= 0 && down >= threshold) {
      turns.push([pivot, f.h]);
      pivot = i;
      direction = -1;
    } else if (direction <= 0 && up >= threshold) {
      turns.push([pivot, f.l]);
      pivot = i;
      direction = 1;
    } else if (direction > 0 && b.h > f.h) pivot = i;
    else if (direction < 0 && b.l < f.l) pivot = i;
  }
  turns.push([pivot, direction === 1 ? bars[pivot].h : bars[pivot].l]);
  if (pivot !== n - 1) turns.push([n - 1, bars[n - 1].c]);
  const out = nulls(n);
  out[turns[0][0]] = turns[0][1];
  for (let k = 1; k < turns.length; k++) {
    const [a, pa] = turns[k - 1];
    const [b, pb] = turns[k];
    for (let i = a + 1; i <= b; i++) out[i] = pa + ((pb - pa) * (i - a)) / (b - a);
  }
  return out;
}

// ---- The catalogue --------------------------------------------------------------
//
// Every kind the program offers: its label (the English text, also the key
// of its translation), whether it has a pane of its own, its parameters and
// its build, which turns the chart's bars and one number per parameter into
// the drawing the chart paints. The indicator window adds the user's own
// kinds here and may put a user's kind in place of a built-in one.

const param = (key, label, value, min, max, step) =>
  step === undefined ? { key, label, value, min, max } : { key, label, value, min, max, step };
const period = (value, min, max, label = "Period") => param("period", label, value, min, max);

// One drawn line; `name` and `dash` are left out when not given.
function line(values, colour, width, name, dash) {
  const drawn = name === undefined ? {} : { name };
  drawn.values = values;
  drawn.colour = colour;
  drawn.width = width;
  if (dash) drawn.dash = dash;
  return drawn;
}

// Guide levels: each number a level in the colour named last before it.
function guides(...items) {
  let colour;
  const drawn = [];
  for (const item of items) {
    if (typeof item === "string") colour = item;
    else drawn.push({ value: item, colour });
  }
  return drawn;
}

const histogram = (values) => ({ values });

const overlay = (label, params, build, more) => ({ label, separate: false, ...more, params, build });
const pane = (label, params, build, more) => ({ label, separate: true, ...more, params, build });
const withVolume = { needsVolume: true };

// A kind drawn as one line of a series of the closes.
const ofCloses =
  (fn, colour, width, ...args) =>
  (bars, p) => ({ lines: [line(fn(closes(bars), ...args.map((key) => p[key])), colour, width)] });

const RIBBON = ["#7fb0ff", "#4c8dff", "#2f6bff", "#26a67b", "#e0b03a", "#e0663a"];
const ALLIGATOR = ["#9273e8", "#d173e8", "#e873bd"];
const GREY = "#8a93a5";
const GUIDE = "#3a4356";
const MIDGUIDE = "#252c3a";

// Upper, middle and lower lines with the band between the outer two.
function channel(upper, middle, lower, colour, fill) {
  const lines = [line(upper, colour, 1, "Upper")];
  if (middle) lines.push(line(middle, colour, 1, "Middle", [4, 4]));
  lines.push(line(lower, colour, 1, "Lower"));
  return { lines, band: { name: "Band", upper, lower, colour: fill } };
}

const TREND = {
  sma: overlay("Moving average (SMA)", [period(20, 1, 500)], ofCloses(sma, "#f0b429", 1.4, "period")),
  ema: overlay("Moving average (EMA)", [period(50, 1, 500)], ofCloses(ema, "#59a5ff", 1.4, "period")),
  wma: overlay("Moving average (weighted)", [period(20, 1, 500)], ofCloses(wma, "#f0b429", 1.4, "period")),
  smma: overlay("Moving average (smoothed)", [period(20, 1, 500)], ofCloses(wilder, "#59a5ff", 1.4, "period")),
  dema: overlay("Double exponential (DEMA)", [period(21, 1, 500)], ofCloses(dema, "#26a67b", 1.4, "period")),
  tema: overlay("Triple exponential (TEMA)", [period(21, 1, 500)], ofCloses(tema, "#c88bfa", 1.4, "period")),
  hull: overlay("Hull moving average", [period(21, 2, 500)], ofCloses(hull, "#f07d4f", 1.6, "period")),
  kama: overlay(
    "Adaptive average (KAMA)",
    [period(10, 2, 200), param("fast", "Fast", 2, 1, 50), param("slow", "Slow", 30, 2, 200)],
    ofCloses(kama, "#59a5ff", 1.4, "period", "fast", "slow"),
  ),
  lsma: overlay(
    "Linear regression (LSMA)",
    [period(25, 2, 500), param("offset", "Offset", 0, 0, 50)],
    ofCloses(linreg, "#59a5ff", 2, "period", "offset"),
  ),
  alma: overlay(
    "ALMA",
    [period(9, 2, 500), param("offset", "Offset", 0.85, 0, 1, 0.05), param("sigma", "Sigma", 6, 1, 20)],
    ofCloses(alma, "#c77dff", 2, "period", "offset", "sigma"),
  ),
  zlema: overlay("Zero-lag EMA", [period(21, 2, 500)], ofCloses(zlema, "#35c4a7", 2, "period")),
  vwma: overlay(
    "Volume weighted MA",
    [period(20, 2, 500)],
    (bars, p) => ({ lines: [line(vwma(closes(bars), Array.from(bars, volumeOf), p.period), "#f0b429", 2)] }),
    withVolume,
  ),
  vwap: overlay("VWAP (daily)", [], (bars) => ({ lines: [line(vwap(bars), "#f0b429", 1.4, undefined, [5, 3])] }), withVolume),
  avwap: overlay(
    "VWAP, anchored",
    [param("back", "Bars back", 200, 2, 5000)],
    (bars, p) => ({ lines: [line(anchoredVwap(bars, p.back), "#f0b429", 2)] }),
    withVolume,
  ),
  ribbon: overlay(
    "Moving average ribbon",
    [param("start", "Shortest", 20, 2, 500), param("step", "Step", 20, 1, 200), param("count", "How many", 6, 2, 12)],
    (bars, p) => ({
      lines: maRibbon(bars, p.start, p.step, Math.round(p.count)).map((values, k) =>
        line(values, RIBBON[k % RIBBON.length], 1, String(p.start + p.step * k)),
      ),
    }),
  ),
  supertrend: overlay(
    "SuperTrend",
    [period(10, 1, 200, "ATR period"), param("mult", "Multiple", 3, 0.1, 15, 0.1)],
    (bars, p) => {
      const { line: st, dir } = supertrend(bars, p.period, p.mult);
      const side = (d) => st.map((v, i) => (dir[i] === d ? v : null));
      return { lines: [line(side(1), "#26a67b", 1.6, "Rising"), line(side(-1), "#e04f5f", 1.6, "Falling")] };
    },
  ),
  ichimoku: overlay(
    "Ichimoku",
    [param("tenkan", "Tenkan", 9, 1, 200), param("kijun", "Kijun", 26, 1, 400), param("senkou", "Senkou", 52, 1, 500)],
    (bars, p) => {
      const m = ichimoku(bars, p.tenkan, p.kijun, p.senkou);
      return {
        lines: [
          line(m.tenkan, "#e04f5f", 1.2, "Tenkan"),
          line(m.kijun, "#59a5ff", 1.2, "Kijun"),
          line(m.spanA, "#26a67b", 1, "Senkou A"),
          line(m.spanB, "#f0b429", 1, "Senkou B"),
          line(m.chikou, GREY, 1, "Chikou", [3, 3]),
        ],
        band: { name: "Kumo", upper: m.spanA, lower: m.spanB, colour: "rgba(138,147,165,0.08)" },
      };
    },
  ),
  psar: overlay(
    "Parabolic SAR",
    [param("step", "Step", 0.02, 0.001, 0.5, 0.001), param("max", "Maximum", 0.2, 0.01, 1, 0.01)],
    (bars, p) => ({ dots: [{ values: psar(bars, p.step, p.max), colour: "#c88bfa", size: 1.6 }] }),
  ),
  alligator: overlay("Alligator", [], (bars) => {
    const { jaw, teeth, lips } = alligator(bars);
    return {
      lines: [
        line(jaw, ALLIGATOR[0], 1.3, "Jaw"),
        line(teeth, ALLIGATOR[1], 1.2, "Teeth"),
        line(lips, ALLIGATOR[2], 1.1, "Lips"),
      ],
    };
  }),
  adx: pane("ADX", [period(14, 2, 200)], (bars, p) => {
    const d = adx(bars, p.period);
    return {
      lines: [line(d.adx, "#f0b429", 1.6, "ADX"), line(d.plusDI, "#26a67b", 1.1, "+DI"), line(d.minusDI, "#e04f5f", 1.1, "-DI")],
      levels: guides(GUIDE, 25),
      range: [0, 100],
    };
  }),
  aroon: pane("Aroon", [period(14, 2, 200)], (bars, p) => {
    const a = aroon(bars, p.period);
    return {
      lines: [line(a.up, "#26a67b", 1.3, "Up"), line(a.down, "#e04f5f", 1.3, "Down")],
      levels: guides(MIDGUIDE, 50),
      range: [0, 100],
    };
  }),
  trix: pane("TRIX", [period(14, 2, 200)], (bars, p) => ({
    lines: [line(trix(closes(bars), p.period), "#59a5ff", 1.4)],
    levels: guides(GUIDE, 0),
  })),
  vortex: pane("Vortex", [period(14, 2, 500)], (bars, p) => {
    const v = vortex(bars, p.period);
    return { lines: [line(v.plus, "#26a67b", 2, "VI+"), line(v.minus, "#e0505f", 2, "VI-")] };
  }),
  dpo: pane("Detrended price oscillator", [period(21, 2, 500)], (bars, p) => ({
    lines: [line(dpo(bars, p.period), "#c77dff", 2)],
    levels: guides(GREY, 0),
  })),
  coppock: pane(
    "Coppock curve",
    [param("long", "Long ROC", 14, 1, 200), param("short", "Short ROC", 11, 1, 200), period(10, 1, 200, "Smoothing")],
    (bars, p) => ({ lines: [line(coppock(bars, p.long, p.short, p.period), "#e0663a", 2)], levels: guides(GREY, 0) }),
  ),
};

// Fast 12, slow 26 and signal 9, the fast one from `fastMin` up.
const MACD_PARAMS = (fastMin = 1) => [
  param("fast", "Fast", 12, fastMin, 200),
  param("slow", "Slow", 26, 2, 400),
  param("signal", "Signal", 9, 1, 200),
];

// A line and its signal, as most two-line oscillators draw them.
const withSignal = (label, main, signal, mainColour, signalColour, width = 2, signalWidth = 1) => [
  line(main, mainColour, width, label),
  line(signal, signalColour, signalWidth, "Signal"),
];

// An oscillator drawn as one line, with its guide levels and fixed scale
// when it has them.
const oneLine = (values, colour, width, more) => ({ lines: [line(values, colour, width)], ...more });

// A histogram from zero with its zero line.
const zeroHistogram = (values) => ({ bars: histogram(values), levels: guides(GUIDE, 0) });

const OSCILLATORS = {
  rsi: pane("RSI", [period(14, 2, 200)], (bars, p) =>
    oneLine(rsi(closes(bars), p.period), "#c88bfa", 1.4, { levels: guides(GUIDE, 70, MIDGUIDE, 50, GUIDE, 30), range: [0, 100] }),
  ),
  macd: pane("MACD", MACD_PARAMS(), (bars, p) => {
    const m = macdOf(closes(bars), p.fast, p.slow, p.signal);
    return {
      lines: withSignal("MACD", m.line, m.signal, "#59a5ff", "#e04f5f", 1.4, 1.2),
      bars: histogram(m.hist),
      levels: guides(GUIDE, 0),
    };
  }),
  ppo: pane(
    "Percentage price oscillator",
    MACD_PARAMS(2),
    (bars, p) => {
      const m = ppo(bars, p.fast, p.slow, p.signal);
      return { lines: withSignal("PPO", m.line, m.signal, "#59a5ff", "#f0b429"), bars: histogram(m.hist), levels: guides(GREY, 0) };
    },
  ),
  stochastic: pane(
    "Stochastic",
    [param("k", "%K", 5, 1, 200), param("slowing", "Slowing", 3, 1, 50), param("d", "%D", 3, 1, 50)],
    (bars, p) => {
      const s = stochastic(bars, p.k, p.slowing, p.d);
      return {
        lines: [line(s.k, "#59a5ff", 1.4, "%K"), line(s.d, "#f0b429", 1.2, "%D", [3, 3])],
        levels: guides(GUIDE, 80, 20),
        range: [0, 100],
      };
    },
  ),
  stochrsi: pane(
    "Stochastic RSI",
    [param("rsi", "RSI period", 14, 2, 200), param("stoch", "Stochastic", 14, 2, 200), param("smooth", "Smoothing", 3, 1, 50)],
    (bars, p) => oneLine(stochRsi(bars, p.rsi, p.stoch, p.smooth), "#f0b429", 1.4, { levels: guides(GUIDE, 80, 20), range: [0, 100] }),
  ),
  smi: pane(
    "Stochastic momentum (SMI)",
    [period(10, 2, 500), param("smooth", "Smoothing", 3, 1, 100), param("signal", "Signal", 3, 1, 100)],
    (bars, p) => {
      const s = smi(bars, p.period, p.smooth, p.smooth, p.signal);
      return {
        lines: withSignal("SMI", s.line, s.signal, "#59a5ff", "#f0b429"),
        levels: guides(GREY, 40, 0, -40),
        range: [-100, 100],
      };
    },
  ),
  cci: pane("CCI", [period(14, 2, 200)], (bars, p) =>
    oneLine(cci(bars, p.period), "#f0b429", 1.4, { levels: guides(GUIDE, 100, MIDGUIDE, 0, GUIDE, -100) }),
  ),
  momentum: pane("Momentum", [period(14, 1, 200)], (bars, p) =>
    oneLine(momentum(closes(bars), p.period), "#59a5ff", 1.4, { levels: guides(GUIDE, 100) }),
  ),
  roc: pane("Rate of change", [period(14, 1, 200)], (bars, p) =>
    oneLine(roc(closes(bars), p.period), "#c88bfa", 1.4, { levels: guides(GUIDE, 0) }),
  ),
  williams: pane("Williams %R", [period(14, 2, 200)], (bars, p) =>
    oneLine(williamsR(bars, p.period), "#f0b429", 1.4, { levels: guides(GUIDE, -20, -80), range: [-100, 0] }),
  ),
  demarker: pane("DeMarker", [period(14, 2, 200)], (bars, p) =>
    oneLine(demarker(bars, p.period), "#26a67b", 1.4, { levels: guides(GUIDE, 0.7, 0.3), range: [0, 1] }),
  ),
  ultimate: pane(
    "Ultimate oscillator",
    [param("p1", "Fast", 7, 1, 100), param("p2", "Middle", 14, 2, 200), param("p3", "Slow", 28, 3, 400)],
    (bars, p) =>
      oneLine(ultimate(bars, p.p1, p.p2, p.p3), "#c88bfa", 1.4, { levels: guides(GUIDE, 70, 30), range: [0, 100] }),
  ),
  rvi: pane("Relative vigour", [period(10, 2, 200)], (bars, p) => {
    const r = rvi(bars, p.period);
    return { lines: withSignal("RVI", r.line, r.signal, "#59a5ff", "#e04f5f", 1.4, 1.1), levels: guides(GUIDE, 0) };
  }),
  osma: pane("OsMA", MACD_PARAMS(), (bars, p) => zeroHistogram(macdOf(closes(bars), p.fast, p.slow, p.signal).hist)),
  awesome: pane("Awesome oscillator", [], (bars) => zeroHistogram(awesome(bars))),
  accelerator: pane("Accelerator oscillator", [], (bars) => zeroHistogram(accelerator(bars))),
  bears: pane("Bears power", [period(13, 1, 200)], (bars, p) => zeroHistogram(power(bars, p.period, (b) => b.l))),
  bulls: pane("Bulls power", [period(13, 1, 200)], (bars, p) => zeroHistogram(power(bars, p.period, (b) => b.h))),
  fisher: pane("Fisher transform", [period(9, 2, 500)], (bars, p) => {
    const f = fisher(bars, p.period);
    return {
      lines: [line(f.fisher, "#59a5ff", 2, "Fisher"), line(f.trigger, "#f0b429", 1, "Trigger")],
      levels: guides(GREY, 0),
    };
  }),
  choppiness: pane("Choppiness index", [period(14, 2, 500)], (bars, p) =>
    oneLine(choppiness(bars, p.period), "#c77dff", 2, { levels: guides(GREY, 61.8, 38.2) }),
  ),
  tsi: pane(
    "True strength index",
    [param("slow", "Slow", 25, 2, 200), param("fast", "Fast", 13, 2, 200), param("signal", "Signal", 13, 1, 200)],
    (bars, p) => {
      const s = tsi(bars, p.slow, p.fast, p.signal);
      return { lines: withSignal("TSI", s.line, s.signal, "#59a5ff", "#f0b429"), levels: guides(GREY, 0) };
    },
  ),
  cmo: pane("Chande momentum (CMO)", [period(9, 2, 500)], (bars, p) =>
    oneLine(cmo(bars, p.period), "#35c4a7", 2, { levels: guides(GREY, 50, 0, -50), range: [-100, 100] }),
  ),
  kst: pane(
    "Know sure thing (KST)",
    [
      param("r1", "ROC 1", 10, 1, 200),
      param("r2", "ROC 2", 15, 1, 200),
      param("r3", "ROC 3", 20, 1, 200),
      param("r4", "ROC 4", 30, 1, 200),
      param("signal", "Signal", 9, 1, 200),
    ],
    (bars, p) => {
      const k = kst(bars, p.r1, p.r2, p.r3, p.r4, 10, 10, 10, 15, p.signal);
      return { lines: withSignal("KST", k.line, k.signal, "#59a5ff", "#f0b429"), levels: guides(GREY, 0) };
    },
  ),
  crsi: pane(
    "Connors RSI",
    [param("rsi", "RSI period", 3, 1, 200), param("streak", "Streak", 2, 1, 200), param("rank", "Rank", 100, 2, 500)],
    (bars, p) =>
      oneLine(connorsRsi(bars, p.rsi, p.streak, p.rank), "#c77dff", 2, { levels: guides(GREY, 90, 10), range: [0, 100] }),
  ),
  bop: pane("Balance of power", [period(14, 1, 500, "Smoothing")], (bars, p) =>
    oneLine(balanceOfPower(bars, p.period), "#26a67b", 2, { levels: guides(GREY, 0), range: [-1, 1] }),
  ),
  elder: pane(
    "Elder impulse",
    [param("ema", "Trend", 13, 2, 500), ...MACD_PARAMS(2)],
    (bars, p) => ({
      bars: histogram(elderImpulse(bars, p.ema, p.fast, p.slow, p.signal)),
      levels: guides(GREY, 0),
      range: [-1.4, 1.4],
    }),
  ),
};

// The stochastic of the RSI over `stoch` RSI values, smoothed by an SMA.
function stochRsi(bars, rsiPeriod, stochPeriod, smooth) {
  const r = rsi(closes(bars), rsiPeriod);
  const raw = windowed(bars.length, stochPeriod, (i, p) => {
    const w = r.slice(i - p + 1, i + 1);
    if (w.some(missing)) return null;
    const hi = Math.max(...w);
    const lo = Math.min(...w);
    return hi === lo ? 50 : ((r[i] - lo) / (hi - lo)) * 100;
  });
  return chain(raw, (v) => sma(v, smooth));
}

// A bar price less the EMA of the closes (bears and bulls power).
const power = (bars, period, pick) => each(ema(closes(bars), period), (e, i) => pick(bars[i]) - e);

const BANDS = {
  bollinger: overlay(
    "Bollinger bands",
    [period(20, 2, 500), param("dev", "Deviations", 2, 0.1, 6, 0.1)],
    (bars, p) => {
      const { mid, dev } = bollingerOf(bars, p.period);
      const upper = combine(mid, dev, (m, d) => m + p.dev * d);
      const lower = combine(mid, dev, (m, d) => m - p.dev * d);
      return channel(upper, mid, lower, GREY, "rgba(138,147,165,0.07)");
    },
  ),
  percentb: pane("Bollinger %B", [period(20, 2, 500), param("mult", "Deviations", 2, 0.5, 6, 0.1)], (bars, p) =>
    oneLine(percentB(bars, p.period, p.mult), "#59a5ff", 2, { levels: guides(GREY, 1, 0), range: [-0.2, 1.2] }),
  ),
  bandwidth: pane("Bollinger bandwidth", [period(20, 2, 500), param("mult", "Deviations", 2, 0.5, 6, 0.1)], (bars, p) =>
    oneLine(bandwidth(bars, p.period, p.mult), "#c77dff", 2),
  ),
  envelopes: overlay(
    "Envelopes",
    [period(20, 1, 500), param("percent", "Percent", 0.5, 0.01, 20, 0.01)],
    (bars, p) => {
      const mid = sma(closes(bars), p.period);
      return channel(
        each(mid, (m) => m * (1 + p.percent / 100)),
        null,
        each(mid, (m) => m * (1 - p.percent / 100)),
        GREY,
        "rgba(138,147,165,0.06)",
      );
    },
  ),
  keltner: overlay(
    "Keltner channel",
    [period(20, 2, 500), param("mult", "ATR multiple", 2, 0.1, 10, 0.1)],
    (bars, p) => {
      const mid = ema(closes(bars), p.period);
      const atr = atrOf(bars, p.period);
      return channel(
        combine(mid, atr, (m, a) => m + p.mult * a),
        mid,
        combine(mid, atr, (m, a) => m - p.mult * a),
        "#26a67b",
        "rgba(38,166,123,0.06)",
      );
    },
  ),
  donchian: overlay("Donchian channel", [period(20, 2, 500)], (bars, p) =>
    channel(highest(bars, p.period), midpoints(bars, p.period), lowest(bars, p.period), "#59a5ff", "rgba(89,165,255,0.05)"),
  ),
  sebands: overlay(
    "Standard error bands",
    [period(21, 3, 500), param("mult", "Errors", 2, 0.5, 6, 0.1)],
    (bars, p) => {
      const s = standardErrorBands(bars, p.period, p.mult);
      return {
        lines: [line(s.upper, "#59a5ff", 1, "Upper"), line(s.mid, GREY, 1, "Middle"), line(s.lower, "#59a5ff", 1, "Lower")],
      };
    },
  ),
  atr: pane("ATR", [period(14, 1, 200)], (bars, p) => oneLine(atrOf(bars, p.period), "#26a67b", 1.4)),
  stdev: pane("Standard deviation", [period(20, 2, 500)], (bars, p) => oneLine(bollingerOf(bars, p.period).dev, GREY, 1.4)),
  histvol: pane(
    "Historical volatility",
    [period(20, 2, 500), param("year", "Bars in a year", 252, 2, 100000)],
    (bars, p) => oneLine(historicalVolatility(bars, p.period, p.year), "#e0b03a", 2),
  ),
  rvol: pane(
    "Relative volatility index",
    [period(14, 2, 500), param("stdev", "Deviation over", 10, 2, 500)],
    (bars, p) =>
      oneLine(relativeVolatility(bars, p.period, p.stdev), "#f0b429", 2, { levels: guides(GREY, 70, 30), range: [0, 100] }),
  ),
  chaikinvol: pane(
    "Chaikin volatility",
    [period(10, 2, 200, "Smoothing"), param("roc", "Change over", 10, 1, 200)],
    (bars, p) => oneLine(chaikinVolatility(bars, p.period, p.roc), "#c77dff", 2, { levels: guides(GREY, 0) }),
  ),
  massindex: pane("Mass index", [period(9, 2, 200, "Smoothing"), param("sum", "Sum over", 25, 2, 200)], (bars, p) =>
    oneLine(massIndex(bars, p.period, p.sum), "#e0b03a", 2, { levels: guides(GREY, 27, 26.5) }),
  ),
  volstop: overlay(
    "Volatility stop",
    [period(20, 2, 500, "ATR period"), param("mult", "Multiple", 2, 0.5, 10, 0.1)],
    (bars, p) => {
      const s = volatilityStop(bars, p.period, p.mult);
      return { lines: longShort(s.below, s.above) };
    },
  ),
  chandelier: overlay(
    "Chandelier exit",
    [period(22, 2, 500), param("mult", "ATR multiple", 3, 0.5, 10, 0.1)],
    (bars, p) => {
      const s = chandelier(bars, p.period, p.mult);
      return { lines: longShort(s.long, s.short) };
    },
  ),
};

const longShort = (long, short) => [line(long, "#26a67b", 2, "Long"), line(short, "#e0505f", 2, "Short")];

const VOLUME = {
  volumes: pane("Volumes", [], (bars) => ({ bars: histogram(Array.from(bars, (b) => b.v)) }), withVolume),
  volosc: pane(
    "Volume oscillator",
    [param("fast", "Fast", 5, 2, 200), param("slow", "Slow", 10, 2, 400)],
    (bars, p) => oneLine(volumeOscillator(bars, p.fast, p.slow), "#35c4a7", 2, { levels: guides(GREY, 0) }),
    withVolume,
  ),
  obv: pane("On balance volume", [], (bars) => oneLine(obv(bars), "#59a5ff", 1.3), withVolume),
  pvt: pane("Price volume trend", [], (bars) => oneLine(pvt(bars), "#59a5ff", 2), withVolume),
  accumdist: pane("Accumulation / distribution", [], (bars) => oneLine(accumDist(bars), "#26a67b", 1.3), withVolume),
  mfi: pane(
    "Money flow index",
    [period(14, 2, 200)],
    (bars, p) =>
      oneLine(mfi(bars, p.period), "#f0b429", 1.4, { levels: guides(GUIDE, 80, 20), range: [0, 100] }),
    withVolume,
  ),
  cmf: pane(
    "Chaikin money flow",
    [period(20, 2, 500)],
    (bars, p) => oneLine(cmf(bars, p.period), "#59a5ff", 2, { levels: guides(GREY, 0) }),
    withVolume,
  ),
  force: pane(
    "Force index",
    [period(13, 1, 200)],
    (bars, p) => {
      const force = Array.from(bars, (b, i) => (i === 0 ? 0 : (b.c - bars[i - 1].c) * b.v));
      return oneLine(ema(force, p.period), "#c88bfa", 1.3, { levels: guides(GUIDE, 0) });
    },
    withVolume,
  ),
  chaikin: pane(
    "Chaikin oscillator",
    [param("fast", "Fast", 3, 1, 100), param("slow", "Slow", 10, 2, 200)],
    (bars, p) => {
      const ad = accumDist(bars);
      return oneLine(combine(ema(ad, p.fast), ema(ad, p.slow), (a, b) => a - b), "#59a5ff", 1.3, { levels: guides(GUIDE, 0) });
    },
    withVolume,
  ),
  klinger: pane(
    "Klinger oscillator",
    [param("fast", "Fast", 34, 2, 200), param("slow", "Slow", 55, 2, 300), param("signal", "Signal", 13, 1, 200)],
    (bars, p) => {
      const k = klinger(bars, p.fast, p.slow, p.signal);
      return { lines: withSignal("Klinger", k.line, k.signal, "#59a5ff", "#f0b429"), levels: guides(GREY, 0) };
    },
    withVolume,
  ),
  mfindex: pane(
    "Market facilitation index",
    [],
    (bars) => ({ bars: histogram(Array.from(bars, (b) => (b.v ? (b.h - b.l) / b.v : null))) }),
    withVolume,
  ),
  eom: pane(
    "Ease of movement",
    [period(14, 2, 500)],
    (bars, p) => oneLine(easeOfMovement(bars, p.period), "#35c4a7", 2, { levels: guides(GREY, 0) }),
    withVolume,
  ),
};

const LEVELS = {
  pivots: overlay("Pivot points (daily)", [param("days", "Days per pivot", 1, 1, 30)], (bars, p) => {
    const v = pivotPoints(bars, p.days * 86400);
    return {
      lines: [
        line(v.r2, "#e0505f", 1, "R2", [3, 3]),
        line(v.r1, "#e0505f", 1, "R1"),
        line(v.p, "#f0b429", 2, "Pivot"),
        line(v.s1, "#26a67b", 1, "S1"),
        line(v.s2, "#26a67b", 1, "S2", [3, 3]),
      ],
    };
  }),
  fractals: overlay("Fractals", [], (bars) => {
    const f = fractals(bars);
    return {
      dots: [
        { name: "Up", values: f.up, colour: "#e04f5f", size: 2 },
        { name: "Down", values: f.down, colour: "#26a67b", size: 2 },
      ],
    };
  }),
  zigzag: overlay(
    "ZigZag",
    [param("percent", "Turn, %", 1, 0.1, 50, 0.1)],
    (bars, p) => ({ lines: [line(zigzag(bars, p.percent), GREY, 2)] }),
    { hindsight: true },
  ),
};

export const CATALOGUE = { ...TREND, ...OSCILLATORS, ...BANDS, ...VOLUME, ...LEVELS };

// The shelves of the indicator window, in order; a user's kind that reuses
// a built-in key keeps that key's shelf.
export const GROUPS = Object.freeze(
  [
    ["trend", "Trend and averages", TREND],
    ["osc", "Oscillators", OSCILLATORS],
    ["band", "Channels and volatility", BANDS],
    ["vol", "Volume and money", VOLUME],
    ["level", "Levels and patterns", LEVELS],
  ].map(([key, label, kinds]) => Object.freeze({ key, label, kinds: Object.freeze(Object.keys(kinds)) })),
);

// The definition of a kind, or null; only the catalogue's own keys count.
export function catalogued(kind) {
  return typeof kind === "string" && Object.prototype.hasOwnProperty.call(CATALOGUE, kind) ? CATALOGUE[kind] : null;
}

// A new object of the kind's parameter defaults, in parameter order.
export function defaultsFor(kind) {
  const values = {};
  for (const p of CATALOGUE[kind].params) values[p.key] = p.value;
  return values;
}

// The kinds of a catalogue that stand on no shelf: the user's own.
export function ungrouped(catalogue) {
  const shelved = new Set(GROUPS.flatMap((g) => g.kinds));
  return Object.keys(catalogue).filter((kind) => !shelved.has(kind));
}

// The legend's colours before anything is built: those of each built-in's
// lines and then its dots, as its build draws them.
for (const kind of Object.keys(CATALOGUE)) {
  const drawn = CATALOGUE[kind].build([], defaultsFor(kind));
  const colours = [...new Set([...(drawn.lines ?? []), ...(drawn.dots ?? [])].map((piece) => piece.colour))];
  if (colours.length) CATALOGUE[kind].swatches = colours;
}
