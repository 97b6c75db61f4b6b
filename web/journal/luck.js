// How much of a record could be luck: the same trades taken in other
// orders and drawn again at random, as the analysis window shows them.
//
// The trades are positions (../trade/positions.js), so a partial close is
// one trade with its pieces, and their results are their money. Two things
// are asked of them:
// - the order: the results reshuffled `rounds` times, and in each order the
//   deepest fall of the closed-trade equity from its peak (from the start,
//   as the risk section walks it) and the longest run of losers (a trade of
//   exactly 0 neither counts nor breaks a run, as in the journal's streaks);
// - the draw: `rounds` records of as many trades, each drawn with
//   replacement from the results, and in each its net.
// The draws come from a generator seeded with a fixed number and fed the
// results in ascending order, and the record's own order is the journal's
// (`byCloseTime`: trades closed in the same second in order of entry), so
// one record gives the same figures in every window whatever order its rows
// arrive in. Percentiles are interpolated as
// the journal's are. Below LUCK_LEAST trades nothing is worked out.

import { positions } from "../trade/positions.js";
import { percentile, byCloseTime } from "./journal.js";

// The fewest trades the figures are worked out from.
export const LUCK_LEAST = 20;
// How many orders and how many draws are tried.
export const LUCK_ROUNDS = 1000;
export const LUCK_SEED = 20240304;

function num(v) {
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

// A small seeded generator of numbers in [0, 1).
export function seededRandom(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let x = a;
    x = Math.imul(x ^ (x >>> 15), x | 1);
    x ^= x + Math.imul(x ^ (x >>> 7), x | 61);
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

// The deepest fall from the peak and the longest losing run of results in
// the order given.
export function walkOf(results) {
  let equity = 0;
  let peak = 0;
  let drawdown = 0;
  let run = 0;
  let lossRun = 0;
  for (const r of results) {
    equity += r;
    if (equity > peak) peak = equity;
    if (peak - equity > drawdown) drawdown = peak - equity;
    if (r < 0) {
      run += 1;
      if (run > lossRun) lossRun = run;
    } else if (r > 0) run = 0;
  }
  return { drawdown, lossRun };
}

// The luck figures of closed rows: {trades, least, rounds, enough} and, when
// there are enough trades, the record's own drawdown and losing run (in
// order of close time), the 5th and 95th percentile of the drawn nets and
// the share of draws that end below 0 (percent), the median and the 95th
// percentile of the reshuffled drawdowns and losing runs, and the share of
// orders that fall deeper than the record did (percent).
export function luck(rows, { rounds = LUCK_ROUNDS, seed = LUCK_SEED } = {}) {
  const list = byCloseTime(positions(rows));
  const n = list.length;
  const out = { trades: n, least: LUCK_LEAST, rounds, enough: n >= LUCK_LEAST };
  if (!out.enough) return out;
  const own = walkOf(list.map((t) => num(t.profit)));
  const results = list.map((t) => num(t.profit)).sort((a, b) => a - b);
  const random = seededRandom(seed);

  const drawdowns = [];
  const runs = [];
  let deeper = 0;
  const order = [...results];
  for (let k = 0; k < rounds; k++) {
    for (let i = n - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      const x = order[i];
      order[i] = order[j];
      order[j] = x;
    }
    const w = walkOf(order);
    drawdowns.push(w.drawdown);
    runs.push(w.lossRun);
    if (w.drawdown > own.drawdown) deeper += 1;
  }

  const nets = [];
  let lost = 0;
  for (let k = 0; k < rounds; k++) {
    let net = 0;
    for (let i = 0; i < n; i++) net += results[Math.floor(random() * n)];
    nets.push(net);
    if (net < 0) lost += 1;
  }
  const up = (a, b) => a - b;
  drawdowns.sort(up);
  runs.sort(up);
  nets.sort(up);
  return {
    ...out,
    net: results.reduce((a, b) => a + b, 0),
    drawdown: own.drawdown,
    lossRun: own.lossRun,
    netP05: percentile(nets, 0.05),
    netP95: percentile(nets, 0.95),
    lossShare: (lost / rounds) * 100,
    drawdownMedian: percentile(drawdowns, 0.5),
    drawdownP95: percentile(drawdowns, 0.95),
    deeperShare: (deeper / rounds) * 100,
    runMedian: percentile(runs, 0.5),
    runP95: percentile(runs, 0.95),
  };
}
