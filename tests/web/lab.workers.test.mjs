// The lab's runs of many backtests across workers (node's worker threads
// standing in for the page's module workers) against the same runs one
// after another on the columns and on rows: the grid's cells, their order
// and figures, the shuffled histories and the walk forward's windows are
// the same; a stop ends the run and its workers; a strategy the workers
// cannot load leaves no pool, so the lab runs on the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { optimise, nullControl, walkForward, shuffleBars, shuffleColumns, backtest, SignalMemo } from "../../web/lab/backtest.js";
import { columnsOf, rowsOf, hasRows, sliceOf, rowAt } from "../../web/lab/columns.js";
import { openPool } from "../../web/lab/pool.js";
import { STRATEGY } from "./lab-strategy.mjs";
import { nodeWorker } from "./lab-node-worker.mjs";
import { EURUSD } from "./sim-fixtures.mjs";

const ADDRESS = new URL("./lab-strategy.mjs", import.meta.url).href;

// A random walk of minutes in points, with a spread on some of them.
function minutes(n, seed = 7) {
  let s = seed;
  const rnd = () => (s = (s * 1103515245 + 12345) >>> 0) / 4294967296;
  let price = 110000;
  const rows = [];
  for (let i = 0; i < n; i++) {
    const o = price;
    const c = o + Math.round((rnd() - 0.5) * 30);
    rows.push({ t: 1717372800 + i * 60, o, h: Math.max(o, c) + Math.round(rnd() * 6), l: Math.min(o, c) - Math.round(rnd() * 6), c, sp: i % 3 ? 0 : 9, v: 10 + (i % 50) });
    price = c;
  }
  return rows;
}

const ROWS = minutes(4000);
const SWEEPS = { fast: { from: 3, to: 9, step: 3 }, slow: { from: 20, to: 40, step: 10 }, stop: { from: 30, to: 60, step: 30 } };
const BASE = { fast: 5, slow: 20, stop: 40, target: 60 };

// A walk forward's record without the account's own run marks, which
// differ between any two walks.
const unmarked = (wf) => ({ ...wf, trades: wf.trades.map(({ run, ...rest }) => rest) });

const pool = (bars, size = 3) => openPool(ADDRESS, bars, EURUSD, { size, make: nodeWorker });

test("the columns keep every value; rows for the builds are made once and let go after a run", async () => {
  const bars = columnsOf(ROWS);
  assert.deepEqual([bars.t.constructor.name, bars.o.constructor.name, bars.sp.constructor.name], ["Uint32Array", "Int32Array", "Uint32Array"]);
  assert.deepEqual(rowsOf(bars), ROWS);
  assert.equal(rowsOf(bars), rowsOf(bars));
  const odd = columnsOf([{ t: 1.5, o: -1, h: 2 ** 40, l: 0.25, c: -0, sp: -3, v: 4e9 }]);
  assert.deepEqual(rowAt(odd, 0), { t: 1.5, o: -1, h: 2 ** 40, l: 0.25, c: -0, sp: -3, v: 4e9 });
  assert.deepEqual(rowAt(sliceOf(bars, 10, 20), 0), ROWS[10]);

  const fresh = columnsOf(ROWS);
  await optimise(STRATEGY, BASE, SWEEPS, fresh, EURUSD, {}, { minTrades: 1 });
  assert.equal(hasRows(fresh), false);

  // The shuffled columns are the shuffled rows.
  for (const seed of [1, 7920]) assert.deepEqual(rowsOf(shuffleColumns(bars, seed)), shuffleBars(ROWS, seed));
});

test("a grid's builds are shared by the cells whose read settings agree, with the same results", async () => {
  let builds = 0;
  const counted = { build: (b, p) => (builds++, STRATEGY.build(b, p)) };
  const sweeps = { stop: { from: 10, to: 50, step: 10 }, target: { from: 20, to: 40, step: 20 } };
  const memoised = await optimise(counted, BASE, sweeps, columnsOf(ROWS), EURUSD, {}, { minTrades: 1 });
  assert.equal(builds, 10, "the stop and target are read by every build");
  // A build reading only the averages' lengths is made once for them all.
  builds = 0;
  const exitsFixed = { build: (b, p) => (builds++, STRATEGY.build(b, { fast: p.fast, slow: p.slow, stop: 40, target: 60 })) };
  await optimise(exitsFixed, BASE, sweeps, columnsOf(ROWS), EURUSD, {}, { minTrades: 1 });
  assert.equal(builds, 1);
  // A build that lists its settings is made for every cell.
  builds = 0;
  const listing = { build: (b, p) => (builds++, STRATEGY.build(b, { ...p })) };
  const listed = await optimise(listing, BASE, sweeps, columnsOf(ROWS), EURUSD, {}, { minTrades: 1 });
  assert.equal(builds, 10);
  assert.deepEqual(listed, memoised);
  // Kept within its budget, the longest unused let go first.
  const small = new SignalMemo(4 * ROWS.length);
  for (const fast of [3, 4, 5, 3]) small.signals(STRATEGY, { ...BASE, fast }, columnsOf(ROWS), EURUSD);
  assert.deepEqual(
    small.kept.map((k) => k.values[k.keys.indexOf("fast")]),
    [5, 3],
  );
  const memo = new SignalMemo();
  const bars = columnsOf(ROWS);
  assert.deepEqual(backtest(STRATEGY, BASE, bars, EURUSD, {}, memo).stats, backtest(STRATEGY, BASE, ROWS, EURUSD).stats);
});

test("the grid, the shuffled histories and the walk forward are the same in workers as one after another", async () => {
  const bars = columnsOf(ROWS);
  const serialSteps = [];
  const serial = await optimise(STRATEGY, BASE, SWEEPS, ROWS, EURUSD, {}, { minTrades: 1, onStep: (i, n) => serialSteps.push([i, n]) });
  assert.equal(serial.tested, 18);
  assert.deepEqual(await optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { minTrades: 1 }), serial);

  const p = await pool(bars);
  assert.ok(p, "the pool starts");
  assert.equal(p.size, 3);
  try {
    const steps = [];
    const pooled = await optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { minTrades: 1, pool: p, onStep: (i, n, row) => steps.push([i, n, typeof row.score]) });
    assert.deepEqual(pooled, serial);
    assert.deepEqual(
      steps.map(([i, n]) => [i, n]),
      serialSteps,
    );

    const options = { spread: 3, commission: 2 };
    const noiseAlone = await nullControl(STRATEGY, BASE, bars, EURUSD, options, { runs: 7 });
    assert.deepEqual(await nullControl(STRATEGY, BASE, ROWS, EURUSD, options, { runs: 7 }), noiseAlone);
    const noiseSteps = [];
    assert.deepEqual(await nullControl(STRATEGY, BASE, bars, EURUSD, options, { runs: 7, pool: p, onStep: (i, n) => noiseSteps.push([i, n]) }), noiseAlone);
    assert.deepEqual(noiseSteps, Array.from({ length: 7 }, (_, i) => [i + 1, 7]));

    const walkAlone = await walkForward(STRATEGY, BASE, SWEEPS, ROWS, EURUSD, {}, { windows: 3, minTrades: 1 });
    assert.equal(walkAlone.windows, 3);
    assert.deepEqual(unmarked(await walkForward(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { windows: 3, minTrades: 1 })), unmarked(walkAlone));
    const lets = [];
    const walked = await walkForward(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { windows: 3, minTrades: 1, pool: p, onLet: (i, n) => lets.push([i, n]) });
    assert.deepEqual(unmarked(walked), unmarked(walkAlone));
    assert.equal(lets.length, 3 * 18);
  } finally {
    p.close();
  }
});

test("a stop ends the run and its workers; a strategy the workers cannot load gives no pool", async () => {
  const bars = columnsOf(ROWS);
  const p = await pool(bars, 2);
  const stopped = new Error("Stopped.");
  await assert.rejects(
    optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, {
      pool: p,
      onStep: (i) => {
        if (i === 2) throw stopped;
      },
    }),
    (e) => e === stopped,
  );
  assert.equal(p.closed, true);
  await assert.rejects(optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { pool: p }), /closed/);

  // Stopped from outside while the cells run.
  const q = await pool(bars, 2);
  const run = optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { pool: q });
  q.stop(stopped);
  await assert.rejects(run, (e) => e === stopped);
  assert.equal(q.closed, true);

  // A strategy that throws in the workers fails the run with its sentence.
  const broken = `data:text/javascript,${encodeURIComponent("export const STRATEGY = { build() { throw new Error('the script broke'); } };")}`;
  const b = await openPool(broken, bars, EURUSD, { size: 1, make: nodeWorker });
  await assert.rejects(optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { pool: b }), /the script broke/);
  assert.equal(b.closed, true);

  assert.equal(await openPool(new URL("./no-such-strategy.mjs", import.meta.url).href, bars, EURUSD, { size: 2, make: nodeWorker }), null);
  assert.equal(await openPool(`data:text/javascript,${encodeURIComponent("export const STRATEGY = {};")}`, bars, EURUSD, { size: 1, make: nodeWorker }), null);
  // No Worker here and no way given to start one: the page runs it.
  assert.equal(await openPool(ADDRESS, bars, EURUSD, { size: 2 }), null);
});
