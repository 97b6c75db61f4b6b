// The replay engine: the replay's "now" on whole minutes of the open
// instrument, and everything the chart and the simulated account need around
// it. The loading half keeps a window of minute bars around the cursor, the
// closed candles of the chart timeframe, the forming candle, the day's
// currency rates and the real ticks of the hour being replayed. The moving
// half steps one minute at a time, plays on a timer, and runs moves by hand
// (jumps, candle steps, steps back) one at a time in a queue.
//
// Every load may land after the user moved on: two generations (the market
// and the cursor) decide whether a reply still applies.
//
// The future stays hidden: nothing after `S.now` reaches the chart or the
// account, except the live tail's part of the next minute while playing.
//
// The engine reaches its clock and timer, the API client, the toast, the
// redraw and the hooks of the journal and the challenges through `seam`, so
// tests drive it with fakes.

import { S, chart } from "../chart/state.js";
import { api, rowOf, toRows } from "../core/data.js";
import {
  TF_LIST,
  periodStart,
  candleStart,
  indexBefore,
  prevCandleIndex,
  nextIsSameCandle,
  formingAt,
  advanceForming,
  aggregate,
  liveTail,
} from "../core/replay.js";
import { zone } from "../core/tz.js";
import { toast } from "../core/dom.js";
import { t, tf as filled } from "../core/i18n.js";
import { ltr } from "../core/fmt.js";
import { up } from "../core/hooks.js";

// ---- Sizes and pace ---------------------------------------------------------------

export const M1_CHUNK = 20000;
export const M1_BACK = 4000;
export const EXTEND_AT = 600;
export const HIST_BARS = 900;
export const HIST_MARGIN = 300;
export const RATE_RETRY = 5000;
export const TICKS_IN_FLIGHT = 2;
export const TICK_HOURS_KEPT = 3;
export const NEXT_HOUR_AFTER = 3000;
export const TICK_MS = 33;
export const MOST_PER_TICK = 4000;
export const LIVE_TAIL_UP_TO = 120;
export const CANDLE_STEP_MOST = 100000;

// What the engine says, in the page's words.
const SAID = Object.freeze({
  end: "End of history",
  paused: "Paused at {time} UTC",
  pausedLate: "Asked to stop at {asked} UTC. The market was shut, so it stopped at {time}.",
  shared: "A shared challenge is being played. Play it to its end first.",
  prop: "A challenge is running. End it first, then move the replay to another moment.",
  noTicks: "no ticks",
  ticksDown: "ticks unavailable",
  stopOut: "Stop-out: the margin level fell below the stop-out level, so the open positions were closed.",
  liquidated: "Liquidated: an isolated position lost its margin and was closed at its liquidation price.",
});

// The account's step names what happened in the minute ("margin call",
// "liquidated", or a sentence of its own); the trader reads a sentence.
const EVENT_SAID = Object.freeze({ "margin call": SAID.stopOut, liquidated: SAID.liquidated });

// ---- The seam ------------------------------------------------------------------------

function showPlaying(on) {
  const b = globalThis.document?.getElementById("btnPlay");
  if (b) b.textContent = on ? "\u23F8" : "\u25B6";
}

function speedChosen() {
  const v = Number(globalThis.document?.getElementById("speed")?.value);
  return v > 0 ? v : 20;
}

const DEFAULT_SEAM = Object.freeze({
  now: () => globalThis.performance.now(),
  every: (ms, fn) => setInterval(fn, ms),
  cancel: (id) => clearInterval(id),
  api,
  toast: (text, ms, kind) => toast(text, ms, kind),
  render: () => up.render(),
  speed: speedChosen,
  showPlaying,
  // An error nothing here can mend goes on to the page's fault handler.
  fault: (e) => Promise.reject(e),
  // The journal's pictures of a trade (position, "entry" or "exit"): none yet.
  picture: () => {},
  // The prop-rules watcher once loaded: {running, present, givingBack, onBar}.
  prop: () => null,
  // The shared challenge's hooks: no challenge is built yet.
  watchChallengeRules: () => false,
  finishChallenge: () => {},
  sessionNotBack: () => false,
  sessionHeldAside: () => null,
  // The blind bar on the chart, redrawn with the trading panels.
  updateBlindBar: () => {},
  // The trade ticket's inputs: there is no ticket yet.
  ticket: Object.freeze({
    clearExits() {},
    setExits() {},
    setPrice() {},
    advanced: () => false,
    placeLines() {},
    changed() {},
  }),
});

export const seam = { ...DEFAULT_SEAM };

// Puts fakes (or the real parts, as they land) in place of the seam's parts.
export function useSeam(parts) {
  Object.assign(seam, parts);
}

export function resetSeam() {
  for (const k of Object.keys(seam)) delete seam[k];
  Object.assign(seam, DEFAULT_SEAM);
}

// ---- Generations ------------------------------------------------------------------------

export let marketGen = 0;
let cursorGen = 0;
let historyAsk = 0;

export function newMarket() {
  marketGen += 1;
}

export function newCursor() {
  cursorGen += 1;
  dataPos = 0;
}

// ---- The minute window --------------------------------------------------------------------

const count = (m) => (m ? m.n : 0);
const lastIndex = () => Math.min(S.m1i, count(S.m1) - 1);

// The start of the candle of `tf` holding the cursor: the current minute's
// candle, so a run the autumn change sent back keeps its candle's start.
function startOf(tf) {
  if (count(S.m1) > 0 && S.m1.t[lastIndex()] === S.now) return candleStart(S.m1, lastIndex(), tf);
  return periodStart(S.now, tf);
}

const contextShown = () => S.context && TF_LIST.includes(S.contextTf);

// Minutes the window keeps behind a time: an hour before the start of the
// forming candle of both charts, and at least M1_BACK.
function minutesBack(time) {
  let need = Math.ceil((time - periodStart(time, S.tf)) / 60) + 60;
  if (contextShown()) need = Math.max(need, Math.ceil((time - periodStart(time, S.contextTf)) / 60) + 60);
  return Math.max(M1_BACK, need);
}

// Loads the minute window for `from`: resolves true when installed, false
// when its reply was dropped; rejects when the request failed.
export async function loadM1(from) {
  const mg = marketGen;
  const cg = cursorGen;
  const back = minutesBack(from);
  const bars = await seam.api.bars(S.inst.symbol, "M1", { from: Math.max(S.inst.first, from - back * 60), limit: M1_CHUNK + back });
  if (mg !== marketGen || cg !== cursorGen) return false;
  S.m1 = bars;
  const want = Math.max(from, S.now);
  let i = 0;
  while (i < bars.n && bars.t[i] < want) i++;
  S.m1i = i < bars.n ? i : Math.max(0, bars.n - 1);
  if (bars.n > 0 && bars.t[S.m1i] > S.now) S.now = bars.t[S.m1i];
  return true;
}

export function barAt(i) {
  return rowOf(S.m1, i);
}

let extending = null;
let refusedAt = "";

// Minutes `a` followed by minutes `b` in one record of the same columns.
function joined(a, from, b) {
  const keep = a.n - from;
  const n = keep + b.n;
  const out = { n };
  for (const k of ["t", "o", "h", "l", "c", "sp", "v"]) {
    const col = new a[k].constructor(n);
    col.set(a[k].subarray(from, a.n), 0);
    col.set(b[k].subarray(0, b.n), keep);
    out[k] = col;
  }
  return out;
}

// Grows the window forward by a chunk: resolves true when it grew.
export function extendM1() {
  if (extending) return extending;
  const m = S.m1;
  if (!m || !m.n || !S.inst) return Promise.resolve(false);
  const last = m.t[m.n - 1];
  if (last >= S.inst.last) return Promise.resolve(false);
  const mg = marketGen;
  const cg = cursorGen;
  if (refusedAt === `${mg}|${cg}`) return Promise.resolve(false);
  extending = (async () => {
    try {
      const more = await seam.api.bars(S.inst.symbol, "M1", { from: last + 60, limit: M1_CHUNK });
      if (mg !== marketGen || cg !== cursorGen || S.m1 !== m || !more.n) return false;
      const drop = m.n > 2 * M1_CHUNK ? M1_CHUNK : 0;
      S.m1 = joined(m, drop, more);
      S.m1i -= drop;
      return true;
    } catch (e) {
      if (e?.refused) refusedAt = `${mg}|${cg}`;
      return false;
    } finally {
      extending = null;
    }
  })();
  return extending;
}

// ---- Candles ------------------------------------------------------------------------------

let stretching = false;

// Loads older candles when the chart view nears the oldest one held.
export async function stretchHistory() {
  if (stretching || !S.inst || !S.hist.length) return;
  if (chart.offset + chart.count + HIST_MARGIN < S.hist.length) return;
  stretching = true;
  const mg = marketGen;
  const tf = S.tf;
  const ask = historyAsk;
  const cg = cursorGen;
  try {
    const oldest = S.hist[0].t;
    const older = toRows(await seam.api.bars(S.inst.symbol, tf, { to: oldest, limit: HIST_BARS })).filter((r) => r.t < oldest);
    if (mg !== marketGen || tf !== S.tf || ask !== historyAsk || cg !== cursorGen) return;
    if (older.length) {
      S.hist = older.concat(S.hist);
      seam.render();
    }
  } catch {
    // The next pan asks again.
  } finally {
    stretching = false;
  }
}

// Makes the window reach back to the start of the current candle of both
// charts.
export async function reachTheCandle() {
  if (!count(S.m1) || !S.inst) return;
  let start = startOf(S.tf);
  if (contextShown()) start = Math.min(start, startOf(S.contextTf));
  if (S.m1.t[0] > start && S.inst.first < start) await loadM1(S.now);
}

// Reloads the closed candles and the forming one for the chart timeframe and
// clock: resolves false when superseded, rejects when the request failed.
export async function reloadHistory() {
  await reachTheCandle();
  historyAsk += 1;
  const ask = historyAsk;
  const mg = marketGen;
  const tf = S.tf;
  const where = zone();
  S.liveTail = null;
  const start = startOf(tf);
  const rows = toRows(await seam.api.bars(S.inst.symbol, tf, { to: start, limit: HIST_BARS }));
  if (ask !== historyAsk || mg !== marketGen) return false;
  S.hist = rows;
  S.histZone = where;
  const nowStart = startOf(tf);
  while (S.hist.length && S.hist[S.hist.length - 1].t >= nowStart) S.hist.pop();
  if (nowStart > start && count(S.m1) > 0) {
    const from = indexBefore(S.m1, lastIndex(), start) + 1;
    const to = indexBefore(S.m1, lastIndex(), nowStart);
    if (from <= to) S.hist = S.hist.concat(aggregate(S.m1, tf, to, from));
  }
  rebuildForming();
  return true;
}

export function rebuildForming() {
  S.forming = count(S.m1) ? formingAt(S.m1, lastIndex(), S.tf, S.now) : null;
}

// ---- Rates ----------------------------------------------------------------------------------

const rates = {
  cross: { pending: null, acc: null, day: null },
  coin: { pending: null, acc: null, day: null },
};
const failedAt = { cross: new WeakMap(), coin: new WeakMap() };

// The rate to use from a rate answer: the answer's when exact; else the one
// before while the account holds trades (marked stale); else none.
export function keptRate(acc, answer, previous, which) {
  const exact = Boolean(answer?.exact);
  const keep = !exact && (acc.open.length > 0 || acc.pending.length > 0) && previous > 0;
  acc[which === "coin" ? "staleCoin" : "staleCross"] = keep;
  if (exact) return Number(answer.rate) || 0;
  return keep ? previous : 0;
}

function askRate(which, force, currency, landed) {
  const acc = S.acc;
  const dayKey = which === "coin" ? "coinDay" : "crossDay";
  const day = Math.floor(S.now / 86400);
  const r = rates[which];
  if (!force && S[dayKey] === day) return;
  if (r.pending && r.acc === acc && r.day === day) return;
  const failed = failedAt[which].get(acc);
  if (!force && failed !== undefined && seam.now() - failed < RATE_RETRY) return;
  S[dayKey] = day;
  const pending = Promise.resolve()
    .then(() => seam.api.rate(currency, S.now))
    .then(
      (answer) => {
        if (S.acc === acc && S[dayKey] !== day) return;
        failedAt[which].delete(acc);
        landed(acc, answer);
      },
      () => {
        if (S.acc === acc && S[dayKey] === day) S[dayKey] = null;
        failedAt[which].set(acc, seam.now());
      },
    )
    .finally(() => {
      if (r.pending === pending) {
        r.pending = null;
        r.acc = null;
      }
    });
  r.pending = pending;
  r.acc = acc;
  r.day = day;
}

export function refreshCoinRate(force = false) {
  const acc = S.acc;
  if (!acc || !acc.inCoin) return;
  if (acc.pricesOwnCoin) {
    acc.coinRate = 0;
    return;
  }
  if (acc.keptInQuote) {
    S.coinNeeds = "";
    return;
  }
  askRate("coin", force, acc.currency, (a, answer) => {
    a.coinRate = keptRate(a, answer, a.coinRate, "coin");
    if (S.acc === a) S.coinNeeds = answer?.exact ? "" : (answer?.needs ?? "");
  });
}

export function refreshCrossRate(force = false) {
  const inst = S.inst;
  const acc = S.acc;
  if (!inst || !acc) return;
  if (inst.quote === "USD" || /^USD|USD$/.test(inst.symbol)) return;
  if (acc.quotedInDollars || acc.keptInQuote) {
    S.crossVia = "";
    S.crossNeeds = "";
    return;
  }
  askRate("cross", force, inst.quote, (a, answer) => {
    a.crossRate = keptRate(a, answer, a.crossRate, "cross");
    if (S.acc === a) {
      S.crossVia = answer?.exact ? (answer.via ?? "") : "";
      S.crossNeeds = answer?.needs ?? "";
    }
  });
}

// The engine's own pending rate requests: those for the current account
// (with `onlyUnfailed`, not those whose last request failed).
function ownAsks(onlyUnfailed = false) {
  const out = [];
  for (const which of ["cross", "coin"]) {
    const r = rates[which];
    if (r.pending && r.acc === S.acc && !(onlyUnfailed && failedAt[which].has(S.acc))) out.push(r.pending);
  }
  return out;
}

// After the cursor moved back: a rate asked for another day is asked again.
export function forgetRatesOfAnotherDay() {
  const day = Math.floor(S.now / 86400);
  const acc = S.acc;
  if (S.crossDay != null && S.crossDay !== day) {
    S.crossDay = null;
    if (acc && acc.crossRate > 0) {
      acc.staleCross = true;
      refreshCrossRate();
    }
  }
  if (S.coinDay != null && S.coinDay !== day) {
    S.coinDay = null;
    if (acc && acc.coinRate > 0) {
      acc.staleCoin = true;
      refreshCoinRate();
    }
  }
}

// ---- Ticks ----------------------------------------------------------------------------------

const tickCache = new Map();
const tickAsked = new Set();
const tickFlying = new Map();
let waitingQuote = null;

const HOUR = 3600;
const hourOf = (t) => Math.floor(t / HOUR) * HOUR;
const tickKey = (symbol, hour) => `${symbol}|${hour}`;
const ticksOn = () => Boolean(S.useTicks && S.inst);

// The cached real ticks inside a minute, or null.
export function tickPathFor(bar) {
  if (!ticksOn() || !bar) return null;
  const rows = tickCache.get(tickKey(S.inst.symbol, hourOf(bar.t)));
  if (!rows) return null;
  const out = [];
  for (const r of rows) {
    if (r.t < bar.t) continue;
    if (r.t >= bar.t + 60) break;
    out.push(r);
  }
  return out.length ? out : null;
}

// Fetches the ticks of the hour being replayed (and of the next, in the
// hour's last ten minutes).
export function primeTicks(force = false) {
  if (!ticksOn()) return;
  const symbol = S.inst.symbol;
  const here = hourOf(S.now);
  const wanted = [here];
  if (S.now - here > NEXT_HOUR_AFTER) wanted.push(here + HOUR);
  if (wanted.some((h) => tickFlying.has(tickKey(symbol, h)))) return;
  if (tickFlying.size && !force) return;
  const hour = wanted.find((h) => !tickCache.has(tickKey(symbol, h)) && (force || !tickAsked.has(tickKey(symbol, h))));
  if (hour === undefined) return;
  const key = tickKey(symbol, hour);
  while (tickFlying.size >= TICKS_IN_FLIGHT) {
    const [oldest, entry] = tickFlying.entries().next().value;
    entry.ctl.abort();
    tickFlying.delete(oldest);
    tickAsked.delete(oldest);
  }
  tickAsked.add(key);
  const ctl = new AbortController();
  const entry = { ctl };
  tickFlying.set(key, entry);
  Promise.resolve()
    .then(() => seam.api.ticks(symbol, hour, ctl.signal))
    .then(
      (answer) => {
        const rows = Array.isArray(answer?.rows) ? answer.rows : [];
        tickCache.set(key, rows);
        quoteLanded();
        if (S.inst?.symbol === symbol && hourOf(S.now) === hour) S.tickNote = rows.length ? "" : answer?.how || SAID.noTicks;
        while (tickCache.size > TICK_HOURS_KEPT) tickCache.delete(tickCache.keys().next().value);
      },
      () => {
        tickAsked.delete(key);
        if (!ctl.signal.aborted) S.tickNote = SAID.ticksDown;
      },
    )
    .finally(() => {
      if (tickFlying.get(key) === entry) tickFlying.delete(key);
    });
}

// Re-quotes the account from the real ticks of `bar` once they arrive.
export function quoteWhenTicks(bar) {
  waitingQuote = null;
  if (!ticksOn() || tickCache.has(tickKey(S.inst.symbol, hourOf(bar.t)))) return;
  waitingQuote = { bar, gen: cursorGen, symbol: S.inst.symbol };
  primeTicks(true);
}

function quoteLanded() {
  const w = waitingQuote;
  if (!w) return;
  if (w.gen !== cursorGen || w.symbol !== S.inst?.symbol || S.now !== w.bar.t || S.acc?.time !== w.bar.t) {
    waitingQuote = null;
    return;
  }
  const ticks = tickPathFor(w.bar);
  if (!ticks) return;
  waitingQuote = null;
  S.acc.quoteFrom(w.bar, ticks);
  seam.render();
}

// ---- Stepping -------------------------------------------------------------------------------

let dataPos = 0;
let committedBars = 0;

const two = (n) => String(n).padStart(2, "0");
const clockOf = (t) => `${two(Math.floor((t % 86400) / 3600))}:${two(Math.floor((t % 3600) / 60))}`;

// Candles kept to the left of the cursor while stepping.
const keepCandles = () => Math.max(HIST_BARS, chart.offset + chart.count + 200);

// One minute forward: resolves true when a minute was stepped (or a
// challenge ended on it), false when nothing could be.
export async function stepOnce() {
  if (!count(S.m1)) return false;
  const mg = marketGen;
  const cg = cursorGen;
  const changed = () => mg !== marketGen || cg !== cursorGen;
  const m = S.m1;
  if (S.m1i + EXTEND_AT >= m.n && m.t[m.n - 1] < S.inst.last) extendM1();
  S.liveTail = null;
  const before = S.now;
  if (S.crossDay == null) refreshCrossRate();
  if (S.coinDay == null) refreshCoinRate();
  const waits = ownAsks(true);
  if (waits.length) {
    await Promise.allSettled(waits);
    if (changed()) return false;
  }

  if (S.m1i >= S.m1.n - 1) {
    const grew = extending ? await extending : false;
    if (changed()) return false;
    if (grew && S.m1i < S.m1.n - 1) {
      S.m1i += 1;
    } else if (S.m1.t[S.m1.n - 1] >= S.inst.last) {
      return endOfHistory();
    } else {
      const landed = await loadM1(S.m1.t[S.m1.n - 1] + 60);
      if (!landed || changed()) return false;
      if (!S.m1.n || S.m1.t[S.m1i] <= before) return endOfHistory();
    }
  } else {
    S.m1i += 1;
  }

  const bar = barAt(S.m1i);
  S.now = bar.t;
  const acc = S.acc;
  if (acc) {
    const closedBefore = acc.closed.length;
    const openBefore = new Set(acc.open);
    const said = acc.step(bar, tickPathFor(bar));
    if (said) seam.toast(Object.hasOwn(EVENT_SAID, said) ? EVENT_SAID[said] : said);
    // A pending order that filled in the minute opened a trade: its entry
    // picture, as a trade opened by hand has one (also when it closed
    // again within the minute).
    const madeNow = (p) => !openBefore.has(p) && p.openTime === bar.t && p.reason !== "partial";
    for (const p of acc.open) if (madeNow(p)) seam.picture(p, "entry");
    for (const p of acc.closed.slice(closedBefore)) {
      if (madeNow(p)) seam.picture(p, "entry");
      seam.picture(p, "exit");
    }
    const prop = seam.prop();
    if (prop && !acc.replayed) prop.onBar(S.now);
  }
  refreshCrossRate();
  refreshCoinRate();
  primeTicks();

  if (S.challenge) {
    if (!acc?.replayed && seam.watchChallengeRules()) return true;
    if (S.now >= S.challenge.to) {
      seam.finishChallenge();
      return true;
    }
  }

  if (S.pauseAt != null && S.playing) {
    let moment = Math.floor(S.now / 86400) * 86400 + S.pauseAt * 60;
    if (moment > S.now) moment -= 86400;
    const day = Math.floor(moment / 86400);
    if (moment > before && day !== S.pausedOn) {
      S.pausedOn = day;
      pause();
      const asked = `${two(Math.floor(S.pauseAt / 60))}:${two(S.pauseAt % 60)}`;
      const time = clockOf(S.now);
      seam.toast(
        asked === time ? filled(SAID.paused, { time: ltr(time) }) : filled(SAID.pausedLate, { asked: ltr(asked), time: ltr(time) }),
      );
    }
  }

  // A candle closes only when the new minute's candle is a later one.
  const nowPeriod = periodStart(S.now, S.tf);
  const later = !S.forming || nowPeriod > S.forming.t;
  if (later && S.forming) {
    committedBars += 1;
    S.hist.push(S.forming);
    const keep = keepCandles();
    if (S.hist.length > keep + HIST_BARS) S.hist.splice(0, S.hist.length - keep);
  } else if (later) {
    committedBars += 1;
  }
  S.forming = advanceForming(later ? null : S.forming, bar, S.tf);
  return true;
}

function endOfHistory() {
  pause();
  seam.toast(SAID.end);
  return false;
}

// By hand: forward to the last minute of the forming candle, or through the
// next candle when the cursor stands on a candle's last minute.
export function stepCandle() {
  return byHand(async () => {
    const challenge = S.challenge;
    let ok = await stepOnce();
    let stepped = 1;
    while (ok && stepped < CANDLE_STEP_MOST) {
      if (S.challenge !== challenge) break;
      if (S.m1i >= S.m1.n - 1) {
        const cg = cursorGen;
        if (extending) await extending;
        if (cg !== cursorGen) break;
      }
      if (!nextIsSameCandle(S.m1, S.m1i, S.tf)) break;
      ok = await stepOnce();
      stepped += 1;
    }
    return ok;
  });
}

// By hand: back to the last minute of the previous candle. The account keeps
// its trades; the minutes it steps over again count as replayed.
export function stepBack() {
  return byHand(async () => {
    haltLoop();
    if (!S.inst) return false;
    if (challengeHoldsTime()) return false;
    newCursor();
    const start = startOf(S.tf);
    const i = count(S.m1) ? prevCandleIndex(S.m1, lastIndex(), S.tf) : -1;
    if (i >= 0) {
      S.liveTail = null;
      S.m1i = i;
      S.now = S.m1.t[i];
      forgetRatesOfAnotherDay();
      const nowStart = startOf(S.tf);
      while (S.hist.length && S.hist[S.hist.length - 1].t >= nowStart) S.hist.pop();
      chart.offset = 0;
      await reachTheCandle();
      const bar = barAt(S.m1i);
      if (S.acc) {
        S.acc.quoteFrom(bar, tickPathFor(bar));
        quoteWhenTicks(bar);
      }
      rebuildForming();
      seam.render();
      if (S.hist.length < HIST_BARS / 3) {
        reloadHistory().then(
          (done) => done && seam.render(),
          () => {},
        );
      }
      return true;
    }
    let target = start - 1;
    try {
      const last = await seam.api.bars(S.inst.symbol, "M1", { to: target, limit: 1 });
      if (last.n) target = last.t[last.n - 1];
    } catch {
      // Rewind to just before the candle.
    }
    return rewindTo(target);
  });
}

// By hand: back to `time` with the account kept, as stepping back keeps it
// (a trade watched again from the journal).
export function lookBackTo(time) {
  return byHand(async () => {
    haltLoop();
    if (!S.inst || challengeHoldsTime()) return false;
    return rewindTo(time);
  });
}

// Whether the chart stands before the account's present: the newest minute
// the account has walked (a trade watched again, a step back).
export function lookingBack() {
  const acc = S.acc;
  return Boolean(S.inst && acc && acc.reached > 0 && S.now < acc.reached);
}

// By hand: forward again to the account's present, the account kept, where
// the trader was before looking back.
export function backToPresent() {
  return byHand(async () => {
    haltLoop();
    if (!lookingBack() || challengeHoldsTime()) return false;
    return rewindTo(S.acc.reached);
  });
}

// Moves the cursor to `time` without starting the account over.
async function rewindTo(time) {
  newCursor();
  const cg = cursorGen;
  const previous = S.now;
  S.now = clampToHistory(time);
  S.liveTail = null;
  chart.offset = 0;
  try {
    if (!(await loadM1(S.now))) return false;
  } catch (e) {
    if (cg === cursorGen) S.now = previous;
    throw e;
  }
  forgetRatesOfAnotherDay();
  if (!(await reloadHistory())) return false;
  quoteHere();
  seam.render();
  return true;
}

const clampToHistory = (time) => Math.min(S.inst.last, Math.max(S.inst.first, Math.floor(time / 60) * 60));

// Quotes the account from the current minute (and its ticks when they come)
// and rebuilds the forming candle.
function quoteHere() {
  if (!count(S.m1)) return;
  const bar = barAt(lastIndex());
  if (S.acc) {
    S.acc.quoteFrom(bar, tickPathFor(bar));
    quoteWhenTicks(bar);
  }
  rebuildForming();
}

// By hand: jumps to `time`, and the account starts over there. Refused while
// a challenge holds the time, unless the move carries a prop run along.
export function seek(time, { carried = false } = {}) {
  return byHand(async () => {
    if (!carried && challengeHoldsTime()) return false;
    haltLoop();
    newCursor();
    const cg = cursorGen;
    const previous = S.now;
    S.now = clampToHistory(time);
    chart.offset = 0;
    S.liveTail = null;
    let landed;
    try {
      landed = await loadM1(S.now);
    } catch (e) {
      if (cg === cursorGen) S.now = previous;
      throw e;
    }
    if (!landed) return false;
    try {
      await reloadHistory();
    } catch (e) {
      if (cg === cursorGen) {
        S.now = previous;
        await loadM1(previous).catch(() => {});
      }
      throw e;
    }
    if (cg !== cursorGen) return false;
    const acc = S.acc;
    if (acc) acc.reset();
    S.startedAt = S.now;
    await Promise.allSettled(ownAsks());
    if (cg !== cursorGen) return false;
    S.crossDay = null;
    S.coinDay = null;
    if (acc) {
      acc.crossRate = 0;
      acc.coinRate = 0;
    }
    refreshCrossRate();
    refreshCoinRate();
    await Promise.allSettled(ownAsks());
    if (cg !== cursorGen) return false;
    quoteHere();
    primeTicks(true);
    seam.render();
    linesForThisMoment();
    return true;
  });
}

// ---- Moves by hand ------------------------------------------------------------------------------

let handChain = Promise.resolve();
let handsOut = 0;
let handNo = 0;
let playWanted = false;
let playBehind = 0;

// Queues a move by hand after the one before it, whatever became of that.
export function byHand(work) {
  handsOut += 1;
  handNo += 1;
  const mine = handNo;
  const done = handChain.then(() => work());
  handChain = done.then(
    () => {
      handsOut -= 1;
      if (handsOut === 0 && playWanted) {
        playWanted = false;
        play();
      }
    },
    () => {
      handsOut -= 1;
      if (playWanted && playBehind <= mine) {
        playWanted = false;
        seam.showPlaying(false);
      }
      if (handsOut === 0 && playWanted) {
        playWanted = false;
        play();
      }
    },
  );
  return done;
}

export function handsBusy() {
  return handsOut > 0;
}

// ---- Playing ------------------------------------------------------------------------------------

let loop = null;
let ticking = false;
let lastMs = 0;

export function play() {
  if (S.playing || !S.inst || !(S.inst.bars > 0)) return;
  if (handsOut > 0) {
    playWanted = true;
    playBehind = handNo;
    seam.showPlaying(true);
    return;
  }
  S.playing = true;
  seam.showPlaying(true);
  lastMs = seam.now();
  const mg = marketGen;
  loop = seam.every(TICK_MS, () => tick(mg));
}

function tick(mg) {
  if (ticking || !S.playing || mg !== marketGen) return;
  ticking = true;
  playTick()
    .catch((e) => {
      pause();
      if (e?.refused) seam.toast(e.message, 8000, "refuse");
      else seam.fault(e);
    })
    .finally(() => {
      ticking = false;
    });
}

async function playTick() {
  const nowMs = seam.now();
  const speed = seam.speed();
  dataPos += ((nowMs - lastMs) / 1000) * speed;
  lastMs = nowMs;
  const minutes = Math.min(Math.floor(dataPos / 60), MOST_PER_TICK);
  dataPos -= minutes * 60;
  const committedBefore = committedBars;
  let ok = true;
  for (let k = 0; k < minutes; k++) {
    ok = await stepOnce();
    if (!ok || !S.playing) break;
  }
  if (!S.playing) return;
  if (!chart.opts.autoscroll) chart.offset += committedBars - committedBefore;
  const next = count(S.m1) > 0 && S.m1i + 1 < S.m1.n;
  S.liveTail = ok && speed <= LIVE_TAIL_UP_TO && next ? liveTailNow(Math.min(1, dataPos / 60)) : null;
  seam.render();
  if (!ok) pause();
}

// Stops the loop; a play wanted behind moves by hand is kept.
function haltLoop() {
  S.playing = false;
  if (loop !== null) seam.cancel(loop);
  loop = null;
  seam.showPlaying(playWanted);
}

export function pause() {
  playWanted = false;
  haltLoop();
  seam.render();
}

export function togglePlay() {
  if (S.playing || playWanted) pause();
  else play();
}

// The candles drawn part-way into the next minute.
export function liveTailNow(progress) {
  if (!count(S.m1)) return null;
  const i = lastIndex();
  const next = i + 1 < S.m1.n ? barAt(i + 1) : null;
  return liveTail(S.m1, i, S.tf, progress, S.forming, next ? tickPathFor(next) : null);
}

// ---- Markers, the ticket's lines, leaving a market ----------------------------------------------

const markerCache = new WeakMap();

// The account's trade markers for the chart: one entry mark per open time,
// price and side, and an exit mark per closed trade; after a step back only
// those at or before the account's time.
export function markersOf(acc) {
  if (!acc) return [];
  let kept = markerCache.get(acc);
  if (!kept || kept.open !== acc.open || kept.closed !== acc.closed || kept.nOpen !== acc.open.length || kept.nClosed !== acc.closed.length) {
    const all = [];
    const seen = new Set();
    const entry = (p) => {
      const key = `${p.openTime}|${p.open}|${p.side}`;
      if (seen.has(key)) return;
      seen.add(key);
      all.push({ t: p.openTime, price: p.open, kind: "in", side: p.side });
    };
    for (const p of acc.open) entry(p);
    for (const p of acc.closed) {
      entry(p);
      if (p.closeTime) all.push({ t: p.closeTime, price: p.close, kind: "out", profit: p.profit });
    }
    kept = { open: acc.open, closed: acc.closed, nOpen: acc.open.length, nClosed: acc.closed.length, all, at: null, shown: null };
    markerCache.set(acc, kept);
  }
  const latest = kept.all.reduce((m, k) => Math.max(m, k.t), -Infinity);
  if (latest <= acc.time) return kept.all;
  if (kept.at !== acc.time) {
    kept.at = acc.time;
    kept.shown = kept.all.filter((k) => k.t <= acc.time);
  }
  return kept.shown;
}

// Clears the plan lines and the ticket's distances for a new moment.
export function linesForThisMoment() {
  const ticket = seam.ticket;
  if (S.plan) ticket.clearExits();
  S.plan = null;
  S.linesOn = false;
  const acc = S.acc;
  if (acc && acc.bid > 0) {
    ticket.setPrice(acc.toPrice(acc.bid).toFixed(S.inst?.digits ?? 5));
    S.priceTyped = false;
  }
  if (ticket.advanced() && S.inst?.group !== "crypto" && acc && acc.bid > 0) ticket.placeLines();
  else ticket.changed();
}

// Drops the cursor state of the market being left.
export function forgetMarket() {
  newCursor();
  const plan = S.plan;
  if (plan && plan.sl > 0 && plan.entry > 0) {
    const distance = Math.abs(plan.entry - plan.sl);
    seam.ticket.setExits(distance, S.planR > 0 ? Math.round(distance * S.planR) : null);
  }
  S.plan = null;
  S.linesOn = false;
  S.priceTyped = false;
  chart.waiting = true;
  S.m1 = null;
  S.m1i = 0;
  S.hist = [];
  S.forming = null;
  S.liveTail = null;
  dataPos = 0;
  chart.offset = 0;
}

// ---- Challenge holds ------------------------------------------------------------------------------

export function challengeRunning() {
  return Boolean(S.challenge) || Boolean(seam.prop()?.running);
}

export function challengePresent() {
  const prop = seam.prop();
  return Boolean(S.challenge) || Boolean(prop?.present || prop?.givingBack);
}

// Whether a challenge holds the replay's time (and says why); with `held`
// also while the user's own session is held aside or on its way back.
export function challengeHoldsTime({ held = false } = {}) {
  if (!challengeRunning()) return held ? Boolean(seam.sessionNotBack()) : false;
  seam.toast(
    S.challenge ? SAID.shared : SAID.prop,
    6000,
    "refuse",
  );
  return true;
}

// ---- Diagnostics ----------------------------------------------------------------------------------
//
// The support tool that records slow work and shows the diagnostics overlay
// lives in diagnostics.js; the page imports it from here.

export {
  DIAG_KEY,
  SLOW_KEPT,
  STALL_FLOOR,
  STALL_EVERY,
  FREEZE_EVERY,
  FREEZE_FLOOR,
  LONGTASK_FLOOR,
  OP_FLOOR,
  NOTICE_AT,
  NOTICE_FOR,
  FAULTS_SHOWN,
  SLOW_SHOWN,
  BEFORE_SHOWN,
  DIAG,
  LOGGED,
  diagAction,
  diagRecord,
  perfMarkA,
  startDiag,
  noticeText,
  rowMs,
  timeOfDay,
  dateAndTime,
  diagReport,
  reportNow,
  openDiag,
} from "./diagnostics.js";
