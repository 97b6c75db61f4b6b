// Margin of the simulated account: the margin of a size, the sizes for a
// risk, the margin held, the cross margin level (with the open positions'
// part of it summed here and the later closed rows' part in lookback.js), the
// shown margin figures, and whether a market order of a size may open. Its
// methods are installed on `Account` (see sim.js).

import { NONE, SAID } from "./basics.js";

export class MarginPart {
  marginFor(lots, bid = this.bid, k = this._k()) {
    if (k.spot) return 0;
    const notional = lots * this.inst.contract;
    if (k.pricesOwnCoin) return notional / this.leverage;
    if (k.forexUSD) return (notional / this.leverage) * this._usdToAccountOf(k);
    return ((notional * (bid * this.inst.point)) / this.leverage) * this._quoteToAccountOf(k);
  }

  lotsForRisk(riskPercent, slPoints) {
    if (!(riskPercent > 0 && slPoints > 0)) return 0;
    const cost = slPoints * this.pointValue + this.commissionPerLot;
    if (!(cost > 0)) return 0;
    const money = (this.balanceNow * riskPercent) / 100;
    // the 1e-6 keeps a quotient such as 0.29 from flooring to 0.28
    return Math.max(0.01, Math.floor((money / cost) * 100 + 1e-6) / 100);
  }

  riskLotsExact(riskPercent, slPoints) {
    if (!(riskPercent > 0 && slPoints > 0)) return 0;
    const cost = slPoints * this.pointValue + this.commissionPerLot;
    if (!(cost > 0)) return 0;
    return ((this.balanceNow * riskPercent) / 100) / cost;
  }

  snapLots(lots) {
    if (!(Number.isFinite(lots) && lots > 0)) return 0;
    const per = Math.round(1 / this.lotStep);
    return Math.floor(lots * per + 1e-6) / per;
  }

  marginAt(bid = this.bid) {
    let sum = 0;
    for (const p of this.open) {
      if (this.opensLater(p)) continue;
      sum += p.isolated ? p.margin : this.marginFor(p.lots, bid);
    }
    return sum;
  }

  // The cross margin level: isolated positions fence off their margin and
  // neither help nor hurt the cross ones. Looking back, a position that opens
  // later is left out with its entry fee given back (as in the shown equity),
  // and a closed row that lies later counts as still open.
  _crossLevel(bid = this.bid, ask = this.ask) {
    this._levelInto(bid, ask);
    return this._figure[0];
  }

  // The level, written into `_figure` rather than answered: the stop-out asks
  // for it at every quote, and a number handed back from a call is a new
  // object each time. The sum over the open positions is `_valueWith` written
  // out, in the same order of operations.
  _levelInto(bid, ask) {
    const k = this._k();
    const open = this._levelOpen(bid, ask, k);
    const eq = open[0];
    const m = open[1];
    this._figure[1] = open[2];
    const perLot = open[3];
    const convBuy = open[4];
    const convSell = open[5];
    const stepping = this._stepping;
    // (a minute walked for the first time has no closed row after it)
    if (this.closed.length !== 0 && !(stepping && !this.replayed)) {
      const from = this._laterFrom(this.time, stepping);
      const later = from === -2 ? this._closedAfter() : NONE;
      if (from >= 0 || later.length) {
        // the shown figures' sums may have worked it out at this very quote
        if (from >= 0 && this._levelMemoFits(eq, m, from, bid, ask, perLot, convBuy, convSell, k.crypto)) this._figure[0] = this._levelMemo;
        else this._figure[0] = this._levelWithLater(from, later, eq, m, bid, ask, perLot, convBuy, convSell, k.crypto);
        return;
      }
    }
    this._figure[0] = m > 0 ? (eq / m) * 100 : Infinity;
  }

  // The open positions' part of the cross level at a quote, into a kept
  // array: the equity and margin it starts from, the floating sum (in the
  // order of `_floatingInto`), and the margin per lot and conversions used
  // (see `_openSums`).
  _levelOpen(bid, ask, k = this._k()) {
    const eq0 = (this.assets[k.settleAsset] || 0) + (k.spot ? this.holdingsAt(bid, k) : 0);
    // margin grows with the size
    return this._openSums(bid, ask, k, eq0, this.marginFor(1, bid, k));
  }

  marginLevelAt(bid = this.bid, ask = this.ask) {
    return this._crossLevel(bid, ask);
  }

  get margin() {
    return this.marginAt(this.bid) + this._thenDelta().margin;
  }

  get freeMargin() {
    const d = this._thenDelta();
    return this.equity + d.equity - (this.marginAt(this.bid) + d.margin);
  }

  get marginLevel() {
    return this._crossLevel(this.bid, this.ask);
  }

  // null when a market order of that size may open, else {why, said, vals}.
  refuseReason(side, lots) {
    const k = this._k();
    if (this.locked) return { why: this.locked, said: this.locked, vals: {} };
    if (!(lots > 0) || !(this.bid > 0)) return { why: SAID.noSize, said: SAID.noSize, vals: {} };
    if (this.refuseUnconverted && (this.approxFx || this.rateStale)) return { why: SAID.noRate, said: SAID.noRate, vals: {} };
    if (k.spot && side < 0) {
      const have = this.heldNow(k.coin);
      if (have < lots - 1e-12) {
        const shown = Math.round(have * 1e8) / 1e8;
        return {
          why: SAID.notHeld,
          said: `you hold ${shown} ${k.baseCoin || "of it"}, not ${lots}`,
          vals: { have: shown, coin: k.baseCoin, lots },
        };
      }
      return null;
    }
    if (k.spot) {
      const cost = lots * this.inst.contract * this.toPrice(this.ask) * (1 + this.feeTaker);
      if (cost > this.cashNow + 1e-9) return { why: SAID.noMoney, said: `not enough ${k.settleAsset}`, vals: { asset: k.settleAsset } };
      return null;
    }
    const fill = side > 0 ? this.ask : this.bid;
    if (this.marginFor(lots) + this.entryFeeFor(lots, fill) > this.freeMargin + 1e-9) {
      return { why: SAID.noMargin, said: SAID.noMargin, vals: {} };
    }
    return null;
  }
}
