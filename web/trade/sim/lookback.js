// The looking-back sums of the simulated account: the corrections that turn
// the figures of the timeline's end into those of the shown moment
// (`_thenDelta`), the cross level with the later closed rows counted as
// still open (`_levelWithLater`), the memos that keep both for the quote of
// the moment (`_levelMemoFits`), the pass over the closed-trade columns that
// works out both at once (`_laterColumnsInto`, which sums the rows that had
// not opened by the moment in runs, `_unbornRun`), and the figures of the
// shown moment built on them. Its methods are installed on `Account` (see sim.js).

import { NONE } from "./basics.js";

const NO_DELTA = Object.freeze({ balance: 0, floating: 0, equity: 0, margin: 0 });
const freshDelta = () => ({ balance: 0, floating: 0, equity: 0, margin: 0 });
// where the cross level's sums go over the later rows alone, the balance and
// equity they carry along are summed here and thrown away
const SPARE = new Float64Array(4);

// A key of the sums over the later rows (see `_sumsKeyInto`): its numbers
// in a typed array, compared by their bits as `Object.is` would (a number
// written into a plain array is a new object each time), and its lists and
// records beside them.
export function sumsKey() {
  const num = new Float64Array(15);
  return { num, bits: new Int32Array(num.buffer), refs: [null, null, null, null] };
}

export class LookbackPart {
  // Everything the sums over the later rows read, into `key`, after the two
  // figures they start from: `_thenDelta` keeps it beside its sums and beside
  // the cross level it works out with them, and `_levelMemoFits` checks the
  // inputs of the moment against the latter, both through this writer.
  _sumsKeyInto(key, a, b, from, later, bid, ask, perLot, convBuy, convSell, crypto) {
    const c = this.closed;
    const num = key.num;
    num[0] = a;
    num[1] = b;
    num[2] = from;
    num[3] = c.length;
    num[4] = this._stepFrom;
    num[5] = this.time;
    num[6] = this._stepping ? 1 : 0;
    num[7] = bid;
    num[8] = ask;
    num[9] = perLot;
    num[10] = convBuy;
    num[11] = convSell;
    num[12] = crypto ? 1 : 0;
    num[13] = this.inst.contract;
    num[14] = this.feeTaker;
    const refs = key.refs;
    refs[0] = later;
    refs[1] = c;
    refs[2] = this.inst;
    refs[3] = this._cCols;
    return key;
  }

  _sameKey(key, now) {
    const a = key.bits;
    const b = now.bits;
    for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) return false;
    for (let k = 0; k < 4; k++) if (key.refs[k] !== now.refs[k]) return false;
    return true;
  }

  _keepKey(key, now) {
    const num = key.num;
    for (let k = 0; k < num.length; k++) num[k] = now.num[k];
    for (let k = 0; k < 4; k++) key.refs[k] = now.refs[k];
  }

  // Whether the level kept by the last sums of `_thenDelta` is the one of
  // these inputs.
  _levelMemoFits(eq, m, from, bid, ask, perLot, convBuy, convSell, crypto) {
    if (this._levelMemo === null) return false;
    return this._sameKey(this._levelKey, this._sumsKeyInto(this._levelNow, eq, m, from, NONE, bid, ask, perLot, convBuy, convSell, crypto));
  }

  // The rest of the cross margin level, with the closed rows that lie later
  // counted as still open.
  // The rows are those of `later`, or with `from` not -2 those of `closed`
  // from there on that lie later (see `_laterFrom`).
  _levelWithLater(from, later, eq, m, bid, ask, perLot, convBuy, convSell, crypto) {
    const at = this.time;
    const stepping = this._stepping;
    const sums = this._levelSums;
    sums[0] = eq;
    sums[1] = m;
    if (from === -2) {
      for (let k = 0; k < later.length; k++) this._levelRowInto(sums, later[k], at, stepping, bid, ask, perLot, convBuy, convSell, crypto);
    } else this._laterColumnsInto(null, sums, from, at, stepping, bid, ask, 0, 0, false, 0, perLot, convBuy, convSell, crypto);
    eq = sums[0];
    m = sums[1];
    return m > 0 ? (eq / m) * 100 : Infinity;
  }

  // One later closed row into the equity and margin of the cross level
  // (`sums` 0 and 1).
  _levelRowInto(sums, r, at, stepping, bid, ask, perLot, convBuy, convSell, crypto) {
    if (r.spot) return;
    const fee = this._entryFeeOf(r);
    let eq = sums[0];
    eq -= r.profit + fee;
    if (this._rowUnborn(r, at, stepping)) eq += fee;
    else if (r.isolated) eq -= r.margin;
    else {
      sums[1] += r.lots * perLot;
      eq += this._valueWith(r, bid, ask, convBuy, convSell, crypto, this.swapAt(r, at), fee);
    }
    sums[0] = eq;
  }

  // The corrections that turn the figures of the timeline's end into those of
  // the shown moment, at a quote: sums for the balance, floating profit,
  // equity and margin.
  _thenDelta(bid = this.bid, ask = this.ask) {
    let d = NO_DELTA;
    const contract = this.inst.contract;
    for (const p of this.open) {
      if (!this.opensLater(p)) continue;
      if (d === NO_DELTA) d = freshDelta();
      d.balance += p.commission;
      d.equity += p.commission;
      if (p.spot) d.balance += p.lots * contract * this.toPrice(p.open);
    }
    const at = this.time;
    const stepping = this._stepping;
    // in the usual case the later rows are read in place, without a list
    const from = this._laterFrom(at, stepping);
    if (from === -1) return d;
    const later = from === -2 ? this._closedAfter(at, stepping) : NONE;
    if (from === -2 && later.length === 0) return d;
    if (d === NO_DELTA) d = freshDelta();
    const crypto = this._k().crypto;
    const convBuy = this._toAccountAt(bid);
    const convSell = this._toAccountAt(ask);
    const perLot = this.marginFor(1, bid); // margin grows with the size
    // The figures of one moment ask several times running: the same start,
    // rows and everything the sums below read give the same sums. The key is
    // kept in one place, written over when it changes.
    const key = this._deltaKey;
    const now = this._sumsKeyInto(this._deltaNow, d.balance, d.equity, from, later, bid, ask, perLot, convBuy, convSell, crypto);
    if (this._deltaMemo !== null && this._sameKey(key, now)) return this._deltaMemo;
    // every row in the order of `closed`, so the sums come out the same to
    // the bit; kept in `sums` (balance, floating, equity, margin) on the way
    const sums = this._deltaSums;
    sums[0] = d.balance;
    sums[1] = d.floating;
    sums[2] = d.equity;
    sums[3] = d.margin;
    if (from === -2) {
      for (let k = 0; k < later.length; k++) this._laterRowInto(sums, later[k], at, stepping, bid, ask, convBuy, convSell, crypto, perLot);
    } else {
      // The cross level's sums over the same rows go along in the same pass
      // (each in its own order of additions, as `_levelWithLater` has it):
      // the figures shown ask for the level at the same quote.
      const k = this._k();
      const open = this._levelOpen(bid, ask, k);
      const level = this._levelSums;
      level[0] = open[0];
      level[1] = open[1];
      this._laterColumnsInto(sums, level, from, at, stepping, bid, ask, convBuy, convSell, crypto, perLot, open[3], open[4], open[5], k.crypto);
      this._levelMemo = level[1] > 0 ? (level[0] / level[1]) * 100 : Infinity;
      // (the pass leaves `open` as it was)
      this._sumsKeyInto(this._levelKey, open[0], open[1], from, NONE, bid, ask, open[3], open[4], open[5], k.crypto);
    }
    d.balance = sums[0];
    d.floating = sums[1];
    d.equity = sums[2];
    d.margin = sums[3];
    this._keepKey(key, now);
    this._deltaMemo = d;
    return d;
  }

  // The sums over the rows of `closed` from `from` on that lie later, read
  // from the columns: those of `_thenDelta` into `sums` (none with `sums`
  // null) at the first quote and conversions, and those of the cross level
  // into `level` at the second, each in its own order of additions. The rows
  // still to open at the moment (most of them) are summed in runs by
  // `_unbornRun`; the others one by one.
  _laterColumnsInto(sums, level, from, at, stepping, bid, ask, convBuy, convSell, crypto, perLot, lPerLot, lConvBuy, lConvSell, lCrypto) {
    const c = this.closed;
    const count = c.length;
    const into = sums === null ? SPARE : sums;
    // from `plain` on every row is one of those (the full pass tests them all)
    const plain = this._fast ? this._plainFrom(from, count, at) : count;
    for (let k = this._unbornRun(into, level, from, plain, count, at, stepping); k < count; k = this._unbornRun(into, level, k + 1, plain, count, at, stepping)) {
      const r = c[k];
      if (sums !== null) this._laterRowInto(sums, r, at, stepping, bid, ask, convBuy, convSell, crypto, perLot);
      // (the level leaves spot rows out)
      this._levelRowInto(level, r, at, stepping, bid, ask, lPerLot, lConvBuy, lConvSell, lCrypto);
    }
  }

  // The first row from `from` on (or `count`) from which every row lies
  // later than the moment, had not opened by it and is no spot row: where
  // the column `tail` passes the moment.
  _plainFrom(from, count, at) {
    const tail = this._cCols.tail;
    let lo = from;
    let hi = count;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tail[mid] > at) hi = mid;
      else lo = mid + 1;
    }
    return lo;
  }

  // The rows from `k` on that lie later and had not opened at the moment, up
  // to the first later row that had or is a spot row (its index, or `count`
  // when there is none): each takes back its profit and gives back its entry
  // fee, in the balance and equity of `sums` (0 and 2) and the equity of
  // `level` (0). The rows from `plain` on are known to be such.
  _unbornRun(sums, level, k, plain, count, at, stepping) {
    const cols = this._cCols;
    const closeTimes = cols.closeTime;
    const openTimes = cols.openTime;
    const owed = cols.owed;
    const flagsOf = cols.flags;
    const stepFrom = this._stepFrom;
    let balance = sums[0];
    let eq = level[0];
    // the balance and equity take the same steps here: where they start alike
    // (no coins bought later than the moment) one sum serves both
    const twin = Object.is(balance, sums[2]);
    let equity = twin ? 0 : sums[2];
    for (; k < count; k++) {
      if (k < plain) {
        const flags = flagsOf[k];
        if (!(closeTimes[k] > at || (stepping && k < stepFrom && flags & 2))) continue;
        const openTime = openTimes[k];
        if (flags & 1 || !(openTime > at || (stepping && openTime === at && flags & 4))) break;
      }
      const paid = owed[2 * k];
      const fee = owed[2 * k + 1];
      balance -= paid;
      eq -= paid;
      if (!twin) equity -= paid;
      balance += fee;
      eq += fee;
      if (!twin) equity += fee;
    }
    sums[0] = balance;
    sums[2] = twin ? balance : equity;
    level[0] = eq;
    return k;
  }

  // One later closed row into the sums of `_thenDelta`.
  _laterRowInto(sums, r, at, stepping, bid, ask, convBuy, convSell, crypto, perLot) {
    const contract = this.inst.contract;
    const fee = this._entryFeeOf(r);
    const unborn = this._rowUnborn(r, at, stepping);
    let balance = sums[0];
    let equity = sums[2];
    if (r.spot) {
      const units = r.lots * contract;
      const proceeds = units * this.toPrice(r.close) - (r.commission - fee);
      balance -= proceeds;
      equity -= proceeds;
      if (unborn) {
        const back = units * this.toPrice(r.open) + fee;
        balance += back;
        equity += back;
      } else equity += units * this.toPrice(bid) * (1 - this.exitRateOf(r));
      sums[0] = balance;
      sums[2] = equity;
      return;
    }
    const paid = r.profit + fee;
    balance -= paid;
    equity -= paid;
    if (unborn) {
      balance += fee;
      equity += fee;
    } else {
      const worth = this._valueWith(r, bid, ask, convBuy, convSell, crypto, this.swapAt(r, at), fee);
      sums[1] += worth;
      equity += worth;
      sums[3] += r.isolated ? r.margin : r.lots * perLot;
    }
    sums[0] = balance;
    sums[2] = equity;
  }

  // -- the figures of the shown moment -------------------------------------------

  // The closed rows that lie later than the shown moment, in their order.
  closedLater() {
    return this._closedAfter();
  }

  get balanceNow() {
    return this.balance + this._thenDelta().balance;
  }

  // The largest fall of equity from its peak, as a fraction of the peak, as
  // the account had it at the shown moment: its own at the present; before
  // it, the deepest reached by then, or null where the account does not know
  // it (before the moment a saved account was opened at).
  get drawdownThen() {
    if (!(this.time < this.reached)) return this.maxDrawdown;
    if (this.time < this._drawMarksFrom) return null;
    const marks = this._drawMarks;
    let lo = 0;
    let hi = marks.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (marks[mid][0] <= this.time) lo = mid + 1;
      else hi = mid;
    }
    return lo > 0 ? marks[lo - 1][1] : 0;
  }

  floatingNowAt(bid = this.bid, ask = this.ask) {
    return this.floatingAt(bid, ask) + this._thenDelta(bid, ask).floating;
  }

  // The floating result the account tiles show: on a spot market, where the
  // coins bought are held and counted in the equity rather than floating,
  // the sum of the open trades' results as their rows show them; elsewhere
  // `floatingNowAt`.
  shownFloatingAt(bid = this.bid, ask = this.ask) {
    if (!this._k().spot) return this.floatingNowAt(bid, ask);
    let sum = 0;
    for (const p of this.open) if (!this.opensLater(p)) sum += this.profitOf(p, bid, ask);
    return sum;
  }

  equityNowAt(bid = this.bid, ask = this.ask) {
    return this.equityAt(bid, ask) + this._thenDelta(bid, ask).equity;
  }

  heldNow(asset) {
    const name = String(asset).toUpperCase();
    let v = this.held(name);
    if (name === this._k().coin) {
      for (const p of this.open) if (p.spot && this.opensLater(p)) v -= p.lots * this.inst.contract;
    }
    return v > 1e-12 ? v : 0;
  }

  // The coins the account held at the moment: `heldNow` and, for the base
  // coin, the units of the spot rows bought by the moment and sold after it.
  // Those coins are held then though only their closed row records them, so
  // they are shown and counted in the equity, but cannot be sold from here.
  heldThen(asset) {
    const name = String(asset).toUpperCase();
    let v = this.heldNow(name);
    if (name !== this._k().coin) return v;
    const at = this.time;
    const stepping = this._stepping;
    for (const r of this._closedAfter()) if (r.spot && !this._rowUnborn(r, at, stepping)) v += r.lots * this.inst.contract;
    return v > 1e-12 ? v : 0;
  }

  // The cash a spot buy may spend at the moment: every spot money event after
  // the moment is undone, then they are replayed in time order and the least
  // cash reached is the answer, so a purchase made looking back never spends
  // money the rest of the recorded timeline needs. The events of one minute
  // count as one: the records do not keep their order inside the minute (a
  // sale by a target and a buy made by hand after it share their minute), and
  // taking the purchases first would find a want of cash the timeline never had.
  get cashNow() {
    if (!this._k().spot) return this.balance;
    const contract = this.inst.contract;
    const events = [];
    let cash = this.balance;
    for (const p of this.open) {
      if (!p.spot || !this.opensLater(p)) continue;
      const cost = p.lots * contract * this.toPrice(p.open) + p.commission;
      cash += cost;
      events.push([p.openTime, -cost]);
    }
    const at = this.time;
    const stepping = this._stepping;
    for (const r of this._closedAfter()) {
      if (!r.spot) continue;
      const fee = this._entryFeeOf(r);
      const units = r.lots * contract;
      const proceeds = units * this.toPrice(r.close) - (r.commission - fee);
      cash -= proceeds;
      events.push([r.closeTime, proceeds]);
      if (this._rowUnborn(r, at, stepping)) {
        const cost = units * this.toPrice(r.open) + fee;
        cash += cost;
        events.push([r.openTime, -cost]);
      }
    }
    if (events.length === 0) return this.balance;
    events.sort((x, y) => x[0] - y[0]);
    let least = cash;
    for (let i = 0; i < events.length; i++) {
      cash += events[i][1];
      if (i + 1 < events.length && events[i + 1][0] === events[i][0]) continue;
      if (cash < least) least = cash;
    }
    return least;
  }
}
