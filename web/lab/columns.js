// The bars the lab walks, kept as columns of typed arrays (times, opens,
// highs, lows, closes, spreads, volumes) rather than one object per bar: made
// once per history, sliced without copying for the walk-forward windows, and
// handed to the lab's workers as whole buffers. A column is held in the
// narrowest array that keeps every one of its values exactly (the store's
// own sizes for the store's bars); a value no such array keeps sends its
// column to 64-bit floats.
//
// A strategy's build still reads rows of t, o, h, l, c, sp, v: `rowsOf`
// makes them once per history and keeps them until `dropRows`, so the cells
// of a grid share one set, and nothing per bar is left behind after a run.
//
// No DOM work and no imports: the walk, the page and the workers share it.

export const FIELDS = Object.freeze(["t", "o", "h", "l", "c", "sp", "v"]);

const ROWS = Symbol("rows");

export class Columns {
  constructor(cols, length) {
    for (const k of FIELDS) this[k] = cols[k];
    this.length = length;
    this[ROWS] = null;
  }
}

export const isColumns = (x) => x instanceof Columns;

const INT32 = 2147483647;

// The narrowest array for the values got by `at(i)`, i < n: unsigned or
// signed 32-bit whole numbers, else 64-bit floats.
function columnOf(n, at, unsigned) {
  let whole = true;
  let low = 0;
  let high = 0;
  for (let i = 0; i < n; i++) {
    const v = at(i);
    if (typeof v !== "number" || !Number.isInteger(v) || Object.is(v, -0)) {
      whole = false;
      break;
    }
    if (v < low) low = v;
    if (v > high) high = v;
  }
  let out;
  if (whole && unsigned && low >= 0 && high <= 4294967295) out = new Uint32Array(n);
  else if (whole && low >= -INT32 - 1 && high <= INT32) out = new Int32Array(n);
  else out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = at(i);
  return out;
}

// columnsOf(rows): the columns of rows of t, o, h, l, c, sp, v (given
// columns come back as they are).
export function columnsOf(rows) {
  if (rows instanceof Columns) return rows;
  const list = Array.isArray(rows) ? rows : [];
  const n = list.length;
  const cols = {};
  for (const k of FIELDS) cols[k] = columnOf(n, (i) => list[i][k], k === "t" || k === "sp" || k === "v");
  return new Columns(cols, n);
}

// The columns over the given arrays, taken as they are.
export function fromArrays(cols, length) {
  return new Columns(cols, length);
}

// The arrays of the columns, for handing to a worker.
export function arraysOf(cols) {
  const out = {};
  for (const k of FIELDS) out[k] = cols[k];
  return out;
}

// Bars [from, to) of the columns, sharing their memory.
export function sliceOf(cols, from, to) {
  const a = Math.max(0, Math.min(cols.length, from));
  const b = Math.max(a, Math.min(cols.length, to));
  if (a === 0 && b === cols.length) return cols;
  const out = {};
  for (const k of FIELDS) out[k] = cols[k].subarray(a, b);
  return new Columns(out, b - a);
}

// Bar i as a row.
export function rowAt(cols, i) {
  return { t: cols.t[i], o: cols.o[i], h: cols.h[i], l: cols.l[i], c: cols.c[i], sp: cols.sp[i], v: cols.v[i] };
}

// The rows a strategy's build reads, made once and kept until dropRows.
export function rowsOf(bars) {
  if (!(bars instanceof Columns)) return Array.isArray(bars) ? bars : [];
  if (bars[ROWS]) return bars[ROWS];
  const n = bars.length;
  const rows = new Array(n);
  for (let i = 0; i < n; i++) rows[i] = rowAt(bars, i);
  bars[ROWS] = rows;
  return rows;
}

export function hasRows(bars) {
  return bars instanceof Columns && bars[ROWS] !== null;
}

export function dropRows(bars) {
  if (bars instanceof Columns) bars[ROWS] = null;
}

// Whether any bar carries volume.
export function hasVolume(bars) {
  if (bars instanceof Columns) {
    for (let i = 0; i < bars.length; i++) if (bars.v[i] > 0) return true;
    return false;
  }
  return Array.isArray(bars) && bars.some((b) => b.v > 0);
}

// The stored size of the bars, 28 bytes each as the bar store keeps them.
export const storedBytes = (bars) => (bars ? bars.length : 0) * 28;

// The bytes the columns hold.
export function heldBytes(cols) {
  let n = 0;
  for (const k of FIELDS) n += cols[k].byteLength;
  return n;
}
