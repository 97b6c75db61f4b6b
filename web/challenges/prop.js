// Prop-firm rule sets and their checks: a rule set held as plain data, a run
// state checked against it at every quote inside every minute and once at
// each minute's end, and the days already traded dealt into new orders to
// estimate the odds of passing.
//
// Pure logic: no windows, no storage. The prop panel makes the run state,
// feeds it from the simulator's hooks and draws what `read` reports.
//
// Money is in the account's money; every percentage in a rule set is a
// fraction (0.05 is 5 %). Times are unix seconds in UTC.

import { positionKey } from "../trade/positions.js";

export const FROM = Object.freeze({ INITIAL: "initialBalance", DAY_BALANCE: "dayStartBalance", DAY_EQUITY: "dayStartEquity" });
export const FLOAT = Object.freeze({ LOSS: "loss", RISK: "risk" });
export const BREACH = Object.freeze({
  DAILY: "daily",
  MAXLOSS: "maxloss",
  FLOATING: "floating",
  TIME: "time",
  CONSISTENCY: "consistency",
  WEEKEND: "weekend",
});
export const SUMMER = Object.freeze({ EU: "eu", US: "us" });

const BASES = Object.values(FROM);
const DAY = 86400;

// The most days one dealt run may take, whatever a phase says: a rule set
// typed with days of a billion would otherwise keep the page busy for hours.
export const MOST_DEALT_DAYS = 3650;

const isObject = (v) => v !== null && typeof v === "object" && !Array.isArray(v);
const isNum = (v) => typeof v === "number" && Number.isFinite(v);

// A value read as a number the way the page converts form values: a number
// as it is, a numeric text by its value, null, false and a blank text as 0,
// true as 1; anything else, or a result that is not finite, is `d`.
function num(v, d) {
  let n;
  if (typeof v === "number") n = v;
  else if (v === null || v === false) n = 0;
  else if (v === true) n = 1;
  else if (typeof v === "string") n = v.trim() === "" ? 0 : Number(v);
  else return d;
  return Number.isFinite(n) ? n : d;
}

const count = (v, d) => Math.max(0, Math.round(num(v, d)));
const text = (v, d = "") => (typeof v === "string" ? v : d);

// ---- Rule sets --------------------------------------------------------------

// A rule set from any object, every field in its place.
export function normalise(given) {
  const g = isObject(given) ? given : {};
  const topMin = count(g.minDays, 0);
  const phases = (Array.isArray(g.phases) && g.phases.length ? g.phases : [{}]).map((p) => {
    const q = isObject(p) ? p : {};
    const target = num(q.target, 0);
    return { target: target > 0 ? target : 0, days: count(q.days, 0), minDays: count(q.minDays, topMin) };
  });
  const line = (r, of) => {
    const o = isObject(r) ? r : {};
    return { percent: num(o.percent, 0), of: BASES.includes(o.of) ? o.of : of };
  };
  const fl = isObject(g.floating) ? g.floating : null;
  const flPercent = fl ? num(fl.percent, 0) : 0;
  const balance = num(g.balance, 100000);
  return {
    id: text(g.id) || "custom",
    firm: text(g.firm),
    plan: text(g.plan),
    checked: text(g.checked),
    balance: balance > 0 ? balance : 100000,
    leverage: num(g.leverage, 100),
    phases,
    dailyLoss: line(g.dailyLoss, FROM.DAY_BALANCE),
    maxLoss: { ...line(g.maxLoss, FROM.INITIAL), trailing: Boolean(isObject(g.maxLoss) && g.maxLoss.trailing) },
    floating: flPercent > 0 ? { ...line(fl, FROM.INITIAL), mode: fl.mode === FLOAT.RISK ? FLOAT.RISK : FLOAT.LOSS } : null,
    consistency: num(g.consistency, 0),
    newsMinutes: count(g.newsMinutes, 0),
    weekend: g.weekend !== false,
    dayOffsetMin: num(g.dayOffsetMin, 180),
    daySummer: g.daySummer === SUMMER.EU || g.daySummer === SUMMER.US ? g.daySummer : "",
  };
}

// ---- The firm's day ---------------------------------------------------------

const dayNumber = (y, m, d) => Date.UTC(y, m, d) / 1000 / DAY;
const weekday = (k) => (((k + 4) % 7) + 7) % 7; // day 0 (1970-01-01) was a Thursday; Sunday is 0
const lastSunday = (y, m) => {
  const k = dayNumber(y, m + 1, 0);
  return k - weekday(k);
};
const firstSunday = (y, m) => {
  const k = dayNumber(y, m, 1);
  return k + ((7 - weekday(k)) % 7);
};

// The summer window of the year last asked, per rule, so the quote's day
// needs no date object once the year is known.
const windows = {
  eu: { from: NaN, to: NaN, start: 0, end: 0 },
  us: { from: NaN, to: NaN, start: 0, end: 0 },
};

function windowOf(rule, t) {
  const w = windows[rule];
  if (t >= w.from && t < w.to) return w;
  const y = new Date(t * 1000).getUTCFullYear();
  w.from = Date.UTC(y, 0, 1) / 1000;
  w.to = Date.UTC(y + 1, 0, 1) / 1000;
  if (rule === SUMMER.EU) {
    w.start = lastSunday(y, 2) * DAY + 3600;
    w.end = lastSunday(y, 9) * DAY + 3600;
  } else if (y >= 2007) {
    w.start = (firstSunday(y, 2) + 7) * DAY + 7 * 3600;
    w.end = firstSunday(y, 10) * DAY + 6 * 3600;
  } else {
    w.start = firstSunday(y, 3) * DAY + 7 * 3600;
    w.end = lastSunday(y, 9) * DAY + 6 * 3600;
  }
  return w;
}

// 3600 when t lies in the summer window of its own year under the rule, else 0.
export function summerHour(t, rule) {
  if ((rule !== SUMMER.EU && rule !== SUMMER.US) || !Number.isFinite(t)) return 0;
  const w = windowOf(rule, t);
  return t >= w.start && t < w.end ? 3600 : 0;
}

// The firm's day number of a moment.
export function dayOf(t, offsetMin = 180, rule = "") {
  return Math.floor((t + offsetMin * 60 + summerHour(t, rule)) / DAY);
}

export const isWeekendDay = (k) => {
  const w = weekday(k);
  return w === 6 || w === 0;
};

// Whether moving from day `from` to day `to` crosses a Saturday or Sunday.
function crossesWeekend(from, to) {
  if (!(to > from)) return false;
  if (to - from >= 7) return true;
  for (let k = from + 1; k <= to; k++) if (isWeekendDay(k)) return true;
  return false;
}

const dayIn = (state, t) => dayOf(t, state.rules.dayOffsetMin, state.rules.daySummer);

// ---- The run state ----------------------------------------------------------

function fresh(rules, balance, at, phase) {
  const daysSeen = new Set();
  if (isNum(at)) daysSeen.add(dayOf(at, rules.dayOffsetMin, rules.daySummer));
  return {
    rules,
    phase,
    startedAt: null,
    initial: balance,
    dayKey: null,
    dayStartBalance: balance,
    dayStartEquity: balance,
    peakEquity: balance,
    lowEquity: balance,
    dayLowEquity: balance,
    tradingDays: new Set(),
    daysSeen,
    dayProfit: new Map(),
    lastBalance: balance,
    newsHits: [],
    naked: 0,
    floatingNow: 0,
    breach: null,
    passedAt: 0,
    at: 0,
  };
}

const phaseIndex = (rules, p) => Math.min(rules.phases.length - 1, Math.max(0, Math.floor(num(p, 0))));

// A new run state. Options: `balance` (the rule set's by default), `at` (the
// starting moment, or null), `phase` (0).
export function start(rules, opts = {}) {
  const r = normalise(rules);
  const o = isObject(opts) ? opts : {};
  const balance = isNum(o.balance) && o.balance > 0 ? o.balance : r.balance;
  return fresh(r, balance, o.at, phaseIndex(r, o.phase));
}

const phaseOf = (state) => state.rules.phases[state.phase] ?? state.rules.phases[0];

// The book balance: a spot account's holdings are its balance.
const bookOf = (acc) => (acc.isSpot ? acc.equity : acc.balance);

function baseOf(state, of) {
  if (of === FROM.DAY_BALANCE) return state.dayStartBalance;
  if (of === FROM.DAY_EQUITY) return state.dayStartEquity;
  return state.initial;
}

// The overall floor; minus infinity without one.
export function maxFloor(state) {
  const m = state.rules.maxLoss;
  if (!(m.percent > 0)) return -Infinity;
  if (m.trailing) return state.peakEquity - state.initial * m.percent;
  const base = baseOf(state, m.of);
  return base - base * m.percent;
}

// The reference the daily floor hangs under: the day's starting balance
// when the loss is measured from the opening balance, else the base itself.
function dayReference(state) {
  const d = state.rules.dailyLoss;
  return d.of === FROM.INITIAL ? state.dayStartBalance : baseOf(state, d.of);
}

// The daily floor; minus infinity without one.
export function dayFloor(state) {
  const d = state.rules.dailyLoss;
  if (!(d.percent > 0)) return -Infinity;
  return dayReference(state) - baseOf(state, d.of) * d.percent;
}

// The most the open trades may have on the table; infinity without a rule.
export function floatingCap(state) {
  const f = state.rules.floating;
  return f ? baseOf(state, f.of) * f.percent : Infinity;
}

// Positions without a stop met by the last reading of the table.
let nakedSeen = 0;

function table(state, acc, bid, ask) {
  nakedSeen = 0;
  const f = state.rules.floating;
  if (!f) return 0;
  if (f.mode !== FLOAT.RISK) {
    const fl = acc.floatingAt(bid, ask);
    return fl < 0 ? -fl : 0;
  }
  let amount = 0;
  const open = acc.open;
  for (let i = 0; i < open.length; i++) {
    const p = open[i];
    if (acc._unborn(p)) continue;
    if (!(p.sl > 0)) {
      nakedSeen++;
      continue;
    }
    const now = acc.profitOf(p, bid, ask);
    const atStop = acc.profitOf(p, p.sl, p.sl);
    if (atStop < now) amount += now - atStop;
  }
  return amount;
}

// The amount on the table: how far under water the open trades are (loss
// mode), or what their stops would cost if they all filled (risk mode).
export function onTable(state, acc, bid = acc?.bid, ask = acc?.ask) {
  if (!acc) return 0;
  return table(state, acc, bid, ask);
}

// Whether a position is held now (one the simulator opens later within the
// step being walked is not).
function anyHeld(acc) {
  const open = acc.open;
  for (let i = 0; i < open.length; i++) if (!acc._unborn(open[i])) return true;
  return false;
}

function breachOf(state, rule, at, equity, line) {
  state.breach = { rule, at, equity: isNum(equity) ? equity : state.lastBalance, line: isNum(line) ? line : 0 };
  return state.breach;
}

// One quote of the simulator while the run is watched: the breach this
// quote caused, or null. Allocates nothing unless it breaches.
export function quote(state, acc, bid, ask, t) {
  if (state.breach || state.passedAt) return null;
  if (state.startedAt === null) state.startedAt = t;
  const rules = state.rules;
  const day = dayOf(t, rules.dayOffsetMin, rules.daySummer);
  if (state.dayKey === null) state.dayKey = day;
  const changed = day !== state.dayKey;
  // Held over the weekend is decided before the day moves on.
  const heldOver = changed && !rules.weekend && anyHeld(acc) && crossesWeekend(state.dayKey, day);
  if (changed) {
    state.dayKey = day;
    const eq = acc.equity;
    const book = bookOf(acc);
    if (isNum(book)) state.dayStartBalance = book;
    if (isNum(eq)) state.dayStartEquity = state.dayLowEquity = eq;
  }
  state.daysSeen.add(day);
  state.at = t;

  const equity = acc.equityAt(bid, ask);
  if (heldOver) return breachOf(state, BREACH.WEEKEND, t, equity, 0);
  if (equity > state.peakEquity) state.peakEquity = equity;
  if (equity < state.lowEquity) state.lowEquity = equity;
  if (equity < state.dayLowEquity) state.dayLowEquity = equity;

  const overall = maxFloor(state);
  if (equity <= overall) return breachOf(state, BREACH.MAXLOSS, t, equity, overall);
  const daily = dayFloor(state);
  if (equity <= daily) return breachOf(state, BREACH.DAILY, t, equity, daily);
  if (rules.floating) {
    const amount = table(state, acc, bid, ask);
    state.floatingNow = isNum(amount) ? amount : 0;
    state.naked = nakedSeen;
    const cap = floatingCap(state);
    if (amount > cap) return breachOf(state, BREACH.FLOATING, t, equity, cap);
  }
  return null;
}

// The days that count towards a phase's least days: every day a trade
// closed on, and every weekday the replay passed before the current one.
export function daysDone(state) {
  const today = dayIn(state, state.at);
  let n = state.tradingDays.size;
  for (const k of state.daysSeen) if (k < today && !isWeekendDay(k) && !state.tradingDays.has(k)) n++;
  return n;
}

// Once per replay minute after the simulator's step, and after each closed
// trade: the time limit and the pass. Answers a breach or null.
export function bar(state, acc, t) {
  if (state.breach || state.passedAt || !acc) return null;
  if (state.startedAt === null) state.startedAt = t;
  state.at = t;
  state.daysSeen.add(dayIn(state, t));
  const book = bookOf(acc);
  if (isNum(book)) state.lastBalance = book;

  const phase = phaseOf(state);
  if (phase.days > 0 && Math.floor((t - state.startedAt) / DAY) >= phase.days) {
    return breachOf(state, BREACH.TIME, t, acc.equity, 0);
  }
  if (acc.open.length === 0 && phase.target > 0 && book >= state.initial + state.initial * phase.target && daysDone(state) >= phase.minDays) {
    const rule = state.rules.consistency;
    if (rule > 0) {
      const total = book - state.initial;
      let biggest = 0;
      for (const v of state.dayProfit.values()) if (v > biggest) biggest = v;
      if (total > 0 && biggest / total > rule) return breachOf(state, BREACH.CONSISTENCY, t, acc.equity, rule);
    }
    state.passedAt = t;
  }
  return null;
}

const momentOf = (trade, fallback) => (isNum(trade.closeTime) ? trade.closeTime : isNum(trade.time) ? trade.time : fallback);

// The first news event within the window of a trade's open or close, or null.
export function nearNews(state, trade, events) {
  const window = state.rules.newsMinutes * 60;
  if (!(window > 0) || !Array.isArray(events) || events.length === 0 || !isObject(trade)) return null;
  const opened = isNum(trade.openTime) ? trade.openTime : trade.time;
  for (const at of [opened, trade.closeTime]) {
    if (!(isNum(at) && at > 0)) continue;
    for (const e of events) {
      if (!isObject(e) || !isNum(e.time)) continue;
      if (Math.abs(e.time - at) <= window) return { at, event: typeof e.title === "string" ? e.title : "", when: e.time };
    }
  }
  return null;
}

// A closed trade: its day, its profit and any news hit. News hits are only
// counted and shown; they never end the run, and a position closed in parts
// counts once however many of its pieces are near news (the hit keeps the
// position's key). Answers the hit or null.
export function closed(state, trade, events = null) {
  if (state.breach || !isObject(trade)) return null;
  const day = dayIn(state, momentOf(trade, state.at));
  state.tradingDays.add(day);
  const profit = isNum(trade.profit) ? trade.profit : 0;
  state.dayProfit.set(day, (state.dayProfit.get(day) ?? 0) + profit);
  const hit = nearNews(state, trade, events);
  if (!hit) return null;
  const key = positionKey(trade);
  if (key === null) state.newsHits.push(hit);
  else if (!state.newsHits.some((h) => h && h.of === key)) state.newsHits.push({ ...hit, of: key });
  return hit;
}

// What a panel draws.
export function read(state, acc = null) {
  const rules = state.rules;
  const phase = phaseOf(state);
  const book = acc ? bookOf(acc) : state.initial;
  const profit = book - state.initial;
  const target = phase.target > 0 ? state.initial * phase.target : 0;
  const equity = state.breach ? state.breach.equity : acc ? acc.equity : state.initial;
  const dFloor = dayFloor(state);
  const mFloor = maxFloor(state);
  const hasDaily = rules.dailyLoss.percent > 0;
  const hasMax = rules.maxLoss.percent > 0;
  const floating = acc && rules.floating ? onTable(state, acc) : 0;
  const naked = acc && rules.floating ? nakedSeen : state.naked;
  const cap = floatingCap(state);
  const d = Math.max(0, state.at - (state.startedAt ?? state.at));
  return {
    state: state.breach ? "failed" : state.passedAt ? "passed" : "live",
    breach: state.breach,
    profit,
    target,
    targetLeft: Math.max(0, target - profit),
    equity,
    dayFloor: dFloor,
    dayLeft: hasDaily ? equity - dFloor : Infinity,
    dayAllow: hasDaily ? dayReference(state) - dFloor : 0,
    dayLow: state.dayLowEquity,
    maxFloor: mFloor,
    maxLeft: hasMax ? equity - mFloor : Infinity,
    maxAllow: hasMax ? (rules.maxLoss.trailing ? state.peakEquity : baseOf(state, rules.maxLoss.of)) - mFloor : 0,
    lowEquity: state.lowEquity,
    floating,
    floatingCap: rules.floating ? cap : 0,
    floatingLeft: rules.floating ? cap - floating : Infinity,
    naked,
    days: daysDone(state),
    minDays: phase.minDays,
    newsHits: state.newsHits.length,
    startedAt: state.startedAt,
    endedAt: state.breach ? state.breach.at : state.passedAt || 0,
    daysLeft: phase.days > 0 && state.startedAt !== null ? Math.max(0, phase.days - Math.floor(d / DAY)) : Infinity,
    phase: state.phase,
    phases: rules.phases.length,
  };
}

// The state of the next phase from a moment, or the same state after the last.
export function nextPhase(state, t) {
  if (state.phase >= state.rules.phases.length - 1) return state;
  const next = fresh(state.rules, state.initial, t, state.phase + 1);
  if ("before" in state) next.before = state.before;
  return next;
}

// ---- Dealing the days again -------------------------------------------------

// A trade's moment for the days: its close time, else its time; a moment
// outside the 32-bit times the program stores is none, so a stray value
// cannot stretch a run over millions of quiet days.
function dealMoment(t) {
  const m = isNum(t.closeTime) ? t.closeTime : isNum(t.time) ? t.time : NaN;
  return m >= 0 && m < 2 ** 32 ? m : NaN;
}

// The traded days: one entry per run and firm's day, in order of day and
// run. `worstOf`, when given, answers the money a trade showed at its worst
// price (null when unknown).
export function days(trades, rules, worstOf = null) {
  const r = normalise(rules);
  const groups = new Map();
  for (const given of Array.isArray(trades) ? trades : []) {
    if (!isObject(given)) continue;
    const at = dealMoment(given);
    if (!Number.isFinite(at)) continue;
    const run = typeof given.session === "string" && given.session ? `s${given.session}` : given.session && typeof given.session !== "object" ? `s${String(given.session)}` : "live";
    const key = dayOf(at, r.dayOffsetMin, r.daySummer);
    const id = `${key}\u0000${run}`;
    let g = groups.get(id);
    if (!g) groups.set(id, (g = { key, run, list: [] }));
    g.list.push({ t: given, at });
  }
  const ordered = [...groups.values()].sort((a, b) => a.key - b.key || (a.run < b.run ? -1 : a.run > b.run ? 1 : 0));
  const worstFn = typeof worstOf === "function" ? worstOf : null;
  return ordered.map((g) => {
    const list = g.list.map((e, i) => ({ ...e, i })).sort((a, b) => a.at - b.at || a.i - b.i);
    const profits = list.map((e) => (isNum(e.t.profit) ? e.t.profit : 0));
    const worsts = worstFn
      ? list.map((e) => {
          const w = worstFn(e.t);
          return isNum(w) ? w : null;
        })
      : null;
    let net = 0;
    let dip = 0;
    let priced = Boolean(worstFn);
    for (let i = 0; i < list.length; i++) {
      const t = list[i].t;
      if (worsts) {
        const w = worsts[i];
        if (w === null) priced = false;
        else if (isNum(t.openTime)) {
          // What the day stood at while this trade was at its worst: the
          // trades closed before it opened, this one's worst, and the worst
          // of the others still open beside it.
          let before = 0;
          let beside = 0;
          for (let j = 0; j < list.length; j++) {
            if (j === i) continue;
            const u = list[j];
            if (u.at <= t.openTime) before += profits[j];
            else if (isNum(u.t.openTime) && u.t.openTime < list[i].at && worsts[j] !== null && worsts[j] < 0) beside += worsts[j];
          }
          dip = Math.min(dip, before + Math.min(w, 0) + beside);
        } else dip = Math.min(dip, net + Math.min(w, 0));
      }
      net += profits[i];
      dip = Math.min(dip, net);
    }
    return { key: g.key, run: g.run, net, dip, trades: list.length, priced };
  });
}

// The xorshift generator (shifts 13, 17, 5) on unsigned 32-bit values: a
// function answering the next state, and draws in [0, 1) from it.
export function xorshift(seed = 1) {
  let s = Number(seed) >>> 0 || 1;
  const next = () => {
    s ^= s << 13;
    s >>>= 0;
    s ^= s >>> 17;
    s ^= s << 5;
    s >>>= 0;
    return s;
  };
  return { next, draw: () => next() / 2 ** 32 };
}

// The odds of passing, from the days already traded dealt again in random
// orders. Options: `runs` (200), `balance`, `worstOf`, `seed` (1), `maxDays`,
// `phaseAt` (0). Null when fewer than three days were traded. The floating,
// weekend and news rules play no part in it.
export function odds(trades, rules, opts = {}) {
  const o = isObject(opts) ? opts : {};
  const r = normalise(rules);
  const balance = isNum(o.balance) && o.balance > 0 ? o.balance : r.balance;
  const traded = days(trades, r, o.worstOf ?? null);
  if (traded.length < 3) return null;

  // Each run's untraded days between its first and last traded day, as quiet
  // days: kept as flags (1 for a Saturday or Sunday) after the traded days.
  const spans = new Map();
  for (const d of traded) {
    const s = spans.get(d.run);
    if (!s) spans.set(d.run, { first: d.key, last: d.key, had: new Set([d.key]) });
    else {
      s.last = d.key;
      s.had.add(d.key);
    }
  }
  let quietCount = 0;
  for (const s of spans.values()) quietCount += s.last - s.first + 1 - s.had.size;
  const quietWeekend = new Uint8Array(quietCount);
  let q = 0;
  for (const s of spans.values()) {
    for (let k = s.first; k <= s.last; k++) if (!s.had.has(k)) quietWeekend[q++] = isWeekendDay(k) ? 1 : 0;
  }
  const poolSize = traded.length + quietCount;
  const priced = traded.every((d) => d.priced);

  const phase = r.phases[Math.floor(num(o.phaseAt, 0))] ?? r.phases[0];
  const wanted = isNum(o.maxDays) && o.maxDays > 0 ? Math.floor(o.maxDays) : phase.days > 0 ? phase.days : MOST_DEALT_DAYS;
  const most = Math.min(wanted, MOST_DEALT_DAYS);
  const target = phase.target > 0 ? balance + balance * phase.target : Infinity;
  const runs = isNum(o.runs) && o.runs >= 1 ? Math.floor(o.runs) : 200;
  const rng = xorshift(o.seed ?? 1);

  // A state-like record for the floors of one dealt day.
  const probe = { rules: r, initial: balance, dayStartBalance: 0, dayStartEquity: 0, peakEquity: 0 };
  const why = { pass: 0, daily: 0, maxloss: 0, time: 0, consistency: 0 };
  const taken = [];
  for (let run = 0; run < runs; run++) {
    let bal = balance;
    let peak = balance;
    let counted = 0;
    let biggest = 0;
    let end = "time";
    for (let dealt = 1; dealt <= most; dealt++) {
      const at = Math.floor(rng.draw() * poolSize);
      const day = at < traded.length ? traded[at] : null;
      const net = day ? day.net : 0;
      const dip = day ? day.dip : 0;
      probe.dayStartBalance = probe.dayStartEquity = bal;
      probe.peakEquity = peak;
      const low = bal + Math.min(dip, 0);
      if (low <= maxFloor(probe)) {
        end = "maxloss";
        break;
      }
      if (low <= dayFloor(probe)) {
        end = "daily";
        break;
      }
      bal += net;
      if (day || !quietWeekend[at - traded.length]) counted++;
      if (bal > peak) peak = bal;
      if (net > biggest) biggest = net;
      if (bal >= target && counted >= phase.minDays) {
        const gain = bal - balance;
        if (r.consistency > 0 && gain > 0 && biggest / gain > r.consistency) end = "consistency";
        else {
          end = "pass";
          taken.push(dealt);
        }
        break;
      }
    }
    why[end]++;
  }
  taken.sort((a, b) => a - b);
  return {
    runs,
    pass: why.pass / runs,
    why,
    median: taken.length ? taken[Math.floor(taken.length / 2)] : 0,
    from: traded.length,
    priced,
  };
}

// ---- Saving -----------------------------------------------------------------

// The state as plain data: the sets as lists, the day map as [day, profit]
// pairs, every other field (the panel's own included) as it is.
export function serialise(state) {
  return {
    ...state,
    tradingDays: [...state.tradingDays],
    daysSeen: [...state.daysSeen],
    dayProfit: [...state.dayProfit],
  };
}

const dayList = (v) => (Array.isArray(v) ? v.filter(isNum) : []);

// A state from saved data, or null when it holds no run state.
export function revive(data) {
  if (!isObject(data) || !isObject(data.rules) || !isNum(data.initial)) return null;
  const rules = normalise(data.rules);
  const s = { ...data, rules };
  const initial = data.initial;
  for (const k of ["dayStartBalance", "dayStartEquity", "peakEquity", "lowEquity", "dayLowEquity", "lastBalance"]) {
    if (!isNum(s[k])) s[k] = initial;
  }
  for (const k of ["naked", "floatingNow", "passedAt", "at"]) if (!isNum(s[k])) s[k] = 0;
  if (!isNum(s.startedAt)) s.startedAt = null;
  if (!isNum(s.dayKey)) s.dayKey = null;
  s.phase = phaseIndex(rules, s.phase);
  s.tradingDays = new Set(dayList(data.tradingDays));
  s.daysSeen = new Set(dayList(data.daysSeen));
  s.dayProfit = new Map(
    (Array.isArray(data.dayProfit) ? data.dayProfit : []).filter((p) => Array.isArray(p) && isNum(p[0]) && isNum(p[1])).map((p) => [p[0], p[1]]),
  );
  s.newsHits = Array.isArray(data.newsHits) ? data.newsHits : [];
  if (!isObject(s.breach)) s.breach = null;
  return s;
}
