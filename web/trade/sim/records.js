// The records an account holds: open and closed positions (`Position`) and
// pending orders (`PendingOrder`), the sides and order kinds, the ticket
// counter the whole page shares, the mark of a run, and the per-minute
// walking state a position carries out of its saved fields.

export const SIDE = Object.freeze({ BUY: 1, SELL: -1 });

export const PENDING = Object.freeze({
  BUY_LIMIT: "buy limit",
  SELL_LIMIT: "sell limit",
  BUY_STOP: "buy stop",
  SELL_STOP: "sell stop",
});

// Level history of a position: at most HIST_CAP rows of walking before the
// oldest are dropped down to HIST_KEEP.
export const HIST_CAP = 4000;
export const HIST_KEEP = 3000;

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

// Moves the counter on to `n` when it stands below it (a save put back).
export function raiseTicketCounter(n) {
  nextTicket = Math.max(nextTicket, n);
}

export function rebuilt(make) {
  drawing = false;
  try {
    return make();
  } finally {
    drawing = true;
  }
}

export function newRunMark() {
  return Math.random().toString(36).slice(2, 10).padEnd(8, "0");
}

// ---------------------------------------------------------------------------
// Records

// Per-minute walking state of a position, kept out of its enumerable fields so
// it never reaches a saved account.
export const WALK = Symbol("walk");

function walkState() {
  return { t: NaN, aside: false, skip: false, existed: false, met: false, walked: false, fillIdx: -1, startStop: 0, done: -1, at: -1, mae0: 0, mfe0: 0 };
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
    // the run mark of the account it was placed on, as a position keeps one
    this.run = undefined;
  }

  get side() {
    return this.type === PENDING.BUY_LIMIT || this.type === PENDING.BUY_STOP ? 1 : -1;
  }

  get isBuy() {
    return this.side > 0;
  }
}
