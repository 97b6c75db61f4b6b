// The minute step of the simulated account: the quote of a bar, the path
// through a minute, the walk of each position along it (trail, excursions,
// stop, target and liquidation), the fills of pending orders, the stop-out
// test at each quote, the challenge watch, and the drawdown and equity curve
// kept as minutes are walked the first time. Its methods are installed on
// `Account` (see sim.js).

import { SAID, given } from "./basics.js";
import { PENDING, WALK } from "./records.js";
import { inBox, setBox, widenAgain } from "./stopout.js";

// typicalSpread(inst): the spread, in points, of a market whose bars carry none.
export function typicalSpread(inst) {
  switch (inst && inst.group) {
    case "forex":
      return Number(inst.digits) === 3 ? 15 : 12;
    case "metals":
      return 250;
    case "indices":
      return 2500;
    case "energy":
      return 40;
    case "crypto":
      return 1;
    default:
      return 10;
  }
}

// A quote at or beyond a stop (the losing side) or a target (the winning side).
function lossHit(side, quote, level) {
  return side > 0 ? quote <= level : quote >= level;
}

function gainHit(side, quote, level) {
  return side > 0 ? quote >= level : quote <= level;
}

export class StepPart {
  quoteFrom(bar, ticks = null) {
    this.bid = bar.c;
    if (ticks && ticks.length) {
      const last = ticks[ticks.length - 1];
      this.ask = bar.c + (last.ask - last.bid);
    } else this.ask = bar.c + this._spreadOf(bar);
    this.time = bar.t;
  }

  _spreadOf(bar) {
    if (bar.sp > 0) {
      this._lastSpread = bar.sp;
      return bar.sp;
    }
    if (this.inst.has_spread) return this._lastSpread || typicalSpread(this.inst);
    return this.defaultSpreadPoints;
  }

  // Walks one minute bar (with that minute's real ticks when given) and
  // answers null or one event: the pending-order sentence, "liquidated" or
  // "margin call".
  step(bar, ticks = null) {
    const t = bar.t;
    const spread = this._spreadOf(bar);
    const prevBid = this.bid;
    const prevAsk = this.ask;
    this.time = t;
    const replayed = t <= this.reached;
    this.replayed = replayed;
    if (!replayed) this.reached = t;

    const fall = this.fall;
    if (this.watch && prevBid > 0) this.watch(this, prevBid, prevAsk, t);
    this._moneyCheck();
    if (fall !== null && prevBid > 0 && !(this._fast && !replayed && this._fallSeenAt(prevBid, prevAsk))) this._fallAt(prevBid, prevAsk, t, undefined, true);
    this._chargeSwap(t);
    this._chargeFunding(t, prevBid);
    this._expire(t);

    // The path through the minute: its ticks, or the bar's four quotes (laid
    // out when the minute is walked, see `_barPath`).
    const useTicks = !!(ticks && ticks.length);
    const pb = this._pathBid;
    const pa = this._pathAsk;
    let n = 4;
    if (useTicks) {
      n = ticks.length;
      for (let i = 0; i < n; i++) {
        pb[i] = ticks[i].bid;
        pa[i] = ticks[i].ask;
      }
      if (pb.length !== n) pb.length = n;
      if (pa.length !== n) pa.length = n;
    }
    this.usedTicks = useTicks;

    this._stepAt = t;
    this._stepping = true;
    this._stepFrom = this.closed.length;
    const edited = this._editedAt !== null && this._editedAt <= t;
    // A position the whole minute cannot bring to its stop, target or
    // liquidation is walked in one go (see `_quietIn`), unless a watch looks
    // at the account between the quotes.
    const inOneGo = this._fast && !this.watch && !this.closeWatch;
    let event = null;
    try {
      if (inOneGo) {
        if (useTicks) this._pathRange(n);
        else this._barRange(bar, spread);
      }
      // A calm minute: walked the first time, its range inside the band where
      // no open position moves (see `_bandAdd`), nothing to fill, the level
      // clear of the stop-out line and the fall watch unmoved all over it.
      // Walking it would change nothing but the minute each position was
      // walked to.
      if (inOneGo && !replayed && !this.lowWatch && this._calmIn(t) && (this.pending.length === 0 || !this._mayTriggerIn(t)) && (!(this._band.cross || edited) || this._lineClearIn()) && (fall === null || this._fallClearIn(t, true))) {
        const open = this.open;
        for (let j = 0; j < open.length; j++) open[j].walkedTo = t;
        this._band.walked = t;
        this._asideSeen = false;
      } else event = this._walkMinute(bar, ticks, t, n, spread, prevBid, prevAsk, replayed, useTicks, edited, inOneGo);
      if (fall !== null) this._keepFallSeen(t, useTicks ? pb[n - 1] : bar.c, useTicks ? pa[n - 1] : bar.c + spread, replayed);
    } finally {
      this._stepping = false;
      this._deferred = 0;
    }

    this.bid = bar.c;
    this.ask = bar.c + (useTicks ? ticks[n - 1].ask - ticks[n - 1].bid : spread);

    if (!replayed) this._keepDrawdown(t);
    return event;
  }

  // The minute's quotes one by one, for the positions that need them.
  _walkMinute(bar, ticks, t, n, spread, prevBid, prevAsk, replayed, useTicks, edited, inOneGo) {
    if (!useTicks) this._barPath(bar, spread);
    const pb = this._pathBid;
    const pa = this._pathAsk;
    const band = this._band;
    band.ok = false;
    // Who lives in this minute: positions opening later, or opened at this
    // minute's shown moment, are set aside; positions already walked through
    // it are skipped. The hand changes queued before the minute go in first.
    const open = this.open;
    let deferred = 0;
    let deferredCross = false;
    // whether the positions set aside are those a moment at rest leaves out
    let atRest = true;
    let anyAside = false;
    for (let j = 0; j < open.length; j++) {
      const p = open[j];
      if (p.replay && p.replay.length) this._replayTo(p, t, false);
      const w = p[WALK];
      const openTime = p.openTime;
      w.t = t;
      w.met = false;
      w.walked = false;
      w.fillIdx = -1;
      w.aside = openTime > t || (openTime === t && p.after !== false);
      if (openTime === t && p.after !== false) atRest = false;
      if (w.aside) anyAside = true;
      w.skip = !w.aside && given(p.walkedTo) && p.walkedTo >= t;
      w.existed = openTime < t || (openTime === t && p.after === false);
      w.done = -1;
      if (inOneGo && !w.aside && !w.skip && !p.isolated && this._quietIn(p)) {
        w.done = 0;
        deferred++;
        if (!p.spot) deferredCross = true;
      }
    }
    this._deferred = deferred;
    this._asideSeen = anyAside;
    // every position walked in one go: the quotes need not look at them
    let allDeferred = inOneGo && deferred === open.length;

    let event = null;
    let crossWalked = false;
    const fall = this.fall;
    // A still minute: every position goes in one go, no order can fill at
    // any quote of the minute's range, the level stays clear of the stop-out
    // line and the fall watch cannot move all over it. Its quotes have
    // nothing to do.
    const still = allDeferred && !this.lowWatch && (this.pending.length === 0 || !this._mayTriggerIn(t)) && (!(deferredCross || edited) || this._lineClearIn()) && (fall === null || this._fallClearIn(t, atRest));
    for (let i = still ? n : 0; i < n; i++) {
      const b = pb[i];
      const a = pa[i];
      this.bid = b;
      this.ask = a;
      if (this.pending.length && (!this._fast || this._mayTrigger(t))) {
        // a fill may close or cut the positions walked in one go: they
        // are brought up to the quote before
        if (this._deferred) this._catchUp(i);
        allDeferred = false;
        if (!this._trigger(t, i, useTicks) && event === null) event = SAID.pendingMoney;
      }
      if (allDeferred) {
        if (deferredCross) crossWalked = true;
      } else {
        for (let j = 0; j < this.open.length; ) {
          const p = this.open[j];
          const w = p[WALK];
          if (!w.aside && !w.skip) {
            if (!p.isolated && !p.spot) crossWalked = true;
            if (w.done < 0 && this._walkPosition(p, w, i, useTicks, n)) event = "liquidated";
          }
          if (this.open[j] === p) j++;
        }
      }
      // The stop-out test sums the open positions at this quote; the watches
      // are handed the equity that sum gives, when the test worked it out
      // and closed nothing.
      let equity;
      if (crossWalked || edited) {
        this._summed = false;
        if (this._stopOut(i, useTicks, spread)) event = "margin call";
        else if (this._summed && (this.watch || fall !== null)) equity = this.balance + this._figure[1] + 0;
      }
      if (this.watch) this.watch(this, b, a, t, equity);
      if (fall !== null) this._fallAt(b, a, t, equity, atRest);
      if (this.lowWatch) this._lowWatch(bar, i, b, a, prevBid, prevAsk, replayed, useTicks);
    }
    if (this._deferred) this._catchUp(n);
    // The band of quotes where no open position moves, drawn anew from
    // where the minute left them.
    const fast = this._fast;
    if (fast) this._bandStart(band);
    for (const p of this.open) {
      const w = p[WALK];
      if (w.walked) {
        p.walkedTo = t;
        this._note(p, t);
      }
      if (fast && band.ok) this._bandAdd(band, p);
    }
    if (fast) this._bandEnd(band);
    return event;
  }

  // -- the band of calm quotes ---------------------------------------------------

  // The band holds the bounds a minute's lowest and highest bid and ask must
  // keep so that no open position moves in it: no stop, target or trail
  // reached, no new best quote, no deeper excursion either way. Such a minute
  // walked in one go (`_catchUp`) leaves every position as it was, and its
  // level history too, which already ends on what the position holds. It is
  // drawn at the end of each minute walked in full, and kept while the open
  // set is not changed.
  _bandStart(B) {
    B.ok = true;
    B.maxOpen = -Infinity;
    B.walked = -Infinity;
    B.cross = false;
    B.bGe = -Infinity;
    B.bGt = -Infinity;
    B.bLe = Infinity;
    B.bLt = Infinity;
    B.aGe = -Infinity;
    B.aGt = -Infinity;
    B.aLe = Infinity;
    B.aLt = Infinity;
  }

  _bandEnd(B) {
    B.ver = this._openVer;
    B.list = this.open;
    B.len = this.open.length;
    B.history = this.history;
  }

  // One position into the band; a position the band cannot hold (isolated,
  // with hand changes queued, a trail that would move its stop at once, a
  // level history that does not end on its levels) leaves no band at all.
  _bandAdd(B, p) {
    const openTime = p.openTime;
    if (p.isolated || (p.replay && p.replay.length) || !(openTime === openTime)) {
      B.ok = false;
      return;
    }
    if (openTime > B.maxOpen) B.maxOpen = openTime;
    if (given(p.walkedTo) && p.walkedTo > B.walked) B.walked = p.walkedTo;
    if (!p.spot) B.cross = true;
    const side = p.side;
    const open = p.open;
    const sl = p.sl;
    const tp = p.tp;
    const mae = p.mae;
    const mfe = p.mfe;
    if (p.trail > 0) {
      const want = p.best - side * p.trail;
      if (side > 0 ? want > sl && want > open : (want < sl || !(sl > 0)) && want < open) {
        B.ok = false;
        return;
      }
    }
    if (this.history) {
      const h = p.hist;
      const last = h && h.length ? h[h.length - 1] : null;
      const full = last !== null && last.length === 11;
      if (last === null || last[1] !== sl || last[full ? 4 : 2] !== p.best || last[full ? 5 : 3] !== mae || last[full ? 6 : 4] !== mfe) {
        B.ok = false;
        return;
      }
    }
    // Each bound is tried with the very sums `_catchUp` makes: they only grow
    // as the quote moves out, so a bound that holds holds for every quote on
    // its inner side.
    if (side > 0) {
      const lo = open - mae;
      const hi = open + mfe;
      if (-((lo - open) * side) > mae || (hi - open) * side > mfe) {
        B.ok = false;
        return;
      }
      if (lo > B.bGe) B.bGe = lo;
      if (hi < B.bLe) B.bLe = hi;
      if (p.trail > 0 && p.best < B.bLe) B.bLe = p.best;
      if (tp > 0 && tp < B.bLt) B.bLt = tp;
      if (sl > 0 && sl > B.bGt) B.bGt = sl;
    } else {
      const hi = open + mae;
      const lo = open - mfe;
      if (-((hi - open) * side) > mae || (lo - open) * side > mfe) {
        B.ok = false;
        return;
      }
      if (hi < B.aLe) B.aLe = hi;
      if (lo > B.aGe) B.aGe = lo;
      if (p.trail > 0 && p.best > B.aGe) B.aGe = p.best;
      if (tp > 0 && tp > B.aGt) B.aGt = tp;
      if (sl > 0 && sl < B.aLt) B.aLt = sl;
    }
  }

  // Whether the minute's range (`_pathRange`) lies inside a band drawn for
  // the open set as it stands, every position opened and walked before it.
  _calmIn(t) {
    const B = this._band;
    const open = this.open;
    if (!B.ok || B.ver !== this._openVer || B.list !== open || B.len !== open.length || B.history !== this.history || !(B.maxOpen < t) || !(B.walked < t)) return false;
    const r = this._range;
    const bLo = r[0];
    const bHi = r[1];
    const aLo = r[2];
    const aHi = r[3];
    return bLo >= B.bGe && bLo > B.bGt && bHi <= B.bLe && bHi < B.bLt && aLo >= B.aGe && aLo > B.aGt && aHi <= B.aLe && aHi < B.aLt;
  }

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
    if (this.peakEquity > 0 && fall / this.peakEquity > this.maxDrawdown) this.maxDrawdown = fall / this.peakEquity;
    if (t - this._lastSample >= 900) this._sample(t);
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
    if (!widenAgain(S, same)) return true;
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
    return true;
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

  // A bar's path: open, low, high, close for a rising minute and open,
  // high, low, close for a falling one, the asks a spread above.
  _barPath(bar, spread) {
    const pb = this._pathBid;
    const pa = this._pathAsk;
    pb[0] = bar.o;
    if (bar.c >= bar.o) {
      pb[1] = bar.l;
      pb[2] = bar.h;
    } else {
      pb[1] = bar.h;
      pb[2] = bar.l;
    }
    pb[3] = bar.c;
    for (let i = 0; i < 4; i++) pa[i] = pb[i] + spread;
    if (pb.length !== 4) pb.length = 4;
    if (pa.length !== 4) pa.length = 4;
  }

  // `_pathRange` of a bar's path without laying it out: its lowest and
  // highest quote, and the asks a spread above them (adding the spread
  // keeps the order of the quotes, so the lowest ask is the lowest bid's).
  _barRange(bar, spread) {
    const o = bar.o;
    const c = bar.c;
    // in the path's order, as `_pathRange` goes
    const second = c >= o ? bar.l : bar.h;
    const third = c >= o ? bar.h : bar.l;
    let lo = o;
    let hi = o;
    if (second < lo) lo = second;
    if (second > hi) hi = second;
    if (third < lo) lo = third;
    if (third > hi) hi = third;
    if (c < lo) lo = c;
    if (c > hi) hi = c;
    const r = this._range;
    this._pathN = 4;
    r[0] = lo;
    r[1] = hi;
    r[2] = lo + spread;
    r[3] = hi + spread;
  }

  // The lowest and highest bid and ask of the minute's path.
  _pathRange(n) {
    const pb = this._pathBid;
    const pa = this._pathAsk;
    let bLo = pb[0];
    let bHi = bLo;
    let aLo = pa[0];
    let aHi = aLo;
    for (let i = 1; i < n; i++) {
      const b = pb[i];
      const a = pa[i];
      if (b < bLo) bLo = b;
      if (b > bHi) bHi = b;
      if (a < aLo) aLo = a;
      if (a > aHi) aHi = a;
    }
    const r = this._range;
    this._pathN = n;
    r[0] = bLo;
    r[1] = bHi;
    r[2] = aLo;
    r[3] = aHi;
  }

  // Whether no quote of the minute can reach the position's target or stop,
  // the stop taken where the trail could bring it by the minute's best quote
  // (the trail only ever tightens it). Such a position closes nowhere in the
  // minute, and walking it quote by quote comes to the same as taking the
  // minute's lowest and highest exit quote at once (see `_catchUp`).
  _quietIn(p) {
    const r = this._range;
    const side = p.side;
    const lo = side > 0 ? r[0] : r[2];
    const hi = side > 0 ? r[1] : r[3];
    const tp = p.tp;
    if (tp > 0 && (side > 0 ? hi >= tp : lo <= tp)) return false;
    let s = p.sl;
    if (p.trail > 0) {
      const best = side > 0 ? (hi > p.best ? hi : p.best) : lo < p.best ? lo : p.best;
      const want = best - side * p.trail;
      if (side > 0) {
        if (want > s && want > p.open) s = want;
      } else if ((want < s || !(s > 0)) && want < p.open) s = want;
    }
    if (s > 0 && (side > 0 ? lo <= s : hi >= s)) return false;
    return lo === lo && hi === hi;
  }

  // Walks the positions set to go in one go through the quotes before path
  // index `upto`: the trail and the excursions as the quotes one by one
  // would leave them.
  _catchUp(upto) {
    const pb = this._pathBid;
    const pa = this._pathAsk;
    const t = this._stepAt;
    for (const p of this.open) {
      const w = p[WALK];
      if (w.t !== t || w.done < 0) continue;
      const from = w.done;
      if (from >= upto) continue;
      const side = p.side;
      let lo;
      let hi;
      if (from === 0 && upto === this._pathN) {
        const r = this._range;
        lo = side > 0 ? r[0] : r[2];
        hi = side > 0 ? r[1] : r[3];
      } else {
        const path = side > 0 ? pb : pa;
        lo = path[from];
        hi = lo;
        for (let j = from + 1; j < upto; j++) {
          const x = path[j];
          if (x < lo) lo = x;
          if (x > hi) hi = x;
        }
      }
      w.walked = true;
      if (!w.met) {
        w.met = true;
        if (p.trail > 0 && p.best > 0) this._trailTo(p);
        w.startStop = p.sl;
      }
      if (p.trail > 0) {
        const best = side > 0 ? hi : lo;
        if (side > 0 ? best > p.best : best < p.best) p.best = best;
        this._trailTo(p);
      }
      const worst = (side > 0 ? lo : hi) - p.open;
      const most = (side > 0 ? hi : lo) - p.open;
      const down = -(worst * side);
      if (down > p.mae) p.mae = down;
      const up = most * side;
      if (up > p.mfe) p.mfe = up;
      w.done = upto;
    }
  }

  // Whether a pending order may fill at the current quote: the nearest
  // price of each kind among the orders that may fill in the minute, kept
  // until the orders change or one placed later comes of age.
  _mayTrigger(t) {
    const K = this._triggerLevels(t);
    const bid = this.bid;
    const ask = this.ask;
    return ask <= K.buyLimit || bid >= K.sellLimit || ask >= K.buyStop || bid <= K.sellStop;
  }

  // Whether a pending order may fill at some quote of the minute's range.
  _mayTriggerIn(t) {
    const K = this._triggerLevels(t);
    const r = this._range;
    return r[2] <= K.buyLimit || r[1] >= K.sellLimit || r[3] >= K.buyStop || r[0] <= K.sellStop;
  }

  _triggerLevels(t) {
    const K = this._triggerKept;
    const list = this.pending;
    if (K.list !== list || K.len !== list.length || K.ver !== this._pendVer || !(t <= K.next)) {
      let buyLimit = -Infinity;
      let sellLimit = Infinity;
      let buyStop = Infinity;
      let sellStop = -Infinity;
      let next = Infinity;
      for (const o of list) {
        if (o.placed >= t) {
          if (o.placed < next) next = o.placed;
          // (a placed time that is no number keeps the order out for good, as the walk does)
          continue;
        }
        const price = o.price;
        switch (o.type) {
          case PENDING.BUY_LIMIT:
            if (price > buyLimit) buyLimit = price;
            break;
          case PENDING.SELL_LIMIT:
            if (price < sellLimit) sellLimit = price;
            break;
          case PENDING.BUY_STOP:
            if (price < buyStop) buyStop = price;
            break;
          case PENDING.SELL_STOP:
            if (price > sellStop) sellStop = price;
            break;
        }
      }
      K.list = list;
      K.len = list.length;
      K.ver = this._pendVer;
      K.next = next;
      K.buyLimit = buyLimit;
      K.sellLimit = sellLimit;
      K.buyStop = buyStop;
      K.sellStop = sellStop;
    }
    return K;
  }

  // One position at quote i of the path; answers true when it was liquidated.
  _walkPosition(p, w, i, useTicks, n) {
    const side = p.side;
    const pb = this._pathBid;
    const pa = this._pathAsk;
    const ex = side > 0 ? this.bid : this.ask;
    w.walked = true;
    if (!w.met) {
      w.met = true;
      if (p.trail > 0 && p.best > 0) this._trailTo(p);
      w.startStop = p.sl;
    }

    if (w.fillIdx === i) {
      // Filled at this very quote.
      const move = (ex - p.open) * side;
      if (-move > p.mae) p.mae = -move;
      if (move > p.mfe) p.mfe = move;
      if (p.sl > 0 && lossHit(side, ex, p.sl)) {
        let at = ex;
        if (i !== 0 && !useTicks) {
          const ownExit = side > 0 ? p.open - p.openSpread : p.open + p.openSpread;
          if (side > 0 ? p.sl < ownExit : p.sl > ownExit) at = p.sl;
        }
        this.closePosition(p, at, "sl");
      } else if (p.tp > 0 && gainHit(side, ex, p.tp)) {
        this.closePosition(p, i === 0 ? ex : p.tp, "tp");
      }
      return false;
    }

    this._updateTrail(p, this.bid, this.ask);
    const move = (ex - p.open) * side;
    if (-move > p.mae) p.mae = -move;
    if (move > p.mfe) p.mfe = move;

    const slHit = p.sl > 0 && lossHit(side, ex, p.sl);
    const liq = p.isolated ? this.liqPriceOf(p) : 0;
    const liqHit = liq > 0 && lossHit(side, ex, liq);
    if (slHit || liqHit) {
      let slExit = p.sl;
      if (useTicks) slExit = ex;
      else if (w.existed && w.startStop > 0) {
        const first = side > 0 ? pb[0] : pa[0];
        if (lossHit(side, first, w.startStop)) slExit = first;
      }
      if (liqHit && (!slHit || (side > 0 ? liq >= slExit : liq <= slExit))) {
        this.closePosition(p, liq, "liquidated");
        return true;
      }
      this.closePosition(p, slExit, "sl");
      return false;
    }

    if (p.tp > 0 && gainHit(side, ex, p.tp)) {
      const first = side > 0 ? pb[0] : pa[0];
      if (w.existed && gainHit(side, first, p.tp)) {
        this.closePosition(p, first, "tp");
        return false;
      }
      // Without ticks the order of the quotes inside the minute is unknown:
      // when the minute also reached the stop, the stop wins.
      if (!useTicks && w.startStop > 0) {
        const path = side > 0 ? pb : pa;
        for (let j = w.fillIdx > 0 ? w.fillIdx : 0; j < n; j++) {
          if (lossHit(side, path[j], w.startStop)) {
            this.closePosition(p, w.startStop, "sl");
            return false;
          }
        }
      }
      this.closePosition(p, p.tp, "tp");
    }
    return false;
  }

  // Fills the pending orders the quote at path index i reaches; answers false
  // when one of them could not fill for lack of money.
  _trigger(t, i, useTicks) {
    let ok = true;
    for (let j = 0; j < this.pending.length; ) {
      const o = this.pending[j];
      // an order never fills in the minute it was placed
      if (o.placed >= t) {
        j++;
        continue;
      }
      const q = o.isBuy ? this.ask : this.bid;
      let hit = false;
      let stop = false;
      switch (o.type) {
        case PENDING.BUY_STOP:
          hit = q >= o.price;
          stop = true;
          break;
        case PENDING.BUY_LIMIT:
          hit = q <= o.price;
          break;
        case PENDING.SELL_STOP:
          hit = q <= o.price;
          stop = true;
          break;
        case PENDING.SELL_LIMIT:
          hit = q >= o.price;
          break;
      }
      if (!hit) {
        j++;
        continue;
      }
      // A gap through the price fills at the market on the minute's first quote.
      const fill = i === 0 || (stop && useTicks) ? q : o.price;
      const taker = stop || fill !== o.price;
      this.pending.splice(j, 1); // gone before anything else: an order that cannot fill is dropped
      this._pendVer++;
      if (!this._fillOrder(o, fill, taker, t, i)) ok = false;
    }
    return ok;
  }

  _fillOrder(o, fill, taker, t, i) {
    const k = this._k();
    const side = o.side;
    if (o.reduceOnly) {
      this.reduce(side, o.lots, fill);
      return true;
    }
    if (k.spot) {
      if (side < 0) {
        if (this.heldNow(k.coin) >= o.lots - 1e-12) this._spotSell(o.lots, fill);
        return true;
      }
      const cost = o.lots * this.inst.contract * this.toPrice(fill) * (1 + this.feeRate(taker));
      if (cost > this.cashNow + 1e-9) return false;
    } else {
      let room = this.equityAt(this.bid, this.ask) - this.marginAt(this.bid);
      if (this.replayed) {
        const d = this._thenDelta();
        room += d.equity - d.margin;
      }
      if (this.marginFor(o.lots, this.bid) + this.entryFeeFor(o.lots, fill, taker) > room + 1e-9) return false;
    }
    const p = this._fill(side, o.lots, o.sl, o.tp, fill, o.trail, t, taker);
    p.after = false;
    const w = p[WALK];
    w.t = t;
    w.aside = false;
    w.skip = false;
    w.existed = false;
    w.met = false;
    w.walked = false;
    w.fillIdx = i;
    return true;
  }

  // The trail follows the best exit quote, and only ever locks in profit: it
  // never moves the stop to a losing level.
  _updateTrail(p, bid, ask) {
    if (!(p.trail > 0)) return;
    const ex = p.side > 0 ? bid : ask;
    if (p.side > 0 ? ex > p.best : ex < p.best) p.best = ex;
    this._trailTo(p);
  }

  _trailTo(p) {
    const want = p.best - p.side * p.trail;
    if (p.side > 0) {
      if (want > p.sl && want > p.open) p.sl = want;
    } else if ((want < p.sl || !(p.sl > 0)) && want < p.open) p.sl = want;
  }

  // What the challenge watch keeps at each quote.
  _lowWatch(bar, i, bid, ask, prevBid, prevAsk, replayed, useTicks) {
    if (!replayed) {
      const eq = this.equityAt(bid, ask);
      if (eq > this._lowPeak) this._lowPeak = eq;
      if (this._lowPeak > 0) {
        const fall = (this._lowPeak - eq) / this._lowPeak;
        if (fall > this.worstDrawdown) this.worstDrawdown = fall;
      }
    }
    if (bid < this.seenLow) this.seenLow = bid;
    if (ask > this.seenHigh) this.seenHigh = ask;
    const minute = Math.floor(bar.t / 60) * 60;
    const withPrev = i === 0 && prevBid > 0;
    if (this.seenBars) {
      let e = this.seenBars.get(minute);
      if (!e) {
        e = [bid, ask];
        this.seenBars.set(minute, e);
      }
      if (bid < e[0]) e[0] = bid;
      if (ask > e[1]) e[1] = ask;
      if (withPrev) {
        if (prevBid < e[0]) e[0] = prevBid;
        if (prevAsk > e[1]) e[1] = prevAsk;
      }
    }
    if (this.seenSides && !useTicks && (bar.sp > 0 || !this.inst.has_spread)) {
      let e = this.seenSides.get(minute);
      if (!e) {
        e = [ask, bid];
        this.seenSides.set(minute, e);
      }
      if (ask < e[0]) e[0] = ask;
      if (bid > e[1]) e[1] = bid;
      if (withPrev) {
        if (prevAsk < e[0]) e[0] = prevAsk;
        if (prevBid > e[1]) e[1] = prevBid;
      }
    }
  }

  _expire(t) {
    const list = this.pending;
    const K = this._expiryKept;
    // the first expiry among the orders, kept until they change
    if (this._fast && K.list === list && K.len === list.length && K.ver === this._pendVer && !(K.first <= t)) return;
    let first = Infinity;
    for (let j = 0; j < list.length; ) {
      const o = list[j];
      if (o.expiry > 0 && o.expiry <= t) {
        list.splice(j, 1);
        this._pendVer++;
      } else {
        if (o.expiry > 0 && o.expiry < first) first = o.expiry;
        j++;
      }
    }
    K.list = list;
    K.len = list.length;
    K.ver = this._pendVer;
    K.first = first;
  }

  // -- equity curve --------------------------------------------------------------

  _sample(time) {
    let c = this.equityCurve;
    if (c.length === 0) c.push([time, this.startBalance]);
    c.push([time, this.equity]);
    if (c.length > 20000) {
      c = c.filter((_, i) => i % 2 === 0);
      this.equityCurve = c;
    }
    this._lastSample = time;
  }
}
