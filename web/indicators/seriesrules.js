// The rules every series of the indicator library shares: what counts as
// missing, a period in whole bars, the compacting rule, chaining a second
// stage, bar-by-bar arithmetic, shifting and windows.
// The conventions of /indicators.js, which re-exports the public series,
// hold for every function here.



// ---- Shared rules ---------------------------------------------------------

export const nulls = (n) => new Array(n).fill(null);

// No value at all: null, undefined or NaN.
export const missing = (v) => v === null || v === undefined || Number.isNaN(v);

// A period in whole bars, 0 when it is none.
export const span = (period) => {
  const p = Math.floor(Number(period));
  return p >= 1 && p < Infinity ? p : 0;
};

// The closes of a list of bars in a loop of their own: Array.from with a
// mapper boxes every number, an array pushed to keeps them plain and packed.
export const closes = (bars) => {
  if (!Array.isArray(bars)) return Array.from(bars, (b) => b.c);
  const out = [];
  for (let i = 0; i < bars.length; i++) out.push(bars[i].c);
  return out;
};
export const medians = (bars) => Array.from(bars, (b) => (b.h + b.l) / 2);
export const typicals = (bars) => Array.from(bars, (b) => (b.h + b.l + b.c) / 3);
export const volumeOf = (b) => (missing(b.v) ? 0 : b.v);

// The compacting rule of the four averages: with no missing value the
// average runs on the input as it is; otherwise it runs on the values
// packed together, and each result goes back where its value came from.
// A gap thus neither restarts the warm-up nor breaks the average.
export function skipNa(values, fn) {
  const n = values.length;
  let gaps = false;
  for (let i = 0; i < n && !gaps; i++) gaps = missing(values[i]);
  if (!gaps) return fn(values);
  const packed = [];
  const from = [];
  for (let i = 0; i < n; i++) {
    if (missing(values[i])) continue;
    packed.push(values[i]);
    from.push(i);
  }
  const got = fn(packed);
  const out = nulls(n);
  for (let k = 0; k < from.length; k++) out[from[k]] = got[k];
  return out;
}

// A second stage taken from the first value of its input on, so that its
// warm-up counts from there.
export function chain(values, fn) {
  const n = values.length;
  let first = 0;
  while (first < n && missing(values[first])) first++;
  const out = nulls(n);
  if (first === n) return out;
  const got = fn(Array.prototype.slice.call(values, first));
  for (let i = first; i < n; i++) out[i] = got[i - first];
  return out;
}

// Bar-by-bar arithmetic over one series or two; a bar where an input is
// missing gets null (and, over two, so does a result that is NaN).
export function each(a, fn) {
  const out = nulls(a.length);
  for (let i = 0; i < a.length; i++) if (!missing(a[i])) out[i] = fn(a[i], i);
  return out;
}

export function combine(a, b, fn) {
  const out = nulls(a.length);
  for (let i = 0; i < a.length; i++) {
    if (missing(a[i]) || missing(b[i])) continue;
    const v = fn(a[i], b[i], i);
    out[i] = Number.isNaN(v) ? null : v;
  }
  return out;
}

// A series moved `by` bars later (earlier when negative); what would land
// outside the bars is dropped.
export function shift(values, by) {
  const n = values.length;
  const out = nulls(n);
  for (let i = 0; i < n; i++) {
    const to = i + by;
    if (to >= 0 && to < n && !missing(values[i])) out[to] = values[i];
  }
  return out;
}

// Sum of fn(j) over the window j = i - p + 1 .. i, null when any term is
// missing.
export function windowSum(i, p, fn) {
  let sum = 0;
  for (let j = i - p + 1; j <= i; j++) {
    const v = fn(j);
    if (missing(v)) return null;
    sum += v;
  }
  return sum;
}

// A series whose value at each bar i from `first(p)` on is at(i, p), p being
// the period in whole bars: null before that, and everywhere when the
// period is below one bar. By default the first bar is the one that ends
// the first full window.
export function windowed(n, period, at, first = (p) => p - 1) {
  const out = nulls(n);
  const p = span(period);
  if (!p) return out;
  for (let i = first(p); i < n; i++) out[i] = at(i, p);
  return out;
}

// For rules whose window also needs the value before it.
export const afterFirstWindow = (p) => p;
