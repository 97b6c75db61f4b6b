// The windowed functions of the translated modules' preamble at a window of
// 500, and the walk's steppers, over a year of minute bars; each as a ratio
// to the library's simple average over the same closes, measured in the
// same run.
//
//   node bench/pine-runtime.bench.mjs [minutes]
//
// The preamble is run from exactly the text modules carry (in a module whose
// imports point at this tree's web/ folder).
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import * as I from "../web/indicators.js";
import { MINUTES, makeBars } from "./minutes.mjs";
import * as R from "../web/pine-runtime.js";
import { PREAMBLE } from "../web/pine/pine.js";

const WINDOW = 500;


async function preambleOver(bars) {
  const web = new URL("../web/", import.meta.url);
  const folder = mkdtempSync(join(tmpdir(), "tolmar-bench-"));
  const file = join(folder, "preamble.mjs");
  const names = [...PREAMBLE.matchAll(/^const (\w+) = /gm)].map((m) => m[1]);
  writeFileSync(
    file,
    [
      `import * as I from ${JSON.stringify(new URL("indicators.js", web).href)};`,
      `import * as R from ${JSON.stringify(new URL("pine-runtime.js", web).href)};`,
      "export const make = (bars) => {",
      PREAMBLE,
      `return { ${names.join(", ")} };`,
      "};",
    ].join("\n"),
  );
  try {
    return (await import(pathToFileURL(file).href)).make(bars);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

function seconds(fn) {
  const t0 = process.hrtime.bigint();
  const r = fn();
  return { s: Number(process.hrtime.bigint() - t0) / 1e9, r };
}

// The best of three runs.
function timed(fn) {
  let best = Infinity;
  for (let k = 0; k < 3; k++) best = Math.min(best, seconds(fn).s);
  return best;
}

// A stepper called once per bar, as the walk calls it.
const walked = (bars, maker, argsAt) => () => {
  const state = maker(bars);
  let last = null;
  for (let i = 0; i < bars.length; i++) last = state(i, ...argsAt(i));
  return last;
};

const bars = makeBars(MINUTES);
const closes = bars.map((b) => b.c);
const cond = closes.map((c, i) => (c % 7 === 0 || i % 97 === 0 ? 1 : 0));
const P = await preambleOver(bars);

const baseline = timed(() => I.sma(closes, WINDOW));
console.log(`${MINUTES} minutes; I.sma(closes, ${WINDOW}) ${(baseline * 1000).toFixed(1)} ms`);

const CASES = [
  [`HIGHEST ${WINDOW}`, () => P.HIGHEST(P.H, WINDOW)],
  [`LOWEST ${WINDOW}`, () => P.LOWEST(P.L, WINDOW)],
  [`HIGHESTBARS ${WINDOW}`, () => P.HIGHESTBARS(P.H, WINDOW)],
  [`LOWESTBARS ${WINDOW}`, () => P.LOWESTBARS(P.L, WINDOW)],
  [`RISING ${WINDOW}`, () => P.RISING(P.C, WINDOW)],
  [`FALLING ${WINDOW}`, () => P.FALLING(P.C, WINDOW)],
  [`STOCH ${WINDOW}`, () => P.STOCH(P.C, P.H, P.L, WINDOW)],
  [`MEDIAN ${WINDOW}`, () => P.MEDIAN(P.C, WINDOW)],
  [`DEV ${WINDOW}`, () => P.DEV(P.C, WINDOW)],
  [`STDEV ${WINDOW}`, () => P.STDEV(P.C, WINDOW)],
  [`STDEV ${WINDOW} sample`, () => P.STDEV(P.C, WINDOW, 0)],
  [`CCI ${WINDOW}`, () => P.CCI(P.HLC3, WINDOW)],
  ["step.sma 20", walked(bars, R.step.sma, (i) => [closes[i], 20])],
  ["step.ema 20", walked(bars, R.step.ema, (i) => [closes[i], 20])],
  ["step.rma 14", walked(bars, R.step.rma, (i) => [closes[i], 14])],
  ["step.wma 20", walked(bars, R.step.wma, (i) => [closes[i], 20])],
  ["step.hma 21", walked(bars, R.step.hma, (i) => [closes[i], 21])],
  ["step.rsi 14", walked(bars, R.step.rsi, (i) => [closes[i], 14])],
  ["step.cci 20", walked(bars, R.step.cci, (i) => [closes[i], 20])],
  ["step.vwma 20", walked(bars, R.step.vwma, (i) => [closes[i], 20])],
  ["step.cum", walked(bars, R.step.cum, (i) => [closes[i]])],
  ["step.barssince", walked(bars, R.step.barssince, (i) => [cond[i]])],
  ["step.valuewhen", walked(bars, R.step.valuewhen, (i) => [cond[i], closes[i], 1])],
  ["step.fixnan", walked(bars, R.step.fixnan, (i) => [closes[i]])],
  ["step.macd 12, 26, 9", walked(bars, R.step.macd, (i) => [closes[i], 12, 26, 9])],
  ["step.bb 20, 2", walked(bars, R.step.bb, (i) => [closes[i], 20, 2])],
];

const width = Math.max(...CASES.map(([name]) => name.length));
for (const [name, fn] of CASES) {
  const s = timed(fn);
  console.log(`${name.padEnd(width)}  ${(s * 1000).toFixed(1).padStart(9)} ms  ${(s / baseline).toFixed(2).padStart(8)} x I.sma`);
}
