// A grid of 100 cells (ten fast and ten slow averages of the crossing
// strategy) over years of EURUSD minutes: one cell after another on the
// main thread, as the lab runs without workers, against the same grid
// across the lab's workers (node's worker threads running the page's
// worker module), as many as the cores less one. The results must be the
// same; the main thread's heap after the grid (its objects and its arrays'
// buffers, after a collection, over what it held before the history) is
// measured against the history's stored bytes (28 a bar).
//
//   node --expose-gc bench/grid.bench.mjs [years] [runs]
//
// Prints the seconds of each way (min / median / max of the runs), their
// ratio, and the heap after each.
import { optimise } from "../web/lab/backtest.js";
import { columnsOf, storedBytes } from "../web/lab/columns.js";
import { availableParallelism } from "node:os";
import { openPool } from "../web/lab/pool.js";
import { makeBars } from "./minutes.mjs";
import { nodeWorker } from "../tests/web/lab-node-worker.mjs";
import { STRATEGY } from "../tests/web/lab-strategy.mjs";

const EURUSD = { symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "USD", market: "", has_spread: true };
const ADDRESS = new URL("../tests/web/lab-strategy.mjs", import.meta.url).href;
const years = Number(process.argv[2]) > 0 ? Number(process.argv[2]) : 1;
const RUNS = Number(process.argv[3]) > 0 ? Math.floor(Number(process.argv[3])) : 3;
const BASE = { fast: 10, slow: 60, stop: 150, target: 300 };
const SWEEPS = { fast: { from: 5, to: 50, step: 5 }, slow: { from: 60, to: 240, step: 20 } };

const gc = globalThis.gc || (() => {});
const held = () => {
  gc();
  const m = process.memoryUsage();
  return m.heapUsed + m.arrayBuffers;
};

// The code of a grid compiled and warmed on a short history first, as a
// page that has run the lab holds it before the history is read.
{
  const warm = columnsOf(makeBars(20000));
  const pool = await openPool(ADDRESS, warm, EURUSD, { size: 2, make: nodeWorker });
  await optimise(STRATEGY, BASE, SWEEPS, warm, EURUSD, {}, { minTrades: 1, pool });
  await pool.close();
  await optimise(STRATEGY, BASE, SWEEPS, warm, EURUSD, {}, { minTrades: 1 });
}
const before = held();
let rows = makeBars(Math.round(years * 365 * 24 * 60));
const bars = columnsOf(rows);
rows = null;
const stored = storedBytes(bars);

const list = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `${s[0].toFixed(1)} / ${s[Math.floor(s.length / 2)].toFixed(1)} / ${s[s.length - 1].toFixed(1)}`;
};
const secs = (t0) => Number(process.hrtime.bigint() - t0) / 1e9;
const heapNote = () => {
  const h = held() - before;
  return `${(h / 1e6).toFixed(1)} MB, ${(h / stored).toFixed(2)} × the stored ${(stored / 1e6).toFixed(1)} MB`;
};

// The page's count (see pool.js), from the cores node sees.
const size = Math.max(1, (Number(globalThis.navigator && globalThis.navigator.hardwareConcurrency) || availableParallelism()) - 1);
const pooledTimes = [];
const serialTimes = [];
let pooled = null;
let serial = null;
for (let k = 0; k < RUNS; k++) {
  let t0 = process.hrtime.bigint();
  const pool = await openPool(ADDRESS, bars, EURUSD, { size, make: nodeWorker });
  if (!pool) throw new Error("the workers did not start");
  try {
    pooled = await optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { minTrades: 1, pool });
  } finally {
    await pool.close();
  }
  pooledTimes.push(secs(t0));
  if (k === 0) console.log(`heap after the grid across workers: ${heapNote()}`);
  t0 = process.hrtime.bigint();
  serial = await optimise(STRATEGY, BASE, SWEEPS, bars, EURUSD, {}, { minTrades: 1 });
  serialTimes.push(secs(t0));
  if (k === 0) console.log(`heap after the grid one after another: ${heapNote()}`);
  if (JSON.stringify(serial) !== JSON.stringify(pooled)) throw new Error("the two ways gave different results");
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`${bars.length} minutes (${years} year(s)), ${pooled.tested} cells, ${size} workers; seconds min / median / max of ${RUNS}`);
console.log(`one after another: ${list(serialTimes)}`);
console.log(`across workers:    ${list(pooledTimes)}`);
console.log(`ratio workers / one after another (median): ${(median(pooledTimes) / median(serialTimes)).toFixed(3)}`);
console.log(`results equal: yes (best ${JSON.stringify(pooled.best && pooled.best.params)})`);
