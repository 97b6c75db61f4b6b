// Plain-loop references for the indicator tests, written from the rules of
// the averages rather than from the library's code: every window is summed
// afresh, every gap is taken out by hand.

export const nullsOf = (n) => new Array(n).fill(null);
export const isGap = (v) => v === null || v === undefined || Number.isNaN(v);
export const sum = (list) => list.reduce((a, b) => a + b, 0);
export const windowOf = (values, i, p) => values.slice(i - p + 1, i + 1);

export function refSma(values, p) {
  return values.map((_, i) => (i < p - 1 ? null : sum(windowOf(values, i, p)) / p));
}

// Seeded with the mean of the first p values, then moved by `step`.
function refSeeded(values, p, step) {
  const out = nullsOf(values.length);
  if (values.length < p) return out;
  let e = sum(values.slice(0, p)) / p;
  out[p - 1] = e;
  for (let i = p; i < values.length; i++) out[i] = e = step(e, values[i]);
  return out;
}

export const refEma = (values, p) => refSeeded(values, p, (e, v) => v * (2 / (p + 1)) + e * (1 - 2 / (p + 1)));
export const refWilder = (values, p) => refSeeded(values, p, (e, v) => (e * (p - 1) + v) / p);

export function refWma(values, p) {
  return values.map((_, i) => {
    if (i < p - 1) return null;
    let s = 0;
    for (let w = 1; w <= p; w++) s += values[i - p + w] * w;
    return s / ((p * (p + 1)) / 2);
  });
}

// An average over the values with every gap taken out, each result put back
// where its value stood.
export function compacted(values, ref, p) {
  const at = [];
  values.forEach((v, i) => isGap(v) || at.push(i));
  const got = ref(
    at.map((i) => values[i]),
    p,
  );
  const out = nullsOf(values.length);
  at.forEach((i, k) => (out[i] = got[k]));
  return out;
}

// A second stage run from the first value of its input on.
export function chained(values, ref, p) {
  const first = values.findIndex((v) => !isGap(v));
  if (first < 0) return nullsOf(values.length);
  return [...nullsOf(first), ...compacted(values.slice(first), ref, p)];
}

// The population deviation of each window around its own mean.
export function refStdev(values, p) {
  return values.map((_, i) => {
    if (i < p - 1) return null;
    const w = windowOf(values, i, p);
    const mean = sum(w) / p;
    return Math.sqrt(sum(w.map((v) => (v - mean) ** 2)) / p);
  });
}

export function refTrueRange(bars) {
  return bars.map((b, i) =>
    i === 0 ? b.h - b.l : Math.max(b.h - b.l, Math.abs(b.h - bars[i - 1].c), Math.abs(b.l - bars[i - 1].c)),
  );
}

export const refAtr = (bars, p) => refWilder(refTrueRange(bars), p);

export const highestOf = (bars, i, p, pick = (b) => b.h) => Math.max(...windowOf(bars, i, p).map(pick));
export const lowestOf = (bars, i, p, pick = (b) => b.l) => Math.min(...windowOf(bars, i, p).map(pick));

export function refRsi(values, p) {
  const d = values.map((v, i) => (i === 0 || isGap(v) || isGap(values[i - 1]) ? null : v - values[i - 1]));
  const up = compacted(
    d.map((x) => (x === null ? null : Math.max(x, 0))),
    refWilder,
    p,
  );
  const down = compacted(
    d.map((x) => (x === null ? null : Math.max(-x, 0))),
    refWilder,
    p,
  );
  return up.map((u, i) => (u === null || down[i] === null ? null : down[i] === 0 ? 100 : 100 - 100 / (1 + u / down[i])));
}

// Bar-by-bar arithmetic over series, null wherever one of them is.
export const mix = (fn, ...series) =>
  series[0].map((_, i) => (series.some((s) => isGap(s[i])) ? null : fn(...series.map((s) => s[i]))));
