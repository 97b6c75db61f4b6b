// The page's simulated broker: one account per opened market, stepped one
// minute bar at a time by the replay and by the backtest walk.
//
// The account imports nothing outside its folder and does no input or
// output. The instrument record, the quotes (bars and ticks), the currency
// rates and the funding stamps are handed to it, so a replay and a backtest
// run exactly the same rules, and every rule is a plain function of the
// account and the quotes it is given.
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
//
// This module is the account's one public face: `Account` with its state,
// settings and reset, and the records and calendar its callers use. The rules
// stand by concern in the modules of sim/, each written as the body of a
// class that is never made; their methods are put on `Account.prototype`
// when this module loads, so every call among them is a plain method call on
// the account, as if they were written here:
//   sim/money.js     kinds of market and money, conversions, fees, swap and funding
//   sim/worth.js     what the open trades are worth at a quote
//   sim/moment.js    the shown moment: which open positions lie later
//   sim/columns.js   the closed trades by close time, in number columns
//   sim/margin.js    margin, sizes, the cross margin level
//   sim/lookback.js  the looking-back sums and their memos, the shown figures
//   sim/stopout.js   the cross stop-out and the isolated liquidation price
//   sim/levels.js    the level rule, the level history, rewinding a position
//   sim/orders.js    opening, pending orders, changing and closing by hand
//   sim/step.js      the minute step with its fills and the equity curve
//   sim/watches.js   the fall watch, the drawdown and their proven boxes
//   sim/stats.js     the statistics of the closed trades
//   sim/saved.js     the saved form and putting it back
// Below them stand sim/basics.js (the refusals), sim/records.js (the records
// and the ticket counter) and sim/calendar.js (the swap calendar).

import { NONE, given } from "./sim/basics.js";
import { newRunMark } from "./sim/records.js";
import { COIN_ACCOUNTS, MoneyPart } from "./sim/money.js";
import { WorthPart } from "./sim/worth.js";
import { MomentPart } from "./sim/moment.js";
import { ColumnsPart } from "./sim/columns.js";
import { MarginPart } from "./sim/margin.js";
import { LookbackPart, sumsKey } from "./sim/lookback.js";
import { StopOutPart } from "./sim/stopout.js";
import { LevelsPart } from "./sim/levels.js";
import { OrdersPart } from "./sim/orders.js";
import { StepPart } from "./sim/step.js";
import { WatchPart } from "./sim/watches.js";
import { StatsPart } from "./sim/stats.js";
import { SavedPart } from "./sim/saved.js";

export { SIDE, PENDING, HIST_CAP, HIST_KEEP, resetTickets, ticketCounter, setTicketCounter, Position, PendingOrder } from "./sim/records.js";
export { ROLL_NIGHTS, rolloverDay, nightsHeld } from "./sim/calendar.js";
export { ACCOUNT_CURRENCIES, COIN_ACCOUNTS, COIN_QUOTES } from "./sim/money.js";
export { typicalSpread } from "./sim/step.js";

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
    // The fall watch: null, or {from, peak, worst, worstPct}, the equity's
    // peak and deepest fall at every quote from the moment `from` on (see
    // sim/watches.js). Unlike a `watch` it leaves the step its short ways.
    this.fall = null;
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
    this._fromMemo = { list: null, len: 0, at: NaN, stepping: false, stepFrom: 0, from: -1 };
    this._deltaMemo = null;
    this._deltaKey = sumsKey();
    this._deltaNow = sumsKey();
    this._deltaSums = new Float64Array(4);
    this._levelSums = new Float64Array(2);
    this._levelStart = new Float64Array(6);
    this._levelKey = sumsKey();
    this._levelNow = sumsKey();
    this._levelMemo = null;
    this._figure = new Float64Array(2);
    this._summed = false;
    // What the minute step keeps between minutes (see sim/step.js and
    // sim/stopout.js): counters moved on by every change of the open set and
    // of the pending orders, the kept set-ups keyed by them, and the switch
    // of the short ways (off, the step and the sums looking back work
    // everything out in full, as the tests compare).
    this._openVer = 0;
    this._pendVer = 0;
    this._fast = true;
    this._deferred = 0;
    this._range = new Float64Array(4);
    this._eqBox = new Float64Array(3);
    this._band = { ok: false, ver: -1, list: null, len: 0, history: true, maxOpen: -Infinity, walked: -Infinity, cross: false, bGe: -Infinity, bGt: -Infinity, bLe: Infinity, bLt: Infinity, aGe: -Infinity, aGt: -Infinity, aLe: Infinity, aLt: Infinity };
    this._pathN = 0;
    this._worth = { ver: -1, money: -1, drawn: 0, list: null, len: 0, from: NaN, until: -Infinity, ok: false, asset: "", unit: 0, crypto: false, e0: 0, kb: 0, ka: 0, mLots: 0, mAbs: 0, mag: 0, wb: 0, wa: 0, tol: 0 };
    this._swapKept = { list: null, len: 0, ver: -1, day: NaN, until: -Infinity, long: 0, short: 0 };
    this._expiryKept = { list: null, len: 0, ver: -1, first: Infinity };
    this._triggerKept = { list: null, len: 0, ver: -1, next: -Infinity, buyLimit: -Infinity, sellLimit: Infinity, buyStop: Infinity, sellStop: -Infinity };
    this._line = { t: NaN, ver: -1, money: -1, drawn: 0, list: null, len: 0, closedLen: -1, ahead: false, until: -Infinity, unit: 0, crypto: false, ok: false, asset: "", e0: 0, kb: 0, ka: 0, mLots: 0, mAbs: 0, p0: 0, p1: 0, mag: 0, wb: 0, wa: 0, tol: 0 };
    // The money the lines were drawn in (see sim/watches.js), and the boxes of
    // quotes last proven clear of the stop-out line, of the fall watch and
    // of the drawdown.
    this._moneyVer = 0;
    this._asideSeen = false;
    this._fallSeen = { ok: false, fall: null, ver: -1, money: -1, bal: NaN, bid: NaN, ask: NaN, peak: NaN, worst: NaN, pct: NaN };
    this._money = { cross: NaN, coin: NaN, inst: null, currency: "", rate: NaN, leverage: NaN };
    this._lineSafe = { drawn: -1, bal: NaN, floor: NaN, hits: 0, misses: 0, wait: 1, bLo: 0, bHi: 0, aLo: 0, aHi: 0 };
    this._fallSafe = { drawn: -1, bal: NaN, peak: NaN, worst: NaN, rel: NaN, hits: 0, misses: 0, wait: 1, bLo: 0, bHi: 0, aLo: 0, aHi: 0 };
    this._drawSafe = { drawn: -1, bal: NaN, peak: NaN, worst: NaN, rel: NaN, hits: 0, misses: 0, wait: 1, bLo: 0, bHi: 0, aLo: 0, aHi: 0 };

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
    // the deepenings of the drawdown, known from `_drawMarksFrom` on
    this._drawMarks = [];
    this._drawMarksFrom = 0;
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
    this._lastFunding = -Infinity;
    this.locked = "";
    this._openVer++;
    this._pendVer++;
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
}

// Puts the methods, getters and setters of each part on the account, as they
// stand in the part (not enumerable). A name written twice is a mistake.
function install(target, parts) {
  for (const part of parts) {
    const described = Object.getOwnPropertyDescriptors(part.prototype);
    for (const name of Reflect.ownKeys(described)) {
      if (name === "constructor") continue;
      if (Object.prototype.hasOwnProperty.call(target, name)) throw new Error(`Account: ${String(name)} is written twice`);
      Object.defineProperty(target, name, described[name]);
    }
  }
}

install(Account.prototype, [MoneyPart, WorthPart, MomentPart, ColumnsPart, MarginPart, LookbackPart, StopOutPart, LevelsPart, OrdersPart, StepPart, WatchPart, StatsPart, SavedPart]);
