// The indicator window's reckoning that needs no page: the pieces of a
// drawing and their current styles, dash names, colours that are the same
// colour, the saved form, and how a refused script is read out.
import { test } from "node:test";
import assert from "node:assert/strict";
import { piecesOf, currentStyle, dashName, sameColour, savedIndicator, refusalLines } from "../../web/indicators/indicatorui.js";
import { CATALOGUE } from "../../web/indicators.js";

test("pieces: lines, dot sets and the band, each keyed as the styles key them and labelled", () => {
  const ind = {
    kind: "sma",
    def: CATALOGUE.sma,
    full: {
      lines: [{ values: [] }, { name: "Slow", values: [] }],
      dots: [{ values: [] }, { name: "Tops", values: [] }],
      band: { upper: [], lower: [] },
    },
  };
  assert.deepEqual(
    piecesOf(ind).map((p) => [p.type, p.key, p.label]),
    [
      ["line", "#0", CATALOGUE.sma.label],
      ["line", "Slow", "Slow"],
      ["dots", "#2", "Marks"],
      ["dots", "Tops", "Tops"],
      ["band", "Band", "Band"],
    ],
  );
  assert.deepEqual(piecesOf({ kind: "x", def: {}, full: null }), []);
});

test("a piece's current style: its own, else the indicator's, else the built one", () => {
  const line = { type: "line", key: "#0", built: { colour: ["#111", "", null], width: 2, dash: [6, 4] } };
  const band = { type: "band", key: "Band", built: { colour: "rgba(1,2,3,0.2)" } };
  const table = [
    [{}, line, { colour: "#111", width: 2, dash: "dashed" }],
    [{ colour: "#abc", width: 3 }, line, { colour: "#abc", width: 3, dash: "dashed" }],
    [{ colour: "#abc", styles: { "#0": { colour: "#def", dash: "dotted" } } }, line, { colour: "#def", width: 2, dash: "dotted" }],
    [{}, { type: "line", key: "#0", built: {} }, { colour: "#7fb0ff", width: 1, dash: "solid" }],
    [{ colour: "#abc" }, band, { colour: "rgba(1,2,3,0.2)", width: 1, dash: "solid" }],
  ];
  for (const [ind, piece, style] of table) assert.deepEqual(currentStyle(ind, piece), style, JSON.stringify(ind));
});

test("dash names: the patterns by exact match, short dashes dotted, long ones dashed", () => {
  const table = [
    [undefined, "solid"],
    [[], "solid"],
    [[6, 4], "dashed"],
    [[2, 3], "dotted"],
    [[3, 9], "dotted"],
    [[4, 1], "dashed"],
    ["6 4", "solid"],
  ];
  for (const [dash, name] of table) assert.equal(dashName(dash), name, JSON.stringify(dash));
});

test("the same colour ignoring case and form", () => {
  const same = [
    ["#E04F5F", "#e04f5f"],
    ["#e04f5f", "rgb(224, 79, 95)"],
    ["#e04f5f", "rgba(224,79,95,0.3)"],
    ["#fff", "#ffffff"],
    ["#e04f5fcc", "#e04f5f"],
  ];
  const different = [
    ["#e04f5f", "#e04f5e"],
    ["#e04f5f", "red"],
    ["", "#000"],
  ];
  for (const [a, b] of same) assert.ok(sameColour(a, b), `${a} ${b}`);
  for (const [a, b] of different) assert.ok(!sameColour(a, b), `${a} ${b}`);
});

test("the saved form keeps kind, values and looks, and no styles as null", () => {
  const ind = { kind: "rsi", def: CATALOGUE.rsi, params: { period: 9 }, colour: "#abc", width: 2, styles: { "#0": { dash: "dotted" } }, full: {}, off: true };
  const saved = savedIndicator(ind);
  assert.deepEqual(saved, { kind: "rsi", params: { period: 9 }, colour: "#abc", width: 2, styles: { "#0": { dash: "dotted" } } });
  saved.params.period = 1;
  saved.styles["#0"].dash = "solid";
  assert.deepEqual([ind.params.period, ind.styles["#0"].dash], [9, "dotted"], "a copy");
  assert.equal(savedIndicator({ kind: "rsi", params: {}, styles: {} }).styles, null);
});

test("a refusal read out: the heading, the reason unless it adds nothing, one line per problem", () => {
  const long = "x".repeat(100);
  const table = [
    [{ ok: false, reason: "not a script this can translate", problems: [{ why: "draws boxes", line: 4, text: "box.new()" }] }, ["This script cannot be translated", "line 4: draws boxes: box.new()"]],
    [{ ok: false, reason: "this script cannot be translated", problems: [] }, ["This script cannot be translated"]],
    [{ ok: false, reason: "never enters a trade", problems: [{ why: "the strategy has no strategy.entry()", line: 0 }] }, ["This script cannot be translated: never enters a trade", "the strategy has no strategy.entry()"]],
    [
      { ok: false, reason: 'gives plot() an argument called "x"', key: 'gives {name}() an argument called "{arg}"', values: { name: "plot", arg: "x" }, problems: [{ why: "y", line: 12, text: long }] },
      ['This script cannot be translated: gives plot() an argument called "x"', `line 12: y: ${"x".repeat(70)}`],
    ],
    [{ ok: false, reason: "boom", problems: undefined }, ["This script cannot be translated: boom"]],
  ];
  for (const [result, lines] of table) assert.deepEqual(refusalLines(result), lines);
});

test("search: an exact name or abbreviation ranks before kinds that merely contain it", async () => {
  const { searchKinds } = await import("../../web/indicators/indicatorui.js");
  const labels = (k) => [CATALOGUE[k]?.label ?? k];
  const order = (a, b) => labels(a)[0].localeCompare(labels(b)[0]);
  const first = (needle) => searchKinds(Object.keys(CATALOGUE), needle, labels, order);
  for (const [needle, top, also] of [
    ["sma", "sma", "lsma"],
    ["ema", "ema", "dema"],
    ["lsma", "lsma", null],
    ["moving average (sma)", "sma", null],
  ]) {
    const found = first(needle);
    assert.equal(found[0], top, needle);
    if (also) assert.ok(found.includes(also), `${needle} still finds ${also}`);
  }
  // A needle no label names exactly keeps plain label order.
  const part = first("average");
  assert.deepEqual(part, [...part].sort(order));
  assert.deepEqual(first("no such thing"), []);
});
