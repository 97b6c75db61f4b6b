// The path-dependent indicators, the day-based averages and the levels,
// against plain loops written from their rules and against small cases
// worked by hand; the daily ones in UTC and in fixed chart clocks.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import * as I from "../../web/indicators.js";
import { setCut } from "../../web/core/replay.js";
import { BARS, NO_VOLUME, closesOf, assertSeries } from "./indicator-fixture.mjs";

import {
  nullsOf,
  windowOf,
  refWilder,
  chained as fromFirst,
  refTrueRange as refTr,
  refAtr,
  highestOf as hh,
  lowestOf as ll,
} from "./indicator-refs.mjs";

const C = closesOf(BARS);
const N = BARS.length;

const shifted = (values, by) => values.map((_, i) => (i - by >= 0 && i - by < values.length ? values[i - by] : null));

// ---- Directional movement and the parabolic SAR --------------------------------

function refAdx(bars, p, smooth) {
  const up = [null];
  const down = [null];
  for (let i = 1; i < bars.length; i++) {
    const u = bars[i].h - bars[i - 1].h;
    const d = bars[i - 1].l - bars[i].l;
    up.push(u > d && u > 0 ? u : 0);
    down.push(d > u && d > 0 ? d : 0);
  }
  const tr = [null, ...refTr(bars).slice(1)];
  const [aTr, aUp, aDown] = [tr, up, down].map((s) => fromFirst(s, refWilder, p));
  const plusDI = aTr.map((t, i) => (t === null || t === 0 ? null : (100 * aUp[i]) / t));
  const minusDI = aTr.map((t, i) => (t === null || t === 0 ? null : (100 * aDown[i]) / t));
  const dx = plusDI.map((a, i) => {
    if (a === null) return null;
    const total = a + minusDI[i];
    return total === 0 ? 0 : (100 * Math.abs(a - minusDI[i])) / total;
  });
  return { plusDI, minusDI, adx: fromFirst(dx, refWilder, smooth) };
}

test("ADX: the directional lines from bar 1 on, the ADX chained from the first DX", () => {
  for (const [p, smooth] of [
    [14, 14],
    [5, 3],
  ]) {
    const got = p === smooth ? I.adx(BARS, p) : I.adx(BARS, p, smooth);
    const want = refAdx(BARS, p, smooth);
    for (const key of ["plusDI", "minusDI", "adx"]) assertSeries(assert, got[key], want[key], `${key} ${p} ${smooth}`);
    assert.equal(got.plusDI[p - 1], null);
    assert.notEqual(got.plusDI[p], null, "the first values fall on bar `period`");
  }
  // A stretch without any range has no DI and no DX.
  const flat = Array.from({ length: 8 }, () => ({ h: 5, l: 5, c: 5, o: 5 }));
  assert.deepEqual(I.adx(flat, 3).plusDI, nullsOf(8));
});

test("parabolic SAR: the start, the ratchet against the last two bars, the turns", () => {
  // By hand: a tie on the second close starts long at the first low; a
  // lower second close starts short at the first high.
  const first = { h: 10, l: 8, c: 9 };
  assert.deepEqual(I.psar([first, { h: 9.5, l: 8.5, c: 9 }]), [null, 8]);
  assert.deepEqual(I.psar([first, { h: 9.5, l: 8.5, c: 8.9 }]), [null, 10]);
  assert.deepEqual(I.psar([]), []);
  assert.deepEqual(I.psar([first]), [null]);

  // Over the fixture, step by step: move, hold beyond the last two bars, turn.
  const step = 0.02;
  const max = 0.2;
  const want = [null];
  let long = BARS[1].c >= BARS[0].c;
  let sar = long ? BARS[0].l : BARS[0].h;
  let ep = long ? BARS[0].h : BARS[0].l;
  let af = step;
  for (let i = 1; i < N; i++) {
    const b = BARS[i];
    sar = sar + af * (ep - sar);
    if (long) {
      sar = Math.min(sar, BARS[i - 1].l, BARS[Math.max(0, i - 2)].l);
      if (b.l < sar) [long, sar, ep, af] = [false, ep, b.l, step];
      else if (b.h > ep) [ep, af] = [b.h, Math.min(af + step, max)];
    } else {
      sar = Math.max(sar, BARS[i - 1].h, BARS[Math.max(0, i - 2)].h);
      if (b.h > sar) [long, sar, ep, af] = [true, ep, b.h, step];
      else if (b.l < ep) [ep, af] = [b.l, Math.min(af + step, max)];
    }
    want.push(sar);
  }
  assertSeries(assert, I.psar(BARS), want, "psar");
  assertSeries(assert, I.psar(BARS, 0.05, 0.3).slice(0, 2), [null, want[1]], "same start, other steps");
});

// ---- SuperTrend, volatility stop, chandelier --------------------------------------

test("SuperTrend: ratcheted bands, the first line on the upper band, -1 before the ATR", () => {
  const p = 10;
  const m = 3;
  const atr = refAtr(BARS, p);
  const line = nullsOf(N);
  const dir = new Array(N).fill(-1);
  let prevUp = null;
  let prevLo = null;
  for (let i = 0; i < N; i++) {
    if (atr[i] === null) continue;
    const mid = (BARS[i].h + BARS[i].l) / 2;
    let up = mid + m * atr[i];
    let lo = mid - m * atr[i];
    if (i > 0) {
      const pc = BARS[i - 1].c;
      const pu = prevUp ?? 0;
      const pl = prevLo ?? 0;
      lo = lo > pl || pc < pl ? lo : pl;
      up = up < pu || pc > pu ? up : pu;
    }
    let rising;
    if (i === 0 || atr[i - 1] === null) rising = false;
    else if (line[i - 1] === prevUp) rising = BARS[i].c > up;
    else rising = !(BARS[i].c < lo);
    line[i] = rising ? lo : up;
    dir[i] = rising ? 1 : -1;
    [prevUp, prevLo] = [up, lo];
  }
  const got = I.supertrend(BARS, p, m);
  assertSeries(assert, got.line, line, "line");
  assert.deepEqual(got.dir, dir);
  assert.ok(got.dir.includes(1) && got.dir.slice(p).includes(-1), "the fixture turns both ways");

  const firstAt = p - 1;
  assert.ok(got.line.slice(0, firstAt).every((v) => v === null));
  assert.ok(got.dir.slice(0, firstAt).every((d) => d === -1));
  const mid = (BARS[firstAt].h + BARS[firstAt].l) / 2;
  assertSeries(assert, [got.line[firstAt]], [mid + m * atr[firstAt]], "first line is the upper band");
});

test("volatility stop: starts in an up trend, flips to the other side on a close through it", () => {
  const p = 5;
  const m = 2;
  const atr = refAtr(BARS, p);
  const below = nullsOf(N);
  const above = nullsOf(N);
  let up = null;
  let stop;
  for (let i = 0; i < N; i++) {
    if (atr[i] === null) continue;
    const c = BARS[i].c;
    const band = atr[i] * m;
    if (up === null) [up, stop] = [true, c - band];
    else if (up) {
      stop = Math.max(stop, c - band);
      if (c < stop) [up, stop] = [false, c + band];
    } else {
      stop = Math.min(stop, c + band);
      if (c > stop) [up, stop] = [true, c - band];
    }
    (up ? below : above)[i] = stop;
  }
  const got = I.volatilityStop(BARS, p, m);
  assertSeries(assert, got.below, below, "below");
  assertSeries(assert, got.above, above, "above");
  assert.notEqual(got.below[p - 1], null, "the first value is in below");
  assert.equal(got.above[p - 1], null);
  assert.ok(got.above.some((v) => v !== null), "the fixture turns down somewhere");
});

test("chandelier exit: the extreme of the window less or plus a multiple of the ATR", () => {
  const atr = refAtr(BARS, 22);
  const got = I.chandelier(BARS, 22, 3);
  assertSeries(
    assert,
    got.long,
    atr.map((a, i) => (a === null ? null : hh(BARS, i, 22) - 3 * a)),
    "long",
  );
  assertSeries(
    assert,
    got.short,
    atr.map((a, i) => (a === null ? null : ll(BARS, i, 22) + 3 * a)),
    "short",
  );
});

// ---- Ichimoku, alligator, Fisher -------------------------------------------------------

test("Ichimoku: midpoints, the cloud shifted forward by kijun and cut at the last bar", () => {
  const mid = (i, p) => (i < p - 1 ? null : (hh(BARS, i, p) + ll(BARS, i, p)) / 2);
  const tenkan = BARS.map((_, i) => mid(i, 9));
  const kijun = BARS.map((_, i) => mid(i, 26));
  const got = I.ichimoku(BARS, 9, 26, 52);
  assertSeries(assert, got.tenkan, tenkan, "tenkan");
  assertSeries(assert, got.kijun, kijun, "kijun");
  assertSeries(
    assert,
    got.spanA,
    shifted(
      tenkan.map((t, i) => (t === null || kijun[i] === null ? null : (t + kijun[i]) / 2)),
      26,
    ),
    "spanA",
  );
  assertSeries(
    assert,
    got.spanB,
    shifted(
      BARS.map((_, i) => mid(i, 52)),
      26,
    ),
    "spanB",
  );
  assertSeries(assert, got.chikou, shifted(C, -26), "chikou");
  assert.ok(Object.values(got).every((s) => s.length === N));

  // Fewer bars than kijun: no chikou and no cloud.
  const short = I.ichimoku(BARS.slice(0, 20), 9, 26, 52);
  for (const key of ["chikou", "spanA", "spanB"]) assert.deepEqual(short[key], nullsOf(20), key);
  assert.notEqual(short.tenkan[19], null);
});

test("alligator: Wilder averages of the median over 13, 8 and 5, shifted 8, 5 and 3", () => {
  const med = BARS.map((b) => (b.h + b.l) / 2);
  const got = I.alligator(BARS);
  assertSeries(assert, got.jaw, shifted(refWilder(med, 13), 8), "jaw");
  assertSeries(assert, got.teeth, shifted(refWilder(med, 8), 5), "teeth");
  assertSeries(assert, got.lips, shifted(refWilder(med, 5), 3), "lips");
});

function refFisher(bars, p) {
  const med = (b) => (b.h + b.l) / 2;
  const fish = nullsOf(bars.length);
  const trigger = nullsOf(bars.length);
  let value = 0;
  let last = 0;
  for (let i = p - 1; i < bars.length; i++) {
    const hi = hh(bars, i, p, med);
    const lo = ll(bars, i, p, med);
    const raw = (med(bars[i]) - lo) / Math.max(hi - lo, 0.001) - 0.5;
    let v = 0.66 * raw + 0.67 * value;
    if (v > 0.99) v = 0.999;
    if (v < -0.99) v = -0.999;
    value = v;
    fish[i] = 0.5 * Math.log((1 + v) / (1 - v)) + 0.5 * last;
    trigger[i] = i === p - 1 ? null : last;
    last = fish[i];
  }
  return { fisher: fish, trigger };
}

test("Fisher transform: clipped from above 0.99 to 0.999, the trigger one bar behind", () => {
  // A steady climb drives the value past 0.99 (to 0.9919 on its twelfth
  // bar), where it is set to 0.999; a flat window stays finite.
  const climb = Array.from({ length: 30 }, (_, i) => ({ h: 100 + 10 * i, l: 99 + 10 * i }));
  for (const [bars, p] of [
    [BARS, 9],
    [BARS, 5],
    [climb, 3],
  ]) {
    const got = I.fisher(bars, p);
    const want = refFisher(bars, p);
    assertSeries(assert, got.fisher, want.fisher, `fisher ${p}`);
    assertSeries(assert, got.trigger, want.trigger, `trigger ${p}`);
    assert.ok(got.fisher.slice(p - 1).every(Number.isFinite));
  }
});

// ---- Daily and anchored VWAP ----------------------------------------------------------

// The day of a bar in a fixed clock `offset` seconds ahead of UTC.
const dayIn = (offset) => (t) => Math.floor((t + offset) / 86400);

function refVwap(bars, dayOf) {
  let day = null;
  let pv = 0;
  let vol = 0;
  return bars.map((b) => {
    if (dayOf(b.t) !== day) [day, pv, vol] = [dayOf(b.t), 0, 0];
    const tp = (b.h + b.l + b.c) / 3;
    pv += tp * b.v;
    vol += b.v;
    return vol === 0 ? tp : pv / vol;
  });
}

for (const [clock, offset] of [
  ["", 0],
  ["120", 7200],
  ["-300", -18000],
]) {
  test(`daily VWAP restarts where the chart clock's days start (clock "${clock || "UTC"}")`, () => {
    setCut(clock);
    const got = I.vwap(BARS);
    assertSeries(assert, got, refVwap(BARS, dayIn(offset)), "vwap");
    // The first bar of each day is its own typical price.
    const first = BARS.findIndex((b, i) => i > 0 && dayIn(offset)(b.t) !== dayIn(offset)(BARS[i - 1].t));
    const b = BARS[first];
    assertSeries(assert, [got[first]], [(b.h + b.l + b.c) / 3]);
  });
}

test("VWAP over bars without volume is each bar's typical price; never null", () => {
  const noVolume = BARS.map((b) => ({ ...b, v: 0 }));
  assertSeries(
    assert,
    I.vwap(noVolume),
    BARS.map((b) => (b.h + b.l + b.c) / 3),
  );
  assert.ok(I.vwap(BARS).every((v) => v !== null));
  // Inside the fixture's stretch without volume the day's earlier volume holds the value.
  const got = I.vwap(BARS);
  assert.equal(got[NO_VOLUME[0] + 1], got[NO_VOLUME[0]]);
});

test("anchored VWAP covers the last bars only, a bar without volume weighing 1", () => {
  const run = (bars, from) => {
    let pv = 0;
    let w = 0;
    return bars.map((b, i) => {
      if (i < from) return null;
      const weight = b.v > 0 ? b.v : 1;
      pv += ((b.h + b.l + b.c) / 3) * weight;
      w += weight;
      return pv / w;
    });
  };
  assertSeries(assert, I.anchoredVwap(BARS, 30), run(BARS, N - 30), "last 30");
  assertSeries(assert, I.anchoredVwap(BARS, 500), run(BARS, 0), "longer than the list starts at bar 0");
  assert.deepEqual(I.anchoredVwap([], 5), []);
  // Without volume: the running mean of typical prices.
  const noVolume = BARS.slice(0, 4).map(({ v, ...b }) => b);
  const tp = noVolume.map((b) => (b.h + b.l + b.c) / 3);
  assertSeries(assert, I.anchoredVwap(noVolume, 3), [null, tp[1], (tp[1] + tp[2]) / 2, (tp[1] + tp[2] + tp[3]) / 3]);
});

// ---- Fractals, pivots, ZigZag -----------------------------------------------------------

test("fractals: strictly beyond the two bars either side; never the last two bars", () => {
  const at = (highs, lows = highs.map((h) => h - 10)) => highs.map((h, i) => ({ h, l: lows[i], c: h, o: h }));
  const peak = I.fractals(at([1, 2, 5, 2, 1, 0]));
  assert.deepEqual(peak.up, [null, null, 5, null, null, null]);
  // A high equal to a neighbour's marks nothing.
  assert.deepEqual(I.fractals(at([1, 2, 5, 5, 1, 0])).up, nullsOf(6));
  // The highest high on the last but one bar is never marked.
  assert.deepEqual(I.fractals(at([1, 2, 3, 4, 9, 1])).up, nullsOf(6));
  const trough = I.fractals(at([5, 5, 5, 5, 5], [4, 3, 1, 3, 4]));
  assert.deepEqual(trough.down, [null, null, 1, null, null]);

  const got = I.fractals(BARS);
  for (let i = 0; i < N; i++) {
    const edge = i < 2 || i >= N - 2;
    const near = edge ? [] : [i - 2, i - 1, i + 1, i + 2].map((j) => BARS[j]);
    assert.equal(got.up[i], !edge && near.every((b) => BARS[i].h > b.h) ? BARS[i].h : null, `up ${i}`);
    assert.equal(got.down[i], !edge && near.every((b) => BARS[i].l < b.l) ? BARS[i].l : null, `down ${i}`);
  }
});

// The floor pivots of each bucket, shown on the bars of the next one.
function refPivots(bars, bucketOf) {
  const out = { p: [], r1: [], s1: [], r2: [], s2: [] };
  const seen = [];
  for (const b of bars) {
    const key = bucketOf(b.t);
    if (!seen.length || seen.at(-1).key !== key) seen.push({ key, h: b.h, l: b.l, c: b.c });
    const day = seen.at(-1);
    day.h = Math.max(day.h, b.h);
    day.l = Math.min(day.l, b.l);
    day.c = b.c;
  }
  let k = -1;
  let prevKey = null;
  for (const b of bars) {
    if (bucketOf(b.t) !== prevKey) [k, prevKey] = [k + 1, bucketOf(b.t)];
    const before = seen[k - 1];
    if (!before) {
      for (const key in out) out[key].push(null);
      continue;
    }
    const p = (before.h + before.l + before.c) / 3;
    out.p.push(p);
    out.r1.push(2 * p - before.l);
    out.s1.push(2 * p - before.h);
    out.r2.push(p + (before.h - before.l));
    out.s2.push(p - (before.h - before.l));
  }
  return out;
}

for (const [clock, offset] of [
  ["", 0],
  ["120", 7200],
  ["-300", -18000],
]) {
  test(`pivot points over the first three days take the day before's levels (clock "${clock || "UTC"}")`, () => {
    setCut(clock);
    const day = dayIn(offset);
    const got = I.pivotPoints(BARS, 86400);
    const want = refPivots(BARS, day);
    for (const key of ["p", "r1", "s1", "r2", "s2"]) assertSeries(assert, got[key], want[key], key);
    // Day one is null throughout; the first bar of day two shows day one's pivot.
    const second = BARS.findIndex((b) => day(b.t) !== day(BARS[0].t));
    assert.ok(got.p.slice(0, second).every((v) => v === null));
    const dayOne = BARS.slice(0, second);
    const p = (Math.max(...dayOne.map((b) => b.h)) + Math.min(...dayOne.map((b) => b.l)) + dayOne.at(-1).c) / 3;
    assertSeries(assert, [got.p[second]], [p]);
  });
}

test("pivot buckets: a single day is all null; two days floored in UTC even with a clock set; H4 in the clock", () => {
  setCut("120");
  assert.ok(I.pivotPoints(BARS.slice(18, 40), 86400).p.every((v) => v === null));
  const twoDays = I.pivotPoints(BARS, 172800);
  assertSeries(assert, twoDays.p, refPivots(BARS, (t) => Math.floor(t / 172800)).p, "two days");
  // A length with a timeframe name follows that timeframe in the clock: H4.
  assertSeries(assert, I.pivotPoints(BARS, 14400).r2, refPivots(BARS, (t) => Math.floor((t + 7200) / 14400)).r2, "H4");
});

test("ZigZag: turns joined by straight lines, worked by hand", () => {
  const at = (...prices) => prices.map((p) => ({ h: p, l: p, c: p, o: p }));
  // Up 6 % to 106, down 6.6 % to 99, on down to 98, then 101 at the end.
  assertSeries(assert, I.zigzag(at(100, 103, 106, 104, 99, 98, 101), 5), [100, 103, 106, 106 - 8 / 3, 106 - 16 / 3, 98, 101]);
  // No move reaches the threshold: one line from bar 0's low to the last close.
  const calm = [
    { h: 101, l: 99, c: 100 },
    { h: 102, l: 100, c: 101 },
    { h: 102, l: 100, c: 100 },
    { h: 103, l: 101, c: 102 },
  ];
  assertSeries(assert, I.zigzag(calm, 10), [99, 100, 101, 102]);
  // One bar: its low. None: nothing.
  assert.deepEqual(I.zigzag([{ h: 5, l: 3, c: 4 }], 1), [3]);
  assert.deepEqual(I.zigzag([], 1), []);
  // From the start a bar that qualifies both ways turns down.
  assert.deepEqual(
    I.zigzag(
      [
        { h: 100, l: 100, c: 100 },
        { h: 110, l: 90, c: 95 },
      ],
      5,
    ),
    [100, 90],
  );
  // Over the fixture every bar has a value and the line starts at bar 0.
  const z = I.zigzag(BARS, 1);
  assert.ok(z.every((v) => typeof v === "number" && Number.isFinite(v)));
  assert.ok(z[0] === BARS[0].l || z[0] === BARS[0].h);
  assert.equal(z[N - 1] === BARS[N - 1].c || z[N - 1] === BARS[N - 1].h || z[N - 1] === BARS[N - 1].l, true);
});
