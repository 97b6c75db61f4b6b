// Trading on the simulated account by hand: opening at the market, pending
// orders, changing stops and targets, and closing in full or in part. Its
// methods are installed on `Account` (see sim.js).

import { SAID, given, refusal } from "./basics.js";
import { PENDING, PendingOrder, Position, rebuilt } from "./records.js";

export class OrdersPart {
  // -- opening -------------------------------------------------------------------

  market(side, lots, slPoints = 0, tpPoints = 0, trail = 0) {
    const s = side > 0 ? 1 : -1;
    if (this.locked) return refusal(this.locked);
    if (!(lots > 0) || !(this.bid > 0)) return null;
    const size = this.snapLots(lots);
    if (size === 0) return refusal(SAID.size);
    const fill = s > 0 ? this.ask : this.bid;
    const no = this.refuseReason(s, size);
    if (no) return refusal(no.said, no.why, no.vals);
    if (this._k().spot && s < 0) return this._spotSell(size, fill);
    const sl = slPoints > 0 ? fill - s * slPoints : 0;
    const tp = tpPoints > 0 ? fill + s * tpPoints : 0;
    if (this.exitOnWrongSide(s > 0, "sl", sl)) return refusal(SAID.inSpread);
    if (this.exitOnWrongSide(s > 0, "tp", tp)) return refusal(SAID.targetSide);
    return this._fill(s, size, sl, tp, fill, trail > 0 ? trail : 0);
  }

  _fill(side, lots, sl, tp, fill, trail, time = this.time, taker = true) {
    const k = this._k();
    const p = new Position(this.inst.symbol, side, lots, fill, time, sl, tp, this.ask - this.bid, trail);
    p.run = this.run;
    p.commission = this.entryFeeFor(lots, fill, taker);
    this.balance -= p.commission;
    if (k.crypto) {
      p.feeRate = this.feeRate(taker);
      p.exitRate = this.feeTaker;
    }
    p.margin = this.marginFor(lots, fill);
    p.mmr = this.maintenanceRate;
    p.isolated = this.isolated;
    p.fundedTo = time;
    p.after = this.fillAtOpen !== time;
    p.charges = [];
    if (k.spot) {
      const units = lots * this.inst.contract;
      this.balance -= units * this.toPrice(fill);
      this.assets[k.coin] = (this.assets[k.coin] || 0) + units;
      p.spot = true;
    }
    this._mark(p, time, 0);
    this.open.push(p);
    this._openVer++;
    return p;
  }

  // Sells coins held on a spot market, oldest purchase first.
  _spotSell(lots, fill) {
    let left = lots;
    let last = null;
    for (const p of this.open.slice()) {
      if (left <= 1e-12) break;
      if (this.opensLater(p)) continue;
      const take = Math.min(left, p.lots);
      last = take >= p.lots - 1e-9 ? this.closePosition(p, fill, "manual") : this.partialClose(p, take, fill);
      left -= take;
    }
    return last;
  }

  placeOrder(type, lots, price, sl = 0, tp = 0, expiry = 0, options = {}) {
    const { reduceOnly = false, trail = 0 } = options || {};
    if (this.locked) return refusal(this.locked);
    if (!(lots > 0) || !(price > 0)) return refusal(SAID.invalidOrder);
    // an order of another kind would never trigger and sit in the list for good
    if (!Object.values(PENDING).includes(type)) return refusal(SAID.invalidOrder);
    const size = this.snapLots(lots);
    if (size === 0) return refusal(SAID.size);
    if (this.refuseUnconverted && !reduceOnly && (this.approxFx || this.rateStale)) return refusal(SAID.noRate);
    const wrong = this._marketSideWrong(type, price) || this._orderExitsWrong(type === PENDING.BUY_LIMIT || type === PENDING.BUY_STOP, price, sl, tp);
    if (wrong) return refusal(wrong);
    const o = new PendingOrder(this.inst.symbol, type, size, price, sl, tp, expiry, this.time, reduceOnly, trail);
    o.run = this.run;
    this.pending.push(o);
    this._pendVer++;
    return o;
  }

  // A buy stop or sell limit sits strictly above the entry quote, a buy limit
  // or sell stop at or below it.
  _marketSideWrong(type, price) {
    const buy = type === PENDING.BUY_LIMIT || type === PENDING.BUY_STOP;
    const ref = buy ? this.ask : this.bid;
    if (type === PENDING.BUY_STOP || type === PENDING.SELL_LIMIT) return price > ref ? "" : SAID.above;
    return price > ref ? SAID.below : "";
  }

  exitOnWrongSide(isBuy, which, level, ref) {
    if (!(level > 0)) return false;
    const r = given(ref) ? ref : isBuy ? this.bid : this.ask;
    if (!(r > 0)) return false;
    if (which === "sl") return isBuy ? level >= r : level <= r;
    return isBuy ? level <= r : level >= r;
  }

  _orderExitsWrong(buy, price, sl, tp) {
    const spread = Math.max(0, this.ask - this.bid);
    if (this.exitOnWrongSide(buy, "sl", sl, buy ? price - spread : price + spread)) return SAID.stopSide;
    if (this.exitOnWrongSide(buy, "tp", tp, price)) return SAID.targetSide;
    return "";
  }

  exitsWrong(side, sl, tp, at = 0) {
    const buy = side > 0;
    if (at > 0) return this._orderExitsWrong(buy, at, sl, tp);
    if (this.exitOnWrongSide(buy, "sl", sl)) return SAID.stopSide;
    if (this.exitOnWrongSide(buy, "tp", tp, buy ? this.ask : this.bid)) return SAID.targetSide;
    return "";
  }

  moveOrder(order, price) {
    if (!(price > 0)) return refusal(SAID.invalidPrice);
    if (!this.pending.includes(order)) return refusal(SAID.noOrder);
    const wrong = this._marketSideWrong(order.type, price) || this._orderExitsWrong(order.isBuy, price, order.sl, order.tp);
    if (wrong) return refusal(wrong);
    order.price = price;
    this._pendVer++;
    return order;
  }

  cancelOrder(order) {
    const i = this.pending.indexOf(order);
    if (i >= 0) this.pending.splice(i, 1);
    this._pendVer++;
  }

  // -- changing ------------------------------------------------------------------

  modify(p, fields = {}) {
    if (!this.open.includes(p)) return refusal(SAID.closed);
    if (this.opensLater(p)) return refusal(SAID.opensLater);
    const { sl, tp, trail } = fields || {};
    if (given(sl) && this.exitOnWrongSide(p.isBuy, "sl", sl)) return refusal(SAID.stopSide);
    if (given(tp) && this.exitOnWrongSide(p.isBuy, "tp", tp)) return refusal(SAID.targetSide);
    const now = this.levelsNow(p);
    const change = {};
    let changed = false;
    if (given(sl) && (sl > 0 ? sl : 0) !== now.sl) {
      change.sl = sl > 0 ? sl : 0;
      changed = true;
    }
    if (given(tp) && (tp > 0 ? tp : 0) !== now.tp) {
      change.tp = tp > 0 ? tp : 0;
      changed = true;
    }
    if (given(trail) && (trail > 0 ? trail : 0) !== now.trail) {
      change.trail = trail > 0 ? trail : 0;
      changed = true;
    }
    if (!changed) return p;
    this._rewind(p, this.time);
    this._setLevels(p, change, this.time);
    return p;
  }

  breakEven(p, offsetPoints = 0) {
    if (!this.open.includes(p)) return refusal(SAID.closed);
    if (this.opensLater(p)) return refusal(SAID.opensLater);
    const stop = p.open + p.side * offsetPoints;
    if (this.exitOnWrongSide(p.isBuy, "sl", stop)) return refusal(SAID.beLoss);
    this._replayTo(p, this.time, true);
    const now = this.levelsNow(p).sl;
    if (now > 0 && p.side * (now - stop) >= 0) return refusal(SAID.beDone);
    this._rewind(p, this.time);
    this._setLevels(p, { be: stop }, this.time);
    return p;
  }

  // Levels set straight onto open positions (as the lab's walk does, with
  // no rule to pass) are told here, so what the step keeps about the
  // positions is worked out again.
  levelsChanged() {
    this._openVer++;
  }

  // -- closing -------------------------------------------------------------------

  closePosition(p, price = null, reason = "manual", time = this.time) {
    const i = this.open.indexOf(p);
    if (i < 0) return null;
    this._rewind(p, time);
    p.entryFee = p.commission;
    if (time < this.reached && (this._editedAt === null || time < this._editedAt)) this._editedAt = time;
    const exit = given(price) ? price : p.side > 0 ? this.bid : this.ask;
    p.close = exit;
    p.closeTime = time;
    p.reason = reason;
    const k = this._k();
    const conv = this._toAccountAt(exit);
    const units = p.lots * this.inst.contract;
    const gross = (exit - p.open) * p.side * this.inst.point * units * conv;
    let fee;
    if (p.spot) {
      const value = units * this.toPrice(exit);
      fee = value * this.exitRateOf(p) * conv;
      this.assets[k.coin] = (this.assets[k.coin] || 0) - units;
      this.balance += value - fee;
    } else {
      if (k.crypto) fee = units * this.toPrice(exit) * this.exitRateOf(p) * conv;
      else fee = (this.commissionPerLot * p.lots) / 2;
      // a liquidated isolated trade forfeits its margin, and no more
      if (reason === "liquidated" && p.isolated && p.margin > 0) fee = Math.max(0, p.margin + gross + p.swap);
      this.balance += gross + p.swap - fee;
    }
    p.commission += fee;
    p.gross = gross;
    p.profit = gross + p.swap - p.commission;
    this.open.splice(i, 1);
    this._openVer++;
    p.hist = undefined;
    p.replay = undefined;
    this.closed.push(p);
    // minutes walked again leave the curve as the first walk drew it
    if (!(this._stepping && this.replayed)) this._sample(time);
    if (this.closeWatch) this.closeWatch(this, p);
    return p;
  }

  partialClose(p, lots, price = null) {
    if (!this.open.includes(p)) return refusal(SAID.closed);
    const per = Math.round(1 / this.lotStep);
    const want = Math.floor(Math.min(lots, p.lots) * per + 1e-6) / per;
    if (!(want > 0)) return null;
    if (want >= p.lots - 1e-9) return this.closePosition(p, price, "manual");
    this._rewind(p, this.time);
    const share = want / p.lots;
    const piece = rebuilt(() => new Position(p.symbol, p.side, want, p.open, p.openTime, p.sl, p.tp, p.openSpread, 0, "partial"));
    piece.ticket = p.ticket;
    piece.run = p.run;
    piece.after = p.after;
    piece.isolated = p.isolated;
    piece.spot = p.spot;
    piece.feeRate = p.feeRate;
    piece.exitRate = p.exitRate;
    piece.mmr = p.mmr;
    piece.mae = p.mae;
    piece.mfe = p.mfe;
    piece.risk = p.risk;
    piece.tag = p.tag;
    piece.note = p.note;
    piece.commission = p.commission * share;
    piece.swap = p.swap * share;
    piece.margin = p.margin * share;
    piece.charges = (p.charges || []).map(([t, a]) => [t, a * share]);
    p.lots = Math.round((p.lots - want) * 1e10) / 1e10;
    p.commission *= 1 - share;
    p.swap *= 1 - share;
    p.margin *= 1 - share;
    if (p.charges) p.charges = p.charges.map(([t, a]) => [t, a * (1 - share)]);
    this.open.push(piece);
    this._openVer++;
    return this.closePosition(piece, price, "partial");
  }

  reduce(side, lots, price = null) {
    if (this.locked) return refusal(this.locked);
    const others = this.open.filter((p) => p.side === -(side > 0 ? 1 : -1) && !this.opensLater(p));
    if (others.length === 0) return refusal(SAID.noOther);
    let left = this.snapLots(lots);
    if (left === 0) return refusal(SAID.size);
    let last = null;
    for (const p of others) {
      if (left <= 1e-12) break;
      const take = Math.min(left, p.lots);
      last = take >= p.lots - 1e-9 ? this.closePosition(p, price, "manual") : this.partialClose(p, take, price);
      left -= take;
    }
    return last;
  }

  closeAll(filter = null) {
    for (const p of this.open.slice()) {
      if (!filter || filter(p, this.profitOf(p))) this.closePosition(p);
    }
  }
}
