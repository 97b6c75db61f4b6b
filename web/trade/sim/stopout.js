// Stop-out and liquidation of the simulated account: the maintenance cushion
// and liquidation price of an isolated position, and the cross stop-out at a
// quote of the minute being stepped. Its methods are installed on `Account`
// (see sim.js).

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
    this._levelInto(this.bid, this.ask);
    this._summed = true;
    if (!(this._figure[0] < this.stopOutLevel)) return false;
    return this._stopOutNow(i, useTicks, spread);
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
    for (const p of this.open.slice()) {
      if (p.isolated || this.opensLater(p)) continue;
      this.closePosition(p, p.side > 0 ? bid : bid + quoteSpread, "stopout");
    }
    return true;
  }
}
