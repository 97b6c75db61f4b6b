// The runtime translated scripts run on, imported by every translated module
// (and by users' own modules) as /pine-runtime.js. Saved modules name its
// exports, so every export keeps its name and meaning.
//
// Series are plain arrays as long as the bars; a plain number stands for the
// same value on every bar. A gap is null, undefined or not a number, and
// every operator keeps the script language's rule for it: arithmetic and
// comparisons on a gap give a gap, truth reads a gap as false. Prices are in
// points, as the bars carry them.
//
// Loops run synchronously inside a module's build, bounded by a pass budget
// and a time limit, so that no script can hold the page.
import { tf } from "./core/i18n.js";
import { periodStartOf } from "./core/replay.js";

// ---- Sentences -------------------------------------------------------------------

const RUNTIME_SAID = Object.freeze({
  bounds: "has a loop whose start or end is not a number",
  zeroStep: "has a loop whose step is 0, so it would never end",
  away: "has a loop whose step goes away from its end, so it would never end",
  passes: "has loops that would run more than {n} times over these bars, which would freeze the window",
  slow: "has loops that run too long over these bars, which would freeze the window",
  timeframe: '"{timeframe}" is not a timeframe this can read',
  lower: "asks for a timeframe below the chart\u2019s, which is not in the data",
});

const fail = (key, values) => new Error(tf(key, values));

// ---- Values ------------------------------------------------------------------------

const gap = (v) => v === null || v === undefined || Number.isNaN(v);
const truth = (v) => !gap(v) && v !== 0 && v !== false;
const isSeries = Array.isArray;
const valueAt = (v, i) => (isSeries(v) ? v[i] : v);
const finiteOrNull = (v) => (Number.isFinite(v) ? v : null);
// Counts, lengths and offsets: the nearest whole number, halves upward.
const whole = (v) => Math.round(v);

function longest(args) {
  let n = -1;
  for (const a of args) if (isSeries(a) && a.length > n) n = a.length;
  return n;
}

// fn over every bar of the arguments (numbers or series): a number when no
// argument is a series, else a series as long as the longest.
function perBar(fn, args) {
  const n = longest(args);
  if (n < 0) return fn(...args);
  const out = new Array(n);
  const row = new Array(args.length);
  for (let i = 0; i < n; i++) {
    for (let k = 0; k < args.length; k++) row[k] = valueAt(args[k], i);
    out[i] = fn(...row);
  }
  return out;
}

const gapped = (fn) => (...vs) => {
  for (const v of vs) if (gap(v)) return null;
  return fn(...vs);
};

// ---- One-value forms (also the bar-by-bar walk's) -------------------------------

const half = (x) => Math.sign(x) * Math.round(Math.abs(x));
const roundTo = (x, digits) => {
  if (digits === undefined) return half(x);
  const scale = Math.pow(10, whole(digits));
  return half(x * scale) / scale;
};

const one0 = {
  add: (a, b) => (gap(a) || gap(b) ? null : a + b),
  sub: (a, b) => (gap(a) || gap(b) ? null : a - b),
  mul: (a, b) => (gap(a) || gap(b) ? null : a * b),
  div: (a, b) => (gap(a) || gap(b) || b === 0 ? null : a / b),
  mod: (a, b) => (gap(a) || gap(b) || b === 0 ? null : a % b),
  neg: (a) => (gap(a) ? null : -a),
  abs: (a) => (gap(a) ? null : Math.abs(a)),
  floor: (a) => (gap(a) ? null : Math.floor(a)),
  ceil: (a) => (gap(a) ? null : Math.ceil(a)),
  sign: (a) => (gap(a) ? null : Math.sign(a)),
  trunc: (a) => (gap(a) ? null : Math.trunc(a)),
  sqrt: (a) => (gap(a) ? null : finiteOrNull(Math.sqrt(a))),
  log: (a) => (gap(a) ? null : finiteOrNull(Math.log(a))),
  exp: (a) => (gap(a) ? null : finiteOrNull(Math.exp(a))),
  pow: (a, b) => (gap(a) || gap(b) ? null : finiteOrNull(Math.pow(a, b))),
  halfAway: (a) => (gap(a) ? null : half(a)),
  round: (x, digits) => (gap(x) || (digits !== undefined && gap(digits)) ? null : roundTo(x, digits)),
  max: gapped(Math.max),
  min: gapped(Math.min),
  gt: (a, b) => (gap(a) || gap(b) ? null : a > b ? 1 : 0),
  lt: (a, b) => (gap(a) || gap(b) ? null : a < b ? 1 : 0),
  ge: (a, b) => (gap(a) || gap(b) ? null : a >= b ? 1 : 0),
  le: (a, b) => (gap(a) || gap(b) ? null : a <= b ? 1 : 0),
  eq: (a, b) => (gap(a) || gap(b) ? null : a === b ? 1 : 0),
  ne: (a, b) => (gap(a) || gap(b) ? null : a !== b ? 1 : 0),
  and: (a, b) => (truth(a) && truth(b) ? 1 : 0),
  or: (a, b) => (truth(a) || truth(b) ? 1 : 0),
  not: (a) => (truth(a) ? 0 : 1),
  iff: (c, a, b) => (truth(c) ? a : b),
  bool: (a) => (truth(a) ? 1 : 0),
  avg: (...vs) => {
    let sum = 0;
    for (const v of vs) {
      if (gap(v)) return null;
      sum += v;
    }
    return vs.length ? sum / vs.length : null;
  },
  nz: (x, alt) => (gap(x) ? (alt === undefined ? 0 : alt) : x),
  isna: (x) => (gap(x) ? 1 : 0),
  same: (x) => x,
  points: (x, px) => (px === 1 || gap(x) ? (gap(x) ? null : x) : Math.round(x * px * 1e6) / 1e6),
};

// The one-value forms of the operators, for code that works a bar at a time.
export const one = Object.freeze({
  add: one0.add,
  sub: one0.sub,
  mul: one0.mul,
  div: one0.div,
  mod: one0.mod,
  neg: one0.neg,
  gt: one0.gt,
  lt: one0.lt,
  ge: one0.ge,
  le: one0.le,
  eq: one0.eq,
  ne: one0.ne,
  and: one0.and,
  or: one0.or,
  not: one0.not,
  iff: one0.iff,
  bool: one0.bool,
  abs: one0.abs,
  sqrt: one0.sqrt,
  log: one0.log,
  exp: one0.exp,
  pow: one0.pow,
  floor: one0.floor,
  ceil: one0.ceil,
  sign: one0.sign,
  trunc: one0.trunc,
  round: one0.round,
  max: one0.max,
  min: one0.min,
  avg: one0.avg,
  nz: one0.nz,
  isna: one0.isna,
  same: one0.same,
  points: one0.points,
});

// The bar loop's forms on plain numbers, NaN standing for a gap (a
// translated module's loop keeps its numbers so; `nullOf` turns a gap back
// into null where a value leaves it). Comparisons give 1, 0 or NaN, the
// truth forms a boolean.
const numOf = (v) => (v === null || v === undefined ? NaN : v);
const finiteOrNaN = (x) => (x - x === 0 ? x : NaN);
export const num = Object.freeze({
  of: numOf,
  nullOf: (v) => (v === v ? v : null),
  at: (v, i) => (isSeries(v) ? numOf(v[i]) : numOf(v)),
  truth: (x) => x < 0 || x > 0,
  isna: (x) => x !== x,
  div: (a, b) => (b === 0 ? NaN : a / b),
  mod: (a, b) => (b === 0 ? NaN : a % b),
  nz: (x, alt) => (x === x ? x : alt),
  ne: (a, b) => a === a && b === b && a !== b,
  gt: (a, b) => (a !== a || b !== b ? NaN : a > b ? 1 : 0),
  lt: (a, b) => (a !== a || b !== b ? NaN : a < b ? 1 : 0),
  ge: (a, b) => (a !== a || b !== b ? NaN : a >= b ? 1 : 0),
  le: (a, b) => (a !== a || b !== b ? NaN : a <= b ? 1 : 0),
  eq: (a, b) => (a !== a || b !== b ? NaN : a === b ? 1 : 0),
  neValue: (a, b) => (a !== a || b !== b ? NaN : a !== b ? 1 : 0),
  both: (a, b) => a && b,
  either: (a, b) => a || b,
  iff: (c, a, b) => (c ? a : b),
  max: Math.max,
  min: Math.min,
  abs: Math.abs,
  floor: Math.floor,
  ceil: Math.ceil,
  sign: Math.sign,
  trunc: Math.trunc,
  sqrt: (x) => finiteOrNaN(Math.sqrt(x)),
  log: (x) => finiteOrNaN(Math.log(x)),
  exp: (x) => finiteOrNaN(Math.exp(x)),
  pow: (a, b) => (a !== a || b !== b ? NaN : finiteOrNaN(Math.pow(a, b))),
  // The value n bars back in a kept series: now for 0, NaN before bar n and for a gap n.
  back: (s, i, n, now) => {
    if (n !== n) return NaN;
    const k = Math.max(0, whole(n));
    return k === 0 ? now : i < k ? NaN : s[i - k];
  },
  series: (n) => new Float64Array(n),
  // A typed series as a plain one, null for a gap.
  plain: (s) => {
    const out = new Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s[i] === s[i] ? s[i] : null;
    return out;
  },
});

// ---- Series operators --------------------------------------------------------------

// fn applied bar by bar; a bar where any argument is a gap is null.
export const lift = (fn, ...args) => perBar(gapped(fn), args);

// Each operator is its own plain loop over the bars (a number stands for
// every bar; a shorter series reads as gaps past its end).
const lengthOf2 = (a, b) => (isSeries(a) ? (isSeries(b) && b.length > a.length ? b.length : a.length) : isSeries(b) ? b.length : -1);

export function add(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.add(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x + y;
  }
  return out;
}
export function sub(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.sub(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x - y;
  }
  return out;
}
export function mul(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.mul(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x * y;
  }
  return out;
}
export function div(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.div(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : y === 0 ? null : x / y;
  }
  return out;
}
export function mod(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.mod(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : y === 0 ? null : x % y;
  }
  return out;
}
export function pow(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.pow(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : finiteOrNull(Math.pow(x, y));
  }
  return out;
}
export function gt(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.gt(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x > y ? 1 : 0;
  }
  return out;
}
export function lt(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.lt(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x < y ? 1 : 0;
  }
  return out;
}
export function ge(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.ge(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x >= y ? 1 : 0;
  }
  return out;
}
export function le(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.le(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x <= y ? 1 : 0;
  }
  return out;
}
export function eq(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.eq(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x === y ? 1 : 0;
  }
  return out;
}
export function ne(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.ne(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = sa ? a[i] : a;
    const y = sb ? b[i] : b;
    out[i] = x === null || x === undefined || x !== x || y === null || y === undefined || y !== y ? null : x !== y ? 1 : 0;
  }
  return out;
}
export function neg(a) {
  if (!isSeries(a)) return one0.neg(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : -x;
  }
  return out;
}
export function abs(a) {
  if (!isSeries(a)) return one0.abs(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : Math.abs(x);
  }
  return out;
}
export function floor(a) {
  if (!isSeries(a)) return one0.floor(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : Math.floor(x);
  }
  return out;
}
export function ceil(a) {
  if (!isSeries(a)) return one0.ceil(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : Math.ceil(x);
  }
  return out;
}
export function sign(a) {
  if (!isSeries(a)) return one0.sign(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : Math.sign(x);
  }
  return out;
}
export function sqrt(a) {
  if (!isSeries(a)) return one0.sqrt(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : finiteOrNull(Math.sqrt(x));
  }
  return out;
}
export function log(a) {
  if (!isSeries(a)) return one0.log(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : finiteOrNull(Math.log(x));
  }
  return out;
}
export function exp(a) {
  if (!isSeries(a)) return one0.exp(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : finiteOrNull(Math.exp(x));
  }
  return out;
}
export function halfAway(a) {
  if (!isSeries(a)) return one0.halfAway(a);
  const n = a.length;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const x = a[i];
    out[i] = x === null || x === undefined || x !== x ? null : half(x);
  }
  return out;
}

const truthAt = (v) => v !== null && v !== undefined && v === v && v !== 0 && v !== false;

export function and(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.and(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = truthAt(sa ? a[i] : a) && truthAt(sb ? b[i] : b) ? 1 : 0;
  return out;
}

export function or(a, b) {
  const n = lengthOf2(a, b);
  if (n < 0) return one0.or(a, b);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) out[i] = truthAt(sa ? a[i] : a) || truthAt(sb ? b[i] : b) ? 1 : 0;
  return out;
}

export function not(a) {
  if (!isSeries(a)) return one0.not(a);
  const out = new Array(a.length);
  for (let i = 0; i < a.length; i++) out[i] = truthAt(a[i]) ? 0 : 1;
  return out;
}

// halfAway per bar, or to `digits` decimals (a number or a series).
export const round = (a, digits) => (digits === undefined ? halfAway(a) : perBar(one0.round, [a, digits]));

export const max = (...xs) => perBar(one0.max, xs);
export const min = (...xs) => perBar(one0.min, xs);

// a where cond is true, else b (a gap condition is false).
export function iff(cond, a, b) {
  const sc = isSeries(cond);
  const sa = isSeries(a);
  const sb = isSeries(b);
  const n = Math.max(sc ? cond.length : -1, sa ? a.length : -1, sb ? b.length : -1);
  if (n < 0) return one0.iff(cond, a, b);
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    const c = sc ? cond[i] : cond;
    out[i] = c !== null && c !== undefined && c === c && c !== 0 && c !== false ? (sa ? a[i] : a) : sb ? b[i] : b;
  }
  return out;
}

// Prices written in price units, into points; at 1 point per unit unchanged.
export function points(a, px) {
  if (px === 1) return a;
  if (!isSeries(a)) return one0.points(a, px);
  const out = new Array(a.length);
  for (let i = 0; i < a.length; i++) out[i] = one0.points(a[i], px);
  return out;
}

// A number as a series of `length` copies; a series unchanged.
export function spread(value, length) {
  if (isSeries(value)) return value;
  const v = gap(value) ? null : value;
  return new Array(Math.max(0, length | 0)).fill(v);
}

// The value n bars back. n (rounded, at least 0) may be a series, a gap n
// giving null; null on the first n bars. A number with a length is spread
// first; a number without one is itself.
export function prev(series, n, length) {
  if (!isSeries(series)) {
    if (length === undefined) return series;
    series = spread(series, length);
  }
  const out = new Array(series.length);
  if (!isSeries(n)) {
    const k = gap(n) ? -1 : Math.max(0, whole(n));
    for (let i = 0; i < series.length; i++) out[i] = k < 0 || i < k ? null : (series[i - k] ?? null);
    return out;
  }
  for (let i = 0; i < series.length; i++) {
    const v = n[i];
    const k = gap(v) ? -1 : Math.max(0, whole(v));
    out[i] = k < 0 || i < k ? null : (series[i - k] ?? null);
  }
  return out;
}

// Values moved k bars later (k rounded; negative moves earlier), null where
// nothing moved in.
export function shift(values, k) {
  if (!isSeries(values) || !Number.isFinite(k)) return values;
  const by = whole(k);
  if (by === 0) return values;
  const n = values.length;
  const out = new Array(n).fill(null);
  for (let i = 0; i < n; i++) {
    const from = i - by;
    if (from >= 0 && from < n) out[i] = values[from] ?? null;
  }
  return out;
}

export const change = (a, n) => sub(a, prev(a, n === undefined ? 1 : n, isSeries(a) ? a.length : undefined));
export const mom = (a, n) => change(a, n);

// 1 where a is above b now and was at or below it the bar before; null on the
// first bar and around gaps.
function crossing(a, b, up, down) {
  const n = longest([a, b]);
  if (n < 0) return gap(a) || gap(b) ? null : 0;
  const out = new Array(n);
  out[0] = null;
  for (let i = 1; i < n; i++) {
    const a0 = valueAt(a, i - 1);
    const b0 = valueAt(b, i - 1);
    const a1 = valueAt(a, i);
    const b1 = valueAt(b, i);
    if (gap(a0) || gap(b0) || gap(a1) || gap(b1)) out[i] = null;
    else out[i] = (up && a1 > b1 && a0 <= b0) || (down && a1 < b1 && a0 >= b0) ? 1 : 0;
  }
  return n ? out : [];
}

export const crossover = (a, b) => crossing(a, b, true, false);
export const crossunder = (a, b) => crossing(a, b, false, true);
export const cross = (a, b) => crossing(a, b, true, true);

const span = (n) => Math.max(1, gap(n) ? 1 : whole(n));

// Sliding sum of the last p values; a gap resets it, and values come back
// once p values follow the gap.
export function sum(series, n) {
  const p = span(n);
  if (!isSeries(series)) return gap(series) ? null : series * p;
  const out = new Array(series.length);
  let run = 0;
  let total = 0;
  for (let i = 0; i < series.length; i++) {
    const v = series[i];
    if (gap(v)) {
      run = 0;
      total = 0;
      out[i] = null;
      continue;
    }
    total += v;
    if (++run > p) total -= series[i - p];
    out[i] = run >= p ? total : null;
  }
  return out;
}

// Bars since cond was last true, null before the first time.
export function barssince(cond) {
  if (!isSeries(cond)) return truth(cond) ? 0 : null;
  const out = new Array(cond.length);
  let last = -1;
  for (let i = 0; i < cond.length; i++) {
    if (truth(cond[i])) last = i;
    out[i] = last < 0 ? null : i - last;
  }
  return out;
}

// The value of series on the (occurrence + 1)-th most recent bar where cond
// was true; null until there were that many.
export function valuewhen(cond, series, occurrence = 0) {
  const n = longest([cond, series, occurrence]);
  if (n < 0) return truth(cond) && whole(occurrence) <= 0 ? series : null;
  const out = new Array(n);
  const hits = [];
  for (let i = 0; i < n; i++) {
    if (truth(valueAt(cond, i))) hits.push(i);
    const occ = valueAt(occurrence, i);
    const k = gap(occ) ? 0 : Math.max(0, whole(occ));
    out[i] = hits.length > k ? (valueAt(series, hits[hits.length - 1 - k]) ?? null) : null;
  }
  return out;
}

// A value strictly beyond every value `left` bars before it and `right` bars
// after it, none a gap, written on the bar `right` bars after it.
function pivot(s, left, right, beyond) {
  if (!isSeries(s)) return s;
  const l = span(left);
  const r = span(right);
  const out = new Array(s.length).fill(null);
  for (let c = l; c + r < s.length; c++) {
    const v = s[c];
    if (gap(v)) continue;
    let ok = true;
    for (let j = c - l; j <= c + r && ok; j++) {
      if (j === c) continue;
      const w = s[j];
      ok = !gap(w) && beyond(v, w);
    }
    if (ok) out[c + r] = v;
  }
  return out;
}

export const pivothigh = (s, left, right) => pivot(s, left, right, (v, w) => v > w);
export const pivotlow = (s, left, right) => pivot(s, left, right, (v, w) => v < w);

// ---- Timeframes ---------------------------------------------------------------------

const UNIT = { "": 60, S: 1, H: 3600, D: 86400, W: 604800 };

// A timeframe text in seconds: an optional count and an optional unit (none
// for minutes, S, H, D, W); 0 when it is not a timeframe (months included).
export function timeframeSeconds(text) {
  const m = /^([0-9]*)([A-Z]?)$/.exec(String(text ?? "").trim().toUpperCase());
  if (!m || (m[1] === "" && m[2] === "") || !(m[2] in UNIT)) return 0;
  const count = m[1] === "" ? 1 : Number(m[1]);
  return count * UNIT[m[2]];
}

// The chart's own bar length: the most frequent positive step between bar
// times among the first 400 bars (the one met first wins a tie).
function barLength(bars) {
  const counts = new Map();
  let best = 0;
  let most = 0;
  const end = Math.min(bars.length, 400);
  for (let i = 1; i < end; i++) {
    const d = bars[i].t - bars[i - 1].t;
    if (!(d > 0)) continue;
    const c = (counts.get(d) ?? 0) + 1;
    counts.set(d, c);
    if (c > most) {
      most = c;
      best = d;
    }
  }
  return best;
}

// fn worked out over the bars of a higher timeframe, each chart bar reading
// the value of the last bucket that has closed by its end.
export function higher(bars, timeframe, fn) {
  const want = timeframeSeconds(timeframe);
  if (want === 0) throw fail(RUNTIME_SAID.timeframe, { timeframe: String(timeframe) });
  const own = barLength(bars);
  if (want < own) throw fail(RUNTIME_SAID.lower);
  if (want === own) return spread(fn(bars), bars.length);

  const buckets = [];
  const bucketOf = new Array(bars.length);
  for (let i = 0; i < bars.length; i++) {
    const bar = bars[i];
    const start = periodStartOf(bar.t, want);
    const last = buckets[buckets.length - 1];
    if (last && last.t === start) {
      if (bar.h > last.h) last.h = bar.h;
      if (bar.l < last.l) last.l = bar.l;
      last.c = bar.c;
      last.v += bar.v ?? 0;
    } else {
      buckets.push({ t: start, o: bar.o, h: bar.h, l: bar.l, c: bar.c, v: bar.v ?? 0 });
    }
    bucketOf[i] = buckets.length - 1;
  }
  const values = spread(fn(buckets), buckets.length);
  const out = new Array(bars.length);
  for (let i = 0; i < bars.length; i++) {
    const b = bucketOf[i];
    const closes =
      own > 0 &&
      periodStartOf(bars[i].t + own, want) !== buckets[b].t &&
      (i === bars.length - 1 || bucketOf[i + 1] !== b);
    const from = closes ? b : b - 1;
    out[i] = from < 0 ? null : (values[from] ?? null);
  }
  return out;
}

// Where marks stand: on each bar where cond is true, the price `at` gives
// (absolute), or below the low or above the high by half the first bar's range.
export function marks(cond, high, low, where, at) {
  const n = longest([cond, high, low, at]);
  if (n < 0) return null;
  const h0 = valueAt(high, 0);
  const l0 = valueAt(low, 0);
  const away = gap(h0) || gap(l0) ? 0 : (h0 - l0) / 2;
  const out = new Array(n);
  for (let i = 0; i < n; i++) {
    if (!truth(valueAt(cond, i))) out[i] = null;
    else if (where === "absolute") out[i] = valueAt(at, i) ?? null;
    else if (where === "below") out[i] = one0.sub(valueAt(low, i), away);
    else out[i] = one0.add(valueAt(high, i), away);
  }
  return out;
}

// ---- Kept names ---------------------------------------------------------------------

// A series' first value (null when empty); a number itself.
export function first(v) {
  if (isSeries(v)) return v.length ? (v[0] ?? null) : null;
  return v === undefined ? null : v;
}

// Per bar the value where cond is true, else what was set before. A bar left
// unset stays undefined, apart from one set to na (null).
export function assign(cond, value, before, length) {
  const n = longest([cond, value, before]);
  if (n < 0) return truth(cond) ? value : before;
  const len = Math.max(n, length ?? 0);
  const out = new Array(len);
  for (let i = 0; i < len; i++) {
    if (truth(valueAt(cond, i))) {
      const v = valueAt(value, i);
      out[i] = v === undefined ? null : v;
    } else {
      out[i] = valueAt(before, i);
    }
  }
  return out;
}

// Per bar the last value set on this bar or before (na included), `start`
// before the first.
export function carry(set, start) {
  if (!isSeries(set)) return set === undefined ? start : set;
  const out = new Array(set.length);
  let now;
  let began = false;
  for (let i = 0; i < set.length; i++) {
    if (set[i] !== undefined) {
      now = set[i];
      began = true;
    }
    out[i] = began ? now : (valueAt(start, i) ?? null);
  }
  return out;
}

// ---- Loops and budgets --------------------------------------------------------------

const LOOP_MS = 3000;
const ALL_PASSES = 10000000;
const clock = () => globalThis.performance.now();

// The pass budget of one build: 10,000,000 bar-passes in all, at least 100.
export function budget(bars) {
  const most = Math.max(100, Math.floor(ALL_PASSES / Math.max(1, bars)));
  return { left: most, max: most, spent: 0, depth: 0, mark: 0 };
}

// The walk's budget: 10,000,000 passes for the whole walk.
export const walkBudget = () => ({ left: ALL_PASSES, max: ALL_PASSES, spent: 0, depth: 0, mark: 0 });

function take(budget, count) {
  budget.left -= count;
  if (budget.left < 0) throw fail(RUNTIME_SAID.passes, { n: budget.max });
}

function tooLong(budget) {
  if (budget.spent + (clock() - budget.mark) > LOOP_MS) throw fail(RUNTIME_SAID.slow);
}

function* passes(from, step, count, budget) {
  const outermost = budget.depth === 0;
  if (outermost) budget.mark = clock();
  budget.depth++;
  try {
    for (let k = 0; k < count; k++) {
      tooLong(budget);
      yield from + k * step;
    }
  } finally {
    budget.depth--;
    if (outermost) budget.spent += clock() - budget.mark;
  }
}

// The passes of `for i = from to to by by`, taken from the budget before the
// first pass.
export function steps(from, to, by, budget) {
  if (!Number.isFinite(from) || !Number.isFinite(to)) throw fail(RUNTIME_SAID.bounds);
  const step = by === null || by === undefined ? (to >= from ? 1 : -1) : by;
  if (!Number.isFinite(step) || step === 0) throw fail(RUNTIME_SAID.zeroStep);
  if (from !== to && Math.sign(to - from) !== Math.sign(step)) throw fail(RUNTIME_SAID.away);
  const count = Math.floor(Math.abs(to - from) / Math.abs(step) + 0.000000001) + 1;
  take(budget, count);
  return passes(from, step, count, budget);
}

// The passes of a loop from its bounds; null where steps refuses them.
function countOf(from, to, by) {
  if (!Number.isFinite(from) || !Number.isFinite(to)) return null;
  const step = by === null || by === undefined ? (to >= from ? 1 : -1) : by;
  if (!Number.isFinite(step) || step === 0) return null;
  if (from !== to && Math.sign(to - from) !== Math.sign(step)) return null;
  return Math.floor(Math.abs(to - from) / Math.abs(step) + 0.000000001) + 1;
}

const chargeOf = (windows, bars) => {
  let total = 0;
  for (const w of windows) if (typeof w === "number" && w > 0) total += Math.min(w, bars);
  return Math.ceil(total / 50);
};

// Windowed work charged as passes: one pass per 50 bars of window.
export function charge(budget, windows, bars) {
  take(budget, chargeOf(windows, bars));
  if (budget.depth > 0) tooLong(budget);
}

// The budget judged before the first loop runs, so that the time a loaded
// machine takes cannot refuse first what the passes refuse anyway: the
// loops and charges a build will meet first, in their order, each
// [outer, from, to, by] (a loop; outer the entry of the loop it runs in,
// -1 for none) or [outer, windows] (a charge). Their passes are what steps
// and charge will take; planning stops at a loop steps would refuse. Takes
// nothing from the budget; refuses as the loops would once they would spend
// more than it holds. `times` is how often the outermost run (the bar walk
// runs its loops on every bar).
export function plan(budget, bars, entries, times0 = 1) {
  const runs = [];
  let total = 0;
  for (const entry of entries) {
    const times = entry[0] < 0 ? times0 : runs[entry[0]];
    if (times === undefined) break;
    if (entry.length === 2) {
      total += times * chargeOf(entry[1], bars);
      runs.push(0);
      continue;
    }
    const count = countOf(entry[1], entry[2], entry[3]);
    if (count === null) break;
    total += times * count;
    runs.push(times * count);
  }
  if (total > budget.left) throw fail(RUNTIME_SAID.passes, { n: budget.max });
}

// Points per price unit.
export function perPoint(env) {
  const point = env?.point;
  if (typeof point !== "number" || !(point > 0)) return 1;
  return Math.round((1 / point) * 1e6) / 1e6;
}

// ---- The walk's plumbing ------------------------------------------------------------

// A series' value at i (null when absent); a number itself.
export const at = (v, i) => (isSeries(v) ? (v[i] ?? null) : v);

// The value n bars back from bar i: now (when given) or the value at i for
// 0, null before bar n and for a gap n.
export function back(series, i, n, now) {
  // the usual one bar back of a kept series
  if (n === 1 && isSeries(series)) return i < 1 ? null : (series[i - 1] ?? null);
  if (gap(n)) return null;
  const k = Math.max(0, whole(n));
  if (k === 0) return now !== undefined ? now : at(series, i);
  return i - k < 0 ? null : at(series, i - k);
}

// A call site: hands the k-th caller within one bar the k-th state, made the
// first time it is asked for; the count starts again on every new bar.
export function site(make, bars) {
  const states = [];
  let bar = null;
  let k = 0;
  return (i) => {
    if (i !== bar) {
      bar = i;
      k = 0;
    }
    if (k === states.length) states.push(make(bars));
    return states[k++];
  };
}

// A state that records every value it is handed and answers the value n calls back.
export function memory() {
  const seen = [];
  return (i, value, n) => {
    seen.push(value);
    if (gap(n)) return null;
    const k = Math.max(0, whole(n));
    return k >= seen.length ? null : (seen[seen.length - 1 - k] ?? null);
  };
}

// A maker of states that record their first `count` arguments at every call
// and answer the last value of fn over the last w recorded values of each,
// w = width(the other arguments).
export function tail(fn, count, width) {
  return () => {
    const kept = Array.from({ length: count }, () => []);
    return (i, ...args) => {
      for (let k = 0; k < count; k++) kept[k].push(args[k]);
      const others = args.slice(count);
      const w0 = width(...others);
      const w = Number.isFinite(w0) ? Math.max(1, whole(w0)) : 1;
      const answer = fn(i, ...kept.map((values) => values.slice(-w)), ...others);
      return isSeries(answer) ? (answer.length ? (answer[answer.length - 1] ?? null) : null) : answer;
    };
  };
}

// ---- Steppers -------------------------------------------------------------------------

// The mean of the last n recorded values once n are recorded.
function smaState() {
  const kept = [];
  let total = 0;
  let was = 0;
  return (v, n) => {
    const p = span(n);
    kept.push(v);
    if (p !== was) {
      total = 0;
      for (let j = Math.max(0, kept.length - p); j < kept.length; j++) total += kept[j];
      was = p;
    } else {
      total += v;
      if (kept.length > p) total -= kept[kept.length - 1 - p];
    }
    return kept.length >= p ? total / p : null;
  };
}

// Seeded by the mean of the first n values; the length is fixed at the first call.
function smoothed(next) {
  let p = 0;
  let count = 0;
  let seed = 0;
  let last = null;
  return (v, n) => {
    if (p === 0) p = span(n);
    if (count < p) {
      seed += v;
      if (++count === p) last = seed / p;
      return last;
    }
    last = next(last, v, p);
    return last;
  };
}

const emaNext = (e, v, p) => {
  const k = 2 / (p + 1);
  return v * k + e * (1 - k);
};
const rmaNext = (e, v, p) => (e * (p - 1) + v) / p;

function wmaState() {
  const kept = [];
  return (v, n) => {
    const p = span(n);
    kept.push(v);
    if (kept.length < p) return null;
    let total = 0;
    for (let w = 1; w <= p; w++) total += kept[kept.length - p + w - 1] * w;
    return total / ((p * (p + 1)) / 2);
  };
}

// Each stepper state skips a gap value (answering null) unless said otherwise.
const skipping = (state) => (i, v, ...rest) => (gap(v) ? null : state(v, ...rest));

function hmaState() {
  const short = wmaState();
  const long = wmaState();
  const outer = wmaState();
  return (v, n) => {
    const p = span(n);
    const a = short(v, Math.max(1, whole(p / 2)));
    const b = long(v, p);
    if (a === null || b === null) return null;
    return outer(2 * a - b, Math.max(1, Math.floor(Math.sqrt(p))));
  };
}

function rsiState() {
  const gains = smoothed(rmaNext);
  const drops = smoothed(rmaNext);
  let before = null;
  return (i, v, n) => {
    const was = before;
    before = gap(v) ? null : v;
    if (gap(v) || was === null) return null;
    const d = v - was;
    const up = gains(Math.max(d, 0), n);
    const down = drops(Math.max(-d, 0), n);
    if (up === null || down === null) return null;
    return down === 0 ? 100 : 100 - 100 / (1 + up / down);
  };
}

function cciState() {
  const mean = smaState();
  const kept = [];
  return (v, n) => {
    const p = span(n);
    kept.push(v);
    const m = mean(v, n);
    if (m === null) return null;
    let dev = 0;
    for (let j = kept.length - p; j < kept.length; j++) dev += Math.abs(kept[j] - m);
    dev /= p;
    return dev === 0 ? 0 : (v - m) / (0.015 * dev);
  };
}

function vwmaState(bars) {
  const top = smaState();
  const bottom = smaState();
  return (i, v, n) => {
    if (gap(v)) return null;
    const vol = bars[i]?.v ?? 0;
    const a = top(v * vol, n);
    const b = bottom(vol, n);
    return a === null || b === null || b === 0 ? null : a / b;
  };
}

function cumState() {
  let total = null;
  return (i, v) => {
    if (!gap(v)) total = (total ?? 0) + v;
    return total;
  };
}

function barssinceState() {
  let calls = 0;
  let last = -1;
  return (i, cond) => {
    if (truth(cond)) last = calls;
    calls++;
    return last < 0 ? null : calls - 1 - last;
  };
}

function valuewhenState() {
  const hits = [];
  return (i, cond, source, occurrence = 0) => {
    if (truth(cond)) hits.push(source);
    const k = gap(occurrence) ? 0 : Math.max(0, whole(occurrence));
    return hits.length > k ? (hits[hits.length - 1 - k] ?? null) : null;
  };
}

function fixnanState() {
  let last = null;
  return (i, v) => {
    if (!gap(v)) last = v;
    return last;
  };
}

function macdState() {
  const fast = smoothed(emaNext);
  const slow = smoothed(emaNext);
  const signal = smoothed(emaNext);
  return (i, v, fastLength, slowLength, signalLength) => {
    if (gap(v)) return [null, null, null];
    const a = fast(v, fastLength);
    const b = slow(v, slowLength);
    if (a === null || b === null) return [null, null, null];
    const line = a - b;
    const sig = signal(line, signalLength);
    return [line, sig, sig === null ? null : line - sig];
  };
}

function bbState() {
  const mean = smaState();
  const kept = [];
  return (i, v, n, mult) => {
    if (gap(v)) return [null, null, null];
    const p = span(n);
    kept.push(v);
    const m = mean(v, n);
    if (m === null) return [null, null, null];
    let sq = 0;
    for (let j = kept.length - p; j < kept.length; j++) sq += (kept[j] - m) ** 2;
    const dev = Math.sqrt(sq / p);
    return [m, one0.add(m, one0.mul(mult, dev)), one0.sub(m, one0.mul(mult, dev))];
  };
}

// The incremental forms of the calls that remember, each a maker of a state
// called as (bar index, value, length, ...).
export const step = Object.freeze({
  sma: () => skipping(smaState()),
  ema: () => skipping(smoothed(emaNext)),
  rma: () => skipping(smoothed(rmaNext)),
  wma: () => skipping(wmaState()),
  hma: () => skipping(hmaState()),
  rsi: () => rsiState(),
  cci: () => skipping(cciState()),
  vwma: (bars) => vwmaState(bars),
  cum: () => cumState(),
  barssince: () => barssinceState(),
  valuewhen: () => valuewhenState(),
  fixnan: () => fixnanState(),
  macd: () => macdState(),
  bb: () => bbState(),
});
