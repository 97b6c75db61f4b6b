// The indicator library's series functions against plain loops written from
// their formulas, over the hand-made bars of indicator-fixture.mjs: the
// shape of every answer, the compacting and window rules, the averages,
// windows, oscillators and volume figures, and the quirks kept on purpose.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as I from "../../web/indicators.js";
import { BARS, FLAT, closesOf, assertSeries } from "./indicator-fixture.mjs";
import {
  nullsOf,
  isGap,
  sum,
  windowOf,
  refSma,
  refEma,
  refWilder,
  refWma,
  compacted,
  chained,
  refStdev,
  refTrueRange,
  highestOf as hhOf,
  lowestOf as llOf,
  refRsi,
  mix,
} from "./indicator-refs.mjs";

const C = closesOf(BARS);
const N = BARS.length;

// The least-squares line through the window, x = 0 for the oldest value,
// from the centred sums.
function refLinreg(values, p, offset = 0) {
  return values.map((_, i) => {
    if (i < p - 1 || p < 2) return null;
    const w = windowOf(values, i, p);
    const mx = (p - 1) / 2;
    const my = sum(w) / p;
    let sxy = 0;
    let sxx = 0;
    w.forEach((y, x) => {
      sxy += (x - mx) * (y - my);
      sxx += (x - mx) ** 2;
    });
    return my + (sxy / sxx) * (p - 1 - offset - mx);
  });
}

// ---- Shape of every answer ---------------------------------------------------

const closes = (bars) => bars.map((b) => b.c);

// Each series function called over bars with period p wherever it takes
// one; `computes` marks those that give values with any period.
const CALLS = [
  ["trueRange", (b) => I.trueRange(b), true],
  ["stdev", (b, p) => I.stdev(closes(b), p, I.sma(closes(b), p))],
  ["highest", (b, p) => I.highest(b, p)],
  ["lowest", (b, p) => I.lowest(b, p)],
  ["cumulative", (b) => I.cumulative(closes(b)), true],
  ["percentrank", (b, p) => I.percentrank(closes(b), p)],
  ["correlation", (b, p) => I.correlation(closes(b), b.map((x) => x.h), p)],
  ["linreg", (b, p) => I.linreg(closes(b), p, 1)],
  ["sma", (b, p) => I.sma(closes(b), p)],
  ["ema", (b, p) => I.ema(closes(b), p)],
  ["wma", (b, p) => I.wma(closes(b), p)],
  ["smma", (b, p) => I.smma(closes(b), p)],
  ["dema", (b, p) => I.dema(closes(b), p)],
  ["tema", (b, p) => I.tema(closes(b), p)],
  ["hull", (b, p) => I.hull(closes(b), p)],
  ["kama", (b, p) => I.kama(closes(b), p)],
  ["vwma", (b, p) => I.vwma(closes(b), b.map((x) => x.v), p)],
  ["alma", (b, p) => I.alma(closes(b), p)],
  ["zlema", (b, p) => I.zlema(closes(b), p)],
  ["maRibbon", (b, p) => I.maRibbon(b, p, 2, 3)],
  ["rsi", (b, p) => I.rsi(closes(b), p)],
  ["stochastic", (b, p) => I.stochastic(b, p, p, p)],
  ["cci", (b, p) => I.cci(b, p)],
  ["momentum", (b, p) => I.momentum(closes(b), p)],
  ["roc", (b, p) => I.roc(closes(b), p)],
  ["williamsR", (b, p) => I.williamsR(b, p)],
  ["demarker", (b, p) => I.demarker(b, p)],
  ["trix", (b, p) => I.trix(closes(b), p)],
  ["aroon", (b, p) => I.aroon(b, p)],
  ["ultimate", (b, p) => I.ultimate(b, p, p, p)],
  ["rvi", (b, p) => I.rvi(b, p)],
  ["awesome", (b) => I.awesome(b)],
  ["accelerator", (b) => I.accelerator(b)],
  ["tsi", (b, p) => I.tsi(b, p, p, p)],
  ["dpo", (b, p) => I.dpo(b, p)],
  ["cmo", (b, p) => I.cmo(b, p)],
  ["kst", (b, p) => I.kst(b, p, p, p, p, p, p, p, p, p)],
  ["coppock", (b, p) => I.coppock(b, p, p, p)],
  ["ppo", (b, p) => I.ppo(b, p, p, p)],
  ["connorsRsi", (b, p) => I.connorsRsi(b, p, p, p)],
  ["balanceOfPower", (b, p) => I.balanceOfPower(b, p)],
  ["smi", (b, p) => I.smi(b, p, p, p, p)],
  ["elderImpulse", (b, p) => I.elderImpulse(b, p, p, p, p), true],
  ["obv", (b) => I.obv(b), true],
  ["accumDist", (b) => I.accumDist(b), true],
  ["mfi", (b, p) => I.mfi(b, p)],
  ["cmf", (b, p) => I.cmf(b, p)],
  ["easeOfMovement", (b, p) => I.easeOfMovement(b, p)],
  ["klinger", (b, p) => I.klinger(b, p, p, p)],
  ["pvt", (b) => I.pvt(b), true],
  ["volumeOscillator", (b, p) => I.volumeOscillator(b, p, p)],
  ["choppiness", (b, p) => I.choppiness(b, p)],
  ["vortex", (b, p) => I.vortex(b, p)],
  ["massIndex", (b, p) => I.massIndex(b, p, p)],
  ["relativeVolatility", (b, p) => I.relativeVolatility(b, p, p)],
  ["chaikinVolatility", (b, p) => I.chaikinVolatility(b, p, p)],
  ["standardErrorBands", (b, p) => I.standardErrorBands(b, p, 2)],
  ["percentB", (b, p) => I.percentB(b, p, 2)],
  ["bandwidth", (b, p) => I.bandwidth(b, p, 2)],
  ["historicalVolatility", (b, p) => I.historicalVolatility(b, p, 252)],
  ["adx", (b, p) => I.adx(b, p)],
  ["psar", (b) => I.psar(b), true],
  ["supertrend", (b, p) => I.supertrend(b, p, 3)],
  ["ichimoku", (b, p) => I.ichimoku(b, p, p, p)],
  ["alligator", (b) => I.alligator(b)],
  ["fisher", (b, p) => I.fisher(b, p)],
  ["vwap", (b) => I.vwap(b), true],
  ["anchoredVwap", (b, p) => I.anchoredVwap(b, p), true],
  ["volatilityStop", (b, p) => I.volatilityStop(b, p, 2)],
  ["chandelier", (b, p) => I.chandelier(b, p, 3)],
  ["fractals", (b) => I.fractals(b)],
  ["pivotPoints", (b) => I.pivotPoints(b, 86400)],
  ["zigzag", (b) => I.zigzag(b, 1), true],
];

// Every series of an answer: the answer itself, the series of an object, or
// the series of a list of series.
function seriesOf(answer) {
  if (Array.isArray(answer) && answer.every(Array.isArray) && answer.length) return answer;
  if (Array.isArray(answer)) return [answer];
  return Object.values(answer);
}

test("every series function answers series as long as its input, null where nothing is computed", () => {
  const short = BARS.slice(0, 12);
  for (const [name, call, computes] of CALLS) {
    for (const [bars, p] of [
      [[], 3],
      [BARS.slice(0, 1), 3],
      [BARS.slice(0, 2), 3],
      [short, 50],
    ]) {
      const answer = call(bars, p);
      const all = seriesOf(answer);
      if (name === "maRibbon") assert.equal(all.length, 3);
      for (const [k, s] of all.entries()) {
        assert.equal(s.length, bars.length, `${name} of ${bars.length} bars, series ${k}`);
        // SuperTrend's direction is -1, not null, before its ATR exists.
        if (computes || (name === "supertrend" && k === 1)) continue;
        // The alligator's fixed lips (5 bars, shifted 3) and the five bars of a
        // fractal fit into twelve bars.
        if ((name === "alligator" || name === "fractals") && bars.length > 2) continue;
        assert.ok(
          s.every((v) => v === null),
          `${name} of ${bars.length} bars over ${p}: ${JSON.stringify(s)}`,
        );
      }
    }
  }
  assert.equal(CALLS.length, 73, "every series function of the library is in the table");
});

test("odd periods (none, fractions, below one bar) answer in full length and never throw", () => {
  for (const [name, call] of CALLS) {
    for (const p of [0, -3, 2.5, NaN, undefined, Infinity]) {
      const all = seriesOf(call(BARS.slice(0, 12), p));
      for (const s of all) assert.equal(s.length, 12, `${name} over ${p}`);
    }
  }
  // A fraction is cut off: a period is a number of whole bars.
  assertSeries(assert, I.sma(C, 3.7), I.sma(C, 3), "sma 3.7");
  assertSeries(assert, I.highest(BARS, 4.5), I.highest(BARS, 4), "highest 4.5");
});

// ---- Missing values ------------------------------------------------------------

test("the compacting rule: a gap neither restarts the warm-up nor breaks the average", () => {
  assert.deepEqual(I.sma([null, null, 1, 2, 3], 2), [null, null, null, 1.5, 2.5]);
  assert.deepEqual(I.sma([1, 2, null, 3, 4], 2), [null, 1.5, null, 2.5, 3.5]);
  assert.deepEqual(I.ema([1, 2, 3, 4], 3), [null, null, 2, 3]);
  assert.deepEqual(I.ema([1, 2], 3), [null, null]);
  assert.deepEqual(I.smma([1, 2, 3, 4], 2), [null, 1.5, 2.25, 3.125]);

  // Gaps of every kind: null, undefined and NaN.
  const gapped = C.map((v, i) => ([0, 1, 21].includes(i) ? null : i === 7 ? undefined : i === 20 ? NaN : v));
  for (const [name, fn, ref] of [
    ["sma", I.sma, refSma],
    ["ema", I.ema, refEma],
    ["wma", I.wma, refWma],
    ["smma", I.smma, refWilder],
  ]) {
    for (const p of [1, 3, 14]) assertSeries(assert, fn(gapped, p), compacted(gapped, ref, p), `${name} ${p}`);
  }
  // Built on them: the RSI over gaps continues across them.
  assertSeries(assert, I.rsi(gapped, 5), refRsi(gapped, 5), "rsi over gaps");
});

test("the window rule: a window holding a null gives null until the next complete window", () => {
  const pick = (b) => (b === BARS[10] ? null : b.h);
  const hh = I.highest(BARS, 3, pick);
  assert.deepEqual(hh.slice(9, 14), [hhOf(BARS, 9, 3), null, null, null, hhOf(BARS, 13, 3)]);

  // A null at bar 10 and a NaN at bar 50: neither is a value to compute with.
  const gapped = C.map((v, i) => (i === 10 ? null : i === 50 ? NaN : v));
  const holes = [10, 11, 12, 50, 51, 52];
  const cases = [
    ["stdev", I.stdev(gapped, 3, refSma(C, 3)), holes],
    ["percentrank", I.percentrank(gapped, 3), [...holes, 13, 53]],
    ["correlation", I.correlation(gapped, C, 3), holes],
    ["vwma", I.vwma(C, gapped, 3), holes],
    ["alma", I.alma(gapped, 3), holes],
    ["linreg", I.linreg(gapped, 3), holes],
  ];
  for (const [name, s, none] of cases) {
    for (const i of [...Array(20).keys()].map((k) => k + 5).concat([...Array(20).keys()].map((k) => k + 45))) {
      assert.equal(s[i] === null, none.includes(i), `${name}[${i}]`);
    }
  }
});

// ---- Averages and windows ---------------------------------------------------------

test("the four averages, the deviation and the true range match plain loops", () => {
  for (const p of [1, 2, 14, 50]) {
    assertSeries(assert, I.sma(C, p), refSma(C, p), `sma ${p}`);
    assertSeries(assert, I.ema(C, p), refEma(C, p), `ema ${p}`);
    assertSeries(assert, I.wma(C, p), refWma(C, p), `wma ${p}`);
    assertSeries(assert, I.smma(C, p), refWilder(C, p), `smma ${p}`);
    assertSeries(assert, I.stdev(C, p, I.sma(C, p)), refStdev(C, p), `stdev ${p}`);
  }
  // The deviation is the population one, around the mean it is given.
  assertSeries(assert, I.stdev([2, 4, 4, 4, 5, 5, 7, 9], 8, nullsOf(7).concat([5])), [...nullsOf(7), 2], "population");
  assertSeries(assert, I.stdev([1, 3], 2, [null, 0]), [null, Math.sqrt(5)], "around the given mean");
  assertSeries(assert, I.trueRange(BARS), refTrueRange(BARS), "true range");
  assert.equal(I.trueRange(BARS)[0], BARS[0].h - BARS[0].l);
});

test("averages built on the four match their chained references", () => {
  const p = 5;
  const e1 = refEma(C, p);
  const e2 = chained(e1, refEma, p);
  const e3 = chained(e2, refEma, p);
  assertSeries(assert, I.dema(C, p), mix((a, b) => 2 * a - b, e1, e2), "dema");
  assertSeries(assert, I.tema(C, p), mix((a, b, c) => 3 * a - 3 * b + c, e1, e2, e3), "tema");

  // Hull of 9: half 5 (4.5 going up), root 3.
  const raw = mix((a, b) => 2 * a - b, refWma(C, 5), refWma(C, 9));
  assertSeries(assert, I.hull(C, 9), chained(raw, refWma, 3), "hull");

  // ZLEMA of 7: lag 3.
  const pushed = C.map((v, i) => (i < 3 ? null : v + (v - C[i - 3])));
  assertSeries(assert, I.zlema(C, 7), compacted(pushed, refEma, 7), "zlema");

  const ribbon = I.maRibbon(BARS, 3, 4, 3);
  assert.equal(ribbon.length, 3);
  ribbon.forEach((s, k) => assertSeries(assert, s, refEma(C, 3 + 4 * k), `ribbon ${k}`));
});

test("kama, alma, vwma and linreg match plain loops", () => {
  // KAMA 10, 2, 30.
  const fastK = 2 / 3;
  const slowK = 2 / 31;
  const kama = nullsOf(N);
  let state = C[9];
  for (let i = 10; i < N; i++) {
    const change = Math.abs(C[i] - C[i - 10]);
    let noise = 0;
    for (let j = i - 9; j <= i; j++) noise += Math.abs(C[j] - C[j - 1]);
    const sc = ((noise ? change / noise : 0) * (fastK - slowK) + slowK) ** 2;
    kama[i] = state += sc * (C[i] - state);
  }
  assertSeries(assert, I.kama(C, 10), kama, "kama");

  // ALMA 9, 0.85, 6.
  const m = 0.85 * 8;
  const s = 9 / 6;
  const w = [...Array(9).keys()].map((j) => Math.exp(-((j - m) ** 2) / (2 * s * s)));
  const alma = C.map((_, i) => (i < 8 ? null : sum(windowOf(C, i, 9).map((v, j) => v * w[j])) / sum(w)));
  assertSeries(assert, I.alma(C, 9), alma, "alma");

  // VWMA over bars whose volume is 0 for a whole window: no value.
  const V = BARS.map((b) => b.v);
  const vwma = C.map((_, i) => {
    if (i < 2) return null;
    const vol = sum(windowOf(V, i, 3));
    return vol === 0 ? null : sum(windowOf(C, i, 3).map((c, j) => c * V[i - 2 + j])) / vol;
  });
  assertSeries(assert, I.vwma(C, V, 3), vwma, "vwma");
  assert.equal(I.vwma(C, V, 3)[45], null);

  for (const [p, offset] of [
    [2, 0],
    [5, 0],
    [14, 3],
  ]) {
    assertSeries(assert, I.linreg(C, p, offset), refLinreg(C, p, offset), `linreg ${p} ${offset}`);
  }
  // A straight line is its own regression.
  assertSeries(assert, I.linreg([1, 3, 5, 7], 3), [null, null, 5, 7]);
  assertSeries(assert, I.linreg([1, 3, 5, 7], 3, 2), [null, null, 1, 3]);
});

test("highest, lowest, cumulative, percentrank and correlation match plain loops", () => {
  for (const p of [1, 3, 20]) {
    assertSeries(
      assert,
      I.highest(BARS, p),
      BARS.map((_, i) => (i < p - 1 ? null : hhOf(BARS, i, p))),
      `highest ${p}`,
    );
    assertSeries(
      assert,
      I.lowest(BARS, p),
      BARS.map((_, i) => (i < p - 1 ? null : llOf(BARS, i, p))),
      `lowest ${p}`,
    );
  }
  const byClose = (b) => b.c;
  assertSeries(
    assert,
    I.highest(BARS, 4, byClose),
    C.map((_, i) => (i < 3 ? null : Math.max(...windowOf(C, i, 4)))),
  );

  assert.deepEqual(I.cumulative([null, 2, null, 3, NaN, 1]), [null, 2, 2, 5, 5, 6]);

  const rank = C.map((v, i) => (i < 10 ? null : (C.slice(i - 10, i).filter((x) => x <= v).length / 10) * 100));
  assertSeries(assert, I.percentrank(C, 10), rank, "percentrank");

  const H = BARS.map((b) => b.h);
  const corr = C.map((_, i) => {
    if (i < 7) return null;
    const a = windowOf(C, i, 8);
    const b = windowOf(H, i, 8);
    const ma = sum(a) / 8;
    const mb = sum(b) / 8;
    const cov = sum(a.map((x, j) => (x - ma) * (b[j] - mb)));
    const va = sum(a.map((x) => (x - ma) ** 2));
    const vb = sum(b.map((x) => (x - mb) ** 2));
    return va === 0 || vb === 0 ? null : cov / Math.sqrt(va * vb);
  });
  assertSeries(assert, I.correlation(C, H, 8), corr, "correlation");
  // The flat stretch has no variance.
  assert.equal(I.correlation(C, H, 8)[39], null);
});

// ---- Oscillators --------------------------------------------------------------------

test("RSI, stochastic, CCI, Williams %R, momentum and rate of change match plain loops", () => {
  assertSeries(assert, I.rsi(C, 14), refRsi(C, 14), "rsi");

  const raw = BARS.map((b, i) => {
    if (i < 4) return null;
    const hh = hhOf(BARS, i, 5);
    const ll = llOf(BARS, i, 5);
    return hh === ll ? 50 : ((b.c - ll) / (hh - ll)) * 100;
  });
  const k = chained(raw, refSma, 3);
  const { k: gotK, d: gotD } = I.stochastic(BARS, 5, 3, 3);
  assertSeries(assert, gotK, k, "%K");
  assertSeries(assert, gotD, chained(k, refSma, 3), "%D");

  const typical = BARS.map((b) => (b.h + b.l + b.c) / 3);
  const cci = typical.map((tp, i) => {
    if (i < 13) return null;
    const w = windowOf(typical, i, 14);
    const mean = sum(w) / 14;
    const dev = sum(w.map((x) => Math.abs(x - mean))) / 14;
    return dev === 0 ? 0 : (tp - mean) / (0.015 * dev);
  });
  assertSeries(assert, I.cci(BARS, 14), cci, "cci");

  const wr = BARS.map((b, i) => {
    if (i < 13) return null;
    const hh = hhOf(BARS, i, 14);
    const ll = llOf(BARS, i, 14);
    return hh === ll ? null : ((hh - b.c) / (hh - ll)) * -100;
  });
  assertSeries(assert, I.williamsR(BARS, 14), wr, "williams");

  assertSeries(
    assert,
    I.momentum(C, 4),
    C.map((c, i) => (i < 4 ? null : (c / C[i - 4]) * 100)),
    "momentum",
  );
  assertSeries(
    assert,
    I.roc(C, 4),
    C.map((c, i) => (i < 4 ? null : ((c - C[i - 4]) / C[i - 4]) * 100)),
    "roc",
  );
  assert.deepEqual(I.roc([0, 1, 2], 1), [null, null, 100]);
});

test("DeMarker, Aroon, CMO, the ultimate oscillator and TRIX match plain loops", () => {
  const up = BARS.map((b, i) => (i === 0 ? null : Math.max(0, b.h - BARS[i - 1].h)));
  const down = BARS.map((b, i) => (i === 0 ? null : Math.max(0, BARS[i - 1].l - b.l)));
  const su = chained(up, refSma, 14);
  const sd = chained(down, refSma, 14);
  assertSeries(
    assert,
    I.demarker(BARS, 14),
    su.map((u, i) => (u === null ? null : u + sd[i] === 0 ? 0.5 : u / (u + sd[i]))),
    "demarker",
  );
  assert.equal(I.demarker(BARS, 14)[13], null, "counted from bar 1");

  const aroon = I.aroon(BARS, 14);
  for (let i = 14; i < N; i++) {
    const w = BARS.slice(i - 14, i + 1);
    const hi = w.map((b) => b.h).lastIndexOf(Math.max(...w.map((b) => b.h)));
    const lo = w.map((b) => b.l).lastIndexOf(Math.min(...w.map((b) => b.l)));
    assert.equal(aroon.up[i], (hi / 14) * 100, `aroon up ${i}`);
    assert.equal(aroon.down[i], (lo / 14) * 100, `aroon down ${i}`);
  }
  assert.equal(aroon.up[13], null);

  const cmo = C.map((_, i) => {
    if (i < 9) return null;
    let u = 0;
    let d = 0;
    for (let j = i - 8; j <= i; j++) {
      u += Math.max(0, C[j] - C[j - 1]);
      d += Math.max(0, C[j - 1] - C[j]);
    }
    return u + d === 0 ? 0 : (100 * (u - d)) / (u + d);
  });
  assertSeries(assert, I.cmo(BARS, 9), cmo, "cmo");

  const bp = BARS.map((b, i) => (i === 0 ? 0 : b.c - Math.min(b.l, BARS[i - 1].c)));
  const tr = BARS.map((b, i) => (i === 0 ? 0 : Math.max(b.h, BARS[i - 1].c) - Math.min(b.l, BARS[i - 1].c)));
  const avg = (i, p) => {
    const t = sum(windowOf(tr, i, p));
    return t === 0 ? 0 : sum(windowOf(bp, i, p)) / t;
  };
  assertSeries(
    assert,
    I.ultimate(BARS),
    BARS.map((_, i) => (i < 28 ? null : ((4 * avg(i, 7) + 2 * avg(i, 14) + avg(i, 28)) / 7) * 100)),
    "ultimate",
  );

  const e3 = chained(chained(refEma(C, 4), refEma, 4), refEma, 4);
  assertSeries(
    assert,
    I.trix(C, 4),
    e3.map((e, i) => (e === null || i === 0 || e3[i - 1] === null ? null : ((e - e3[i - 1]) / e3[i - 1]) * 10000)),
    "trix, times 10000",
  );
});

test("MACD-like oscillators, TSI and Connors RSI match their references", () => {
  const ppo = I.ppo(BARS, 12, 26, 9);
  const fast = refEma(C, 12);
  const slow = refEma(C, 26);
  const line = fast.map((f, i) => (slow[i] === null ? null : (100 * (f - slow[i])) / slow[i]));
  const signal = chained(line, refEma, 9);
  assertSeries(assert, ppo.line, line, "ppo");
  assertSeries(assert, ppo.signal, signal, "ppo signal");
  assertSeries(
    assert,
    ppo.hist,
    line.map((l, i) => (signal[i] === null ? null : l - signal[i])),
    "ppo hist",
  );

  const d = C.map((c, i) => (i === 0 ? null : c - C[i - 1]));
  const top = chained(compacted(d, refEma, 6), refEma, 4);
  const bottom = chained(
    compacted(
      d.map((x) => (x === null ? null : Math.abs(x))),
      refEma,
      6,
    ),
    refEma,
    4,
  );
  const tsi = top.map((t, i) => (t === null || bottom[i] === 0 ? null : (100 * t) / bottom[i]));
  const got = I.tsi(BARS, 6, 4, 3);
  assertSeries(assert, got.line, tsi, "tsi");
  assertSeries(assert, got.signal, chained(tsi, refEma, 3), "tsi signal");

  // Connors RSI 3, 2, 20.
  const streak = [0];
  const change = [0];
  for (let i = 1; i < N; i++) {
    const prev = streak[i - 1];
    streak.push(C[i] > C[i - 1] ? Math.max(0, prev) + 1 : C[i] < C[i - 1] ? Math.min(0, prev) - 1 : 0);
    change.push((C[i] - C[i - 1]) / C[i - 1]);
  }
  const a = refRsi(C, 3);
  const b = refRsi(streak, 2);
  const r = change.map((v, i) => (i < 20 ? null : (change.slice(i - 20, i).filter((x) => x <= v).length / 20) * 100));
  assertSeries(
    assert,
    I.connorsRsi(BARS, 3, 2, 20),
    a.map((x, i) => (x === null || b[i] === null || r[i] === null ? null : (x + b[i] + r[i]) / 3)),
    "connors",
  );
});

// ---- Volume and volatility -----------------------------------------------------------

test("volume figures match plain loops, a missing volume read as 0 where the rule says so", () => {
  const V = BARS.map((b) => b.v);
  const obv = [0];
  const ad = [];
  const pvt = [0];
  for (let i = 0; i < N; i++) {
    const b = BARS[i];
    const clv = b.h === b.l ? 0 : (b.c - b.l - (b.h - b.c)) / (b.h - b.l);
    ad.push((i ? ad[i - 1] : 0) + clv * b.v);
    if (i === 0) continue;
    obv.push(obv[i - 1] + Math.sign(b.c - BARS[i - 1].c) * b.v);
    pvt.push(pvt[i - 1] + ((b.c - BARS[i - 1].c) / BARS[i - 1].c) * b.v);
  }
  assertSeries(assert, I.obv(BARS), obv, "obv");
  assertSeries(assert, I.accumDist(BARS), ad, "accumDist");
  assertSeries(assert, I.pvt(BARS), pvt, "pvt");

  const typical = BARS.map((b) => (b.h + b.l + b.c) / 3);
  const mfi = typical.map((_, i) => {
    if (i < 14) return null;
    let pos = 0;
    let neg = 0;
    for (let j = i - 13; j <= i; j++) {
      if (typical[j] > typical[j - 1]) pos += typical[j] * V[j];
      if (typical[j] < typical[j - 1]) neg += typical[j] * V[j];
    }
    return neg === 0 ? 100 : 100 - 100 / (1 + pos / neg);
  });
  assertSeries(assert, I.mfi(BARS, 14), mfi, "mfi");

  const cmf = BARS.map((_, i) => {
    if (i < 4) return null;
    const w = windowOf(BARS, i, 5);
    const vol = sum(w.map((b) => b.v));
    const flow = sum(w.map((b) => (b.h === b.l ? 0 : ((b.c - b.l - (b.h - b.c)) / (b.h - b.l)) * b.v)));
    return vol === 0 ? null : flow / vol;
  });
  assertSeries(assert, I.cmf(BARS, 5), cmf, "cmf");
  assert.equal(I.cmf(BARS, 5)[45], null, "no volume in the window");

  const noVolume = BARS.map(({ v, ...rest }) => rest);
  assert.ok(I.cmf(noVolume, 5).every((x) => x === null));
  assert.ok(I.pvt(noVolume).every((x) => x === 0));
  assert.ok(I.easeOfMovement(noVolume, 3).every((x, i) => (i < 3 ? x === null : x === 0)));
  assert.ok(I.volumeOscillator(noVolume, 2, 3).every((x) => x === null));
  assert.deepEqual(I.klinger(noVolume, 2, 3, 2).line.slice(2), nullsOf(N).fill(0).slice(2));

  const vo = I.volumeOscillator(BARS, 5, 10);
  const f = refSma(V, 5);
  const s = refSma(V, 10);
  assertSeries(
    assert,
    vo,
    s.map((x, i) => (x === null || x === 0 ? null : (100 * (f[i] - x)) / x)),
    "volume oscillator",
  );
});

test("bands and volatility figures match plain loops", () => {
  const mean = refSma(C, 20);
  const dev = refStdev(C, 20);
  assertSeries(
    assert,
    I.percentB(BARS, 20, 2),
    C.map((c, i) => (mean[i] === null || dev[i] === 0 ? null : (c - (mean[i] - 2 * dev[i])) / (4 * dev[i]))),
    "%B",
  );
  assertSeries(
    assert,
    I.bandwidth(BARS, 20, 2),
    mean.map((m, i) => (m === null ? null : (100 * 4 * dev[i]) / m)),
    "bandwidth",
  );

  const r = C.map((c, i) => (i === 0 ? 0 : Math.log(c / C[i - 1])));
  const rd = refStdev(r, 10);
  assertSeries(
    assert,
    I.historicalVolatility(BARS, 10, 252),
    rd.map((x) => (x === null ? null : x * Math.sqrt(252) * 100)),
    "historical volatility",
  );

  const tr = refTrueRange(BARS);
  const chop = BARS.map((_, i) => {
    if (i < 14) return null;
    const range = hhOf(BARS, i, 14) - llOf(BARS, i, 14);
    return (100 * Math.log10(sum(windowOf(tr, i, 14)) / range)) / Math.log10(14);
  });
  assertSeries(assert, I.choppiness(BARS, 14), chop, "choppiness");

  const vortex = I.vortex(BARS, 14);
  for (let i = 14; i < N; i++) {
    const sumTr = sum(windowOf(tr, i, 14));
    let plus = 0;
    let minus = 0;
    for (let j = i - 13; j <= i; j++) {
      plus += Math.abs(BARS[j].h - BARS[j - 1].l);
      minus += Math.abs(BARS[j].l - BARS[j - 1].h);
    }
    assertSeries(assert, [vortex.plus[i], vortex.minus[i]], [plus / sumTr, minus / sumTr], `vortex ${i}`);
  }

  // Standard error bands: the regression's residuals over n - 2.
  const se = I.standardErrorBands(BARS, 21, 2);
  const mid = refLinreg(C, 21);
  assertSeries(assert, se.mid, mid, "se mid");
  for (let i = 20; i < N; i++) {
    const w = windowOf(C, i, 21);
    const mx = 10;
    const my = sum(w) / 21;
    const slope = sum(w.map((y, x) => (x - mx) * (y - my))) / sum(w.map((_, x) => (x - mx) ** 2));
    const err = Math.sqrt(sum(w.map((y, x) => (y - (my + slope * (x - mx))) ** 2)) / 19);
    assertSeries(assert, [se.upper[i], se.lower[i]], [mid[i] + 2 * err, mid[i] - 2 * err], `se bands ${i}`);
  }
});

// ---- Flat windows and the quirks kept on purpose ------------------------------------

test("flat windows and the deliberate quirks", () => {
  const last = FLAT[1]; // a window of five flat bars ends here
  const cases = [
    ["rsi of a flat stretch reads 100", I.rsi([5, 5, 5, 5, 5], 2), [null, null, 100, 100, 100]],
    ["stochastic 50", I.stochastic(BARS, 5, 1, 1).k[last], 50],
    ["williamsR null where the stochastic gives 50", I.williamsR(BARS, 5)[last], null],
    ["demarker 0.5", I.demarker(BARS, 5)[last], 0.5],
    ["cci 0", I.cci(BARS, 5)[last], 0],
    ["cmo 0", I.cmo(BARS, 5)[last], 0],
    ["mfi 100", I.mfi(BARS, 5)[last], 100],
    ["balance of power 0", I.balanceOfPower(BARS, 1)[last], 0],
    ["momentum of an unchanged close is 100", I.momentum([7, 7, 7], 1), [null, 100, 100]],
    ["roc of an unchanged close is 0", I.roc([7, 7, 7], 1), [null, 0, 0]],
    ["linreg over a period of 1 gives nulls", I.linreg(C, 1), nullsOf(N)],
    ["highest of numbers is NaN, not null", I.highest([1, 2, 3], 2), [null, NaN, NaN]],
    ["lowest of numbers is NaN, not null", I.lowest([1, 2, 3], 1), [NaN, NaN, NaN]],
  ];
  for (const [what, got, want] of cases) assertSeries(assert, [got].flat(), [want].flat(), what);

  // Aroon: a repeated highest high counts from the most recent one.
  const tied = [5, 9, 7, 9, 6].map((h) => ({ h, l: 1, c: 3, o: 3 }));
  const a = I.aroon(tied, 4);
  assert.equal(a.up[4], 75);
  assert.equal(a.down[4], 100);
});

test("RVI, awesome, accelerator, DPO, KST and Coppock match their references", () => {
  const co = BARS.map((b) => b.c - b.o);
  const hl = BARS.map((b) => b.h - b.l);
  const swma = (x, i) => (x[i] + 2 * x[i - 1] + 2 * x[i - 2] + x[i - 3]) / 6;
  const num = co.map((_, i) => (i < 3 ? 0 : swma(co, i)));
  const den = hl.map((_, i) => (i < 3 ? 0 : swma(hl, i)));
  const sn = refSma(num, 10);
  const sd = refSma(den, 10);
  const line = sn.map((x, i) => (x === null || sd[i] === 0 ? null : x / sd[i]));
  const rvi = I.rvi(BARS, 10);
  assertSeries(assert, rvi.line, line, "rvi");
  assertSeries(
    assert,
    rvi.signal,
    line.map((_, i) => (i < 3 || line.slice(i - 3, i + 1).includes(null) ? null : swma(line, i))),
    "rvi signal",
  );

  const med = BARS.map((b) => (b.h + b.l) / 2);
  const s5 = refSma(med, 5);
  const s34 = refSma(med, 34);
  const ao = s5.map((x, i) => (s34[i] === null ? null : x - s34[i]));
  assertSeries(assert, I.awesome(BARS), ao, "awesome");
  const ao5 = chained(ao, refSma, 5);
  assertSeries(
    assert,
    I.accelerator(BARS),
    ao.map((x, i) => (ao5[i] === null ? null : x - ao5[i])),
    "accelerator",
  );

  const s = refSma(C, 10);
  assertSeries(
    assert,
    I.dpo(BARS, 10),
    C.map((c, i) => (i < 6 || s[i - 6] === null ? null : c - s[i - 6])),
    "dpo",
  );

  const rocOf = (p) => C.map((c, i) => (i < p ? null : ((c - C[i - p]) / C[i - p]) * 100));
  const parts = [
    [3, 2],
    [4, 2],
    [5, 3],
    [6, 3],
  ].map(([r, sm]) => chained(rocOf(r), refSma, sm));
  const kst = C.map((_, i) => (parts.some((p) => p[i] === null) ? null : sum(parts.map((p, k) => (k + 1) * p[i]))));
  const got = I.kst(BARS, 3, 4, 5, 6, 2, 2, 3, 3, 4);
  assertSeries(assert, got.line, kst, "kst");
  assertSeries(assert, got.signal, chained(kst, refSma, 4), "kst signal");

  const long = rocOf(14);
  const short = rocOf(11);
  const sumRoc = long.map((x, i) => (x === null ? null : x + short[i]));
  assertSeries(assert, I.coppock(BARS, 14, 11, 10), chained(sumRoc, refWma, 10), "coppock");
});
