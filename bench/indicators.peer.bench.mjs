// RSI, ATR and MACD of the indicator library against two indicator packages
// (technicalindicators and trading-signals) on the same 500,000 bars, with SMA,
// EMA and Bollinger bands beside them, measured in the same run.
//
//   node bench/indicators.peer.bench.mjs [bars] [rounds]
//
// Each figure is the median of `rounds` runs (5 by default) after a warm-up;
// the ratio is ours over the faster package's: below 1 is faster, and its
// inverse is how many times faster ours is.
import { createRequire } from "node:module";
import * as I from "../web/indicators.js";

const require = createRequire(import.meta.url);
const TI = require("technicalindicators");
const TS = await import("trading-signals");

const N = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 500000;
const ROUNDS = Number(process.argv[3]) > 0 ? Math.floor(Number(process.argv[3])) : 5;

function makeBars(n) {
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
  const bars = new Array(n);
  let price = 1.1;
  for (let i = 0; i < n; i++) {
    const o = price;
    const c = o + (rnd() - 0.5) * 0.0012;
    bars[i] = { t: i * 60, o, h: Math.max(o, c) + rnd() * 0.0004, l: Math.min(o, c) - rnd() * 0.0004, c, v: 10 };
    price = c;
  }
  return bars;
}

const bars = makeBars(N);
const close = bars.map((b) => b.c);
const high = bars.map((b) => b.h);
const low = bars.map((b) => b.l);
const macd = (b) => I.CATALOGUE.macd.build(b, I.defaultsFor("macd"), { point: 0.00001 });

// trading-signals takes one value at a time: its series is the result after
// each value, null until the indicator is stable, as a caller builds one.
function streamed(make, feed) {
  const ind = make();
  const out = new Array(feed.length);
  for (let i = 0; i < feed.length; i++) {
    ind.add(feed[i]);
    out[i] = ind.isStable ? ind.getResult() : null;
  }
  return out;
}
const hlc = bars.map((b) => ({ high: b.h, low: b.l, close: b.c }));

// name, ours, technicalindicators', trading-signals'
const CASES = [
  ["rsi 14", () => I.rsi(close, 14), () => TI.RSI.calculate({ values: close, period: 14 }), () => streamed(() => new TS.RSI(14), close)],
  ["atr 14", () => I.smma(I.trueRange(bars), 14), () => TI.ATR.calculate({ high, low, close, period: 14 }), () => streamed(() => new TS.ATR(14), hlc)],
  ["macd 12, 26, 9", () => macd(bars), () => TI.MACD.calculate({ values: close, fastPeriod: 12, slowPeriod: 26, signalPeriod: 9, SimpleMAOscillator: false, SimpleMASignal: false }), () => streamed(() => new TS.MACD(new TS.EMA(12), new TS.EMA(26), new TS.EMA(9)), close)],
  ["sma 20", () => I.sma(close, 20), () => TI.SMA.calculate({ values: close, period: 20 }), () => streamed(() => new TS.SMA(20), close)],
  ["ema 50", () => I.ema(close, 50), () => TI.EMA.calculate({ values: close, period: 50 }), () => streamed(() => new TS.EMA(50), close)],
  ["bollinger 20, 2", () => I.CATALOGUE.bollinger.build(bars, I.defaultsFor("bollinger"), { point: 0.00001 }), () => TI.BollingerBands.calculate({ values: close, period: 20, stdDev: 2 }), () => streamed(() => new TS.BollingerBands(20, 2), close)],
];

const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
function ms(fn) {
  const t0 = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

console.log(`bars: ${N}; median of ${ROUNDS} runs each`);
console.log("series              ours ms   technicalindicators ms   trading-signals ms   ours / faster   times faster");
for (const [name, ours, ...peers] of CASES) {
  ours();
  for (const p of peers) p();
  const mine = [];
  const theirs = peers.map(() => []);
  for (let k = 0; k < ROUNDS; k++) {
    mine.push(ms(ours));
    peers.forEach((p, j) => theirs[j].push(ms(p)));
  }
  const x = median(mine);
  const ys = theirs.map(median);
  const best = Math.min(...ys);
  console.log(
    `${name.padEnd(18)} ${x.toFixed(1).padStart(8)} ${ys[0].toFixed(1).padStart(24)} ${ys[1].toFixed(1).padStart(20)} ${(x / best).toFixed(2).padStart(15)} ${(best / x).toFixed(2).padStart(14)}`,
  );
}
