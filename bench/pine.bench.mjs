// Translates, imports and builds scripts over a year of minute bars: an RSI
// alone and an EMA and RSI script, worked out over whole series, and an EMA
// and a Wilder average written the way scripts write them, walked a bar at a
// time. Each build's series is checked against the library's own and its
// time printed as a ratio to those library calls in the same run, each the
// median of five runs.
//
//   node bench/pine.bench.mjs [minutes]
import { register } from "node:module";
import { mkdtempSync, writeFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import * as I from "../web/indicators.js";
import { MINUTES, makeBars } from "./minutes.mjs";
import { convert } from "../web/pine/pine.js";

// Translated modules import the library and the runtime by their page addresses.
register("../tests/web/pine-hooks.mjs", import.meta.url);



const SCRIPTS = {
  RSI: `//@version=5
indicator("RSI")
plot(ta.rsi(close, 14))
`,
  "walked EMA": `//@version=5
indicator("EMA")
len = input.int(20)
alpha = 2 / (len + 1)
var float e = na
e := na(e[1]) ? ta.sma(close, len) : alpha * close + (1 - alpha) * e[1]
plot(e)
`,
  "EMA and RSI": `//@version=5
indicator("EMA and RSI")
plot(ta.ema(close, 20))
plot(ta.rsi(close, 14))
`,
  "walked Wilder average": `//@version=5
indicator("Wilder")
len = input.int(14)
var float w = na
w := na(w[1]) ? ta.sma(close, len) : (w[1] * (len - 1) + close) / len
plot(w)
`,
};

function once(fn) {
  const t0 = process.hrtime.bigint();
  const r = fn();
  return { s: Number(process.hrtime.bigint() - t0) / 1e9, r };
}

// The median of five runs, after one to warm up.
function seconds(fn) {
  once(fn);
  const runs = Array.from({ length: 5 }, () => once(fn)).sort((a, b) => a.s - b.s);
  return runs[2];
}

function same(a, b, what) {
  if (a.length !== b.length) throw new Error(`${what}: ${a.length} values, ${b.length} expected`);
  for (let i = 0; i < a.length; i++) {
    const x = a[i] ?? null;
    const y = b[i] ?? null;
    if (x === null || y === null ? x !== y : Math.abs(x - y) > 1e-6 * Math.max(1, Math.abs(y))) throw new Error(`${what} differs at ${i}: ${x}, expected ${y}`);
  }
}

const bars = makeBars(MINUTES);
const closes = bars.map((b) => b.c);
const folder = mkdtempSync(join(tmpdir(), "tolmar-bench-"));
const ms = (s) => `${(s * 1000).toFixed(1)} ms`;

try {
  const library = {
    RSI: seconds(() => [I.rsi(closes, 14)]),
    "walked EMA": seconds(() => [I.ema(closes, 20)]),
    "EMA and RSI": seconds(() => [I.ema(closes, 20), I.rsi(closes, 14)]),
    "walked Wilder average": seconds(() => [I.smma(closes, 14)]),
  };
  console.log(`${MINUTES} minutes`);
  for (const [name, source] of Object.entries(SCRIPTS)) {
    const translated = once(() => convert(source));
    if (!translated.r.ok) throw new Error(`${name}: ${translated.r.reason}`);
    const file = join(folder, `${translated.r.key}.mjs`);
    writeFileSync(file, translated.r.code);
    const imported = await (async () => {
      const t0 = process.hrtime.bigint();
      const module = await import(pathToFileURL(file).href);
      return { s: Number(process.hrtime.bigint() - t0) / 1e9, module };
    })();
    const indicator = Object.values(imported.module.INDICATORS)[0];
    const params = Object.fromEntries(translated.r.params.map((p) => [p.key, p.value]));
    const built = seconds(() => indicator.build(bars, params, { point: 0.00001 }));
    built.r.lines.forEach((line, k) => same(line.values, library[name].r[k], `${name}, line ${k + 1}`));
    const ratio = (built.s / library[name].s).toFixed(2);
    console.log(`${name}: translated ${ms(translated.s)}, imported ${ms(imported.s)}, built ${ms(built.s)} = ${ratio} x the library (${ms(library[name].s)})`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
