// Computes the indicator library's main series over a year of minute bars
// and compares each with one plain pass over the closes' typed array,
// measured in the same run.
//
//   node bench/indicators.bench.mjs [minutes]
//
// Prints, for each series and for all of them together, the time it took
// and its ratio to the plain pass. The bars are made once, before any
// timing.
import * as I from "../web/indicators.js";

const MINUTES = Number(process.argv[2]) > 0 ? Math.floor(Number(process.argv[2])) : 365 * 24 * 60;

// A deterministic random walk around 1.10000 in price steps, as typed
// columns, and the same bars as the page's bar records.
function makeBars(n) {
  const c = new Int32Array(n);
  const bars = new Array(n);
  let seed = 12345;
  const rnd = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 4294967296;
  let price = 110000;
  const start = Date.UTC(2023, 0, 2) / 1000;
  for (let i = 0; i < n; i++) {
    const o = price;
    const close = Math.max(90000, Math.min(130000, o + Math.round((rnd() - 0.5) * 12)));
    const h = Math.max(o, close) + Math.round(rnd() * 4);
    const l = Math.min(o, close) - Math.round(rnd() * 4);
    c[i] = close;
    bars[i] = { t: start + i * 60, o, h, l, c: close, v: 20 + Math.round(rnd() * 80), sp: 8 };
    price = close;
  }
  return { c, bars, closes: Array.from(c) };
}

// The baseline: one pass over the typed array, keeping a running figure so
// the loop cannot be thrown away.
function plainPass(c) {
  let acc = 0;
  let hi = -Infinity;
  for (let i = 0; i < c.length; i++) {
    acc += c[i];
    if (c[i] > hi) hi = c[i];
  }
  return acc + hi;
}

const build = (kind) => (bars) => I.CATALOGUE[kind].build(bars, I.defaultsFor(kind), { point: 0.00001 });

// name, computation over (bars, closes)
const SERIES = [
  ["sma 20", (b, c) => I.sma(c, 20)],
  ["ema 50", (b, c) => I.ema(c, 50)],
  ["wma 20", (b, c) => I.wma(c, 20)],
  ["smma 20", (b, c) => I.smma(c, 20)],
  ["hull 21", (b, c) => I.hull(c, 21)],
  ["kama 10", (b, c) => I.kama(c, 10)],
  ["rsi 14", (b, c) => I.rsi(c, 14)],
  ["atr 14", (b) => I.smma(I.trueRange(b), 14)],
  ["bollinger 20, 2", build("bollinger")],
  ["macd 12, 26, 9", build("macd")],
  ["stochastic 5, 3, 3", (b) => I.stochastic(b, 5, 3, 3)],
  ["highest 20", (b) => I.highest(b, 20)],
  ["cci 14", (b) => I.cci(b, 14)],
  ["adx 14", (b) => I.adx(b, 14)],
  ["mfi 14", (b) => I.mfi(b, 14)],
  ["obv", (b) => I.obv(b)],
  ["psar", (b) => I.psar(b)],
  ["supertrend 10, 3", (b) => I.supertrend(b, 10, 3)],
  ["ichimoku 9, 26, 52", (b) => I.ichimoku(b, 9, 26, 52)],
  ["vwap (daily)", (b) => I.vwap(b)],
  ["pivot points (daily)", (b) => I.pivotPoints(b, 86400)],
  ["zigzag 1 %", (b) => I.zigzag(b, 1)],
];

function seconds(fn) {
  const t0 = process.hrtime.bigint();
  const r = fn();
  return { s: Number(process.hrtime.bigint() - t0) / 1e9, r };
}

const { c, bars, closes } = makeBars(MINUTES);
// Warm everything up on a short run first.
const warm = makeBars(5000);
plainPass(warm.c);
for (const [, fn] of SERIES) fn(warm.bars, warm.closes);

let plain = Infinity;
for (let k = 0; k < 5; k++) plain = Math.min(plain, seconds(() => plainPass(c)).s);

console.log(`bars: ${MINUTES} minutes; plain pass over the closes: ${(plain * 1000).toFixed(2)} ms`);
console.log("series                      ms        x plain pass");
let whole = 0;
for (const [name, fn] of SERIES) {
  const { s, r } = seconds(() => fn(bars, closes));
  const first = Array.isArray(r) ? r : Object.values(r.lines ?? r)[0];
  const length = Array.isArray(first) ? first.length : first.values.length;
  if (length !== MINUTES) throw new Error(`${name} answered ${length} values for ${MINUTES} bars`);
  whole += s;
  console.log(`${name.padEnd(24)} ${(s * 1000).toFixed(1).padStart(9)} ${(s / plain).toFixed(0).padStart(12)}`);
}
console.log(`${"all of them".padEnd(24)} ${(whole * 1000).toFixed(1).padStart(9)} ${(whole / plain).toFixed(0).padStart(12)}`);
