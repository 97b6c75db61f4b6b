// Stop-out and liquidation of the simulated account: the maintenance cushion
// and liquidation price of an isolated position, and the cross stop-out at a
// quote of the minute being stepped. Its methods are installed on `Account`
// (see sim.js).

// A box of bids and asks proven clear, kept in a record with how it serves.
export function setBox(S, bLo, bHi, aLo, aHi) {
  S.bLo = bLo;
  S.bHi = bHi;
  S.aLo = aLo;
  S.aHi = aHi;
}

// Whether the quotes lie inside the box kept, counting the hit.
export function inBox(S, bLo, bHi, aLo, aHi) {
  if (!(bLo >= S.bLo && bHi <= S.bHi && aLo >= S.aLo && aHi <= S.aHi)) return false;
  S.hits++;
  return true;
}

// Whether quotes just proven clear outside the box kept are worth widening
// a new box around (`same`: on the line the kept box was proven on). A box
// left unused is widened again on the same line only after more and more
// misses (one, two, four … up to 64).
export function widenAgain(S, same) {
  if (same) {
    if (S.hits === 0 && ++S.misses < S.wait) return false;
    S.wait = S.hits > 0 ? 1 : Math.min(S.wait * 2, 64);
  } else S.wait = 1;
  S.hits = 0;
  S.misses = 0;
  return true;
}

export class StopOutPart {
  // The maintenance cushion of an isolated position. Worked out in the quote
  // money and converted into account money at the entry price, since it is
  // taken off the position's margin, which is account money (on an account
  // kept in the coin the pair is priced in, that divides by the entry price).
  _cushionOf(p) {
    const rate = p.mmr > 0 ? p.mmr : this.maintenanceRate;
    return p.lots * this.inst.contract * this.toPrice(p.open) * rate * this._toAccountAt(p.open);
  }

  roomFor(p) {
    return p.margin - this._cushionOf(p);
  }

  liqPriceOf(p) {
    if (!p.isolated || !(p.margin > 0)) return 0;
    const lose = this.roomFor(p) + this.swapAt(p);
    const size = p.lots * this.inst.contract;
    if (!(size > 0)) return 0;
    let price;
    if (this._k().pricesOwnCoin) {
      const den = size + p.side * lose;
      if (!(den > 0)) return 0;
      price = (size * p.open) / den;
    } else {
      const perPoint = size * this.inst.point * this.quoteToAccount;
      if (!(perPoint > 0)) return 0;
      price = p.open - (p.side * lose) / perPoint;
    }
    price = Math.round(price);
    return price > 0 ? price : 0;
  }

  // The cross stop-out at quote i of the path; answers whether it fired.
  _stopOut(i, useTicks, spread) {
    if (this._k().spot) return false;
    if (this.refuseUnconverted && this.approxFx) return false;
    let any = false;
    const open = this.open;
    for (let j = 0; j < open.length; j++) {
      const p = open[j];
      if (!p.isolated && !this.opensLater(p)) {
        any = true;
        break;
      }
    }
    if (!any) return false;
    // Far from the stop-out line the level need not be summed; a watch is
    // still handed the equity, the open positions' sum the level starts from.
    if (this._fast && this._lineClear()) {
      if (this.watch) {
        this._floatingInto(this.bid, this.ask, this._k());
        this._summed = true;
      }
      return false;
    }
    this._levelInto(this.bid, this.ask);
    this._summed = true;
    if (!(this._figure[0] < this.stopOutLevel)) return false;
    // the positions walked in one go are brought up to this quote first
    if (this._deferred) this._catchUpThrough(i);
    return this._stopOutNow(i, useTicks, spread);
  }

  // Whether the cross level at the quote of the step is surely at or above
  // the stop-out line. Where the money of a trade converts at one rate
  // whatever the quote, the level's equity is a straight line in the bid
  // and the ask and its margin one in the bid: their coefficients are worked
  // out once for the minute and each change of the open set (`_line`), and
  // at a quote the line is compared with the floor, with room for every
  // rounding the full sum could make. Near the line, or where the rate moves
  // with the quote, the answer is false and the level is summed in full.
  _lineClear() {
    if (!this._lineReady()) return false;
    return this._lineSafeOver(this.bid, this.bid, this.ask, this.ask);
  }

  // `_lineClear` for every quote of the minute's range at once (the
  // positions set aside for the minute already known).
  _lineClearIn() {
    if (!this._lineReady()) return false;
    const r = this._range;
    return this._lineSafeOver(r[0], r[1], r[2], r[3]);
  }

  // Whether the line of the minute being stepped is drawn, drawing it anew
  // where the open set, the closed rows or the money changed.
  _lineReady() {
    const L = this._line;
    const open = this.open;
    const t = this._stepAt;
    if (this.watch !== null || this.closeWatch !== null) this._moneyCheck();
    // Drawn for a minute walked the first time, the line holds for the
    // minutes after it until a position set aside comes to open; looking
    // back, for its own minute only.
    const holds = L.t === t || (L.ahead && t > L.t && t < L.until && (!this.replayed || this.closed.length === 0));
    if (!holds || L.ver !== this._openVer || L.money !== this._moneyVer || L.list !== open || L.len !== open.length || L.closedLen !== this.closed.length) this._drawLine(L);
    return L.ok;
  }

  // `_lineClearOver` for a box of bids and asks, answered from the box last
  // proven clear where it lies inside it (the line, the balance and the
  // floor as they were); a box proven anew is widened while the line stays
  // clear, so the minutes after it need no sums at all.
  _lineSafeOver(bLo, bHi, aLo, aHi) {
    const L = this._line;
    const S = this._lineSafe;
    const bal = this.assets[L.asset] || 0;
    const same = S.drawn === L.drawn && S.bal === bal && S.floor === this.stopOutLevel;
    if (same && inBox(S, bLo, bHi, aLo, aHi)) return true;
    if (!this._lineClearOver(L, bLo, bHi, aLo, aHi)) return false;
    this._lineKeep(same, bLo, bHi, aLo, aHi);
    return true;
  }

  // The box just proven clear by `_lineClearOver` kept (`same`: on what the
  // kept box was proven on), widened while the line stays clear.
  _lineKeep(same, bLo, bHi, aLo, aHi) {
    const L = this._line;
    const S = this._lineSafe;
    if (!widenAgain(S, same)) return;
    const bal = this.assets[L.asset] || 0;
    S.drawn = L.drawn;
    S.bal = bal;
    S.floor = this.stopOutLevel;
    const reach = Math.max(Math.abs(bLo), Math.abs(bHi), Math.abs(aLo), Math.abs(aHi));
    for (let f = 1 / 32; f > 1 / 8192; f /= 8) {
      const d = reach * f;
      if (this._lineClearOver(L, bLo - d, bHi + d, aLo - d, aHi + d)) {
        setBox(S, bLo - d, bHi + d, aLo - d, aHi + d);
        return;
      }
    }
    setBox(S, bLo, bHi, aLo, aHi);
  }

  // Whether the line stays clear of the floor for every bid in [bLo, bHi]
  // and ask in [aLo, aHi]: the lowest equity and the highest margin of the
  // box, each at its own corner.
  _lineClearOver(L, bLo, bHi, aLo, aHi) {
    const bal = this.assets[L.asset] || 0;
    const eq = bal + L.e0 + L.kb * (L.kb >= 0 ? bLo : bHi) - L.ka * (L.ka >= 0 ? aHi : aLo);
    const perLot = L.p0 + L.p1 * (L.mLots * L.p1 >= 0 ? bHi : bLo);
    const m = L.mLots * perLot;
    const bAbs = Math.max(Math.abs(bLo), Math.abs(bHi));
    const aAbs = Math.max(Math.abs(aLo), Math.abs(aHi));
    const perLotAbs = Math.max(Math.abs(L.p0 + L.p1 * bLo), Math.abs(L.p0 + L.p1 * bHi));
    const tolE = (Math.abs(bal) + L.mag + L.wb * bAbs + L.wa * aAbs) * L.tol;
    const tolM = L.mAbs * perLotAbs * L.tol;
    const low = eq - tolE;
    const mLow = L.mLots * (L.p0 + L.p1 * (L.mLots * L.p1 >= 0 ? bLo : bHi));
    if (!(low > 0 && mLow - tolM > 0)) return false;
    return low * 100 > this.stopOutLevel * (m + tolM) * (1 + 1e-9);
  }

  // The coefficients of the stop-out line for the minute being stepped (see
  // `_lineClear`), over the open positions and, looking back, the closed
  // rows that lie later, as `_levelInto` sums them.
  _drawLine(L) {
    const open = this.open;
    const k = this._k();
    L.t = this._stepAt;
    L.ver = this._openVer;
    L.money = this._moneyVer;
    L.drawn++;
    L.list = open;
    L.len = open.length;
    L.closedLen = this.closed.length;
    L.ok = false;
    if (!this._stepping || k.spot) return;
    // one rate whatever the quote
    if (!(k.keptInQuote || (!k.pricesOwnCoin && (k.quotedInDollars || !k.startsUSD)))) return;
    const stepping = this._stepping;
    const at = this.time;
    let from = -1;
    if (this.closed.length !== 0 && !(stepping && !this.replayed)) {
      from = this._laterFrom(at, stepping);
      if (from === -2) return;
    }
    const inst = this.inst;
    const contract = inst.contract;
    const point = inst.point;
    const conv = this._toAccountAt(this.bid, k);
    let p0 = 0;
    let p1 = 0;
    if (k.pricesOwnCoin) p0 = contract / this.leverage;
    else if (k.forexUSD) p0 = (contract / this.leverage) * this._usdToAccountOf(k);
    else p1 = ((contract * point) / this.leverage) * this._quoteToAccountOf(k);
    const crypto = k.crypto;
    const stepAt = this._stepAt;
    L.e0 = 0;
    L.kb = 0;
    L.ka = 0;
    L.mLots = 0;
    L.mAbs = 0;
    L.mag = 0;
    L.wb = 0;
    L.wa = 0;
    L.unit = point * contract * conv;
    L.crypto = crypto;
    let terms = 0;
    let until = Infinity;
    for (let j = 0; j < open.length; j++) {
      const p = open[j];
      terms++;
      if (this._asideIn(p, stepAt)) {
        if (p.openTime < until) until = p.openTime;
        if (!p.spot) {
          L.e0 += p.commission;
          L.mag += Math.abs(p.commission);
        }
        continue;
      }
      if (p.isolated) {
        L.e0 -= p.margin;
        L.mag += Math.abs(p.margin);
        continue;
      }
      this._lineAdd(L, p.side, p.lots, p.open, this.swapAt(p), p.commission, crypto ? this.exitRateOf(p) : 0);
    }
    // (a position set aside whose open time is no number keeps it to its minute)
    if (!(until === until)) until = -Infinity;
    if (from >= 0) {
      const c = this.closed;
      const cols = this._cCols;
      const closeTimes = cols.closeTime;
      const openTimes = cols.openTime;
      const fees = cols.fee;
      const paids = cols.paid;
      const flagsOf = cols.flags;
      const stepFrom = this._stepFrom;
      for (let j = from; j < c.length; j++) {
        const flags = flagsOf[j];
        if (!(closeTimes[j] > at || (stepping && j < stepFrom && flags & 2)) || flags & 1) continue;
        terms++;
        const paid = paids[j];
        const fee = fees[j];
        L.e0 -= paid;
        L.mag += Math.abs(paid) + Math.abs(fee);
        const openTime = openTimes[j];
        if (openTime > at || (stepping && openTime === at && flags & 4)) {
          L.e0 += fee;
          continue;
        }
        const r = c[j];
        if (r.isolated) {
          L.e0 -= r.margin;
          L.mag += Math.abs(r.margin);
          continue;
        }
        this._lineAdd(L, r.side, r.lots, r.open, this.swapAt(r, at), fee, crypto ? this.exitRateOf(r) : 0);
      }
    }
    L.asset = k.settleAsset;
    L.p0 = p0;
    L.p1 = p1;
    // far more than the roundings of sums of this many terms can come to
    L.tol = (terms + 16) * 1e-13;
    // the line of a minute walked the first time holds for the next ones
    L.ahead = from < 0 && (!this.replayed || this.closed.length === 0);
    L.until = until;
    L.ok = Number.isFinite(L.e0) && Number.isFinite(L.kb) && Number.isFinite(L.ka) && Number.isFinite(L.mAbs * (p0 + p1)) && Number.isFinite(L.mag) && Number.isFinite(L.wb + L.wa);
  }

  // One trade counted as open at the quote into the line: its worth is
  // `side * w * exit` (less the exit fee, `rate * w * exit`) plus a constant.
  _lineAdd(L, side, lots, price, swap, entry, rate) {
    const w = L.unit * lots;
    const fee = L.crypto ? rate : 0;
    const c = swap - (L.crypto ? 0 : entry);
    const reach = Math.abs(w) * (1 + Math.abs(fee));
    if (side > 0) {
      L.kb += w * (1 - fee);
      L.wb += reach;
      L.e0 += c - price * w;
    } else {
      L.ka += w * (1 + fee);
      L.wa += reach;
      L.e0 += c + price * w;
    }
    L.mag += Math.abs(price * w) + Math.abs(swap) + Math.abs(entry);
    L.mLots += lots;
    L.mAbs += Math.abs(lots);
  }

  // The stop-out once the level is below the floor.
  _stopOutNow(i, useTicks, spread) {
    const floor = this.stopOutLevel;
    let bid = this.bid;
    if (i > 0 && !useTicks) {
      // The level crossed the floor somewhere between the previous quote and
      // this one: find where by halving.
      const from = this._pathBid[i - 1];
      const to = this.bid;
      if (from > 0 && from !== to && !(this._crossLevel(from, from + spread) < floor)) {
        let ok = from;
        let bad = to;
        for (let k = 0; k < 40; k++) {
          const mid = (ok + bad) / 2;
          if (this._crossLevel(mid, mid + spread) < floor) bad = mid;
          else ok = mid;
        }
        bid = Math.round(bad);
      }
    }
    const quoteSpread = this.ask - this.bid;
    // an exit found before this quote was reached: nothing past it counts
    // in the trades' excursions
    const before = bid !== this.bid;
    for (const p of this.open.slice()) {
      if (p.isolated || this.opensLater(p)) continue;
      const exit = p.side > 0 ? bid : bid + quoteSpread;
      if (before) this._reachBefore(p, i, exit);
      this.closePosition(p, exit, "stopout");
    }
    return true;
  }
}
