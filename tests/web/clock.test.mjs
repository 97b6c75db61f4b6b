// The replay engine against a stand-in server and clock: the future hidden
// after every move, step and tick; the autumn minutes; the window's loads,
// extension and cap; late replies; rates and ticks; the order within a step;
// candle steps, steps back and seeks; the hand queue; playing at its speeds;
// the daily pause; challenge holds; what a step says, in the trader's words.
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { S, chart } from "../../web/chart/state.js";
import * as clock from "../../web/replay/clock.js";
import { Account, PENDING } from "../../web/trade/sim.js";
import { periodStart, partialMinute, setCut, setWeekStart } from "../../web/core/replay.js";
import { fakeServer, fakeSeam, openMarket, climbingMinutes, settle, EURUSD, EURGBP } from "./replay-fixture.mjs";
import { utc } from "./minutes-fixture.mjs";
import { inPersian } from "./lang-fixture.mjs";
import { t } from "../../web/core/i18n.js";

const autumn = JSON.parse(readFileSync(new URL("../fixtures/clock/autumn.json", import.meta.url))).cases;

let server;
let fake;

// Wednesday 2024-01-10 00:00 UTC onwards, three days of minutes.
const T0 = utc("2024-01-10T00:00");

beforeEach(() => {
  server = fakeServer(climbingMinutes(T0, 3 * 1440));
  fake = fakeSeam(server);
});

afterEach(() => {
  clock.pause();
  clock.resetSeam();
  setCut("");
  setWeekStart(false);
});

const minuteAt = (t) => {
  const m = server.minutes;
  for (let i = 0; i < m.n; i++) if (m.t[i] === t) return i;
  return -1;
};

// Nothing shown, held or quoted comes from after the cursor: every later
// minute has a higher high and a lower low than the cursor's.
function futureHidden(what) {
  const i = minuteAt(S.now);
  assert.ok(i >= 0, `${what}: the cursor stands on a minute`);
  const hi = server.minutes.h[i];
  const lo = server.minutes.l[i];
  const rows = [...S.hist, ...(S.forming ? [S.forming] : []), ...chart.bars];
  for (const r of rows) {
    assert.ok(r.t <= S.now, `${what}: a candle at ${r.t} after ${S.now}`);
    assert.ok(r.h <= hi && r.l >= lo, `${what}: a candle reaching ${r.l}..${r.h} beyond ${lo}..${hi}`);
  }
  assert.ok(S.acc.time <= S.now && S.acc.bid <= hi && S.acc.bid >= lo, `${what}: the account`);
  // The live tail holds only what the next minute's drawn part gives.
  for (const r of S.liveTail ?? []) {
    const j = i + 1;
    const next = { t: server.minutes.t[j], o: server.minutes.o[j], h: server.minutes.h[j], l: server.minutes.l[j], c: server.minutes.c[j], v: server.minutes.v[j] };
    const part = partialMinute(next, 1);
    assert.ok(r.h <= Math.max(hi, part.h) && r.l >= Math.min(lo, part.l), `${what}: the live tail`);
  }
}

test("after every move, step and tick the later minutes show nowhere but in the live tail", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:05") });
  assert.equal(S.now, utc("2024-01-11T10:05"));
  futureHidden("seek");
  for (let k = 0; k < 30; k++) {
    assert.equal(await clock.stepOnce(), true);
    futureHidden(`step ${k}`);
  }
  await clock.stepCandle();
  futureHidden("candle step");
  await clock.stepBack();
  futureHidden("step back");
  S.context = true;
  S.contextTf = "H4";
  clock.play();
  for (let k = 0; k < 40; k++) {
    await fake.tick(150);
    futureHidden(`tick ${k}`);
    assert.ok(S.liveTail, "a live tail at 20x");
  }
  clock.pause();
  await clock.seek(utc("2024-01-10T20:00"));
  futureHidden("second seek");
});

test("the autumn minutes stepped one by one leave the back end's candles", async () => {
  for (const c of autumn) {
    server = fakeServer(c.minutes);
    fake = fakeSeam(server);
    await openMarket(server, { tf: c.tf, clock: c.clock, week: c.week, at: c.minutes[0][0] });
    while (await clock.stepOnce());
    const rows = [...S.hist, S.forming].map((r) => [r.t, r.o, r.h, r.l, r.c, r.v]);
    assert.deepEqual(rows, c.candles, c.tf);
    assert.deepEqual(fake.said.at(-1), "End of history");
  }
});

test("the window: loaded around the cursor, extended ahead, capped at twice a chunk", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:05") });
  const first = server.barsCalls("M1")[0];
  assert.equal(first.from, Math.max(T0, utc("2024-01-11T10:05") - clock.M1_BACK * 60));
  assert.equal(first.limit, clock.M1_CHUNK + clock.M1_BACK);
  assert.equal(S.m1.t[S.m1i], S.now);

  // A cursor in a gap lands on the next minute that exists.
  server = fakeServer(climbingMinutes(utc("2024-01-12T20:00"), 3000, { weekends: false }));
  fake = fakeSeam(server);
  await openMarket(server, { at: utc("2024-01-13T12:00") });
  assert.equal(S.now, utc("2024-01-14T22:00"));

  // The cap: 40,001 minutes and 20,000 more keep 20,001 + 20,000.
  const big = climbingMinutes(T0, 80000);
  server = fakeServer(big);
  fake = fakeSeam(server);
  for (const [held, kept] of [[40001, 20001], [40000, 40000]]) {
    await openMarket(server, { at: big[100][0] });
    const window = server.minutes;
    S.m1 = { n: held, t: window.t.slice(0, held), o: window.o.slice(0, held), h: window.h.slice(0, held), l: window.l.slice(0, held), c: window.c.slice(0, held), sp: window.sp.slice(0, held), v: window.v.slice(0, held) };
    S.m1i = held - 10;
    assert.equal(await clock.extendM1(), true);
    assert.equal(S.m1.n, kept + 20000, `${held}`);
    assert.equal(S.m1i, held - 10 - (held - kept));
    assert.equal(S.m1.t[0], big[held - kept][0]);
    assert.equal(S.m1.t[kept], big[held][0], "the new minutes follow the kept ones");
    assert.ok(S.m1.t instanceof Float64Array && S.m1.o instanceof Int32Array);
  }
});

test("late replies are dropped by each generation", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:05") });
  server.held = true;

  // A window load overtaken by another market.
  const load = clock.loadM1(utc("2024-01-11T12:00"));
  const mine = S.m1;
  clock.newMarket();
  await server.release();
  assert.equal(await load, false);
  assert.equal(S.m1, mine);

  // An extension overtaken by a jump.
  S.m1i = S.m1.n - 5;
  const grow = clock.extendM1();
  clock.newCursor();
  await server.release();
  assert.equal(await grow, false);
  assert.equal(S.m1, mine);

  // Older candles asked before the timeframe changed.
  chart.offset = S.hist.length;
  const older = clock.stretchHistory();
  const hist = S.hist;
  S.tf = "H1";
  await server.release();
  await older;
  assert.equal(S.hist, hist);
  S.tf = "M15";

  // A history reload overtaken by a later one.
  const one = clock.reloadHistory();
  await settle();
  const two = clock.reloadHistory();
  await settle();
  await server.release();
  assert.deepEqual([await one, await two], [false, true]);
});

test("rates: asked once a UTC day for a cross, never for a dollar pair; inexact answers keep the rate only while trades are open", async () => {
  await openMarket(server, { at: utc("2024-01-11T23:50") });
  assert.equal(server.calls.filter((c) => c.kind === "rate").length, 0, "EURUSD asks no rate");

  server = fakeServer(climbingMinutes(T0, 3 * 1440));
  server.rates.GBP = { rate: 1.27, exact: true, via: "GBPUSD" };
  fake = fakeSeam(server);
  await openMarket(server, { inst: EURGBP, at: utc("2024-01-11T23:50") });
  const rates = () => server.calls.filter((c) => c.kind === "rate");
  assert.equal(rates().length, 1);
  assert.deepEqual([S.acc.crossRate, S.crossVia], [1.27, "GBPUSD"]);
  for (let k = 0; k < 5; k++) await clock.stepOnce();
  assert.equal(rates().length, 1, "the same day asks nothing more");
  for (let k = 0; k < 10; k++) await clock.stepOnce();
  assert.equal(rates().length, 2, "the next UTC day asks again");
  assert.equal(rates()[1].when, utc("2024-01-12T00:00"));

  const acc = S.acc;
  assert.equal(clock.keptRate(acc, { rate: 2, exact: false }, 1.27, "cross"), 0, "nothing open: no rate");
  acc.market(1, 0.1);
  assert.equal(acc.open.length, 1);
  assert.equal(clock.keptRate(acc, { rate: 2, exact: false }, 1.27, "cross"), 1.27);
  assert.equal(acc.staleCross, true);
  assert.equal(clock.keptRate(acc, { rate: 1.3, exact: true }, 1.27, "cross"), 1.3);
  assert.equal(acc.staleCross, false);

  // A failed request clears the day and waits RATE_RETRY before asking again.
  server.failNext = (c) => c.kind === "rate" && new Error("down");
  S.crossDay = null;
  clock.refreshCrossRate();
  await settle();
  assert.equal(S.crossDay, null);
  const asked = rates().length;
  clock.refreshCrossRate();
  await settle();
  assert.equal(rates().length, asked, "held back after a failure");
  fake.ms += clock.RATE_RETRY + 1;
  clock.refreshCrossRate();
  await settle();
  assert.equal(rates().length, asked + 1);
});

test("ticks: the hour replayed, the next one in its last ten minutes, two in flight, three kept", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:50") });
  S.useTicks = true;
  server.held = true;
  const ticks = () => server.calls.filter((c) => c.kind === "ticks");
  clock.primeTicks(true);
  await settle();
  assert.deepEqual(ticks().map((c) => c.when), [utc("2024-01-11T10:00")], "minute 50: this hour only");
  await server.release();
  S.now = utc("2024-01-11T10:51");
  clock.primeTicks();
  await settle();
  assert.deepEqual(ticks().map((c) => c.when).at(-1), utc("2024-01-11T11:00"), "minute 51: the next hour too");
  await server.release();

  // A third request aborts the oldest of two in flight.
  for (const hour of ["12", "13", "14"]) {
    S.now = utc(`2024-01-11T${hour}:05`);
    clock.primeTicks(true);
    await settle();
  }
  const flying = ticks().slice(-3);
  assert.deepEqual(flying.map((c) => c.signal.aborted), [true, false, false]);
  await server.release();
  // Four hours asked and cached, the oldest let go: only the last three remain.
  server.held = false;
  server.ticks[utc("2024-01-11T15:00")] = [{ t: utc("2024-01-11T15:00") + 5, bid: 108010, ask: 108012 }];
  S.now = utc("2024-01-11T15:00");
  clock.primeTicks(true);
  await settle();
  assert.deepEqual(clock.tickPathFor({ t: utc("2024-01-11T15:00") }), [{ t: utc("2024-01-11T15:00") + 5, bid: 108010, ask: 108012 }]);
  assert.equal(clock.tickPathFor({ t: utc("2024-01-11T15:01") }), null);
  S.now = utc("2024-01-11T10:00");
  const before = ticks().length;
  clock.primeTicks(true);
  await settle();
  assert.equal(ticks().length, before + 1, "the evicted hour is asked again");
  S.useTicks = false;
});

test("one step in its order: the account, the prop watcher, the rates and ticks, the challenge, the pause, the candle", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:14") });
  const order = [];
  const acc = S.acc;
  const step = acc.step.bind(acc);
  acc.step = (bar, ticks) => {
    order.push(`account ${bar.t === S.now}`);
    return step(bar, ticks);
  };
  clock.useSeam({
    prop: () => ({ onBar: (t) => order.push(`prop ${t === S.now}`) }),
    watchChallengeRules: () => {
      order.push("challenge rules");
      return false;
    },
  });
  S.challenge = { to: utc("2024-01-11T12:00") };
  const forming = S.forming;
  assert.equal(await clock.stepOnce(), true);
  assert.deepEqual(order, ["account true", "prop true", "challenge rules"]);
  assert.notEqual(S.forming, forming, "10:15 closed the 10:00 candle");
  assert.equal(S.hist.at(-1), forming);
  assert.equal(S.forming.t, utc("2024-01-11T10:15"));
  // The challenge's end time finishes it and runs no candle commit.
  let finished = 0;
  clock.useSeam({ finishChallenge: () => (finished += 1) });
  S.challenge = { to: utc("2024-01-11T10:16") };
  const held = S.forming;
  const grown = { ...S.forming };
  assert.equal(await clock.stepOnce(), true);
  assert.equal(finished, 1);
  assert.deepEqual(S.forming, held);
  assert.deepEqual({ ...held }, grown, "the forming candle is not grown on that minute");
  S.challenge = null;
});

test("candle steps on M15: 10:05 to 10:14, then through the next candle to 10:29", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:05") });
  await clock.stepCandle();
  assert.equal(S.now, utc("2024-01-11T10:14"));
  await clock.stepCandle();
  assert.equal(S.now, utc("2024-01-11T10:29"));
  assert.equal(S.hist.at(-1).t, utc("2024-01-11T10:00"));
});

test("a step back inside the window and from its first minute; the account keeps its trades", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:20") });
  S.acc.market(1, 0.1);
  for (let k = 0; k < 3; k++) await clock.stepOnce();
  await clock.stepBack();
  assert.equal(S.now, utc("2024-01-11T10:14"));
  assert.equal(S.acc.open.length, 1, "the trade is kept");
  assert.equal(S.forming.t, utc("2024-01-11T10:00"));
  assert.ok(S.hist.every((r) => r.t < utc("2024-01-11T10:00")));
  assert.equal(chart.offset, 0);

  // At the window's first minute the server is asked for the minute before.
  await clock.seek(utc("2024-01-12T23:00"));
  S.acc.market(1, 0.1);
  assert.equal(S.m1.t[0], utc("2024-01-10T04:20"), "the window reaches 4,000 minutes back");
  S.m1i = 0;
  S.now = S.m1.t[0];
  const asked = server.barsCalls("M1").length;
  await clock.stepBack();
  const ask = server.barsCalls("M1")[asked];
  assert.deepEqual([ask.limit, ask.to], [1, utc("2024-01-10T04:15") - 1]);
  assert.equal(S.now, utc("2024-01-10T04:14"), "rewound to the last minute before the candle");
  assert.equal(S.m1.t[S.m1i], S.now);
  assert.equal(S.acc.open.length, 1, "the account keeps its trade");
});

test("a seek starts the account over without a word after it (the trader was asked before)", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:20") });
  S.acc.market(1, 0.1);
  S.acc.placeOrder(PENDING.BUY_LIMIT, 0.1, S.acc.bid - 100);
  await clock.seek(utc("2024-01-11T14:00"));
  assert.deepEqual([S.acc.open.length, S.acc.pending.length], [0, 0]);
  assert.deepEqual(fake.said, []);
  assert.equal(S.startedAt, utc("2024-01-11T14:00"));
});

test("back to the present after looking back: the account's newest minute, every trade kept", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:20") });
  assert.equal(clock.lookingBack(), false);
  assert.equal(await clock.backToPresent(), false, "nothing to go back to at the present");
  S.acc.market(1, 0.1);
  for (let k = 0; k < 5; k++) await clock.stepOnce();
  S.acc.closePosition(S.acc.open[0]);
  S.acc.market(-1, 0.2);
  for (let k = 0; k < 5; k++) await clock.stepOnce();
  const present = S.now;
  const acc = S.acc;
  await clock.lookBackTo(utc("2024-01-11T10:00"));
  assert.equal(S.now, utc("2024-01-11T10:00"));
  assert.equal(clock.lookingBack(), true);
  assert.equal(await clock.backToPresent(), true);
  assert.equal(S.now, present);
  assert.equal(S.acc, acc, "the same account");
  assert.deepEqual([acc.open.length, acc.closed.length, acc.open[0].side], [1, 1, -1]);
  assert.equal(clock.lookingBack(), false);
});

test("a failed move puts the cursor back and the hand queue goes on", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:20") });
  server.failNext = (c) => c.kind === "bars" && new Error("the program did not answer");
  await assert.rejects(clock.seek(utc("2024-01-11T15:00")), /did not answer/);
  assert.equal(S.now, utc("2024-01-11T10:20"));
  assert.equal(clock.handsBusy(), false);
  assert.equal(await clock.seek(utc("2024-01-11T16:00")), true);
  assert.equal(S.now, utc("2024-01-11T16:00"));

  // Play asked during a move starts when the move lands; a failed move
  // queued at or after the wish cancels it.
  server.held = true;
  const move = clock.seek(utc("2024-01-11T17:00"));
  assert.equal(clock.handsBusy(), true);
  clock.play();
  assert.deepEqual([S.playing, fake.playing.at(-1)], [false, true], "the pause symbol, not yet playing");
  server.held = false;
  await server.release();
  await move;
  await settle();
  assert.equal(S.playing, true);
  clock.pause();

  server.held = true;
  const failing = clock.seek(utc("2024-01-11T18:00"));
  clock.play();
  await settle();
  server.held = false;
  server.waiting.shift().fail(new Error("down"));
  await assert.rejects(failing);
  await settle();
  assert.deepEqual([S.playing, fake.playing.at(-1)], [false, false], "the button back to play");
});

test("playing: 20x, 1500x with the 4,000-minute cap carried over, no live tail above 120x", async () => {
  server = fakeServer(climbingMinutes(T0, 12 * 1440));
  fake = fakeSeam(server);
  await openMarket(server, { at: utc("2024-01-10T10:00") });
  fake.speed = 20;
  clock.play();
  await fake.tick(3000);
  assert.equal(S.now, utc("2024-01-10T10:01"), "20x: a minute in three seconds");
  assert.ok(S.liveTail && S.liveTail.length >= 1);
  clock.pause();

  fake.speed = 1500;
  clock.play();
  await fake.tick(1000);
  assert.equal(S.now, utc("2024-01-10T10:26"), "1500x: 25 minutes a second");
  assert.equal(S.liveTail, null);
  // A stall owes more than 4,000 minutes: the rest comes in later ticks.
  const from = S.now;
  await fake.tick(200000);
  assert.equal(S.now, from + 4000 * 60);
  await fake.tick(0);
  assert.equal(S.now, from + 5000 * 60, "the remainder of the stall");
  clock.pause();

  fake.speed = 300;
  clock.play();
  await fake.tick(1000);
  assert.equal(S.liveTail, null, "no live tail at 300x");
  fake.speed = 60;
  await fake.tick(500);
  assert.ok(S.liveTail);
  clock.pause();
});

test("a failing tick pauses, hands the fault on, and the next play ticks again", async () => {
  server = fakeServer(climbingMinutes(T0, 40000));
  fake = fakeSeam(server);
  await openMarket(server, { at: utc("2024-01-10T10:00") });
  const acc = S.acc;
  const step = acc.step.bind(acc);
  acc.step = () => {
    throw new Error("the account fell over");
  };
  clock.play();
  await fake.tick(6000);
  assert.equal(S.playing, false);
  assert.equal(fake.playing.at(-1), false);
  assert.deepEqual(fake.faults.map((e) => e.message), ["the account fell over"]);
  acc.step = step;
  clock.play();
  const at = S.now;
  await fake.tick(6000);
  assert.ok(S.now > at, "the busy mark was cleared");

  // A refused load pauses and says the server's sentence.
  clock.pause();
  server.failing = (c) => c.kind === "bars" && Object.assign(new Error("Too many requests."), { refused: true });
  S.m1i = S.m1.n - 1;
  S.now = S.m1.t[S.m1i];
  clock.play();
  await fake.tick(3000);
  assert.equal(S.playing, false);
  assert.deepEqual(fake.said.at(-1), ["Too many requests.", 8000, "refuse"]);
  server.failing = null;
});

test("the daily pause: once a day, naming both times when the market was shut", async () => {
  server = fakeServer(climbingMinutes(utc("2024-01-12T20:00"), 3000, { weekends: false }));
  fake = fakeSeam(server);
  await openMarket(server, { at: utc("2024-01-12T21:50") });
  S.pauseAt = 9 * 60;
  fake.speed = 1500;
  clock.play();
  for (let k = 0; k < 200 && S.playing; k++) await fake.tick(1000);
  assert.equal(S.playing, false);
  assert.equal(S.now, utc("2024-01-14T22:00"), "the first minute after 09:00 Saturday");
  assert.deepEqual(fake.said.at(-1), "Asked to stop at \u206609:00\u2069 UTC. The market was shut, so it stopped at \u206622:00\u2069.");
  // Stepping by hand never pauses; playing on does not pause the same day again.
  clock.play();
  await fake.tick(1000);
  assert.equal(S.playing, true);
  clock.pause();
  await clock.seek(utc("2024-01-15T08:50"));
  clock.play();
  for (let k = 0; k < 20 && S.playing; k++) await fake.tick(1000);
  assert.equal(S.now, utc("2024-01-15T09:00"));
  assert.deepEqual(fake.said.at(-1), "Paused at \u206609:00\u2069 UTC");
});

test("challenge holds refuse the moves by hand, not stepping forward", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:20") });
  S.challenge = { to: utc("2024-01-12T00:00") };
  assert.equal(await clock.seek(utc("2024-01-11T12:00")), false);
  assert.equal(await clock.stepBack(), false);
  assert.equal(S.now, utc("2024-01-11T10:20"));
  assert.deepEqual(fake.said.at(-1), ["A shared challenge is being played. Play it to its end first.", 6000, "refuse"]);
  assert.equal(await clock.stepOnce(), true);
  assert.equal(await clock.seek(utc("2024-01-11T12:00"), { carried: true }), true, "a move that carries the run along");
  S.challenge = null;
  clock.useSeam({ prop: () => ({ running: true, present: true }) });
  assert.equal(clock.challengeHoldsTime(), true);
  assert.deepEqual(fake.said.at(-1), ["A challenge is running. End it first, then move the replay to another moment.", 6000, "refuse"]);
  clock.useSeam({ prop: () => null, sessionNotBack: () => true });
  assert.equal(clock.challengeHoldsTime(), false);
  assert.equal(clock.challengeHoldsTime({ held: true }), true);
});

test("a pending order fills at the replayed price, and the markers follow the account's time", async () => {
  await openMarket(server, { at: utc("2024-01-11T10:20") });
  const acc = S.acc;
  const limit = acc.bid - 3;
  acc.placeOrder(PENDING.BUY_LIMIT, 0.1, limit);
  for (let k = 0; k < 30 && acc.open.length === 0; k++) await clock.stepOnce();
  assert.equal(acc.open.length, 1);
  assert.equal(acc.open[0].open, limit, "filled at its price when the replayed ask came down to it");
  assert.equal(acc.open[0].openTime, S.now);
  const marks = clock.markersOf(acc);
  assert.deepEqual(marks.map((k) => k.kind), ["in"]);
  acc.closePosition(acc.open[0]);
  assert.deepEqual(clock.markersOf(acc).map((k) => k.kind), ["in", "out"]);
  assert.ok(acc instanceof Account);
});

test("what a minute's step says is toasted as a sentence: a stop-out and a liquidation say what was closed, in both languages", async () => {
  const PERP = { symbol: "BTCUSDT", group: "crypto", digits: 1, point: 0.1, contract: 1, quote: "USDT", market: "perp", has_spread: false };
  // Every minute of the stand-in's falls below every earlier one's low by
  // 2000 steps and more, far past the margin these trades hold.
  const cases = [
    ["a stop-out closes the positions", { account: { stopOut: 100 } }, () => S.acc.market(1, 9.2), "stopout", "Stop-out: the margin level fell below the stop-out level, so the open positions were closed."],
    ["an isolated position is liquidated", { inst: PERP, account: { leverage: 100, marginMode: "isolated" } }, () => S.acc.market(1, 1), "liquidated", "Liquidated: an isolated position lost its margin and was closed at its liquidation price."],
  ];
  for (const [what, market, open, reason, sentence] of cases) {
    fake.said.length = 0;
    await openMarket(server, { at: utc("2024-01-11T10:20"), ...market });
    assert.ok(open().ticket > 0, `${what}: opened`);
    await clock.stepOnce();
    assert.deepEqual(S.acc.closed.map((p) => p.reason), [reason], what);
    assert.deepEqual(fake.said, [sentence], what);
    assert.notEqual(inPersian(() => t(sentence)), sentence, `${what}: said in Persian too`);
  }
  // A sentence of the account's own is toasted as it is.
  fake.said.length = 0;
  await openMarket(server, { at: utc("2024-01-11T10:20") });
  S.acc.placeOrder(PENDING.BUY_STOP, 200, S.acc.ask + 1);
  await clock.stepOnce();
  assert.deepEqual(fake.said, ["A pending order could not fill: not enough free margin."]);
});
