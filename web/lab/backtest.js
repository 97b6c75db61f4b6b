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

import { Account, typicalSpread, ticketCounter, setTicketCounter, rolloverDay } from "../trade/sim.js";
import { summarise, risk, distribution } from "../journal/journal.js";
import { columnsOf, rowsOf, sliceOf, isColumns, fromArrays, hasRows, dropRows, FIELDS } from "./columns.js";

export { toRows, rowOf } from "../core/data.js";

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
  const bars = columnsOf(rows);
  const n = bars.length;
  const T = bars.t;
  const O = bars.o;
  const H = bars.h;
  const Lo = bars.l;
  const C = bars.c;
  const SP = bars.sp;
  const V = bars.v;
  const marks = marksOf(entries, closes, exits, n);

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

    // The drawdown, watched by the account at the quote before each bar and
    // at every quote (from `fallFrom` on, when given).
    const fallFrom = Number.isFinite(o.fallFrom) ? o.fallFrom : null;
    const fall = { from: fallFrom === null ? -Infinity : fallFrom, peak: fallFrom === null ? acc.balance : -Infinity, worst: 0, worstPct: 0 };
    acc.fall = fall;

    const maxOpen = Math.max(1, Number(o.maxOpen) || 1);
    const sizing = o.sizing;
    let blocked = 0;
    let unsized = 0;
    const refused = {};
    const bar = { t: 0, o: 0, h: 0, l: 0, c: 0, sp: 0, v: 0 };
    let plan = null;
    let spread = 0;

    const rated = rates.length > 0;
    for (let i = 0; i < n; i++) {
      const t = T[i];
      const sp = SP[i];
      spread = Math.max(0, (sp > 0 ? sp : base) + extra);
      if (rated) {
        while (rateAt + 1 < rates.length && rates[rateAt + 1].t <= t) rateAt++;
        if (rates[rateAt].t <= t) acc.crossRate = rates[rateAt].rate;
      }

      if (plan) {
        const open = O[i];
        acc.time = t;
        acc.bid = open;
        acc.ask = open + spread;
        acc.fillAtOpen = t;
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
          acc.levelsChanged();
          if (sizing === "risk" && !(distance > 0)) unsized++;
        }
        if (plan.exits.length) {
          for (const x of plan.exits) {
            for (const p of acc.open) if (x.from === "*" || x.from === p.comment) setExit(p, x.levels);
          }
          acc.levelsChanged();
        }
        acc.fillAtOpen = null;
        plan = null;
      }

      bar.t = t;
      bar.o = O[i];
      bar.h = H[i];
      bar.l = Lo[i];
      bar.c = C[i];
      bar.sp = spread;
      bar.v = V[i];
      acc.step(bar);

      if (marks[i] !== 0) plan = planAt(entries, closes, exits, i);
    }

    // A plan left after the last bar is dropped; what is open closes.
    if (acc.open.length) {
      const lastClose = n ? C[n - 1] : 0;
      for (const p of acc.open.slice()) {
        const at = n ? (p.side > 0 ? lastClose : lastClose + spread) : p.open;
        acc.closePosition(p, at, "end of test", n ? T[n - 1] : acc.time);
      }
    }
    return {
      trades: acc.closed,
      balance: acc.balance,
      blocked,
      refused,
      unsized,
      worstFall: fall.worst,
      worstFallPct: fall.worstPct,
      from: n ? T[0] : 0,
      to: n ? T[n - 1] : 0,
      bars: n,
    };
  } finally {
    setTicketCounter(saved);
  }
}

// The bars at which some series of the signals is on (the only bars where
// a plan can be read), worked out once per walk.
function marksOf(entries, closes, exits, n) {
  const marks = new Uint8Array(n);
  const mark = (s) => {
    if (typeof s === "object" && s !== null) {
      for (let i = 0; i < n; i++) {
        if (marks[i] !== 0) continue;
        const v = s[i];
        if (typeof v === "number" ? v !== 0 && v === v : v === true) marks[i] = 1;
      }
    } else if (n && isOn(s, 0)) marks.fill(1);
  };
  for (const c of closes) mark(c.when);
  for (const e of entries) mark(e.when);
  for (const x of exits) mark(x.when);
  return marks;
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

// The signals of builds already made over one history, each with the
// settings its build read: a cell whose values of those settings are the
// same gets the same signals without building again, so a grid builds its
// series once per distinct set of the settings they depend on. A build that
// lists the settings, or writes to them, is kept for nothing but its own cell.
// What is kept is held to about MEMO_VALUES values of series, the builds
// used longest ago let go first.
const MEMO_VALUES = 4e6;

// The values a build's signals hold in series.
function seriesValues(signals) {
  let n = 0;
  const add = (v) => {
    if (typeof v === "object" && v !== null && typeof v.length === "number") n += v.length;
  };
  for (const list of [signals && signals.entries, signals && signals.closes, signals && signals.exits]) {
    if (!Array.isArray(list)) continue;
    for (const r of list) {
      if (!r || typeof r !== "object") continue;
      for (const k of ["when", "dir", "qty", "loss", "profit", "stop", "limit", "trail"]) add(r[k]);
    }
  }
  return n;
}

export class SignalMemo {
  constructor(budget = MEMO_VALUES) {
    this.kept = [];
    this.budget = budget;
    this.held = 0;
  }

  _keep(entry) {
    this.kept.push(entry);
    this.held += entry.size;
    while (this.kept.length > 1 && this.held > this.budget) this.held -= this.kept.shift().size;
  }

  signals(strategy, params, bars, instrument) {
    const p = params && typeof params === "object" ? params : null;
    if (p) {
      for (const k of this.kept) {
        let same = true;
        for (let j = 0; j < k.keys.length; j++) {
          if (!Object.is(p[k.keys[j]], k.values[j]) || (k.keys[j] in p) !== k.has[j]) {
            same = false;
            break;
          }
        }
        if (same) {
          // the last used stays longest
          const at = this.kept.indexOf(k);
          if (at !== this.kept.length - 1) {
            this.kept.splice(at, 1);
            this.kept.push(k);
          }
          return k.signals;
        }
      }
    }
    if (!p) return buildOf(strategy, params, bars, instrument);
    const read = new Set();
    let whole = false;
    const watched = new Proxy(p, {
      get(target, key, receiver) {
        if (typeof key === "string") read.add(key);
        else whole = true;
        return Reflect.get(target, key, receiver);
      },
      has(target, key) {
        if (typeof key === "string") read.add(key);
        else whole = true;
        return Reflect.has(target, key);
      },
      ownKeys(target) {
        whole = true;
        return Reflect.ownKeys(target);
      },
      getOwnPropertyDescriptor(target, key) {
        whole = true;
        return Reflect.getOwnPropertyDescriptor(target, key);
      },
      set(target, key, value, receiver) {
        whole = true;
        return Reflect.set(target, key, value, receiver);
      },
      defineProperty(target, key, d) {
        whole = true;
        return Reflect.defineProperty(target, key, d);
      },
      deleteProperty(target, key) {
        whole = true;
        return Reflect.deleteProperty(target, key);
      },
      getPrototypeOf(target) {
        whole = true;
        return Reflect.getPrototypeOf(target);
      },
    });
    const signals = buildOf(strategy, watched, bars, instrument);
    if (!whole) {
      const keys = [...read];
      this._keep({ keys, values: keys.map((k) => p[k]), has: keys.map((k) => k in p), signals, size: seriesValues(signals) });
    }
    return signals;
  }
}

function buildOf(strategy, params, bars, instrument) {
  return strategy.build(rowsOf(bars), params, { point: instrument ? instrument.point : undefined });
}

// backtest(strategy, params, rows, instrument, options): the walk of the
// strategy's signals with its statistics, equity curve and distribution.
// The bars are rows of t, o, h, l, c, sp, v or the lab's columns; a memo
// (see SignalMemo) is kept over one set of bars.
export function backtest(strategy, params, rows, instrument, options = {}, memo = null) {
  const signals = memo ? memo.signals(strategy, params, rows, instrument) : buildOf(strategy, params, rows, instrument);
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

// ---- Robustness tests -----------------------------------------------------------

// The scores a run can be ranked by, read off its statistics (or an
// optimisation row, which carries the same names).
export const SCORES = Object.freeze({
  expectancy: Object.freeze({ label: "Expectancy per trade", value: (s) => finite(s && s.expectancy, 0) }),
  profitFactor: Object.freeze({ label: "Profit factor", value: (s) => (s && typeof s.profitFactor === "number" && !Number.isNaN(s.profitFactor) ? Math.min(s.profitFactor, 10) : 0) }),
  sharpe: Object.freeze({ label: "Sharpe", value: (s) => finite(s && s.sharpe, -99) }),
  net: Object.freeze({ label: "Net profit", value: (s) => finite(s && s.net, 0) }),
  recovery: Object.freeze({
    label: "Recovery factor",
    value: (s) => (s && s.recovery === Infinity ? 999 : finite(s && s.recovery, 0)),
  }),
});

// The most grid cells run, and the most values of one setting.
export const CAP = 3000;

function finite(v, fallback) {
  return typeof v === "number" && Number.isFinite(v) ? v : fallback;
}

function scoreKey(key) {
  return Object.hasOwn(SCORES, key) ? key : "recovery";
}

// The values of one swept setting, or null when the sweep gives none.
function valuesOf(sweep) {
  const from = Number(sweep && sweep.from);
  const to = Number(sweep && sweep.to);
  let step = Math.abs(Number(sweep && sweep.step));
  if (!step || !Number.isFinite(step)) step = 1;
  const out = [];
  if (!Number.isFinite(from) || Number.isNaN(to)) return null;
  for (let i = 0; i < CAP; i++) {
    const v = Math.round((from + i * step) * 1e6) / 1e6;
    if (v > to + 1e-9) break;
    if (out.length && v === out[out.length - 1]) continue;
    out.push(v);
  }
  return out.length ? out : null;
}

function axesOf(sweeps, base) {
  const b = base && typeof base === "object" ? base : {};
  const axes = [];
  for (const key of Object.keys(sweeps && typeof sweeps === "object" ? sweeps : {})) {
    axes.push({ key, values: valuesOf(sweeps[key]) || [b[key]] });
  }
  return axes;
}

// Cell `index` of the cross product, the first key varying slowest.
function cellAt(axes, base, index) {
  const cell = { ...(base && typeof base === "object" ? base : {}) };
  for (let a = axes.length - 1; a >= 0; a--) {
    const { key, values } = axes[a];
    cell[key] = values[index % values.length];
    index = Math.floor(index / values.length);
  }
  return cell;
}

function cellCount(axes) {
  return axes.reduce((n, a) => n * a.values.length, 1);
}

// grid(sweeps, base): every settings record of the sweep, the base with the
// swept keys replaced.
export function grid(sweeps, base) {
  const axes = axesOf(sweeps, base);
  const n = cellCount(axes);
  const out = [];
  for (let i = 0; i < n; i++) out.push(cellAt(axes, base, i));
  return out;
}

function rowOfRun(params, s, score, minTrades) {
  const trades = s.trades || 0;
  return {
    params,
    trades,
    net: s.net || 0,
    expectancy: s.expectancy || 0,
    profitFactor: s.profitFactor || 0,
    winRate: s.winRate || 0,
    sharpe: s.sharpe ?? null,
    maxDrawdown: s.maxDrawdown || 0,
    maxLossStreak: s.maxLossStreak || 0,
    recovery: s.recovery || 0,
    score: trades >= minTrades ? SCORES[score].value(s) : -Infinity,
  };
}

const byScore = (a, b) => (b.score > a.score ? 1 : b.score < a.score ? -1 : 0);

// One cell of a grid: its backtest's row.
export function cellRow(strategy, params, bars, instrument, options, score, minTrades, memo = null) {
  const bt = backtest(strategy, params, bars, instrument, options, memo);
  return rowOfRun(bt.params, bt.stats, score, minTrades);
}

// Rows made for the builds during a run are let go at its end, so the
// columns alone stay with the page.
async function keepingColumns(bars, run) {
  const had = hasRows(bars);
  try {
    return await run();
  } finally {
    if (!had) dropRows(bars);
  }
}

// optimise(...): every cell of the grid backtested (the first CAP of them),
// ranked by the score, with the plateau of the best qualifying cells. With a
// pool (see pool.js) over the same bars, the cells run in its workers; the
// results are those of the cells run one after another.
export async function optimise(strategy, base, sweeps, rows, instrument, options = {}, { score = "recovery", minTrades = 30, onStep, pool = null, within = null } = {}) {
  const key = scoreKey(score);
  const axes = axesOf(sweeps, base);
  const cells = cellCount(axes);
  const run = Math.min(cells, CAP);
  const paramsAt = (i) => (axes.length ? cellAt(axes, base, i) : { ...(base || {}) });
  let results = null;
  if (pool && (pool.bars === rows || within)) {
    const from = within ? within.from : 0;
    const to = within ? within.to : rows.length;
    const items = [];
    for (let i = 0; i < run; i++) items.push({ params: paramsAt(i) });
    results = await pool.run("cell", { from, to, options, score: key, minTrades }, items, onStep ? (done, i, row) => onStep(done, run, row) : null);
  }
  if (!results) {
    results = [];
    const memo = new SignalMemo();
    await keepingColumns(rows, async () => {
      for (let i = 0; i < run; i++) {
        const row = cellRow(strategy, paramsAt(i), rows, instrument, options, key, minTrades, memo);
        results.push(row);
        if (onStep) await onStep(i + 1, run, row);
      }
    });
  }
  results.sort(byScore);
  const qualifying = results.filter((r) => r.score > -Infinity);
  let plateau = null;
  if (qualifying.length >= 10) {
    const top = Math.max(3, Math.round(qualifying.length * 0.1));
    const profitable = qualifying.slice(0, top).filter((r) => r.net > 0).length;
    plateau = { inTop: top, profitable, share: (profitable / top) * 100, median: qualifying[Math.floor(top / 2)].score };
  }
  return {
    results,
    best: qualifying.length ? qualifying[0] : null,
    tested: run,
    truncated: cells > CAP,
    dropped: Math.max(0, cells - CAP),
    score: key,
    minTrades,
    plateau,
  };
}

// A trade of the whole window as the test part sees it: one entered before
// the test start is entered again at the test's first open. Its stop keeps
// its own distance from that opening (never looser than where it was entered), so
// a carried trade loses no more than its stop allows: the test bars up to its
// exit are read again, and a bar that reaches the stop closes it there (at
// the bar's open when it opened beyond).
function carriedTrade(p, testFrom, testOpen, instrument, bars = [], spreadOf = () => 0) {
  const move = (p.close - p.open) * p.side;
  let perPoint;
  if (move !== 0) perPoint = p.gross / move;
  else perPoint = p.lots * new Account(instrument).pointValue;
  const c = Object.assign(Object.create(Object.getPrototypeOf(p)), p);
  // A trailing stop already follows the price from wherever it stands.
  const risk = Number(p.risk) > 0 && !(Number(p.trail) > 0) ? Number(p.risk) : 0;
  if (risk > 0) {
    // The stop as entered, or its distance from the opening where that is tighter
    // (a stop moved later keeps its own moment: the trade's exit stands).
    const stop = p.side > 0 ? Math.max(p.open, testOpen) - risk : Math.min(p.open, testOpen) + risk;
    // A close on a signal happens at its bar's open, before that bar trades.
    const last = p.reason === "signal" || p.reason === "reverse" ? (t) => t < p.closeTime : (t) => t <= p.closeTime;
    for (const r of bars) {
      if (r.t < testFrom) continue;
      if (!last(r.t)) break;
      const sp = spreadOf(r);
      const hit = p.side > 0 ? r.l <= stop : r.h + sp >= stop;
      if (!hit) continue;
      const at = p.side > 0 ? Math.min(r.o, stop) : Math.max(r.o + sp, stop);
      if ((at - c.close) * p.side > 0 || r.t < p.closeTime) {
        c.close = at;
        c.closeTime = r.t;
        c.reason = "sl";
      }
      break;
    }
    c.sl = stop;
  }
  const held = rolloverDay(p.closeTime) - rolloverDay(p.openTime);
  const after = Math.max(0, rolloverDay(c.closeTime) - rolloverDay(testFrom));
  const swap = held > 0 ? (p.swap * after) / held : 0;
  const gross = perPoint * (c.close - testOpen) * p.side;
  c.openTime = testFrom;
  c.open = testOpen;
  c.carried = true;
  c.swap = swap;
  c.commission = p.commission / 2;
  c.gross = gross;
  c.profit = gross + swap - p.commission / 2;
  return c;
}

function legFigures(trades, balance, fall, fallPct) {
  return statsOf(trades, balance, fall, fallPct);
}

// walkForward(...): each window optimised on its training part and tested
// on the rest, the tested trades joined into one out-of-sample record.
export async function walkForward(strategy, base, sweeps, rows, instrument, options = {}, opts = {}) {
  const { windows: asked = 5, trainShare = 0.7, score = "recovery", minTrades = 10, onStep, onLet, pool = null } = opts || {};
  const cols = isColumns(rows);
  const list = cols ? rows : Array.isArray(rows) ? rows : [];
  const timeAt = cols ? (i) => list.t[i] : (i) => list[i].t;
  const openAt = cols ? (i) => list.o[i] : (i) => list[i].o;
  const cut = cols ? (a, b) => sliceOf(list, a, b) : (a, b) => list.slice(a, b);
  const pooled = pool && pool.bars === rows ? pool : null;
  const windows = Math.max(1, Math.floor(Number(asked)) || 1);
  const length = Math.floor(list.length / windows);
  if (length < 200) throw new Error(BACKTEST_SAID.windows);
  const balance = balanceOf(options);
  const usual = typicalSpread(instrument);
  const extra = Number({ ...DEFAULTS, ...(options || {}) }.spread) || 0;
  const spreadOf = (r) => Math.max(0, (r.sp > 0 ? r.sp : usual) + extra);
  // The test part's bars as rows, read lazily from the rows or the columns.
  const testBarsOf = (from, to) => ({
    *[Symbol.iterator]() {
      for (let i = from; i < to; i++) yield cols ? { t: list.t[i], o: list.o[i], h: list.h[i], l: list.l[i], sp: list.sp[i] } : list[i];
    },
  });
  const legs = [];
  const kept = [];
  let worstFall = 0;
  let worstFallPct = 0;
  let legFall = 0;
  let legFallPct = 0;
  for (let w = 0; w < windows; w++) {
    const start = w * length;
    const end = w === windows - 1 ? list.length : (w + 1) * length;
    const bars = end - start;
    const trainBars = Math.floor(bars * trainShare);
    const testBars = bars - trainBars;
    if (trainBars < 100 || testBars < 50) continue;
    const train = cut(start, start + trainBars);
    const whole = cut(start, end);
    const first = { t: timeAt(start + trainBars), o: openAt(start + trainBars) };
    const within = pooled ? { from: start, to: start + trainBars } : null;
    const opt = await optimise(strategy, base, sweeps, train, instrument, options, { score, minTrades, onStep: onLet, pool: pooled, within });
    const chosen = opt.best ? { ...opt.best.params } : { ...(base || {}) };
    const bt = await keepingColumns(whole, () => backtest(strategy, chosen, whole, instrument, { ...options, fallFrom: first.t }));
    const trades = [];
    for (const p of bt.trades) {
      if (p.openTime >= first.t) trades.push(p);
      else if (p.closeTime < first.t) continue;
      else trades.push(carriedTrade(p, first.t, first.o, instrument, testBarsOf(start + trainBars, end), spreadOf));
    }
    const s = legFigures(trades, balance, bt.worstFall, bt.worstFallPct);
    if (bt.worstFall > worstFall) worstFall = bt.worstFall;
    if (bt.worstFallPct > worstFallPct) worstFallPct = bt.worstFallPct;
    if (s.maxDrawdown > legFall) legFall = s.maxDrawdown;
    if (s.maxDrawdownPct > legFallPct) legFallPct = s.maxDrawdownPct;
    kept.push(...trades);
    const leg = {
      window: w + 1,
      trainFrom: timeAt(start),
      trainTo: timeAt(start + trainBars - 1),
      testFrom: first.t,
      testTo: timeAt(end - 1),
      trainBars,
      testBars,
      chosen,
      inSample: opt.best ? { net: opt.best.net, expectancy: opt.best.expectancy, trades: opt.best.trades } : null,
      outOfSample: { net: s.net || 0, expectancy: s.expectancy || 0, trades: s.trades || 0, winRate: s.winRate || 0, maxDrawdown: s.maxDrawdown },
    };
    legs.push(leg);
    if (onStep) await onStep(legs.length, windows, leg);
  }
  const stats = statsOf(kept, balance, Math.max(worstFall, legFall), Math.max(worstFallPct, legFallPct));
  let inTotal = 0;
  let outTotal = 0;
  let inNet = 0;
  let outNet = 0;
  let inBars = 0;
  let outBars = 0;
  for (const leg of legs) {
    outTotal += leg.outOfSample.net;
    if (!leg.inSample) continue;
    inTotal += leg.inSample.net;
    inNet += leg.inSample.net;
    outNet += leg.outOfSample.net;
    inBars += leg.trainBars;
    outBars += leg.testBars;
  }
  const efficiency = inNet > 0 && inBars > 0 && outBars > 0 ? (outNet / outBars / (inNet / inBars)) * 100 : null;
  return {
    legs,
    trades: kept,
    stats,
    curve: curveOf(kept, balance),
    efficiency,
    inTotal,
    outTotal,
    consistent: legs.filter((l) => l.outOfSample.net > 0).length,
    windows: legs.length,
  };
}

// The Mulberry32 generator: fractions in [0, 1) from a 32-bit state.
function mulberry32(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const copyRow = (r) => ({ t: r.t, o: r.o, h: r.h, l: r.l, c: r.c, sp: r.sp, v: r.v });

// shuffleBars(rows, seed): a history of the same length and times, its bars'
// shapes drawn at random from the real ones and laid end to end.
export function shuffleBars(rows, seed = 1) {
  const list = Array.isArray(rows) ? rows : [];
  const shapes = [];
  for (let i = 1; i < list.length; i++) {
    const prev = list[i - 1].c;
    if (!(prev > 0)) continue;
    const r = list[i];
    shapes.push({ gap: (r.o - prev) / prev, h: (r.h - r.o) / prev, l: (r.l - r.o) / prev, c: (r.c - r.o) / prev, sp: r.sp, v: r.v });
  }
  if (shapes.length === 0) return list.map(copyRow);
  const draw = mulberry32(seed);
  const out = [copyRow(list[0])];
  let last = list[0].c;
  for (let i = 1; i < list.length; i++) {
    const s = shapes[Math.floor(draw() * shapes.length)];
    const open = Math.round(last * (1 + s.gap)) || last;
    let high = Math.round(open + s.h * last);
    let low = Math.round(open + s.l * last);
    const close = Math.round(open + s.c * last);
    high = Math.max(high, open, close);
    low = Math.min(low, open, close);
    if (!(low > 0)) {
      out.push(copyRow(list[i]));
      last = list[i].c;
      continue;
    }
    out.push({ t: list[i].t, o: open, h: high, l: low, c: close, sp: s.sp, v: s.v });
    last = close;
  }
  return out;
}

const measure = (bt) => ({ expectancy: bt.stats.expectancy || 0, net: bt.stats.net || 0, trades: bt.stats.trades || 0 });

// One run of the control: the strategy on the history shuffled with the seed.
export function noiseRun(strategy, params, bars, instrument, options, seed) {
  if (isColumns(bars)) return measure(backtest(strategy, params, shuffleColumns(bars, seed), instrument, options));
  return measure(backtest(strategy, params, shuffleBars(bars, seed), instrument, options));
}

// shuffleColumns(bars, seed): shuffleBars over the lab's columns, the same
// numbers in 64-bit columns.
export function shuffleColumns(bars, seed = 1) {
  const n = bars.length;
  const { t: T, o: O, h: H, l: Lo, c: C, sp: SP, v: V } = bars;
  const gap = new Float64Array(n);
  const up = new Float64Array(n);
  const down = new Float64Array(n);
  const body = new Float64Array(n);
  const from = new Int32Array(n);
  let shapes = 0;
  for (let i = 1; i < n; i++) {
    const prev = C[i - 1];
    if (!(prev > 0)) continue;
    const o = O[i];
    gap[shapes] = (o - prev) / prev;
    up[shapes] = (H[i] - o) / prev;
    down[shapes] = (Lo[i] - o) / prev;
    body[shapes] = (C[i] - o) / prev;
    from[shapes] = i;
    shapes++;
  }
  const out = {};
  for (const k of FIELDS) out[k] = Float64Array.from(bars[k]);
  if (shapes === 0 || n === 0) return fromArrays(out, n);
  const draw = mulberry32(seed);
  let last = C[0];
  for (let i = 1; i < n; i++) {
    const s = Math.floor(draw() * shapes);
    const open = Math.round(last * (1 + gap[s])) || last;
    let high = Math.round(open + up[s] * last);
    let low = Math.round(open + down[s] * last);
    const close = Math.round(open + body[s] * last);
    high = Math.max(high, open, close);
    low = Math.min(low, open, close);
    if (!(low > 0)) {
      last = C[i];
      continue;
    }
    out.o[i] = open;
    out.h[i] = high;
    out.l[i] = low;
    out.c[i] = close;
    out.sp[i] = SP[from[s]];
    out.v[i] = V[from[s]];
    last = close;
  }
  return fromArrays(out, n);
}

// nullControl(...): the strategy on the real bars against the same strategy
// on shuffled histories (in the pool's workers when one is given over the
// same bars).
export async function nullControl(strategy, params, rows, instrument, options = {}, { runs = 30, seed = 1, onStep, pool = null } = {}) {
  const real = await keepingColumns(rows, () => measure(backtest(strategy, params, rows, instrument, options)));
  const count = Math.max(0, Math.floor(Number(runs)) || 0);
  let done = null;
  if (pool && pool.bars === rows && count > 0) {
    const items = [];
    for (let i = 0; i < count; i++) items.push({ seed: seed + i * 7919 });
    done = await pool.run("noise", { params, options }, items, onStep ? (k) => onStep(k, count) : null);
  }
  if (!done) {
    done = [];
    for (let i = 0; i < count; i++) {
      done.push(noiseRun(strategy, params, rows, instrument, options, seed + i * 7919));
      if (onStep) await onStep(i + 1, count);
    }
  }
  const values = done.map((r) => r.expectancy);
  const mean = values.length ? values.reduce((a, b) => a + b, 0) / values.length : 0;
  const sd = values.length ? Math.sqrt(values.reduce((a, v) => a + (v - mean) ** 2, 0) / Math.max(1, values.length - 1)) : 0;
  return {
    real,
    runs: done,
    percentile: values.length ? (values.filter((v) => v < real.expectancy).length / values.length) * 100 : null,
    noiseMean: mean,
    noiseSd: sd,
    z: sd > 0 ? (real.expectancy - mean) / sd : null,
    profitableOnNoise: done.filter((r) => r.net > 0).length,
  };
}

// Trading sessions by UTC hour, start included, end left out.
const SESSIONS = [
  ["Asia", 0, 7],
  ["London", 7, 12],
  ["Overlap", 12, 16],
  ["New York", 16, 21],
  ["Late", 21, 24],
];
const DAYS = ["Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"];
const NONE = "—";

function sessionOf(t) {
  const h = new Date(t * 1000).getUTCHours();
  for (const [name, from, to] of SESSIONS) if (h >= from && h < to) return name;
  return NONE;
}

// regimes(rows, ...): each bar's volatility, trend, session and weekday.
export function regimes(rows, { atrPeriod = 14, trendPeriod = 200 } = {}) {
  const bars = columnsOf(rows);
  const { t: T, h: H, l: Lo, c: C } = bars;
  const n = bars.length;
  const atrN = Math.max(1, Math.floor(atrPeriod) || 14);
  const trendN = Math.max(1, Math.floor(trendPeriod) || 200);
  const vol = new Array(n).fill(null);
  const ranges = new Array(n).fill(0);
  let sum = 0;
  for (let i = 1; i < n; i++) {
    const pc = C[i - 1];
    ranges[i] = Math.max(H[i] - Lo[i], Math.abs(H[i] - pc), Math.abs(Lo[i] - pc));
    sum += ranges[i];
    if (i > atrN) sum -= ranges[i - atrN];
    if (i >= atrN) vol[i] = sum / atrN;
  }
  const defined = vol.filter((v) => v !== null).sort((a, b) => a - b);
  const quiet = defined.length ? defined[Math.floor(0.33 * (defined.length - 1))] : 0;
  const busy = defined.length ? defined[Math.floor(0.67 * (defined.length - 1))] : 0;
  const out = [];
  let closes = 0;
  for (let i = 0; i < n; i++) {
    const t = T[i];
    closes += C[i];
    if (i >= trendN) closes -= C[i - trendN];
    const v = vol[i];
    const volatility = v === null ? NONE : v <= quiet ? "quiet" : v >= busy ? "volatile" : "normal";
    const trend = i >= trendN - 1 ? (C[i] > closes / trendN ? "above trend" : "below trend") : NONE;
    const day = Number.isFinite(t) ? DAYS[new Date(t * 1000).getUTCDay()] : NONE;
    out.push({ t, volatility, trend, session: Number.isFinite(t) ? sessionOf(t) : NONE, day });
  }
  return out;
}

// The index of the bar at a time, else of the last bar before it, else -1.
function barAtOrBefore(times, t) {
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

// dna(trades, rows, options): the trades grouped by direction, hour and the
// market conditions they were entered in, with the best and worst groups.
export function dna(trades, rows, options = {}) {
  const list = (Array.isArray(trades) ? trades : []).filter(Boolean);
  const bars = columnsOf(rows);
  const o = options || {};
  const balance = balanceOf(o);
  const marks = regimes(bars, o);
  const names = ["direction", "hour", "volatility", "trend", "session", "day"];
  const groups = Object.fromEntries(names.map((a) => [a, new Map()]));
  const put = (axis, name, p) => {
    const g = groups[axis];
    if (!g.has(name)) g.set(name, []);
    g.get(name).push(p);
  };
  for (const p of list) {
    put("direction", p.side > 0 ? "long" : "short", p);
    put("hour", `${String(new Date(p.openTime * 1000).getUTCHours()).padStart(2, "0")}:00`, p);
    const i = barAtOrBefore(bars.t, p.openTime);
    if (i < 0) continue;
    const before = i > 0 ? marks[i - 1] : null;
    put("volatility", before ? before.volatility : NONE, p);
    put("trend", before ? before.trend : NONE, p);
    put("session", marks[i].session, p);
    put("day", marks[i].day, p);
  }
  const axes = {};
  const all = [];
  for (const axis of names) {
    axes[axis] = [...groups[axis]].map(([name, ts]) => ({ name, ...summarise(ts, balance) })).sort((a, b) => b.net - a.net);
    for (const g of axes[axis]) all.push({ axis, ...g });
  }
  const least = Math.max(8, list.length * 0.05);
  const ranked = all.filter((g) => g.trades >= least).sort((a, b) => b.expectancy - a.expectancy);
  return {
    axes,
    best: ranked.slice(0, 5),
    worst: ranked.slice(-5).reverse(),
    total: summarise(list, balance),
  };
}
