// The indicator library's volume series: OBV, accumulation and
// distribution, MFI, CMF, ease of movement, Klinger, PVT and the volume
// oscillator.
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.

import { afterFirstWindow, combine, missing, nulls, typicals, volumeOf, windowSum, windowed } from "./seriesrules.js";
import { ema, emaChained, sma } from "./averages.js";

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
