// Scripts written for these tests, each converted, passed through the gate,
// imported and built on a small run of hour bars (point 0.00001), with the
// series and signals worked out by hand.
import { test } from "node:test";
import assert from "node:assert/strict";
import { CORPUS, built, near } from "./pine-scripts.mjs";
import { BARS as WAVES, closesOf } from "./indicator-fixture.mjs";
import * as I from "../../web/indicators.js";

const SMA2_CLOSES = [null, 110020, 110020, 110030, 110035, 110022.5];

test("a line and a level over the price", async () => {
  const { result, drawn } = await built(CORPUS.line);
  assert.deepEqual(result.params, [{ key: "len", label: "Length", value: 3, min: 1, max: 1e9, step: 1 }]);
  assert.equal(result.overlay, true);
  assert.equal(result.kind, "indicator");
  near(drawn.lines[0].values, [null, null, 330050 / 3, 110030, 330080 / 3, 330095 / 3], "average");
  assert.equal(drawn.lines[0].colour, "#59a5ff");
  // 1.1002 in points, on both the level and the comparison.
  assert.deepEqual(drawn.levels, [{ value: 110020, colour: "#8a93a5" }]);
  near(drawn.lines[1].values, [null, 110040, null, 110060, null, 110030], "highs above the level");
});

test("an oscillator with its levels as written", async () => {
  const { result, drawn } = await built(CORPUS.oscillator);
  assert.equal(result.overlay, false);
  near(drawn.lines[0].values, [null, null, 50, 250 / 3, 125 / 3, 50], "rsi");
  assert.deepEqual(
    drawn.levels.map((l) => l.value),
    [70, 30],
  );
});

test("a counter and a kept state machine, walked a bar at a time", async () => {
  const { result, drawn } = await built(CORPUS.machine);
  assert.match(result.code, /Walked a bar at a time/);
  assert.deepEqual(drawn.lines[0].values, [1, 2, 3, 4, 5, 6]);
  assert.deepEqual(drawn.lines[1].values, [1, 1, 0, 1, 0, 1]);
});

test("a call that remembers under an if and in a ?: counts only the bars its branch is taken", async () => {
  const { drawn } = await built(CORPUS.branches);
  near(drawn.lines[0].values, [null, 110020, 0, 110040, 0, 110037.5], "under an if");
  near(drawn.lines[1].values, [null, 110020, null, 110040, null, 110037.5], "in a ?:");
});

test("a loop over earlier closes", async () => {
  const { drawn } = await built(CORPUS.loop);
  near(drawn.lines[0].values, [null, null, 330050 / 3, 110030, 330080 / 3, 330095 / 3], "loop average");
});

test("a function called twice keeps two averages", async () => {
  const { drawn } = await built(CORPUS.twice);
  near(drawn.lines[0].values, [null, 15, 0, 10, 5, -12.5], "difference of averages");
});

test("a higher timeframe is worked out again over its own bars and read once its bucket closes", async () => {
  const { drawn } = await built(CORPUS.higher);
  near(drawn.lines[0].values, [null, null, null, 110040, 110040, 110037.5], "two hours");
  near(drawn.lines[1].values, [null, null, null, 110050, 110050, 110050], "four hours");
});

test("a version 4 script with its bare names", async () => {
  const { result, drawn } = await built(CORPUS.old);
  assert.deepEqual(result.params, [{ key: "length", label: "length", value: 2, min: 1, max: 1e9, step: 1 }]);
  near(drawn.lines[0].values, SMA2_CLOSES, "average");
  assert.equal(drawn.lines[0].colour, "#e04f5f");
  assert.deepEqual(drawn.levels, [{ value: 110030, colour: "#3a4356" }]);
});

test("a strategy with entries, an exit and a close", async () => {
  const { result, signals, module } = await built(CORPUS.strategy);
  assert.equal(result.kind, "strategy");
  assert.deepEqual([result.entries, result.exits, result.closes], [2, 1, 1]);
  assert.deepEqual(result.settings, { capital: 1000, qty: null, qtyType: "", pyramiding: 0, commission: 0, slippage: 0 });
  assert.deepEqual(result.ignored, ["initial_capital"]);
  assert.deepEqual(module.INDICATORS, {});
  assert.equal(module.STRATEGY.key, result.key);
  const [long, short] = signals.entries;
  assert.deepEqual([long.id, long.dir, short.id, short.dir], ["L", 1, "S", -1]);
  assert.deepEqual(long.when, [null, 1, 0, 1, 0, 1]);
  assert.deepEqual(short.when, [null, 0, 1, 0, 1, 0]);
  assert.deepEqual(signals.exits, [{ id: "X", from: "L", dir: 1, when: 1, loss: 300, profit: 600 }]);
  assert.equal(signals.closes.length, 1);
  assert.deepEqual([signals.closes[0].id, signals.closes[0].dir], ["L", 1]);
  assert.deepEqual(signals.closes[0].when, [0, 0, 1, 0, 1, 0]);
  assert.deepEqual(signals.lines, []);
});

test("the scripts that need no walk give the same numbers when walked", async () => {
  for (const name of ["line", "oscillator", "loop", "twice", "higher", "old", "strategy"]) {
    const column = await built(CORPUS[name]);
    assert.doesNotMatch(column.result.code, /Walked a bar at a time/, name);
    const walked = await built(CORPUS[name], { opts: { walk: true } });
    const drawnOf = (b) => b.drawn ?? b.signals;
    const plainOf = (x) => JSON.parse(JSON.stringify(x));
    assert.deepEqual(plainOf(drawnOf(walked)), plainOf(drawnOf(column)), name);
  }
});

test("an EMA and a Wilder RSI written bar by bar give the library's, worked out on plain numbers", async () => {
  // The waves hold a flat run, where the drops' average is 0 and the RSI 100.
  const closes = closesOf(WAVES);
  const cases = [
    ["walkedEma", I.ema(closes, 5)],
    ["walkedRsi", I.rsi(closes, 5)],
  ];
  for (const [name, expected] of cases) {
    const { result, drawn } = await built(CORPUS[name], { bars: WAVES });
    assert.match(result.code, /Walked a bar at a time/, name);
    const loop = result.code.slice(result.code.indexOf("const walkBars"));
    assert.doesNotMatch(loop, /one\.(?:add|mul|div|bool|isna)\(|R\.back\(|R\.at\(/, `${name}: the loop's arithmetic is plain`);
    assert.ok(Array.isArray(drawn.lines[0].values), name);
    near(drawn.lines[0].values, expected, name);
  }
});
