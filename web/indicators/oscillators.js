// The indicator library's oscillators: RSI, stochastic, CCI, momentum and
// their kin (MACD and the Elder impulse stand in macd.js).
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.

import { afterFirstWindow, chain, closes, combine, each, medians, missing, nulls, span, typicals, windowSum, windowed } from "./seriesrules.js";
import { ema, emaChained, sma, wma } from "./averages.js";
import { highest, lowest, percentrank } from "./windows.js";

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
export function against(values, period, fn) {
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
