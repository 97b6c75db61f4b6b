// The context chart against the stand-in server: the timeframes it offers,
// one request per context candle however often it refreshes, forced reloads
// during a load folded into one, and a forming candle that never holds a
// later minute.
import { test, beforeEach, afterEach } from "node:test";
import assert from "node:assert/strict";
import { S, ctxChart } from "../../web/chart/state.js";
import * as clock from "../../web/replay/clock.js";
import { offeredTimeframes, buildContextPicker, reloadContext } from "../../web/replay/context.js";
import { fakeServer, fakeSeam, openMarket, climbingMinutes, settle } from "./replay-fixture.mjs";
import { utc } from "./minutes-fixture.mjs";

let server;
let fake;

beforeEach(() => {
  server = fakeServer(climbingMinutes(utc("2024-01-10T00:00"), 3 * 1440));
  fake = fakeSeam(server);
});

afterEach(() => {
  clock.pause();
  clock.resetSeam();
  S.context = false;
});

test("the timeframes offered are the stored ones longer than the main chart's", () => {
  assert.deepEqual(offeredTimeframes("M15"), ["M30", "H1", "H4", "D1", "W1"]);
  assert.deepEqual(offeredTimeframes("W1"), []);
  S.tf = "M15";
  S.contextTf = "H4";
  buildContextPicker();
  assert.equal(S.contextTf, "H4", "a chosen one is kept");
  S.tf = "D1";
  buildContextPicker();
  assert.equal(S.contextTf, "W1", "else the longest");
  S.tf = "W1";
  buildContextPicker();
  assert.equal(S.contextTf, "W1", "none longer: the main chart's own");
});

const contextCalls = () => server.barsCalls("H4");

test("one request per context candle, whatever the replay redraws", async () => {
  await openMarket(server, { at: utc("2024-01-11T15:58") });
  S.context = true;
  S.contextTf = "H4";
  await reloadContext(true);
  assert.equal(contextCalls().length, 1);
  assert.deepEqual([contextCalls()[0].to, contextCalls()[0].limit], [utc("2024-01-11T12:00"), 260]);
  assert.ok(ctxChart.bars.every((r) => r.t < utc("2024-01-11T12:00")));
  assert.equal(ctxChart.forming.t, utc("2024-01-11T12:00"));
  assert.equal(ctxChart.period, 14400);
  await clock.stepOnce();
  await reloadContext();
  assert.equal(contextCalls().length, 1, "15:59 is in the same H4 candle");
  // Highs climb minute by minute: the forming candle's is the cursor's own.
  assert.equal(ctxChart.forming.h, server.minutes.h[[...server.minutes.t].indexOf(S.now)], "grown to the cursor and no further");
  await clock.stepOnce();
  await reloadContext();
  assert.equal(contextCalls().length, 2, "16:00 opens the next one");
  // A moment inside the first minute of a context candle: a forming candle of that one minute.
  const i = [...server.minutes.t].indexOf(S.now);
  assert.deepEqual(
    [ctxChart.forming.t, ctxChart.forming.o, ctxChart.forming.h, ctxChart.forming.l, ctxChart.forming.c],
    [S.now, server.minutes.o[i], server.minutes.h[i], server.minutes.l[i], server.minutes.c[i]],
  );
});

test("forced reloads asked during a load fold into one more; nothing stored asks nothing", async () => {
  await openMarket(server, { at: utc("2024-01-11T15:58") });
  S.context = true;
  S.contextTf = "H4";
  server.held = true;
  const first = reloadContext(true);
  await settle();
  reloadContext(true);
  reloadContext(true);
  S.contextTf = "D1";
  reloadContext(true);
  await server.release();
  assert.equal(server.barsCalls("H4").length + server.barsCalls("D1").length, 2, "the running load and one more");
  server.held = false;
  await server.release();
  await first;
  assert.equal(ctxChart.period, 86400);

  const before = server.calls.length;
  S.inst = { ...S.inst, bars: 0 };
  await reloadContext(true);
  assert.equal(server.calls.length, before, "an instrument with nothing stored");
});
