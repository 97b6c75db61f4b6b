// A stand-in for everything the replay engine reaches through its seam: a
// server over a set of minutes (bars rolled up as the back end does, rates,
// ticks), whose answers a test may hold back and release; a clock and timer
// the test moves by hand; and records of what the engine said and drew.
import { S, chart, ctxChart } from "../../web/chart/state.js";
import { Account, resetTickets } from "../../web/trade/sim.js";
import { aggregate, setCut, setWeekStart } from "../../web/core/replay.js";
import * as clock from "../../web/replay/clock.js";
import { minutesOf } from "./minutes-fixture.mjs";

export const EURUSD = Object.freeze({ symbol: "EURUSD", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "USD", market: "", has_spread: true });
export const EURGBP = Object.freeze({ symbol: "EURGBP", group: "forex", digits: 5, point: 0.00001, contract: 100000, quote: "GBP", market: "", has_spread: true });

// Minutes from `from` (unix seconds), `count` of them, one a minute, with
// weekends left out when `weekends` is false. Every minute's high is above
// every earlier high and its low below every earlier low, so anything shown
// from a later minute stands out.
export function climbingMinutes(from, count, { weekends = true } = {}) {
  const rows = [];
  let t = from;
  for (let i = 0; rows.length < count; i++, t += 60) {
    const wd = new Date(t * 1000).getUTCDay();
    if (!weekends && (wd === 6 || (wd === 0 && new Date(t * 1000).getUTCHours() < 22) || (wd === 5 && new Date(t * 1000).getUTCHours() >= 22))) continue;
    const k = rows.length;
    const o = 108000 + ((k * 7) % 23);
    const c = 108000 + ((k * 11) % 23);
    rows.push([t, o, 110000 + k, 106000 - k, c, 3, 1 + (k % 5)]);
  }
  return rows;
}

// Rows as the page decodes them: the `Bars` columns.
const asBars = (rows) => minutesOf(rows.map((r) => [r.t ?? r[0], r.o ?? r[1], r.h ?? r[2], r.l ?? r[3], r.c ?? r[4], r.sp ?? r[5] ?? 0, r.v ?? r[6] ?? 0]));

// A server over minute rows [t, o, h, l, c, sp, v].
export function fakeServer(rows) {
  const m = minutesOf(rows);
  const server = {
    minutes: m,
    calls: [],
    held: false,
    // The next call this picks fails with what it answers; `failing` does
    // so for every call it picks.
    failNext: null,
    failing: null,
    rates: {},
    ticks: {},
    // Answers that wait: {call, release(), fail(error)}.
    waiting: [],
  };
  const answerBars = ({ tf, from, to, limit }) => {
    const all = tf === "M1" ? Array.from({ length: m.n }, (_, i) => [m.t[i], m.o[i], m.h[i], m.l[i], m.c[i], m.sp[i], m.v[i]]) : aggregate(m, tf).map((c) => [c.t, c.o, c.h, c.l, c.c, c.sp, c.v]);
    let picked;
    if (from != null) picked = all.filter((r) => r[0] >= from).slice(0, limit);
    else if (to != null) picked = all.filter((r) => r[0] < to).slice(-limit);
    else picked = all.slice(-limit);
    return asBars(picked);
  };
  const answer = (call, make) =>
    new Promise((resolve, reject) => {
      server.calls.push(call);
      const once = server.failNext && server.failNext(call);
      if (once) server.failNext = null;
      const failure = once || (server.failing && server.failing(call));
      if (failure) {
        reject(failure);
        return;
      }
      const entry = {
        call,
        release: () => {
          try {
            resolve(make());
          } catch (e) {
            reject(e);
          }
        },
        fail: (e) => reject(e),
      };
      if (server.held) server.waiting.push(entry);
      else entry.release();
    });
  server.api = {
    bars: (symbol, tf, { from, to, limit } = {}) => answer({ kind: "bars", symbol, tf, from, to, limit }, () => answerBars({ tf, from, to, limit })),
    rate: (quote, when) => answer({ kind: "rate", quote, when }, () => server.rates[quote] ?? { rate: 0, exact: false }),
    ticks: (symbol, when, signal) =>
      answer({ kind: "ticks", symbol, when, signal }, () => {
        if (signal?.aborted) throw new DOMException("aborted", "AbortError");
        const rows = server.ticks[when] ?? [];
        return { ticks: rows.length, how: rows.length ? "cache" : "no ticks published for this hour", rows };
      }),
  };
  // Releases the waiting answers (those `which` picks), oldest first.
  server.release = async (which = () => true) => {
    const out = server.waiting.filter((e) => which(e.call));
    server.waiting = server.waiting.filter((e) => !which(e.call));
    for (const e of out) e.release();
    await settle();
  };
  server.barsCalls = (tf) => server.calls.filter((c) => c.kind === "bars" && (tf === undefined || c.tf === tf));
  return server;
}

// Lets every promise that can settle do so.
export async function settle(rounds = 20) {
  for (let k = 0; k < rounds; k++) await new Promise((r) => setImmediate(r));
}

// The seam's clock, timer and records, handed to the engine.
export function fakeSeam(server, { speed = 20 } = {}) {
  const fake = {
    ms: 0,
    speed,
    timers: new Map(),
    nextTimer: 1,
    said: [],
    drawn: 0,
    playing: [],
    faults: [],
    later: [],
    order: [],
  };
  clock.useSeam({
    api: server.api,
    now: () => fake.ms,
    every: (ms, fn) => {
      const id = fake.nextTimer++;
      fake.timers.set(id, fn);
      return id;
    },
    cancel: (id) => fake.timers.delete(id),
    soon: (fn) => fake.later.push(fn),
    toast: (text, ms, kind) => fake.said.push(kind ? [text, ms, kind] : ms ? [text, ms] : text),
    render: () => {
      fake.drawn += 1;
      chart.setData(S.hist, S.liveTail && S.liveTail.length ? S.liveTail : S.forming);
      chart.priceLine = S.acc?.bid || 0;
    },
    speed: () => fake.speed,
    showPlaying: (on) => fake.playing.push(on),
    fault: (e) => fake.faults.push(e),
  });
  // One tick of the play timer, `ms` after the last, and what it set going.
  fake.tick = async (ms = 33) => {
    fake.ms += ms;
    for (const fn of [...fake.timers.values()]) fn();
    await settle();
  };
  fake.runLater = () => {
    const jobs = fake.later.splice(0);
    for (const fn of jobs) fn();
  };
  return fake;
}

// Opens an instrument the way the page shell will: a new market, a new
// account, the old market forgotten, then a seek.
export async function openMarket(server, { inst = EURUSD, tf = "M15", at, clock: rule = "", week = "sun", account = {} } = {}) {
  const m = server.minutes;
  setCut(rule);
  setWeekStart(week === "mon");
  clock.pause();
  clock.newMarket();
  S.inst = { ...inst, first: m.t[0], last: m.t[m.n - 1], bars: m.n };
  S.tf = tf;
  S.context = false;
  S.challenge = null;
  S.pauseAt = null;
  S.pausedOn = null;
  S.crossDay = null;
  S.coinDay = null;
  S.useTicks = false;
  S.tickNote = "";
  resetTickets();
  S.acc = new Account(S.inst, { balance: 10000, leverage: 100, ...account });
  clock.forgetMarket();
  chart.count = 160;
  chart.offset = 0;
  chart.opts.autoscroll = true;
  ctxChart.bars = [];
  const moved = clock.seek(at ?? m.t[Math.floor(m.n / 2)]);
  await settle();
  return moved;
}
