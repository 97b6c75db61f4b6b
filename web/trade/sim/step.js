// The minute step of the simulated account: the quote of a bar, the path
// through a minute, the walk of each position along it (trail, excursions,
// stop, target and liquidation), the fills of pending orders, the stop-out
// test at each quote, the challenge watch, and the equity curve kept as
// minutes are walked the first time (the fall watch, the drawdown and their
// proven boxes stand in watches.js). Its methods are installed on `Account`
// (see sim.js).

import { SAID, given } from "./basics.js";
import { PENDING, WALK } from "./records.js";
import { rolloverDay } from "./calendar.js";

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

  // Steps the minutes `from` to `to` (left out) of a walk's columns, S the
  // spread each bar carries, as `step` would one by one, dropping the events.
  // After each minute stepped in full, the calm minutes that follow it are
  // taken at once (see `_calmRun`).
  stepColumns(T, O, H, L, C, S, V, from, to, bar) {
    let i = from;
    while (i < to) {
      bar.t = T[i];
      bar.o = O[i];
      bar.h = H[i];
      bar.l = L[i];
      bar.c = C[i];
      bar.sp = S[i];
      bar.v = V[i];
      this.step(bar);
      i++;
      if (i < to && this._fast) i = this._calmRun(T, O, H, L, C, S, i, to);
    }
  }

  // The run of minutes from `from` on that the minute's step would each find
  // calm, every test answered from what is kept as it stands (the band, the
  // boxes proven clear, the swap and expiry passes), walked at once: it
  // leaves what those steps would leave, the clock, the quote, the equity
  // curve's points and the kept records. Answers the first minute not taken.
  _calmRun(T, O, H, L, C, S, from, to) {
    if (this.watch || this.closeWatch || this.lowWatch || this.replayed || this.pending.length) return from;
    const k = this._k();
    if (k.spot || (this.funding.length && k.perp)) return from;
    const open = this.open;
    const ver = this._openVer;
    const B = this._band;
    if (!B.ok || B.ver !== ver || B.list !== open || B.len !== open.length || B.history !== this.history || !(B.maxOpen < T[from])) return from;
    const M = this._money;
    if (M.cross !== this.crossRate || M.coin !== this.coinRate || M.inst !== this.inst || M.currency !== this.currency || M.rate !== this.feeTaker || M.leverage !== this.leverage) return from;
    const money = this._moneyVer;
    const E = this._expiryKept;
    if (E.list !== this.pending || E.len !== 0 || E.ver !== this._pendVer || E.first !== Infinity) return from;
    const swaps = !!(this.swapLong || this.swapShort);
    const K = this._swapKept;
    if (swaps && !(K.list === open && K.len === open.length && K.ver === ver && K.long === this.swapLong && K.short === this.swapShort)) return from;
    const none = open.length === 0;
    // the stop-out line's box
    let line = B.cross;
    if (this._editedAt !== null) line = true;
    const Ln = this._line;
    const LS = this._lineSafe;
    if (line && !(Ln.ok && Ln.ahead && Ln.ver === ver && Ln.money === money && Ln.list === open && Ln.len === open.length && Ln.closedLen === this.closed.length)) return from;
    const lineBal = line ? this.assets[Ln.asset] || 0 : 0;
    // the equity's line, for the fall watch and the drawdown
    const W = this._worth;
    const F = this.fall;
    const FS = this._fallSafe;
    const DS = this._drawSafe;
    let worth = false;
    if (!none) {
      if (!(W.ok && W.ver === ver && W.money === money && W.list === open && W.len === open.length && this.time >= W.from)) return from;
      worth = true;
    } else {
      const eq = this.balance + 0 + 0;
      const fall = this.peakEquity - eq;
      if (eq > this.peakEquity || fall > this.maxDrawdownAbs || (this.peakEquity > 0 && fall / this.peakEquity > this.maxDrawdown)) return from;
    }
    const worthBal = worth ? this.assets[W.asset] || 0 : 0;
    let fallFlat = true;
    if (F !== null) {
      if (T[from] >= F.from && !this._fallSeenAt(this.bid, this.ask)) return from;
      if (none) {
        const eq = this.balance;
        const fall = F.peak - eq;
        fallFlat = !(eq > F.peak) && !(fall > F.worst) && !(F.peak > 0 && (fall / F.peak) * 100 > F.worstPct);
      }
    }
    // the band's bounds, which no calm minute moves
    const { bGe, bGt, bLe, bLt, aGe, aGt, aLe, aLt } = B;
    const inst = this.inst;
    let lastSpread = this._lastSpread;
    const hasSpread = !!inst.has_spread;
    const otherSpread = this.defaultSpreadPoints;
    const editedAt = this._editedAt;
    const cross = B.cross;
    const floor = this.stopOutLevel;
    const peakEq = this.peakEquity;
    const drawAbs = this.maxDrawdownAbs;
    const drawRel = this.maxDrawdown;
    // whether each kept box was proven on what stands now (told anew after
    // each box kept)
    const lineSameOf = () => LS.drawn === Ln.drawn && LS.bal === lineBal && LS.floor === floor;
    const fallSameOf = () => FS.drawn === W.drawn && FS.bal === worthBal && FS.peak === F.peak && FS.worst === F.worst && FS.rel === F.worstPct;
    const drawSameOf = () => DS.drawn === W.drawn && DS.bal === worthBal && DS.peak === peakEq && DS.worst === drawAbs && DS.rel === drawRel;
    let lineSame = line && lineSameOf();
    let fallSame = F !== null && worth && fallSameOf();
    let drawSame = worth && drawSameOf();
    let prevT = this.time;
    if (this.reached > prevT) prevT = this.reached;
    if (B.walked > prevT) prevT = B.walked;
    let j = from;
    let spread = 0;
    let lo = 0;
    let hi = 0;
    for (; j < to; j++) {
      const t = T[j];
      if (!(t > prevT)) break;
      const o = O[j];
      const h = H[j];
      const l = L[j];
      const c = C[j];
      const s = S[j];
      if (!(o === o && h === h && l === l && c === c && s === s && t === t)) break;
      const sp = s > 0 ? s : hasSpread ? lastSpread || typicalSpread(inst) : otherSpread;
      // the range as `_barRange` takes it
      const second = c >= o ? l : h;
      const third = c >= o ? h : l;
      let bLo = o;
      let bHi = o;
      if (second < bLo) bLo = second;
      if (second > bHi) bHi = second;
      if (third < bLo) bLo = third;
      if (third > bHi) bHi = third;
      if (c < bLo) bLo = c;
      if (c > bHi) bHi = c;
      const aLo = bLo + sp;
      const aHi = bHi + sp;
      if (!(bLo >= bGe && bLo > bGt && bHi <= bLe && bHi < bLt && aLo >= aGe && aLo > aGt && aHi <= aLe && aHi < aLt)) break;
      const useLine = cross || (editedAt !== null && editedAt <= t);
      // Each box test: inside the box kept (a hit), else proven anew from
      // its line (the box then widened by the very call the step makes),
      // else the minute is left to the step.
      let lineIn = 0;
      if (useLine) {
        if (!(t > Ln.t && t < Ln.until)) break;
        if (lineSame && bLo >= LS.bLo && bHi <= LS.bHi && aLo >= LS.aLo && aHi <= LS.aHi) lineIn = 1;
        else if (this._lineClearOver(Ln, bLo, bHi, aLo, aHi)) lineIn = 2;
        else break;
      }
      if (worth && !(t < W.until)) break;
      let fallIn = 0;
      if (F !== null) {
        if (j > from && T[j - 1] < F.from && !(t < F.from)) break;
        if (!(t < F.from)) {
          if (none) {
            if (!fallFlat) break;
          } else if (fallSame && bLo >= FS.bLo && bHi <= FS.bHi && aLo >= FS.aLo && aHi <= FS.aHi) fallIn = 1;
          else if (this._worthUnder(worthBal, F.peak, F.worst, F.worstPct, 100, bLo, bHi, aLo, aHi)) fallIn = 2;
          else break;
        }
      }
      const ca = c + sp;
      let drawIn = 0;
      if (worth) {
        if (drawSame && c >= DS.bLo && c <= DS.bHi && ca >= DS.aLo && ca <= DS.aHi) drawIn = 1;
        else if (this._worthUnder(worthBal, peakEq, drawAbs, drawRel, 1, c, c, ca, ca)) drawIn = 2;
        else break;
      }
      if (swaps && !(t < K.until && rolloverDay(t) === K.day)) break;
      // the minute is calm: what its step leaves behind, the boxes' hits and
      // proofs in the step's order
      if (s > 0) lastSpread = s;
      if (lineIn === 1) LS.hits++;
      else if (lineIn === 2) {
        this._lineKeep(lineSame, bLo, bHi, aLo, aHi);
        lineSame = lineSameOf();
      }
      if (fallIn === 1) FS.hits++;
      else if (fallIn === 2) {
        this._worthKeep(FS, fallSame, worthBal, F.peak, F.worst, F.worstPct, 100, bLo, bHi, aLo, aHi);
        fallSame = fallSameOf();
      }
      if (drawIn === 1) DS.hits++;
      else if (drawIn === 2) {
        this._worthKeep(DS, drawSame, worthBal, peakEq, drawAbs, drawRel, 1, c, c, ca, ca);
        drawSame = drawSameOf();
      }
      spread = sp;
      lo = bLo;
      hi = bHi;
      prevT = t;
      if (t - this._lastSample >= 900) {
        this.time = t;
        this.bid = c;
        this.ask = ca;
        this._sample(t);
      }
    }
    if (j === from) return from;
    const t = prevT;
    const last = j - 1;
    const c = C[last];
    this._lastSpread = lastSpread;
    this.time = t;
    this.reached = t;
    this._lastFunding = t;
    this._stepAt = t;
    this._stepFrom = this.closed.length;
    this._deferred = 0;
    this.usedTicks = false;
    this.replayed = false;
    const r = this._range;
    this._pathN = 4;
    r[0] = lo;
    r[1] = hi;
    r[2] = lo + spread;
    r[3] = hi + spread;
    for (let q = 0; q < open.length; q++) open[q].walkedTo = t;
    B.walked = t;
    this._asideSeen = false;
    if (F !== null) this._keepFallSeen(t, c, c + spread, false);
    this.bid = c;
    this.ask = c + spread;
    return j;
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
      w.at = -1;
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
    // what it held before this quote, for a stop-out that finds its exit
    // between the quote before and this one
    w.at = i;
    w.mae0 = p.mae;
    w.mfe0 = p.mfe;
    if (!w.met) {
      w.met = true;
      if (p.trail > 0 && p.best > 0) this._trailTo(p);
      w.startStop = p.sl;
    }

    if (w.fillIdx === i) {
      // Filled at this very quote.
      if (p.sl > 0 && lossHit(side, ex, p.sl)) {
        let at = ex;
        if (i !== 0 && !useTicks) {
          const ownExit = side > 0 ? p.open - p.openSpread : p.open + p.openSpread;
          if (side > 0 ? p.sl < ownExit : p.sl > ownExit) at = p.sl;
        }
        this._exitAt(p, at, "sl");
      } else if (p.tp > 0 && gainHit(side, ex, p.tp)) {
        this._exitAt(p, i === 0 ? ex : p.tp, "tp");
      } else this._reach(p, ex);
      return false;
    }

    // The excursions take this quote only once it is known not to close
    // the position: the quote that fills an exit counts at the exit price.
    this._updateTrail(p, this.bid, this.ask);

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
        this._exitAt(p, liq, "liquidated");
        return true;
      }
      this._exitAt(p, slExit, "sl");
      return false;
    }

    if (p.tp > 0 && gainHit(side, ex, p.tp)) {
      const first = side > 0 ? pb[0] : pa[0];
      if (w.existed && gainHit(side, first, p.tp)) {
        this._exitAt(p, first, "tp");
        return false;
      }
      // Without ticks the order of the quotes inside the minute is unknown:
      // when the minute also reached the stop, the stop wins.
      if (!useTicks && w.startStop > 0) {
        const path = side > 0 ? pb : pa;
        for (let j = w.fillIdx > 0 ? w.fillIdx : 0; j < n; j++) {
          if (lossHit(side, path[j], w.startStop)) {
            this._exitAt(p, w.startStop, "sl");
            return false;
          }
        }
      }
      this._exitAt(p, p.tp, "tp");
      return false;
    }
    this._reach(p, ex);
    return false;
  }

  // The excursions of a position with an exit quote (or an exit price)
  // taken: its worst and best points only ever grow.
  _reach(p, price) {
    const move = (price - p.open) * p.side;
    if (-move > p.mae) p.mae = -move;
    if (move > p.mfe) p.mfe = move;
  }

  // Brings the positions walked in one go through quote i, keeping what
  // they held before it (as `_walkPosition` does).
  _catchUpThrough(i) {
    this._catchUp(i);
    const t = this._stepAt;
    for (const p of this.open) {
      const w = p[WALK];
      if (w.t !== t || w.done < 0) continue;
      w.at = i;
      w.mae0 = p.mae;
      w.mfe0 = p.mfe;
    }
    this._catchUp(i + 1);
  }

  // The excursions of a position closed at a price found between the quote
  // before quote i and quote i: as they stood before quote i, then that price.
  _reachBefore(p, i, price) {
    const w = p[WALK];
    if (w.t === this._stepAt && w.at === i) {
      p.mae = w.mae0;
      p.mfe = w.mfe0;
    }
    this._reach(p, price);
  }

  // Closes a position the path took to an exit. Nothing past the exit price
  // was reachable once a quote filled it, so its excursions end there: a
  // target keeps the best point at the target (a gap at the gap's price), a
  // stop the worst at the stop.
  _exitAt(p, price, reason) {
    this._reach(p, price);
    this.closePosition(p, price, reason);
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
