// The replay in Chromium against the real program, on a temporary store of
// minutes and cached tick hours (no feed is reached): stored history replays
// minute by minute; the live candle grows inside the minute at 120x and not
// at 300x; a pending order fills at the replayed price; and, as a new user
// would try them, the context button and the jump window.
//
// Screenshots are kept in build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually } from "./harness.mjs";
import { fillStore, cacheTickHour, waveMinutes } from "./store.mjs";

const SHOTS = join(ROOT, "build/browser-shots");
const DAYS = 5;
const utc = (text) => Date.parse(`${text}Z`) / 1000;

let program;
let browser;

// The hour 2024-06-05 10:00 UTC as ticks: each minute walked through its
// open, low, high and close, with a 6-step spread; at 10:07:20 one tick dips
// 25 steps below the minute's low.
const TICK_HOUR = utc("2024-06-05T10:00");
const DIP = utc("2024-06-05T10:07") + 20;
function tickHour(rows) {
  const ticks = [];
  for (const [t, o, h, l, c] of rows) {
    if (t < TICK_HOUR || t >= TICK_HOUR + 3600) continue;
    const path = c >= o ? [o, l, h, c] : [o, h, l, c];
    path.forEach((bid, k) => ticks.push([t + k * 15, bid, bid + 6]));
    if (t + 20 === DIP) ticks.splice(ticks.length - 2, 0, [DIP, l - 25, l - 19]);
  }
  return ticks.sort((a, b) => a[0] - b[0]);
}

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  program = await startProgram({ config: { language: "en" } });
  const rows = waveMinutes(DAYS);
  fillStore(program, "EURUSD", rows);
  cacheTickHour(program, TICK_HOUR, tickHour(rows));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
});

async function openPage() {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width: 1300, height: 800 } });
  // A fresh browser profile adopts the settings kept before and reloads once.
  await tab.page.waitForFunction(() => document.documentElement.dataset.started === "1", null, { timeout: 20000 });
  await tab.page.waitForFunction(() => Boolean(window.APP));
  await tab.page.evaluate(async () => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
  });
  return tab;
}

// Opens EURUSD as the page shell will (a new market, a new account, the old
// market forgotten, a seek), on the chart clock `zone`.
async function openMarket(page, { at, zone = "UTC", tf = "M15" }) {
  await page.evaluate(
    async ({ at, zone, tf }) => {
      const clock = await import("/replay/clock.js");
      const { S, chart } = await import("/chart/state.js");
      const { api } = await import("/core/data.js");
      const { Account } = await import("/trade/sim.js");
      const tz = await import("/core/tz.js");
      const { setWeekStart, tfSeconds } = await import("/core/replay.js");
      window.__said = [];
      clock.useSeam({ toast: (text) => window.__said.push(text) });
      S.instruments = (await api.instruments()).instruments;
      const row = S.instruments.find((r) => r.symbol === "EURUSD");
      tz.setZone(zone);
      tz.applyCut(row);
      setWeekStart(row.direct);
      clock.pause();
      clock.newMarket();
      S.inst = row;
      S.tf = tf;
      S.acc = new Account(row, { balance: 10000, leverage: 100 });
      Object.assign(chart, { digits: row.digits, point: row.point, period: tfSeconds(tf), count: 120 });
      clock.forgetMarket();
      await clock.seek(at);
    },
    { at, zone, tf },
  );
}

const state = (page) =>
  page.evaluate(async () => {
    const { S, chart } = await import("/chart/state.js");
    const last = chart.all.at(-1);
    return { now: S.now, playing: S.playing, tail: S.liveTail ? S.liveTail.length : 0, last: last ? { t: last.t, c: last.c, h: last.h, l: last.l } : null, hist: S.hist.length };
  });

test("stored history replays minute by minute, and the live candle grows inside the minute at 120x, not at 300x", async () => {
  const tab = await openPage();
  const { page } = tab;
  await openMarket(page, { at: utc("2024-06-04T10:00") });
  let s = await state(page);
  assert.equal(s.now, utc("2024-06-04T10:00"));
  assert.ok(s.hist > 100, "the candles before the cursor");
  assert.equal(s.last.t, utc("2024-06-04T10:00"), "the forming candle at the right edge");

  // 120x: a minute every half second; the last candle moves between minutes.
  await page.evaluate(async () => {
    const clock = await import("/replay/clock.js");
    clock.useSeam({ speed: () => 120 });
    clock.play();
  });
  const seen = [];
  for (let k = 0; k < 24; k++) {
    await new Promise((r) => setTimeout(r, 60));
    seen.push(await state(page));
  }
  const minutesSeen = new Set(seen.map((x) => x.now));
  assert.ok(minutesSeen.size >= 2 && minutesSeen.size <= 5, `minutes stepped: ${[...minutesSeen]}`);
  const sorted = [...minutesSeen].sort((a, b) => a - b);
  for (let k = 1; k < sorted.length; k++) assert.equal(sorted[k] - sorted[k - 1], 60, "one minute at a time");
  const within = seen.filter((x) => x.now === sorted[0] && x.tail > 0);
  assert.ok(new Set(within.map((x) => x.last.c)).size >= 2, `the live candle grows inside ${sorted[0]}: ${within.map((x) => x.last.c)}`);
  await page.locator("#chart").screenshot({ path: join(SHOTS, "replay-120x.png") });

  // 300x: no live tail, the candle moves only with the minutes.
  await page.evaluate(async () => {
    const clock = await import("/replay/clock.js");
    clock.useSeam({ speed: () => 300 });
  });
  await new Promise((r) => setTimeout(r, 300));
  const fast = [];
  for (let k = 0; k < 15; k++) {
    await new Promise((r) => setTimeout(r, 40));
    fast.push(await state(page));
  }
  assert.ok(fast.every((x) => x.tail === 0), "no live tail at 300x");
  const byMinute = new Map();
  for (const x of fast) byMinute.set(x.now, [...(byMinute.get(x.now) ?? []), x.last.c]);
  for (const [, closes] of byMinute) assert.equal(new Set(closes).size, 1, "one picture a minute");
  await page.evaluate(async () => (await import("/replay/clock.js")).pause());
  s = await state(page);
  assert.equal(s.playing, false);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("with real ticks, a pending order fills at the replayed price", async () => {
  const tab = await openPage();
  const { page } = tab;
  await openMarket(page, { at: utc("2024-06-05T10:05") });
  // Only the dip tick's ask reaches this price: the minute's own walk (its
  // low plus the spread) never does.
  const dipMinute = waveMinutes(DAYS).find((r) => r[0] === DIP - 20);
  const price = dipMinute[3] - 19;
  const filled = await page.evaluate(async (price) => {
    const clock = await import("/replay/clock.js");
    const { S } = await import("/chart/state.js");
    const { PENDING } = await import("/trade/sim.js");
    S.useTicks = true;
    clock.primeTicks(true);
    const refused = S.acc.placeOrder(PENDING.BUY_LIMIT, 0.1, price);
    for (let k = 0; k < 200 && !clock.tickPathFor({ t: S.now }); k++) await new Promise((r) => setTimeout(r, 25));
    let steps = 0;
    while (!S.acc.open.length && steps++ < 10) await clock.stepOnce();
    const p = S.acc.open[0];
    return { refused: refused?.error ?? null, open: p?.open, at: p?.openTime, usedTicks: S.acc.usedTicks, note: S.tickNote };
  }, price);
  assert.equal(filled.refused, null);
  assert.deepEqual([filled.open, filled.at, filled.usedTicks, filled.note], [price, DIP - 20, true, ""]);
  assert.ok(program.served().some((r) => r.target.startsWith("/api/ticks") && r.status === 200), "the cached hour was read");
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("as a new user: the context button shows a higher timeframe beside the chart", async () => {
  const tab = await openPage();
  const { page } = tab;
  await openMarket(page, { at: utc("2024-06-06T15:40") });
  const before = await page.locator("#chart").boundingBox();
  await page.click("#btnContext");
  await eventually(() => page.evaluate(async () => (await import("/chart/state.js")).ctxChart.all.length > 0));
  const box = await page.locator("#context").boundingBox();
  const after = await page.locator("#chart").boundingBox();
  const row = await page.locator("#chartRow").boundingBox();
  assert.ok(box && box.width >= 260 && Math.abs(box.width - Math.max(260, 0.38 * row.width)) <= 2, `the pane: ${box?.width} of ${row.width}`);
  assert.ok(after.width < before.width - 200, "the main chart gives it room");
  const ctx = await page.evaluate(async () => {
    const { S, ctxChart } = await import("/chart/state.js");
    const canvas = document.getElementById("ctxChart");
    return {
      tf: S.contextTf,
      offered: [...document.querySelectorAll("#ctxTf option")].map((o) => o.value),
      period: ctxChart.period,
      last: ctxChart.all.at(-1).t,
      forming: ctxChart.all.at(-1).forming,
      width: canvas.width,
      withctx: document.body.classList.contains("withctx"),
      on: document.getElementById("btnContext").classList.contains("on"),
    };
  });
  assert.deepEqual(
    { ...ctx, width: ctx.width > 200 },
    { tf: "H4", offered: ["M30", "H1", "H4", "D1", "W1"], period: 14400, last: utc("2024-06-06T12:00"), forming: true, width: true, withctx: true, on: true },
  );
  await page.screenshot({ path: join(SHOTS, "replay-context.png") });
  await page.selectOption("#ctxTf", "D1");
  await eventually(() => page.evaluate(async () => (await import("/chart/state.js")).ctxChart.period === 86400));
  await page.click("#ctxClose");
  assert.equal(await page.locator("#context").isVisible(), false);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});

test("as a new user: the jump window jumps to a date typed on the broker clock, its calendar and dial", async () => {
  const tab = await openPage();
  const { page } = tab;
  await openMarket(page, { at: utc("2024-06-04T10:00"), zone: "Europe/Athens" });
  await page.click("#btnJump");
  assert.equal(await page.locator("#jump").isVisible(), true);
  assert.equal(await page.inputValue("#jumpDate"), "2024-06-04");
  const range = await page.textContent("#jumpRange");
  assert.match(range, /History runs from .*2024-06-03.* to .*2024-06-08.*\./, "the last minute, 21:59 UTC on Friday, is Saturday on this clock");

  // The calendar: days before the first stored day and after the last are off.
  const days = await page.$$eval("#calGrid button[data-day]", (bs) => bs.map((b) => [b.dataset.day, b.disabled, b.className]));
  const off = days.filter(([, disabled]) => disabled).map(([d]) => d);
  assert.deepEqual(off.slice(0, 2), ["2024-06-01", "2024-06-02"]);
  assert.ok(off.includes("2024-06-09") && !off.includes("2024-06-03") && !off.includes("2024-06-07"));
  assert.deepEqual(days.find(([d]) => d === "2024-06-04").slice(2), ["on"]);
  const months = await page.$$eval("#calMonth option", (os) => os.map((o) => o.disabled));
  assert.deepEqual(months.filter((d) => !d).length, 1, "only June has history");

  // The dial: a drag sets quarter hours.
  const face = await page.locator("#jumpDial svg").boundingBox();
  const toward = (hour, r = 50) => {
    const a = (hour / 24) * 2 * Math.PI;
    return [face.x + ((81 + r * Math.sin(a)) / 162) * face.width, face.y + ((81 - r * Math.cos(a)) / 162) * face.height];
  };
  await page.mouse.move(...toward(3));
  await page.mouse.down();
  await page.mouse.move(...toward(6.3), { steps: 5 });
  await page.mouse.up();
  assert.equal(await page.inputValue("#jumpTime"), "06:15");
  await page.screenshot({ path: join(SHOTS, "replay-jump.png") });

  // A date outside the history names it and stays.
  await page.fill("#jumpDate", "2024-05-20");
  await page.click("#jumpGo");
  assert.match(await page.textContent("#jumpTip"), /outside the history you have/);
  assert.equal(await page.locator("#jump").isVisible(), true);

  // 13:00 on the broker clock in June is 10:00 UTC.
  await page.fill("#jumpDate", "2024-06-05");
  await page.fill("#jumpTime", "13:00");
  await page.click("#jumpGo");
  assert.ok(await eventually(() => page.evaluate(async () => (await import("/chart/state.js")).S.now === Date.UTC(2024, 5, 5, 10, 0) / 1000)));
  assert.equal(await page.locator("#jump").isVisible(), false);
  assert.deepEqual(tab.pageErrors, []);
  await tab.close();
});
