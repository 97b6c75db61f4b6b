// Money of the simulated account: the kinds that follow from the market and
// the account's currency, the conversions of quote money into account money
// (at the quote and at an exit price), the fees of a fill, and the swap and
// funding charged to open positions. Its methods are installed on `Account`
// (see sim.js).

import { given } from "./basics.js";
import { nightsBetween, rolloverDay, weekdayOf } from "./calendar.js";

export const ACCOUNT_CURRENCIES = Object.freeze(["USD", "USDT", "BTC", "ETH"]);
export const COIN_ACCOUNTS = Object.freeze(["BTC", "ETH"]);
export const COIN_QUOTES = Object.freeze(["BTC", "ETH", "BNB", "TRX", "XRP", "DOT", "SOL", "DOGE"]);

const DOLLARS = ["USD", "USDT", "USDC"];

export class MoneyPart {
  // -- kinds of market and money -------------------------------------------------

  // Everything that follows from the instrument and the currency alone,
  // worked out once for each pair of them.
  _k() {
    if (this._kindsInst === this.inst && this._kindsCurrency === this.currency && this._kinds) return this._kinds;
    return this._workOutKinds();
  }

  _workOutKinds() {
    const inst = this.inst || {};
    const cur = this.currency;
    const symbol = String(inst.symbol || "");
    const quote = String(inst.quote || "").toUpperCase();
    const crypto = inst.group === "crypto";
    const perp = inst.market === "perp";
    const spot = crypto && !perp;
    const quotedInDollars = DOLLARS.includes(quote) || /(USD|USDT|USDC)$/.test(symbol.replace(/\.[A-Z]+$/, ""));
    let baseCoin = "";
    if (crypto) {
      baseCoin = symbol.replace(/\.[A-Za-z]+$/, "");
      if (quote && baseCoin.toUpperCase().endsWith(quote)) baseCoin = baseCoin.slice(0, baseCoin.length - quote.length);
      else baseCoin = baseCoin.replace(/(USDT|USD)$/i, "");
    }
    const inCoin = COIN_ACCOUNTS.includes(cur);
    const pricesOwnCoin = cur !== "" && baseCoin !== "" && cur.toUpperCase() === baseCoin.toUpperCase();
    const keptInQuote = crypto && !quotedInDollars && (spot || !cur || cur === quote);
    const settleAsset = cur ? cur.toUpperCase() : quote || "USD";
    const countsInCoin = inCoin || (keptInQuote && COIN_QUOTES.includes(settleAsset));
    this._kinds = {
      crypto,
      perp,
      spot,
      quotedInDollars,
      startsUSD: symbol.startsWith("USD"),
      forexUSD: inst.group === "forex" && symbol.startsWith("USD"),
      baseCoin,
      coin: baseCoin.toUpperCase(),
      inCoin,
      pricesOwnCoin,
      keptInQuote,
      settleAsset,
      countsInCoin,
      moneyName: countsInCoin || keptInQuote ? settleAsset : "",
      lotStep: crypto ? 1e-8 : 0.01,
    };
    this._kindsInst = this.inst;
    this._kindsCurrency = cur;
    return this._kinds;
  }

  get point() {
    return this.inst.point;
  }

  get unitValue() {
    return this.inst.contract;
  }

  get lotStep() {
    return this._k().lotStep;
  }

  get isSpot() {
    return this._k().spot;
  }

  get isPerp() {
    return this._k().perp;
  }

  get isolated() {
    return this._k().perp && this.marginMode === "isolated";
  }

  get settleAsset() {
    return this._k().settleAsset;
  }

  get baseCoin() {
    return this._k().baseCoin;
  }

  get quotedInDollars() {
    return this._k().quotedInDollars;
  }

  get inCoin() {
    return this._k().inCoin;
  }

  get pricesOwnCoin() {
    return this._k().pricesOwnCoin;
  }

  get keptInQuote() {
    return this._k().keptInQuote;
  }

  get countsInCoin() {
    return this._k().countsInCoin;
  }

  get moneyName() {
    return this._k().moneyName;
  }

  toPrice(stored) {
    return stored * this.inst.point;
  }

  held(asset) {
    return this.assets[String(asset).toUpperCase()] || 0;
  }

  get balance() {
    return this.assets[this._k().settleAsset] || 0;
  }
  set balance(v) {
    this.assets[this._k().settleAsset] = v;
  }

  // -- conversions ---------------------------------------------------------------

  get quoteToUsd() {
    return this._quoteToUsdOf(this._k());
  }

  get usdToAccount() {
    return this._usdToAccountOf(this._k());
  }

  get quoteToAccount() {
    return this._quoteToAccountOf(this._k());
  }

  // The conversions above for kinds already worked out: the minute step and
  // the figures it asks for at every quote call these with the kinds once.
  _quoteToUsdOf(k) {
    if (k.quotedInDollars) return 1;
    if (k.startsUSD && this.bid > 0) return 1 / (this.bid * this.inst.point);
    return this.crossRate || 1;
  }

  _usdToAccountOf(k) {
    if (!k.inCoin) return 1;
    return this.coinRate ? 1 / this.coinRate : 1;
  }

  _quoteToAccountOf(k) {
    if (k.keptInQuote) return 1;
    if (k.pricesOwnCoin) {
      const px = (this.bid || this.ask || 0) * this.inst.point;
      return px > 0 ? 1 / px : 1;
    }
    return this._quoteToUsdOf(k) * this._usdToAccountOf(k);
  }

  // The conversion into account money at an exit price.
  _toAccountAt(exit, k = this._k()) {
    if (k.keptInQuote) return 1;
    const px = exit * this.inst.point;
    if (k.pricesOwnCoin) return px > 0 ? 1 / px : 1;
    if (!k.quotedInDollars && k.startsUSD && px > 0) return (1 / px) * this._usdToAccountOf(k);
    return this._quoteToAccountOf(k);
  }

  get pointValue() {
    return this.inst.point * this.inst.contract * this.quoteToAccount;
  }

  // Money is being counted one for one because a rate is missing.
  get approxFx() {
    const k = this._k();
    if (k.keptInQuote || k.pricesOwnCoin) return false;
    if (k.inCoin && !this.coinRate) return true;
    if (k.quotedInDollars || k.startsUSD) return false;
    return !this.crossRate;
  }

  get rateStale() {
    const k = this._k();
    if (k.keptInQuote || k.pricesOwnCoin) return false;
    return (this.staleCross && !k.quotedInDollars && !k.startsUSD) || (this.staleCoin && k.inCoin);
  }

  // -- fees ----------------------------------------------------------------------

  feeRate(taker = true) {
    return taker ? this.feeTaker : this.feeMaker;
  }

  exitRateOf(p) {
    return given(p.exitRate) ? p.exitRate : this.feeTaker;
  }

  entryFeeFor(lots, fill, taker = true) {
    if (this._k().crypto) return lots * this.inst.contract * this.toPrice(fill) * this.feeRate(taker) * this.quoteToAccount;
    return (this.commissionPerLot * lots) / 2;
  }

  // -- swap and funding ----------------------------------------------------------

  swapAt(p, t = this.time) {
    const c = p.charges;
    if (!c || c.length === 0 || c[c.length - 1][0] <= t) return p.swap;
    return this._swapUpTo(c, t);
  }

  _swapUpTo(c, t) {
    let s = 0;
    for (const [at, amount] of c) if (at <= t) s += amount;
    return s;
  }

  _charge(p, time, amount) {
    if (!p.charges) p.charges = [];
    if (p.charges.length === 0 && p.swap !== 0) p.charges.push([p.openTime, p.swap]);
    p.swap += amount;
    if (amount !== 0) p.charges.push([time, amount]);
    this._openVer++;
  }

  _chargeSwap(t) {
    if (!this.swapLong && !this.swapShort) return;
    const day = rolloverDay(t);
    const open = this.open;
    // A pass leaves every position open by then charged up to the day: the
    // next minutes of the same day have nothing to charge until the open set
    // changes or a position opens.
    const K = this._swapKept;
    if (this._fast && K.list === open && K.len === open.length && K.ver === this._openVer && K.day === day && t < K.until && K.long === this.swapLong && K.short === this.swapShort) return;
    let until = Infinity;
    for (const p of open) {
      if (p.spot) continue;
      if (p.openTime > t) {
        if (p.openTime < until) until = p.openTime;
        continue;
      }
      if (!given(p.rollDay)) {
        if (Number.isFinite(p.swapDay)) {
          // older saves kept the calendar day of the last charge
          let d = p.swapDay;
          const wd = weekdayOf(d);
          if (wd === 6) d -= 1;
          else if (wd === 0) d -= 2;
          p.rollDay = rolloverDay(Math.min(t, d * 86400 + 43200));
        } else p.rollDay = rolloverDay(p.openTime);
      }
      if (day > p.rollDay) {
        const rate = p.side > 0 ? this.swapLong : this.swapShort;
        this._charge(p, t, rate * p.lots * nightsBetween(p.rollDay, day));
        p.rollDay = day;
        p.swapDay = day;
      }
    }
    K.list = open;
    K.len = open.length;
    K.ver = this._openVer;
    K.day = day;
    K.until = until;
    K.long = this.swapLong;
    K.short = this.swapShort;
  }

  // Funding of a perpetual: every stamp a position lived through costs longs
  // and pays shorts when the rate is positive.
  _chargeFunding(t, prevBid) {
    const f = this.funding;
    if (f.length === 0 || !this._k().perp) {
      this._lastFunding = t;
      return;
    }
    for (const p of this.open) {
      if (p.openTime > t) continue;
      let from = p.fundedTo;
      if (!given(from)) from = Math.max(p.openTime, this._lastFunding);
      const after = Math.max(from, p.openTime);
      // the first stamp after `after`
      let lo = 0;
      let hi = f.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (f[mid][0] > after) hi = mid;
        else lo = mid + 1;
      }
      if (lo < f.length && f[lo][0] <= t) {
        const notional = p.lots * this.inst.contract * this.toPrice(prevBid > 0 ? prevBid : p.open) * this.quoteToAccount;
        for (let j = lo; j < f.length && f[j][0] <= t; j++) this._charge(p, f[j][0], -notional * f[j][1] * p.side);
      }
      p.fundedTo = t;
    }
    this._lastFunding = t;
  }
}
