// The saved form of the simulated account: the account as one plain record
// of JSON values, and putting such a record back with only the fields a
// record has, each as the kind of value it holds. Its methods are installed
// on `Account` (see sim.js).

import { SAID, given, refusal } from "./basics.js";
import { PENDING, PendingOrder, Position, newRunMark, raiseTicketCounter, rebuilt, ticketCounter } from "./records.js";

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

export class SavedPart {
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
      // each deepening of the drawdown with its minute, for looking back
      drawdownMarks: plainValue(this._drawMarks),
      reached: this.reached,
      editedAt: this._editedAt,
      open: this.open.map(plainValue),
      pending: this.savedOrders(),
      closed: this.closed.map(plainValue),
      equityCurve: plainValue(this.equityCurve),
      nextTicket: ticketCounter(),
    };
  }

  // The waiting orders in their saved form, as `serialise` keeps them.
  savedOrders() {
    return this.pending.map(plainValue);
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
    // a save made before it kept the deepenings tells the drawdown then only
    // from its own moment on
    if (Array.isArray(saved.drawdownMarks)) {
      this._drawMarks = saved.drawdownMarks.filter(isPoint).map((p) => [p[0], p[1]]);
      this._drawMarksFrom = 0;
    } else this._drawMarksFrom = this.reached;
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
    raiseTicketCounter(Math.max(num(saved.nextTicket, 1), top + 1));
    return this;
  }
}
