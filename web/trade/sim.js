// The page's simulated broker: one account per opened market, stepped one
// minute bar at a time by the replay and by the backtest walk.
//
// This module imports nothing and does no input or output. The instrument
// record, the quotes (bars and ticks), the currency rates and the funding
// stamps are handed to it, so a replay and a backtest run exactly the same
// rules, and every rule here is a plain function of the account and the
// quotes it is given.
//
// Units: every price (entry, exit, stop, target, order price, bid, ask) is a
// whole number of price steps as in the stored bars; every distance (stop,
// target and trailing distance, spread) is a whole number of steps, called
// points. Sizes are lots of `contract` units of the base. Money is in the
// account's money (its settlement asset). Times are unix seconds in UTC.
//
// A refused action answers a record {error, why, vals} instead of throwing:
// `error` is the sentence to show (the key of the translation table, filled),
// `why` the short reason callers count by, `vals` the figures of the sentence.

export const SIDE = Object.freeze({ BUY: 1, SELL: -1 });

export const PENDING = Object.freeze({
  BUY_LIMIT: "buy limit",
  SELL_LIMIT: "sell limit",
  BUY_STOP: "buy stop",
  SELL_STOP: "sell stop",
});

export const ACCOUNT_CURRENCIES = Object.freeze(["USD", "USDT", "BTC", "ETH"]);
export const COIN_ACCOUNTS = Object.freeze(["BTC", "ETH"]);
export const COIN_QUOTES = Object.freeze(["BTC", "ETH", "BNB", "TRX", "XRP", "DOT", "SOL", "DOGE"]);

// Swap nights charged by a rollover, by the weekday (Sunday = 0) of the
// trading day it opens: Wednesday's rollover opens Thursday and carries the
// weekend, the two weekend rollovers carry nothing.
export const ROLL_NIGHTS = Object.freeze([0, 0, 1, 1, 3, 1, 1]);

// Level history of a position: at most HIST_CAP rows of walking before the
// oldest are dropped down to HIST_KEEP.
export const HIST_CAP = 4000;
export const HIST_KEEP = 3000;

const SAID = Object.freeze({
  size: "That size is smaller than the smallest this market trades.",
  inSpread: "That stop is inside the spread. Set it further from the price than the spread is wide.",
  stopSide: "A stop cannot sit on that side of the price",
  targetSide: "A target cannot sit on that side of the price",
  above: "A buy stop or a sell limit has to sit above the market.",
  below: "A sell stop or a buy limit has to sit below the market.",
  closed: "This trade has already closed.",
  opensLater: "This trade opens later than the moment on the chart. Step forward to it, then change it.",
  beLoss: "The trade has to be in profit before its stop can go to the entry.",
  beDone: "The stop is already at the entry or past it, on the winning side.",
  noOther: "Reduce only: there is no position the other way to make smaller.",
  pendingMoney: "A pending order could not fill: not enough free margin.",
  invalidOrder: "invalid order",
  invalidPrice: "invalid price",
  noOrder: "no such order",
  noRate: "no conversion rate",
  noSize: "no size",
  notHeld: "you do not hold enough",
  noMoney: "not enough money",
  noMargin: "not enough free margin",
  leverage: "this session was traded when this market had leverage",
  otherMarket: "This account was kept on another market, so it is not put back on this one.",
  unreadable: "This account could not be put back.",
});

function refusal(error, why = error, vals = {}) {
  return { error, why, vals };
}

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

// ---------------------------------------------------------------------------
// Ticket counter: one for the whole page, shared by every account, so two
// accounts never hand out the same ticket.

let nextTicket = 1;
// Off while a record is rebuilt from another one (a partial-close piece keeps
// its parent's ticket), so rebuilding draws no number.
let drawing = true;

export function resetTickets() {
  nextTicket = 1;
}

export function ticketCounter() {
  return nextTicket;
}

export function setTicketCounter(n) {
  const v = Number(n);
  nextTicket = Number.isFinite(v) ? Math.max(1, v) : 1;
}

function rebuilt(make) {
  drawing = false;
  try {
    return make();
  } finally {
    drawing = true;
  }
}

function newRunMark() {
  return Math.random().toString(36).slice(2, 10).padEnd(8, "0");
}

// ---------------------------------------------------------------------------
// Swap calendar. A trading day starts at 17:00 New York; US summer time runs
// from the second Sunday of March 07:00 UTC to the first Sunday of November
// 06:00 UTC.

const summer = { from: NaN, to: NaN, start: 0, end: 0 };

function firstSundayUtc(year, month) {
  const wd = new Date(Date.UTC(year, month, 1)).getUTCDay();
  return 1 + ((7 - wd) % 7);
}

function inUsSummer(t) {
  if (!(t >= summer.from && t < summer.to)) {
    const year = new Date(t * 1000).getUTCFullYear();
    summer.from = Date.UTC(year, 0, 1) / 1000;
    summer.to = Date.UTC(year + 1, 0, 1) / 1000;
    summer.start = Date.UTC(year, 2, firstSundayUtc(year, 2) + 7, 7) / 1000;
    summer.end = Date.UTC(year, 10, firstSundayUtc(year, 10), 6) / 1000;
  }
  return t >= summer.start && t < summer.end;
}

export function rolloverDay(t) {
  const h = inUsSummer(t) ? 4 : 5;
  return Math.floor((t - h * 3600 + 7 * 3600) / 86400);
}

function weekdayOf(day) {
  return (((day + 4) % 7) + 7) % 7; // day 0 (1970-01-01) was a Thursday
}

// Swap nights of the rollovers after trading day `from` up to and including `to`.
function nightsBetween(from, to) {
  if (!(to > from)) return 0;
  const weeks = Math.floor((to - from) / 7);
  let n = weeks * 7;
  for (let d = from + weeks * 7 + 1; d <= to; d++) n += ROLL_NIGHTS[weekdayOf(d)];
  return n;
}

export function nightsHeld(openTime, closeTime) {
  if (!Number.isFinite(openTime) || !Number.isFinite(closeTime)) return 0;
  return nightsBetween(rolloverDay(openTime), rolloverDay(closeTime));
}

// ---------------------------------------------------------------------------
// Records

// Per-minute walking state of a position, kept out of its enumerable fields so
// it never reaches a saved account.
const WALK = Symbol("walk");

function walkState() {
  return { t: NaN, aside: false, skip: false, existed: false, met: false, walked: false, fillIdx: -1, startStop: 0 };
}

export class Position {
  constructor(symbol, side, lots, price, time, sl = 0, tp = 0, spread = 0, trail = 0, comment = "") {
    this.ticket = drawing ? nextTicket++ : 0;
    this.symbol = symbol;
    this.side = side;
    this.lots = lots;
    this.open = price;
    this.openTime = time;
    this.sl = sl;
    this.tp = tp;
    this.trail = trail;
    this.best = price;
    this.openSpread = spread;
    this.commission = 0;
    this.swap = 0;
    this.close = 0;
    this.closeTime = 0;
    this.profit = 0;
    this.gross = 0;
    this.reason = "";
    this.comment = comment;
    this.note = "";
    this.tag = "";
    this.mae = 0;
    this.mfe = 0;
    this.risk = sl > 0 ? Math.abs(price - sl) : 0;
    this.feeRate = 0;
    this.spot = false;
    this.margin = 0;
    this.mmr = 0;
    this.isolated = false;
    this.fundedTo = undefined;
    this.rollDay = undefined;
    this.after = undefined;
    this.walkedTo = undefined;
    this.hist = undefined;
    this.histFrom = undefined;
    this.replay = undefined;
    this.charges = undefined;
    this.exitRate = undefined;
    this.run = undefined;
    Object.defineProperty(this, WALK, { value: walkState(), writable: true });
  }

  get isBuy() {
    return this.side > 0;
  }

  get maeR() {
    return this.risk ? this.mae / this.risk : null;
  }

  get mfeR() {
    return this.risk ? this.mfe / this.risk : null;
  }
}

export class PendingOrder {
  constructor(symbol, type, lots, price, sl = 0, tp = 0, expiry = 0, time = 0, reduceOnly = false, trail = 0) {
    this.ticket = drawing ? nextTicket++ : 0;
    this.symbol = symbol;
    this.type = type;
    this.lots = lots;
    this.price = price;
    this.sl = sl;
    this.tp = tp;
    this.expiry = expiry;
    this.placed = time;
    this.reduceOnly = !!reduceOnly;
    this.trail = trail > 0 ? trail : 0;
  }

  get side() {
    return this.type === PENDING.BUY_LIMIT || this.type === PENDING.BUY_STOP ? 1 : -1;
  }

  get isBuy() {
    return this.side > 0;
  }
}

// A quote at or beyond a stop (the losing side) or a target (the winning side).
function lossHit(side, quote, level) {
  return side > 0 ? quote <= level : quote >= level;
}

function gainHit(side, quote, level) {
  return side > 0 ? quote >= level : quote <= level;
}

function given(v) {
  return v !== undefined && v !== null;
}

// A setting offered as a number, or as a text that is not blank, counts when
// its value is finite and within range; otherwise the current value stays
// when it is valid, else the default applies.
function takeSetting(offered, current, ok, fallback) {
  let v = NaN;
  if (typeof offered === "number") v = offered;
  else if (typeof offered === "string" && offered.trim() !== "") v = Number(offered);
  if (Number.isFinite(v) && ok(v)) return v;
  if (Number.isFinite(current) && ok(current)) return current;
  return fallback;
}

// ---------------------------------------------------------------------------
// Statistics and the saved form

// Adds a later row of the same ticket into a merged entry.
function mergeRow(m, r) {
  const wm = m.lots > 0 ? m.lots : 1;
  const wr = r.lots > 0 ? r.lots : 1;
  m.close = (m.close * wm + r.close * wr) / (wm + wr);
  m.profit += r.profit;
  m.gross += r.gross;
  m.commission += r.commission;
  m.swap += r.swap;
  m.lots += r.lots;
  if (r.closeTime >= m.closeTime) m.reason = r.reason;
  if (r.closeTime > m.closeTime) m.closeTime = r.closeTime;
  if (r.mae > m.mae) m.mae = r.mae;
  if (r.mfe > m.mfe) m.mfe = r.mfe;
  if (!m.tag && r.tag) m.tag = r.tag;
  if (!m.note && r.note) m.note = r.note;
}

// Wins, losses and the profit factor of a list of trades.
function tally(list) {
  let wins = 0;
  let losses = 0;
  let grossProfit = 0;
  let grossLoss = 0;
  let sum = 0;
  for (const p of list) {
    sum += p.profit;
    if (p.profit > 0) {
      wins++;
      grossProfit += p.profit;
    } else if (p.profit < 0) {
      losses++;
      grossLoss -= p.profit;
    }
  }
  const profitFactor = grossLoss > 0 ? grossProfit / grossLoss : wins ? Infinity : 0;
  return { wins, losses, grossProfit, grossLoss, sum, profitFactor };
}

// A plain copy for a save: fields without a value are left out and numbers
// that are not finite become null.
function plainValue(v) {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (Array.isArray(v)) return v.map(plainValue);
  if (v && typeof v === "object") {
    const out = {};
    for (const [k, x] of Object.entries(v)) if (x !== undefined && x !== null) out[k] = plainValue(x);
    return out;
  }
  return v;
}

function isPoint(p) {
  return Array.isArray(p) && p.length >= 2 && Number.isFinite(p[0]) && Number.isFinite(p[1]);
}

// The fields of the records, as a save may hold them, and the kind each takes.
const TEXT_FIELDS = new Set(["symbol", "reason", "comment", "note", "tag", "run", "type"]);
const FLAG_FIELDS = new Set(["spot", "isolated", "after", "reduceOnly"]);
const POSITION_FIELDS = Object.keys(rebuilt(() => new Position("", 1, 0, 0, 0))).concat(["entryFee", "stopWidened", "widenedBy", "swapDay"]);
const ORDER_FIELDS = Object.keys(rebuilt(() => new PendingOrder("", PENDING.BUY_LIMIT, 0, 0)));

// A hand change of the level history or the queue: only its levels.
function savedChange(c) {
  if (!c || typeof c !== "object") return 0;
  const out = {};
  for (const k of ["sl", "tp", "trail", "be"]) if (typeof c[k] === "number" && Number.isFinite(c[k])) out[k] = c[k];
  return out;
}

function savedRows(field, v) {
  if (!Array.isArray(v)) return undefined;
  const rows = v.filter((r) => Array.isArray(r) && Number.isFinite(r[0]));
  if (field === "charges") return rows.filter((r) => Number.isFinite(r[1])).map((r) => [r[0], r[1]]);
  if (field === "replay") return rows.map((r) => [r[0], savedChange(r[1])]);
  // level history: full rows of 11 values, short rows of 5
  return rows
    .filter((r) => r.length === 11 || r.length === 5)
    .map((r) => (r.length === 11 ? r.slice(0, 10).map((x) => (Number.isFinite(x) ? x : 0)).concat([r[10] === 0 ? 0 : savedChange(r[10])]) : r.map((x) => (Number.isFinite(x) ? x : 0))));
}

function takeFields(into, saved, fields) {
  for (const f of fields) {
    if (!Object.prototype.hasOwnProperty.call(saved, f)) continue;
    const v = saved[f];
    if (v === undefined || v === null) continue;
    if (TEXT_FIELDS.has(f)) {
      if (typeof v === "string") into[f] = v;
    } else if (FLAG_FIELDS.has(f)) into[f] = v === true;
    else if (f === "hist" || f === "replay" || f === "charges") into[f] = savedRows(f, v);
    else if (typeof v === "number" && Number.isFinite(v)) into[f] = v;
  }
  return into;
}

function restoredPosition(saved) {
  return takeFields(rebuilt(() => new Position("", 1, 0, 0, 0)), saved, POSITION_FIELDS);
}

function restoredOrder(saved) {
  const o = takeFields(rebuilt(() => new PendingOrder("", PENDING.BUY_LIMIT, 0, 0)), saved, ORDER_FIELDS);
  // an order of another kind would never trigger
  return Object.values(PENDING).includes(o.type) ? o : null;
}

const DOLLARS = ["USD", "USDT", "USDC"];
const NO_DELTA = Object.freeze({ balance: 0, floating: 0, equity: 0, margin: 0 });
const NONE = Object.freeze([]);

// ---------------------------------------------------------------------------

export class Account {
  constructor(inst, opts = {}) {
    this.inst = inst;
    this.startBalance = 10000;
    this.leverage = 100;
    this.defaultSpreadPoints = 0;
    this.stopOutLevel = 20;
    this.commissionPerLot = 0;
    this.swapLong = 0;
    this.swapShort = 0;
    this.currency = "";
    this.feeMaker = NaN;
    this.feeTaker = NaN;
    this.marginMode = "cross";
    this.maintenanceRate = 0.004;

    this.crossRate = 0;
    this.coinRate = 0;
    this.staleCross = false;
    this.staleCoin = false;
    this.refuseUnconverted = false;
    this.locked = "";
    this.funding = [];
    this.watch = null;
    this.closeWatch = null;
    this.lowWatch = false;
    this.seenBars = null;
    this.seenSides = null;
    this.fillAtOpen = null;
    this.history = true;
    this.run = newRunMark();
    this.usedTicks = false;

    this.bid = 0;
    this.ask = 0;
    this.time = 0;

    this._kinds = null;
    this._kindsInst = null;
    this._kindsCurrency = null;
    // The minute being stepped: `_stepT` answers it, null between steps. Kept
    // as a flag and a number so that setting it every minute makes no new
    // number object.
    this._stepping = false;
    this._stepAt = 0;
    this._pathBid = [];
    this._pathAsk = [];
    this._stepFrom = 0;
    this._cIx = [];
    this._cIxList = null;
    this._cIxLen = 0;
    this._cIxInOrder = true;
    this._cCols = null;
    this._laterMemo = { list: null, len: 0, at: NaN, stepping: false, from: 0, rows: NONE };
    this._deltaMemo = null;
    this._deltaKey = new Array(18).fill(undefined);
    this._deltaNow = new Array(18).fill(undefined);
    this._deltaSums = new Float64Array(4);
    this._levelSums = new Float64Array(2);
    this._levelStart = new Float64Array(6);
    this._levelKey = new Array(17).fill(undefined);
    this._levelNow = new Array(17).fill(undefined);
    this._levelMemo = null;
    this._figure = new Float64Array(2);
    this._summed = false;

    this.configure(opts);
    this.reset();
  }

  // -- settings -------------------------------------------------------------

  configure(opts) {
    const o = opts && typeof opts === "object" ? opts : {};
    // sums kept for a moment were worked out under the old settings
    this._deltaMemo = null;
    this._levelMemo = null;
    this.startBalance = takeSetting(o.balance, this.startBalance, (v) => v > 0, 10000);
    this.leverage = takeSetting(o.leverage, this.leverage, (v) => v >= 1, 100);
    this.defaultSpreadPoints = takeSetting(o.spread, this.defaultSpreadPoints, (v) => v >= 0, 0);
    this.stopOutLevel = takeSetting(o.stopOut, this.stopOutLevel, (v) => v >= 0 && v <= 100, 20);
    this.commissionPerLot = takeSetting(o.commission, this.commissionPerLot, (v) => v >= 0, 0);
    this.swapLong = takeSetting(o.swapLong, this.swapLong, () => true, 0);
    this.swapShort = takeSetting(o.swapShort, this.swapShort, () => true, 0);

    if (given(o.currency) && typeof o.currency === "string") {
      const c = o.currency.toUpperCase();
      if (c === "" || /^[A-Z]{2,10}$/.test(c)) this.currency = c;
    }
    // A spot pair is kept in its quote money: no coin account, and no other
    // currency unless the pair is quoted in dollars.
    const k = this._k();
    if (k.spot && this.currency && (COIN_ACCOUNTS.includes(this.currency) || !k.quotedInDollars)) this.currency = "";

    const perp = k.perp;
    const fee = (v) => v >= 0 && v <= 0.1;
    this.feeMaker = takeSetting(o.feeMaker, this.feeMaker, fee, perp ? 0.0002 : 0.001);
    this.feeTaker = takeSetting(o.feeTaker, this.feeTaker, fee, perp ? 0.0005 : 0.001);
    if (o.marginMode === "cross" || o.marginMode === "isolated") this.marginMode = o.marginMode;
    this.maintenanceRate = takeSetting(o.maintenanceRate, this.maintenanceRate, (v) => v >= 0 && v < 1, 0.004);
  }

  reset() {
    this.assets = { [this.settleAsset]: this.startBalance };
    this.open = [];
    this.pending = [];
    this.closed = [];
    this.equityCurve = [];
    this.peakEquity = this.startBalance;
    this.maxDrawdown = 0;
    this.maxDrawdownAbs = 0;
    this.worstDrawdown = 0;
    this._lowPeak = this.startBalance;
    this.seenLow = Infinity;
    this.seenHigh = -Infinity;
    this.seenBars = null;
    this.seenSides = null;
    this._lastSample = 0;
    this.reached = 0;
    this.replayed = false;
    this._editedAt = null;
    this._lastSpread = 0;
    this._lastFunding = undefined;
    this.locked = "";
  }

  setFunding(list) {
    const kept = [];
    if (Array.isArray(list)) {
      for (const s of list) {
        if (!Array.isArray(s) || s.length < 2) continue;
        const t = Number(s[0]);
        const r = Number(s[1]);
        // a stamp that is not a number would turn every balance it touches into NaN
        if (Number.isFinite(t) && Number.isFinite(r)) kept.push([t, r]);
      }
    }
    kept.sort((a, b) => a[0] - b[0]);
    this.funding = kept;
    return kept.length;
  }

  // -- kinds of market and money ---------------------------------------------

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

  // -- conversions ------------------------------------------------------------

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

  // -- margin, sizes and fees ---------------------------------------------------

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

  // -- what open trades are worth --------------------------------------------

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

  // The floating sum, written into `_figure` (see `_levelInto`), with
  // `_openValue` written out in the same order of operations.
  _floatingInto(bid, ask, k) {
    const convBuy = this._toAccountAt(bid, k);
    const convSell = this._toAccountAt(ask, k);
    const crypto = k.crypto;
    const contract = this.inst.contract;
    const point = this.inst.point;
    const open = this.open;
    const stepping = this._stepping;
    const stepAt = this._stepAt;
    let sum = 0;
    for (let i = 0; i < open.length; i++) {
      const p = open[i];
      if (stepping ? this._asideIn(p, stepAt) : p.openTime > this.time) continue;
      const buy = p.side > 0;
      const exit = buy ? bid : ask;
      const conv = buy ? convBuy : convSell;
      const units = p.lots * contract;
      const gross = (exit - p.open) * p.side * point * units * conv;
      const swap = this.swapAt(p);
      sum += crypto ? gross + swap - units * (exit * point) * this.exitRateOf(p) * conv : gross + swap - p.commission;
    }
    this._figure[1] = sum;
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

  marginAt(bid = this.bid) {
    let sum = 0;
    for (const p of this.open) {
      if (this.opensLater(p)) continue;
      sum += p.isolated ? p.margin : this.marginFor(p.lots, bid);
    }
    return sum;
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
  // order of `_floatingInto`), and the margin per lot and conversions used.
  _levelOpen(bid, ask, k = this._k()) {
    let eq = (this.assets[k.settleAsset] || 0) + (k.spot ? this.holdingsAt(bid, k) : 0);
    let m = 0;
    const perLot = this.marginFor(1, bid, k); // margin grows with the size
    const convBuy = this._toAccountAt(bid, k);
    const convSell = this._toAccountAt(ask, k);
    const crypto = k.crypto;
    const contract = this.inst.contract;
    const point = this.inst.point;
    const open = this.open;
    const stepping = this._stepping;
    const stepAt = this._stepAt;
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

  // Everything the cross level's sums over the later rows read, into `key`:
  // `_thenDelta` keeps it beside the level it summed, and `_levelMemoFits`
  // checks the inputs of the moment against it, both through this writer.
  _levelKeyInto(key, eq, m, from, bid, ask, perLot, convBuy, convSell, crypto) {
    const c = this.closed;
    key[0] = eq;
    key[1] = m;
    key[2] = from;
    key[3] = c;
    key[4] = c.length;
    key[5] = this._stepFrom;
    key[6] = this.time;
    key[7] = this._stepping;
    key[8] = bid;
    key[9] = ask;
    key[10] = perLot;
    key[11] = convBuy;
    key[12] = convSell;
    key[13] = crypto;
    key[14] = this.inst;
    key[15] = this._cCols;
    key[16] = this.feeTaker;
    return key;
  }

  // Whether the level kept by the last sums of `_thenDelta` is the one of
  // these inputs.
  _levelMemoFits(eq, m, from, bid, ask, perLot, convBuy, convSell, crypto) {
    if (this._levelMemo === null) return false;
    const now = this._levelKeyInto(this._levelNow, eq, m, from, bid, ask, perLot, convBuy, convSell, crypto);
    const key = this._levelKey;
    for (let k = 0; k < now.length; k++) if (!Object.is(key[k], now[k])) return false;
    return true;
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
    } else {
      // the rows still to open at the moment, read from the columns
      const c = this.closed;
      const cols = this._cCols;
      const closeTimes = cols.closeTime;
      const openTimes = cols.openTime;
      const fees = cols.fee;
      const paids = cols.paid;
      const flagsOf = cols.flags;
      const stepFrom = this._stepFrom;
      const count = c.length;
      for (let k = from; k < count; k++) {
        const flags = flagsOf[k];
        if (!(closeTimes[k] > at || (stepping && k < stepFrom && flags & 2)) || flags & 1) continue;
        const openTime = openTimes[k];
        if (openTime > at || (stepping && openTime === at && flags & 4)) {
          eq -= paids[k];
          eq += fees[k];
          continue;
        }
        sums[0] = eq;
        this._levelRowInto(sums, c[k], at, stepping, bid, ask, perLot, convBuy, convSell, crypto);
        eq = sums[0];
      }
      sums[0] = eq;
    }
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

  marginLevelAt(bid = this.bid, ask = this.ask) {
    return this._crossLevel(bid, ask);
  }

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

  // -- the shown moment ----------------------------------------------------------
  // The account keeps one timeline up to `reached`; `time` is the moment it
  // shows. While the two are the same nothing lies later and the figures of
  // the moment are the plain ones. Looking back, two kinds of record are not
  // yet what they became: open positions that open after the moment, and
  // closed rows that close after it. The figures "as then" take the first
  // out and count the second as still open at the quote of the moment.
  //
  // During a step the moment is the minute being walked: the positions set
  // aside as not yet existing in it open later, and a row closed by hand at
  // exactly that minute lies later too, since such closes were made after the
  // minute had been walked.

  get _stepT() {
    return this._stepping ? this._stepAt : null;
  }

  opensLater(p) {
    if (this._stepping) return this._asideIn(p, this._stepAt);
    return p.openTime > this.time;
  }

  // Whether a position is set aside in the minute being stepped.
  _asideIn(p, stepT) {
    const w = p[WALK];
    return w.t === stepT && w.aside;
  }

  // Whether a position is set aside as not yet open in the minute being
  // stepped; without a position, the list of those set aside.
  _unborn(p) {
    if (p) return this._stepping && this.opensLater(p);
    return !this._stepping ? [] : this.open.filter((q) => this.opensLater(q));
  }

  // Indices into `closed` in order of close time, a row going after the rows
  // that closed at the same time. Kept as rows are appended and rebuilt when
  // the list is replaced or shrinks, so a lookup never sorts the closed trades.
  _closedIndex() {
    const c = this.closed;
    if (this._cIxList !== c || this._cIxLen > c.length) {
      this._cIx = [];
      this._cIxList = c;
      this._cIxLen = 0;
      this._cIxInOrder = true;
    }
    const ix = this._cIx;
    for (let i = this._cIxLen; i < c.length; i++) {
      const t = c[i].closeTime;
      if (ix.length === 0 || c[ix[ix.length - 1]].closeTime <= t) {
        ix.push(i);
        continue;
      }
      // `closed` itself is no longer in order of close time
      this._cIxInOrder = false;
      let lo = 0;
      let hi = ix.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (c[ix[mid]].closeTime <= t) lo = mid + 1;
        else hi = mid;
      }
      ix.splice(lo, 0, i);
    }
    this._cIxLen = c.length;
    return ix;
  }

  // The closed rows that lie later than a moment, in their order in `closed`.
  _closedAfter(at = this.time, stepping = this._stepping) {
    const c = this.closed;
    // a minute walked for the first time has nothing after it
    if (c.length === 0 || (stepping && !this.replayed)) return NONE;
    const ix = this._closedIndex();
    const newest = c[ix[ix.length - 1]].closeTime;
    if (newest < at || (newest === at && !stepping)) return NONE;
    // the figures of one moment ask several times running
    const memo = this._laterMemo;
    if (memo.list === c && memo.len === c.length && memo.at === at && memo.stepping === stepping && memo.from === this._stepFrom) return memo.rows;
    let lo = 0;
    let hi = ix.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (c[ix[mid]].closeTime < at) lo = mid + 1;
      else hi = mid;
    }
    const found = [];
    for (let k = lo; k < ix.length; k++) {
      const i = ix[k];
      if (this._isLater(c[i], i, at, stepping)) found.push(i);
    }
    found.sort((x, y) => x - y);
    const rows = found.length ? found.map((i) => c[i]) : NONE;
    Object.assign(memo, { list: c, len: c.length, at, stepping, from: this._stepFrom, rows });
    return rows;
  }

  // Where the closed rows later than a moment begin when `closed` is in order
  // of close time (they are then the rows from there on that pass the test of
  // `_closedAfter`, in the same order): the first of them, -1 when there are
  // none, -2 when the list is out of order and `_closedAfter` must pick them.
  _laterFrom(at, stepping) {
    const c = this.closed;
    if (c.length === 0 || (stepping && !this.replayed)) return -1;
    this._closedIndex();
    if (!this._cIxInOrder) return -2;
    const closeTimes = this._closedColumns().closeTime;
    const n = c.length;
    const newest = closeTimes[n - 1];
    if (newest < at || (newest === at && !stepping)) return -1;
    let lo = 0;
    let hi = n;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (closeTimes[mid] < at) lo = mid + 1;
      else hi = mid;
    }
    while (lo < n && !this._isLater(c[lo], lo, at, stepping)) lo++;
    return lo < n ? lo : -1;
  }

  // What the sums looking back read of each closed row, in plain number
  // columns by position in `closed` (a closed row is not changed once it is
  // in the list): close and open times, the entry fee, the profit plus that
  // fee, and flags (1 spot, 2 closed by hand or in part, 4 not filled as the
  // first thing of its minute). Kept as rows are appended, like the index.
  _closedColumns() {
    const c = this.closed;
    let cols = this._cCols;
    if (!cols || cols.list !== c || cols.len > c.length) {
      const size = Math.max(64, c.length);
      cols = this._cCols = {
        list: c,
        len: 0,
        closeTime: new Float64Array(size),
        openTime: new Float64Array(size),
        fee: new Float64Array(size),
        paid: new Float64Array(size),
        flags: new Uint8Array(size),
      };
    }
    if (cols.len === c.length) return cols;
    if (cols.closeTime.length < c.length) {
      const size = Math.max(c.length, cols.closeTime.length * 2);
      for (const name of ["closeTime", "openTime", "fee", "paid", "flags"]) {
        const grown = new cols[name].constructor(size);
        grown.set(cols[name]);
        cols[name] = grown;
      }
    }
    for (let i = cols.len; i < c.length; i++) {
      const r = c[i];
      const fee = this._entryFeeOf(r);
      cols.closeTime[i] = r.closeTime;
      cols.openTime[i] = r.openTime;
      cols.fee[i] = fee;
      cols.paid[i] = r.profit + fee;
      cols.flags[i] = (r.spot ? 1 : 0) | (r.reason === "manual" || r.reason === "partial" ? 2 : 0) | (r.after !== false ? 4 : 0);
    }
    cols.len = c.length;
    return cols;
  }

  // Whether a closed row at or after the moment (by close time) lies later than it.
  _isLater(r, i, at, stepping) {
    // rows closed during this very walk are not later than it
    return r.closeTime > at || (stepping && i < this._stepFrom && (r.reason === "manual" || r.reason === "partial"));
  }

  // A closed row that had not opened yet by the moment.
  _rowUnborn(r, at, stepping) {
    return r.openTime > at || (stepping && r.openTime === at && r.after !== false);
  }

  _entryFeeOf(r) {
    return given(r.entryFee) ? r.entryFee : r.commission / 2;
  }

  // The corrections that turn the figures of the timeline's end into those of
  // the shown moment, at a quote: sums for the balance, floating profit,
  // equity and margin.
  _thenDelta(bid = this.bid, ask = this.ask) {
    let d = NO_DELTA;
    const fresh = () => (d === NO_DELTA ? (d = { balance: 0, floating: 0, equity: 0, margin: 0 }) : d);
    const contract = this.inst.contract;
    for (const p of this.open) {
      if (!this.opensLater(p)) continue;
      fresh();
      d.balance += p.commission;
      d.equity += p.commission;
      if (p.spot) d.balance += p.lots * contract * this.toPrice(p.open);
    }
    const c = this.closed;
    const at = this.time;
    const stepping = this._stepping;
    // in the usual case the later rows are read in place, without a list
    const from = this._laterFrom(at, stepping);
    if (from === -1) return d;
    const later = from === -2 ? this._closedAfter(at, stepping) : NONE;
    if (from === -2 && later.length === 0) return d;
    fresh();
    const crypto = this._k().crypto;
    const convBuy = this._toAccountAt(bid);
    const convSell = this._toAccountAt(ask);
    const perLot = this.marginFor(1, bid); // margin grows with the size
    // The figures of one moment ask several times running: the same start,
    // rows and everything the sums below read give the same sums. The key is
    // kept in one array, written over when it changes.
    const key = this._deltaKey;
    const now = this._deltaNow;
    now[0] = d.balance;
    now[1] = d.equity;
    now[2] = later;
    now[3] = c;
    now[4] = c.length;
    now[5] = this._stepFrom;
    now[6] = from;
    now[7] = at;
    now[8] = stepping;
    now[9] = bid;
    now[10] = ask;
    now[11] = crypto;
    now[12] = convBuy;
    now[13] = convSell;
    now[14] = perLot;
    now[15] = contract;
    now[16] = this.inst;
    now[17] = this.feeTaker;
    let same = this._deltaMemo !== null;
    for (let k = 0; same && k < now.length; k++) same = Object.is(key[k], now[k]);
    if (same) return this._deltaMemo;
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
      this._laterColumnsInto(sums, from, at, stepping, bid, ask, convBuy, convSell, crypto, perLot, level, open[3], open[4], open[5], k.crypto);
      this._levelMemo = level[1] > 0 ? (level[0] / level[1]) * 100 : Infinity;
      // (the pass leaves `open` as it was)
      this._levelKeyInto(this._levelKey, open[0], open[1], from, bid, ask, open[3], open[4], open[5], k.crypto);
    }
    d.balance = sums[0];
    d.floating = sums[1];
    d.equity = sums[2];
    d.margin = sums[3];
    for (let k = 0; k < now.length; k++) key[k] = now[k];
    this._deltaMemo = d;
    return d;
  }

  // The sums of `_thenDelta` over the rows of `closed` from `from` on that
  // lie later, read from the columns. The rows still to open at the moment
  // (most of them) are summed here, in locals; the others one by one.
  _laterColumnsInto(sums, from, at, stepping, bid, ask, convBuy, convSell, crypto, perLot, level, lPerLot, lConvBuy, lConvSell, lCrypto) {
    const c = this.closed;
    const cols = this._cCols;
    const closeTimes = cols.closeTime;
    const openTimes = cols.openTime;
    const fees = cols.fee;
    const paids = cols.paid;
    const flagsOf = cols.flags;
    const stepFrom = this._stepFrom;
    const count = c.length;
    let balance = sums[0];
    let equity = sums[2];
    let eq = level[0];
    for (let k = from; k < count; k++) {
      const flags = flagsOf[k];
      if (!(closeTimes[k] > at || (stepping && k < stepFrom && flags & 2))) continue;
      const openTime = openTimes[k];
      const unborn = openTime > at || (stepping && openTime === at && flags & 4);
      if (!(flags & 1) && unborn) {
        const paid = paids[k];
        const fee = fees[k];
        balance -= paid;
        equity -= paid;
        eq -= paid;
        balance += fee;
        equity += fee;
        eq += fee;
        continue;
      }
      sums[0] = balance;
      sums[2] = equity;
      this._laterRowInto(sums, c[k], at, stepping, bid, ask, convBuy, convSell, crypto, perLot);
      balance = sums[0];
      equity = sums[2];
      // (the level leaves spot rows out)
      if (!(flags & 1)) {
        level[0] = eq;
        this._levelRowInto(level, c[k], at, stepping, bid, ask, lPerLot, lConvBuy, lConvSell, lCrypto);
        eq = level[0];
      }
    }
    sums[0] = balance;
    sums[2] = equity;
    level[0] = eq;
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

  // The closed rows that lie later than the shown moment, in their order.
  closedLater() {
    return this._closedAfter();
  }

  get balanceNow() {
    return this.balance + this._thenDelta().balance;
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

  heldNow(asset) {
    const name = String(asset).toUpperCase();
    let v = this.held(name);
    if (name === this._k().coin) {
      for (const p of this.open) if (p.spot && this.opensLater(p)) v -= p.lots * this.inst.contract;
    }
    return v > 1e-12 ? v : 0;
  }

  // The cash a spot buy may spend at the moment: every spot money event after
  // the moment is undone, then they are replayed in time order (at equal
  // times the smaller amount first) and the least cash reached is the answer,
  // so a purchase made looking back never spends money the rest of the
  // recorded timeline needs.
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
    events.sort((x, y) => x[0] - y[0] || x[1] - y[1]);
    let least = cash;
    for (const e of events) {
      cash += e[1];
      if (cash < least) least = cash;
    }
    return least;
  }

  // The levels a position had at a moment, from its level history, when it
  // was walked past that moment; else null. `at` is the moment the history
  // can answer for (never before the entry or the oldest kept row), `i` the
  // index of the newest row not after it.
  _stateAt(p, moment) {
    const h = p.hist;
    if (!h || h.length === 0 || !given(p.walkedTo)) return null;
    let at = Math.max(moment, p.openTime, h[0][0]);
    if (given(p.histFrom)) at = Math.max(at, p.histFrom);
    if (!(p.walkedTo > at)) return null;
    let lo = 0;
    let hi = h.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (h[mid][0] <= at) lo = mid + 1;
      else hi = mid;
    }
    const i = lo - 1;
    const r = h[i];
    let full = null;
    for (let j = i; j >= 0 && !full; j--) if (h[j].length === 11) full = h[j];
    const state =
      r.length === 11
        ? { sl: r[1], tp: r[2], trail: r[3], best: r[4], mae: r[5], mfe: r[6], risk: r[7], stopWidened: r[8], widenedBy: r[9] }
        : {
            sl: r[1],
            best: r[2],
            mae: r[3],
            mfe: r[4],
            tp: full ? full[2] : p.tp,
            trail: full ? full[3] : p.trail,
            risk: full ? full[7] : p.risk,
            stopWidened: full ? full[8] : p.stopWidened || 0,
            widenedBy: full ? full[9] : p.widenedBy || 0,
          };
    return { at, i, state };
  }

  // The stop, target and trail in force at the shown moment.
  levelsNow(p) {
    const s = this._stateAt(p, this.time);
    let { sl, tp, trail } = s ? s.state : p;
    const q = p.replay;
    if (q) {
      for (const [at, ch] of q) {
        if (at > this.time) break;
        if (given(ch.be)) {
          if (!(sl > 0 && p.side * (sl - ch.be) >= 0)) sl = ch.be;
        }
        if (given(ch.sl)) sl = ch.sl > 0 ? ch.sl : 0;
        if (given(ch.tp)) tp = ch.tp > 0 ? ch.tp : 0;
        if (given(ch.trail)) trail = ch.trail > 0 ? ch.trail : 0;
      }
    }
    return { sl, tp, trail };
  }

  // Brings a position back to a moment before it is changed or closed. A
  // position walked past the moment takes back the levels it had then; its
  // walk after the moment is forgotten (the step walks it again), the hand
  // changes made in that walk go back on its queue at their times, and swap
  // and funding after the moment are to be charged again. Then the queued
  // hand changes dated up to the moment are applied.
  _rewind(p, moment) {
    const s = this._stateAt(p, moment);
    if (s) {
      Object.assign(p, s.state);
      const cut = p.hist.splice(s.i + 1);
      const hand = [];
      for (const r of cut) if (r.length === 11 && r[10] !== 0) hand.push([r[0], r[10]]);
      if (hand.length) p.replay = hand.concat(p.replay || []);
      if (p.charges && p.charges.length && p.charges[p.charges.length - 1][0] > s.at) {
        p.charges = p.charges.filter((c) => c[0] <= s.at);
        p.swap = p.charges.reduce((sum, c) => sum + c[1], 0);
      }
      if (given(p.fundedTo) && p.fundedTo > s.at) p.fundedTo = s.at;
      const day = rolloverDay(s.at);
      if (given(p.rollDay) && p.rollDay > day) {
        p.rollDay = day;
        p.swapDay = day;
      }
      p.walkedTo = s.at;
    }
    this._replayTo(p, moment, true);
  }

  // Applies the queued hand changes dated before the time (or at it).
  _replayTo(p, time, inclusive) {
    const q = p.replay;
    if (!q) return;
    while (q.length && (inclusive ? q[0][0] <= time : q[0][0] < time)) {
      const [at, ch] = q.shift();
      this._setLevels(p, ch, at);
    }
  }

  // -- level history --------------------------------------------------------------

  // A full row: at the fill and at every change of levels; `change` is 0, or
  // the hand change that made it.
  _mark(p, time, change = 0) {
    if (!this.history) return;
    if (!p.hist) p.hist = [];
    p.hist.push([time, p.sl, p.tp, p.trail, p.best, p.mae, p.mfe, p.risk, p.stopWidened || 0, p.widenedBy || 0, change]);
  }

  // A short row after a walked minute, only when the stop, best price or
  // excursions moved.
  _note(p, time) {
    if (!this.history) return;
    const h = p.hist;
    if (!h || h.length === 0) {
      this._mark(p, time, 0);
      return;
    }
    const last = h[h.length - 1];
    const full = last.length === 11;
    if (last[1] === p.sl && last[full ? 4 : 2] === p.best && last[full ? 5 : 3] === p.mae && last[full ? 6 : 4] === p.mfe) return;
    h.push([time, p.sl, p.best, p.mae, p.mfe]);
    if (h.length > HIST_CAP) this._trimHistory(p);
  }

  _trimHistory(p) {
    const h = p.hist;
    const isHand = (r) => r.length === 11 && r[10] !== 0;
    let walking = 0;
    for (const r of h) if (!isHand(r)) walking++;
    if (walking <= HIST_CAP) return;
    let drop = walking - HIST_KEEP;
    const kept = [];
    let lastFull = null;
    let firstKept = true;
    for (const r of h) {
      if (isHand(r)) {
        kept.push(r);
        lastFull = r;
        continue;
      }
      if (drop > 0) {
        drop--;
        if (r.length === 11) lastFull = r;
        continue;
      }
      if (firstKept) {
        firstKept = false;
        let row;
        if (r.length === 11) row = r.slice(0, 10).concat([0]);
        else {
          const f = lastFull || [0, p.sl, p.tp, p.trail, p.best, 0, 0, p.risk, p.stopWidened || 0, p.widenedBy || 0, 0];
          row = [r[0], r[1], f[2], f[3], r[2], r[3], r[4], f[7], f[8], f[9], 0];
        }
        kept.push(row);
        p.histFrom = r[0];
        continue;
      }
      kept.push(r);
    }
    p.hist = kept;
  }

  // -- opening ------------------------------------------------------------------------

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
    this.pending.push(o);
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
    return order;
  }

  cancelOrder(order) {
    const i = this.pending.indexOf(order);
    if (i >= 0) this.pending.splice(i, 1);
  }

  // -- changing -----------------------------------------------------------------------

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

  // The level rule: every change of stop, target or trail, by hand or from
  // the queue, goes through here and is written into the level history.
  _setLevels(p, change, time) {
    let sl = change.sl;
    if (given(change.be)) {
      const be = change.be;
      // a break-even that finds the stop already there changes nothing
      if (!(p.sl > 0 && p.side * (p.sl - be) >= 0)) sl = be;
    }
    if (given(sl)) {
      const s = sl > 0 ? sl : 0;
      if (s > 0 && !p.risk) p.risk = Math.abs(p.open - s);
      if (s > 0 && p.sl > 0) {
        const lossNew = p.side * (p.open - s);
        const lossOld = p.side * (p.open - p.sl);
        if (lossNew > 0 && lossNew > lossOld) {
          p.stopWidened = (p.stopWidened || 0) + 1;
          p.widenedBy = (p.widenedBy || 0) + lossNew - Math.max(0, lossOld);
        }
      }
      p.sl = s;
    }
    if (given(change.tp)) p.tp = change.tp > 0 ? change.tp : 0;
    if (given(change.trail)) {
      const tr = change.trail > 0 ? change.trail : 0;
      if (tr > 0 && tr !== p.trail) p.best = p.open;
      p.trail = tr;
    }
    this._mark(p, time, { ...change });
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

  // -- closing --------------------------------------------------------------------------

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

  // -- statistics and the saved form ---------------------------------------------------

  // The closed rows merged per ticket: the pieces of a partial close carry
  // their parent's ticket and count as one trade with it. A merged entry is
  // a copy (the rows in `closed` stay as they are) and moves to the end, so
  // the list is in the order of each ticket's last close.
  closedPositions() {
    const merged = new Map();
    const copies = new Set();
    for (const r of this.closed) {
      const key = r.ticket ? r.ticket : Symbol("no ticket");
      let m = merged.get(key);
      if (!m) {
        merged.set(key, r);
        continue;
      }
      if (!copies.has(m)) {
        m = Object.assign(Object.create(Object.getPrototypeOf(m)), m);
        copies.add(m);
      }
      mergeRow(m, r);
      merged.delete(key);
      merged.set(key, m);
    }
    return [...merged.values()];
  }

  byTag() {
    const groups = new Map();
    for (const p of this.closedPositions()) {
      const tag = p.tag ? p.tag : "—";
      if (!groups.has(tag)) groups.set(tag, []);
      groups.get(tag).push(p);
    }
    const rows = [];
    for (const [tag, list] of groups) {
      const s = tally(list);
      rows.push({ tag, trades: list.length, winRate: (s.wins / list.length) * 100, net: s.sum, expectancy: s.sum / list.length, profitFactor: s.profitFactor });
    }
    return rows.sort((x, y) => y.net - x.net);
  }

  stats() {
    const list = this.closedPositions();
    const n = list.length;
    const s = tally(list);
    const mean = (xs) => (xs.length ? xs.reduce((a, b) => a + b, 0) / xs.length : 0);
    const meanOrNull = (xs) => (xs.length ? mean(xs) : null);
    const wins = list.filter((p) => p.profit > 0);
    const losses = list.filter((p) => p.profit < 0);
    const risked = list.filter((p) => p.risk > 0);
    const reached = list.filter((p) => p.mfe > 0);
    const byReason = {};
    let bestRun = 0;
    let worstRun = 0;
    let run = 0; // winners running (> 0) or losers running (< 0)
    for (const p of list) {
      byReason[p.reason] = (byReason[p.reason] || 0) + 1;
      if (p.profit > 0) run = run > 0 ? run + 1 : 1;
      else if (p.profit < 0) run = run < 0 ? run - 1 : -1;
      if (run > bestRun) bestRun = run;
      if (-run > worstRun) worstRun = -run;
    }
    const longs = list.filter((p) => p.side > 0);
    const shorts = list.filter((p) => p.side < 0);
    const net = this._k().spot ? s.sum : this.balance - this.startBalance;
    const avgWin = s.wins ? s.grossProfit / s.wins : 0;
    const avgLoss = s.losses ? s.grossLoss / s.losses : 0;
    return {
      maeAvg: mean(list.map((p) => p.mae)),
      mfeAvg: mean(list.map((p) => p.mfe)),
      maeOfWins: mean(wins.map((p) => p.mae)),
      mfeOfLosses: mean(losses.map((p) => p.mfe)),
      maeR: meanOrNull(risked.map((p) => p.mae / p.risk)),
      mfeR: meanOrNull(risked.map((p) => p.mfe / p.risk)),
      capture: meanOrNull(reached.map((p) => Math.max(0, ((p.close - p.open) * p.side) / p.mfe) * 100)),
      byTag: this.byTag(),
      trades: n,
      wins: s.wins,
      losses: s.losses,
      winRate: n ? (s.wins / n) * 100 : 0,
      net,
      netPct: (net / this.startBalance) * 100,
      grossProfit: s.grossProfit,
      grossLoss: s.grossLoss,
      profitFactor: s.profitFactor,
      expectancy: n ? s.sum / n : 0,
      avgWin,
      avgLoss,
      payoff: s.wins && s.losses ? avgWin / avgLoss : 0,
      best: n ? Math.max(...list.map((p) => p.profit)) : 0,
      worst: n ? Math.min(...list.map((p) => p.profit)) : 0,
      bestRun,
      worstRun,
      longs: longs.length,
      longWins: longs.filter((p) => p.profit > 0).length,
      shorts: shorts.length,
      shortWins: shorts.filter((p) => p.profit > 0).length,
      avgHoldMinutes: mean(list.map((p) => (p.closeTime - p.openTime) / 60)),
      commission: list.reduce((a, p) => a + p.commission, 0),
      swap: list.reduce((a, p) => a + p.swap, 0),
      maxDrawdown: this.maxDrawdown * 100,
      maxDrawdownAbs: this.maxDrawdownAbs,
      byReason,
    };
  }

  // The account as one plain record of JSON values.
  serialise() {
    return {
      version: 1,
      engine: 2,
      symbol: this.inst.symbol,
      money: this.moneyName,
      time: this.time,
      settings: {
        balance: this.startBalance,
        leverage: this.leverage,
        spread: this.defaultSpreadPoints,
        stopOut: this.stopOutLevel,
        commission: this.commissionPerLot,
        swapLong: this.swapLong,
        swapShort: this.swapShort,
        currency: this.currency,
        marginMode: this.marginMode,
        maintenanceRate: this.maintenanceRate,
        feeMaker: this.feeMaker,
        feeTaker: this.feeTaker,
      },
      balance: plainValue(this.balance),
      assets: plainValue(this.assets),
      peakEquity: plainValue(this.peakEquity),
      maxDrawdown: plainValue(this.maxDrawdown),
      maxDrawdownAbs: plainValue(this.maxDrawdownAbs),
      reached: this.reached,
      editedAt: this._editedAt,
      open: this.open.map(plainValue),
      pending: this.pending.map(plainValue),
      closed: this.closed.map(plainValue),
      equityCurve: plainValue(this.equityCurve),
      nextTicket: nextTicket,
    };
  }

  // Empty when trading a save is allowed; else the sentence that forbids it:
  // a spot crypto market saved before it lost its leverage.
  lockedReason(saved) {
    const engine = Number(saved && saved.engine) || 1;
    if (engine >= 2 || !this._k().spot) return "";
    return SAID.leverage;
  }

  // Puts a saved account back. Only the fields a record has are taken from
  // the save, each as the kind of value it holds (a tag or a note as text),
  // so no other key of a save reaches the account.
  restore(saved) {
    if (!saved || typeof saved !== "object" || Array.isArray(saved)) return refusal(SAID.unreadable);
    if (saved.symbol && saved.symbol !== this.inst.symbol) return refusal(SAID.otherMarket);
    this.run = newRunMark();
    this.configure(saved.settings && typeof saved.settings === "object" ? saved.settings : {});
    this.reset();
    this.locked = this.lockedReason(saved);

    const num = (v, fallback) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
    if (saved.assets && typeof saved.assets === "object") {
      for (const [asset, amount] of Object.entries(saved.assets)) {
        if (asset !== "__proto__" && typeof amount === "number" && Number.isFinite(amount)) this.assets[asset] = amount;
      }
    }
    this.balance = num(saved.balance, this.startBalance);
    this.peakEquity = num(saved.peakEquity, this.startBalance);
    this.maxDrawdown = num(saved.maxDrawdown, 0);
    this.maxDrawdownAbs = num(saved.maxDrawdownAbs, 0);
    this.reached = num(saved.reached, 0);
    this._editedAt = num(saved.editedAt, null);
    this.equityCurve = Array.isArray(saved.equityCurve) ? saved.equityCurve.filter(isPoint).map((p) => [p[0], p[1]]) : [];

    const savedAt = num(saved.time, this.reached);
    const list = (v) => (Array.isArray(v) ? v.filter((r) => r && typeof r === "object") : []);
    for (const r of list(saved.open)) {
      const p = restoredPosition(r);
      if (!given(p.fundedTo)) p.fundedTo = savedAt;
      if (!p.hist || p.hist.length === 0) {
        p.hist = undefined;
        this._mark(p, Math.max(given(p.walkedTo) ? p.walkedTo : -Infinity, p.openTime, savedAt), 0);
      }
      this.open.push(p);
    }
    for (const r of list(saved.pending)) {
      const o = restoredOrder(r);
      if (o) this.pending.push(o);
    }
    for (const r of list(saved.closed)) this.closed.push(restoredPosition(r));

    let top = 0;
    for (const r of [...this.open, ...this.pending, ...this.closed]) if (r.ticket > top) top = r.ticket;
    nextTicket = Math.max(nextTicket, num(saved.nextTicket, 1), top + 1);
    return this;
  }

  // -- quotes and the minute step -----------------------------------------------------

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

    if (this.watch && prevBid > 0) this.watch(this, prevBid, prevAsk, t);
    this._chargeSwap(t);
    this._chargeFunding(t, prevBid);
    this._expire(t);
    for (const p of this.open) if (p.replay && p.replay.length) this._replayTo(p, t, false);

    // The path through the minute: its ticks, or open, low, high, close for a
    // rising minute and open, high, low, close for a falling one.
    const useTicks = !!(ticks && ticks.length);
    const pb = this._pathBid;
    const pa = this._pathAsk;
    let n;
    if (useTicks) {
      n = ticks.length;
      for (let i = 0; i < n; i++) {
        pb[i] = ticks[i].bid;
        pa[i] = ticks[i].ask;
      }
    } else {
      n = 4;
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
    }
    if (pb.length !== n) pb.length = n;
    if (pa.length !== n) pa.length = n;
    this.usedTicks = useTicks;

    // Who lives in this minute: positions opening later, or opened at this
    // minute's shown moment, are set aside; positions already walked through
    // it are skipped.
    this._stepAt = t;
    this._stepping = true;
    this._stepFrom = this.closed.length;
    for (const p of this.open) {
      const w = p[WALK];
      w.t = t;
      w.met = false;
      w.walked = false;
      w.fillIdx = -1;
      w.aside = p.openTime > t || (p.openTime === t && p.after !== false);
      w.skip = !w.aside && given(p.walkedTo) && p.walkedTo >= t;
      w.existed = p.openTime < t || (p.openTime === t && p.after === false);
    }

    let event = null;
    let crossWalked = false;
    const edited = this._editedAt !== null && this._editedAt <= t;
    try {
      for (let i = 0; i < n; i++) {
        const b = pb[i];
        const a = pa[i];
        this.bid = b;
        this.ask = a;
        if (this.pending.length && !this._trigger(t, i, useTicks) && event === null) event = SAID.pendingMoney;
        for (let j = 0; j < this.open.length; ) {
          const p = this.open[j];
          const w = p[WALK];
          if (!w.aside && !w.skip) {
            if (!p.isolated && !p.spot) crossWalked = true;
            if (this._walkPosition(p, w, i, useTicks, n)) event = "liquidated";
          }
          if (this.open[j] === p) j++;
        }
        // The stop-out test sums the open positions at this quote; the watch
        // is handed the equity that sum gives, when the test worked it out
        // and closed nothing.
        let equity;
        if (crossWalked || edited) {
          this._summed = false;
          if (this._stopOut(i, useTicks, spread)) event = "margin call";
          else if (this._summed && this.watch) equity = this.balance + this._figure[1] + 0;
        }
        if (this.watch) this.watch(this, b, a, t, equity);
        if (this.lowWatch) this._lowWatch(bar, i, b, a, prevBid, prevAsk, replayed, useTicks);
      }
      for (const p of this.open) {
        const w = p[WALK];
        if (w.walked) {
          p.walkedTo = t;
          this._note(p, t);
        }
      }
    } finally {
      this._stepping = false;
    }

    this.bid = bar.c;
    this.ask = bar.c + (useTicks ? ticks[n - 1].ask - ticks[n - 1].bid : spread);

    if (!replayed) this._keepDrawdown(t);
    return event;
  }

  // The account's own peak and drawdown after a minute walked the first
  // time, and a point of the equity curve every 15 minutes.
  _keepDrawdown(t) {
    const eq = this.equity;
    if (eq > this.peakEquity) this.peakEquity = eq;
    const fall = this.peakEquity - eq;
    if (fall > this.maxDrawdownAbs) this.maxDrawdownAbs = fall;
    if (this.peakEquity > 0 && fall / this.peakEquity > this.maxDrawdown) this.maxDrawdown = fall / this.peakEquity;
    if (t - this._lastSample >= 900) this._sample(t);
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
    for (let j = 0; j < this.pending.length; ) {
      const o = this.pending[j];
      if (o.expiry > 0 && o.expiry <= t) this.pending.splice(j, 1);
      else j++;
    }
  }

  // -- swap and funding -----------------------------------------------------------------

  _charge(p, time, amount) {
    if (!p.charges) p.charges = [];
    if (p.charges.length === 0 && p.swap !== 0) p.charges.push([p.openTime, p.swap]);
    p.swap += amount;
    if (amount !== 0) p.charges.push([time, amount]);
  }

  _chargeSwap(t) {
    if (!this.swapLong && !this.swapShort) return;
    const day = rolloverDay(t);
    for (const p of this.open) {
      if (p.spot || p.openTime > t) continue;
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
  }

  // Funding of a perpetual: every stamp a position lived through costs longs
  // and pays shorts when the rate is positive.
  _chargeFunding(t, prevBid) {
    const f = this.funding;
    if (!this._k().perp || f.length === 0) {
      this._lastFunding = t;
      return;
    }
    for (const p of this.open) {
      if (p.openTime > t) continue;
      let from = p.fundedTo;
      if (!given(from)) from = Math.max(p.openTime, given(this._lastFunding) ? this._lastFunding : -Infinity);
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

  // -- equity curve ----------------------------------------------------------------------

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
