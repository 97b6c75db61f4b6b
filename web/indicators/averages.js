// The indicator library's averages: the four (SMA, EMA, WMA and Wilder's)
// and those built on them (DEMA, TEMA, Hull, KAMA, VWMA, ALMA, ZLEMA, the
// ribbon).
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.

import { chain, closes, combine, missing, nulls, skipNa, span, windowSum, windowed } from "./seriesrules.js";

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
export function emaInto(values, from, p, out) {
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
// Its own loop rather than `seeded`'s with a step passed in: `seeded` also
// runs the EMA, and a call through a step that varies is not inlined.
function wilderOf(v, p) {
  const n = v.length;
  const out = nulls(n);
  if (n < p) return out;
  let e = 0;
  for (let i = 0; i < p; i++) e += v[i];
  e /= p;
  out[p - 1] = e;
  for (let i = p; i < n; i++) out[i] = e = (e * (p - 1) + v[i]) / p;
  return out;
}

export function wilder(values, period) {
  return average(values, period, wilderOf);
}

export { wilder as smma };

// ---- Averages built on the four -----------------------------------------

export const emaChained = (values, period) => chain(values, (v) => ema(v, period));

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
