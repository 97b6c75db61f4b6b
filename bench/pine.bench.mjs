// Translates, imports and builds scripts over a year of minute bars: an RSI
// alone and an EMA and RSI script, worked out over whole series, and an EMA
// and a Wilder average written the way scripts write them, walked a bar at a
// time. Each build's series is checked against the library's own and its
// time printed as a ratio to those library calls in the same run: min /
// median / max of five runs each, the library's and the build's runs taken
// in turn. "walked EMA" and "walked RSI" are the two the goal of at most
// 2 x the library's ema / rsi is held to.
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
k = 2 / (len + 1)
var float e = na
e := na(e[1]) ? ta.sma(close, len) : close * k + e[1] * (1 - k)
plot(e)
`,
  "walked RSI": `//@version=5
indicator("RSI walked")
len = input.int(14)
up = math.max(close - close[1], 0)
dn = math.max(close[1] - close, 0)
var float su = na
var float sd = na
su := na(su[1]) ? ta.sma(up, len) : (su[1] * (len - 1) + up) / len
sd := na(sd[1]) ? ta.sma(dn, len) : (sd[1] * (len - 1) + dn) / len
r = sd == 0 ? 100 : 100 - 100 / (1 + su / sd)
plot(r)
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

// Five runs each of a and b taken in turn, after one of each to warm up:
// the sorted times of each and the last answers.
function paired(a, b) {
  once(a);
  once(b);
  const ta = [];
  const tb = [];
  let ra;
  let rb;
  for (let k = 0; k < 5; k++) {
    const x = once(a);
    const y = once(b);
    ta.push(x.s);
    tb.push(y.s);
    ra = x.r;
    rb = y.r;
  }
  const sort = (t) => t.sort((p, q) => p - q);
  return { a: { runs: sort(ta), r: ra }, b: { runs: sort(tb), r: rb } };
}

function same(a, b, what) {
  if (a.length !== b.length) throw new Error(`${what}: ${a.length} values, ${b.length} expected`);
  for (let i = 0; i < a.length; i++) {
    const x = a[i] ?? null;
    const y = b[i] === null || b[i] === undefined || Number.isNaN(b[i]) ? null : b[i];
    if (x === null || y === null ? x !== y : Math.abs(x - y) > 1e-6 * Math.max(1, Math.abs(y))) throw new Error(`${what} differs at ${i}: ${x}, expected ${y}`);
  }
}

const bars = makeBars(MINUTES);
const closes = bars.map((b) => b.c);
const folder = mkdtempSync(join(tmpdir(), "tolmar-bench-"));
const ms = (s) => `${(s * 1000).toFixed(1)} ms`;

try {
  const library = {
    RSI: () => [I.rsi(closes, 14)],
    "walked EMA": () => [I.ema(closes, 20)],
    "walked RSI": () => [I.rsi(closes, 14)],
    "EMA and RSI": () => [I.ema(closes, 20), I.rsi(closes, 14)],
    "walked Wilder average": () => [I.smma(closes, 14)],
  };
  const mmm = (runs) => `${ms(runs[0])} / ${ms(runs[2])} / ${ms(runs[4])}`;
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
    const { a: own, b: built } = paired(library[name], () => indicator.build(bars, params, { point: 0.00001 }));
    built.r.lines.forEach((line, k) => same(line.values, own.r[k], `${name}, line ${k + 1}`));
    const ratios = [0, 2, 4].map((k) => (built.runs[k] / own.runs[k]).toFixed(2)).join(" / ");
    console.log(`${name}: translated ${ms(translated.s)}, imported ${ms(imported.s)}, built ${mmm(built.runs)}, the library ${mmm(own.runs)}; min / median / max ${ratios} x the library`);
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}
