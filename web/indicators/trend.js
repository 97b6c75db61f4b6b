// The indicator library's trend systems and levels: ADX, parabolic SAR,
// Supertrend, Ichimoku, Alligator, Fisher, the VWAPs, volatility and
// chandelier stops, fractals, pivot points and the zigzag.
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.

import { periodStart, periodStartOf } from "../core/replay.js";
import { chain, closes, combine, medians, missing, nulls, shift, volumeOf } from "./seriesrules.js";
import { wilder } from "./averages.js";
import { atrOf, highest, lowest, trueRange } from "./windows.js";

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
export const midpoints = (bars, period) => combine(highest(bars, period), lowest(bars, period), (a, b) => (a + b) / 2);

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
