// What the open trades of the simulated account are worth at a quote: the
// result of one trade, the floating sum, the coins held on a spot market and
// the equity, at the timeline's end (the shown moment's corrections are in
// lookback.js). Its methods are installed on `Account` (see sim.js).

export class WorthPart {
  profitOf(p, bid = this.bid, ask = this.ask) {
    const exit = p.side > 0 ? bid : ask;
    const conv = this._toAccountAt(exit);
    const units = p.lots * this.inst.contract;
    const gross = (exit - p.open) * p.side * this.inst.point * units * conv;
    if (this._k().crypto) return gross + this.swapAt(p) - p.commission - units * this.toPrice(exit) * this.exitRateOf(p) * conv;
    return gross + this.swapAt(p) - 2 * p.commission;
  }

  openValueOf(p, bid = this.bid, ask = this.ask) {
    return this.profitOf(p, bid, ask) + p.commission;
  }

  // The value of a trade at a quote with a given swap and entry fee.
  _worthAt(p, bid, ask, swap, entry) {
    return this._valueWith(p, bid, ask, this._toAccountAt(bid), this._toAccountAt(ask), this._k().crypto, swap, entry);
  }

  floatingAt(bid = this.bid, ask = this.ask) {
    const k = this._k();
    if (k.spot) return 0;
    this._floatingInto(bid, ask, k);
    return this._figure[1];
  }

  // The floating sum, written into `_figure` (see `_levelInto`).
  _floatingInto(bid, ask, k) {
    this._figure[1] = this._openSums(bid, ask, k, 0, 0)[2];
  }

  // One pass over the open positions at a quote, for the floating sum and
  // the open positions' part of the cross level (see `_levelOpen`), into the
  // kept array `_levelStart`: [0] the level's equity, from `eq0`, with each
  // position set aside giving back its entry fee and each isolated one
  // fencing off its margin; [1] the level's margin at `perLot` a lot; [2]
  // the floating sum; [3] `perLot`; [4] and [5] the conversions used. Each
  // position's worth is `_valueWith` written out, in the same order of
  // operations.
  _openSums(bid, ask, k, eq0, perLot) {
    const convBuy = this._toAccountAt(bid, k);
    const convSell = this._toAccountAt(ask, k);
    const crypto = k.crypto;
    const contract = this.inst.contract;
    const point = this.inst.point;
    const open = this.open;
    const stepping = this._stepping;
    const stepAt = this._stepAt;
    let eq = eq0;
    let m = 0;
    let sum = 0;
    for (let i = 0; i < open.length; i++) {
      const p = open[i];
      if (stepping ? this._asideIn(p, stepAt) : p.openTime > this.time) {
        if (!p.spot) eq += p.commission;
        continue;
      }
      const buy = p.side > 0;
      const exit = buy ? bid : ask;
      const conv = buy ? convBuy : convSell;
      const units = p.lots * contract;
      const gross = (exit - p.open) * p.side * point * units * conv;
      const swap = this.swapAt(p);
      const value = crypto ? gross + swap - units * (exit * point) * this.exitRateOf(p) * conv : gross + swap - p.commission;
      sum += value;
      if (p.isolated) eq -= p.margin;
      else {
        m += p.lots * perLot;
        eq += value;
      }
    }
    const out = this._levelStart;
    out[0] = eq;
    out[1] = m;
    out[2] = sum;
    out[3] = perLot;
    out[4] = convBuy;
    out[5] = convSell;
    return out;
  }

  // openValueOf with the two conversions worked out once for a whole list.
  _openValue(p, bid, ask, convBuy, convSell, crypto) {
    return this._valueWith(p, bid, ask, convBuy, convSell, crypto, this.swapAt(p), p.commission);
  }

  // _worthAt with the two conversions worked out once for a whole list.
  _valueWith(p, bid, ask, convBuy, convSell, crypto, swap, entry) {
    const buy = p.side > 0;
    const exit = buy ? bid : ask;
    const conv = buy ? convBuy : convSell;
    const inst = this.inst;
    const units = p.lots * inst.contract;
    const gross = (exit - p.open) * p.side * inst.point * units * conv;
    if (crypto) return gross + swap - units * (exit * inst.point) * this.exitRateOf(p) * conv;
    return gross + swap - entry;
  }

  // What the coins held on a spot market are worth after their exit fee.
  holdingsAt(bid = this.bid, k = this._k()) {
    if (!k.spot || !k.coin) return 0;
    const amount = this.assets[k.coin] || 0;
    const px = this.toPrice(bid);
    const taker = this.feeTaker;
    let sameRate = true;
    for (const p of this.open) if (p.spot && this.exitRateOf(p) !== taker) sameRate = false;
    let value;
    if (sameRate) value = amount * px * (1 - taker);
    else {
      value = amount * px;
      let tied = 0;
      for (const p of this.open) {
        if (!p.spot) continue;
        const units = p.lots * this.inst.contract;
        value -= units * px * this.exitRateOf(p);
        tied += units;
      }
      value -= (amount - tied) * px * taker;
    }
    // Coins bought after the shown moment are not held then, and their cost is back.
    for (const p of this.open) {
      if (!p.spot || !this.opensLater(p)) continue;
      const units = p.lots * this.inst.contract;
      value += units * (this.toPrice(p.open) - px * (1 - this.exitRateOf(p)));
    }
    return value;
  }

  equityAt(bid = this.bid, ask = this.ask) {
    const k = this._k();
    if (k.spot) return this.balance + 0 + this.holdingsAt(bid, k);
    this._floatingInto(bid, ask, k);
    return (this.assets[k.settleAsset] || 0) + this._figure[1] + 0;
  }

  get floating() {
    return this.floatingAt(this.bid, this.ask);
  }

  get equity() {
    return this.equityAt(this.bid, this.ask);
  }
}
