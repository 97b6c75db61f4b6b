// MACD: the fast and slow EMAs' difference, its signal and histogram, worked
// out in typed arrays, and the Elder impulse built on it. The catalogue's
// MACD and OsMA kinds draw `macdOf`.
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.

import { closes, missing, nulls, span } from "./seriesrules.js";
import { ema, emaInto } from "./averages.js";

// EMA fast - EMA slow, its signal EMA (from the line's first value) and the
// histogram between them.
// Worked out in typed arrays (NaN where there is no value) so that only the
// three answers hold a value per bar.
export function macdOf(values, fast, slow, signalPeriod) {
  const n = values.length;
  const line = nulls(n);
  const signal = nulls(n);
  const hist = nulls(n);
  const pf = span(fast);
  const ps = span(slow);
  if (!pf || !ps) return { line, signal, hist };
  const a = new Float64Array(n);
  const b = new Float64Array(n);
  emaInto(values, 0, pf, a);
  emaInto(values, 0, ps, b);
  let first = -1;
  for (let i = 0; i < n; i++) {
    const x = a[i] - b[i];
    a[i] = x;
    if (x === x) {
      line[i] = x;
      if (first < 0) first = i;
    }
  }
  const pg = span(signalPeriod);
  if (first < 0 || !pg) return { line, signal, hist };
  emaInto(a, first, pg, b);
  for (let i = first; i < n; i++) {
    const s = b[i];
    if (s !== s) continue;
    signal[i] = s;
    const h = a[i] - s;
    if (h === h) hist[i] = h;
  }
  return { line, signal, hist };
}

export function elderImpulse(bars, emaPeriod, fast, slow, signalPeriod) {
  const c = closes(bars);
  const e = ema(c, emaPeriod);
  const { hist } = macdOf(c, fast, slow, signalPeriod);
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
