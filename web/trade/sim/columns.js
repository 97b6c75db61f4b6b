// The closed trades of the simulated account as the looking-back sums read
// them: an index of `closed` by close time, plain number columns of the
// fields the sums read, and which rows lie later than a moment (where they
// begin, or the list of them). Its methods are installed on `Account` (see
// sim.js).

import { NONE, given } from "./basics.js";

export class ColumnsPart {
  // Indices into `closed` in order of close time, a row going after the rows
  // that closed at the same time. Kept as rows are appended and rebuilt when
  // the list is replaced or shrinks, so a lookup never sorts the closed trades.
  _closedIndex() {
    const c = this.closed;
    if (this._cIxList !== c || this._cIxLen > c.length) {
      this._cIx = [];
      this._cIxList = c;
      this._cIxLen = 0;
      this._cIxInOrder = true;
    }
    const ix = this._cIx;
    for (let i = this._cIxLen; i < c.length; i++) {
      const t = c[i].closeTime;
      if (ix.length === 0 || c[ix[ix.length - 1]].closeTime <= t) {
        ix.push(i);
        continue;
      }
      // `closed` itself is no longer in order of close time
      this._cIxInOrder = false;
      let lo = 0;
      let hi = ix.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (c[ix[mid]].closeTime <= t) lo = mid + 1;
        else hi = mid;
      }
      ix.splice(lo, 0, i);
    }
    this._cIxLen = c.length;
    return ix;
  }

  // The closed rows that lie later than a moment, in their order in `closed`.
  _closedAfter(at = this.time, stepping = this._stepping) {
    const c = this.closed;
    // a minute walked for the first time has nothing after it
    if (c.length === 0 || (stepping && !this.replayed)) return NONE;
    const ix = this._closedIndex();
    const newest = c[ix[ix.length - 1]].closeTime;
    if (newest < at || (newest === at && !stepping)) return NONE;
    // the figures of one moment ask several times running
    const memo = this._laterMemo;
    if (memo.list === c && memo.len === c.length && memo.at === at && memo.stepping === stepping && memo.from === this._stepFrom) return memo.rows;
    let lo = 0;
    let hi = ix.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (c[ix[mid]].closeTime < at) lo = mid + 1;
      else hi = mid;
    }
    const found = [];
    for (let k = lo; k < ix.length; k++) {
      const i = ix[k];
      if (this._isLater(c[i], i, at, stepping)) found.push(i);
    }
    found.sort((x, y) => x - y);
    const rows = found.length ? found.map((i) => c[i]) : NONE;
    Object.assign(memo, { list: c, len: c.length, at, stepping, from: this._stepFrom, rows });
    return rows;
  }

  // Where the closed rows later than a moment begin when `closed` is in order
  // of close time (they are then the rows from there on that pass the test of
  // `_closedAfter`, in the same order): the first of them, -1 when there are
  // none, -2 when the list is out of order and `_closedAfter` must pick them.
  _laterFrom(at, stepping) {
    const c = this.closed;
    if (c.length === 0 || (stepping && !this.replayed)) return -1;
    // the figures of one moment ask several times running
    const memo = this._fromMemo;
    if (memo.list === c && memo.len === c.length && memo.at === at && memo.stepping === stepping && memo.stepFrom === this._stepFrom) return memo.from;
    const from = this._laterFromIndex(at, stepping);
    memo.list = c;
    memo.len = c.length;
    memo.at = at;
    memo.stepping = stepping;
    memo.stepFrom = this._stepFrom;
    memo.from = from;
    return from;
  }

  _laterFromIndex(at, stepping) {
    const c = this.closed;
    this._closedIndex();
    if (!this._cIxInOrder) return -2;
    const cols = this._closedColumns();
    const closeTimes = cols.closeTime;
    const flags = cols.flags;
    const n = c.length;
    const newest = closeTimes[n - 1];
    if (newest < at || (newest === at && !stepping)) return -1;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (closeTimes[mid] < at) lo = mid + 1;
      else hi = mid;
    }
    // (`_isLater`, read from the columns)
    const stepFrom = this._stepFrom;
    while (lo < n && !(closeTimes[lo] > at || (stepping && lo < stepFrom && flags[lo] & 2))) lo++;
    return lo < n ? lo : -1;
  }

  // What the sums looking back read of each closed row, in plain number
  // columns by position in `closed` (a closed row is not changed once it is
  // in the list): close and open times, the entry fee, the profit plus that
  // fee, and flags (1 spot, 2 closed by hand or in part, 4 not filled as the
  // first thing of its minute). Kept as rows are appended, like the index.
  // `tail` is the earliest open or close time of the rows from each one on
  // (-Infinity from a spot row back, NaN from a time that is no number): at
  // a moment earlier than it, every row from there on lies later and had not
  // opened, so their sums need no row's test. `owed` holds the paid and the
  // fee of each row side by side, for those sums, which read nothing else.
  _closedColumns() {
    const c = this.closed;
    let cols = this._cCols;
    if (!cols || cols.list !== c || cols.len > c.length) {
      const size = Math.max(64, c.length);
      cols = this._cCols = {
        list: c,
        len: 0,
        closeTime: new Float64Array(size),
        openTime: new Float64Array(size),
        fee: new Float64Array(size),
        paid: new Float64Array(size),
        flags: new Uint8Array(size),
        tail: new Float64Array(size),
        owed: new Float64Array(2 * size),
      };
    }
    if (cols.len === c.length) return cols;
    if (cols.closeTime.length < c.length) {
      const size = Math.max(c.length, cols.closeTime.length * 2);
      for (const name of ["closeTime", "openTime", "fee", "paid", "flags", "tail"]) {
        const grown = new cols[name].constructor(size);
        grown.set(cols[name]);
        cols[name] = grown;
      }
      const owed = new Float64Array(2 * size);
      owed.set(cols.owed);
      cols.owed = owed;
    }
    for (let i = cols.len; i < c.length; i++) {
      const r = c[i];
      const fee = this._entryFeeOf(r);
      cols.closeTime[i] = r.closeTime;
      cols.openTime[i] = r.openTime;
      cols.fee[i] = fee;
      cols.paid[i] = r.profit + fee;
      cols.owed[2 * i] = cols.paid[i];
      cols.owed[2 * i + 1] = fee;
      cols.flags[i] = (r.spot ? 1 : 0) | (r.reason === "manual" || r.reason === "partial" ? 2 : 0) | (r.after !== false ? 4 : 0);
      const least = r.spot ? -Infinity : Math.min(r.openTime, r.closeTime);
      const tail = cols.tail;
      tail[i] = least;
      // the rows before it take it where it is earlier (the column never falls
      // from one row to the next, so the walk back stops at the first that has it)
      for (let j = i - 1; j >= 0 && (tail[j] > least || least !== least) && tail[j] === tail[j]; j--) tail[j] = least;
    }
    cols.len = c.length;
    return cols;
  }

  // Whether a closed row at or after the moment (by close time) lies later than it.
  _isLater(r, i, at, stepping) {
    // rows closed during this very walk are not later than it
    return r.closeTime > at || (stepping && i < this._stepFrom && (r.reason === "manual" || r.reason === "partial"));
  }

  // A closed row that had not opened yet by the moment.
  _rowUnborn(r, at, stepping) {
    return r.openTime > at || (stepping && r.openTime === at && r.after !== false);
  }

  _entryFeeOf(r) {
    return given(r.entryFee) ? r.entryFee : r.commission / 2;
  }
}
