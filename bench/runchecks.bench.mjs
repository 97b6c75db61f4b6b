// Times the plausibility check of a board run of 10,000 and 40,000 rows
// against sorting the same rows by open time, measured in the same run.
//
//   node bench/runchecks.bench.mjs
//
// Prints milliseconds of both and their ratio (check / sort).
import { implausible, unpackTrades } from "../web/challenges/challenge.js";

// A plausible run: trades of 1 to 3 minutes, several open at once, inside a
// seen record of one pair per minute.
function makeRun(n) {
  let seed = 4242;
  const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
  const start = Date.UTC(2024, 0, 8) / 1000;
  const bars = new Map();
  const minutes = n + 10;
  for (let i = 0; i < minutes; i++) bars.set(start + i * 60, [100000 - 20, 100000 + 40]);
  const rows = [];
  for (let i = 0; i < n; i++) {
    const open = start + i * 60 + Math.floor(rnd() * 50);
    const close = open + 60 + Math.floor(rnd() * 120);
    rows.push([open, close, 100000 + Math.floor(rnd() * 20), 100000 + Math.floor(rnd() * 20), rnd() < 0.5 ? 1 : -1, 0.1]);
  }
  // Board rows come in the order they closed, not opened.
  rows.sort((a, b) => a[1] - b[1]);
  const opts = {
    from: start,
    to: start + minutes * 60,
    low: 99980,
    high: 100040,
    bars,
    margin: (lots, price) => lots * price * 0.01,
    balance: 100000,
    value: 1,
  };
  return { trades: unpackTrades(rows), opts };
}

function best(fn, times = 7) {
  let s = Infinity;
  for (let k = 0; k < times; k++) {
    const t0 = process.hrtime.bigint();
    fn();
    s = Math.min(s, Number(process.hrtime.bigint() - t0) / 1e6);
  }
  return s;
}

for (const n of [10000, 40000]) {
  const { trades, opts } = makeRun(n);
  if (implausible(trades, opts)) throw new Error("the bench run should be plausible");
  const check = best(() => implausible(trades, opts));
  const sort = best(() => trades.slice().sort((a, b) => a.openTime - b.openTime));
  console.log(`${n} rows: implausible ${check.toFixed(2)} ms, sorting by open time ${sort.toFixed(2)} ms, ratio check / sort ${(check / sort).toFixed(2)}`);
}
