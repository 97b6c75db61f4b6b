// Backtests and robustness tests: a strategy's signals walked bar by bar
// through a fresh simulated account, with the statistics of the journal, and
// on top of that the grid optimisation with its plateau check, the walk
// forward, the run on shuffled history and the market conditions of trades.
//
// This module does no DOM work. A single walk or backtest runs to its end in
// one go; only the loops of many runs (optimise, walkForward, nullControl)
// wait for their progress callbacks between runs, so the page can redraw and
// stop them there. A walk borrows the page's ticket counter (tickets of every
// run start at 1) and always puts it back.
//
// Signals, as the walk reads them: lists `entries`, `closes` and `exits`; a
// series is one value for every bar or an array with one value per bar; a
// series is on at a bar when its value there is present, not 0 and not NaN
// (true counts as on, false as off), and a number read at a bar is null when
// absent or NaN.

import { Account, typicalSpread, ticketCounter, setTicketCounter, rolloverDay } from "./sim.js";
import { summarise, risk, distribution } from "./journal.js";

export { toRows, rowOf } from "./data.js";

export const BACKTEST_SAID = Object.freeze({
  windows: "not enough bars to walk forward in that many windows",
  size: "That size is smaller than the smallest this market trades.",
});

export const DEFAULTS = Object.freeze({
  balance: 10000,
  leverage: 100,
  lots: 0.1,
  sizing: "fixed",
  riskPct: 1,
  spread: 0,
  commission: 0,
  swapLong: 0,
  swapShort: 0,
  maxOpen: 1,
  reverse: true,
});

// Account settings handed on as they are, when given.
const PASSED = ["currency", "feeMaker", "feeTaker", "marginMode", "maintenanceRate", "stopOut"];

// ---- Reading signals --------------------------------------------------------

function valueAt(s, i) {
  return typeof s === "object" && s !== null ? s[i] : s;
}

function isOn(s, i) {
  const v = valueAt(s, i);
  if (typeof v === "number") return v !== 0 && v === v;
  return v === true;
}

function numberAt(s, i) {
  const v = valueAt(s, i);
  return typeof v === "number" && v === v ? v : null;
}

function listOf(v) {
  return Array.isArray(v) ? v.filter((r) => r && typeof r === "object") : [];
}

// ---- The walk ---------------------------------------------------------------

// What the entries and exits of the plan carry from their rule at bar i.
function levelsAt(rule, i) {
  if (!rule) return { loss: null, profit: null, stop: null, limit: null, trail: null };
  return {
    loss: numberAt(rule.loss, i),
    profit: numberAt(rule.profit, i),
    stop: numberAt(rule.stop, i),
    limit: numberAt(rule.limit, i),
    trail: numberAt(rule.trail, i),
  };
}

// Levels set straight onto an open position, later ones winning.
function setExit(p, x) {
  if (x.stop !== null) p.sl = x.stop;
  if (x.limit !== null) p.tp = x.limit;
  if (x.loss !== null) p.sl = p.open - p.side * x.loss;
  if (x.profit !== null) p.tp = p.open + p.side * x.profit;
  if (x.trail !== null) p.trail = x.trail;
  if (!p.risk && p.sl > 0) p.risk = Math.abs(p.open - p.sl);
}

function closeWhere(acc, keep, reason) {
  for (const p of acc.open.slice()) if (keep(p)) acc.closePosition(p, null, reason);
}

// walk(signals, rows, instrument, options): the account's closed trades and
// what happened to the entries, stepping every row as one step of the account.
export function walk(signals, rows, instrument, options = {}) {
  const o = { ...DEFAULTS, ...(options || {}) };
  const sig = signals && typeof signals === "object" ? signals : {};
  const entries = listOf(sig.entries).map((e) => ({ id: e.id === undefined || e.id === null ? "" : String(e.id), when: e.when, dir: e.dir, qty: e.qty }));
  const closes = listOf(sig.closes).map((c) => ({ id: c.id === undefined || c.id === null ? "*" : String(c.id), when: c.when, dir: c.dir }));
  const exits = listOf(sig.exits);
  const list = Array.isArray(rows) ? rows : [];
  const n = list.length;

  // The walk gives every bar its own spread, also a bar of a market whose
  // bars carry none: the account takes the bar's spread as it is.
  const inst = instrument && instrument.has_spread ? { ...instrument, has_spread: false } : instrument;
  const base = typicalSpread(instrument);
  const extra = Number(o.spread) || 0;
  const settings = {
    balance: o.balance,
    leverage: o.leverage,
    spread: Math.max(0, base + extra),
    commission: o.commission,
    swapLong: o.swapLong,
    swapShort: o.swapShort,
  };
  for (const k of PASSED) if (o[k] !== undefined && o[k] !== null) settings[k] = o[k];

  const saved = ticketCounter();
  setTicketCounter(1);
  try {
    const acc = new Account(inst, settings);
    acc.history = false;
    if (o.funding) acc.setFunding(o.funding);
    const rates = Array.isArray(o.rates) ? o.rates.filter((r) => r && Number.isFinite(r.t) && Number.isFinite(r.rate)) : [];
    let rateAt = 0;
    if (rates.length) acc.crossRate = rates[0].rate;

    // The drawdown watch, at the quote before each bar and at every quote.
    const fallFrom = Number.isFinite(o.fallFrom) ? o.fallFrom : null;
    let peak = fallFrom === null ? acc.balance : -Infinity;
    let worstFall = 0;
    let worstFallPct = 0;
    acc.watch = (a, bid, ask, t) => {
      if (fallFrom !== null && t < fallFrom) return;
      const eq = a.open.length === 0 ? a.balance : a.equityAt(bid, ask);
      if (eq > peak) peak = eq;
      const fall = peak - eq;
      if (fall > worstFall) worstFall = fall;
      if (peak > 0 && (fall / peak) * 100 > worstFallPct) worstFallPct = (fall / peak) * 100;
    };

    const maxOpen = Math.max(1, Number(o.maxOpen) || 1);
    const sizing = o.sizing;
    let blocked = 0;
    let unsized = 0;
    const refused = {};
    const bar = { t: 0, o: 0, h: 0, l: 0, c: 0, sp: 0, v: 0 };
    let plan = null;
    let spread = 0;

    for (let i = 0; i < n; i++) {
      const r = list[i];
      spread = Math.max(0, (r.sp > 0 ? r.sp : base) + extra);
      if (rates.length) {
        while (rateAt + 1 < rates.length && rates[rateAt + 1].t <= r.t) rateAt++;
        if (rates[rateAt].t <= r.t) acc.crossRate = rates[rateAt].rate;
      }

      if (plan) {
        acc.time = r.t;
        acc.bid = r.o;
        acc.ask = r.o + spread;
        acc.fillAtOpen = r.t;
        for (const c of plan.closes) {
          if (c.id !== "*") closeWhere(acc, (p) => p.comment === c.id, "signal");
          else if (c.dir === 0) closeWhere(acc, () => true, "signal");
          else closeWhere(acc, (p) => p.side === c.dir, "signal");
        }
        for (const e of plan.entries) {
          const side = e.side;
          if (o.reverse) closeWhere(acc, (p) => p.side === -side, "reverse");
          let mine = 0;
          for (const p of acc.open) if (p.side === side) mine++;
          if (mine >= maxOpen) continue;
          const x = e.levels;
          const stopDistance = x.loss !== null && x.loss > 0 ? x.loss : 0;
          const fill = side > 0 ? acc.ask : acc.bid;
          const priced = x.stop !== null && x.stop > 0 && (side > 0 ? x.stop < fill : x.stop > fill) ? Math.abs(fill - x.stop) : 0;
          const distance = priced > 0 ? priced : stopDistance;
          let size;
          if (sizing === "risk" && distance > 0) size = acc.lotsForRisk(o.riskPct, distance);
          else if (sizing === "script" && e.qty !== null && e.qty > 0) size = e.qty;
          else size = o.lots;
          if (!(size > 0)) {
            refused[BACKTEST_SAID.size] = (refused[BACKTEST_SAID.size] || 0) + 1;
            continue;
          }
          const p = acc.market(side, size, stopDistance, x.profit !== null && x.profit > 0 ? x.profit : 0, x.trail !== null && x.trail > 0 ? x.trail : 0);
          if (!p) {
            blocked++;
            continue;
          }
          if (p.error) {
            const why = p.why || p.error;
            refused[why] = (refused[why] || 0) + 1;
            continue;
          }
          p.comment = e.id;
          if (x.stop !== null) p.sl = x.stop;
          if (x.limit !== null) p.tp = x.limit;
          if (!p.risk && p.sl > 0) p.risk = Math.abs(p.open - p.sl);
          if (sizing === "risk" && !(distance > 0)) unsized++;
        }
        for (const x of plan.exits) {
          for (const p of acc.open) if (x.from === "*" || x.from === p.comment) setExit(p, x.levels);
        }
        acc.fillAtOpen = null;
        plan = null;
      }

      bar.t = r.t;
      bar.o = r.o;
      bar.h = r.h;
      bar.l = r.l;
      bar.c = r.c;
      bar.sp = spread;
      bar.v = r.v;
      acc.step(bar);

      plan = planAt(entries, closes, exits, i);
    }

    // A plan left after the last bar is dropped; what is open closes.
    if (acc.open.length) {
      const last = list[n - 1];
      for (const p of acc.open.slice()) {
        const at = n ? (p.side > 0 ? last.c : last.c + spread) : p.open;
        acc.closePosition(p, at, "end of test", n ? last.t : acc.time);
      }
    }
    return {
      trades: acc.closed,
      balance: acc.balance,
      blocked,
      refused,
      unsized,
      worstFall,
      worstFallPct,
      from: n ? list[0].t : 0,
      to: n ? list[n - 1].t : 0,
      bars: n,
    };
  } finally {
    setTicketCounter(saved);
  }
}

// The plan read from the signals at bar i, or null when nothing is on.
function planAt(entries, closes, exits, i) {
  let pc = null;
  let pe = null;
  let px = null;
  for (const c of closes) {
    if (!isOn(c.when, i)) continue;
    const d = numberAt(c.dir, i);
    (pc || (pc = [])).push({ id: c.id, dir: d === null ? 0 : Math.sign(d) });
  }
  for (const e of entries) {
    if (!isOn(e.when, i)) continue;
    let rule = null;
    for (const x of exits) {
      if ((x.from === e.id || x.from === "*") && (x.when === undefined || x.when === null || isOn(x.when, i))) {
        rule = x;
        break;
      }
    }
    const d = numberAt(e.dir, i);
    (pe || (pe = [])).push({ id: e.id, side: d !== null && d > 0 ? 1 : -1, qty: numberAt(e.qty, i), levels: levelsAt(rule, i) });
  }
  for (const x of exits) {
    if (isOn(x.when, i)) (px || (px = [])).push({ from: x.from, levels: levelsAt(x, i) });
  }
  if (!pc && !pe && !px) return null;
  return { closes: pc || [], entries: pe || [], exits: px || [] };
}

// ---- Statistics ---------------------------------------------------------------

// The equity after each trade in the given order, from the balance.
export function curveOf(trades, balance = 10000) {
  const list = Array.isArray(trades) ? trades : [];
  const out = [{ t: list.length ? list[0].openTime : 0, equity: balance }];
  let equity = balance;
  for (const p of list) {
    equity += Number.isFinite(p.profit) ? p.profit : 0;
    out.push({ t: p.closeTime, equity });
  }
  return out;
}

// The journal's summary and risk figures of the trades, with the drawdown
// the larger of the closed-trade one and the watched fall.
function statsOf(trades, balance, fall, fallPct) {
  const s = { ...summarise(trades, balance), ...risk(trades, balance) };
  s.maxDrawdown = Math.max(s.maxDrawdown || 0, fall || 0);
  s.maxDrawdownPct = Math.max(s.maxDrawdownPct || 0, fallPct || 0);
  const net = s.net || 0;
  s.recovery = s.maxDrawdown > 0 ? net / s.maxDrawdown : net > 0 ? Infinity : 0;
  return s;
}

function balanceOf(options) {
  const b = options && Number(options.balance);
  return b > 0 ? b : DEFAULTS.balance;
}

// backtest(strategy, params, rows, instrument, options): the walk of the
// strategy's signals with its statistics, equity curve and distribution.
export function backtest(strategy, params, rows, instrument, options = {}) {
  const signals = strategy.build(rows, params, { point: instrument ? instrument.point : undefined });
  const run = walk(signals, rows, instrument, options);
  const balance = balanceOf(options);
  return {
    ...run,
    stats: statsOf(run.trades, balance, run.worstFall, run.worstFallPct),
    curve: curveOf(run.trades, balance),
    distribution: distribution(run.trades),
    params: { ...params },
  };
}
