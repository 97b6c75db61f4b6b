// The runtime translated scripts run on: its export list (saved modules call
// it forever), the operators' gap, truth and rounding rules, the history
// reads, kept names, loop budgets and their time limit, higher timeframes,
// marks and the walk's plumbing.
import { test } from "node:test";
import assert from "node:assert/strict";
import * as R from "../../web/pine-runtime.js";
import { setCut } from "../../web/core/timeframes.js";
import { inPersian } from "./lang-fixture.mjs";

const EXPORTS = [
  "lift",
  "add",
  "sub",
  "mul",
  "div",
  "mod",
  "neg",
  "abs",
  "floor",
  "ceil",
  "sign",
  "sqrt",
  "pow",
  "log",
  "exp",
  "halfAway",
  "round",
  "max",
  "min",
  "gt",
  "lt",
  "ge",
  "le",
  "eq",
  "ne",
  "and",
  "or",
  "not",
  "iff",
  "points",
  "prev",
  "shift",
  "change",
  "mom",
  "spread",
  "crossover",
  "crossunder",
  "cross",
  "sum",
  "barssince",
  "valuewhen",
  "pivothigh",
  "pivotlow",
  "timeframeSeconds",
  "higher",
  "marks",
  "first",
  "assign",
  "carry",
  "budget",
  "walkBudget",
  "plan",
  "steps",
  "charge",
  "perPoint",
  "one",
  "at",
  "back",
  "site",
  "memory",
  "tail",
  "step",
  "num",
];

const ONE = [
  "add",
  "sub",
  "mul",
  "div",
  "mod",
  "neg",
  "gt",
  "lt",
  "ge",
  "le",
  "eq",
  "ne",
  "and",
  "or",
  "not",
  "iff",
  "bool",
  "abs",
  "sqrt",
  "log",
  "exp",
  "pow",
  "floor",
  "ceil",
  "sign",
  "trunc",
  "round",
  "max",
  "min",
  "avg",
  "nz",
  "isna",
  "same",
  "points",
];

const STEPPERS = ["sma", "ema", "rma", "wma", "hma", "rsi", "cci", "vwma", "cum", "barssince", "valuewhen", "fixnan", "macd", "bb"];

test("the runtime exports exactly the names saved modules call", () => {
  assert.deepEqual(Object.keys(R).sort(), [...EXPORTS].sort());
  assert.deepEqual(Object.keys(R.one).sort(), [...ONE].sort());
  assert.deepEqual(Object.keys(R.step).sort(), [...STEPPERS].sort());
});

test("the loop's number forms give what the one-value forms give, NaN for a gap", () => {
  const values = [null, NaN, 0, -2.5, 3, 1e308];
  const back = (v) => R.num.nullOf(v);
  const pairs = [
    ["div", "div"],
    ["mod", "mod"],
    ["gt", "gt"],
    ["lt", "lt"],
    ["ge", "ge"],
    ["le", "le"],
    ["eq", "eq"],
    ["neValue", "ne"],
    ["pow", "pow"],
    ["nz", "nz"],
  ];
  for (const [n, o] of pairs) {
    for (const a of values) {
      for (const b of values) {
        assert.equal(back(R.num[n](R.num.of(a), R.num.of(b))), back(R.one[o](a, b)), `${n}(${a}, ${b})`);
      }
    }
  }
  for (const f of ["sqrt", "log", "exp", "abs", "floor", "ceil", "sign", "trunc"]) {
    for (const a of values) assert.equal(back(R.num[f](R.num.of(a))), back(R.one[f](a)), `${f}(${a})`);
  }
  for (const a of values) {
    assert.equal(R.num.truth(R.num.of(a)), R.one.bool(a) === 1, `truth(${a})`);
    assert.equal(R.num.isna(R.num.of(a)), R.one.isna(a) === 1, `isna(${a})`);
    for (const b of values) assert.equal(R.num.ne(R.num.of(a), R.num.of(b)), R.one.bool(R.one.ne(a, b)) === 1, `ne(${a}, ${b})`);
  }
  const kept = Float64Array.from([1, NaN, 3]);
  assert.deepEqual([R.num.back(kept, 2, 1, 9), R.num.back(kept, 2, 0, 9), R.num.back(kept, 2, 3, 9), R.num.back(kept, 2, NaN, 9), R.num.back(kept, 2, 1.6, 9)], [NaN, 9, NaN, NaN, 1]);
  assert.deepEqual(R.num.plain(kept), [1, null, 3]);
  assert.deepEqual([R.num.at([1, null], 1), R.num.at(4, 7), R.num.at(null, 0)], [NaN, 4, NaN]);
});

test("operators over numbers and series, with the gap, truth and rounding rules", () => {
  const cases = [
    // [what, got, expected]
    ["add numbers", R.add(1, 2), 3],
    ["add series and number", R.add([1, null, NaN, 4], 1), [2, null, null, 5]],
    ["sub to the longest", R.sub([5, 5, 5], [1, 2]), [4, 3, null]],
    ["mul", R.mul([2, undefined], 3), [6, null]],
    ["div by 0", R.div([4, 4], [2, 0]), [2, null]],
    ["mod by 0", R.mod([7, 7, -7], [3, 0, 3]), [1, null, -1]],
    ["neg", R.neg([1, null]), [-1, null]],
    ["abs floor ceil sign", [R.abs(-2), R.floor(2.7), R.ceil(2.1), R.sign(-3)], [2, 2, 3, -1]],
    ["sqrt of a negative", R.sqrt([4, -1]), [2, null]],
    ["log of 0", R.log([Math.E, 0]), [1, null]],
    ["exp overflow", R.exp([0, 1000]), [1, null]],
    ["pow", R.pow([2, 0], [3, -1]), [8, null]],
    ["halfAway", R.halfAway([2.5, -2.5, 0.4, -0.6]), [3, -3, 0, -1]],
    ["round", [R.round(2.5), R.round(-2.5)], [3, -3]],
    ["round to digits follows the floating product", R.round(1.005, 2), 1],
    ["round to rounded digits", R.round([1.25, 1.2345], [1, 2.5]), [1.3, 1.235]],
    ["max of many", R.max(1, [5, 0], 3), [5, 3]],
    ["min with a gap", R.min([1, null], 0), [0, null]],
    ["gt with a gap", R.gt(null, 1), null],
    ["comparisons", [R.gt(2, 1), R.lt(2, 1), R.ge(1, 1), R.le(2, 1), R.eq(1, 1), R.ne(1, 1)], [1, 0, 1, 0, 1, 0]],
    ["and with na", R.and(null, 1), 0],
    ["or with false", R.or([false, 0, null, 2], 0), [0, 0, 0, 1]],
    ["not of na", R.not([null, 0, 3]), [1, 1, 0]],
    ["iff with a gap condition", R.iff([1, null, 0], [10, 11, 12], 0), [10, 0, 0]],
    ["lift", R.lift((a, b) => a * 10 + b, [1, 2], [3, null]), [13, null]],
    ["points", R.points(1.1, 100000), 110000],
    ["points of a series", R.points([1.23456, null], 100000), [123456, null]],
    ["points at 1", R.points(1.5, 1), 1.5],
    ["spread", R.spread(5, 3), [5, 5, 5]],
    ["spread of a gap", R.spread(NaN, 2), [null, null]],
  ];
  for (const [what, got, expected] of cases) assert.deepEqual(got, expected, what);
  const same = [1, 2];
  assert.equal(R.spread(same, 5), same);
  assert.equal(R.points(same, 1), same);
});

test("history reads: prev, shift, change and momentum", () => {
  const cases = [
    ["prev", R.prev([1, 2, 3], 1), [null, 1, 2]],
    ["prev of a number with a length", R.prev(5, 2, 4), [null, null, 5, 5]],
    ["prev of a number without one", R.prev(5, 2), 5],
    ["prev rounds halves up", R.prev([1, 2, 3, 4], 1.5), [null, null, 1, 2]],
    ["prev of a negative count", R.prev([1, 2], -3), [1, 2]],
    ["prev by a series", R.prev([1, 2, 3, 4], [0, 1, null, 3]), [1, 1, null, 1]],
    ["prev of a gap count", R.prev([1, 2], null), [null, null]],
    ["shift later", R.shift([1, 2, 3], 1), [null, 1, 2]],
    ["shift earlier", R.shift([1, 2, 3], -2), [3, null, null]],
    ["shift 0", R.shift([1, 2], 0), [1, 2]],
    ["change", R.change([1, 4, 9]), [null, 3, 5]],
    ["change over 2", R.change([1, 4, 9], 2), [null, null, 8]],
    ["mom", R.mom([1, 4, 9, 16], 2), [null, null, 8, 12]],
  ];
  for (const [what, got, expected] of cases) assert.deepEqual(got, expected, what);
});

test("sums, crosses, bars since, values when and pivots", () => {
  const cases = [
    ["sum resets at a gap", R.sum([1, 2, null, 3, 4], 2), [null, 3, null, null, 7]],
    ["sum of 1", R.sum([1, 2, 3], 0.4), [1, 2, 3]],
    ["crossover", R.crossover([1, 2, 3, 1, 3], 2), [null, 0, 1, 0, 1]],
    ["crossunder", R.crossunder([3, 2, 1, 3], 2), [null, 0, 1, 0]],
    ["cross", R.cross([1, 3, 1], 2), [null, 1, 1]],
    ["cross around gaps", R.crossover([1, null, 3, 1, 3], 2), [null, null, null, 0, 1]],
    ["touching from below is not yet a cross", R.crossover([1, 2, 2, 3], 2), [null, 0, 0, 1]],
    ["barssince", R.barssince([0, 1, 0, 0, 1, 0]), [null, 0, 1, 2, 0, 1]],
    ["valuewhen", R.valuewhen([1, 0, 1, 0], [10, 11, 12, 13], 0), [10, 10, 12, 12]],
    ["valuewhen one back", R.valuewhen([1, 0, 1, 0], [10, 11, 12, 13], 1), [null, null, 10, 10]],
    ["pivothigh", R.pivothigh([1, 3, 2], 1, 1), [null, null, 3]],
    ["pivothigh needs strictly above", R.pivothigh([1, 3, 3, 1], 1, 1), [null, null, null, null]],
    ["pivothigh with a gap", R.pivothigh([null, 3, 2, 5, 1], 1, 1), [null, null, null, null, 5]],
    ["pivotlow", R.pivotlow([5, 4, 1, 2, 3, 0], 2, 2), [null, null, null, null, 1, null]],
  ];
  for (const [what, got, expected] of cases) assert.deepEqual(got, expected, what);
});

test("kept names: a value set to na stays na, a bar left unset carries what was set", () => {
  assert.equal(R.first([7, 8]), 7);
  assert.equal(R.first([]), null);
  assert.equal(R.first(undefined), null);
  assert.equal(R.first(4), 4);

  // var x = 5; x := (c ? v : na) under a guard g.
  const g = [0, 1, 0, 1, 0];
  const v = [10, null, 30, 40, 50];
  let set;
  set = R.assign(g, v, set, 5);
  assert.deepEqual(set, [undefined, null, undefined, 40, undefined]);
  assert.deepEqual(R.carry(set, 5), [5, null, null, 40, 40]);

  // A second assignment under another guard keeps the first's settings.
  set = R.assign([1, 0, 0, 0, 0], 1, set, 5);
  assert.deepEqual(R.carry(set, 5), [1, null, null, 40, 40]);

  // Numbers only: one answer.
  assert.equal(R.assign(1, 3, undefined, 5), 3);
  assert.equal(R.assign(0, 3, undefined, 5), undefined);
  assert.equal(R.carry(undefined, 5), 5);
  assert.equal(R.carry(3, 5), 3);
  assert.equal(R.carry(null, 5), null);
});

test("loop passes: counts, directions, steps and their refusals", () => {
  const all = (it) => [...it];
  const b = () => R.budget(10);
  assert.deepEqual(all(R.steps(0, 3, null, b())), [0, 1, 2, 3]);
  assert.deepEqual(all(R.steps(3, 0, undefined, b())), [3, 2, 1, 0]);
  assert.equal(all(R.steps(0, 1, 0.1, b())).length, 11);
  assert.deepEqual(all(R.steps(2, 2, -1, b())), [2]);
  assert.deepEqual(all(R.steps(0, 10, 4, b())), [0, 4, 8]);
  const refusals = [
    [[0, 3, -1], "has a loop whose step goes away from its end, so it would never end"],
    [[0, 3, 0], "has a loop whose step is 0, so it would never end"],
    [[0, 3, NaN], "has a loop whose step is 0, so it would never end"],
    [[0, null, 1], "has a loop whose start or end is not a number"],
    [[[1, 2], 3, 1], "has a loop whose start or end is not a number"],
  ];
  for (const [[from, to, by], said] of refusals) assert.throws(() => R.steps(from, to, by, b()), { message: said }, `${from} to ${to} by ${by}`);
});

test("budgets shrink with the bars and refuse past their passes", () => {
  assert.equal(R.budget(200000).max, 100);
  assert.equal(R.budget(50000).max, 200);
  assert.equal(R.budget(0).max, 10000000);
  assert.deepEqual(R.walkBudget(), { left: 10000000, max: 10000000, spent: 0, depth: 0, mark: 0 });

  const budget = R.budget(200000);
  R.steps(1, 60, null, budget);
  assert.equal(budget.left, 40);
  const more = "has loops that would run more than 100 times over these bars, which would freeze the window";
  assert.throws(() => R.steps(1, 41, null, budget), { message: more });

  // Windows: one pass per 50 bars of window, no more than the bars.
  const charged = R.budget(200000);
  R.charge(charged, [20, 30, -5, "x", null], 200000);
  assert.equal(charged.left, 99);
  R.charge(charged, [20, 31], 200000);
  assert.equal(charged.left, 97);
  R.charge(charged, [2450], 200000);
  assert.equal(charged.left, 48);
  // The window reaches past the bars: only the bars count.
  const few = R.budget(1000);
  R.charge(few, [100000], 1000);
  assert.equal(few.left, few.max - 20);
  // One windowed call over a long history can spend the whole budget.
  assert.throws(() => R.charge(R.budget(200000), [100000], 200000), { message: more });
  inPersian(() => assert.throws(() => R.charge(R.budget(200000), [100000], 200000), (e) => /[\u0600-\u06ff]/.test(e.message) && e.message.includes("100")));
});

test("a plan judges the passes before the first loop, nested loops by their outer passes, up to a loop steps refuses", () => {
  const more = "has loops that would run more than 100 times over these bars, which would freeze the window";
  const budget = R.budget(200000);
  // 10 outer passes, 9 inner passes in each: 100, the whole budget, is allowed.
  R.plan(budget, 200000, [[-1, 1, 10, null], [0, 1, 9, null]]);
  assert.equal(budget.left, 100, "a plan takes nothing");
  // A charge of a window of 50 bars in each inner pass adds 90.
  assert.throws(() => R.plan(budget, 200000, [[-1, 1, 10, null], [0, 1, 9, null], [1, [50]]]), { message: more });
  assert.throws(() => R.plan(budget, 200000, [[-1, 10, 1, -3], [-1, 0, 100, 1]]), { message: more });
  // Planning stops at a loop steps would refuse, which then speaks for itself.
  for (const bad of [[-1, 1, NaN, null], [-1, 1, 5, 0], [-1, 1, 5, -1]]) R.plan(budget, 200000, [bad, [-1, 1, 500, null]]);
});

test("loops stop once they have run 3000 ms in one build, nested or one after another", () => {
  const real = globalThis.performance;
  let now = 0;
  globalThis.performance = { now: () => now };
  try {
    const slow = "has loops that run too long over these bars, which would freeze the window";
    const budget = R.budget(10);
    // The first loop runs 2000 ms and ends: its time is kept.
    for (const _ of R.steps(1, 4, null, budget)) now += 500;
    assert.equal(budget.spent, 2000);
    assert.equal(budget.depth, 0);
    // The next loop may run another 1000 ms.
    let passes = 0;
    assert.throws(() => {
      for (const _ of R.steps(1, 100, null, budget)) {
        passes++;
        // Inner loops run inside the outer one's time.
        for (const __ of R.steps(1, 2, null, budget)) now += 100;
      }
    }, { message: slow });
    assert.equal(passes, 6);
    assert.equal(budget.depth, 0);
    assert.ok(budget.spent > 3000);
    // A charge inside a loop is held to the same time.
    const other = R.budget(10);
    now = 0;
    assert.throws(() => {
      for (const _ of R.steps(1, 2, null, other)) {
        now += 4000;
        R.charge(other, [10], 10);
      }
    }, { message: slow });
  } finally {
    globalThis.performance = real;
  }
});

test("points per price unit", () => {
  const cases = [
    [{ point: 0.00001 }, 100000],
    [{ point: 0.01 }, 100],
    [{ point: 1 }, 1],
    [{ point: 0.3 }, 3.333333],
    [{ point: 0 }, 1],
    [{ point: NaN }, 1],
    [{}, 1],
    [undefined, 1],
  ];
  for (const [env, px] of cases) assert.equal(R.perPoint(env), px, JSON.stringify(env));
});

test("timeframe texts in seconds", () => {
  const cases = [
    ["", 0],
    ["  ", 0],
    ["1", 60],
    ["60", 3600],
    ["240", 14400],
    ["D", 86400],
    ["1D", 86400],
    [" 2d ", 172800],
    ["W", 604800],
    ["30S", 30],
    ["4H", 14400],
    ["M", 0],
    ["12M", 0],
    ["1.5H", 0],
    ["H4", 0],
    ["0", 0],
    ["X", 0],
    [null, 0],
  ];
  for (const [text, seconds] of cases) assert.equal(R.timeframeSeconds(text), seconds, JSON.stringify(text));
});

const HOUR = 3600;
// One-hour bars from a moment, closes 1, 2, 3 ...
const hours = (from, n) =>
  Array.from({ length: n }, (_, i) => ({ t: from + i * HOUR, o: i + 1, h: i + 1.5, l: i + 0.5, c: i + 1, v: 10 }));

test("a higher timeframe is read only once its bucket has closed, in UTC and on the page's clock", () => {
  const day = Date.UTC(2024, 5, 12) / 1000; // a Wednesday in summer
  const bars = hours(day, 9); // 00:00 .. 08:00
  const seen = [];
  const closes = (buckets) => {
    seen.push(buckets.map((b) => [(b.t - day) / HOUR, b.o, b.h, b.l, b.c, b.v]));
    return buckets.map((b) => b.c);
  };
  try {
    setCut("");
    const utc = R.higher(bars, "240", closes);
    assert.deepEqual(seen.pop(), [
      [0, 1, 4.5, 0.5, 4, 40],
      [4, 5, 8.5, 4.5, 8, 40],
      [8, 9, 9.5, 8.5, 9, 10],
    ]);
    // 00:00 .. 02:00 read the bucket before (none); 03:00 closes its own.
    assert.deepEqual(utc, [null, null, null, 4, 4, 4, 4, 8, 8]);

    // Three hours ahead of UTC in summer: four-hour periods start at 21:00,
    // 01:00 and 05:00 UTC.
    setCut("120:eu");
    const local = R.higher(bars, "240", closes);
    assert.deepEqual(
      seen.pop().map((b) => b[0]),
      [-3, 1, 5],
    );
    assert.deepEqual(local, [1, 1, 1, 1, 5, 5, 5, 5, 9]);

    // In winter the same clock is two hours ahead.
    const winter = Date.UTC(2024, 0, 10) / 1000;
    R.higher(hours(winter, 4), "240", (b) => {
      seen.push(b.map((x) => (x.t - winter) / HOUR));
      return 0;
    });
    assert.deepEqual(seen.pop(), [-2, 2]);
  } finally {
    setCut("");
  }
});

test("a higher timeframe equal to the chart's, below it, or unreadable", () => {
  const bars = hours(0, 5);
  assert.deepEqual(
    R.higher(bars, "60", (b) => b.map((x) => x.c * 2)),
    [2, 4, 6, 8, 10],
  );
  assert.deepEqual(
    R.higher(bars, "D", () => 7),
    [null, null, null, null, null],
  );
  assert.throws(() => R.higher(bars, "30", () => 0), { message: "asks for a timeframe below the chart\u2019s, which is not in the data" });
  assert.throws(() => R.higher(bars, "12M", () => 0), { message: '"12M" is not a timeframe this can read' });
  // The chart's own length is the most frequent step: a gap over a weekend does not change it.
  const gappy = [...hours(0, 3), ...hours(10 * HOUR, 3)];
  assert.deepEqual(
    R.higher(gappy, "120", (b) => b.map((x) => x.c)),
    [null, 2, 2, 3, 2, 2],
  );
  // With one bar the chart's length is not known: nothing closes.
  assert.deepEqual(
    R.higher(hours(0, 1), "240", () => 1),
    [null],
  );
});

test("marks stand below, above or at a price", () => {
  const high = [12, 14, 16];
  const low = [10, 11, 12];
  assert.deepEqual(R.marks([1, 0, 1], high, low, "below", null), [9, null, 11]);
  assert.deepEqual(R.marks([1, null, 1], high, low, "above", null), [13, null, 17]);
  assert.deepEqual(R.marks([0, 1, 1], high, low, "absolute", [5, null, 7]), [null, null, 7]);
  assert.deepEqual(R.marks(1, high, low, "above", null), [13, 15, 17]);
});

test("the walk's plumbing: at, back, sites, memory and windows", () => {
  assert.equal(R.at([1, 2], 1), 2);
  assert.equal(R.at([1, 2], 5), null);
  assert.equal(R.at(4, 9), 4);

  const s = [10, 11, 12, 13];
  assert.equal(R.back(s, 3, 2), 11);
  assert.equal(R.back(s, 3, 0), 13);
  assert.equal(R.back(s, 3, 0, 99), 99);
  assert.equal(R.back(s, 1, 2), null);
  assert.equal(R.back(s, 3, null), null);
  assert.equal(R.back(s, 3, 1.5), 11);

  // The k-th caller within a bar gets the k-th state, made once.
  let made = 0;
  const counter = () => {
    made++;
    let n = 0;
    return () => ++n;
  };
  const at = R.site(counter, []);
  assert.deepEqual([at(0)(), at(0)(), at(1)(), at(1)(), at(2)()], [1, 1, 2, 2, 3]);
  assert.equal(made, 2);

  const mem = R.memory();
  assert.deepEqual(
    [mem(0, 5, 1), mem(1, 6, 1), mem(2, 7, 0), mem(3, 8, 3), mem(4, 9, null)],
    [null, 5, 7, 5, null],
  );

  // The sum of the last n values handed, n given per call.
  const make = R.tail((i, values) => values.reduce((a, b) => a + b, 0), 1, (n) => n);
  const state = make([]);
  assert.deepEqual(
    [state(0, 1, 2), state(1, 2, 2), state(2, 3, 2), state(3, 4, 3), state(4, 5, NaN)],
    [1, 3, 5, 9, 5],
  );
  // fn answering a series: its last value.
  const series = R.tail((i, a, b) => R.add(a, b), 2, () => 2)();
  assert.deepEqual([series(0, 1, 10), series(1, 2, 20)], [11, 22]);
});

test("one-value forms", () => {
  const { one } = R;
  const cases = [
    [one.add(1, null), null],
    [one.div(1, 0), null],
    [one.mod(5, 3), 2],
    [one.gt(null, 1), null],
    [one.and(null, 1), 0],
    [one.or(0, 2), 1],
    [one.not(null), 1],
    [one.iff(null, 1, 2), 2],
    [one.bool(false), 0],
    [one.sqrt(-1), null],
    [one.pow(0, -1), null],
    [one.trunc(-2.7), -2],
    [one.round(-2.5), -3],
    [one.round(2.345, 2), 2.35],
    [one.max(1, 3, 2), 3],
    [one.avg(1, 2, 6), 3],
    [one.avg(1, null), null],
    [one.nz(null), 0],
    [one.nz(null, 4), 4],
    [one.nz(3, 4), 3],
    [one.isna(NaN), 1],
    [one.same(7), 7],
    [one.points(1.1, 100000), 110000],
    [one.points(null, 100000), null],
  ];
  cases.forEach(([got, expected], k) => assert.equal(got, expected, `case ${k}`));
});

test("the runtime's sentences come in the user's language", () => {
  inPersian(() => {
    assert.throws(() => R.steps(0, 1, 0, R.budget(1)), (e) => /[\u0600-\u06ff]/.test(e.message));
    assert.throws(() => R.higher(hours(0, 3), "X", () => 0), (e) => e.message === "«X» تایم‌فریمی نیست که بشه خوندش");
  });
});
