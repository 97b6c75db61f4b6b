// Indicators on a chart made without a canvas: the build cache and its key,
// the checked drawing, the cut to the shown rows, the user's styles, the
// piece keys they go by, the legend's swatches and the split into overlays
// and panes.
import { test, afterEach } from "node:test";
import assert from "node:assert/strict";
import { Chart, indicatorKey, buildIndicator, forgetBuild, shownSpec, restyledSpec, indicatorSwatches, paneLabel } from "../../web/chart/chart.js";
import { pieceKeys } from "../../web/chart/indnormal.js";
import { CATALOGUE, defaultsFor } from "../../web/indicators.js";
import { setCut } from "../../web/core/replay.js";

const rows = (n, v = 5) =>
  Array.from({ length: n }, (_, i) => ({ t: 1717977600 + i * 900, o: 100 + i, h: 104 + i, l: 97 + i, c: 101 + i, v }));

// A definition counting its builds, drawing what `draw` gives.
function counting(draw, extra = {}) {
  const def = {
    label: "Counted",
    params: [
      { key: "a", label: "A", value: 3 },
      { key: "b", label: "B", value: 7 },
    ],
    builds: 0,
    build(bars, params, env) {
      def.builds++;
      return draw(bars, params, env);
    },
    ...extra,
  };
  return def;
}

afterEach(() => setCut(""));

test("piece keys: by name, else by place, an unnamed dot set counted after the lines", () => {
  const spec = { lines: [{ name: "fast", values: [] }, { values: [] }], dots: [{ values: [] }, { name: "marks", values: [] }], band: { upper: [], lower: [] } };
  assert.deepEqual(pieceKeys(spec), { lines: ["fast", "#1"], dots: ["#2", "marks"], band: "Band" });
  assert.deepEqual(pieceKeys({ dots: [{ values: [] }], band: { name: "Cloud", upper: [], lower: [] } }), { lines: [], dots: ["#0"], band: "Cloud" });
  assert.deepEqual(pieceKeys({}), { lines: [], dots: [], band: null });
});

test("the build key: kind, the clock's cut of days, parameters in the definition's order, the rows' ends and the step", () => {
  const def = counting(() => ({}));
  const ind = { kind: "k", def, params: { b: 7, a: 3 } };
  const base = rows(10);
  const key = indicatorKey(ind, base, 0.00001);
  assert.equal(indicatorKey({ ...ind, params: { a: 3, b: 7 } }, base, 0.00001), key, "the object's own order does not count");
  const changed = [
    ["another kind", indicatorKey({ ...ind, kind: "j" }, base, 0.00001)],
    ["another value", indicatorKey({ ...ind, params: { a: 4, b: 7 } }, base, 0.00001)],
    ["one row more", indicatorKey(ind, rows(11), 0.00001)],
    ["another first time", indicatorKey(ind, base.map((r, i) => (i === 0 ? { ...r, t: r.t - 60 } : r)), 0.00001)],
    ["the last close moved", indicatorKey(ind, base.map((r, i) => (i === 9 ? { ...r, c: r.c + 1 } : r)), 0.00001)],
    ["the last volume grew", indicatorKey(ind, base.map((r, i) => (i === 9 ? { ...r, v: 6 } : r)), 0.00001)],
    ["another step", indicatorKey(ind, base, 0.01)],
  ];
  for (const [what, other] of changed) assert.notEqual(other, key, what);
  // A middle row is not part of the key.
  assert.equal(indicatorKey(ind, base.map((r, i) => (i === 4 ? { ...r, c: 0 } : r)), 0.00001), key);
  setCut("120:eu");
  assert.notEqual(indicatorKey(ind, base, 0.00001), key, "a D1 cut rule");
});

test("a build is made once per key, failed or not; the drawing is checked and knows its pane", (t) => {
  const errors = t.mock.method(console, "error", () => {});
  const def = counting((bars) => ({ lines: [{ values: bars.map((b) => b.c), dash: "x" }, { colour: "#fff" }], band: { upper: [] } }), { separate: 1 });
  const ind = { kind: "k", def, params: { a: 3, b: 7 } };
  const bars = rows(5);
  const full = buildIndicator(ind, bars, 1);
  assert.deepEqual(full, { lines: [{ values: [101, 102, 103, 104, 105], dash: [] }], separate: true });
  assert.equal(buildIndicator(ind, bars, 1), full);
  assert.equal(def.builds, 1);
  forgetBuild(ind);
  buildIndicator(ind, bars, 1);
  assert.equal(def.builds, 2, "forgotten, it is built again");

  for (const draw of [() => 42, () => null, () => { throw new Error("broken"); }]) {
    const failing = { kind: "bad", def: counting(draw), params: {} };
    assert.equal(buildIndicator(failing, bars, 1), null);
    assert.equal(buildIndicator(failing, bars, 1), null);
    assert.equal(failing.def.builds, 1, "a failure is kept until the key changes");
    assert.equal(failing.full, null);
  }
  assert.equal(errors.mock.callCount(), 3);
  assert.deepEqual(errors.mock.calls.map((c) => c.arguments.slice(0, 2)), [["indicator failed", "bad"], ["indicator failed", "bad"], ["indicator failed", "bad"]]);
  assert.equal(errors.mock.calls[0].arguments[2].message, "no drawing given");
  assert.equal(errors.mock.calls[2].arguments[2].message, "broken");
});

test("the cut to the shown rows takes every list along the rows, and nothing else", () => {
  const n = 10;
  const seq = (k) => Array.from({ length: n }, (_, i) => i * k);
  const spec = {
    lines: [{ values: seq(1), colour: seq(2).map(String), width: 2 }, { values: Float64Array.from(seq(3)), colour: "#abc" }],
    dots: [{ values: seq(4), colour: seq(5).map(String), size: 3 }],
    bars: { values: seq(6) },
    band: { upper: seq(7), lower: seq(8), colour: "red" },
    levels: [{ value: 1 }],
    range: [0, 100],
    separate: true,
  };
  const cut = shownSpec(spec, 7, 10);
  assert.deepEqual(cut.lines, [{ values: [7, 8, 9], colour: ["14", "16", "18"], width: 2 }, { values: Float64Array.of(21, 24, 27), colour: "#abc" }]);
  assert.deepEqual(cut.dots, [{ values: [28, 32, 36], colour: ["35", "40", "45"], size: 3 }]);
  assert.deepEqual(cut.bars, { values: [42, 48, 54] });
  assert.deepEqual(cut.band, { upper: [49, 56, 63], lower: [56, 64, 72], colour: "red" });
  assert.deepEqual([cut.levels, cut.range, cut.separate], [spec.levels, spec.range, true]);
  assert.equal(spec.lines[0].values.length, n, "the full drawing is left as it was");
});

test("the user's styles: a piece's own, else the indicator's colour and width, else the built ones; dashes by name", () => {
  const spec = {
    lines: [{ name: "fast", values: [1], colour: "#111", width: 3, dash: [1, 1] }, { values: [2], colour: "#222" }],
    dots: [{ values: [3], colour: ["#333"] }],
    band: { upper: [1], lower: [0], colour: "rgba(1,2,3,0.1)" },
  };
  const table = [
    [{}, ["#111", 3, [1, 1]], ["#222", undefined, undefined], ["#333"], "rgba(1,2,3,0.1)"],
    [{ colour: "#f00", width: 2 }, ["#f00", 2, [1, 1]], ["#f00", 2, undefined], "#f00", "rgba(1,2,3,0.1)"],
    [
      { colour: "#f00", styles: { fast: { dash: "dotted", width: 1 }, "#1": { colour: "#0f0", dash: "solid" }, "#2": { colour: "#00f" }, Band: { colour: "#0ff" } } },
      ["#f00", 1, [2, 3]],
      ["#0f0", undefined, []],
      "#00f",
      "#0ff",
    ],
    [{ styles: { fast: { dash: "wavy" } } }, ["#111", 3, [1, 1]], ["#222", undefined, undefined], ["#333"], "rgba(1,2,3,0.1)"],
  ];
  for (const [ind, first, second, dots, band] of table) {
    const out = restyledSpec(spec, ind);
    const lineOf = (l) => [l.colour, l.width, l.dash];
    assert.deepEqual([lineOf(out.lines[0]), lineOf(out.lines[1]), out.dots[0].colour, out.band.colour], [first, second, dots, band], JSON.stringify(ind));
  }
  assert.equal(restyledSpec({ band: { name: "Cloud", upper: [], lower: [] } }, { styles: { Cloud: { colour: "#123" } } }).band.colour, "#123");
});

test("swatches: the drawn colours after styles, once each, else the definition's, else the indicator's, else the default", () => {
  const full = { lines: [{ values: [], colour: "#111" }, { values: [], colour: ["#222", "", null] }, { values: [], colour: "#111" }], dots: [{ values: [], colour: "#333" }] };
  assert.deepEqual(indicatorSwatches({ full, def: {} }), ["#111", "#222", "#333"]);
  assert.deepEqual(indicatorSwatches({ full, def: {}, styles: { "#0": { colour: "#999" } } }), ["#999", "#222", "#111", "#333"]);
  assert.deepEqual(indicatorSwatches({ full, def: {}, colour: "#abc" }), ["#abc"]);
  assert.deepEqual(indicatorSwatches({ full: null, def: { swatches: ["#1", "#2"] }, colour: "#abc" }), ["#1", "#2"]);
  assert.deepEqual(indicatorSwatches({ full: { lines: [] }, def: {}, colour: "#abc" }), ["#abc"]);
  assert.deepEqual(indicatorSwatches({ full: null, def: {} }), ["#7fb0ff"]);
});

test("a pane's label: the label, two spaces and the values kept in order", () => {
  assert.equal(paneLabel({ kind: "macd", def: CATALOGUE.macd, params: defaultsFor("macd") }), "MACD  \u206812, 26, 9\u2069");
  assert.equal(paneLabel({ kind: "vwap", def: CATALOGUE.vwap, params: {} }), CATALOGUE.vwap.label);
});

test("the chart: overlays and panes split, switched-off ones built and not drawn, volume ones over rows without volume", () => {
  const c = new Chart(null);
  c.setData(rows(300, 0));
  c.count = 100;
  const overlay = { kind: "sma", def: CATALOGUE.sma, params: defaultsFor("sma") };
  const pane = { kind: "rsi", def: CATALOGUE.rsi, params: defaultsFor("rsi") };
  const volumeOverlay = { kind: "vwma", def: CATALOGUE.vwma, params: defaultsFor("vwma") };
  const volumePane = { kind: "obv", def: CATALOGUE.obv, params: defaultsFor("obv") };
  const off = { kind: "ema", def: CATALOGUE.ema, params: defaultsFor("ema"), off: true };
  assert.ok(CATALOGUE.vwma.needsVolume && !CATALOGUE.vwma.separate && CATALOGUE.obv.needsVolume && CATALOGUE.obv.separate);
  c.indicators = [overlay, pane, volumeOverlay, volumePane, off];
  const shown = c.shownWindow();
  assert.deepEqual(shown, { first: 200, end: 300 });
  const built = c._buildIndicators(shown, false);
  assert.equal(built.overlays.length, 1, "the volume overlay is left out, the switched-off one is not drawn");
  assert.equal(built.overlays[0].lines[0].values.length, 100);
  assert.deepEqual(built.overlays[0].lines[0].values, overlay.full.lines[0].values.slice(200));
  assert.deepEqual(built.separate.map((s) => [s.label.split("  ")[0], s.noVolume]), [["RSI", false], [CATALOGUE.obv.label, true]]);
  assert.ok(off.full, "a switched-off indicator is still built");
  // The overlay's values take part in the main scale.
  const L = c.layout(800, 500, built.separate, built.overlays);
  assert.equal(L.panes.length, 3);
  const values = built.overlays[0].lines[0].values.filter(Number.isFinite);
  assert.ok(L.main.lo <= Math.min(...values) && L.main.hi >= Math.max(...values));

  const withVolume = c._buildIndicators(shown, true);
  assert.equal(withVolume.overlays.length, 2);
  assert.deepEqual(withVolume.separate.map((s) => s.noVolume), [false, false]);
});

test("the chart builds again when the D1 cut rule changes, and not for a redraw", () => {
  const c = new Chart(null);
  c.setData(rows(50));
  const def = counting((bars) => ({ lines: [{ values: bars.map((b) => b.c) }] }));
  c.indicators = [{ kind: "k", def, params: { a: 3, b: 7 } }];
  c._buildIndicators(c.shownWindow(), true);
  c._buildIndicators(c.shownWindow(), true);
  assert.equal(def.builds, 1);
  setCut("-300:us");
  c._buildIndicators(c.shownWindow(), true);
  assert.equal(def.builds, 2);
  c.setData(rows(51));
  c._buildIndicators(c.shownWindow(), true);
  assert.equal(def.builds, 3, "a new row");
});

test("the user's build failing leaves the other indicators drawn", (t) => {
  t.mock.method(console, "error", () => {});
  const c = new Chart(null);
  c.setData(rows(40));
  const broken = { kind: "x", def: counting(() => { throw new Error("no"); }), params: {} };
  c.indicators = [broken, { kind: "sma", def: CATALOGUE.sma, params: defaultsFor("sma") }];
  const built = c._buildIndicators(c.shownWindow(), true);
  assert.equal(built.overlays.length, 1);
  assert.equal(broken.full, null);
});
