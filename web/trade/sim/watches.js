// The equity's watches as minutes are walked: the fall watch from a moment
// on, the drawdown the account keeps, and the boxes of quotes already proven
// to move neither (with the line of equity they are proven against), so a
// calm minute is cleared by a few comparisons. Its methods are installed on
// `Account` (see sim.js) beside the minute step that calls them.

import { inBox, setBox, widenAgain } from "./stopout.js";

export class WatchPart {
  // -- the fall watch ------------------------------------------------------------

  // The fall watch (`fall`: {from, peak, worst, worstPct}) follows the equity
  // at the quote before each minute and at every quote, from the moment
  // `from` on: its highest value and the deepest fall from it, in money and
  // in percent of the peak. `equity` is the equity at the quote when the
  // stop-out test summed it; `atRest` says the positions the quote counts
  // are those a moment at rest counts.
  _fallAt(bid, ask, t, equity, atRest) {
    const F = this.fall;
    if (t < F.from) return;
    let eq;
    if (this.open.length === 0) eq = this.balance;
    else {
      if (this._fast && atRest && this._fallClear(bid, bid, ask, ask)) return;
      eq = equity !== undefined ? equity : this.equityAt(bid, ask);
    }
    if (eq > F.peak) F.peak = eq;
    const fall = F.peak - eq;
    if (fall > F.worst) F.worst = fall;
    if (F.peak > 0 && (fall / F.peak) * 100 > F.worstPct) F.worstPct = (fall / F.peak) * 100;
  }

  // The last quote of a minute walked the first time with every position in
  // it, as the fall watch has taken it in: the quote before the next minute
  // is often that very quote, with the same positions and money, and then
  // the watch, which keeps only highs and lows, has nothing to add.
  _keepFallSeen(t, bid, ask, replayed) {
    const S = this._fallSeen;
    const F = this.fall;
    S.ok = !replayed && !this._asideSeen && !(t < F.from);
    S.fall = F;
    S.ver = this._openVer;
    S.money = this._moneyVer;
    S.bal = this.balance;
    S.bid = bid;
    S.ask = ask;
    S.peak = F.peak;
    S.worst = F.worst;
    S.pct = F.worstPct;
  }

  _fallSeenAt(bid, ask) {
    const S = this._fallSeen;
    const F = this.fall;
    return S.ok && S.fall === F && S.bid === bid && S.ask === ask && S.ver === this._openVer && S.money === this._moneyVer && S.bal === this.balance && S.peak === F.peak && S.worst === F.worst && S.pct === F.worstPct;
  }

  // Whether the fall watch stays as it is at every quote of the minute's range.
  _fallClearIn(t, atRest) {
    const F = this.fall;
    if (t < F.from) return true;
    if (this.open.length === 0) {
      const eq = this.balance;
      const fall = F.peak - eq;
      return !(eq > F.peak) && !(fall > F.worst) && !(F.peak > 0 && (fall / F.peak) * 100 > F.worstPct);
    }
    if (!atRest) return false;
    const r = this._range;
    return this._fallClear(r[0], r[1], r[2], r[3]);
  }

  // Whether no equity in the box of bids and asks can set a new peak or a
  // deeper fall, told from the equity's line (see `_worthReady`).
  _fallClear(bLo, bHi, aLo, aHi) {
    const F = this.fall;
    return this._worthClear(this._fallSafe, F.peak, F.worst, F.worstPct, 100, bLo, bHi, aLo, aHi);
  }

  // The account's own peak and drawdown after a minute walked the first
  // time, and a point of the equity curve every 15 minutes.
  _keepDrawdown(t) {
    let eq;
    // (with nothing open off a spot market, the equity is the balance as the full sum gives it)
    if (this._fast && this.open.length === 0 && !this._k().spot) eq = this.balance + 0 + 0;
    else if (this._fast && this._drawdownStill()) {
      if (t - this._lastSample >= 900) this._sample(t);
      return;
    } else eq = this.equity;
    if (eq > this.peakEquity) this.peakEquity = eq;
    const fall = this.peakEquity - eq;
    if (fall > this.maxDrawdownAbs) this.maxDrawdownAbs = fall;
    if (this.peakEquity > 0 && fall / this.peakEquity > this.maxDrawdown) {
      this.maxDrawdown = fall / this.peakEquity;
      this._markDrawdown(t);
    }
    if (t - this._lastSample >= 900) this._sample(t);
  }

  // Each deepening of the drawdown with its minute, so an earlier moment
  // shows the drawdown the account had then (`drawdownThen`).
  _markDrawdown(t) {
    const marks = this._drawMarks;
    const last = marks[marks.length - 1];
    if (last && last[0] === t) last[1] = this.maxDrawdown;
    else marks.push([t, this.maxDrawdown]);
    if (marks.length > 20000) this._drawMarks = marks.filter((_, i) => i % 2 === 1 || i === marks.length - 1);
  }

  // Whether the equity at the quote surely sets no new peak nor a deeper
  // drawdown, told from the equity's line without summing the open trades.
  _drawdownStill() {
    const b = this.bid;
    const a = this.ask;
    return this._worthClear(this._drawSafe, this.peakEquity, this.maxDrawdownAbs, this.maxDrawdown, 1, b, b, a, a);
  }

  // Whether no equity of a moment at rest in the box of bids and asks rises
  // above `peak` or falls from it by more than `worst` in money or `rel` in
  // parts (of `scale`) of the peak. Answered from the box last proven where
  // the box lies inside it and nothing it was proven on has moved; a box
  // proven anew is widened as far as the line leaves room for, so the
  // minutes after it need no sums.
  _worthClear(S, peak, worst, rel, scale, bLo, bHi, aLo, aHi) {
    if (!this._worthReady()) return false;
    const W = this._worth;
    const bal = this.assets[W.asset] || 0;
    const same = S.drawn === W.drawn && S.bal === bal && S.peak === peak && S.worst === worst && S.rel === rel;
    if (same && inBox(S, bLo, bHi, aLo, aHi)) return true;
    if (!this._worthUnder(bal, peak, worst, rel, scale, bLo, bHi, aLo, aHi)) return false;
    this._worthKeep(S, same, bal, peak, worst, rel, scale, bLo, bHi, aLo, aHi);
    return true;
  }

  // The box just proven clear by `_worthUnder` kept (`same`: on what the
  // kept box was proven on), widened as far as the line leaves room for.
  _worthKeep(S, same, bal, peak, worst, rel, scale, bLo, bHi, aLo, aHi) {
    if (!widenAgain(S, same)) return;
    const W = this._worth;
    S.drawn = W.drawn;
    S.bal = bal;
    S.peak = peak;
    S.worst = worst;
    S.rel = rel;
    // The room the box leaves to each bound, over what the equity and its
    // rounding room can move as the box grows by one on every side; half of
    // the least room, tried again in full.
    const box = this._worthBox(bal, bLo, bHi, aLo, aHi);
    const tol = box[2];
    const slope = Math.abs(W.kb) + Math.abs(W.ka) + (W.wb + W.wa) * W.tol;
    const fall = peak - (box[0] - tol);
    let room = Math.min(peak - (box[1] + tol), worst / (1 + 1e-12) - fall);
    if (peak > 0) room = Math.min(room, (rel * peak) / (scale * (1 + 1e-12) * (1 + 1e-12)) - fall);
    const reach = Math.max(Math.abs(bLo), Math.abs(bHi), Math.abs(aLo), Math.abs(aHi));
    const d = Math.min(reach, slope > 0 ? (room / slope) * 0.5 : reach);
    if (d > reach * 2 ** -24 && this._worthUnder(bal, peak, worst, rel, scale, bLo - d, bHi + d, aLo - d, aHi + d)) setBox(S, bLo - d, bHi + d, aLo - d, aHi + d);
    else setBox(S, bLo, bHi, aLo, aHi);
  }

  // `_worthClear` told from the line itself: the lowest and highest equity
  // of the box, each at its own corner, with room for every rounding the
  // full sum could make.
  _worthUnder(bal, peak, worst, rel, scale, bLo, bHi, aLo, aHi) {
    const box = this._worthBox(bal, bLo, bHi, aLo, aHi);
    const tol = box[2];
    if (!(box[1] + tol <= peak)) return false;
    const fall = (peak - (box[0] - tol)) * (1 + 1e-12);
    if (!(fall <= worst)) return false;
    return !(peak > 0) || (fall / peak) * scale * (1 + 1e-12) <= rel;
  }

  // The lowest and highest equity on the line over the box, and the room
  // for rounding, into the kept array `_eqBox`.
  _worthBox(bal, bLo, bHi, aLo, aHi) {
    const W = this._worth;
    const kb = W.kb;
    const ka = W.ka;
    const box = this._eqBox;
    box[0] = bal + W.e0 + kb * (kb >= 0 ? bLo : bHi) - ka * (ka >= 0 ? aHi : aLo);
    box[1] = bal + W.e0 + kb * (kb >= 0 ? bHi : bLo) - ka * (ka >= 0 ? aLo : aHi);
    box[2] = (Math.abs(bal) + W.mag + W.wb * Math.max(Math.abs(bLo), Math.abs(bHi)) + W.wa * Math.max(Math.abs(aLo), Math.abs(aHi))) * W.tol;
    return box;
  }

  // Whether the equity's line of a moment at rest is drawn, drawing it anew
  // where the open set, the moment or the money changed. Where money
  // converts at one rate whatever the quote, that equity is `balance + e0 +
  // kb * bid - ka * ask` (as the stop-out line, see `_lineClear`). Looking
  // back it is not used: swap charged later than the moment would count.
  _worthReady() {
    if (this.replayed) return false;
    const W = this._worth;
    const open = this.open;
    const time = this.time;
    if (this.watch !== null || this.closeWatch !== null) this._moneyCheck();
    if (W.ver !== this._openVer || W.money !== this._moneyVer || W.list !== open || W.len !== open.length || !(time >= W.from && time < W.until)) this._drawWorth(W);
    return W.ok;
  }

  // The money the lines are drawn in: a version moved on whenever a rate,
  // the market, the account's currency, the taker fee or the leverage is
  // found changed (at each step, and after a watch could have changed them).
  _moneyCheck() {
    const M = this._money;
    if (M.cross !== this.crossRate || M.coin !== this.coinRate || M.inst !== this.inst || M.currency !== this.currency || M.rate !== this.feeTaker || M.leverage !== this.leverage) {
      M.cross = this.crossRate;
      M.coin = this.coinRate;
      M.inst = this.inst;
      M.currency = this.currency;
      M.rate = this.feeTaker;
      M.leverage = this.leverage;
      this._moneyVer++;
    }
  }

  // The equity's line at rest: every open position that has opened by the
  // moment, as `_floatingInto` sums them, for the moments up to the next
  // opening.
  _drawWorth(W) {
    const open = this.open;
    const k = this._k();
    const time = this.time;
    W.ver = this._openVer;
    W.money = this._moneyVer;
    W.drawn++;
    W.list = open;
    W.len = open.length;
    W.from = time;
    W.until = -Infinity;
    W.ok = false;
    if (k.spot || !(k.keptInQuote || (!k.pricesOwnCoin && (k.quotedInDollars || !k.startsUSD)))) return;
    W.asset = k.settleAsset;
    W.unit = this.inst.point * this.inst.contract * this._toAccountAt(this.bid, k);
    W.crypto = k.crypto;
    W.e0 = 0;
    W.kb = 0;
    W.ka = 0;
    W.mLots = 0;
    W.mAbs = 0;
    W.mag = 0;
    W.wb = 0;
    W.wa = 0;
    let until = Infinity;
    for (let j = 0; j < open.length; j++) {
      const p = open[j];
      if (p.openTime > time) {
        if (p.openTime < until) until = p.openTime;
        continue;
      }
      this._lineAdd(W, p.side, p.lots, p.open, this.swapAt(p), p.commission, W.crypto ? this.exitRateOf(p) : 0);
    }
    W.until = until;
    W.tol = (open.length + 16) * 1e-13;
    W.ok = Number.isFinite(W.e0) && Number.isFinite(W.kb) && Number.isFinite(W.ka) && Number.isFinite(W.mag) && Number.isFinite(W.wb + W.wa);
  }
}
