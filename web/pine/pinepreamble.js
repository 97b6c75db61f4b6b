// The block of definitions every translated module carries at the top of its
// build, and again inside every higher-timeframe callback over that
// timeframe's bars: the price series column code reads, and the script
// language's functions in the exact form the script language gives them
// where the indicator library's own differ.
//
// It is one text, so that a script translated as an indicator and as a
// strategy computes the same numbers. Its names live on in saved modules.
// Every definition works on whole series (arrays as long as `bars`, null for
// no value, prices in points); a length n is used as the larger of 1 and n
// rounded. The windowed extremes, RISING, FALLING and STOCH are one pass each
// (a monotonic queue of the window's candidates); a window longer than the
// bars gives nulls at once.

// The names the block defines (ROLL, TREND and BARSBACK are its own pieces).
export const PREAMBLE_NAMES = Object.freeze([
  "C",
  "O",
  "H",
  "L",
  "V",
  "HL2",
  "HLC3",
  "OHLC4",
  "HLCC4",
  "LOOPS",
  "TR",
  "ATR",
  "CCI",
  "MFI",
  "WPR",
  "LINREG",
  "STDEV",
  "VARIANCE",
  "DEV",
  "MEDIAN",
  "ROLL",
  "TREND",
  "BARSBACK",
  "RISING",
  "FALLING",
  "HIGHEST",
  "LOWEST",
  "HIGHESTBARS",
  "LOWESTBARS",
  "PIVOTHIGH",
  "PIVOTLOW",
  "VWMA",
  "STOCH",
  "ISNA",
  "NZ",
  "SAME",
  "TRUNC",
  "BOOL",
  "AVG",
  "FIXNAN",
  "SAR",
  "MACD",
  "BB",
  "KC",
  "DMI",
  "SUPERTREND",
]);

// The price series are worked out only when the build's USES names them (a
// module the translator writes says which its lines read); a build without
// USES works them all out.
export const PREAMBLE = `const C = typeof USES !== "object" || USES.C ? bars.map((b) => b.c) : null;
const O = typeof USES !== "object" || USES.O ? bars.map((b) => b.o) : null;
const H = typeof USES !== "object" || USES.H ? bars.map((b) => b.h) : null;
const L = typeof USES !== "object" || USES.L ? bars.map((b) => b.l) : null;
const V = typeof USES !== "object" || USES.V ? bars.map((b) => b.v) : null;
const HL2 = typeof USES !== "object" || USES.HL2 ? R.div(R.add(H, L), 2) : null;
const HLC3 = typeof USES !== "object" || USES.HLC3 ? R.div(R.add(R.add(H, L), C), 3) : null;
const OHLC4 = typeof USES !== "object" || USES.OHLC4 ? R.div(R.add(R.add(O, H), R.add(L, C)), 4) : null;
const HLCC4 = typeof USES !== "object" || USES.HLCC4 ? R.div(R.add(R.add(H, L), R.add(C, C)), 4) : null;
const LOOPS = R.budget(bars.length);
const TR = (keep) => {
  const tr = I.trueRange(bars);
  if (!R.one.bool(keep) && tr.length) tr[0] = null;
  return tr;
};
const ATR = (n) => I.smma(I.trueRange(bars), Math.max(1, Math.round(n)));
const CCI = (s, n) => I.cci(bars, Math.max(1, Math.round(n)), R.spread(s, bars.length));
const MFI = (s, n) => I.mfi(bars, Math.max(1, Math.round(n)), R.spread(s, bars.length));
const WPR = (n) => I.williamsR(bars, Math.max(1, Math.round(n)));
const LINREG = (s, n, offset) => I.linreg(s, Math.max(1, Math.round(n)), offset === undefined ? 0 : offset);
const STDEV = (s, n, biased) => {
  const p = Math.max(1, Math.round(n));
  const d = I.stdev(s, p, I.sma(s, p));
  if (biased === undefined) return d;
  return d.map((v, i) => {
    const b = Array.isArray(biased) ? biased[i] : biased;
    if (v == null || v !== v) return null;
    if (R.one.bool(b)) return v;
    return p === 1 ? null : v * Math.sqrt(p / (p - 1));
  });
};
const VARIANCE = (s, n, biased) => R.pow(STDEV(s, n, biased), 2);
const DEV = (s, n) => {
  const p = Math.max(1, Math.round(n));
  const out = new Array(s.length).fill(null);
  let gapAt = -1;
  for (let i = 0; i < s.length; i++) {
    if (s[i] == null || s[i] !== s[i]) gapAt = i;
    if (i - gapAt < p) continue;
    let mean = 0;
    for (let j = i - p + 1; j <= i; j++) mean += s[j];
    mean /= p;
    let dev = 0;
    for (let j = i - p + 1; j <= i; j++) dev += Math.abs(s[j] - mean);
    out[i] = dev / p;
  }
  return out;
};
const MEDIAN = (s, n) => {
  const p = Math.max(1, Math.round(n));
  const out = new Array(s.length).fill(null);
  if (p > s.length) return out;
  const sorted = [];
  let gaps = 0;
  const place = (v) => {
    let lo = 0;
    let hi = sorted.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (sorted[mid] < v) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  for (let i = 0; i < s.length; i++) {
    const v = s[i];
    if (v == null || v !== v) gaps++;
    else sorted.splice(place(v), 0, v);
    if (i >= p) {
      const w = s[i - p];
      if (w == null || w !== w) gaps--;
      else sorted.splice(place(w), 1);
    }
    if (i >= p - 1 && gaps === 0) out[i] = p % 2 ? sorted[p >> 1] : (sorted[(p >> 1) - 1] + sorted[p >> 1]) / 2;
  }
  return out;
};
const ROLL = (s, n, up) => {
  const p = Math.max(1, Math.round(n));
  const out = new Array(s.length).fill(null);
  if (p > s.length) return out;
  const queue = new Array(s.length);
  let head = 0;
  let tail = 0;
  let gapAt = -1;
  for (let i = 0; i < s.length; i++) {
    const v = s[i];
    if (v == null || v !== v) {
      gapAt = i;
      head = tail = 0;
      continue;
    }
    while (tail > head && (up ? s[queue[tail - 1]] < v : s[queue[tail - 1]] > v)) tail--;
    queue[tail++] = i;
    if (queue[head] <= i - p) head++;
    if (i - gapAt >= p) out[i] = queue[head];
  }
  return out;
};
const TREND = (s, n, up) => {
  const p = Math.max(1, Math.round(n));
  const out = new Array(s.length).fill(null);
  if (p >= s.length) return out;
  const best = ROLL(s, p, up);
  for (let i = p; i < s.length; i++) {
    const v = s[i];
    const k = best[i - 1];
    if (v == null || v !== v || k === null) continue;
    out[i] = (up ? v > s[k] : v < s[k]) ? 1 : 0;
  }
  return out;
};
const BARSBACK = (s, n, up) => ROLL(s, n, up).map((k, i) => (k === null ? null : k - i));
const RISING = (s, n) => TREND(s, n, true);
const FALLING = (s, n) => TREND(s, n, false);
const HIGHEST = (s, n) => (n === undefined ? HIGHEST(H, s) : ROLL(s, n, true).map((k) => (k === null ? null : s[k])));
const LOWEST = (s, n) => (n === undefined ? LOWEST(L, s) : ROLL(s, n, false).map((k) => (k === null ? null : s[k])));
const HIGHESTBARS = (s, n) => (n === undefined ? BARSBACK(H, s, true) : BARSBACK(s, n, true));
const LOWESTBARS = (s, n) => (n === undefined ? BARSBACK(L, s, false) : BARSBACK(s, n, false));
const PIVOTHIGH = (s, left, right) => (right === undefined ? R.pivothigh(H, s, left) : R.pivothigh(s, left, right));
const PIVOTLOW = (s, left, right) => (right === undefined ? R.pivotlow(L, s, left) : R.pivotlow(s, left, right));
const VWMA = (s, n) => R.div(I.sma(R.mul(s, V), Math.max(1, Math.round(n))), I.sma(V, Math.max(1, Math.round(n))));
const STOCH = (s, h, l, n) => {
  const hh = ROLL(h, n, true);
  const ll = ROLL(l, n, false);
  return hh.map((a, i) => {
    const b = ll[i];
    const v = s[i];
    if (a === null || b === null || v == null || v !== v) return null;
    return h[a] === l[b] ? 50 : ((v - l[b]) / (h[a] - l[b])) * 100;
  });
};
const ISNA = (s) => (Array.isArray(s) ? s.map((v) => (v == null || v !== v ? 1 : 0)) : s == null || s !== s ? 1 : 0);
const NZ = (s, replacement) => R.iff(ISNA(s), replacement === undefined ? 0 : replacement, s);
const SAME = (s) => s;
const TRUNC = (s) => R.lift(Math.trunc, s);
const BOOL = (s) => R.and(s, 1);
const AVG = (...xs) => (xs.length ? R.div(xs.reduce((a, b) => R.add(a, b)), xs.length) : null);
const FIXNAN = (s) => {
  if (!Array.isArray(s)) return s;
  let last = null;
  return s.map((v) => (v == null || v !== v ? last : (last = v)));
};
const SAR = (start, inc, max) => {
  const out = new Array(bars.length).fill(null);
  const step = inc === undefined ? start : inc;
  const ceiling = max === undefined ? 0.2 : max;
  let up = true;
  let extreme = 0;
  let stop = 0;
  let factor = start;
  for (let i = 1; i < bars.length; i++) {
    let turned = false;
    if (i === 1) {
      up = C[1] > C[0];
      extreme = up ? H[1] : L[1];
      stop = up ? L[0] : H[0];
      factor = start;
      turned = true;
    }
    stop += factor * (extreme - stop);
    if (up && stop > L[i]) {
      up = false;
      stop = Math.max(H[i], extreme);
      extreme = L[i];
      factor = start;
      turned = true;
    } else if (!up && stop < H[i]) {
      up = true;
      stop = Math.min(L[i], extreme);
      extreme = H[i];
      factor = start;
      turned = true;
    }
    if (!turned && (up ? H[i] > extreme : L[i] < extreme)) {
      extreme = up ? H[i] : L[i];
      factor = Math.min(factor + step, ceiling);
    }
    if (up) stop = Math.min(stop, L[i - 1], i >= 2 ? L[i - 2] : L[i - 1]);
    else stop = Math.max(stop, H[i - 1], i >= 2 ? H[i - 2] : H[i - 1]);
    out[i] = stop;
  }
  return out;
};
const MACD = (s, fast, slow, signal) => {
  const line = R.sub(I.ema(s, fast), I.ema(s, slow));
  const from = line.findIndex((v) => v != null && v === v);
  const sig = new Array(line.length).fill(null);
  if (from >= 0) I.ema(line.slice(from), signal).forEach((v, k) => (sig[from + k] = v));
  return [line, sig, R.sub(line, sig)];
};
const BB = (s, n, mult) => {
  const p = Math.max(1, Math.round(n));
  const middle = I.sma(s, p);
  const real = [];
  const at = [];
  s.forEach((v, i) => {
    if (v != null && v === v) {
      real.push(v);
      at.push(i);
    }
  });
  const dev = new Array(s.length).fill(null);
  I.stdev(real, p, I.sma(real, p)).forEach((v, k) => (dev[at[k]] = v));
  return [middle, R.add(middle, R.mul(mult, dev)), R.sub(middle, R.mul(mult, dev))];
};
const KC = (s, n, mult, useTrueRange) => {
  const p = Math.max(1, Math.round(n));
  const middle = I.ema(s, p);
  const range = I.ema(useTrueRange === 0 || useTrueRange === false ? R.sub(H, L) : TR(0), p);
  return [middle, R.add(middle, R.mul(mult, range)), R.sub(middle, R.mul(mult, range))];
};
const DMI = (n, smoothing) => {
  const d = I.adx(bars, Math.max(1, Math.round(n)), Math.max(1, Math.round(smoothing === undefined ? n : smoothing)));
  return [d.plusDI, d.minusDI, d.adx];
};
const SUPERTREND = (factor, n) => {
  const s = I.supertrend(bars, Math.max(1, Math.round(n)), factor);
  return [s.line, s.dir.map((d) => (d == null ? d : -d))];
};
`;

// ---- What a build reads --------------------------------------------------------

const COLUMNS = ["C", "O", "H", "L", "V", "HL2", "HLC3", "OHLC4", "HLCC4"];
const wordsOf = (text) => new Set(text.match(/[A-Za-z_$][A-Za-z0-9_$]*/g) ?? []);

// Each definition of the block with the names of the block it reads.
const DEFINITIONS = (() => {
  const starts = [...PREAMBLE.matchAll(/^const (\w+) = /gm)];
  const map = new Map();
  starts.forEach((m, k) => {
    const text = PREAMBLE.slice(m.index + m[0].length, k + 1 < starts.length ? starts[k + 1].index : PREAMBLE.length);
    const words = wordsOf(text);
    map.set(m[1], PREAMBLE_NAMES.filter((n) => n !== m[1] && words.has(n)));
  });
  return map;
})();

// The line that tells the block which price series the build's own lines
// (every copy of the block left out) read, directly or through the block's
// definitions.
export function usesLine(lines) {
  const words = new Set();
  for (const line of lines) for (const part of line.split(PREAMBLE)) for (const w of wordsOf(part)) words.add(w);
  const needed = new Set();
  const visit = (name) => {
    if (needed.has(name) || !DEFINITIONS.has(name)) return;
    needed.add(name);
    for (const n of DEFINITIONS.get(name)) visit(n);
  };
  for (const name of PREAMBLE_NAMES) if (words.has(name)) visit(name);
  const keys = COLUMNS.filter((c) => needed.has(c)).map((c) => `"${c}": 1`);
  return `const USES = {${keys.length ? ` ${keys.join(", ")} ` : ""}};`;
}
