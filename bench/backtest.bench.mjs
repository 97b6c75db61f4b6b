// A backtest over a year of EURUSD minutes: a strategy of two averages
// crossing, one position at a time, with a stop and a target. Measured in
// the same run: the walk alone (signals built before timing), the backtest
// with the build and its statistics, and a bare loop over the same rows
// reading each row's time and prices.
//
//   node bench/backtest.bench.mjs [minutes]
//
// Prints minutes walked per second of each and their ratios.
import * as I from "../web/indicators.js";
import { walk, backtest } from "../web/lab/backtest.js";
import { makeBars, MINUTES } from "./minutes.mjs";

const EURUSD = { symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "USD", market: "", has_spread: true };
const PARAMS = { fast: 20, slow: 100, stop: 150, target: 300 };

// Long when the fast average crosses above the slow one, short when below.
const CROSSING = {
  key: "crossing",
  label: "Two averages crossing",
  params: [],
  build(bars, p) {
    const closes = bars.map((b) => b.c);
    const fast = I.sma(closes, p.fast);
    const slow = I.sma(closes, p.slow);
    const n = bars.length;
    const up = new Array(n).fill(0);
    const down = new Array(n).fill(0);
    for (let i = 1; i < n; i++) {
      if (fast[i - 1] === null || slow[i - 1] === null) continue;
      const before = fast[i - 1] - slow[i - 1];
      const now = fast[i] - slow[i];
      if (before <= 0 && now > 0) up[i] = 1;
      else if (before >= 0 && now < 0) down[i] = 1;
    }
    return {
      entries: [
        { id: "long", dir: 1, when: up },
        { id: "short", dir: -1, when: down },
      ],
      closes: [],
      exits: [{ id: "x", from: "*", loss: p.stop, profit: p.target }],
    };
  },
};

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

function best(times, fn) {
  let s = Infinity;
  let out = null;
  for (let k = 0; k < times; k++) {
    const t0 = process.hrtime.bigint();
    out = fn();
    s = Math.min(s, Number(process.hrtime.bigint() - t0) / 1e9);
  }
  return { s, out };
}

const rows = makeBars(MINUTES);
const signals = CROSSING.build(rows, PARAMS);

// Warm up on a smaller stretch first.
const warm = rows.slice(0, 50000);
walk(CROSSING.build(warm, PARAMS), warm, EURUSD);
bareLoop(warm);

const bare = best(5, () => bareLoop(rows));
const walked = best(3, () => walk(signals, rows, EURUSD));
const tested = best(3, () => backtest(CROSSING, PARAMS, rows, EURUSD));
if (walked.out.trades.length !== tested.out.trades.length) throw new Error("the walk and the backtest took different trades");

const rate = (s) => MINUTES / s;
const fmt = (v) => Math.round(v).toLocaleString("en-US");
console.log(`minutes walked: ${MINUTES} (${walked.out.trades.length} trades, net ${tested.out.stats.net.toFixed(2)})`);
console.log(`bare loop:        ${fmt(rate(bare.s))} minutes/s`);
console.log(`walk alone:       ${fmt(rate(walked.s))} minutes/s (a year in ${walked.s.toFixed(3)} s)`);
console.log(`backtest + build: ${fmt(rate(tested.s))} minutes/s (a year in ${tested.s.toFixed(3)} s)`);
console.log(`ratio walk / bare loop: ${(rate(walked.s) / rate(bare.s)).toExponential(3)}`);
console.log(`ratio backtest / bare loop: ${(rate(tested.s) / rate(bare.s)).toExponential(3)}`);
console.log(`ratio backtest / walk: ${(walked.s / tested.s).toFixed(3)}`);
