// The steppers the bar-by-bar walk advances one bar at a time: on bars
// without gaps each gives exactly what its whole-series twin gives.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as I from "../../web/indicators.js";
import * as R from "../../web/pine-runtime.js";
import { buildColumns, barsOf } from "./pine-fixtures.mjs";

// A run of 120 minutes with rises, falls and flat stretches.
let seed = 11;
const next = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
const closes = [];
for (let i = 0, c = 100; i < 120; i++) {
  c += i % 17 < 3 ? 0 : Math.round((next() - 0.5) * 8);
  closes.push(c);
}
const bars = barsOf(closes.map((c, i) => [i ? closes[i - 1] : c, c + 2 + (i % 3), c - 1 - (i % 2), c, 5 + (i % 7)]));
const cond = closes.map((c, i) => (i % 5 === 0 || c % 3 === 0 ? 1 : 0));

// The stepper's answers, one call per bar.
function stepped(maker, argsAt) {
  const state = maker(bars);
  return bars.map((_, i) => state(i, ...argsAt(i)));
}

const close = (v, eps = 1e-9) => (a, b) => (a === null || b === null ? a === b : Math.abs(a - b) <= eps * Math.max(1, Math.abs(b)));

function same(actual, expected, what, eq = close()) {
  assert.equal(actual.length, expected.length, what);
  actual.forEach((v, i) => assert.ok(eq(v ?? null, expected[i] ?? null), `${what} at ${i}: ${v}, expected ${expected[i]}`));
}

test("each stepper gives its column twin's values on bars without gaps", async () => {
  const n = 14;
  const columns = await buildColumns({ cci: `CCI(C, ${n})`, vwma: `VWMA(C, ${n})`, macd: "MACD(C, 5, 13, 4)", bb: `BB(C, ${n}, 2)`, fixnan: "FIXNAN(C)" }, bars);
  const twins = [
    ["sma", [n], I.sma(closes, n)],
    ["ema", [n], I.ema(closes, n)],
    ["rma", [n], I.smma(closes, n)],
    ["wma", [n], I.wma(closes, n)],
    ["hma", [n], I.hull(closes, n)],
    ["hma", [9], I.hull(closes, 9)],
    ["rsi", [n], I.rsi(closes, n)],
    ["cci", [n], columns.cci],
    ["vwma", [n], columns.vwma],
    ["cum", [], I.cumulative(closes)],
    ["fixnan", [], columns.fixnan],
  ];
  for (const [name, rest, twin] of twins) same(stepped(R.step[name], (i) => [closes[i], ...rest]), twin, `${name} ${rest}`);

  same(stepped(R.step.barssince, (i) => [cond[i]]), R.barssince(cond), "barssince");
  for (const k of [0, 2]) same(stepped(R.step.valuewhen, (i) => [cond[i], closes[i], k]), R.valuewhen(cond, closes, k), `valuewhen ${k}`);

  const macd = stepped(R.step.macd, (i) => [closes[i], 5, 13, 4]);
  columns.macd.forEach((series, k) => same(macd.map((row) => row[k]), series, `macd ${k}`));
  const bb = stepped(R.step.bb, (i) => [closes[i], n, 2]);
  columns.bb.forEach((series, k) => same(bb.map((row) => row[k]), series, `bb ${k}`));
});

test("steppers skip a gap as their column twins do, and keep their length from the first call", () => {
  const values = [1, 2, null, 3, 4, 5];
  const sma = R.step.sma();
  assert.deepEqual(
    values.map((v, i) => sma(i, v, 2)),
    [null, 1.5, null, 2.5, 3.5, 4.5],
  );
  const ema = R.step.ema();
  assert.deepEqual(
    values.map((v, i) => ema(i, v, i < 2 ? 2 : 50)),
    I.ema(values, 2),
  );
  const cum = R.step.cum();
  assert.deepEqual(
    [null, 1, null, 2].map((v, i) => cum(i, v)),
    [null, 1, 1, 3],
  );
  // A length that changes: the mean of the last n values handed.
  const moving = R.step.sma();
  assert.deepEqual(
    [1, 2, 3, 4, 5].map((v, i) => moving(i, v, i < 3 ? 2 : 3)),
    [null, 1.5, 2.5, 3, 4],
  );
  // Calls, not bars: barssince counts the calls made.
  const since = R.step.barssince();
  assert.deepEqual(
    [0, 1, 0, 0].map((c, i) => since(i * 10, c)),
    [null, 0, 1, 2],
  );
});
