// The module preamble, run from exactly the text modules carry: its table of
// definitions on small hand-worked fixtures, the parabolic stop and the
// SuperTrend in the script language's sense, and its one-pass windows
// against plain loops over a longer run.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as I from "../../web/indicators.js";
import { PREAMBLE, PREAMBLE_NAMES } from "../../web/pine/pine.js";
import { buildColumns, barsOf } from "./pine-fixtures.mjs";

const near = (actual, expected, what) => {
  assert.equal(actual.length, expected.length, `${what}: length`);
  expected.forEach((e, i) => {
    if (e === null) assert.equal(actual[i], null, `${what} at ${i}: ${actual[i]}`);
    else assert.ok(Math.abs(actual[i] - e) < 1e-9, `${what} at ${i}: ${actual[i]}, expected ${e}`);
  });
};

// Bars whose highs, lows and closes are given; opens are the closes before.
const hlc = (rows) => barsOf(rows.map(([h, l, c], i) => [i ? rows[i - 1][2] : c, h, l, c, 10 + i]));

test("the preamble defines every name it lists, and nothing reads outside it", () => {
  for (const name of PREAMBLE_NAMES) assert.match(PREAMBLE, new RegExp(`^const ${name} = `, "m"), name);
  const defined = [...PREAMBLE.matchAll(/^const (\w+) = /gm)].map((m) => m[1]);
  assert.deepEqual(defined, [...PREAMBLE_NAMES]);
  assert.ok(!/[`$]|\bimport\b|\beval\b|\bFunction\b|\bthis\b|\bnew Function\b/.test(PREAMBLE));
});

test("the table of definitions on small fixtures", async () => {
  const bars = hlc([
    [5, 1, 3],
    [7, 2, 6],
    [6, 3, 4],
    [8, 4, 8],
  ]);
  const got = await buildColumns(
    {
      close: "C",
      hl2: "HL2",
      hlc3: "HLC3",
      ohlc4: "OHLC4",
      hlcc4: "HLCC4",
      tr: "TR(0)",
      trKept: "TR(1)",
      atr: "ATR(2)",
      highest: "HIGHEST(H, 3)",
      highestShort: "HIGHEST(3)",
      lowest: "LOWEST(2)",
      highestGap: "HIGHEST([5, null, 6, 2, 1], 2)",
      highestLong: "HIGHEST(H, 9)",
      highestBars: "HIGHESTBARS([5, 7, 7, 1], 3)",
      lowestBars: "LOWESTBARS([3, 1, 1, 4], 3)",
      lowestBarsShort: "LOWESTBARS(2)",
      median: "MEDIAN([1, 3, 2, 4], 2)",
      medianOdd: "MEDIAN([5, 1, 3, 2], 3)",
      medianGap: "MEDIAN([1, null, 2, 4], 2)",
      rising: "RISING([1, 2, 3, 3], 2)",
      risingNot: "RISING([1, 3, 2, 4], 2)",
      falling: "FALLING([3, 2, 1, 2], 2)",
      risingLong: "RISING([1, 2, 3, 4], 4)",
      dev: "DEV([1, 3, 2, null], 2)",
      nz: "NZ([1, null, 3, undefined])",
      nzSeries: "NZ([1, null, 3, null], [9, 8, 7, 6])",
      nzOne: "NZ(null)",
      isna: "ISNA([1, null, 0, undefined])",
      isnaOne: "ISNA(null)",
      same: "SAME(C)",
      trunc: "TRUNC([1.7, R.neg(1.7), null, 2])",
      bool: "BOOL([0, null, 2, R.neg(1)])",
      avg: "AVG(C, H, [1, null, 1, 1])",
      fixnan: "FIXNAN([null, 1, null, 3])",
      fixnanOne: "FIXNAN(4)",
      stoch: "STOCH(C, H, L, 2)",
      stochFlat: "STOCH([1, 1, 1, 1], [1, 1, 1, 1], [1, 1, 1, 1], 2)",
      pivot: "PIVOTHIGH(1, 1)",
      pivotLow: "PIVOTLOW([3, 1, 2, 0], 1, 1)",
      vwma: "VWMA(C, 2)",
      loops: "LOOPS",
    },
    bars,
  );
  const cases = [
    ["close", got.close, [3, 6, 4, 8]],
    ["hl2", got.hl2, [3, 4.5, 4.5, 6]],
    ["hlc3", got.hlc3, [3, 5, 13 / 3, 20 / 3]],
    ["ohlc4", got.ohlc4, [(3 + 5 + 1 + 3) / 4, (3 + 7 + 2 + 6) / 4, (6 + 6 + 3 + 4) / 4, (4 + 8 + 4 + 8) / 4]],
    ["hlcc4", got.hlcc4, [3, 21 / 4, 17 / 4, 7]],
    // True ranges 4, max(5, 4, 1), max(3, 0, 3), max(4, 4, 0).
    ["tr", got.tr, [null, 5, 3, 4]],
    ["tr kept", got.trKept, [4, 5, 3, 4]],
    // Wilder over 2 from the first bar's range: 4.5, then (4.5 + 3) / 2, then (3.75 + 4) / 2.
    ["atr", got.atr, [null, 4.5, 3.75, 3.875]],
    ["highest", got.highest, [null, null, 7, 8]],
    ["highest short", got.highestShort, [null, null, 7, 8]],
    ["lowest short", got.lowest, [null, 1, 2, 3]],
    ["highest with a gap", got.highestGap, [null, null, null, 6, 2]],
    ["a window longer than the bars", got.highestLong, [null, null, null, null]],
    ["highestbars ties go earlier", got.highestBars, [null, null, -1, -2]],
    ["lowestbars ties go earlier", got.lowestBars, [null, null, -1, -2]],
    ["lowestbars short", got.lowestBarsShort, [null, -1, -1, -1]],
    ["median", got.median, [null, 2, 2.5, 3]],
    ["median odd", got.medianOdd, [null, null, 3, 2]],
    ["median with a gap", got.medianGap, [null, null, null, 3]],
    ["rising", got.rising, [null, null, 1, 0]],
    ["rising not", got.risingNot, [null, null, 0, 1]],
    ["falling", got.falling, [null, null, 1, 0]],
    ["rising needs p + 1 bars", got.risingLong, [null, null, null, null]],
    ["dev", got.dev, [null, 1, 0.5, null]],
    ["nz", got.nz, [1, 0, 3, 0]],
    ["nz by series", got.nzSeries, [1, 8, 3, 6]],
    ["trunc", got.trunc, [1, -1, null, 2]],
    ["bool", got.bool, [0, 0, 1, 1]],
    ["avg", got.avg, [3, null, 11 / 3, 17 / 3]],
    ["fixnan", got.fixnan, [null, 1, 1, 3]],
    // (c - ll) / (hh - ll) over two bars: (6 - 1) / 6, (4 - 2) / 5, (8 - 3) / 5.
    ["stoch", got.stoch, [null, (5 / 6) * 100, 40, 100]],
    ["stoch flat", got.stochFlat, [null, 50, 50, 50]],
    ["pivothigh short reads the highs", got.pivot, [null, null, 7, null]],
    ["pivotlow", got.pivotLow, [null, null, 1, null]],
    // (3 * 10 + 6 * 11) / 21, (6 * 11 + 4 * 12) / 23, (4 * 12 + 8 * 13) / 25.
    ["vwma", got.vwma, [null, 96 / 21, 114 / 23, 152 / 25]],
  ];
  for (const [what, actual, expected] of cases) near(actual, expected, what);
  assert.equal(got.nzOne, 0);
  assert.deepEqual(got.isna, [0, 1, 0, 1]);
  assert.equal(got.isnaOne, 1);
  assert.equal(got.same, got.close);
  assert.equal(got.fixnanOne, 4);
  assert.deepEqual(got.loops, { left: 2500000, max: 2500000, spent: 0, depth: 0, mark: 0 }, "a budget of its own per build");
});

test("deviations, variance and bands", async () => {
  const s = [2, 4, 4, 4, 5, 5, 7, 9];
  const bars = hlc(s.map((c) => [c + 1, c - 1, c]));
  const got = await buildColumns(
    {
      pop: "STDEV(C, 5)",
      biased: "STDEV(C, 5, 1)",
      sample: "STDEV(C, 5, 0)",
      one: "STDEV(C, 1, 0)",
      variance: "VARIANCE(C, 5, 0)",
      bb: "BB([2, 4, null, 4, 4, 5], 3, 2)",
      kc: "KC(C, 3, 1, 0)",
      kcTrue: "KC(C, 3, 1)",
    },
    bars,
  );
  const pop = I.stdev(s, 5, I.sma(s, 5));
  near(got.pop, pop, "population");
  near(got.biased, pop, "biased");
  near(
    got.sample,
    pop.map((v) => (v === null ? null : v * Math.sqrt(5 / 4))),
    "sample",
  );
  assert.ok(got.one.every((v) => v === null), "a sample of one has no deviation");
  near(
    got.variance,
    pop.map((v) => (v === null ? null : (v * v * 5) / 4)),
    "variance",
  );
  // The bands skip the gap: the window of the fourth value is 2, 4, 4.
  const [middle, upper, lower] = got.bb;
  const dev = Math.sqrt(((2 - 10 / 3) ** 2 + 2 * (4 - 10 / 3) ** 2) / 3);
  near(middle, [null, null, null, 10 / 3, 4, 13 / 3], "bb middle");
  near([upper[3], lower[3]], [10 / 3 + 2 * dev, 10 / 3 - 2 * dev], "bb bands beside a gap");
  assert.equal(upper[2], null);
  // Keltner over high minus low (2 on every bar): the bands are one range away.
  const [kMiddle, kUpper, kLower] = got.kc;
  near(kMiddle, I.ema(s, 3), "kc middle");
  near(
    kUpper,
    kMiddle.map((v) => (v === null ? null : v + 2)),
    "kc upper",
  );
  near(
    kLower,
    kMiddle.map((v) => (v === null ? null : v - 2)),
    "kc lower",
  );
  // With the true range the first bar has none: the range starts a bar later.
  assert.equal(got.kcTrue[1][2], null);
  assert.notEqual(got.kcTrue[1][3], null);
});

test("MACD's signal is taken from the line's first value; DMI is the library's", async () => {
  const closes = [1, 2, 4, 3, 5, 7, 6, 8, 9, 11];
  const bars = hlc(closes.map((c) => [c + 0.5, c - 0.5, c]));
  const got = await buildColumns({ macd: "MACD(C, 2, 3, 2)", dmi: "DMI(3)", dmi2: "DMI(3, 2)" }, bars);
  const line = I.ema(closes, 2).map((v, i) => {
    const slow = I.ema(closes, 3)[i];
    return v === null || slow === null ? null : v - slow;
  });
  near(got.macd[0], line, "macd line");
  // The line starts at bar 2; its signal's seed is the mean of bars 2 and 3.
  const signal = [null, null, null, (line[2] + line[3]) / 2];
  for (let i = 4; i < closes.length; i++) signal.push(line[i] * (2 / 3) + signal[i - 1] * (1 / 3));
  near(got.macd[1], signal, "macd signal");
  near(
    got.macd[2],
    line.map((v, i) => (signal[i] === null ? null : v - signal[i])),
    "macd histogram",
  );
  const adx = I.adx(bars, 3, 3);
  assert.deepEqual(got.dmi, [adx.plusDI, adx.minusDI, adx.adx]);
  assert.deepEqual(got.dmi2[2], I.adx(bars, 3, 2).adx);
});

test("the parabolic stop and reverse, worked by hand", async () => {
  const bars = hlc([
    [10, 9, 9.5],
    [11, 10, 10.5],
    [12, 11, 11.5],
    [13, 12, 12.5],
    [12.5, 9.5, 10],
    [11, 9, 9.2],
    [10, 8, 8.5],
  ]);
  const got = await buildColumns({ sar: "SAR(0.1, 0.1, 0.3)", short: "SAR(0.1)" }, bars);
  // Bar 1 turns up (its close is above bar 0's) with the stop at bar 0's low,
  // held at the lows of the two bars before; bar 3 moves it a fifth of the
  // way to the high of 12 (9.6); bar 4 falls through it and turns down at the
  // extreme 13, held there by the highs before, then moves a tenth of the way
  // to the low of 9.5 (12.65, held at 13 by bar 3's high) and two tenths
  // toward 9 (12.2, held at bar 4's high of 12.5).
  near(got.sar, [null, 9, 9, 9.6, 13, 13, 12.5], "sar");
  // Without an increment the start is the step; the ceiling is 0.2.
  near(got.short.slice(0, 4), [null, 9, 9, 9.6], "sar with defaults");
});

test("SuperTrend in the script language's sense: -1 while the trend is up", async () => {
  const bars = hlc([
    [10, 8, 9],
    [11, 9, 10.5],
    [13, 11, 12.8],
    [12, 10, 10.2],
    [10, 8, 8.5],
  ]);
  const got = await buildColumns({ st: "SUPERTREND(1, 1)" }, bars);
  const [line, direction] = got.st;
  // Ranges 2, 2, 2.5, 2.8, 2.2 around the middles 9, 10, 12, 11, 9: the upper
  // band holds at 11 until bar 2 closes above it; the lower band then holds
  // at 9.5 until bar 4 closes below it.
  near(line, [11, 11, 9.5, 9.5, 11.2], "line");
  assert.deepEqual(direction, [1, 1, -1, -1, 1]);
  const lib = I.supertrend(bars, 1, 1);
  assert.deepEqual(
    direction,
    lib.dir.map((d) => -d),
  );
});

test("library calls of the preamble read the bars and the given source", async () => {
  const closes = [3, 5, 4, 6, 8, 7, 9, 10];
  const bars = hlc(closes.map((c) => [c + 1, c - 1.5, c]));
  const got = await buildColumns(
    { cci: "CCI(HLC3, 3)", cciScalar: "CCI(5, 3)", mfi: "MFI(HLC3, 3)", wpr: "WPR(3)", linreg: "LINREG(C, 3, 1)", linreg0: "LINREG(C, 3)" },
    bars,
  );
  const hlc3 = bars.map((b) => (b.h + b.l + b.c) / 3);
  assert.deepEqual(got.cci, I.cci(bars, 3, hlc3));
  assert.deepEqual(got.cciScalar, I.cci(bars, 3, Array(8).fill(5)));
  assert.deepEqual(got.mfi, I.mfi(bars, 3, hlc3));
  assert.deepEqual(got.wpr, I.williamsR(bars, 3));
  assert.deepEqual(got.linreg, I.linreg(closes, 3, 1));
  assert.deepEqual(got.linreg0, I.linreg(closes, 3, 0));
});

test("the one-pass windows match plain loops over a longer run with gaps", async () => {
  // A run with repeats and gaps.
  let seed = 7;
  const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const s = Array.from({ length: 300 }, () => (next() < 0.05 ? null : Math.round(next() * 20)));
  const bars = hlc(s.map((v) => [25, 0, v ?? 10]));
  const text = JSON.stringify(s);
  const got = await buildColumns(
    {
      hi: `HIGHEST(${text}, 7)`,
      lo: `LOWEST(${text}, 7)`,
      hib: `HIGHESTBARS(${text}, 7)`,
      lob: `LOWESTBARS(${text}, 7)`,
      up: `RISING(${text}, 4)`,
      down: `FALLING(${text}, 4)`,
      med: `MEDIAN(${text}, 6)`,
      st: `STOCH(${text}, ${text}, ${text}, 5)`,
    },
    bars,
  );
  const gap = (v) => v === null;
  const windowOf = (i, p) => (i - p + 1 < 0 ? null : s.slice(i - p + 1, i + 1));
  const plain = {
    hi: s.map((_, i) => {
      const w = windowOf(i, 7);
      return !w || w.some(gap) ? null : Math.max(...w);
    }),
    lo: s.map((_, i) => {
      const w = windowOf(i, 7);
      return !w || w.some(gap) ? null : Math.min(...w);
    }),
    hib: s.map((_, i) => {
      const w = windowOf(i, 7);
      return !w || w.some(gap) ? null : w.indexOf(Math.max(...w)) - 6;
    }),
    lob: s.map((_, i) => {
      const w = windowOf(i, 7);
      return !w || w.some(gap) ? null : w.indexOf(Math.min(...w)) - 6;
    }),
    up: s.map((v, i) => {
      const w = i < 4 ? null : s.slice(i - 4, i);
      return !w || gap(v) || w.some(gap) ? null : w.every((x) => v > x) ? 1 : 0;
    }),
    down: s.map((v, i) => {
      const w = i < 4 ? null : s.slice(i - 4, i);
      return !w || gap(v) || w.some(gap) ? null : w.every((x) => v < x) ? 1 : 0;
    }),
    med: s.map((_, i) => {
      const w = windowOf(i, 6);
      if (!w || w.some(gap)) return null;
      const sorted = [...w].sort((a, b) => a - b);
      return (sorted[2] + sorted[3]) / 2;
    }),
    st: s.map((v, i) => {
      const w = windowOf(i, 5);
      if (!w || w.some(gap)) return null;
      const hh = Math.max(...w);
      const ll = Math.min(...w);
      return hh === ll ? 50 : ((v - ll) / (hh - ll)) * 100;
    }),
  };
  for (const name of Object.keys(plain)) assert.deepEqual(got[name], plain[name], name);
});
