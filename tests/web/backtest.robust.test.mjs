// The robustness tests: the grid, the optimisation and its plateau, the walk
// forward, shuffled histories and the control on them, the regimes of bars
// and the market conditions of trades; and the versus comparison.
import { test } from "node:test";
import assert from "node:assert/strict";
import { grid, optimise, walkForward, shuffleBars, nullControl, regimes, dna, CAP, SCORES, BACKTEST_SAID } from "../../web/lab/backtest.js";
import { pair, compare, readable, AGAINST_SAID } from "../../web/lab/against.js";
import { EURUSD, T0, MIN, bar, close } from "./sim-fixtures.mjs";

// Bars whose opens rise by `by` points a minute, without a spread (the
// options below take the market's typical 12 points off again).
const NO_SPREAD = { spread: -12 };
function rising(n, by = 10) {
  return Array.from({ length: n }, (_, i) => {
    const o = 110000 + by * i;
    return bar(T0 + i * MIN, o, Math.max(o, o + by), Math.min(o, o + by), o + by);
  });
}

// p.n one-bar longs (entered on even bars, closed on the next), as the
// options and the bars allow.
const TRADER = {
  build(rows, p) {
    const n = rows.length;
    const when = new Array(n).fill(0);
    const out = new Array(n).fill(0);
    for (let k = 0; k < p.n && 2 * k + 1 < n; k++) {
      when[2 * k] = 1;
      out[2 * k + 1] = 1;
    }
    return { entries: [{ id: "L", dir: 1, when }], closes: [{ when: out }] };
  },
};

test("grid: values per setting, the cross product, and the base", () => {
  const values = (sweep) => grid({ x: sweep }, { x: 99 }).map((c) => c.x);
  assert.deepEqual(values({ from: 10, to: 20, step: 2.5 }), [10, 12.5, 15, 17.5, 20]);
  assert.deepEqual(values({ from: 0.1, to: 0.3, step: 0.1 }), [0.1, 0.2, 0.3]);
  assert.deepEqual(values({ from: 1, to: 3, step: 0 }), [1, 2, 3]);
  assert.deepEqual(values({ from: 1, to: 2.5 }), [1, 2]);
  assert.deepEqual(values({ from: 3, to: 1, step: -1 }), [99]);
  // values that round to the one before are skipped
  assert.deepEqual(values({ from: 0, to: 1, step: 1e-7 }).slice(0, 3), [0, 0.000001, 0.000002]);
  assert.equal(values({ from: 0, to: 1e9, step: 1 }).length, CAP);
  assert.deepEqual(grid({ a: { from: 1, to: 2 }, b: { from: 5, to: 6 } }, { a: 0, b: 0, c: 7 }), [
    { a: 1, b: 5, c: 7 },
    { a: 1, b: 6, c: 7 },
    { a: 2, b: 5, c: 7 },
    { a: 2, b: 6, c: 7 },
  ]);
  const base = { a: 1 };
  const alone = grid({}, base);
  assert.deepEqual(alone, [{ a: 1 }]);
  assert.notEqual(alone[0], base);
});

test("optimise: the cap, the order of scores, the trade minimum and the plateau", async () => {
  const few = rising(4);
  const swept = await optimise({ build: () => ({}) }, {}, { a: { from: 1, to: 100 }, b: { from: 1, to: 40 } }, few, EURUSD, {}, { score: "net" });
  assert.deepEqual([swept.tested, swept.truncated, swept.dropped, swept.results.length, swept.best], [3000, true, 1000, 3000, null]);
  // A grid of exactly the cap runs whole; two cells past it are dropped.
  for (const [to, tested, truncated, dropped] of [[1500, 3000, false, 0], [1501, 3000, true, 2]]) {
    const edge = await optimise({ build: () => ({}) }, {}, { a: { from: 1, to }, b: { from: 1, to: 2 } }, few, EURUSD, {}, { score: "net" });
    assert.deepEqual([edge.tested, edge.truncated, edge.dropped, edge.results.length], [tested, truncated, dropped, tested], `${to} × 2`);
  }

  const rows = rising(100);
  const steps = [];
  const opt = await optimise(TRADER, { n: 0 }, { n: { from: 25, to: 40 }, k: { from: 1, to: 3 } }, rows, EURUSD, NO_SPREAD, {
    score: "net",
    onStep: async (done, total, row) => steps.push([done, total, row.params.n]),
  });
  assert.equal(steps.length, 48);
  assert.deepEqual(steps[0], [1, 48, 25]);
  // n trades of one point each: the most trades wins, cells of equal nets
  // keep the grid's order, and fewer than 30 trades never qualify.
  assert.deepEqual(opt.results.slice(0, 3).map((r) => [r.params.n, r.params.k]), [
    [40, 1],
    [40, 2],
    [40, 3],
  ]);
  assert.deepEqual([opt.best.params.n, opt.best.trades, opt.score, opt.minTrades, opt.truncated], [40, 40, "net", 30, false]);
  assert.ok(close(opt.best.net, 40 * 1), `${opt.best.net}`);
  for (const r of opt.results) assert.equal(r.score === -Infinity, r.trades < 30, `${r.trades}`);
  assert.deepEqual(opt.plateau, { inTop: 3, profitable: 3, share: 100, median: opt.results[1].score });

  const under = await optimise(TRADER, { n: 29 }, {}, rows, EURUSD, NO_SPREAD, { score: "net" });
  assert.deepEqual([under.results[0].trades, under.results[0].score, under.best, under.plateau], [29, -Infinity, null, null]);
  // an unknown score ranks by recovery
  const unknown = await optimise(TRADER, { n: 30 }, {}, rows, EURUSD, NO_SPREAD, { score: "luck" });
  assert.deepEqual([unknown.score, unknown.best.score], ["recovery", 999]);
});

test("scores read a run's figures, with their floors and caps", () => {
  const value = (key, s) => SCORES[key].value(s);
  assert.deepEqual(
    [value("profitFactor", { profitFactor: Infinity }), value("profitFactor", {}), value("sharpe", { sharpe: null }), value("recovery", { recovery: Infinity }), value("expectancy", {})],
    [10, 0, -99, 999, 0],
  );
});

test("walk forward: windows, training and test parts, carried trades, efficiency", async () => {
  await assert.rejects(walkForward(TRADER, { n: 1 }, {}, rising(900), EURUSD, NO_SPREAD), new Error(BACKTEST_SAID.windows));
  // Windows of 200 bars at the least: 995 bars in five windows are too few.
  await assert.rejects(walkForward(TRADER, { n: 1 }, {}, rising(995), EURUSD, NO_SPREAD), new Error(BACKTEST_SAID.windows));
  // One window of the least length: a test part of 50 bars and a training
  // part of 100 are kept, one bar less of either leaves the window out.
  for (const [trainShare, legs] of [[0.75, [[150, 50]]], [0.7551, []], [0.5, [[100, 100]]], [0.499, []]]) {
    const one = await walkForward(TRADER, { n: 5 }, {}, rising(200), EURUSD, NO_SPREAD, { windows: 1, trainShare, minTrades: 1 });
    assert.deepEqual(one.legs.map((l) => [l.trainBars, l.testBars]), legs, `a share of ${trainShare}`);
  }

  // One long entered on the first bar and held: in each window it is carried
  // into the test part from the test's first open.
  const hold = { build: (rows) => ({ entries: [{ id: "L", dir: 1, when: rows.map((_, i) => (i === 0 ? 1 : 0)) }] }) };
  const rows = rising(1000);
  const lets = [];
  const wf = await walkForward(hold, {}, {}, rows, EURUSD, NO_SPREAD, { minTrades: 1, onLet: (done, total) => lets.push([done, total]) });
  assert.equal(wf.windows, 5);
  assert.equal(lets.length, 5);
  assert.deepEqual(
    wf.legs.map((l) => [l.window, l.trainBars, l.testBars, l.trainFrom, l.testFrom, l.testTo]),
    [0, 1, 2, 3, 4].map((w) => [w + 1, 140, 60, rows[200 * w].t, rows[200 * w + 140].t, rows[200 * w + 199].t]),
  );
  const [first] = wf.trades;
  const test0 = rows[140];
  assert.deepEqual([first.carried, first.openTime, first.open, first.close], [true, test0.t, test0.o, rows[199].c]);
  assert.ok(close(first.profit, (rows[199].c - test0.o) * 0.1), `${first.profit}`);
  assert.ok(wf.efficiency > 0);
  assert.equal(wf.consistent, 5);
  assert.ok(close(wf.outTotal, wf.legs.reduce((a, l) => a + l.outOfSample.net, 0)));

  // Falling bars: the in-sample total is not above 0.
  const down = await walkForward(hold, {}, {}, rising(1000, -10), EURUSD, NO_SPREAD, { minTrades: 1 });
  assert.ok(down.inTotal < 0);
  assert.deepEqual([down.efficiency, down.consistent], [null, 0]);
  // No training cell qualifies: the base stands and nothing counts in sample.
  const none = await walkForward(hold, { x: 1 }, {}, rows, EURUSD, NO_SPREAD, { minTrades: 5 });
  assert.deepEqual([none.legs[0].inSample, none.legs[0].chosen, none.efficiency, none.inTotal], [null, { x: 1 }, null, 0]);
});

test("shuffled histories: Mulberry32 draws, the same seed, lows above 0", () => {
  // Bar i's volume is i, so each shuffled bar's volume names the shape drawn.
  const rows = Array.from({ length: 1001 }, (_, i) => bar(T0 + i * MIN, 100000 + (i % 7), 100010 + (i % 7), 99990, 100000 + (i % 5)));
  rows.forEach((r, i) => (r.v = i));
  // The first draws of seed 1, worked out apart: 0.6270739405881613,
  // 0.002735721180215478, 0.5274470399599522, 0.9810509674716741, 0.9683778982143849.
  const drawn = shuffleBars(rows, 1);
  assert.deepEqual(drawn.slice(1, 6).map((r) => r.v), [628, 3, 528, 982, 969]);
  assert.deepEqual(drawn.map((r) => r.t), rows.map((r) => r.t));
  assert.deepEqual(drawn[0], rows[0]);
  assert.deepEqual(shuffleBars(rows, 1), drawn);
  assert.notDeepEqual(shuffleBars(rows, 2), drawn);
  for (const r of drawn) assert.ok(r.l > 0 && r.l <= Math.min(r.o, r.c) && r.h >= Math.max(r.o, r.c));

  // A shape that would take the price below 0 gives back the real bar.
  const crash = [bar(T0, 100, 100, 100, 100), bar(T0 + MIN, 100, 100, 1, 1), bar(T0 + 2 * MIN, 1, 1, 1, 1)];
  for (const r of shuffleBars(crash, 3)) assert.ok(r.l > 0);
  assert.deepEqual(shuffleBars([bar(T0, 0, 0, 0, 0), bar(T0 + MIN, 5, 5, 5, 5)]), [bar(T0, 0, 0, 0, 0), bar(T0 + MIN, 5, 5, 5, 5)]);
});

test("null control: its seeds, the percentile, the deviation and z", async () => {
  const rows = rising(300);
  const seen = [];
  const spy = { build: (r, p) => (seen.push(r), TRADER.build(r, p)) };
  const steps = [];
  const nc = await nullControl(spy, { n: 40 }, rows, EURUSD, NO_SPREAD, { runs: 4, onStep: (done, runs) => steps.push([done, runs]) });
  assert.deepEqual(seen.slice(1), [1, 7920, 15839, 23758].map((s) => shuffleBars(rows, s)));
  assert.deepEqual(steps, [
    [1, 4],
    [2, 4],
    [3, 4],
    [4, 4],
  ]);
  const xs = nc.runs.map((r) => r.expectancy);
  const mean = xs.reduce((a, b) => a + b, 0) / 4;
  assert.ok(close(nc.noiseMean, mean));
  assert.ok(close(nc.noiseSd, Math.sqrt(xs.reduce((a, x) => a + (x - mean) ** 2, 0) / 3)));
  assert.equal(nc.percentile, (xs.filter((x) => x < nc.real.expectancy).length / 4) * 100);
  assert.equal(nc.profitableOnNoise, nc.runs.filter((r) => r.net > 0).length);

  // No trades anywhere: nothing is strictly below, no spread, no z.
  const idle = await nullControl({ build: () => ({}) }, {}, rows, EURUSD, {}, { runs: 3 });
  assert.deepEqual([idle.percentile, idle.noiseSd, idle.z, idle.real], [0, 0, null, { expectancy: 0, net: 0, trades: 0 }]);
  const once = await nullControl(TRADER, { n: 40 }, rows, EURUSD, NO_SPREAD, { runs: 1 });
  assert.deepEqual([once.noiseSd, once.z], [0, null]);
  const zero = await nullControl(TRADER, { n: 40 }, rows, EURUSD, NO_SPREAD, { runs: 0 });
  assert.deepEqual([zero.percentile, zero.runs], [null, []]);
});

test("regimes and strategy DNA: conditions known at entry, the session of the entry bar, group minimums", () => {
  // Hourly bars from midnight, 20 points wide: the 08:00 bar is wide and
  // closes high, the 09:00 bar is narrow and closes low.
  const day = Date.UTC(2024, 0, 10) / 1000; // a Wednesday
  const rows = Array.from({ length: 14 }, (_, h) => (h < 9 ? bar(day + h * 3600, 1000, 1010, 990, 1000) : bar(day + h * 3600, 1199, 1209, 1189, 1199)));
  rows[8] = bar(day + 8 * 3600, 1000, 1300, 900, 1200);
  rows[9] = bar(day + 9 * 3600, 1200, 1201, 1199, 1199);
  const marks = regimes(rows, { atrPeriod: 1, trendPeriod: 2 });
  assert.deepEqual(marks.slice(0, 2).map((m) => [m.volatility, m.trend]), [
    ["—", "—"],
    ["quiet", "below trend"],
  ]);
  assert.deepEqual([marks[8].volatility, marks[8].trend, marks[8].session, marks[8].day], ["volatile", "above trend", "London", "Wed"]);
  assert.deepEqual([marks[9].volatility, marks[9].trend, marks[11].volatility, marks[11].trend], ["quiet", "below trend", "quiet", "below trend"]);
  assert.deepEqual([marks[0].session, marks[12].session, marks[13].session], ["Asia", "Overlap", "Overlap"]);
  const slow = regimes(rows);
  assert.ok(slow.every((m) => m.volatility === "—" && m.trend === "—"));

  const trades = [
    { side: 1, openTime: day + 9 * 3600, closeTime: day + 10 * 3600, profit: 5 },
    { side: -1, openTime: day + 12 * 3600 + 600, closeTime: day + 13 * 3600, profit: -3 },
    { side: 1, openTime: day - 3600, closeTime: day, profit: 1 },
  ];
  const d = dna(trades, rows, { atrPeriod: 1, trendPeriod: 2 });
  const names = (axis) => d.axes[axis].map((g) => [g.name, g.trades]);
  assert.deepEqual(names("direction"), [["long", 2], ["short", 1]]);
  assert.deepEqual(names("hour"), [["09:00", 1], ["23:00", 1], ["12:00", 1]]);
  // the 09:00 entry is classed by the 08:00 bar, but by its own session
  assert.deepEqual(names("volatility"), [["volatile", 1], ["quiet", 1]]);
  assert.deepEqual(names("trend"), [["above trend", 1], ["below trend", 1]]);
  assert.deepEqual(names("session"), [["London", 1], ["Overlap", 1]]);
  assert.deepEqual(names("day"), [["Wed", 2]]);
  assert.equal(d.total.trades, 3);

  // Groups of fewer than max(8, 5 %) trades are never best or worst.
  const many = [];
  for (let i = 0; i < 12; i++) many.push({ side: 1, openTime: day + 10 * 3600 + i, closeTime: day + 11 * 3600, profit: 1 });
  for (let i = 0; i < 8; i++) many.push({ side: -1, openTime: day + 10 * 3600 + i, closeTime: day + 11 * 3600, profit: -1 });
  many.push({ side: 1, openTime: day + 3 * 3600, closeTime: day + 4 * 3600, profit: 100 });
  const g = dna(many, []);
  assert.deepEqual(g.best.map((x) => [x.axis, x.name]), [["direction", "long"], ["hour", "10:00"], ["direction", "short"]]);
  assert.deepEqual(g.worst.map((x) => [x.axis, x.name]), [["direction", "short"], ["hour", "10:00"], ["direction", "long"]]);
});

test("versus: pairing, what was missed and added, exits on trades both took, and when it reads as evidence", () => {
  const H = 3600;
  const t = (side, from, to, profit) => ({ side, openTime: T0 + from * H, closeTime: T0 + to * H, profit });
  // A long 10:00-11:00 pairs with the rule's long 10:30-12:00, not its short.
  const mine = [t(1, 10, 11, 50)];
  const theirs = [t(-1, 10, 11, -20), t(1, 10.5, 12, 30)];
  const p = pair(mine, theirs);
  assert.deepEqual([p.both.length, p.both[0].theirs, p.onlyTheirs], [1, theirs[1], [theirs[0]]]);
  const c = compare(mine, theirs);
  assert.deepEqual(c.exits, { trades: 1, mine: 50, theirs: 30, difference: 20, betterCount: 1, heldLonger: -0.5 * H });
  assert.deepEqual(c.missed, { trades: 1, wins: 0, net: -20, wonBy: 0, lostBy: -20 });
  assert.deepEqual(c.totals, { mine: 50, theirs: 10, mineTrades: 1, theirsTrades: 2 });

  // Two of the trader's trades over one rule trade: the earlier-entered takes it.
  const two = pair([t(1, 11, 13, 1), t(1, 10, 12, 2)], [t(1, 11.5, 12.5, 3)]);
  assert.deepEqual([two.both[0].mine.profit, two.onlyMine.map((x) => x.profit)], [2, [1]]);
  // The nearest entry wins, the first in the rule's list on a tie.
  assert.equal(pair([t(1, 10, 14, 0)], [t(1, 8, 11, 1), t(1, 12, 13, 2)]).both[0].theirs.profit, 1);
  assert.equal(pair([t(1, 10, 14, 0)], [t(1, 8, 11, 1), t(1, 12, 13, 2), t(1, 9, 12, 3)]).both[0].theirs.profit, 3);
  // A trade without a close spans only its entry.
  assert.equal(pair([{ side: 1, openTime: 100 }], [{ side: 1, openTime: 50, closeTime: 99 }]).both.length, 0);
  assert.equal(pair([{ side: 1, openTime: 100 }], [{ side: 1, openTime: 50, closeTime: 100 }]).both.length, 1);

  // Without pairs; a profit of exactly 0 is neither a win nor a loss.
  const alone = compare([t(1, 1, 2, 0), t(-1, 3, 4, -5)], []);
  assert.deepEqual([alone.exits.heldLonger, alone.exits.difference, alone.pairs], [0, 0, []]);
  assert.deepEqual(alone.discretion, { trades: 2, wins: 0, net: -5, wonBy: 0, lostBy: -5 });

  const of = (n) => compare(Array.from({ length: n }, (_, i) => t(1, 2 * i, 2 * i + 1, 1)), []);
  assert.deepEqual(readable(of(29)), { enough: false, trades: 29, pairedEnough: false, paired: 0, why: AGAINST_SAID.few });
  assert.deepEqual(readable(of(30)), { enough: true, trades: 30, pairedEnough: false, paired: 0, why: "" });
  const paired = Array.from({ length: 20 }, (_, i) => t(1, 2 * i, 2 * i + 1, 1));
  assert.equal(readable(compare(paired, paired)).pairedEnough, true);
});

test("walk forward: a carried trade loses no more than its stop from the test opening, and the breakdown sees the same", async () => {
  // A long with a 500-point stop on bar 0; the price climbs 1500 points over
  // the training part, then falls 10 points a minute without a gap, through
  // the stop as entered. Carried in at the test's first open, the stop holds
  // its 500 points from there.
  const STOP = 500;
  const rows = Array.from({ length: 200 }, (_, i) => {
    const o = i < 140 ? 110000 + 10 * i : 110000 + 10 * 140 - 10 * (i - 140) * 3;
    const c = i < 139 ? o + 10 : o - 30;
    return bar(T0 + i * MIN, o, Math.max(o, c), Math.min(o, c), c);
  });
  const hold = {
    build: (r) => ({
      entries: [{ id: "L", dir: 1, when: r.map((_, i) => (i === 0 ? 1 : 0)) }],
      exits: [{ from: "L", loss: STOP }],
    }),
  };
  const { columnsOf } = await import("../../web/lab/columns.js");
  for (const [options, given] of [[NO_SPREAD, rows], [{ spread: -12, commission: 7 }, rows], [NO_SPREAD, columnsOf(rows)]]) {
    const wf = await walkForward(hold, {}, {}, given, EURUSD, options, { windows: 1, trainShare: 0.7, minTrades: 1 });
    assert.equal(wf.trades.length, 1);
    const [t] = wf.trades;
    const test0 = rows[140];
    assert.deepEqual([t.carried, t.openTime, t.open, t.reason], [true, test0.t, test0.o, "sl"]);
    // 0.1 lot of EURUSD: a point is 0.01 USD a lot-tenth, so 500 points are 5 USD.
    const most = STOP * 0.1 + t.commission + 1e-9;
    assert.ok(t.profit >= -most, `lost ${t.profit}, the stop allows ${most}`);
    assert.ok(close(t.close, test0.o - STOP), `${t.close}`);
    assert.ok(t.closeTime < rows[199].t);
    const split = dna(wf.trades, rows);
    assert.ok(split.total.net >= -most);
  }
});
