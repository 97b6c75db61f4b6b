// Trading on the replay in Chromium against the real program: the ticket's
// buttons fill at the quotes and move the account tiles, pending orders fill
// on a later step, closing one, half and all changes the balance by the
// worked profit, the drawdown tile looking back (a dash where a saved run
// does not know it), refusals say their sentences, plan lines are painted at
// their prices and follow the ticket, and the crypto ticket on a spot pair
// and a perpetual (with its price step and funding stamps).
//
// The store is filled through the store's own merge before the program
// starts, with the pair tables the test copy reads from QUORVANT_TABLES.
// Screenshots are kept in build/browser-shots/.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { ROOT, startProgram, launchBrowser, openTab, eventually, startedAsBefore, noMarketOpens } from "./harness.mjs";
import { readPng } from "./png.mjs";
import { MONDAY, legMinutes, storeBeforeStart } from "./store.mjs";

const SHOTS = join(ROOT, "build/browser-shots");

let held;
let program;
let browser;

before(async () => {
  mkdirSync(SHOTS, { recursive: true });
  const store = storeBeforeStart("tolmar-trading-", JSON.stringify([["BTCUSDT", "BTC", "USDT", "2020-01", "2024-12", true]]));
  held = store.dir;
  store.fill("EURUSD", legMinutes(108000, 1));
  store.fill("BTCUSD", legMinutes(6700000, 100));
  // funding every 8 hours, a cost for longs
  const stamps = Buffer.alloc(6 * 12);
  for (let k = 0; k < 6; k++) {
    stamps.writeUInt32LE(MONDAY + k * 8 * 3600, k * 12);
    stamps.writeDoubleLE(0.0001, k * 12 + 4);
  }
  writeFileSync(join(held, "funding.bin"), stamps);
  store.fill("BTCUSD.P", legMinutes(670000, 10), ["--step", "0.1", "--funding", join(held, "funding.bin")]);
  program = await startProgram({ config: { language: "en" }, env: store.env });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (held) rmSync(held, { recursive: true, force: true });
});

// A started page with a market open and the replay landed.
async function openMarket(symbol, { width = 1400, height = 900 } = {}) {
  const tab = await openTab(browser, program.windowUrl, { viewport: { width, height }, before: noMarketOpens });
  await startedAsBefore(tab.page);
  await tab.page.evaluate(async (symbol) => {
    document.documentElement.removeAttribute("data-booting");
    await document.fonts.ready;
    await window.APP.selectSymbol(symbol, { quiet: true });
  }, symbol);
  await tab.page.waitForFunction(() => window.APP.S.acc?.bid > 0, null, { timeout: 10000 });
  return tab;
}

// The toast's text, without the marks that keep figures in their order.
const toastText = (page) =>
  page.evaluate(() => (document.getElementById("toast").hidden ? "" : document.getElementById("toast").textContent.replace(/[\u2066-\u2069]/g, "")));

async function waitToast(page, text) {
  const ok = await eventually(async () => (await toastText(page)) === text, 3000);
  assert.ok(ok, `the toast says «${await toastText(page)}», not «${text}»`);
}

const account = (page) =>
  page.evaluate(() => {
    const a = window.APP.S.acc;
    return {
      bid: a.bid,
      ask: a.ask,
      time: a.time,
      balance: a.balanceNow,
      open: a.open.map((p) => ({ ticket: p.ticket, open: p.open, lots: p.lots, side: p.side, openTime: p.openTime })),
      pending: a.pending.map((o) => ({ type: o.type, price: o.price, lots: o.lots })),
      closed: a.closed.map((p) => ({ ticket: p.ticket, profit: p.profit, lots: p.lots })),
      tiles: Object.fromEntries(["aBal", "aEq", "aFloat", "aMargin", "aFree", "aDD", "qBid", "qAsk", "cntOpen"].map((id) => [id, document.getElementById(id).textContent])),
    };
  });

// Steps the replay one candle by the toolbar's button and waits for it to land.
async function step(page, n = 1) {
  for (let i = 0; i < n; i++) {
    const before = await page.evaluate(() => window.APP.S.now);
    await page.click("#btnStep");
    await page.waitForFunction((t) => window.APP.S.now > t && !window.APP.S.acc._stepT, before);
  }
  await page.waitForTimeout(50);
}

const money = (v) => Math.abs(v).toLocaleString("en-US", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

test("EURUSD: Buy fills at the ask and the tiles move as worked out; a buy limit fills later", async () => {
  const tab = await openMarket("EURUSD");
  const { page, pageErrors } = tab;
  const start = await account(page);
  assert.equal(start.tiles.aBal, "10,000.00");
  await page.click("#btnBuy");
  const after = await account(page);
  assert.equal(after.open.length, 1);
  assert.deepEqual(after.open[0], { ...after.open[0], open: start.ask, lots: 0.1, side: 1 });
  assert.equal(after.tiles.cntOpen, "1");
  // 0.10 lots of EURUSD at 100 leverage hold 0.10 × 100000 × price / 100
  const margin = (0.1 * 100000 * start.bid * 0.00001) / 100;
  assert.equal(after.tiles.aMargin, money(margin));
  const floating = (start.bid - start.ask) * 0.1;
  assert.equal(after.tiles.aEq, money(10000 + floating));
  assert.equal(after.tiles.aFree, money(10000 + floating - margin));

  // a buy limit 20 points under the ask, placed from the ticket
  await page.click('#tkKind [data-kind="limit"]');
  assert.equal(await page.textContent("#btnBuy"), "Place buy");
  const limit = after.ask - 20;
  await page.fill("#inPrice", (limit * 0.00001).toFixed(5));
  await page.click("#btnBuy");
  await waitToast(page, `Order placed: buy limit 0.10 at ${(limit * 0.00001).toFixed(5)}`);
  assert.deepEqual((await account(page)).pending, [{ type: "buy limit", price: limit, lots: 0.1 }]);
  let filled = false;
  for (let i = 0; i < 40 && !filled; i++) {
    await step(page);
    filled = (await account(page)).pending.length === 0;
  }
  const later = await account(page);
  assert.ok(filled, "the buy limit never filled");
  assert.equal(later.open.length, 2);
  assert.equal(later.open[1].open, limit);
  assert.deepEqual(pageErrors, []);
  await page.locator("#side").screenshot({ path: join(SHOTS, "trading-ticket.png") });
  await tab.close();
});

const trading = (page, fn, ...args) => page.evaluate(async ([fn, args]) => (await import("/trade/trading.js"))[fn](...args), [fn, args]);

test("EURUSD: close one, half and all change the balance by the worked profit", async () => {
  const tab = await openMarket("EURUSD");
  const { page, pageErrors } = tab;
  await page.fill("#inLots", "0.30");
  await page.click("#btnBuy");
  await page.waitForTimeout(600);
  await page.click("#btnSell");
  await step(page, 3);
  let a = await account(page);
  assert.equal(a.open.length, 2);
  const [buy, sell] = a.open;
  // a point on a lot is worth 1: the profit is the points times the lots
  const half = 0.15;
  await trading(page, "closeHalf", buy.ticket);
  let b = await account(page);
  assert.ok(Math.abs(b.balance - (a.balance + (a.bid - buy.open) * half)) < 1e-6, `${b.balance}`);
  assert.equal(b.open.find((p) => p.ticket === buy.ticket).lots, 0.15);

  a = b;
  await trading(page, "closeOne", sell.ticket);
  b = await account(page);
  assert.ok(Math.abs(b.balance - (a.balance + (sell.open - a.ask) * 0.3)) < 1e-6);

  a = b;
  await page.click("#btnCloseAll");
  b = await account(page);
  assert.equal(b.open.length, 0);
  assert.ok(Math.abs(b.balance - (a.balance + (a.bid - buy.open) * 0.15)) < 1e-6);
  assert.equal(await page.isHidden("#closeRow"), true);

  // the smallest size has no half
  await page.fill("#inLots", "0.01");
  await page.click("#btnBuy");
  const small = (await account(page)).open[0];
  await trading(page, "closeHalf", small.ticket);
  await waitToast(page, "This trade is the smallest size, so it has no half to close.");
  assert.deepEqual(pageErrors, []);
  await tab.close();
});

test("EURUSD: after a step back, close all names the trade that opens later", async () => {
  const tab = await openMarket("EURUSD");
  const { page } = tab;
  await page.click("#btnBuy");
  await step(page, 2);
  await page.click("#btnSell");
  const both = await account(page);
  assert.equal(both.open.length, 2);
  await page.click("#btnBack");
  await page.waitForFunction((t) => window.APP.S.acc.time < t, both.open[1].openTime);
  await page.waitForTimeout(100);
  await page.click("#btnCloseAll");
  await waitToast(page, "This trade opens later than the moment on the chart. Step forward to it, then close it.");
  const after = await account(page);
  assert.deepEqual(after.open.map((p) => p.ticket), [both.open[1].ticket]);
  assert.equal(after.closed.length, 1);
  await tab.close();
});

test("EURUSD: looking back, the drawdown tile shows the drawdown of that moment, and a dash where a run saved without its marks does not know it", async () => {
  // 900 px tall: the window keeps the drawdown tile.
  const tab = await openMarket("EURUSD");
  const { page, pageErrors } = tab;
  assert.equal(await page.isVisible("#aDD"), true);
  const start = await page.evaluate(() => window.APP.S.now);
  await page.fill("#inLots", "2.00");
  await page.click("#btnBuy");
  await step(page, 6);
  const lookAt = (time) =>
    page.evaluate(async (time) => {
      const clock = await import("/replay/clock.js");
      if (time === null) await clock.backToPresent();
      else await clock.lookBackTo(time);
      window.APP.render();
      return window.APP.S.acc.drawdownThen;
    }, time);
  const shown = (dd) => `${(dd * 100).toFixed(1)}%`;
  const present = await lookAt(null);
  assert.ok(present > 0, "the trade fell from its peak");
  // The run saved without its marks and opened again, as one saved before
  // they were kept: it knows its drawdown from its own moment on.
  const marked = await page.evaluate(() => {
    const a = window.APP.S.acc;
    const saved = JSON.parse(JSON.stringify(a.serialise()));
    delete saved.drawdownMarks;
    a.restore(saved);
    return a.reached;
  });
  for (const [what, at, want] of [
    ["the present", null, shown(present)],
    ["the first minute", start, "\u2014"],
    ["back at the present", null, shown(present)],
  ]) {
    const dd = await lookAt(at);
    assert.equal((await account(page)).tiles.aDD, want, `${what}: ${dd}`);
    if (at !== null) await page.locator("#side").screenshot({ path: join(SHOTS, "trading-drawdown-unknown.png") });
  }
  assert.ok(marked > start);
  assert.deepEqual(pageErrors, []);
  await tab.close();
});

test("EURUSD: refusals say their sentences, and a double press opens one trade", async () => {
  const tab = await openMarket("EURUSD");
  const { page } = tab;
  await page.fill("#inLots", "0");
  await page.click("#btnBuy");
  await waitToast(page, "Set a size for the order");
  await page.fill("#inLots", "0.10");
  await page.click('#tkKind [data-kind="stop"]');
  await page.fill("#inPrice", "");
  await page.waitForTimeout(600);
  await page.click("#btnBuy");
  await waitToast(page, "Set a price for the order");
  await page.click('#tkKind [data-kind="market"]');
  await page.fill("#inLots", "500");
  await page.waitForTimeout(600);
  await page.click("#btnBuy");
  const text = await toastText(page);
  assert.match(text, /^500\.00 lots needs [\d,.]+ margin and you have 10,000\.00\. Ask for a smaller size\.$/);
  await page.fill("#inLots", "0.10");
  await page.waitForTimeout(600);
  await page.evaluate(() => {
    document.getElementById("btnBuy").click();
    document.getElementById("btnBuy").click();
  });
  assert.equal((await account(page)).open.length, 1);
  // risk sizing under the smallest size refuses instead of opening 0.01 lots
  await page.click('#tkSize [data-size="risk"]');
  await page.fill("#inRisk", "0.001");
  await page.fill("#inSL", "500");
  await page.waitForTimeout(600);
  await page.click("#btnSell");
  assert.match(await toastText(page), /^Risking 0\.00% on this stop needs less than the smallest size\. The smallest, 0\.01 lots, risks 5\.00 \(0\.05%\)\./);
  assert.match(await page.textContent("#riskLine"), /^Risking 0\.00% on this stop/);
  assert.equal((await account(page)).open.length, 1);
  await tab.close();
});

const rgb = (hex) => [1, 3, 5].map((k) => parseInt(hex.slice(k, k + 2), 16));
const over = (top, bottom, alpha) => rgb(top).map((v, k) => Math.round(v * alpha + rgb(bottom)[k] * (1 - alpha)));
const apart = (a, b) => Math.max(...a.map((v, k) => Math.abs(v - b[k])));

// How many pixels of the row at y (± 1) across the right half of the plot
// show a colour.
function colourAlong(png, y, colour, plotW, tolerance = 10) {
  let n = 0;
  for (let x = Math.round(plotW * 0.45); x < plotW - 4; x++) {
    if ([-1, 0, 1].some((d) => apart(png.at(x, Math.round(y) + d), colour) <= tolerance)) n++;
  }
  return n;
}

const chartState = (page) =>
  page.evaluate(() => {
    const c = window.APP.chart;
    const css = getComputedStyle(document.getElementById("chart"));
    const colour = (n) => css.getPropertyValue(`--chart-${n.slice(2)}`).trim() || css.getPropertyValue(n).trim();
    const plan = c.plan;
    return {
      plotW: c.L.plotW,
      sl: plan?.sl ?? 0,
      tp: plan?.tp ?? 0,
      ySl: plan ? c.yOfPrice(plan.sl) : 0,
      yTp: plan ? c.yOfPrice(plan.tp) : 0,
      side: plan?.side ?? 0,
      colours: { bg: colour("--bg"), up: colour("--up"), down: colour("--down") },
    };
  });

async function shootChart(page, name) {
  return readPng(await page.locator("#chart").screenshot({ path: join(SHOTS, `${name}.png`) }));
}

test("EURUSD: plan lines are painted at their prices, follow the typed stop, and refuse the other side", async () => {
  const tab = await openMarket("EURUSD");
  const { page, pageErrors } = tab;
  // a stop that keeps both lines on the chart's scale at R 2
  const room = () =>
    page.evaluate(() => {
      const c = window.APP.chart;
      const ask = window.APP.S.acc.ask;
      return Math.round(Math.min(ask - c.L.main.lo, (c.L.main.hi - ask) / 2) * 0.6);
    });
  let d = await room();
  for (let i = 0; i < 30 && d < 20; i++) {
    await step(page);
    d = await room();
  }
  assert.ok(d >= 20, `${d}`);
  await page.fill("#inSL", String(d));
  await page.click("#btnLines");
  const a = await account(page);
  let c = await chartState(page);
  assert.deepEqual([c.sl, c.tp, c.side], [a.ask - d, a.ask + 2 * d, 1]);
  assert.equal(await page.textContent("#btnLines"), "Take the lines off");
  assert.equal(await page.evaluate(() => window.APP.S.sizeMode), "risk");
  let png = await shootChart(page, "trading-plan");
  const down = over(c.colours.down, c.colours.bg, 0.7);
  const up = over(c.colours.up, c.colours.bg, 0.7);
  assert.ok(colourAlong(png, c.ySl, down, c.plotW) > 40, "no stop line at its price");
  assert.ok(colourAlong(png, c.yTp, up, c.plotW) > 40, "no target line at its price");

  // typing a stop distance moves the stop line, and the target stays at R 2
  const d2 = Math.round(d * 0.6);
  await page.fill("#inSL", String(d2));
  c = await chartState(page);
  assert.deepEqual([c.sl, c.tp], [a.ask - d2, a.ask + 2 * d2]);
  assert.equal(await page.inputValue("#inTP"), String(2 * d2));
  png = await shootChart(page, "trading-plan-moved");
  assert.ok(colourAlong(png, c.ySl, down, c.plotW) > 40, "the stop line did not follow the box");

  // a target dragged to three times the stop sets R 3, and R 3 is kept for the next session
  await page.evaluate((v) => window.APP.chart.onLineMoved(null, "tp", v), a.ask + 3 * d2);
  assert.equal(await page.evaluate(() => [window.APP.S.planR, localStorage.getItem("ctarew")].join()), "3,3");
  await page.evaluate((v) => window.APP.chart.onLineMoved(null, "tp", v), a.ask + 2 * d2);

  // a stop dragged over the price makes the lines a sell, and a buy is refused
  await page.evaluate((v) => window.APP.chart.onLineMoved(null, "sl", v), a.ask + d2);
  c = await chartState(page);
  assert.equal(c.side, -1);
  assert.ok(c.tp < a.bid);
  await page.click("#btnBuy");
  await waitToast(page, "The lines on the chart are a sell. Move the stop under the price, or take the lines off, to buy.");
  assert.equal((await account(page)).open.length, 0);
  // the sell goes through with the lines' distances
  await page.waitForTimeout(600);
  await page.click("#btnSell");
  const sold = await page.evaluate(() => window.APP.S.acc.open.map((p) => ({ sl: p.sl, tp: p.tp, open: p.open })));
  assert.equal(sold.length, 1);
  assert.equal(sold[0].sl, c.sl);
  assert.equal(sold[0].tp, c.tp);
  assert.deepEqual(pageErrors, []);
  await tab.close();
});

test("EURUSD: trading levels, ghost lines, an order and the plan, kept as a picture", async () => {
  const tab = await openMarket("EURUSD", { width: 1500, height: 950 });
  const { page, pageErrors } = tab;
  await page.click("#btnBuy");
  await step(page, 2);
  await page.waitForTimeout(600);
  await page.click('#tkKind [data-kind="limit"]');
  const a = await account(page);
  await page.fill("#inPrice", ((a.bid - 120) * 0.00001).toFixed(5));
  await page.fill("#inSL", "150");
  await page.click("#btnLines");
  await page.waitForTimeout(600);
  await page.click("#btnBuy");
  assert.equal((await account(page)).pending.length, 1);
  await step(page, 1);
  await page.fill("#inPrice", ((a.bid - 60) * 0.00001).toFixed(5));
  const png = await shootChart(page, "trading-levels");
  const c = await chartState(page);
  assert.ok(c.sl > 0 && c.tp > 0);
  assert.ok(colourAlong(png, c.ySl, over(c.colours.down, c.colours.bg, 0.7), c.plotW) > 20);
  assert.deepEqual(pageErrors, []);
  await tab.close();
});

test("BTCUSD spot: the S key without coins, a disabled Sell, and a buy of 50 in the quote money", async () => {
  const tab = await openMarket("BTCUSD");
  const { page, pageErrors } = tab;
  assert.equal(await page.evaluate(() => document.body.classList.contains("crypto")), true);
  assert.equal(await page.isHidden("#fxTicket"), true);
  assert.equal(await page.textContent("#btnBuy"), "Long");
  await page.fill("#cxSize", "0.5");
  await page.locator("#cxSize").blur();
  await page.keyboard.press("s");
  await waitToast(page, "You hold 0 BTC, not 0.5.");
  await page.click('#cxSide [data-side="-1"]');
  assert.equal(await page.isDisabled("#cxGo"), true);
  assert.equal(await page.textContent("#cxGo"), "Sell 0.5 BTC");
  assert.match(await page.textContent("#cxGoNote"), /^You hold 0 BTC, not 0\.5\.$/);

  await page.click('#cxSide [data-side="1"]');
  await page.click("#cxSizeUnit");
  assert.equal(await page.textContent("#cxSizeUnit span"), "USD");
  await page.fill("#cxSize", "50");
  const a = await account(page);
  const px = a.ask * 0.01;
  const coins = Math.floor((50 / px) * 1e8 + 1e-6) / 1e8;
  const rows = await page.evaluate(() => [...document.querySelectorAll("#cxWhat .rows .cxline")].map((r) => r.textContent));
  assert.equal(rows.length, 4);
  assert.match(rows[0], /^Total cost(49\.99|50\.00) USD$/);
  assert.match(rows[1], /^Fee 0\.100%0\.05 USD$/);
  assert.ok(rows[2].startsWith("BTC you get"));
  assert.match(rows[3], /^Left after it9,94\d\.\d\d USD$/);
  assert.equal(await page.isDisabled("#cxGo"), false);
  await page.click("#cxGo");
  const bought = await account(page);
  assert.equal(bought.open.length, 1);
  assert.equal(bought.open[0].lots, coins);
  assert.equal(bought.open[0].open, a.ask);
  assert.match(await page.textContent("#lvlVal"), /^0\.000\d+ BTC$/);
  await page.locator("#side").screenshot({ path: join(SHOTS, "trading-spot.png") });
  // A sell of the coins held gets quote money: its rows say so, not "BTC you get … USD".
  await page.click('#cxSide [data-side="-1"]');
  const sold = await page.evaluate(() => [...document.querySelectorAll("#cxWhat .rows .cxline")].map((r) => r.textContent));
  assert.equal(sold.length, 4);
  assert.match(sold[0], /^Sale value\d+\.\d\d USD$/);
  assert.match(sold[2], /^You get\d+\.\d\d USD$/);
  assert.doesNotMatch(sold.join(" "), /BTC you get|Total cost/);
  await page.locator("#side").screenshot({ path: join(SHOTS, "trading-spot-sell.png") });
  assert.deepEqual(pageErrors, []);
  await tab.close();
});

test("BTCUSD.P: the leverage ladder, the margin switch, the liquidation line and the funding countdown", async () => {
  const tab = await openMarket("BTCUSD.P");
  const { page, pageErrors } = tab;
  assert.equal(await page.evaluate(() => window.APP.S.inst.point), 0.1);
  assert.equal(await page.textContent("#cxLev b"), "10x");
  await page.click("#cxLev");
  assert.equal(await page.textContent("#cxLev b"), "20x");
  assert.equal(await page.evaluate(() => window.APP.S.acc.leverage), 20);
  const walked = [];
  for (let i = 0; i < 6; i++) {
    await page.click("#cxLev");
    walked.push(await page.textContent("#cxLev b"));
  }
  // up to the top, then back down
  assert.deepEqual(walked, ["25x", "50x", "75x", "100x", "125x", "100x"]);

  const strip = await page.textContent("#cxStrip");
  assert.match(strip, /Funding\+0\.0100% \d+:\d{2}:\d{2}/);
  const { time, next } = await page.evaluate(() => {
    const a = window.APP.S.acc;
    return { time: a.time, next: a.funding.find((s) => s[0] > a.time)?.[0] };
  });
  const left = next - time;
  const two = (n) => String(n).padStart(2, "0");
  assert.ok(strip.includes(`${Math.floor(left / 3600)}:${two(Math.floor(left / 60) % 60)}:${two(left % 60)}`));

  await page.click('#cxMargin [data-margin="isolated"]');
  assert.equal(await page.evaluate(() => window.APP.S.acc.marginMode), "isolated");
  await page.fill("#cxSize", "0.05");
  const plan = await page.evaluate(() => ({ liq: window.APP.chart.plan?.liq ?? 0, ask: window.APP.S.acc.ask }));
  assert.ok(plan.liq > 0 && plan.liq < plan.ask, JSON.stringify(plan));
  const liqRow = await page.evaluate(() => [...document.querySelectorAll("#cxWhat .rows .cxline")].map((r) => r.textContent).find((t) => t.startsWith("Liquidation price")));
  assert.match(liqRow, /^Liquidation price[\d.]+ \d+\.\d% below$/);
  // the liquidation line is drawn solid in the falling colour
  // the scale takes the liquidation price in, and its line is drawn solid
  const { y, bottom } = await page.evaluate((v) => ({ y: window.APP.chart.yOfPrice(v), bottom: window.APP.chart.L.main.bottom }), plan.liq);
  assert.ok(y > 0 && y <= bottom, `${y} ${bottom}`);
  const c = await chartState(page);
  const png = await shootChart(page, "trading-perp");
  assert.ok(colourAlong(png, y, over(c.colours.down, c.colours.bg, 0.7), c.plotW) > 150, "no liquidation line");
  await page.click("#cxGo");
  const a = await account(page);
  assert.equal(a.open.length, 1);
  // a trade held on cross margin would hold the leverage; an isolated one does not
  await page.locator("#side").screenshot({ path: join(SHOTS, "trading-perp-ticket.png") });
  assert.deepEqual(pageErrors, []);
  await tab.close();
});
