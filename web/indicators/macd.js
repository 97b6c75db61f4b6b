// MACD: the fast and slow EMAs' difference, its signal and histogram, worked
// out in typed arrays, and the Elder impulse built on it. The catalogue's
// MACD and OsMA kinds draw `macdOfBars` as it is: a drawing's values may be
// a Float64Array with NaN for "no value", so its three answers reach the
// chart without a copy. The Elder impulse, a series of /indicators.js,
// keeps that module's conventions.

import { closes, missing, span } from "./seriesrules.js";
import { ema, emaInto } from "./averages.js";

// The fast EMA less the slow one into `line` (NaN where either has no
// value), both worked out in one pass: over the values, or over the closes of
// bars (`ofBars`), read where they stand. Each EMA is `emaInto`'s: the SMA of
// its first p values, then x·k + e·(1 − k), over the values that are there.
function lineInto(src, ofBars, pf, ps, line) {
  const n = src.length;
  const kf = 2 / (pf + 1);
  const ks = 2 / (ps + 1);
  let count = 0;
  let ef = 0;
  let es = 0;
  for (let i = 0; i < n; i++) {
    const x = ofBars ? src[i].c : src[i];
    line[i] = NaN;
    if (x === null || x === undefined || x !== x) continue;
    count++;
    if (count < pf) ef += x;
    else ef = count === pf ? (ef + x) / pf : x * kf + ef * (1 - kf);
    if (count < ps) es += x;
    else es = count === ps ? (es + x) / ps : x * ks + es * (1 - ks);
    if (count >= pf && count >= ps) line[i] = ef - es;
  }
}

// EMA fast - EMA slow, its signal EMA (from the line's first value) and the
// histogram between them, as three Float64Arrays with NaN where there is no
// value.
function macdTyped(src, ofBars, fast, slow, signalPeriod) {
  const n = src.length;
  const line = new Float64Array(n);
  const signal = new Float64Array(n).fill(NaN);
  const hist = new Float64Array(n).fill(NaN);
  const pf = span(fast);
  const ps = span(slow);
  if (!pf || !ps) return { line: line.fill(NaN), signal, hist };
  lineInto(src, ofBars, pf, ps, line);
  let first = 0;
  while (first < n && line[first] !== line[first]) first++;
  const pg = span(signalPeriod);
  if (first === n || !pg) return { line, signal, hist };
  emaInto(line, first, pg, signal);
  for (let i = first; i < n; i++) hist[i] = line[i] - signal[i];
  return { line, signal, hist };
}

// MACD of the bars' closes, read where they stand: three Float64Arrays with
// NaN where there is no value.
export function macdOfBars(bars, fast, slow, signalPeriod) {
  return macdTyped(bars, true, fast, slow, signalPeriod);
}

export function elderImpulse(bars, emaPeriod, fast, slow, signalPeriod) {
  const c = closes(bars);
  const e = ema(c, emaPeriod);
  const { hist } = macdTyped(c, false, fast, slow, signalPeriod);
  const out = new Array(bars.length).fill(0);
  for (let i = 1; i < bars.length; i++) {
    if ([e[i], e[i - 1], hist[i], hist[i - 1]].some(missing)) continue;
    const trendUp = e[i] > e[i - 1];
    const pushUp = hist[i] > hist[i - 1];
    if (trendUp && pushUp) out[i] = 1;
    else if (!trendUp && !pushUp) out[i] = -1;
  }
  return out;
}
