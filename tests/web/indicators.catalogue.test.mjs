// The indicator catalogue: the module's exports, the shelves and their
// order, the built-in kinds and what they draw, the three lookups, the
// check of drawn output, and the Persian rows of every label shown.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as I from "../../web/indicators.js";
import { CATALOGUE, GROUPS, catalogued, defaultsFor, ungrouped } from "../../web/indicators.js";
import { normalSpec } from "../../web/chart/indnormal.js";
import { FA } from "../../web/core/i18n.js";
import { BARS, NO_VOLUME, closesOf, assertSeries } from "./indicator-fixture.mjs";
import { refSma, refEma, refRsi, refStdev, refAtr, chained, mix, nullsOf, highestOf, lowestOf } from "./indicator-refs.mjs";

const C = closesOf(BARS);
const N = BARS.length;

// The names users' modules import; none may go and none may be added.
const EXPORTS = `
  trueRange stdev highest lowest cumulative percentrank correlation linreg sma ema wma smma dema tema hull
  kama vwma alma zlema maRibbon rsi stochastic cci momentum roc williamsR demarker trix aroon ultimate rvi
  awesome accelerator tsi dpo cmo kst coppock ppo connorsRsi balanceOfPower smi elderImpulse obv accumDist
  mfi cmf easeOfMovement klinger pvt volumeOscillator choppiness vortex massIndex relativeVolatility
  chaikinVolatility standardErrorBands percentB bandwidth historicalVolatility
  adx psar supertrend ichimoku alligator fisher vwap anchoredVwap volatilityStop chandelier fractals
  pivotPoints zigzag
  CATALOGUE catalogued defaultsFor GROUPS ungrouped`;

const SHELVES = [
  [
    "trend",
    "Trend and averages",
    "sma ema wma smma dema tema hull kama lsma alma zlema vwma vwap avwap ribbon supertrend ichimoku psar alligator adx aroon trix vortex dpo coppock",
  ],
  [
    "osc",
    "Oscillators",
    "rsi macd ppo stochastic stochrsi smi cci momentum roc williams demarker ultimate rvi osma awesome accelerator bears bulls fisher choppiness tsi cmo kst crsi bop elder",
  ],
  [
    "band",
    "Channels and volatility",
    "bollinger percentb bandwidth envelopes keltner donchian sebands atr stdev histvol rvol chaikinvol massindex volstop chandelier",
  ],
  ["vol", "Volume and money", "volumes volosc obv pvt accumdist mfi cmf force chaikin klinger mfindex eom"],
  ["level", "Levels and patterns", "pivots fractals zigzag"],
];

const words = (text) => text.trim().split(/\s+/);
const OVER_PRICE = new Set(
  words(`sma ema wma smma dema tema hull kama lsma alma zlema vwma vwap avwap ribbon supertrend ichimoku psar
  alligator bollinger envelopes keltner donchian sebands volstop chandelier pivots fractals zigzag`),
);
const NEEDS_VOLUME = new Set(words("vwma vwap avwap volumes volosc obv pvt accumdist mfi cmf force chaikin klinger mfindex eom"));
const SCALES = {
  adx: [0, 100],
  aroon: [0, 100],
  rsi: [0, 100],
  stochastic: [0, 100],
  stochrsi: [0, 100],
  smi: [-100, 100],
  williams: [-100, 0],
  demarker: [0, 1],
  ultimate: [0, 100],
  cmo: [-100, 100],
  crsi: [0, 100],
  bop: [-1, 1],
  elder: [-1.4, 1.4],
  percentb: [-0.2, 1.2],
  rvol: [0, 100],
  mfi: [0, 100],
};

const build = (kind, bars = BARS, params = defaultsFor(kind)) => CATALOGUE[kind].build(bars, params, { point: 1 });
// A drawing's values as a list with null where a row has none: a
// Float64Array's NaN is that row's null.
const asList = (values) => (values instanceof Float64Array ? Array.from(values, (v) => (Number.isNaN(v) ? null : v)) : values);

const lineNamed = (spec, name) => asList(spec.lines.find((l) => l.name === name).values);

// Every per-bar list of a drawing.
function listsOf(spec) {
  const lists = [];
  for (const piece of [...(spec.lines ?? []), ...(spec.dots ?? [])]) {
    lists.push(asList(piece.values));
    if (Array.isArray(piece.colour)) lists.push(piece.colour);
  }
  if (spec.bars) lists.push(asList(spec.bars.values));
  if (spec.band) lists.push(asList(spec.band.upper), asList(spec.band.lower));
  return lists;
}

test("the module exports exactly the library's names", () => {
  assert.deepEqual(Object.keys(I).sort(), words(EXPORTS).sort());
});

test("the five shelves hold every built-in kind once, in order", () => {
  assert.deepEqual(
    GROUPS.map((g) => [g.key, g.label, g.kinds.join(" ")]),
    SHELVES,
  );
  const all = GROUPS.flatMap((g) => g.kinds);
  assert.equal(all.length, 81);
  assert.equal(new Set(all).size, 81);
  assert.deepEqual([...all].sort(), Object.keys(CATALOGUE).sort());
  assert.ok(Object.isFrozen(GROUPS) && GROUPS.every((g) => Object.isFrozen(g) && Object.isFrozen(g.kinds)));
});

test("each definition: its pane, its volume need, its scale and well-formed parameters", () => {
  for (const [kind, def] of Object.entries(CATALOGUE)) {
    assert.equal(typeof def.label, "string", kind);
    assert.equal(def.separate, !OVER_PRICE.has(kind), `${kind} pane`);
    assert.equal(def.needsVolume === true, NEEDS_VOLUME.has(kind), `${kind} needs volume`);
    assert.equal(def.hindsight === true, kind === "zigzag", `${kind} redraws`);
    assert.equal(typeof def.build, "function");
    const keys = def.params.map((p) => p.key);
    assert.equal(new Set(keys).size, keys.length, `${kind} keys`);
    for (const p of def.params) {
      assert.ok(typeof p.label === "string" && p.label, `${kind}.${p.key} label`);
      assert.ok(p.min <= p.value && p.value <= p.max, `${kind}.${p.key} default within its bounds`);
      assert.ok(p.step === undefined || p.step > 0, `${kind}.${p.key} step`);
    }
    assert.deepEqual(build(kind).range, SCALES[kind], `${kind} scale`);
  }
});

test("every built-in builds over the bars into a drawing that is already normal", () => {
  const noVolume = BARS.map(({ v, ...rest }) => rest);
  for (const kind of Object.keys(CATALOGUE)) {
    for (const bars of [BARS, BARS.slice(0, 1), [], noVolume]) {
      const spec = build(kind, bars);
      assert.deepStrictEqual(normalSpec(spec), spec, `${kind} over ${bars.length} bars`);
      const lists = listsOf(spec);
      assert.ok(lists.length > 0, `${kind} draws something`);
      for (const list of lists) assert.equal(list.length, bars.length, `${kind}: a list as long as the bars`);
    }
    // Over the fixture every kind shows something (Connors RSI ranks over
    // 100 bars, more than the fixture has), and nothing that is not a number.
    const values = listsOf(build(kind)).flat();
    if (kind !== "crsi") assert.ok(values.some((v) => v !== null), `${kind} shows a value`);
    assert.ok(
      values.every((v) => v === null || Number.isFinite(v)),
      `${kind} has only numbers and nulls`,
    );
  }
});

test("catalogued, defaultsFor and ungrouped", () => {
  assert.equal(catalogued("rsi"), CATALOGUE.rsi);
  for (const kind of ["constructor", "toString", "__proto__", 42, null, undefined, ["rsi"]]) {
    assert.equal(catalogued(kind), null, String(kind));
  }

  assert.deepEqual(Object.entries(defaultsFor("macd")), [
    ["fast", 12],
    ["slow", 26],
    ["signal", 9],
  ]);
  assert.deepEqual(defaultsFor("vwap"), {});
  const mine = defaultsFor("rsi");
  mine.period = 2;
  assert.equal(defaultsFor("rsi").period, 14, "a new object each time");

  assert.deepEqual(ungrouped(CATALOGUE), []);
  const builtIn = CATALOGUE.rsi;
  try {
    CATALOGUE.mine = { label: "Mine", separate: true, params: [], build: () => ({}) };
    CATALOGUE.rsi = { ...builtIn, label: "My RSI" };
    assert.deepEqual(ungrouped(CATALOGUE), ["mine"], "a replaced built-in keeps its shelf");
    assert.deepEqual(ungrouped({ a: 1, sma: 2, b: 3 }), ["a", "b"]);
  } finally {
    delete CATALOGUE.mine;
    CATALOGUE.rsi = builtIn;
  }
});

test("ribbon: the count to the nearest whole number, lines named by their length", () => {
  const spec = build("ribbon", BARS, { start: 20, step: 20, count: 6.4 });
  assert.deepEqual(
    spec.lines.map((l) => l.name),
    ["20", "40", "60", "80", "100", "120"],
  );
  assert.ok(spec.lines.every((l) => l.width === 1));
  assert.deepEqual(
    spec.lines.map((l) => l.colour),
    CATALOGUE.ribbon.swatches,
  );
  spec.lines.forEach((l, k) => assertSeries(assert, l.values, refEma(C, 20 + 20 * k), l.name));
  assert.equal(build("ribbon", BARS, { start: 5, step: 3, count: 7.6 }).lines[7].colour, CATALOGUE.ribbon.swatches[1], "colours cycle");
  assert.deepEqual(
    build("alligator").lines.map((l) => l.colour),
    CATALOGUE.alligator.swatches,
  );
  for (const [kind, def] of Object.entries(CATALOGUE)) {
    const spec = build(kind);
    if (spec.lines || spec.dots) assert.ok(def.swatches?.length > 0, `${kind} has swatches`);
  }
});

test("builds that compute beyond one library call match their references", () => {
  // MACD and OsMA.
  const line = mix((a, b) => a - b, refEma(C, 12), refEma(C, 26));
  const signal = chained(line, refEma, 9);
  const hist = mix((a, b) => a - b, line, signal);
  const macd = build("macd");
  assertSeries(assert, lineNamed(macd, "MACD"), line, "MACD");
  assertSeries(assert, lineNamed(macd, "Signal"), signal, "signal");
  assertSeries(assert, asList(macd.bars.values), hist, "histogram");
  assertSeries(assert, asList(build("osma").bars.values), hist, "osma");

  // Stochastic RSI: 14 RSI values, then 3 for the smoothing: index 29.
  const r = refRsi(C, 14);
  const raw = r.map((_, i) => {
    const w = r.slice(i - 13, i + 1);
    if (i < 13 || w.includes(null)) return null;
    const [lo, hi] = [Math.min(...w), Math.max(...w)];
    return hi === lo ? 50 : ((r[i] - lo) / (hi - lo)) * 100;
  });
  const stochrsi = build("stochrsi").lines[0].values;
  assertSeries(assert, stochrsi, chained(raw, refSma, 3), "stochrsi");
  assert.equal(stochrsi.findIndex((v) => v !== null), 29);

  // Bollinger bands, envelopes, Keltner and Donchian channels.
  const mid = refSma(C, 20);
  const dev = refStdev(C, 20);
  const bb = build("bollinger");
  assertSeries(assert, lineNamed(bb, "Upper"), mix((m, d) => m + 2 * d, mid, dev), "upper");
  assertSeries(assert, lineNamed(bb, "Middle"), mid, "middle");
  assertSeries(assert, bb.band.lower, mix((m, d) => m - 2 * d, mid, dev), "band lower");
  const env = build("envelopes");
  assert.deepEqual(
    env.lines.map((l) => l.name),
    ["Upper", "Lower"],
  );
  assertSeries(assert, lineNamed(env, "Upper"), mix((m) => m * 1.005, mid), "envelope");
  const atr = refAtr(BARS, 20);
  const kc = build("keltner");
  assertSeries(assert, lineNamed(kc, "Lower"), mix((m, a) => m - 2 * a, refEma(C, 20), atr), "keltner");
  const dc = build("donchian", BARS, { period: 3 });
  assertSeries(
    assert,
    lineNamed(dc, "Middle"),
    BARS.map((_, i) => (i < 2 ? null : (highestOf(BARS, i, 3) + lowestOf(BARS, i, 3)) / 2)),
    "donchian",
  );
  assertSeries(assert, build("atr").lines[0].values, refAtr(BARS, 14), "atr");
  assertSeries(assert, build("stdev").lines[0].values, dev, "stdev");

  // Bears and bulls power, force, Chaikin oscillator, market facilitation.
  const e13 = refEma(C, 13);
  assertSeries(assert, build("bears").bars.values, mix((e, l) => l - e, e13, BARS.map((b) => b.l)), "bears");
  assertSeries(assert, build("bulls").bars.values, mix((e, h) => h - e, e13, BARS.map((b) => b.h)), "bulls");
  const force = BARS.map((b, i) => (i === 0 ? 0 : (b.c - BARS[i - 1].c) * b.v));
  assertSeries(assert, build("force").lines[0].values, refEma(force, 13), "force");
  const ad = I.accumDist(BARS);
  assertSeries(assert, build("chaikin").lines[0].values, mix((a, b) => a - b, refEma(ad, 3), refEma(ad, 10)), "chaikin");
  const mf = build("mfindex").bars.values;
  assertSeries(assert, mf, BARS.map((b) => (b.v === 0 ? null : (b.h - b.l) / b.v)), "mfindex");
  assert.equal(mf[NO_VOLUME[0]], null);
  assert.deepEqual(
    build("volumes").bars.values,
    BARS.map((b) => b.v),
  );

  // SuperTrend split by direction; pivots over days x 86400 s; KST's fixed smoothings.
  const st = I.supertrend(BARS, 10, 3);
  const split = build("supertrend");
  assert.deepEqual(lineNamed(split, "Rising"), st.line.map((v, i) => (st.dir[i] === 1 ? v : null)));
  assert.deepEqual(lineNamed(split, "Falling"), st.line.map((v, i) => (st.dir[i] === -1 ? v : null)));
  assert.deepEqual(lineNamed(build("pivots", BARS, { days: 2 }), "Pivot"), I.pivotPoints(BARS, 172800).p);
  assert.deepEqual(build("kst").lines[0].values, I.kst(BARS, 10, 15, 20, 30, 10, 10, 10, 15, 9).line);
  assert.deepEqual(build("smi").lines[0].values, I.smi(BARS, 10, 3, 3, 3).line);
  assert.deepEqual(build("vwma").lines[0].values, I.vwma(C, BARS.map((b) => b.v), 20));
  assertSeries(assert, build("vwma", BARS.map(({ v, ...b }) => b)).lines[0].values, nullsOf(N), "missing volume counts 0");
});

test("the drawing check drops what is malformed and refuses a result that is not an object", () => {
  for (const result of [null, undefined, 42, "lines", true, [], [{ values: [] }]]) {
    assert.throws(() => normalSpec(result), { message: "no drawing given" }, String(result));
  }
  const v = [1, null, 3];
  const typed = Float64Array.of(1, NaN, 3);
  const cases = [
    [{}, {}],
    [{ lines: { values: v }, dots: "x", levels: 5 }, {}],
    [{ lines: [{ values: v }, { values: "x" }, null, { colour: "red" }, [v]] }, { lines: [{ values: v }] }],
    [{ lines: [{ values: v, dash: "dotted" }] }, { lines: [{ values: v, dash: [] }] }],
    [{ lines: [{ values: v, dash: null }] }, { lines: [{ values: v, dash: [] }] }],
    [{ lines: [{ values: v, dash: [4, 2] }] }, { lines: [{ values: v, dash: [4, 2] }] }],
    [{ lines: [{ values: v, dash: undefined }] }, { lines: [{ values: v, dash: undefined }] }],
    [{ dots: [{ values: v, size: 2 }, { size: 2 }] }, { dots: [{ values: v, size: 2 }] }],
    [{ levels: [{ value: 1 }, 5, null, "x", [2]] }, { levels: [{ value: 1 }] }],
    [{ bars: { values: v } }, { bars: { values: v } }],
    [{ bars: v }, {}],
    [{ bars: {} }, {}],
    [{ lines: [{ values: v }], band: { upper: v } }, { lines: [{ values: v }] }],
    [{ band: { upper: v, lower: "x" } }, {}],
    [{ band: { upper: v, lower: v, name: "Cloud" } }, { band: { upper: v, lower: v, name: "Cloud" } }],
    [{ lines: [{ values: typed }], bars: { values: typed }, band: { upper: typed, lower: v } }, { lines: [{ values: typed }], bars: { values: typed }, band: { upper: typed, lower: v } }],
    [{ lines: [{ values: new Int32Array(3) }], bars: { values: new Float32Array(3) } }, { lines: [] }],
    [{ range: [0, 100] }, { range: [0, 100] }],
    [{ range: "as it is" }, { range: "as it is" }],
  ];
  for (const [given, want] of cases) assert.deepStrictEqual(normalSpec(given), want, JSON.stringify(given));

  // The build's own objects are left as they were.
  const given = { lines: [{ values: v, dash: "dotted" }] };
  normalSpec(given);
  assert.equal(given.lines[0].dash, "dotted");
});

test("every shelf, kind and setting label has its Persian row", () => {
  const labels = new Set(GROUPS.map((g) => g.label));
  for (const def of Object.values(CATALOGUE)) {
    labels.add(def.label);
    for (const p of def.params) labels.add(p.label);
  }
  labels.add("no drawing given");
  const without = [...labels].filter((text) => !Object.prototype.hasOwnProperty.call(FA, text));
  assert.deepEqual(without, []);
});
