// A backtest over a year of EURUSD minutes: a strategy of two averages
// crossing, one position at a time, with a stop and a target. Measured in
// the same run: the walk alone over the lab's columns (signals built before
// timing), the same walk with the account's minute step taken out (what the
// walk's own loop costs; the rest is the account), the backtest with the
// build and its statistics, and a bare loop over the same rows reading each
// row's time and prices.
//
//   node bench/backtest.bench.mjs [minutes]
//
// Prints minutes walked per second of each (min / median / max of the
// runs) and their ratios.
import { walk, backtest } from "../web/lab/backtest.js";
import { columnsOf } from "../web/lab/columns.js";
import { Account } from "../web/trade/sim.js";
import { makeBars, MINUTES } from "./minutes.mjs";
// Long when the fast average crosses above the slow one, short when below:
// the strategy the lab's tests and the grid bench walk.
import { STRATEGY as CROSSING } from "../tests/web/lab-strategy.mjs";

const EURUSD = { symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "USD", market: "", has_spread: true };
const PARAMS = { fast: 20, slow: 100, stop: 150, target: 300 };


function bareLoop(rows) {
  // Reads each row's time and prices and keeps a running figure, so the
  // loop cannot be thrown away.
  let acc = 0;
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (r.l < lo) lo = r.l;
    if (r.h > hi) hi = r.h;
    acc += r.c - r.o + r.t;
  }
  return acc + lo + hi;
}

function runs(times, fn) {
  const secs = [];
  let out = null;
  for (let k = 0; k < times; k++) {
    const t0 = process.hrtime.bigint();
    out = fn();
    secs.push(Number(process.hrtime.bigint() - t0) / 1e9);
  }
  secs.sort((a, b) => a - b);
  return { secs, s: secs[0], median: secs[Math.floor(secs.length / 2)], out };
}

const rows = makeBars(MINUTES);
const bars = columnsOf(rows);
const signals = CROSSING.build(rows, PARAMS);

// Warm up on a smaller stretch first.
const warm = rows.slice(0, 50000);
walk(CROSSING.build(warm, PARAMS), columnsOf(warm), EURUSD);
bareLoop(warm);

const RUNS = 7;
const bare = runs(RUNS, () => bareLoop(rows));
const walked = runs(RUNS, () => walk(signals, bars, EURUSD));
const fromRows = runs(3, () => walk(signals, rows, EURUSD));
const tested = runs(3, () => backtest(CROSSING, PARAMS, bars, EURUSD));
if (walked.out.trades.length !== tested.out.trades.length) throw new Error("the walk and the backtest took different trades");
if (fromRows.out.trades.length !== walked.out.trades.length) throw new Error("the walk over rows and over columns took different trades");

// The walk with the account's step a no-op: the loop, the plans and the
// fills, without the account's minute.
// (the runs of calm minutes the account takes at once go too)
const step = Account.prototype.step;
const calmRun = Account.prototype._calmRun;
Account.prototype.step = function () {
  return null;
};
Account.prototype._calmRun = (T, O, H, L, C, S, from) => from;
const loopOnly = runs(RUNS, () => walk(signals, bars, EURUSD));
Account.prototype.step = step;
Account.prototype._calmRun = calmRun;

const rate = (s) => MINUTES / s;
const fmt = (v) => Math.round(v).toLocaleString("en-US");
const spread = (r) => `${fmt(rate(r.secs[r.secs.length - 1]))} / ${fmt(rate(r.median))} / ${fmt(rate(r.secs[0]))}`;
console.log(`minutes walked: ${MINUTES} (${walked.out.trades.length} trades, net ${tested.out.stats.net.toFixed(2)}), minutes/s min / median / max`);
console.log(`bare loop:              ${spread(bare)}`);
console.log(`walk over columns:      ${spread(walked)} (a year in ${walked.median.toFixed(3)} s, median)`);
console.log(`walk over rows:         ${spread(fromRows)}`);
console.log(`walk, account stepless: ${spread(loopOnly)}`);
console.log(`backtest + build:       ${spread(tested)}`);
console.log(`the account's share of the walk (median): ${(((walked.median - loopOnly.median) / walked.median) * 100).toFixed(1)} %`);
console.log(`ratio walk / bare loop: ${(rate(walked.median) / rate(bare.median)).toExponential(3)}`);
console.log(`ratio backtest / walk: ${(walked.median / tested.median).toFixed(3)}`);
